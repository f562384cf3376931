// ZQ_Pitch_to_Playback_Rate: pitch plus offset (one volt per octave) to a sample player's
// playback-rate factor, 0.1 at 0 V, doubling per volt; negated for playing backwards.
#include <cstdint>

#include "common/dsp/playback_rate.h"
#include "common/gui_module.h"
#include "common/module_exports.h"
#include "common/pin_table.h"
#include "common/precision.h"
#include "common/signal.h"

namespace {

enum PinIndex : int32_t {
  PN_PITCH = 0,
  PN_OFFSET,
  PN_RATE_OUT,
  PN_MODE,
  PN_ACTIVE,
  PN_REVERSE,
  PN_COUNT
};

enum Mode : int16_t { MODE_STEP = 0, MODE_REALTIME = 1, MODE_BLOCK_STATUS = 2, MODE_BLOCK_STREAM = 3 };

const zq::PinRow kPins[PN_COUNT] = {
    {"Pitch (Octave) +/-30", DR_INPUT, DT_FSAMPLE, "5", "", 0},
    {"Pitch/Root Offset", DR_INPUT, DT_FSAMPLE, "0", "", 0},
    {"Playback Rate", DR_OUT, DT_FSAMPLE, "", "", 0},
    {"Mode", DR_INPUT, DT_CHOICE, "1", "Step,Realtime,Block/Status,Block/Stream", 0},
    {"Active", DR_INPUT, DT_CHOICE, "0", "OFF,ON", 0},
    {"Reverse?", DR_INPUT, DT_CHOICE, "0", "OFF,ON", 0},
};

void fillDescription(ModuleDescription* d) {
  d->moduleName = "ZQ_Pitch_to_Playback_Rate";
  d->moduleId = "Pitch_to_Playback_Rate_ZQ2007";
  d->aboutText =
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
      "it.";
  d->interfaceVersion = kInterfaceVersion;
}

constexpr float kEventLimit = 3.0f;
constexpr float kForceAnnouncement = -10000.0f;
constexpr float kIdleRate = 0.1f;

// "Mode" as the module uses it: a value outside the list plays as the default, "Realtime".
int16_t ModeInUse(int16_t value) { return value < MODE_STEP || value > MODE_BLOCK_STREAM ? int16_t{MODE_REALTIME} : value; }

// An input's value at its event, held to the valid range of +/-30 V.
float LimitEventValue(float v) {
  if (v > kEventLimit) return kEventLimit;
  if (v < -kEventLimit) return -kEventLimit;
  return v;
}

class Module : public SEModule_base {
 public:
  Module(seaudioMasterProc master, int32_t hostHandle) : SEModule_base(master, hostHandle) {}

  bool DescribePin(int32_t index, SEPinProperties* properties) override {
    void* variable = nullptr;
    switch (index) {
      case PN_PITCH: variable = &pitch_buffer_; break;
      case PN_OFFSET: variable = &offset_buffer_; break;
      case PN_RATE_OUT: variable = &rate_buffer_; break;
      case PN_MODE: variable = &mode_; break;
      case PN_ACTIVE: variable = &active_; break;
      case PN_REVERSE: variable = &reverse_; break;
      default: break;
    }
    return zq::DescribeFromTable(kPins, PN_COUNT, index, variable, properties);
  }

  void Startup() override {
    SEModule_base::Startup();
    block_size_ = CurrentBlockSize();
    per_sample_ = false;
    zq::BuildPlaybackRateTablesOnce();
    ChangeProcessFunction(&Module::processPlaybackRateIdle);
    event_pitch_ = 1.0f;
    event_offset_ = 0.0f;
    last_sum_ = kForceAnnouncement;
    output_status_ = PIN_ONE_CHANGE;
    mode_in_use_ = ModeInUse(mode_);
    // Before the first event sets it, the idle function sleeps after one block.
    countdown_ = block_size_;
    countdown_enabled_ = true;
  }

