// ZQ_Multi_Out_Osc2_4: four table-read waves on one root pitch, with shared band-limited
// harmonic sets, noise, analogue drift, harmonic limit, sync, HOLD and Active.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/dsp/osc_tables.h"
#include "common/gui_module.h"
#include "common/module_exports.h"
#include "common/pin_table.h"
#include "common/precision.h"
#include "common/signal.h"

namespace {

namespace osc = zq::osc;

enum PinIndex : int32_t {
  PN_ROOT = 0,
  PN_REFERENCE = 1,
  PN_DRIFT_DEPTH = 2,
  PN_DRIFT_RATE = 3,
  PN_SYNC = 4,
  PN_SYNC_ACCURACY = 5,
  PN_OUT_1 = 6,
  PN_WAVEFORM_1 = 10,
  PN_HARMONICS_1 = 14,
  PN_LEVEL_1 = 18,
  PN_TUNING_1 = 22,
  PN_ACTIVE_WAVES = 26,
  PN_QUALITY = 27,
  PN_LIMIT = 28,
  PN_LIMIT_SYSTEM = 29,
  PN_REMOVE_ROOT = 30,
  PN_PITCH_MODE = 31,
  PN_MOD_ACCURACY = 32,
  PN_HOLD = 33,
  PN_ACTIVE = 34,
  PN_SCRATCH = 35,
  PN_PULSE_WIDTH_1 = 36,
  PN_COUNT = 40
};

constexpr int32_t kWaves = 4;

#define ZQ_WAVEFORMS                                                                                        \
  "Sine,Saw,Ramp,Soft Ramp,Peak Ramp,Square,Triangle,Peak,Octava,Cluster1,Cluster2,Pulse:Saw,Pulse:Ramp,"   \
  "Pulse:Soft Ramp,Pulse:Peak Ramp,Pulse:Square,Pulse:Triangle,Pulse:Peak,Pulse:Octava,Pulse:Cluster1,"     \
  "Pulse:Cluster2"

// "1,2,3,...,256"
const char* HarmonicsList() {
  static const std::string list = [] {
    std::string text;
    for (int32_t i = 1; i <= osc::kHarmonicTables; ++i) {
      if (i > 1) text += ',';
      text += std::to_string(i);
    }
    return text;
  }();
  return list.c_str();
}

const zq::PinRow kPins[PN_COUNT] = {
    {"Root Pitch", DR_INPUT, DT_FSAMPLE, "5.000", "", 0},
    {"Pitch Ref (System B)", DR_INPUT, DT_FSAMPLE, "5.000", "", 0},
    {"Analogue Drift Depth", DR_INPUT, DT_FSAMPLE, "0.0", "", 0},
    {"Analogue Drift Rate(s)", DR_INPUT, DT_CHOICE, "10", "1/100,1/50,1/25,1/10,1/5,1/3,1/2,1,2,3,4,6,10,20,40", 0},
    {"Sync", DR_INPUT, DT_FSAMPLE, "0.0", "", 0},
    {"Sync Accuracy", DR_INPUT, DT_CHOICE, "1", "Low,High", 0},
    {"Wave Out 1", DR_OUT, DT_FSAMPLE, "10.0", "", 0},
    {"Wave Out 2", DR_OUT, DT_FSAMPLE, "", "", 0},
    {"Wave Out 3", DR_OUT, DT_FSAMPLE, "", "", 0},
    {"Wave Out 4", DR_OUT, DT_FSAMPLE, "", "", 0},
    {"Waveform 1", DR_INPUT, DT_CHOICE, "0", ZQ_WAVEFORMS ",Noise=255", 0},
    {"Waveform 2", DR_INPUT, DT_CHOICE, "0", ZQ_WAVEFORMS, 0},
    {"Waveform 3", DR_INPUT, DT_CHOICE, "0", ZQ_WAVEFORMS, 0},
    {"Waveform 4", DR_INPUT, DT_CHOICE, "0", ZQ_WAVEFORMS, 0},
    {"Harmonics 1", DR_INPUT, DT_CHOICE, "255", nullptr, 0},
    {"Harmonics 2", DR_INPUT, DT_CHOICE, "255", nullptr, 0},
    {"Harmonics 3", DR_INPUT, DT_CHOICE, "255", nullptr, 0},
    {"Harmonics 4", DR_INPUT, DT_CHOICE, "255", nullptr, 0},
    {"Level 1", DR_INPUT, DT_FSAMPLE, "10.0", "", 0},
    {"Level 2", DR_INPUT, DT_FSAMPLE, "", "", 0},
    {"Level 3", DR_INPUT, DT_FSAMPLE, "", "", 0},
    {"Level 4", DR_INPUT, DT_FSAMPLE, "", "", 0},
    {"Tuning 1", DR_INPUT, DT_FSAMPLE, "1.0", "", 0},
    {"Tuning 2", DR_INPUT, DT_FSAMPLE, "2.0", "", 0},
    {"Tuning 3", DR_INPUT, DT_FSAMPLE, "3.0", "", 0},
    {"Tuning 4", DR_INPUT, DT_FSAMPLE, "4.0", "", 0},
    {"# Active Waves", DR_INPUT, DT_CHOICE, "1", "1=1,2,3,4", 0},
    {"Wave Quality", DR_INPUT, DT_CHOICE, "1", "High=1", 0},
    {"Freq Limit (Hz)", DR_INPUT, DT_FSAMPLE, "20000", "22050,100,22050,100", 0},
    {"Limit Freq System", DR_INPUT, DT_CHOICE, "1", "OFF,A,B", 0},
    {"Remove Root>Limit? Wave2+", DR_INPUT, DT_CHOICE, "0", "OFF,ON", 0},
    {"Pitch Mode", DR_INPUT, DT_CHOICE, "0", "Oct,Khz,Hz", 0},
    {"Pitch/Tuning Mod Accuracy", DR_INPUT, DT_CHOICE, "1", "Low,High", 0},
    {"HOLD: On/Off", DR_INPUT, DT_CHOICE, "0", "OFF,ON", 0},
    {"Active", DR_INPUT, DT_CHOICE, "0", "OFF,ON", 0},
    {"", DR_SPECIAL, DT_FSAMPLE, "", "", 0},
    {"Pulse Width 1", DR_INPUT, DT_FSAMPLE, "", "", 0},
    {"Pulse Width 2", DR_INPUT, DT_FSAMPLE, "", "", 0},
    {"Pulse Width 3", DR_INPUT, DT_FSAMPLE, "", "", 0},
    {"Pulse Width 4", DR_INPUT, DT_FSAMPLE, "", "", 0},
};

void fillDescription(ModuleDescription* d) {
  d->moduleName = "ZQ_Multi_Out_Osc2_4";
  d->moduleId = "Audio_Multi_Out_Osc4_Pulse_ZQ2008";
  d->aboutText =
      "Multi-Oscillator2 ( Multiple Waves/Voices )\n"
      "Ver:2.90\n"
      "All four waves follow the Root Pitch, each at its own pitch relative to it, so timbres come "
      "out that fixed harmonic generation cannot give.\n"
      "Root Pitch: the reference pitch of all waves.\n"
      "Tuning: each wave's pitch ratio to the root (1.0 the root, 0.5 one octave down, 2.0 one "
      "octave up, 3.0 the third harmonic).\n"
      "Level: each wave's level, modulated at audio rate.\n"
      "Analogue Drift depth and rate: how far and how fast the pitch wanders at random, as in "
      "analogue circuits.\n"
      "Fewer active waves need less processing.\n"
      "Wave Quality: the table interpolation; only High is offered.\n"
      "Sync Accuracy: High is recommended.\n"
      "Freq Limit: harmonics above this frequency are removed; the fundamental of wave 1 always "
      "sounds. With Limit Freq System OFF frequencies can pass the Nyquist limit and fold back.\n"
      "Pitch/Tuning Mod Accuracy: High follows modulation in real time, Low once per process call.\n"
      "HOLD freezes the outputs (handy for LFO work).\n"
      "Active switches the module off to save processing.";
  d->interfaceVersion = kInterfaceVersion;
}

// Drift periods as fractions of a second: 1/100 .. 40.
struct Seconds {
  uint32_t numerator;
  uint32_t denominator;
};
const Seconds kDriftSeconds[15] = {{1, 100}, {1, 50}, {1, 25}, {1, 10}, {1, 5}, {1, 3}, {1, 2}, {1, 1},
                                   {2, 1},   {3, 1},  {4, 1},  {6, 1},  {10, 1}, {20, 1}, {40, 1}};

// Process-wide state of the library, shared by all its instances.
struct SharedState {
  float sample_rate = 44100.0f;
  double pitch_scale = 13.75 / 44100.0;
  float khz_factor = 0.0f;
  float hz_factor = 0.0f;
  float tables_rate = 0.0f;
  bool sine_built = false;
  float sine[osc::kSinePoints] = {};
  osc::PitchTables pitch = {};
  float amplitudes[osc::kHarmonicTables] = {};
  float* sets[osc::kShapeCount] = {};
  float* marker = nullptr;
  bool sets_marked = false;  // the marker was seen holding its mark (or was set here)
  const float* wave_tables[21] = {};  // by "Waveform" value 0..20
  uint32_t drift_random = 554284u;
};
SharedState g_shared;

// One draw of the shared drift generator: -0.015 up to 0.015. The seed (a signed 31-bit value)
// times the 24-bit significand of 0.015 x 2^-31 is exact as a 64-bit integer, so the result is
// that product rounded once to float.
float drawDrift() {
  g_shared.drift_random = g_shared.drift_random * 196314165u + 907633515u;
  const int64_t product = static_cast<int64_t>(static_cast<int32_t>(g_shared.drift_random)) * 0xF5C28FLL;
  return static_cast<float>(product) * 4.3368086899420177e-19f;  // 2^-61
}

enum class WaveForm { kSine, kShape, kPulse, kNoise, kSilent };

// Waveform values outside the list (noise on waves 2-4 included) are silent and index nothing.
WaveForm ClassifyWaveform(int16_t value, bool first_wave) {
  if (value == 0) return WaveForm::kSine;
  if (value >= 1 && value <= 10) return WaveForm::kShape;
  if (value >= 11 && value <= 20) return WaveForm::kPulse;
  if (value == 255 && first_wave) return WaveForm::kNoise;
  return WaveForm::kSilent;
}

inline double WrapUnit(double q) {
  if (!std::isfinite(q)) return 0.0;
  return q - std::floor(q);
}
inline double FiniteOrZero(double x) { return std::isfinite(x) ? x : 0.0; }

// A sync sample is high when its pattern read as a signed integer is above 0; NaN is never high.
inline bool SyncHigh(uint32_t bits) {
  return static_cast<int32_t>(bits) > 0 && (bits & 0x7FFFFFFFu) <= 0x7F800000u;
}

class Module : public SEModule_base {
 public:
  Module(seaudioMasterProc master, int32_t hostHandle) : SEModule_base(master, hostHandle) {}

