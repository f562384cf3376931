// ZQ_Gate_Combiner_Retrig: a summed polyphonic gate as the sum itself and as a 0/1 gate that drops
// for one sample when a further note is added.
#include <cstdint>

#include "common/gui_module.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/pin_binding.h"
#include "common/sleep_countdown.h"

namespace {

enum PinIndex : int32_t { PN_GATE_IN = 0, PN_RETRIGGER, PN_RETRIG_OUT, PN_SUM_OUT, PN_COUNT };

// The one module flag this module sets, in the value the host passed.
constexpr int32_t kModuleFlagBit = 0x40;

const zq::Description kDescription = {
    "ZQ_Gate_Combiner_Retrig", "Gate_Combiner_Retrig_ZQ2005",
    "Gate Combiner plus Retrig\n"
    "Ver:2.90\n"
    "Connect the gate output of the host's Midi_to_CV module here; the host's SE_Voice_Combiner is\n"
    "not needed for that gate signal.\n"
    "With Retrigger ON the gate retriggers on each new note pressed.\n"
    "Retrig:Gate gives 0 V or 10 V.\n"
    "Sum:Gate gives the summed (mono) gate value: 0 V, 10 V, 20 V, 30 V and so on.",
    kInterfaceVersion, zq::AddFlags(kModuleFlagBit)};

class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE(Module, PN_COUNT);

  void Startup() override {
    SEModule_base::Startup();
    block_size_ = CurrentBlockSize();
    gate_ = 0.0f;
    retrig_value_ = 0.0f;
    previous_gate_ = 0.0f;
    retrig_pin_ = PinAt(PN_RETRIG_OUT);
    sum_pin_ = PinAt(PN_SUM_OUT);
    ChangeProcessFunction(&Module::processGateOff);
  }

  void OnPinStatus(SEPin* pin) override {
    if (pin->getIndex() != PN_GATE_IN) return;
    countdown_.Restart(block_size_ + 1);
    gate_ = pin->CurrentSample();
    Announce(sum_pin_, SampleClock());
    if (!(gate_ > 0.0f)) {  // off: 0, negative or not a number
      Announce(retrig_pin_, SampleClock());
      ChangeProcessFunction(&Module::processGateOff);
    } else {
      ChangeProcessFunction(&Module::processGateOn);
      const bool from_off = !(previous_gate_ > 0.0f);
      if (gate_ > previous_gate_ || from_off) {
        if (gate_ == 1.0f) {
          // Exactly one note: a note start.
          retrig_value_ = 1.0f;
          Announce(retrig_pin_, SampleClock());
        } else if (retrigger_ != 0) {
          // More than the first note (also several notes at once from off): one sample of 0,
          // then back to 1.
          retrig_value_ = 0.0f;
          const uint32_t now = SampleClock();
          Announce(retrig_pin_, now);
          Announce(retrig_pin_, now + 1);
        } else if (from_off) {
          // Retrigger OFF: a gate that starts with any value still rises, and is announced.
          retrig_value_ = 1.0f;
          Announce(retrig_pin_, SampleClock());
        }
      }
    }
    previous_gate_ = gate_;
  }

  void processGateOn(int32_t offset, int32_t count) {
    CountDown(count);
    if (sum_buffer_ != nullptr) {
      float* sum = sum_buffer_ + offset;
      for (int32_t i = 0; i < count; ++i) sum[i] = gate_;
    }
    if (retrig_buffer_ != nullptr && count > 0) {
      float* retrig = retrig_buffer_ + offset;
      retrig[0] = retrig_value_;
      for (int32_t i = 1; i < count; ++i) retrig[i] = 1.0f;
      retrig_value_ = 1.0f;
    }
  }

  void processGateOff(int32_t offset, int32_t count) {
    CountDown(count);
    for (float* buffer : {sum_buffer_, retrig_buffer_}) {
      if (buffer == nullptr) continue;
      float* out = buffer + offset;
      for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
    }
  }

 private:
  void Announce(SEPin* pin, uint32_t clock) {
    if (pin != nullptr) HostRequest(HR_PIN_STATUS, pin->getIndex(), PIN_ONE_CHANGE, ClockToPointer(clock));
  }
  void CountDown(int32_t count) {
    if (countdown_.CountDown(count)) HostRequest(HR_SLEEP, 0, 0, nullptr);
  }

  float* gate_buffer_ = nullptr;
  int16_t retrigger_ = 1;
  float* retrig_buffer_ = nullptr;
  float* sum_buffer_ = nullptr;

  float gate_ = 0.0f;
  float previous_gate_ = 0.0f;
  float retrig_value_ = 0.0f;
  int32_t block_size_ = 1024;
  zq::SleepCountdown countdown_;
  SEPin* retrig_pin_ = nullptr;
  SEPin* sum_pin_ = nullptr;
};

const zq::BoundPin<Module> Module::kPins[PN_COUNT] = {
    zq::Bind<DT_FSAMPLE, &Module::gate_buffer_>("Midi_to_CV:Gate In", DR_INPUT, "", ""),
    zq::Bind<DT_CHOICE, &Module::retrigger_>("Retrigger", DR_INPUT, "1", "OFF,ON"),
    zq::Bind<DT_FSAMPLE, &Module::retrig_buffer_>("Retrig:Gate", DR_OUT, "", ""),
    zq::Bind<DT_FSAMPLE, &Module::sum_buffer_>("Sum:Gate", DR_OUT, "", ""),
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, kDescription)
