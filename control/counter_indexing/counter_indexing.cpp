// ZQ_Counter_IndexingV2: counts pulses or oscillator cycles into an index for switch and choice
// modules: forward, back, two ping-pong forms, random, with humanised and shifted announcements.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/gui_module.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/number_list.h"
#include "common/pin_binding.h"
#include "common/precision.h"
#include "common/sample_rate.h"
#include "common/signal.h"
#include "common/sleep_countdown.h"
#include "common/xor_add_random.h"

namespace {

enum PinIndex : int32_t {
  PN_INPUT = 0,
  PN_START,
  PN_END,
  PN_STEP,
  PN_MODE,
  PN_RESET,
  PN_INDEX_OUT,
  PN_ACTIVE,
  PN_SEED,
  PN_HUMANISE,
  PN_SHIFT,
  PN_COUNT
};

constexpr int32_t kMaxCount = 64;  // "Start", "End" and "Reset (to)" items 1..64
constexpr int32_t kMaxStep = 31;
// "Start" and "End" values outside the list are used as they arrive, within this bound, which
// keeps the doubled-cycle points (2 x upper - lower + 1) inside signed 16 bits.
constexpr int32_t kRangeItemBound = 8000;

// "Mode" items.
enum class CountMode : int16_t { kForward = 0, kBack, kFwdBack, kBackFwd, kRandom, kFwdBack2, kBackFwd2 };

// "1=1,2,3,...,64" for "Start" and "End", "1=1,...,31" for "Step", "Off,1=1,...,64" for "Reset (to)".
const char* RangeListText() {
  static const zq::NumberListText<kMaxCount> list;
  return list.text();
}
const char* StepListText() {
  static const zq::NumberListText<kMaxStep> list;
  return list.text();
}
const char* ResetListText() {
  static const zq::NumberListText<kMaxCount> list("Off,");
  return list.text();
}

const zq::Description kDescription = {"ZQ_Counter_IndexingV2", "Pulse_Count_IDX_V2_ZQ2008",
                                      "Pulse/Osc Counter with Indexing Output\n"
                                      "Ver:2.90\n"
                                      "Counts pulses or oscillator cycles (rising zero crossings).\n"
                                      "The index output drives switch and choice modules directly.\n"
                                      "The counting range runs from a start to an end item."};

// The largest humanise and shift samples the delays use (100 ms and 500 ms); beyond the pins'
// ranges, and NaN, are brought back here before any conversion.
constexpr float kMaxHumanise = 10.0f;
constexpr float kMaxShift = 50.0f;

inline float ClampSample(float v, float limit) {
  if (!(v == v)) return 0.0f;
  return v < -limit ? -limit : (v > limit ? limit : v);
}

// A seed product truncated toward zero to 64 bits; its low 32 bits. NaN gives 0, out-of-range
// products saturate.
inline uint32_t SeedWord(long double product) {
  if (!(product == product)) return 0;
  const long double limit = 9.2e18L;
  if (product > limit) product = limit;
  if (product < -limit) product = -limit;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(product)));
}