  bool DescribePin(int32_t index, SEPinProperties* properties) override {
    if (!zq::DescribeFromTable(kPins, PN_COUNT, index, VariableOf(index), properties)) return false;
    if (index >= PN_HARMONICS_1 && index < PN_HARMONICS_1 + kWaves) properties->extraText = HarmonicsList();
    return true;
  }

  void Startup() override {
    SEModule_base::Startup();
    block_size_ = CurrentBlockSize();
    if (block_size_ < 1) block_size_ = 1;
    float rate = CurrentSampleRate();
    if (!(rate > 0.0f && rate < 1.0e7f)) rate = 44100.0f;
    g_shared.sample_rate = rate;

    drift_rate_clock_ = 0;
    drift_counter_ = 0;
    drift_factor_ = 1.0f;
    drift_target_ = 1.0f;
    drift_step_ = 0.0f;
    drift_period_ = static_cast<uint32_t>(static_cast<double>(rate) * 0.5);
    RaiseDriftPeriod();

    g_shared.pitch_scale = 13.75 / static_cast<double>(rate);
    noise_s0_ = 0xEFCDAB89u;
    noise_s1_ = 0x67453201u;
    prepareSharedTables();

    for (int32_t n = 0; n < kWaves; ++n) out_pins_[n] = PinAt(PN_OUT_1 + n);
    previous_sync_bits_ = zq::GateEdge::kMinusOne;
    for (double& phase : phases_) phase = 0.0;
    g_shared.khz_factor = static_cast<float>(1.0 / (static_cast<double>(rate) * 0.0001));
    g_shared.hz_factor = static_cast<float>(1.0 / (static_cast<double>(rate) * 0.1));
    linear_factor_ = 0.0f;
    active_waves_var_ = 1;
    active_waves_ = 1;

    // Settings that the inputs' first events would give, so nothing reads a harmonic count of 0
    // or an unchecked mode before them.
    for (int32_t n = 0; n < kWaves; ++n) harmonics_[n] = HarmonicSetting(harmonics_var_[n]);
    if (pitch_mode_var_ >= 0 && pitch_mode_var_ <= 2) pitch_mode_ = pitch_mode_var_;
    harmonic_limit_ = 1.0f;
  }

