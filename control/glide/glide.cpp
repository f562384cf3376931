// ZQ_Glide: slew with separate rise and fall times, exponential ("Non-Linear") or linear (by rate
// or by time), signed or folded to its magnitude, with reset loads, hold and bypass.
#include <cmath>
#include <cstdint>

#include "common/gui_module.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/pin_binding.h"
#include "common/sample_rate.h"
#include "common/signal.h"
#include "common/sleep_countdown.h"
#include "common/update_mode.h"
#include "control/glide/slew.h"

namespace {

// Moves an output toward its input at limited speed, one sample stream in and one out. Pin events
// record the input's status and value, pick the process function (glide, hold or bypass) and mark
// the slew settings as stale; the next glide call reads the rise and fall times again before it
// runs the slew. The states share one glide value, y_, so a change of state carries on from where
// the output stands. A glide toward a static input ends by itself and hands over to the bypass,
// which can then count down to sleep. Startup comes first, since it fetches the pins and sets the
// sample rate the settings are computed from.
enum PinIndex : int32_t {
  PN_INPUT = 0,
  PN_OUT,
  PN_RISE,
  PN_FALL,
  PN_SYSTEM,
  PN_LINEAR_MODE,
  PN_OUTPUT_MODE,
  PN_ACTIVE,
  PN_RESET_MODE,
  PN_RESET_LEVEL,
  PN_GATE,
  PN_OFF_MODE,
  PN_COUNT
};

const zq::Description kDescription = {"ZQ_Glide", "Glide_ZQ2008",
                                      "Glide Control\n"
                                      "Ver:2.90\n"
                                      "Rise and fall glide times are set independently.\n"
                                      "Glides are linear or non-linear (exponential).\n"
                                      "The linear glide works by rate or by constant time."};

// The items of the choice pins.
enum class GlideSystem : int16_t { kNonLinear = 0, kLinear = 1 };
enum class LinearMode : int16_t { kRate = 0, kTime = 1 };
enum class OutputMode : int16_t { kSigned = 0, kMagnitude = 1 };  // "+/-", "+/+"
// kOff matches none of the tests in OnPinStatus, so with it no event loads the reset level.
enum class ResetMode : int16_t { kOnChange = 0, kOnActive = 1, kOnGate = 2, kOff = 3 };
// Where the process function is chosen, only kHold is tested for, so other values run the bypass.
enum class OffMode : int16_t { kBypass = 0, kHold = 1 };

// The held value of a hold that has announced nothing yet; no glide value is this low (-10 kV).
constexpr float kNoHeldValue = -1000.0f;
// A static target closer than this has been reached and the glide ends: 0.1 mV, an eighth of a
// cent of pitch (a cent is 1/1200 V, 0.0000833 here).
constexpr float kEndDistance = 0.00001f;

// Only the hold and bypass functions count down to sleep; the glide functions never ask for it.
class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE(Module, PN_COUNT);

  void Startup() override {
    SEModule_base::Startup();
    out_pin_ = PinAt(PN_OUT);
    block_size_ = CurrentBlockSize();
    y_ = 0.0f;
    exponential_.Reset();
    update_mode_ = zq::UpdateMode::kNone;
    rise_streaming_ = 0;
    fall_streaming_ = 0;
    held_ = kNoHeldValue;
    reset_level_pin_ = PinAt(PN_RESET_LEVEL);
    ChangeProcessFunction(&Module::processGlideBypass);
    zq::ProcessSampleRate().Write(CurrentSampleRate());
  }