class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE(Module, PN_COUNT);

  bool DescribePin(int32_t index, SEPinProperties* properties) override {
    if (!zq::DescribeBound(kPins, *this, index, properties)) return false;
    if (index == PN_START || index == PN_END) properties->extraText = RangeListText();
    if (index == PN_STEP) properties->extraText = StepListText();
    if (index == PN_RESET) properties->extraText = ResetListText();
    return true;
  }

  void Startup() override {
    SEModule_base::Startup();
    countdown_length_ = CurrentBlockSize() + 1;
    zq::ProcessSampleRate().Write(CurrentSampleRate());
    ChangeProcessFunction(&Module::processCountForward);
    out_pin_ = PinAt(PN_INDEX_OUT);
    humanise_ = {0x89CDABEFu, 0x45320167u};
    random_ = {0xEFCDAB89u, 0x67453201u};
    previous_input_ = 0xFFFFFFFFu;
    index_ = -1;
    position_ = -1;
    wrap_point_ = 1;
    last_announced_ = SampleClock();
  }

  void OnPinStatus(SEPin* pin) override {
    switch (pin->getIndex()) {
      case PN_INPUT: input_status_ = pin->getStatus(); break;
      case PN_START:
      case PN_END: UpdateRange(); break;
      case PN_STEP: UpdateStep(); break;
      case PN_MODE: restartCountMode(); break;
      case PN_RESET:
        if (reset_ > 0) {
          reset_ = ClampedReset();  // written back: the pin shows the item the counter went to
          PlaceAt(reset_);
        }
        break;
      case PN_ACTIVE:
        if (active_ != 0)
          restartCountMode();
        else
          previous_input_ = 1;  // an input still high when switched on again does not count
        break;
      case PN_SEED: {
        // Each seed word is a start word of the generators scaled by the pin (random s0 is its
        // start word 0xEFCDAB89, the humanise words are the floats nearest the humanise start
        // words); the products are exact at extended precision (a float times a 32-bit integer).
        zq::ExtendedPrecisionScope extended;
        const long double v = pin->CurrentSample();
        random_.s0 = SeedWord(4023233417.0L * v);
        random_.s1 = SeedWord(1164378418.0L * v);
        humanise_.s0 = SeedWord(v * 2311957504.0L);
        humanise_.s1 = SeedWord(v * 1160905088.0L);
        break;
      }
      default: break;
    }
    may_sleep_ = (input_status_ == PIN_STREAMING && active_ != 0) ? 0 : 1;
    sleep_countdown_.Restart(countdown_length_);
  }

  void processCountForward(int32_t offset, int32_t count) { Count<&Module::PulseForward>(offset, count); }
  void processCountBack(int32_t offset, int32_t count) { Count<&Module::PulseBack>(offset, count); }
  void processCountFwdBack(int32_t offset, int32_t count) { Count<&Module::PulseFwdBack>(offset, count); }
  void processCountRandom(int32_t offset, int32_t count) { Count<&Module::PulseRandom>(offset, count); }
  void processCountFwdBack2(int32_t offset, int32_t count) { Count<&Module::PulseFwdBack2>(offset, count); }

 private:
  // "Start" and "End" in either order give the range.
  void UpdateRange() {
    const int32_t start = RangeItem(start_);
    const int32_t end = RangeItem(end_);
    lower_ = static_cast<int16_t>((start < end ? start : end) - 1);
    upper_ = static_cast<int16_t>((start < end ? end : start) - 1);
    span_ = static_cast<float>(upper_ - lower_);
    turn_point_ = static_cast<int16_t>(2 * upper_ - lower_ + 1);
    wrap_point_ = static_cast<int16_t>(2 * upper_ + 1);
    // The index and the doubled-cycle position never stay outside the new range.
    if (index_ < lower_ || index_ > upper_) index_ = index_ < lower_ ? lower_ : upper_;
    if (position_ < lower_ || position_ > turn_point_) position_ = position_ < lower_ ? lower_ : turn_point_;
    UpdateStep();
  }

  static int32_t RangeItem(int16_t value) { return zq::ClampInt(value, -kRangeItemBound, kRangeItemBound); }

  void UpdateStep() {
    const int32_t requested = zq::ClampInt(step_pin_, 1, kMaxStep);
    step_ = static_cast<int16_t>(upper_ - lower_ < requested ? 0 : requested);
    direction_ = static_cast<int16_t>(direction_ > 0 ? step_ : -step_);
  }

  // "Reset (to)" below "Start" goes to "Start", else above "End" to "End". With "Start" above "End"
  // every reset thus lands on one of the two ends, always inside the counting range.
  int16_t ClampedReset() const {
    const int32_t start = RangeItem(start_);
    const int32_t end = RangeItem(end_);
    int32_t value = reset_;
    if (value < start)
      value = start;
    else if (value > end)
      value = end;
    return static_cast<int16_t>(value);
  }

  // Places index and position at an item (1-based). The clamp above is applied once only: with
  // "Start" above "End" it would move an item already at "Start" on to "End".
  void PlaceAt(int32_t item) {
    index_ = static_cast<int16_t>(item - 1);
    position_ = static_cast<int16_t>(item - 1);
  }

  void restartCountMode() {
    switch (static_cast<CountMode>(mode_)) {
      case CountMode::kForward:
        index_ = lower_;
        direction_ = step_;
        ChangeProcessFunction(&Module::processCountForward);
        break;
      case CountMode::kBack:
        index_ = upper_;
        direction_ = static_cast<int16_t>(-step_);
        ChangeProcessFunction(&Module::processCountBack);
        break;
      case CountMode::kFwdBack:
        index_ = lower_;
        direction_ = step_;
        ChangeProcessFunction(&Module::processCountFwdBack);
        break;
      case CountMode::kBackFwd:
        index_ = upper_;
        direction_ = static_cast<int16_t>(-step_);
        ChangeProcessFunction(&Module::processCountFwdBack);
        break;
      case CountMode::kRandom: ChangeProcessFunction(&Module::processCountRandom); break;
      case CountMode::kFwdBack2:
        index_ = lower_;
        position_ = lower_;
        direction_ = step_;
        ChangeProcessFunction(&Module::processCountFwdBack2);
        break;
      case CountMode::kBackFwd2:
        index_ = upper_;
        position_ = static_cast<int16_t>(upper_ + 1);
        direction_ = static_cast<int16_t>(-step_);
        ChangeProcessFunction(&Module::processCountFwdBack2);
        break;
      default: return;  // a value outside the list changes nothing
    }
    if (SampleClock() == 0 && reset_ > 0) {
      // The reset item as it stands; one outside the range (not yet clamped by its own event)
      // is clamped as that event would.
      const int32_t item = reset_ - 1 < lower_ || reset_ - 1 > upper_ ? ClampedReset() : reset_;
      PlaceAt(item);
    }
  }

  template <void (Module::*Pulse)(uint32_t)>
  void Count(int32_t offset, int32_t count) {
    if (active_ == 0) {
      HostRequest(HR_SLEEP, 0, 0, nullptr);
      return;
    }
    uint32_t t = SampleClock();
    if (humanise_buffer_ != nullptr && shift_buffer_ != nullptr) {
      const double u = humanise_.DrawUnit();
      const double h = ClampSample(humanise_buffer_[offset], kMaxHumanise);
      const double s = ClampSample(shift_buffer_[offset], kMaxShift);
      const double delay = std::fabs(u * h + s) * static_cast<double>(zq::ProcessSampleRate().per_centisecond());
      t += static_cast<uint32_t>(zq::RoundTiesEvenToInt(delay));
    }
    if (input_ != nullptr && count > 0) {
      const float* in = input_ + offset;
      // A call whose input holds one pattern throughout (a static input, the usual case once the
      // module has asked to sleep) can rise only at its first sample.
      const size_t rest = static_cast<size_t>(count - 1) * sizeof(float);
      const int32_t scan = std::memcmp(in, in + 1, rest) == 0 ? 1 : count;
      uint32_t previous = previous_input_;  // no pulse function reads it
      for (int32_t i = 0; i < scan; ++i) {
        const uint32_t cur = zq::LoadBits(in + i);
        if (!zq::GateBitsHigh(previous) && zq::GateBitsHigh(cur)) (this->*Pulse)(t + static_cast<uint32_t>(i));
        previous = cur;
      }
      previous_input_ = previous;
    }
    if (may_sleep_ != 0 && sleep_countdown_.CountDown(count)) HostRequest(HR_SLEEP, 0, 0, nullptr);
  }

  // Announcements go out in clock order and never before the current clock, whatever the delays.
  void Announce(uint32_t t) {
    const uint32_t now = SampleClock();
    if (static_cast<int32_t>(t - now) < 0) t = now;
    if (static_cast<int32_t>(t - last_announced_) < 0) t = last_announced_;
    last_announced_ = t;
    HostRequest(HR_PIN_STATUS, PN_INDEX_OUT, PIN_ONE_CHANGE, ClockToPointer(t));
  }

  void PulseForward(uint32_t t) {
    Announce(t);
    index_ = static_cast<int16_t>(index_ + step_);
    if (index_ > upper_) index_ = static_cast<int16_t>(index_ - upper_ + lower_ - 1);
  }
  void PulseBack(uint32_t t) {
    Announce(t);
    index_ = static_cast<int16_t>(index_ - step_);
    if (index_ < lower_) index_ = static_cast<int16_t>(index_ - lower_ + upper_ + 1);
  }
  void PulseFwdBack(uint32_t t) {
    Announce(t);
    int16_t r = static_cast<int16_t>(index_ + direction_);
    if (direction_ < 0 && r <= lower_) {
      direction_ = static_cast<int16_t>(-direction_);
      r = static_cast<int16_t>(2 * lower_ - r);
    } else if (direction_ >= 0 && r >= upper_) {
      direction_ = static_cast<int16_t>(-direction_);
      r = static_cast<int16_t>(2 * upper_ - r);
    }
    index_ = r;
  }
  void PulseRandom(uint32_t t) {
    const double w = random_.DrawUnit();
    index_ = static_cast<int16_t>(zq::RoundTiesEvenToInt(w * static_cast<double>(span_) + lower_));
    Announce(t);
  }
  void PulseFwdBack2(uint32_t t) {
    Announce(t);
    position_ = static_cast<int16_t>(position_ + step_);
    if (position_ > turn_point_) position_ = static_cast<int16_t>(position_ - turn_point_ + lower_ - 1);
    index_ = position_ > upper_ ? static_cast<int16_t>(wrap_point_ - position_) : position_;
  }

  // Pin variables.
  float* input_ = nullptr;
  float* seed_ = nullptr;
  float* humanise_buffer_ = nullptr;
  float* shift_buffer_ = nullptr;
  int16_t index_ = -1;
  int16_t active_ = 0;
  int16_t mode_ = 0;
  int16_t reset_ = 0;
  int16_t start_ = 1;
  int16_t end_ = 8;
  int16_t step_pin_ = 1;

  zq::XorAddRandom humanise_ = {0x89CDABEFu, 0x45320167u};
  zq::XorAddRandom random_ = {0xEFCDAB89u, 0x67453201u};
  SEPin* out_pin_ = nullptr;
  int32_t countdown_length_ = 1025;
  zq::SleepCountdown sleep_countdown_;
  int32_t may_sleep_ = 1;
  uint32_t previous_input_ = 0xFFFFFFFFu;
  uint32_t last_announced_ = 0;
  float span_ = 7.0f;
  int32_t input_status_ = PIN_STATIC;
  int16_t lower_ = 0;
  int16_t upper_ = 7;
  int16_t direction_ = 1;
  int16_t step_ = 1;
  int16_t position_ = -1;
  int16_t turn_point_ = 15;
  int16_t wrap_point_ = 1;
};