  void OnPinStatus(SEPin* pin) override {
    if (pin == nullptr) return;
    zq::ExtendedPrecisionScope precision;
    const int32_t index = pin->getIndex();
    const bool streaming = pin->getStatus() == PIN_STREAMING;
    switch (index) {
      case PN_ROOT:
        root_streaming_ = streaming ? 1 : 0;
        RootIncrementFrom(pin->CurrentSample());
        selectRenderer();
        return;
      case PN_DRIFT_DEPTH:
        if (streaming) {
          drift_enable_ = 1.0f;
        } else {
          drift_enable_ = pin->CurrentSample();
          if (drift_enable_ == 0.0f) drift_factor_ = 1.0f;
        }
        return;
      case PN_DRIFT_RATE:
        if (drift_rate_var_ >= 0 && drift_rate_var_ < 15) {
          const Seconds& s = kDriftSeconds[drift_rate_var_];
          drift_period_ = static_cast<uint32_t>(static_cast<double>(g_shared.sample_rate) * s.numerator / s.denominator);
        }
        RaiseDriftPeriod();
        drift_counter_ = drift_period_;
        drift_rate_clock_ = SampleClock();
        return;
      case PN_SYNC:
        if (streaming) {
          sync_streaming_ = 1;
          previous_sync_bits_ = zq::GateEdge::kMinusOne;
        } else {
          sync_streaming_ = 0;
          const float v = pin->CurrentSample();
          if (!(zq::BitsFloat(previous_sync_bits_) > 0.0f) && v > 0.0f)
            for (double& phase : phases_) phase = 0.0;
          previous_sync_bits_ = pin->CurrentSampleBits();
        }
        selectRenderer();
        return;
      case PN_ACTIVE_WAVES:
        active_waves_ = zq::ClampInt(active_waves_var_, 1, kWaves);
        announceWaveOutputs();
        selectRenderer();
        return;
      case PN_LIMIT: {
        const float limit = 10.0f * pin->CurrentSample();
        harmonic_limit_ = limit > 1.0f ? limit : 1.0f;
        return;
      }
      case PN_PITCH_MODE:
        if (pitch_mode_var_ >= 0 && pitch_mode_var_ <= 2) {
          pitch_mode_ = pitch_mode_var_;
          SEPin* root = PinAt(PN_ROOT);
          if (root != nullptr) RootIncrementFrom(root->CurrentSample());
        }
        selectRenderer();
        return;
      case PN_HOLD:
        if (hold_var_ != 0 || active_flag_ == 0) {
          ChangeProcessFunction(&Module::renderHold);
          hold_countdown_ = block_size_;
        }
        announceWaveOutputs();
        selectRenderer();
        return;
      case PN_ACTIVE:
        active_flag_ = active_var_;
        if (active_flag_ == 0) {
          for (double& phase : phases_) phase = 0.0;
          ChangeProcessFunction(&Module::renderSilentWaves);
          drift_counter_ = drift_period_;
          hold_countdown_ = block_size_;
        }
        announceWaveOutputs();
        selectRenderer();
        return;
      case PN_REFERENCE:
      case PN_SYNC_ACCURACY:
      case PN_QUALITY:
      case PN_LIMIT_SYSTEM:
      case PN_REMOVE_ROOT:
      case PN_MOD_ACCURACY:
      case PN_SCRATCH:
        selectRenderer();
        return;
      default:
        break;
    }
    if (index >= PN_OUT_1 && index < PN_OUT_1 + kWaves) {
      selectRenderer();
    } else if (index >= PN_HARMONICS_1 && index < PN_HARMONICS_1 + kWaves) {
      harmonics_[index - PN_HARMONICS_1] = HarmonicSetting(harmonics_var_[index - PN_HARMONICS_1]);
    } else if (index >= PN_LEVEL_1 && index < PN_LEVEL_1 + kWaves) {
      const int32_t n = index - PN_LEVEL_1;
      level_words_[n] = streaming ? 1.0f : pin->CurrentSample();
      if (hold_var_ == 0 && active_flag_ != 0) {
        if (zq::FloatBits(level_words_[n]) == 0u) {
          Announce(n, PIN_ONE_CHANGE);
        } else if (n < active_waves_) {
          Announce(n, PIN_STREAMING);
          level_countdowns_[n] = block_size_;
        }
      }
    } else if (index >= PN_TUNING_1 && index < PN_TUNING_1 + kWaves) {
      tuning_streaming_[index - PN_TUNING_1] = streaming ? 1 : 0;
      selectRenderer();
    } else if (index >= PN_PULSE_WIDTH_1 && index < PN_PULSE_WIDTH_1 + kWaves) {
      pulse_width_streaming_[index - PN_PULSE_WIDTH_1] = streaming;
    }
  }

