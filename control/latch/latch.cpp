// ZQ_Pitch_General_Latch: holds pitch (or any signal) plus offset when the gate rises.
#include <cstdint>

#include "common/gui_module.h"
#include "common/module_exports.h"
#include "common/pin_table.h"
#include "common/signal.h"

namespace {

enum PinIndex : int32_t { PN_GATE = 0, PN_PITCH, PN_OFFSET, PN_OUT, PN_COUNT };

const zq::PinRow kPins[PN_COUNT] = {
    {"Midi_to_CV:Gate", DR_INPUT, DT_FSAMPLE, "", "", 0},
    {"Pitch/Signal", DR_INPUT, DT_FSAMPLE, "", "", 0},
    {"Offset", DR_INPUT, DT_FSAMPLE, "", "", 0},
    {"Latched Out", DR_OUT, DT_FSAMPLE, "", "", 0},
};

void fillDescription(ModuleDescription* d) {
  d->moduleName = "ZQ_Pitch_General_Latch";
  d->moduleId = "Pitch_Latch_by_Gate_ZQ2007";
  d->aboutText =
      "Pitch/General Latch by Midi_to_CV:Gate\n"
      "Ver:2.90\n"
      "Latches (holds) the pitch or signal plus the offset when the gate goes high.\n"
      "Works with any signal, not only pitch.\n"
      "Suits the ZQ_Osc's oscillators used with \"Limit Freq System\" B.\n"
      "The example prefab shows typical use.";
  d->interfaceVersion = kInterfaceVersion;
}

class Module : public SEModule_base {
 public:
  Module(seaudioMasterProc master, int32_t hostHandle) : SEModule_base(master, hostHandle) {}

  bool DescribePin(int32_t index, SEPinProperties* properties) override {
    void* variable = index >= 0 && index < PN_COUNT ? &buffers_[index] : nullptr;
    return zq::DescribeFromTable(kPins, PN_COUNT, index, variable, properties);
  }

  void Startup() override {
    SEModule_base::Startup();
    countdown_reload_ = CurrentBlockSize() + 1;
    out_pin_ = PinAt(PN_OUT);
    previous_gate_ = zq::GateEdge::kMinusOne;  // a gate already high at the first call counts as rising
    latched_bits_ = 0;                         // 0.0
  }

  void OnPinStatus(SEPin* pin) override {
    const int32_t index = pin->getIndex();
    if (index == PN_PITCH || index == PN_OFFSET) return;
    // A streaming gate is watched at every call: the module must not go deaf to it.
    if (index == PN_GATE) gate_streaming_ = pin->getStatus() == PIN_STREAMING;
    countdown_ = countdown_reload_;
    ChangeProcessFunction(&Module::processLatch);
  }

  void processLatch(int32_t offset, int32_t count) {
    if (!gate_streaming_) {
      countdown_ -= count;
      if (countdown_ <= 0) {
        HostRequest(HR_SLEEP, 0, 0, nullptr);
        ChangeProcessFunction(&SEModule_base::processSleepOnly);
      }
    }
    float* const gate = buffers_[PN_GATE];
    float* const pitch = buffers_[PN_PITCH];
    float* const shift = buffers_[PN_OFFSET];
    float* const out = buffers_[PN_OUT];
    if (gate == nullptr || pitch == nullptr || shift == nullptr || out == nullptr) return;
    const uint32_t g = zq::LoadBits(gate + offset);
    if (!zq::GateBitsHigh(previous_gate_) && zq::GateBitsHigh(g)) {
      const uint32_t offsetBits = zq::LoadBits(shift + offset);
      if (offsetBits == 0) {
        latched_bits_ = zq::LoadBits(pitch + offset);  // bit-exact
      } else {
        latched_bits_ = zq::FloatBits(pitch[offset] + shift[offset]);
      }
      if (out_pin_ != nullptr) out_pin_->SendStatus(PIN_ONE_CHANGE);
    }
    previous_gate_ = g;
    for (int32_t i = 0; i < count; ++i) zq::StoreBits(out + offset + i, latched_bits_);
  }

 private:
  float* buffers_[PN_COUNT] = {};
  uint32_t previous_gate_ = zq::GateEdge::kMinusOne;
  uint32_t latched_bits_ = 0;
  int32_t countdown_reload_ = 1025;
  int32_t countdown_ = 0;
  bool gate_streaming_ = false;
  SEPin* out_pin_ = nullptr;
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, fillDescription)