  // The switch updates the state first; the code after it then selects the process function again
  // for every event, whichever pin caused it. A glide that had ended in the bypass therefore
  // resumes on the next event while active, and EndTest ends it again if the target is still
  // reached.
  void OnPinStatus(SEPin* pin) override {
    const int32_t status = pin->getStatus();
    bool recompute = false;
    switch (pin->getIndex()) {
      case PN_INPUT: {
        input_status_ = status;
        input_value_ = pin->CurrentSample();
        input_magnitude_ = std::fabs(input_value_);
        AnnounceOutput();
        // Linear steps by time depend on the distance to the target, so a new input value makes
        // them stale. The exponential coefficients come from the times and the sample rate alone
        // and stay valid.
        recompute = System() == GlideSystem::kLinear;
        break;
      }
      case PN_RISE:
        rise_streaming_ = status == PIN_STREAMING ? 1 : 0;
        recompute = true;
        break;
      case PN_FALL:
        fall_streaming_ = status == PIN_STREAMING ? 1 : 0;
        recompute = true;
        break;
      case PN_SYSTEM:
      case PN_LINEAR_MODE: recompute = true; break;
      case PN_OUTPUT_MODE:
        AnnounceOutput();
        recompute = true;
        break;
      case PN_ACTIVE:
        // Recorded at the switch, so a hold that follows announces a change only once a reset load
        // moves y_ away from this value.
        held_ = y_;
        if (Active() && Reset() == ResetMode::kOnActive) recompute |= ResetLoad();
        if (Active()) {
          held_ = kNoHeldValue;
          Announce(PIN_STREAMING);
        } else {
          if (Off() == OffMode::kHold) {
            ChangeProcessFunction(&Module::processGlideHold);
          } else {
            Announce(input_status_);
            held_ = kNoHeldValue;
            may_sleep_ = input_status_ != PIN_STREAMING ? 1 : 0;
            ChangeProcessFunction(&Module::processGlideBypass);
          }
          // One block's worth of samples is counted off before sleep is requested, however the
          // host splits the block into calls.
          sleep_countdown_.Restart(block_size_);
        }
        break;
      case PN_RESET_LEVEL:
        if (Reset() == ResetMode::kOnChange) recompute |= ResetLoad();
        if (Active()) Announce(PIN_STREAMING);
        break;
      case PN_GATE:
        // No previous gate value is kept: each event with a gate above 0 loads the level, not just
        // a rise from 0. A negative gate or NaN does not.
        if (Reset() == ResetMode::kOnGate && pin->CurrentSample() > 0.0f) {
          recompute |= ResetLoad();
          if (Active()) Announce(PIN_STREAMING);
        }
        break;
      case PN_OFF_MODE:
        if (!Active() && Off() == OffMode::kBypass) {
          Announce(input_status_);
          may_sleep_ = input_status_ != PIN_STREAMING ? 1 : 0;
        }
        sleep_countdown_.Restart(block_size_);
        break;
      default: break;
    }
    // When a streaming time input stops, its own event comes through here and lowers the mode to a
    // single update, so the final time is still read once.
    if (recompute) update_mode_ = zq::UpdateAfterEvent(rise_streaming_ != 0 || fall_streaming_ != 0);
    if (Active()) {
      SelectGlideFunction();
    } else if (Off() == OffMode::kHold) {
      ChangeProcessFunction(&Module::processGlideHold);
    } else {
      ChangeProcessFunction(&Module::processGlideBypass);
    }
  }

  void processGlideExponentialSigned(int32_t offset, int32_t count) { GlideExponential<false>(offset, count); }
  void processGlideExponentialMagnitude(int32_t offset, int32_t count) { GlideExponential<true>(offset, count); }
  void processGlideLinearSigned(int32_t offset, int32_t count) { GlideLinear<false>(offset, count); }
  void processGlideLinearMagnitude(int32_t offset, int32_t count) { GlideLinear<true>(offset, count); }

  // The announcement goes out once per new value: a held_ of -1000 against a y_ of 0.5 differs, is
  // announced and copied, and the next call finds them equal.
  void processGlideHold(int32_t offset, int32_t count) {
    CountDown(count);
    if (held_ != y_) {
      Announce(PIN_ONE_CHANGE);
      held_ = y_;
    }
    if (out_ == nullptr) return;
    zq::FillConstant(out_ + offset, count, held_);
  }

  void processGlideBypass(int32_t offset, int32_t count) {
    // A streaming input keeps the bypass running, whatever an earlier state left in the flag.
    if (input_status_ != PIN_STREAMING) CountDown(count);
    if (input_ == nullptr || out_ == nullptr || count <= 0) return;
    if (Folded()) {
      zq::glide::PassThrough<true>(&y_, input_ + offset, out_ + offset, count);
    } else {
      zq::glide::PassThrough<false>(&y_, input_ + offset, out_ + offset, count);
    }
  }

 private:
  bool Active() const { return active_ != 0; }
  GlideSystem System() const { return static_cast<GlideSystem>(system_); }
  ResetMode Reset() const { return static_cast<ResetMode>(reset_mode_); }
  OffMode Off() const { return static_cast<OffMode>(off_mode_); }
  bool Folded() const { return static_cast<OutputMode>(output_mode_) == OutputMode::kMagnitude; }
  // Must have the same form as y_, or the two could not meet: in "+/+" an input of -0.3 gives the
  // target 0.3.
  float Target() const { return Folded() ? input_magnitude_ : input_value_; }

  void Announce(int32_t status) { Announce(status, SampleClock()); }
  void Announce(int32_t status, uint32_t clock) {
    if (out_pin_ != nullptr) HostRequest(HR_PIN_STATUS, PN_OUT, status, ClockToPointer(clock));
  }