  // ---- Process functions ----

  void renderHold(int32_t offset, int32_t count) {
    if (CountDownHold(count)) HostRequest(HR_SLEEP, 0, 0, nullptr);
    for (int32_t n = 0; n < kWaves; ++n) {
      float* out = out_[n];
      if (out == nullptr) continue;
      const float held = offset > 0 ? out[offset - 1] : out[block_size_ - 1];
      for (int32_t s = 0; s < count; ++s) out[offset + s] = held;
    }
  }

  void renderSilentWaves(int32_t offset, int32_t count) {
    if (CountDownHold(count)) HostRequest(HR_SLEEP, 0, 0, nullptr);
    for (int32_t n = 0; n < kWaves; ++n)
      if (out_[n] != nullptr) WriteZeros(out_[n] + offset, count);
  }

  void renderBlockPitch(int32_t offset, int32_t count) {
    if (count <= 0 || !BuffersReady()) return;
    zq::ExtendedPrecisionScope precision;
    const float root = root_[offset];
    double increment = root_increment_;
    if (root_streaming_ != 0) increment = IncrementOf(root, false);
    if (zq::FloatBits(drift_enable_) != 0u) {
      advanceDrift(count, drift_depth_[offset]);
      increment *= static_cast<double>(drift_factor_);
    }
    const double g = increment * 10.0;
    const int32_t system = LimitSystem();
    float f10 = 0.0f;
    if (system != 0) f10 = referenceFrequency(system == 2 ? reference_[offset] : root) * 10.0f;

    const int32_t h1 = system != 0 ? limitHarmonics(f10 * tuning_[0][offset], harmonics_[0]) : harmonics_[0];
    RenderBlockWave(0, h1, g, offset, count);
    for (int32_t n = 1; n < active_waves_; ++n) {
      int32_t h;
      if (!StepCountdownAndLimit(n, system, f10, offset, count, &h)) continue;
      RenderBlockWave(n, h, g, offset, count);
    }
  }

  void renderSamplePitch(int32_t offset, int32_t count) {
    if (count <= 0 || !BuffersReady()) return;
    zq::ExtendedPrecisionScope precision;
    double points = 10.0 * 512.0;
    if (zq::FloatBits(drift_enable_) != 0u) {
      advanceDrift(count, drift_depth_[offset]);
      points = 10.0 * static_cast<double>(drift_factor_) * 512.0;
    }
    const float root = root_[offset];
    const int32_t system = LimitSystem();
    float f10 = 0.0f;
    if (system != 0) f10 = referenceFrequency(system == 2 ? reference_[offset] : root) * 10.0f;
    const int32_t h1 = system != 0 ? limitHarmonics(f10 * tuning_[0][offset], harmonics_[0]) : harmonics_[0];

    // The root's per-sample increment in table points, once for all four waves.
    const float* roots = root_ + offset;
    float* scratch = scratch_ + offset;
    if (pitch_mode_ == 0) {
      for (int32_t s = 0; s < count; ++s)
        scratch[s] = static_cast<float>(osc::PitchToIncrement(g_shared.pitch, roots[s], true) * points);
    } else {
      const double factor = static_cast<double>(linear_factor_) * points;
      for (int32_t s = 0; s < count; ++s) scratch[s] = static_cast<float>(static_cast<double>(roots[s]) * factor);
    }

    RenderSampleWave(0, h1, offset, count);
    for (int32_t n = 1; n < active_waves_; ++n) {
      int32_t h;
      if (!StepCountdownAndLimit(n, system, f10, offset, count, &h)) continue;
      RenderSampleWave(n, h, offset, count);
    }
  }

