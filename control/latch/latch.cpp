// ZQ_Pitch_General_Latch: holds pitch (or any signal) plus offset when the gate rises.
#include <cstdint>

#include "common/gui_module.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/pin_binding.h"
#include "common/signal.h"
#include "common/sleep_countdown.h"

namespace {

// Holds the sum of two inputs, taken when the gate rises, and writes it out until the next rise.
// Gate events drive it: OnPinStatus installs processLatch and restarts the countdown, and
// processLatch hands over to the sleep-only function once the countdown runs out under a gate that
// is not streaming. The gate is tested once per call, at the call's first sample, so a new value
// fills that whole block.
enum PinIndex : int32_t { PN_GATE = 0, PN_PITCH, PN_OFFSET, PN_OUT, PN_COUNT };

const zq::Description kDescription = {"ZQ_Pitch_General_Latch", "Pitch_Latch_by_Gate_ZQ2007",
                                      "Pitch/General Latch by Midi_to_CV:Gate\n"
                                      "Ver:2.90\n"
                                      "Latches (holds) the pitch or signal plus the offset when the gate goes high.\n"
                                      "Works with any signal, not only pitch.\n"
                                      "Suits the ZQ_Osc's oscillators used with \"Limit Freq System\" B.\n"
                                      "The example prefab shows typical use."};

class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE(Module, PN_COUNT);

  void Startup() override {
    SEModule_base::Startup();
    countdown_reload_ = CurrentBlockSize() + 1;
    out_pin_ = PinAt(PN_OUT);
    gate_edge_.Reset();  // from -1.0: a gate already high at the first call counts as rising
    latched_bits_ = 0;   // 0.0
  }

  void OnPinStatus(SEPin* pin) override {
    const int32_t index = pin->getIndex();
    // Pitch and offset matter only at a gate rise, so their events neither install processLatch
    // nor restart the countdown; the held value stays as it is.
    if (index == PN_PITCH || index == PN_OFFSET) return;
    // A streaming gate is watched at every call: the module must not go deaf to it.
    if (index == PN_GATE) gate_streaming_ = pin->getStatus() == PIN_STREAMING;
    countdown_.Restart(countdown_reload_);
    ChangeProcessFunction(&Module::processLatch);
  }

  void processLatch(int32_t offset, int32_t count) {
    // A streaming gate leaves the countdown untouched. When it does run out, the rest of this call
    // still runs, so a rise seen here is latched and the block is written.
    if (!gate_streaming_ && countdown_.CountDown(count)) {
      HostRequest(HR_SLEEP, 0, 0, nullptr);
      ChangeProcessFunction(&SEModule_base::processSleepOnly);
    }
    if (gate_ == nullptr || pitch_ == nullptr || shift_ == nullptr || out_ == nullptr) return;
    if (gate_edge_.Rising(gate_ + offset)) {
      // Only an offset of +0.0 has all bits clear; -0.0 takes the addition. Adding +0.0 would turn
      // a pitch of -0.0 into +0.0, which the copy avoids. Pitch 0.5 with offset 0.25 latches 0.75.
      if (zq::LoadBits(shift_ + offset) == 0) {
        latched_bits_ = zq::LoadBits(pitch_ + offset);  // bit-exact
      } else {
        latched_bits_ = zq::FloatBits(pitch_[offset] + shift_[offset]);
      }
      if (out_pin_ != nullptr) out_pin_->SendStatus(PIN_ONE_CHANGE);
    }
    for (int32_t i = 0; i < count; ++i) zq::StoreBits(out_ + offset + i, latched_bits_);
  }

 private:
  float* gate_ = nullptr;
  float* pitch_ = nullptr;
  float* shift_ = nullptr;  // "Offset"
  float* out_ = nullptr;
  zq::GateEdge gate_edge_;  // the first gate sample of each call
  uint32_t latched_bits_ = 0;
  int32_t countdown_reload_ = 1025;
  zq::SleepCountdown countdown_;
  bool gate_streaming_ = false;
  SEPin* out_pin_ = nullptr;
};

const zq::BoundPin<Module> Module::kPins[PN_COUNT] = {
    zq::Bind<DT_FSAMPLE, &Module::gate_>("Midi_to_CV:Gate", DR_INPUT, "", ""),
    zq::Bind<DT_FSAMPLE, &Module::pitch_>("Pitch/Signal", DR_INPUT, "", ""),
    zq::Bind<DT_FSAMPLE, &Module::shift_>("Offset", DR_INPUT, "", ""),
    zq::Bind<DT_FSAMPLE, &Module::out_>("Latched Out", DR_OUT, "", ""),
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, kDescription)