  // The glide state jumps to "Reset Level" (its magnitude in "+/+"); the coefficients follow.
  bool ResetLoad() {
    // Read through the pin, because an event has no buffer offset to index reset_level_ with.
    const float level = reset_level_pin_ != nullptr ? reset_level_pin_->CurrentSample() : 0.0f;
    y_ = Folded() ? std::fabs(level) : level;
    // Always true, so callers can merge it into their recompute flag: the jump changes the
    // distance that linear steps by time are formed from.
    return true;
  }

  // A hold announces nothing here, as the input does not reach the output then. While active the
  // status is streaming even for a static input, since the output goes on moving after the input
  // has settled.
  void AnnounceOutput() {
    if (Active()) {
      Announce(PIN_STREAMING);
    } else if (Off() == OffMode::kBypass) {
      sleep_countdown_.Restart(block_size_);
      const bool streaming = input_status_ == PIN_STREAMING;
      Announce(streaming ? PIN_STREAMING : PIN_ONE_CHANGE);
      may_sleep_ = streaming ? 0 : 1;
    }
  }

  using Function = void (Module::*)(int32_t, int32_t);

  // The glide function of a "Glide System" (Non-Linear, Linear) and an output mode ("+/-", "+/+");
  // any other "Glide System" value keeps the current function.
  void SelectGlideFunction() {
    // Rows follow the GlideSystem values and columns the fold flag, so Linear with "+/+" picks
    // [1][1]; reordering the enum means reordering the rows.
    static constexpr Function kGlideFunctions[2][2] = {
        {&Module::processGlideExponentialSigned, &Module::processGlideExponentialMagnitude},
        {&Module::processGlideLinearSigned, &Module::processGlideLinearMagnitude},
    };
    const int16_t system = system_;
    // Keeps the raw pin value from indexing outside the table.
    if (system < 0 || system > 1) return;
    ChangeProcessFunction(kGlideFunctions[system][Folded() ? 1 : 0]);
  }

  void CountDown(int32_t count) {
    // Returns before counting, so the countdown keeps its full length until sleep is allowed.
    if (may_sleep_ == 0) return;
    if (sleep_countdown_.CountDown(count)) HostRequest(HR_SLEEP, 0, 0, nullptr);
  }

  // True when this call computes the coefficients (a once-only update is used up either way).
  bool TakeUpdate() { return zq::TakeUpdate(update_mode_) && rise_ != nullptr && fall_ != nullptr; }

  // A static target reached within the end distance ends the glide: the module follows its input.
  void EndTest(int32_t count) {
    // A streaming target may move away again, so being close to it ends nothing.
    if (input_status_ == PIN_STREAMING) return;
    // The negated comparison makes a NaN distance count as not reached. With a target of 0.5, a y_
    // of 0.499995 is close enough.
    if (!(std::fabs(Target() - y_) < kEndDistance)) return;
    // This call's samples still belong to the glide, so the change is dated to the first sample
    // after them: clock 1000 and a count of 96 give 1096.
    Announce(PIN_ONE_CHANGE, SampleClock() + static_cast<uint32_t>(count));
    may_sleep_ = 1;
    sleep_countdown_.Restart(block_size_);
    ChangeProcessFunction(&Module::processGlideBypass);
  }

  // The times are sampled once, at the first sample of the call, so streaming times take effect in
  // steps of one call.
  template <bool kFold>
  void GlideExponential(int32_t offset, int32_t count) {
    if (TakeUpdate()) {
      const float rate = zq::ProcessSampleRate().rate();
      exponential_.set_coefficients(zq::glide::ExponentialSlew::Coefficient(rise_[offset], rate),
                                    zq::glide::ExponentialSlew::Coefficient(fall_[offset], rate));
    }
    if (input_ != nullptr && out_ != nullptr) exponential_.Process<kFold>(&y_, input_ + offset, out_ + offset, count);
    EndTest(count);
  }