  void renderSyncReset(int32_t offset, int32_t count) { SyncWalk<0>(offset, count); }
  void renderSyncOct(int32_t offset, int32_t count) { SyncWalk<1>(offset, count); }
  void renderSyncLinear(int32_t offset, int32_t count) { SyncWalk<2>(offset, count); }

 private:
  void* VariableOf(int32_t index) {
    if (index >= PN_OUT_1 && index < PN_OUT_1 + kWaves) return &out_[index - PN_OUT_1];
    if (index >= PN_WAVEFORM_1 && index < PN_WAVEFORM_1 + kWaves) return &waveform_var_[index - PN_WAVEFORM_1];
    if (index >= PN_HARMONICS_1 && index < PN_HARMONICS_1 + kWaves) return &harmonics_var_[index - PN_HARMONICS_1];
    if (index >= PN_LEVEL_1 && index < PN_LEVEL_1 + kWaves) return &level_[index - PN_LEVEL_1];
    if (index >= PN_TUNING_1 && index < PN_TUNING_1 + kWaves) return &tuning_[index - PN_TUNING_1];
    if (index >= PN_PULSE_WIDTH_1 && index < PN_PULSE_WIDTH_1 + kWaves) return &pulse_width_[index - PN_PULSE_WIDTH_1];
    switch (index) {
      case PN_ROOT: return &root_;
      case PN_REFERENCE: return &reference_;
      case PN_DRIFT_DEPTH: return &drift_depth_;
      case PN_DRIFT_RATE: return &drift_rate_var_;
      case PN_SYNC: return &sync_;
      case PN_SYNC_ACCURACY: return &sync_accuracy_var_;
      case PN_ACTIVE_WAVES: return &active_waves_var_;
      case PN_QUALITY: return &quality_var_;
      case PN_LIMIT: return &limit_;
      case PN_LIMIT_SYSTEM: return &limit_system_var_;
      case PN_REMOVE_ROOT: return &remove_root_var_;
      case PN_PITCH_MODE: return &pitch_mode_var_;
      case PN_MOD_ACCURACY: return &mod_accuracy_var_;
      case PN_HOLD: return &hold_var_;
      case PN_ACTIVE: return &active_var_;
      case PN_SCRATCH: return &scratch_;
      default: return nullptr;
    }
  }

  static int32_t HarmonicSetting(int16_t value) { return zq::ClampInt(static_cast<int32_t>(value) + 1, 1, osc::kHarmonicTables); }

  // "Limit Freq System": 0 OFF, 2 B (against "Pitch Ref (System B)"), any other value A.
  int32_t LimitSystem() const { return limit_system_var_; }

  void RaiseDriftPeriod() {
    const uint32_t block = static_cast<uint32_t>(block_size_);
    if (drift_period_ < block) drift_period_ = block;
    drift_blocks_ = drift_period_ / block;
    if (drift_blocks_ == 0) drift_blocks_ = 1;
  }

  bool BuffersReady() const {
    if (root_ == nullptr || reference_ == nullptr || drift_depth_ == nullptr || sync_ == nullptr ||
        scratch_ == nullptr)
      return false;
    for (int32_t n = 0; n < kWaves; ++n)
      if (out_[n] == nullptr || level_[n] == nullptr || tuning_[n] == nullptr || pulse_width_[n] == nullptr) return false;
    return true;
  }

  void Announce(int32_t n, int32_t status) {
    if (out_pins_[n] != nullptr) out_pins_[n]->SendStatus(status);
  }

  // The hold countdown stops at 0 (a held module may be called for hours); true once it is out.
  bool CountDownHold(int32_t count) {
    hold_countdown_ = hold_countdown_ > count ? hold_countdown_ - count : 0;
    return hold_countdown_ <= 0;
  }

  static void WriteZeros(float* out, int32_t count) {
    for (int32_t s = 0; s < count; ++s) out[s] = 0.0f;
  }

  // ---- Tables ----

  // Asks the host for a named block; a block the host does not give leaves the variable as it
  // was (null, or the block an earlier request gave: the host keeps blocks for the process).
  void requestSharedBlock(const char* name, float** variable, float opt, int32_t elements) {
    float* block = nullptr;
    HostRequest(HR_SHARED_MEMORY, static_cast<int32_t>(reinterpret_cast<uintptr_t>(&block)), elements,
                const_cast<char*>(name), opt);
    if (block != nullptr) *variable = block;
  }

  bool IsHeadInstance() {
    ModuleHostRecord* head = nullptr;
    HostRequest(HR_HEAD_RECORD, 0, 0, &head);
    return head != nullptr && head->object == static_cast<void*>(static_cast<SEModule_base*>(this));
  }