  void OnPinStatus(SEPin* pin) override {
    switch (pin->getIndex()) {
      case PN_PITCH:
        pitch_streaming_ = pin->getStatus() == PIN_STREAMING;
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
      case PN_REVERSE:
        last_sum_ = kForceAnnouncement;
        break;
      case PN_ACTIVE:
        if (!Active()) {
          last_sum_ = kForceAnnouncement;
          ChangeProcessFunction(&Module::processPlaybackRateIdle);
          SendRateStatus(PIN_ONE_CHANGE);
        }
        countdown_ = block_size_;
        break;
      default:
        break;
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
    if (per_sample_) {
      for (int32_t i = 0; i < count; ++i) {
        const long double s = static_cast<long double>(pitch[i]) + static_cast<long double>(pitch_offset[i]);
        out[i] = zq::RateOfSum(s, octave, tables.exp2);
      }
    } else {
      float s;
      if (mode_in_use_ == MODE_BLOCK_STREAM && output_status_ == PIN_STREAMING) {
        s = pitch[0] + pitch_offset[0];
      } else {
        s = (mode_in_use_ == MODE_STEP || mode_in_use_ == MODE_REALTIME) ? event_pitch_ + event_offset_
                                                                        : pitch[0] + pitch_offset[0];
        if (zq::FloatBits(s) != zq::FloatBits(last_sum_)) {
          last_sum_ = s;
          SendRateStatus(PIN_ONE_CHANGE);
        }
      }
      const float rate = zq::RateOfSum(s, octave, tables.exp2);
      for (int32_t i = 0; i < count; ++i) out[i] = rate;
    }
    if (countdown_enabled_) CountDown(count);
  }

  void processPlaybackRateIdle(int32_t offset, int32_t count) {
    CountDown(count);
    float* out = rate_buffer_ + offset;
    for (int32_t i = 0; i < count; ++i) out[i] = kIdleRate;
  }

 private:
  bool Active() const { return active_ != 0; }
  bool Reverse() const { return reverse_ != 0; }

  void SendRateStatus(int32_t status) {
    SEPin* out = PinAt(PN_RATE_OUT);
    if (out != nullptr) out->SendStatus(status);
  }

  void CountDown(int32_t count) {
    countdown_ -= count;
    if (countdown_ <= 0) {
      countdown_ = 0;
      HostRequest(HR_SLEEP);
    }
  }

  void CommonTail() {
    if (!Active()) return;
    if (Reverse()) {
      ChangeProcessFunction(&Module::processPlaybackRate<true>);
    } else {
      ChangeProcessFunction(&Module::processPlaybackRate<false>);
    }
    const bool streaming = pitch_streaming_ || offset_streaming_;
    output_status_ = streaming ? PIN_STREAMING : PIN_ONE_CHANGE;
    per_sample_ = false;
    if (mode_in_use_ == MODE_BLOCK_STREAM && streaming) SendRateStatus(PIN_STREAMING);
    if (mode_in_use_ == MODE_REALTIME && streaming) {
      per_sample_ = true;
      SendRateStatus(PIN_STREAMING);
    }
    countdown_enabled_ = output_status_ != PIN_STREAMING;
    countdown_ = block_size_;
  }

  // Pin variables.
  float* pitch_buffer_ = nullptr;
  float* offset_buffer_ = nullptr;
  float* rate_buffer_ = nullptr;
  int16_t mode_ = MODE_REALTIME;
  int16_t active_ = 0;
  int16_t reverse_ = 0;
  int16_t mode_in_use_ = MODE_REALTIME;  // "Mode" as taken at its event

  int32_t block_size_ = 1024;
  float event_pitch_ = 1.0f;
  float event_offset_ = 0.0f;
  bool pitch_streaming_ = false;
  bool offset_streaming_ = false;
  bool per_sample_ = false;
  int32_t output_status_ = PIN_ONE_CHANGE;
  float last_sum_ = kForceAnnouncement;
  bool countdown_enabled_ = true;
  int32_t countdown_ = 0;
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, fillDescription)