const zq::BoundPin<Module> Module::kPins[PN_COUNT] = {
    zq::Bind<DT_FSAMPLE, &Module::input_>("Pulse/Osc In", DR_INPUT, "", ""),
    zq::Bind<DT_CHOICE, &Module::start_>("Start", DR_INPUT, "1", nullptr),  // the number lists: at first use
    zq::Bind<DT_CHOICE, &Module::end_>("End", DR_INPUT, "8", nullptr),
    zq::Bind<DT_CHOICE, &Module::step_pin_>("Step", DR_INPUT, "1", nullptr),
    zq::Bind<DT_CHOICE, &Module::mode_>("Mode", DR_INPUT, "0",
                                        "Forward,Back,Fwd+Back,Back+Fwd,Random,Fwd+Back2,Back+Fwd2"),
    zq::Bind<DT_CHOICE, &Module::reset_>("Reset (to)", DR_INPUT, "0", nullptr),
    zq::Bind<DT_CHOICE, &Module::index_>("Index:Count", DR_OUT, "", ""),
    zq::Bind<DT_CHOICE, &Module::active_>("Active", DR_INPUT, "0", "OFF,ON"),
    zq::Bind<DT_FSAMPLE, &Module::seed_>("Random Seed (ratio)", DR_INPUT, "1.0", ""),
    zq::Bind<DT_FSAMPLE, &Module::humanise_buffer_>("Humanise (ms)", DR_INPUT, "0.0", "100,0,100,0"),
    zq::Bind<DT_FSAMPLE, &Module::shift_buffer_>("Shift/Delay (ms) +ve only", DR_INPUT, "0.0", "500,0,500,0"),
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, kDescription)