  // Pitch and frequency tables at each new sample rate; the harmonic sets once per process, by
  // the instance the host names as head, marked only after they are filled. Until the mark is
  // seen, every start asks for the blocks again, so the head fills them even when another
  // instance started first at the same rate.
  void prepareSharedTables() {
    const bool new_rate = g_shared.tables_rate != g_shared.sample_rate;
    if (new_rate) {
      g_shared.tables_rate = g_shared.sample_rate;
      if (!g_shared.sine_built) {
        g_shared.sine_built = true;
        osc::FillSineTable(g_shared.sine);
      }
      osc::FillFrequencyTable(g_shared.pitch.frequency);
      osc::FillPowerOfTwoTable(g_shared.pitch.power_of_two);
      osc::FillExpSegmentTable(g_shared.pitch.exp_segments, g_shared.pitch_scale);
    }
    if (new_rate || !g_shared.sets_marked) {
      requestSharedBlock(osc::kMarkerName, &g_shared.marker, -1.0f, 1);
      for (int32_t i = 0; i < osc::kShapeCount; ++i)
        requestSharedBlock(osc::SetNames()[i], &g_shared.sets[i], -1.0f, osc::kSetElements);
      bool built = g_shared.marker != nullptr && zq::LoadBits(g_shared.marker) == osc::kTablesBuiltBits;
      if (!built && g_shared.marker != nullptr && IsHeadInstance()) {
        // A set the host does not give stays without a table; the others are filled.
        for (int32_t i = 0; i < osc::kShapeCount; ++i) {
          if (g_shared.sets[i] == nullptr) continue;
          osc::FillAmplitudes(i, g_shared.amplitudes);
          osc::FillHarmonicSet(g_shared.amplitudes, g_shared.sine, g_shared.sets[i]);
        }
        zq::StoreBits(g_shared.marker, osc::kTablesBuiltBits);
        built = true;
      }
      g_shared.sets_marked = built;
    }
    g_shared.wave_tables[0] = g_shared.sine;
    for (int32_t i = 0; i < osc::kShapeCount; ++i) {
      g_shared.wave_tables[1 + i] = g_shared.sets[i];
      g_shared.wave_tables[11 + i] = g_shared.sets[i];
    }
  }

  // The table of a waveform (0..20, checked) and a harmonic count (1..256); null when the host
  // gave no block for it.
  static const float* harmonicTableFor(int16_t waveform, int32_t h) {
    if (waveform == 0) return g_shared.sine;
    const float* set = g_shared.wave_tables[waveform];
    return set != nullptr ? set + (h - 1) * osc::kHarmonicStride : nullptr;
  }

  float referenceFrequency(float v) const {
    switch (pitch_mode_) {
      case 0: return osc::FrequencyOfPitch(g_shared.pitch, v);
      case 1: return v * 10000.0f;
      default: return v * 10.0f;
    }
  }

  double IncrementOf(float v, bool round_down) const {
    if (pitch_mode_ == 0) return osc::PitchToIncrement(g_shared.pitch, v, round_down);
    return static_cast<double>(v) * static_cast<double>(linear_factor_);
  }

  void RootIncrementFrom(float v) {
    switch (pitch_mode_) {
      case 0: root_increment_ = osc::PitchToIncrement(g_shared.pitch, v, false); break;
      case 1: linear_factor_ = g_shared.khz_factor; root_increment_ = static_cast<double>(v) * linear_factor_; break;
      case 2: linear_factor_ = g_shared.hz_factor; root_increment_ = static_cast<double>(v) * linear_factor_; break;
      default: break;
    }
  }

  // ---- Events ----

  void announceWaveOutputs() {
    const int32_t status = (hold_var_ == 0 && active_flag_ != 0) ? PIN_STREAMING : PIN_ONE_CHANGE;
    for (int32_t n = 0; n < active_waves_; ++n) {
      if (zq::FloatBits(level_words_[n]) != 0u) {
        Announce(n, status);
        level_countdowns_[n] = block_size_;
      } else {
        Announce(n, PIN_ONE_CHANGE);
      }
    }
    const int32_t first = active_flag_ != 0 ? active_waves_ : 0;
    for (int32_t n = first; n < kWaves; ++n) {
      Announce(n, PIN_ONE_CHANGE);
      if (out_[n] != nullptr) WriteZeros(out_[n], block_size_);
      level_countdowns_[n] = -1;
    }
  }

  void selectRenderer() {
    if (hold_var_ != 0 || active_flag_ == 0) return;
    int32_t moving = root_streaming_;
    for (int32_t n = 0; n < active_waves_; ++n) moving += tuning_streaming_[n];
    const bool per_sample = mod_accuracy_var_ != 0 && moving != 0;
    const ProcessFunction renderer = per_sample ? static_cast<ProcessFunction>(&Module::renderSamplePitch)
                                                : static_cast<ProcessFunction>(&Module::renderBlockPitch);
    if (sync_streaming_ != 0) {
      inner_ = renderer;
      if (sync_accuracy_var_ == 0)
        ChangeProcessFunction(&Module::renderSyncReset);
      else if (pitch_mode_ == 0)
        ChangeProcessFunction(&Module::renderSyncOct);
      else
        ChangeProcessFunction(&Module::renderSyncLinear);
    } else {
      ChangeProcessFunction(renderer);
    }
  }

  // ---- Renderer steps ----

  void advanceDrift(int32_t count, float depth) {
    drift_counter_ += static_cast<uint32_t>(count);
    if (drift_counter_ >= drift_period_) {
      drift_counter_ = 0;
      const float r = drawDrift();
      float target = r * depth + 1.0f;
      if (!std::isfinite(target)) target = 1.0f;
      drift_target_ = target;
      drift_step_ = std::fabs(drift_target_ - drift_factor_) / static_cast<float>(drift_blocks_);
    }
    if (drift_factor_ < drift_target_) {
      drift_factor_ += drift_step_;
      if (drift_factor_ > drift_target_) drift_factor_ = drift_target_;
    } else {
      drift_factor_ -= drift_step_;
      if (drift_factor_ < drift_target_) drift_factor_ = drift_target_;
    }
  }

