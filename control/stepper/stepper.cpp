// ZQ_Stepper: quantises a signal to 1..100 steps per volt ("Step"), passes it ("Smooth") or is off.
#include <cmath>
#include <cstdint>

#include "common/gui_module.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/number_list.h"
#include "common/pin_binding.h"
#include "common/signal.h"
#include "common/sleep_countdown.h"

namespace {

// Rounds each input sample to a grid of steps, copies it, or writes zeros. On every pin event
// OnPinStatus picks one of these three process functions, announces the output's status and
// restarts the sleep countdown. Each process function first runs CountDown, which asks the host
// for sleep when the countdown ends, unless the module is on with a streaming input. SetSteps
// keeps the two step factors that processStepped reads.
enum PinIndex : int32_t { PN_INPUT = 0, PN_OUTPUT, PN_STEPS, PN_MODE, PN_ACTIVE, PN_COUNT };

constexpr int32_t kMinSteps = 1;
constexpr int32_t kMaxSteps = 100;

// "1=1,2,3,...,100".
const char* StepsListText() {
  static_assert(kMinSteps == 1, "the list's items are the step counts from 1");
  // Static, so the list is built once and the text handed out as extraText still exists after the
  // call.
  static const zq::NumberListText<kMaxSteps> list;
  return list.text();
}

const zq::Description kDescription = {"ZQ_Stepper", "Volt_Stepper_(Glissando)_ZQ2007",
                                      "Voltage Stepping\n"
                                      "Ver:2.90\n"
                                      "1 to 100 steps per volt.\n"
                                      "Two modes: Step quantises the input, Smooth passes it unchanged (a bypass)."};

enum : int32_t { kModeSmooth = 0 };

// Round to nearest, ties to even, of a double; values beyond the integer range are already whole.
inline double RoundTiesEven(double x) {
  // The negated test also catches NaN, for which the comparison is false: NaN and the infinities
  // come back as they are and never reach the integer conversion.
  if (!(std::fabs(x) < 2147483647.0)) return x;
  return static_cast<double>(zq::RoundTiesEvenToInt(x));
}

class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE(Module, PN_COUNT);

  bool DescribePin(int32_t index, SEPinProperties* properties) override {
    if (!zq::DescribeBound(kPins, *this, index, properties)) return false;
    // The pin table holds nullptr for this text, so it is filled in after DescribeBound has
    // accepted the index.
    if (index == PN_STEPS) properties->extraText = StepsListText();
    return true;
  }

  void Startup() override {
    SEModule_base::Startup();
    countdown_reload_ = CurrentBlockSize() + 1;
    out_pin_ = PinAt(PN_OUTPUT);
  }

  void OnPinStatus(SEPin* pin) override {
    if (pin->getIndex() == PN_INPUT)
      output_status_ = pin->getStatus() == PIN_STREAMING ? PIN_STREAMING : PIN_ONE_CHANGE;
    if (pin->getIndex() == PN_STEPS) SetSteps(steps_);
    const bool on = active_ != 0;
    // Off is tested ahead of the mode. Its output is constant zeros, so one change is reported
    // even while the input streams.
    if (!on) {
      ChangeProcessFunction(&Module::processStepperOff);
      if (out_pin_ != nullptr) out_pin_->SendStatus(PIN_ONE_CHANGE);
    } else {
      if (out_pin_ != nullptr) out_pin_->SendStatus(output_status_);
      if (mode_ == kModeSmooth)
        ChangeProcessFunction(&Module::processStepperCopy);
      else
        ChangeProcessFunction(&Module::processStepped);
    }
    // A streaming input bars sleep only while it reaches the output; when off, the zeros do not
    // depend on it.
    may_sleep_ = (output_status_ == PIN_STREAMING && on) ? 0 : 1;
    countdown_.Restart(countdown_reload_);
  }

  void processStepperCopy(int32_t offset, int32_t count) {
    CountDown(count);
    if (in_buffer_ == nullptr || out_buffer_ == nullptr) return;
    const float* in = in_buffer_ + offset;
    float* out = out_buffer_ + offset;
    for (int32_t i = 0; i < count; ++i) out[i] = in[i];
  }

  void processStepped(int32_t offset, int32_t count) {
    CountDown(count);
    if (in_buffer_ == nullptr || out_buffer_ == nullptr) return;
    const float* in = in_buffer_ + offset;
    float* out = out_buffer_ + offset;
    const double perUnit = steps_per_unit_;
    const double size = step_size_;
    // With 12 steps, 0.52 x 120 = 62.4 rounds to 62, and 62 x 0.1 / 12 gives about 0.5167. With 1
    // step, 0.25 x 10 = 2.5 is a tie and goes to the even 2, so 0.2 comes out.
    for (int32_t i = 0; i < count; ++i)
      out[i] = static_cast<float>(RoundTiesEven(static_cast<double>(in[i]) * perUnit) * size);
  }

  void processStepperOff(int32_t offset, int32_t count) {
    CountDown(count);
    if (out_buffer_ == nullptr) return;
    float* out = out_buffer_ + offset;
    for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
  }

 private:
  // The step count is kept inside its list, so the step size is always finite.
  void SetSteps(int32_t n) {
    // A volt is 0.1 in sample values, so n steps per volt make 10 n per unit. A count of 0 becomes
    // 1, which avoids a division by zero; 500 becomes 100, giving 1000 steps per unit and a step
    // of 0.001.
    n = zq::ClampInt(n, kMinSteps, kMaxSteps);
    steps_per_unit_ = static_cast<float>(n) * 10.0f;
    step_size_ = 0.1f / static_cast<float>(n);
  }

  void CountDown(int32_t count) {
    if (may_sleep_ == 0) return;
    if (countdown_.CountDown(count)) HostRequest(HR_SLEEP, 0, 0, nullptr);
  }

  float* in_buffer_ = nullptr;
  float* out_buffer_ = nullptr;
  int16_t steps_ = 12;
  int16_t mode_ = 1;
  int16_t active_ = 1;

  // Until the host's first events: 12 steps per volt, a static output.
  float steps_per_unit_ = 120.0f;
  float step_size_ = 0.1f / 12.0f;
  int32_t output_status_ = PIN_ONE_CHANGE;
  int32_t countdown_reload_ = 1025;
  zq::SleepCountdown countdown_;
  int32_t may_sleep_ = 1;
  SEPin* out_pin_ = nullptr;
};

const zq::BoundPin<Module> Module::kPins[PN_COUNT] = {
    zq::Bind<DT_FSAMPLE, &Module::in_buffer_>("Input", DR_INPUT, "", ""),
    zq::Bind<DT_FSAMPLE, &Module::out_buffer_>("Output", DR_OUT, "", ""),
    zq::Bind<DT_CHOICE, &Module::steps_>("Steps per Volt", DR_INPUT, "12", nullptr),  // list built at first use
    zq::Bind<DT_CHOICE, &Module::mode_>("Mode", DR_INPUT, "1", "Smooth,Step"),
    zq::Bind<DT_CHOICE, &Module::active_>("Active", DR_INPUT, "1", "OFF,ON"),
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, kDescription)