  template <bool kFold>
  void GlideLinear(int32_t offset, int32_t count) {
    const bool streaming = input_status_ == PIN_STREAMING;
    if (TakeUpdate()) {
      const float t_rise = rise_[offset];
      const float t_fall = fall_[offset];
      const float k = zq::ProcessSampleRate().per_centisecond();
      // A constant-time glide needs a fixed distance to spread over the time. A streaming input
      // has none, so it uses the rate steps even in Time mode.
      if (static_cast<LinearMode>(linear_mode_) == LinearMode::kTime && !streaming) {
        // Measured from where the glide stands now: a target of 0.8 and a y_ of 0.3 give 0.5. A
        // once-only update keeps the resulting steps for the rest of the glide, while streaming
        // times measure the remaining distance anew at each call.
        const float distance = std::fabs(Target() - y_);
        linear_.set_steps(zq::glide::LinearSlew::TimeStep(distance, t_rise, k),
                          zq::glide::LinearSlew::TimeStep(distance, t_fall, k));
      } else {
        linear_.set_steps(zq::glide::LinearSlew::RateStep(t_rise, k), zq::glide::LinearSlew::RateStep(t_fall, k));
      }
    }
    // Without both buffers y_ does not move, so the end test is skipped too.
    if (input_ == nullptr || out_ == nullptr) return;
    if (streaming) {
      linear_.Process<kFold>(&y_, input_ + offset, out_ + offset, count);
    } else {
      linear_.ProcessTowards<kFold>(&y_, Target(), input_ + offset, out_ + offset, count);
    }
    EndTest(count);
  }

  // Pin variables.
  float* input_ = nullptr;
  float* out_ = nullptr;
  float* rise_ = nullptr;
  float* fall_ = nullptr;
  float* reset_level_ = nullptr;
  float* gate_ = nullptr;
  // These starting values agree with the default strings in kPins; change both together.
  int16_t system_ = zq::ChoiceValue(GlideSystem::kLinear);
  int16_t active_ = 1;
  int16_t output_mode_ = zq::ChoiceValue(OutputMode::kSigned);
  int16_t linear_mode_ = zq::ChoiceValue(LinearMode::kTime);
  int16_t reset_mode_ = zq::ChoiceValue(ResetMode::kOnChange);
  int16_t off_mode_ = zq::ChoiceValue(OffMode::kBypass);

  float held_ = kNoHeldValue;
  float y_ = 0.0f;  // the glide value every state reads and writes
  zq::glide::ExponentialSlew exponential_;
  zq::glide::LinearSlew linear_;
  zq::UpdateMode update_mode_ = zq::UpdateMode::kNone;
  int32_t rise_streaming_ = 0;
  int32_t fall_streaming_ = 0;
  int32_t block_size_ = 1024;
  zq::SleepCountdown sleep_countdown_;
  // Set to 1 when the output follows a static input, to 0 when it follows a streaming one; read
  // only by CountDown.
  int32_t may_sleep_ = 0;
  int32_t input_status_ = PIN_STATIC;
  float input_value_ = 0.0f;
  float input_magnitude_ = 0.0f;
  SEPin* out_pin_ = nullptr;
  SEPin* reset_level_pin_ = nullptr;
};

// The entries must stay in PinIndex order, and the items of each choice list in the order of their
// enum: "Bypass,Hold" stands for OffMode 0 and 1.
const zq::BoundPin<Module> Module::kPins[PN_COUNT] = {
    zq::Bind<DT_FSAMPLE, &Module::input_>("Input", DR_INPUT, "", ""),
    zq::Bind<DT_FSAMPLE, &Module::out_>("Glide Out", DR_OUT, "", ""),
    zq::Bind<DT_FSAMPLE, &Module::rise_>("Rise (ms)", DR_INPUT, "1", "5000,0,5000,0"),
    zq::Bind<DT_FSAMPLE, &Module::fall_>("Fall (ms)", DR_INPUT, "10.0", "5000,0,5000,0"),
    zq::Bind<DT_CHOICE, &Module::system_>("Glide System", DR_INPUT, "1", "Non-Linear,Linear"),
    zq::Bind<DT_CHOICE, &Module::linear_mode_>("Linear Mode", DR_INPUT, "1", "Rate,Time"),
    zq::Bind<DT_CHOICE, &Module::output_mode_>("Output Mode", DR_INPUT, "0", "+/-,+/+"),
    zq::Bind<DT_CHOICE, &Module::active_>("Glide Active", DR_INPUT, "1", "OFF,ON"),
    zq::Bind<DT_CHOICE, &Module::reset_mode_>("Reset Level Mode", DR_INPUT, "0",
                                              "Reset Change,Active(On),Midi_to_Cv:Gate,OFF"),
    zq::Bind<DT_FSAMPLE, &Module::reset_level_>("Reset Level", DR_INPUT, "0", "10,0,10,0"),
    zq::Bind<DT_FSAMPLE, &Module::gate_>("Midi_to_Cv:Gate (Reset)", DR_INPUT, "", ""),
    zq::Bind<DT_CHOICE, &Module::off_mode_>("Glide OFF Output Mode", DR_INPUT, "0", "Bypass,Hold"),
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, kDescription)