  int32_t limitHarmonics(float x, int32_t setting) const {
    const int32_t n = zq::TruncateToInt(harmonic_limit_ / x);
    if (n == 0) return 1;
    if (static_cast<uint32_t>(n) >= static_cast<uint32_t>(setting)) return setting;
    return n;
  }

  // Waves 2-4: the level countdown of a static zero level and the Remove Root test. False when
  // the wave is not rendered in this call (left alone, or zeroed by Remove Root).
  bool StepCountdownAndLimit(int32_t n, int32_t system, float f10, int32_t offset, int32_t count, int32_t* h) {
    if (zq::FloatBits(level_words_[n]) == 0u) {
      if (level_countdowns_[n] < 0) return false;
      level_countdowns_[n] -= count;
    }
    *h = harmonics_[n];
    if (system != 0) {
      const float x = f10 * tuning_[n][offset];
      if (remove_root_var_ != 0 && x >= harmonic_limit_) {
        WriteZeros(out_[n] + offset, count);
        return false;
      }
      *h = limitHarmonics(x, harmonics_[n]);
    }
    return true;
  }

  void RenderBlockWave(int32_t n, int32_t h, double g, int32_t offset, int32_t count) {
    const int16_t waveform = waveform_var_[n];
    const WaveForm form = ClassifyWaveform(waveform, n == 0);
    if (form == WaveForm::kNoise) {
      RenderNoise(offset, count);
      return;
    }
    const float* table = form == WaveForm::kSilent ? nullptr : harmonicTableFor(waveform, h);
    if (table == nullptr) {
      WriteZeros(out_[n] + offset, count);
      return;
    }
    const double step = g * static_cast<double>(tuning_[n][offset]);
    if (form != WaveForm::kPulse)
      RenderShapeFixed(table, n, offset, count, step);
    else if (pulse_width_streaming_[n])
      RenderPulseFloat(table, n, offset, count, step * 512.0);
    else
      RenderPulseFixed(table, n, offset, count, step);
  }

  void RenderSampleWave(int32_t n, int32_t h, int32_t offset, int32_t count) {
    const int16_t waveform = waveform_var_[n];
    const WaveForm form = ClassifyWaveform(waveform, n == 0);
    if (form == WaveForm::kNoise) {
      RenderNoise(offset, count);
      return;
    }
    const float* table = form == WaveForm::kSilent ? nullptr : harmonicTableFor(waveform, h);
    if (table == nullptr) {
      WriteZeros(out_[n] + offset, count);
      return;
    }
    if (form == WaveForm::kPulse)
      RenderPulseSteps(table, n, offset, count);
    else
      RenderShapeSteps(table, n, offset, count);
  }

  // Fixed-point shape: a 32-bit phase, one cycle = 2^32.
  void RenderShapeFixed(const float* table, int32_t n, int32_t offset, int32_t count, double step) {
    const uint32_t d = osc::WrapToPhase(step * 4294967296.0);
    uint32_t p = osc::WrapToPhase(phases_[n] * 4294967296.0);
    float* out = out_[n] + offset;
    const float* level = level_[n] + offset;
    for (int32_t s = 0; s < count; ++s) {
      out[s] = osc::ReadPhase(table, p) * level[s];
      p += d;
    }
    phases_[n] = static_cast<double>(static_cast<int32_t>(p)) * (1.0 / 4294967296.0);
  }

  // Fixed-point pulse: the difference of two reads half a pulse width apart.
  void RenderPulseFixed(const float* table, int32_t n, int32_t offset, int32_t count, double step) {
    const uint32_t d = osc::WrapToPhase(step * 4294967296.0);
    const uint32_t w = osc::WrapToPhase(static_cast<double>(pulse_width_[n][offset]) * 4294967296.0);
    uint32_t p = osc::WrapToPhase(phases_[n] * 4294967296.0);
    float* out = out_[n] + offset;
    const float* level = level_[n] + offset;
    for (int32_t s = 0; s < count; ++s) {
      out[s] = (osc::ReadPhase(table, p + w) - osc::ReadPhase(table, p)) * level[s];
      p += d;
    }
    phases_[n] = static_cast<double>(static_cast<int32_t>(p)) * (1.0 / 4294967296.0);
  }

  // Floating pulse with a fixed step in table points (streaming pulse width).
  void RenderPulseFloat(const float* table, int32_t n, int32_t offset, int32_t count, double step_points) {
    double o = phases_[n] * 512.0;
    float* out = out_[n] + offset;
    const float* level = level_[n] + offset;
    const float* width = pulse_width_[n] + offset;
    for (int32_t s = 0; s < count; ++s) {
      const double a = o + 512.0 * static_cast<double>(width[s]);
      out[s] = (osc::ReadPoints(table, a) - osc::ReadPoints(table, o)) * level[s];
      o += step_points;
    }
    phases_[n] = WrapUnit(o / 512.0);
  }

  // Floating shape with a per-sample step (scratch x tuning).
  void RenderShapeSteps(const float* table, int32_t n, int32_t offset, int32_t count) {
    double o = phases_[n] * 512.0;
    float* out = out_[n] + offset;
    const float* level = level_[n] + offset;
    const float* tuning = tuning_[n] + offset;
    const float* scratch = scratch_ + offset;
    for (int32_t s = 0; s < count; ++s) {
      out[s] = osc::ReadPoints(table, o) * level[s];
      o += static_cast<double>(scratch[s]) * static_cast<double>(tuning[s]);
    }
    phases_[n] = WrapUnit(o / 512.0);
  }

