// ZQ_Pitch_to_Playback_Rate: pitch plus offset (one volt per octave) to a sample player's
// playback-rate factor, 0.1 at 0 V, doubling per volt; negated for playing backwards.
#include <cstdint>

#include "common/dsp/playback_rate.h"
#include "common/gui_module.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/pin_binding.h"
#include "common/precision.h"
#include "common/signal.h"
#include "common/sleep_countdown.h"

namespace {

// The order matches the rows of kPins at the end, which are filled by position.
enum PinIndex : int32_t { PN_PITCH = 0, PN_OFFSET, PN_RATE_OUT, PN_MODE, PN_ACTIVE, PN_REVERSE, PN_COUNT };

// "Mode" items.
enum class Mode : int16_t { kStep = 0, kRealtime = 1, kBlockStatus = 2, kBlockStream = 3 };

const zq::Description kDescription = {
    "ZQ_Pitch_to_Playback_Rate", "Pitch_to_Playback_Rate_ZQ2007",
    "Pitch(Octave) to Playback Rate (Samplers etc)\n"
    "Ver:2.90\n"
    "\n"
    "Pitch range is only valid for +/-30 Volts.\n"
    "Realtime: converts every sample (recommended).\n"
    "Step: updates only when an input's status changes, i.e. at the start and end of a signal "
    "or gate.\n"
    "Block/Status: updates once per block and announces each change; costs more here but less "
    "in the modules downstream, and may add noise with deep or fast modulation.\n"
    "Block/Stream: updates once per block; helps only with downstream modules that respond to "
    "it."};

// The valid input range, +/-30 V.
constexpr float kEventLimit = 3.0f;
// A last sum no input sum equals once limited (and far outside the tables): the next sum is announced.
constexpr float kForceAnnouncement = -10000.0f;
// The rate of 0 V: the sample plays at its recorded rate.
constexpr float kIdleRate = 0.1f;

// "Mode" as the module uses it: a value outside the list plays as the default, "Realtime".
Mode ModeInUse(int16_t value) {
  // For example, -1 and 4 both give Realtime. The test comes before the cast, so the rest of the
  // code only meets the four listed modes.
  return value < zq::ChoiceValue(Mode::kStep) || value > zq::ChoiceValue(Mode::kBlockStream) ? Mode::kRealtime
                                                                                             : static_cast<Mode>(value);
}

// An input's value at its event, held to the valid range of +/-30 V.
float LimitEventValue(float v) {
  // A sample value of 1.0 stands for 10 V, so an input of 4.5 (45 V) is held at 3.0. Each input is
  // limited by itself; their sum can still reach 6.0.
  if (v > kEventLimit) return kEventLimit;
  if (v < -kEventLimit) return -kEventLimit;
  return v;
}

// Pin events record the input values and end in CommonTail(), which selects the process function
// and decides between a rate per sample and one rate per call. The process function then converts,
// announces changes where the mode asks for it, and counts down to sleep unless an input is
// streaming.
class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE(Module, PN_COUNT);

  void Startup() override {
    SEModule_base::Startup();
    block_size_ = CurrentBlockSize();
    per_sample_ = false;
    // The tables have to exist before a process function converts anything, so they are built
    // ahead of the first event.
    zq::BuildPlaybackRateTablesOnce();
    ChangeProcessFunction(&Module::processPlaybackRateIdle);
    event_pitch_ = 1.0f;
    event_offset_ = 0.0f;
    last_sum_ = kForceAnnouncement;
    output_status_ = PIN_ONE_CHANGE;
    mode_in_use_ = ModeInUse(mode_);
    // Before the first event sets it, the idle function sleeps after one block.
    countdown_.Restart(block_size_);
    countdown_enabled_ = true;
  }

  void OnPinStatus(SEPin* pin) override {
    switch (pin->getIndex()) {
      case PN_PITCH:
        // Kept per input, because the output counts as streaming while either of the two does.
        pitch_streaming_ = pin->getStatus() == PIN_STREAMING;
        // Makes the next compared sum count as new, so the event is announced even if the value
        // comes out the same.
        last_sum_ = kForceAnnouncement;
        event_pitch_ = LimitEventValue(pin->CurrentSample());
        break;
      case PN_OFFSET:
        offset_streaming_ = pin->getStatus() == PIN_STREAMING;
        last_sum_ = kForceAnnouncement;
        event_offset_ = LimitEventValue(pin->CurrentSample());
        break;
      case PN_MODE:
        mode_in_use_ = ModeInUse(mode_);
        last_sum_ = kForceAnnouncement;
        break;
      case PN_REVERSE: last_sum_ = kForceAnnouncement; break;
      case PN_ACTIVE:
        // The output drops to the idle rate, which is announced once. CommonTail() does nothing
        // while the module is off, so the countdown for idling is restarted below.
        if (!Active()) {
          last_sum_ = kForceAnnouncement;
          ChangeProcessFunction(&Module::processPlaybackRateIdle);
          SendRateStatus(PIN_ONE_CHANGE);
        }
        countdown_.Restart(block_size_);
        break;
      default: break;
    }
    CommonTail();
  }