  // Floating pulse with a per-sample step.
  void RenderPulseSteps(const float* table, int32_t n, int32_t offset, int32_t count) {
    double o = phases_[n] * 512.0;
    float* out = out_[n] + offset;
    const float* level = level_[n] + offset;
    const float* tuning = tuning_[n] + offset;
    const float* width = pulse_width_[n] + offset;
    const float* scratch = scratch_ + offset;
    for (int32_t s = 0; s < count; ++s) {
      const double a = o + 512.0 * static_cast<double>(width[s]);
      out[s] = (osc::ReadPoints(table, a) - osc::ReadPoints(table, o)) * level[s];
      o += static_cast<double>(scratch[s]) * static_cast<double>(tuning[s]);
    }
    phases_[n] = WrapUnit(o / 512.0);
  }

  // Wave 1 noise: the xor-add generator, s0 as a signed integer x 2^-32 (-0.5 up to 0.5).
  void RenderNoise(int32_t offset, int32_t count) {
    uint32_t s0 = noise_s0_;
    uint32_t s1 = noise_s1_;
    float* out = out_[0] + offset;
    const float* level = level_[0] + offset;
    for (int32_t s = 0; s < count; ++s) {
      s1 ^= s0;
      s0 += s1;
      out[s] = static_cast<float>(static_cast<int32_t>(s0)) * (1.0f / 4294967296.0f) * level[s];
    }
    noise_s0_ = s0;
    noise_s1_ = s1;
  }

  // Cuts the call at rising edges of "Sync"; every wave restarts at the edge sample.
  template <int Kind>
  void SyncWalk(int32_t offset, int32_t count) {
    if (count <= 0 || !BuffersReady() || inner_ == nullptr) return;
    zq::ExtendedPrecisionScope precision;
    const float linear = linear_factor_;
    const float* sync = sync_ + offset;
    uint32_t previous = previous_sync_bits_;
    int32_t start = 0;
    for (int32_t s = 0; s < count; ++s) {
      const uint32_t current = zq::LoadBits(sync + s);
      if (!SyncHigh(previous) && SyncHigh(current)) {
        if (s - start >= 1) (this->*inner_)(offset + start, s - start);
        double phase = 0.0;
        if (Kind != 0) {
          const float cur = zq::BitsFloat(current);
          const float part = cur / (cur - zq::BitsFloat(previous));
          const float root = root_[offset + s];
          const double increment = Kind == 1 ? osc::PitchToIncrement(g_shared.pitch, root, false)
                                             : static_cast<double>(root) * static_cast<double>(linear);
          phase = FiniteOrZero(increment * static_cast<double>(part));
        }
        for (double& p : phases_) p = phase;
        start = s;
      }
      previous = current;
    }
    previous_sync_bits_ = previous;
    if (count - start >= 1) (this->*inner_)(offset + start, count - start);
  }

  // ---- State ----
  float* out_[kWaves] = {};
  float* level_[kWaves] = {};
  float* tuning_[kWaves] = {};
  float* pulse_width_[kWaves] = {};
  int32_t harmonics_[kWaves] = {osc::kHarmonicTables, osc::kHarmonicTables, osc::kHarmonicTables, osc::kHarmonicTables};
  float level_words_[kWaves] = {};
  int32_t tuning_streaming_[kWaves] = {};
  bool pulse_width_streaming_[kWaves] = {};
  int32_t level_countdowns_[kWaves] = {};
  float* root_ = nullptr;
  float* sync_ = nullptr;
  float* limit_ = nullptr;
  float* drift_depth_ = nullptr;
  float* reference_ = nullptr;
  float* scratch_ = nullptr;
  uint32_t previous_sync_bits_ = zq::GateEdge::kMinusOne;
  float harmonic_limit_ = 1.0f;
  double root_increment_ = 0.0;
  double phases_[kWaves] = {};
  float linear_factor_ = 0.0f;
  uint32_t noise_s0_ = 0xEFCDAB89u;
  uint32_t noise_s1_ = 0x67453201u;
  int32_t root_streaming_ = 0;
  int32_t sync_streaming_ = 0;
  int32_t block_size_ = 1024;
  int32_t hold_countdown_ = 0;
  float drift_factor_ = 1.0f;
  float drift_target_ = 1.0f;
  float drift_enable_ = 0.0f;
  float drift_step_ = 0.0f;
  uint32_t drift_rate_clock_ = 0;
  uint32_t drift_period_ = 22050;
  uint32_t drift_counter_ = 0;
  uint32_t drift_blocks_ = 1;
  ProcessFunction inner_ = nullptr;
  SEPin* out_pins_[kWaves] = {};
  int16_t waveform_var_[kWaves] = {};
  int16_t harmonics_var_[kWaves] = {255, 255, 255, 255};
  int16_t active_flag_ = 0;
  int16_t pitch_mode_var_ = 0;
  int16_t mod_accuracy_var_ = 0;
  int16_t sync_accuracy_var_ = 0;
  int16_t remove_root_var_ = 0;
  int16_t hold_var_ = 0;
  int16_t active_var_ = 0;
  int16_t limit_system_var_ = 0;
  int16_t quality_var_ = 0;
  int16_t drift_rate_var_ = 0;
  int16_t active_waves_var_ = 1;
  int32_t active_waves_ = 1;  // "# Active Waves", checked: 1..4
  int32_t pitch_mode_ = 0;    // "Pitch Mode", checked: 0 Oct, 1 Khz, 2 Hz
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, fillDescription)