  // Converts with the octave table (forward) or its negation (Reverse? ON).
  template <bool kReverse>
  void processPlaybackRate(int32_t offset, int32_t count) {
    const zq::PlaybackRateTables& tables = zq::g_playback_rate_tables;
    const float* octave = kReverse ? tables.octave_negated : tables.octave;
    float* out = rate_buffer_ + offset;
    const float* pitch = pitch_buffer_ + offset;
    const float* pitch_offset = offset_buffer_ + offset;
    zq::ExtendedPrecisionScope extended;
    // This path reads both inputs sample by sample from the buffers, without the limit applied to
    // event values.
    if (per_sample_) {
      zq::RatesOfSums(tables, kReverse, pitch, pitch_offset, out, count);
    } else {
      float s;
      // CommonTail() has already announced the output as streaming, so the sum is neither compared
      // nor announced here.
      if (mode_in_use_ == Mode::kBlockStream && output_status_ == PIN_STREAMING) {
        s = pitch[0] + pitch_offset[0];
      } else {
        // Step and a resting Realtime use the limited event values; the block modes take the first
        // sample of the call. A pitch of 0.5 (5 V) and an offset of -0.1 (-1 V) give 0.4, four
        // octaves above 0 V, hence a rate of 0.1 * 16 = 1.6.
        s = (mode_in_use_ == Mode::kStep || mode_in_use_ == Mode::kRealtime) ? event_pitch_ + event_offset_
                                                                             : pitch[0] + pitch_offset[0];
        // Compared as bits because a NaN never equals itself as a float and would be announced at
        // every call; as bits, a repeated NaN is unchanged.
        if (zq::FloatBits(s) != zq::FloatBits(last_sum_)) {
          last_sum_ = s;
          SendRateStatus(PIN_ONE_CHANGE);
        }
      }
      const float rate = zq::RateOfSum(s, octave, tables.exp2);
      zq::FillConstant(out, count, rate);
    }
    if (countdown_enabled_) CountDown(count);
  }

  void processPlaybackRateIdle(int32_t offset, int32_t count) {
    // Counts regardless of countdown_enabled_, which may still be false from streaming inputs when
    // the module is switched off.
    CountDown(count);
    float* out = rate_buffer_ + offset;
    zq::FillConstant(out, count, kIdleRate);
  }

 private:
  bool Active() const { return active_ != 0; }
  bool Reverse() const { return reverse_ != 0; }

  void SendRateStatus(int32_t status) {
    SEPin* out = PinAt(PN_RATE_OUT);
    if (out != nullptr) out->SendStatus(status);
  }

  void CountDown(int32_t count) {
    if (countdown_.CountDown(count)) HostRequest(HR_SLEEP);
  }

  void CommonTail() {
    // Leaves the idle function in place while the module is off.
    if (!Active()) return;
    if (Reverse()) {
      ChangeProcessFunction(&Module::processPlaybackRate<true>);
    } else {
      ChangeProcessFunction(&Module::processPlaybackRate<false>);
    }
    const bool streaming = pitch_streaming_ || offset_streaming_;
    output_status_ = streaming ? PIN_STREAMING : PIN_ONE_CHANGE;
    per_sample_ = false;
    if (mode_in_use_ == Mode::kBlockStream && streaming) SendRateStatus(PIN_STREAMING);
    // Realtime converts per sample only while an input streams; once both rest, per_sample_ stays
    // false and one rate fills the whole call.
    if (mode_in_use_ == Mode::kRealtime && streaming) {
      per_sample_ = true;
      SendRateStatus(PIN_STREAMING);
    }
    // With a streaming input the module must stay awake in every mode, since the block modes read
    // the buffers afresh at each call.
    countdown_enabled_ = output_status_ != PIN_STREAMING;
    countdown_.Restart(block_size_);
  }

  // Pin variables.
  float* pitch_buffer_ = nullptr;
  float* offset_buffer_ = nullptr;
  float* rate_buffer_ = nullptr;
  int16_t mode_ = zq::ChoiceValue(Mode::kRealtime);
  int16_t active_ = 0;
  int16_t reverse_ = 0;
  Mode mode_in_use_ = Mode::kRealtime;  // "Mode" as taken at its event

  int32_t block_size_ = 1024;
  float event_pitch_ = 1.0f;
  float event_offset_ = 0.0f;
  bool pitch_streaming_ = false;
  bool offset_streaming_ = false;
  bool per_sample_ = false;
  int32_t output_status_ = PIN_ONE_CHANGE;
  float last_sum_ = kForceAnnouncement;
  bool countdown_enabled_ = true;
  zq::SleepCountdown countdown_;
};

// The "Mode" default of "1" is Realtime, the same as the initial value of mode_.
const zq::BoundPin<Module> Module::kPins[PN_COUNT] = {
    zq::Bind<DT_FSAMPLE, &Module::pitch_buffer_>("Pitch (Octave) +/-30", DR_INPUT, "5", ""),
    zq::Bind<DT_FSAMPLE, &Module::offset_buffer_>("Pitch/Root Offset", DR_INPUT, "0", ""),
    zq::Bind<DT_FSAMPLE, &Module::rate_buffer_>("Playback Rate", DR_OUT, "", ""),
    zq::Bind<DT_CHOICE, &Module::mode_>("Mode", DR_INPUT, "1", "Step,Realtime,Block/Status,Block/Stream"),
    zq::Bind<DT_CHOICE, &Module::active_>("Active", DR_INPUT, "0", "OFF,ON"),
    zq::Bind<DT_CHOICE, &Module::reverse_>("Reverse?", DR_INPUT, "0", "OFF,ON"),
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, kDescription)
