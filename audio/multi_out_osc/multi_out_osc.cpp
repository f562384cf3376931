// ZQ_Multi_Out_Osc2_4: four table-read waves on one root pitch, with shared band-limited
// harmonic sets, noise, analogue drift, harmonic limit, sync, HOLD and Active. The module maps its
// pins to the wave kernels of osc_kernels.h and picks its process functions from tables.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "audio/multi_out_osc/osc_kernels.h"
#include "common/dsp/osc_tables.h"
#include "common/gui_module.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/pin_binding.h"
#include "common/precision.h"
#include "common/sample_rate.h"
#include "common/signal.h"
#include "common/sleep_countdown.h"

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

// "Pitch Mode": a value outside the list leaves the mode as it was.
enum class PitchMode : int16_t { kOct = 0, kKhz = 1, kHz = 2 };
// "Limit Freq System": 0 OFF, 2 B (against "Pitch Ref (System B)"), any other value A.
enum class LimitSystem { kOff, kA, kB };
// What a "Waveform" value renders: one table read (sine and the shapes), a pulse, noise (wave 1
// only) or nothing (values outside the list, and shapes whose set the host did not give).
enum class WaveForm { kShape, kPulse, kNoise, kSilent };
// When the renderers read pitch and tunings: once per call, or every sample.
enum class PitchRate { kBlock, kSample };
// What a rising sync edge sets the phases to: 0, or the root's phase since the crossing.
enum class SyncKind { kReset, kOct, kLinear };

LimitSystem LimitSystemOf(int16_t value) {
  if (value == 0) return LimitSystem::kOff;
  return value == 2 ? LimitSystem::kB : LimitSystem::kA;
}

// "Waveform" values: 0 Sine, 1..10 the shapes, 11..20 their "Pulse:" forms, 255 Noise.
constexpr int16_t kLastShape = 10;
constexpr int16_t kLastPulse = 20;
constexpr int16_t kNoiseValue = 255;
constexpr int32_t kWaveformValues = kLastPulse + 1;

WaveForm WaveFormOf(int16_t value, bool first_wave) {
  if (value >= 0 && value <= kLastShape) return WaveForm::kShape;
  if (value > kLastShape && value <= kLastPulse) return WaveForm::kPulse;
  if (value == kNoiseValue && first_wave) return WaveForm::kNoise;
  return WaveForm::kSilent;
}

// A rate outside 0 .. 10 MHz is no host's: 44100 Hz stands in, so that the tables stay finite and
// the longest drift period (40 s) fits 32 bits.
constexpr float kHighestRate = 1.0e7f;
constexpr float kFallbackRate = 44100.0f;
constexpr float kTuningScale = 10.0f;  // a Tuning sample is one tenth of the wave's ratio
constexpr double kTuningScaleDouble = 10.0;
constexpr float kHzPerLimitUnit = 10.0f;  // "Freq Limit (Hz)": the limit in Hz is 10 x the sample
constexpr float kLowestLimit = 1.0f;      // Hz: a limit of 0 or below would leave no harmonic count
constexpr bool kToNearest = false;        // the pitch lookups' rounding where a call, an event or an edge reads a pitch

#define ZQ_WAVEFORMS                                                                                      \
  "Sine,Saw,Ramp,Soft Ramp,Peak Ramp,Square,Triangle,Peak,Octava,Cluster1,Cluster2,Pulse:Saw,Pulse:Ramp," \
  "Pulse:Soft Ramp,Pulse:Peak Ramp,Pulse:Square,Pulse:Triangle,Pulse:Peak,Pulse:Octava,Pulse:Cluster1,"   \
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

const zq::Description kDescription = {
    "ZQ_Multi_Out_Osc2_4", "Audio_Multi_Out_Osc4_Pulse_ZQ2008",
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
    "Active switches the module off to save processing."};

// Drift periods of the "Analogue Drift Rate(s)" items as fractions of a second: 1/100 .. 40.
struct Seconds {
  uint32_t numerator;
  uint32_t denominator;
};
constexpr int32_t kDriftItems = 15;
const Seconds kDriftSeconds[kDriftItems] = {{1, 100}, {1, 50}, {1, 25}, {1, 10}, {1, 5},  {1, 3},  {1, 2}, {1, 1},
                                            {2, 1},   {3, 1},  {4, 1},  {6, 1},  {10, 1}, {20, 1}, {40, 1}};
constexpr double kStartDriftSeconds = 0.5;  // the period before any "Analogue Drift Rate(s)" event

// The library's tables, shared by all its instances.
struct SharedTables {
  float tables_rate = 0.0f;  // the rate the pitch and frequency tables were built for; 0: none yet
  bool sine_built = false;
  float sine[osc::kSinePoints] = {};
  osc::PitchTables pitch = {};
  float amplitudes[osc::kHarmonicTables] = {};
  float* sets[osc::kShapeCount] = {};
  float* marker = nullptr;
  bool sets_marked = false;                        // the marker was seen holding its mark (or was set here)
  const float* wave_tables[kWaveformValues] = {};  // by "Waveform" value 0..20
  uint32_t generation = 0;                         // changes whenever a start may have changed a table
};
SharedTables g_tables;
osc::DriftRandom g_drift_random;  // every instance with drift draws from this one sequence

class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE(Module, PN_COUNT);

  bool DescribePin(int32_t index, SEPinProperties* properties) override {
    if (!zq::DescribeBound(kPins, *this, index, properties)) return false;
    if (index >= PN_HARMONICS_1 && index < PN_HARMONICS_1 + kWaves) properties->extraText = HarmonicsList();
    return true;
  }

  void Startup() override {
    SEModule_base::Startup();
    NewEpoch();
    block_size_ = CurrentBlockSize();
    if (block_size_ < 1) block_size_ = 1;
    float rate = CurrentSampleRate();
    if (!(rate > 0.0f && rate < kHighestRate)) rate = kFallbackRate;
    zq::ProcessSampleRate().Write(rate);

    drift_rate_clock_ = 0;
    drift_.Reset(static_cast<uint32_t>(static_cast<double>(rate) * kStartDriftSeconds), Block());
    noise_.Reset();
    prepareSharedTables();

    for (int32_t n = 0; n < kWaves; ++n) out_pins_[n] = PinAt(PN_OUT_1 + n);
    sync_edges_.Reset();
    for (osc::TableWave& wave : waves_) wave.Reset();
    linear_factor_ = 0.0f;
    active_waves_var_ = 1;
    active_waves_ = 1;

    // Settings that the inputs' first events would give, so nothing reads a harmonic count of 0
    // or an unchecked mode before them.
    for (int32_t n = 0; n < kWaves; ++n) harmonics_[n] = HarmonicSetting(harmonics_var_[n]);
    TakePitchMode();
    harmonic_limit_ = kLowestLimit;
    buffers_ready_ = BuffersReady();
  }

  void OnPinStatus(SEPin* pin) override {
    if (pin == nullptr) return;
    zq::ExtendedPrecisionScope precision;
    NewEpoch();
    buffers_ready_ = BuffersReady();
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
          if (drift_enable_ == 0.0f) drift_.Centre();
        }
        return;
      case PN_DRIFT_RATE: {
        uint32_t period = drift_.period();
        if (drift_rate_var_ >= 0 && drift_rate_var_ < kDriftItems) {
          const Seconds& s = kDriftSeconds[drift_rate_var_];
          period =
              static_cast<uint32_t>(static_cast<double>(zq::ProcessSampleRate().rate()) * s.numerator / s.denominator);
        }
        drift_.SetPeriod(period, Block());
        drift_.Expire();
        drift_rate_clock_ = SampleClock();
        return;
      }
      case PN_SYNC:
        if (streaming) {
          sync_streaming_ = 1;
          sync_edges_.Reset();
        } else {
          sync_streaming_ = 0;
          const float v = pin->CurrentSample();
          if (!(zq::BitsFloat(sync_edges_.previous()) > 0.0f) && v > 0.0f)
            for (osc::TableWave& wave : waves_) wave.Reset();
          sync_edges_.set_previous(pin->CurrentSampleBits());
        }
        selectRenderer();
        return;
      case PN_ACTIVE_WAVES:
        active_waves_ = zq::ClampInt(active_waves_var_, 1, kWaves);
        announceWaveOutputs();
        selectRenderer();
        return;
      case PN_LIMIT: {
        const float limit = kHzPerLimitUnit * pin->CurrentSample();
        harmonic_limit_ = limit > kLowestLimit ? limit : kLowestLimit;
        return;
      }
      case PN_PITCH_MODE:
        if (TakePitchMode()) {
          SEPin* root = PinAt(PN_ROOT);
          if (root != nullptr) RootIncrementFrom(root->CurrentSample());
        }
        selectRenderer();
        return;
      case PN_HOLD:
        if (hold_var_ != 0 || active_flag_ == 0) {
          ChangeProcessFunction(&Module::renderHold);
          hold_countdown_.Restart(block_size_);
        }
        announceWaveOutputs();
        selectRenderer();
        return;
      case PN_ACTIVE:
        active_flag_ = active_var_;
        if (active_flag_ == 0) {
          for (osc::TableWave& wave : waves_) wave.Reset();
          ChangeProcessFunction(&Module::renderSilentWaves);
          drift_.Expire();
          hold_countdown_.Restart(block_size_);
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
      case PN_SCRATCH: selectRenderer(); return;
      default: break;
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
    if (hold_countdown_.CountDown(count)) HostRequest(HR_SLEEP, 0, 0, nullptr);
    for (int32_t n = 0; n < kWaves; ++n) {
      float* out = out_[n];
      if (out == nullptr) continue;
      // The sample before the call (at offset 0 the block's last), carried as its bit pattern.
      const uint32_t held = zq::LoadBits(out + (offset > 0 ? offset - 1 : block_size_ - 1));
      zq::FillBits(out + offset, count, held);
    }
  }

  void renderSilentWaves(int32_t offset, int32_t count) {
    if (hold_countdown_.CountDown(count)) HostRequest(HR_SLEEP, 0, 0, nullptr);
    for (int32_t n = 0; n < kWaves; ++n)
      if (out_[n] != nullptr) osc::RenderSilence(out_[n] + offset, count);
  }

  // Pitch and tunings once per call: every wave in fixed point, pulses with a streaming width in
  // floating table points.
  void renderBlockPitch(int32_t offset, int32_t count) {
    BlockPitchCall(offset, count);
    if (CurrentProcessFunction() == static_cast<ProcessFunction>(&Module::renderBlockPitch)) TakeSteadyRenderer();
  }

  // Block pitch while nothing but the first samples of the inputs can change between calls (the
  // root static, no drift): g is the plan's, so a call checks only what the plan came from. When
  // any of it changed, the call goes the whole way, which also decides which renderer goes on.
  void renderSteadyBlockPitch(int32_t offset, int32_t count) {
    if (count <= 0 || !SteadyPlanHolds(offset)) {
      LeaveSteady(offset, count);
      return;
    }
    RenderWaves<PitchRate::kBlock>(plan_.g, offset, count);
  }

  // The same when the first Waves waves all sound (none removed, no static zero level) as table
  // shapes or, where bit n of Pulses is set, fixed-point pulses: each call checks the plan's
  // inputs and runs the kernels, nothing else.
  template <int32_t Waves, uint32_t Pulses>
  void renderSteadyKinds(int32_t offset, int32_t count) {
    if (count <= 0 || !SteadyKindsHold<Waves, Pulses>(offset)) {
      LeaveSteady(offset, count);
      return;
    }
    for (int32_t n = 0; n < Waves; ++n) {
      const WavePlan& wave = plan_.wave[n];
      if ((Pulses >> n & 1u) != 0u)
        waves_[n].RenderStepsInLine<osc::WaveShape::kPulse>(wave.table, wave.step, wave.width, level_[n] + offset,
                                                            out_[n] + offset, count);
      else
        waves_[n].RenderStepsInLine<osc::WaveShape::kShape>(wave.table, wave.step, 0u, level_[n] + offset,
                                                            out_[n] + offset, count);
    }
  }

 private:
  // A steady renderer's call when something its plan came from changed: the whole block-pitch call,
  // then the renderer for the calls after it.
  [[gnu::noinline]] void LeaveSteady(int32_t offset, int32_t count) {
    BlockPitchCall(offset, count);
    TakeSteadyRenderer();
  }

  // A call of block pitch: the root's increment, drift, the plan, the waves.
  void BlockPitchCall(int32_t offset, int32_t count) {
    if (count <= 0 || !buffers_ready_) return;
    TakeTablesGeneration();
    const float root = root_[offset];
    double increment = root_increment_;
    if (root_streaming_ != 0) increment = StreamingRootIncrement(root);
    if (DriftRuns()) {
      advanceDrift(count, drift_depth_[offset]);
      increment *= static_cast<double>(drift_.factor());
    }
    const double g = increment * kTuningScaleDouble;
    if (!PlanHolds(g, root, offset)) MakePlan(g, root, offset);
    RenderWaves<PitchRate::kBlock>(g, offset, count);
  }

 public:
  // Pitch and tunings every sample: the root's step per sample once into the scratch buffer, then
  // every wave in floating table points.
  void renderSamplePitch(int32_t offset, int32_t count) {
    if (count <= 0 || !buffers_ready_) return;
    zq::ExtendedPrecisionScope precision;
    TakeTablesGeneration();
    double points = kTuningScaleDouble * osc::kPointsPerCycle;
    if (DriftRuns()) {
      advanceDrift(count, drift_depth_[offset]);
      points = kTuningScaleDouble * static_cast<double>(drift_.factor()) * osc::kPointsPerCycle;
    }
    const float root = root_[offset];
    if (!PlanHolds(0.0, root, offset)) MakePlan(0.0, root, offset);
    if (pitch_mode_ == PitchMode::kOct)
      osc::FillOctaveSteps(g_tables.pitch, root_ + offset, points, scratch_ + offset, count);
    else
      osc::FillLinearSteps(root_ + offset, static_cast<double>(linear_factor_) * points, scratch_ + offset, count);
    RenderWaves<PitchRate::kSample>(0.0, offset, count);
  }

  void renderSyncReset(int32_t offset, int32_t count) { SyncWalk<SyncKind::kReset>(offset, count); }
  void renderSyncOct(int32_t offset, int32_t count) { SyncWalk<SyncKind::kOct>(offset, count); }
  void renderSyncLinear(int32_t offset, int32_t count) { SyncWalk<SyncKind::kLinear>(offset, count); }

 private:
  // By per-sample pitch (renderSamplePitch) or not.
  static const ProcessFunction kRenderers[2];
  // By "Sync Accuracy" High (bit 1) and a "Pitch Mode" other than Oct (bit 0).
  static const ProcessFunction kSyncWrappers[4];
  // renderSteadyKinds by "# Active Waves" (1..4) and its pulse bits (0 .. 2^waves - 1).
  struct SteadyKinds {
    EntryFunction by_pulses[kWaves][1 << kWaves];
  };
  static const SteadyKinds kSteadyKinds;
  template <int32_t Waves, size_t... Pulses>
  static void FillSteadyKinds(SteadyKinds& kinds, std::index_sequence<Pulses...> /*pulses*/) {
    ((kinds.by_pulses[Waves - 1][Pulses] = &EntryOf<&Module::renderSteadyKinds<Waves, static_cast<uint32_t>(Pulses)>>),
     ...);
  }
  static SteadyKinds MakeSteadyKinds() {
    SteadyKinds kinds = {};
    FillSteadyKinds<1>(kinds, std::make_index_sequence<2>());
    FillSteadyKinds<2>(kinds, std::make_index_sequence<4>());
    FillSteadyKinds<3>(kinds, std::make_index_sequence<8>());
    FillSteadyKinds<4>(kinds, std::make_index_sequence<16>());
    return kinds;
  }

  // A "Harmonics" value v stands for v + 1 harmonics, kept within the tables.
  static int32_t HarmonicSetting(int16_t value) {
    return zq::ClampInt(static_cast<int32_t>(value) + 1, 1, osc::kHarmonicTables);
  }

  uint32_t Block() const { return static_cast<uint32_t>(block_size_); }

  static uint64_t DoubleBits(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
  }

  // Every event and start begins a new epoch: what a call computed in an earlier one is computed
  // again. Epoch 0 marks results never computed; when the count wraps, every kept result is
  // dropped.
  void NewEpoch() {
    if (++epoch_ != 0) return;
    epoch_ = 1;
    plan_.epoch = 0;
    root_setup_.epoch = 0;
  }
  // A start of any instance may have rebuilt the pitch tables or given new sets.
  void TakeTablesGeneration() {
    if (tables_generation_ == g_tables.generation) return;
    tables_generation_ = g_tables.generation;
    NewEpoch();
  }

  // The increment of a streaming "Root Pitch", kept while its first sample stays the same.
  double StreamingRootIncrement(float root) {
    const uint32_t bits = zq::FloatBits(root);
    if (root_setup_.epoch != epoch_ || root_setup_.bits != bits) {
      zq::ExtendedPrecisionScope precision;
      root_setup_ = {epoch_, bits, IncrementOf(root, kToNearest)};
    }
    return root_setup_.increment;
  }
  bool DriftRuns() const { return zq::FloatBits(drift_enable_) != 0u; }

  // The pin's "Pitch Mode" when it is in the list; false (and the mode kept) otherwise.
  bool TakePitchMode() {
    if (pitch_mode_var_ < 0 || pitch_mode_var_ > static_cast<int16_t>(PitchMode::kHz)) return false;
    pitch_mode_ = static_cast<PitchMode>(pitch_mode_var_);
    return true;
  }

  bool BuffersReady() const {
    if (root_ == nullptr || reference_ == nullptr || drift_depth_ == nullptr || sync_ == nullptr || scratch_ == nullptr)
      return false;
    for (int32_t n = 0; n < kWaves; ++n)
      if (out_[n] == nullptr || level_[n] == nullptr || tuning_[n] == nullptr || pulse_width_[n] == nullptr)
        return false;
    return true;
  }

  void Announce(int32_t n, int32_t status) {
    if (out_pins_[n] != nullptr) out_pins_[n]->SendStatus(status);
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
    ++g_tables.generation;
    const zq::SampleRateValues& rate = zq::ProcessSampleRate();
    const bool new_rate = g_tables.tables_rate != rate.rate();
    if (new_rate) {
      g_tables.tables_rate = rate.rate();
      if (!g_tables.sine_built) {
        g_tables.sine_built = true;
        osc::FillSineTable(g_tables.sine);
      }
      osc::FillFrequencyTable(g_tables.pitch.frequency);
      osc::FillPowerOfTwoTable(g_tables.pitch.power_of_two);
      osc::FillExpSegmentTable(g_tables.pitch.exp_segments, rate.pitch_scale());
    }
    if (new_rate || !g_tables.sets_marked) {
      constexpr float kAnySize = -1.0f;  // the float argument of every block request
      requestSharedBlock(osc::kMarkerName, &g_tables.marker, kAnySize, 1);
      for (int32_t i = 0; i < osc::kShapeCount; ++i)
        requestSharedBlock(osc::SetNames()[i], &g_tables.sets[i], kAnySize, osc::kSetElements);
      bool built = g_tables.marker != nullptr && zq::LoadBits(g_tables.marker) == osc::kTablesBuiltBits;
      if (!built && g_tables.marker != nullptr && IsHeadInstance()) {
        // A set the host does not give stays without a table; the others are filled.
        for (int32_t i = 0; i < osc::kShapeCount; ++i) {
          if (g_tables.sets[i] == nullptr) continue;
          osc::FillAmplitudes(i, g_tables.amplitudes);
          osc::FillHarmonicSet(g_tables.amplitudes, g_tables.sine, g_tables.sets[i]);
        }
        zq::StoreBits(g_tables.marker, osc::kTablesBuiltBits);
        built = true;
      }
      g_tables.sets_marked = built;
    }
    g_tables.wave_tables[0] = g_tables.sine;
    for (int32_t i = 0; i < osc::kShapeCount; ++i) {
      g_tables.wave_tables[1 + i] = g_tables.sets[i];
      g_tables.wave_tables[1 + osc::kShapeCount + i] = g_tables.sets[i];  // the "Pulse:" forms
    }
  }

  // The table of a waveform (0..20, checked) and a harmonic count (1..256); null when the host
  // gave no block for it.
  static const float* harmonicTableFor(int16_t waveform, int32_t h) {
    if (waveform == 0) return g_tables.sine;
    const float* set = g_tables.wave_tables[waveform];
    return set != nullptr ? set + (h - 1) * osc::kHarmonicStride : nullptr;
  }

  float referenceFrequency(float v) const {
    switch (pitch_mode_) {
      case PitchMode::kOct: return osc::FrequencyOfPitch(g_tables.pitch, v);
      case PitchMode::kKhz: return v * 10000.0f;  // 1.0 (10 V) is 10 kHz
      case PitchMode::kHz: break;
    }
    return v * 10.0f;  // 1.0 (10 V) is 10 Hz
  }

  double IncrementOf(float v, bool round_down) const {  // round_down: to the 1/256-octave point below
    if (pitch_mode_ == PitchMode::kOct) return osc::PitchToIncrement(g_tables.pitch, v, round_down);
    return static_cast<double>(v) * static_cast<double>(linear_factor_);
  }

  void RootIncrementFrom(float v) {
    switch (pitch_mode_) {
      case PitchMode::kOct: root_increment_ = osc::PitchToIncrement(g_tables.pitch, v, kToNearest); return;
      case PitchMode::kKhz: linear_factor_ = zq::ProcessSampleRate().khz_factor(); break;
      case PitchMode::kHz: linear_factor_ = zq::ProcessSampleRate().hz_factor(); break;
    }
    root_increment_ = static_cast<double>(v) * static_cast<double>(linear_factor_);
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
      if (out_[n] != nullptr) osc::RenderSilence(out_[n], block_size_);
      level_countdowns_[n] = -1;
    }
  }

  void selectRenderer() {
    if (hold_var_ != 0 || active_flag_ == 0) return;
    int32_t moving = root_streaming_;
    for (int32_t n = 0; n < active_waves_; ++n) moving += tuning_streaming_[n];
    const bool per_sample = mod_accuracy_var_ != 0 && moving != 0;
    const ProcessFunction renderer = kRenderers[per_sample ? 1 : 0];
    if (sync_streaming_ == 0) {
      ChangeProcessFunction(renderer);
      return;
    }
    inner_ = renderer;
    const int32_t high = sync_accuracy_var_ != 0 ? 2 : 0;
    const int32_t linear = pitch_mode_ != PitchMode::kOct ? 1 : 0;
    ChangeProcessFunction(kSyncWrappers[high | linear]);
  }

  // ---- Renderer steps ----

  void advanceDrift(int32_t count, float depth) { drift_.Advance(static_cast<uint32_t>(count), depth, g_drift_random); }

  int32_t limitHarmonics(float x, int32_t setting) const { return osc::LimitHarmonics(harmonic_limit_, x, setting); }

  // What a call computes before its loops: for each wave its form, its harmonic count's table under
  // the limit, its fixed-point step and pulse width, and whether Remove Root silences it. It
  // depends only on the events (the epoch, which also follows the tables), the waveforms, the limit
  // settings, g and the first samples of the reference and of the waves' Tuning and static Pulse
  // Width inputs: while none of these changed, the plan of the last call holds.
  struct WavePlan {
    WaveForm form;
    bool removed;      // waves 2-4: Remove Root zeroes the wave
    bool fixed_width;  // a fixed-point pulse: its width comes from the plan
    const float* table;
    uint32_t step;   // the fixed-point step of block pitch
    uint32_t width;  // the fixed-point pulse width
  };
  struct CallPlan {
    uint32_t epoch;  // 0: none made
    uint64_t g_bits;
    double g;
    // The sample the limit's reference frequency came from and its buffer, the root's or the
    // reference's; with the limit off, wave 1's tuning (which the plan came from anyway), so that
    // a steady call compares the word without asking whether there is one.
    uint32_t reference_bits;
    const float* reference;
    int16_t limit_system;
    int16_t remove_root;
    int16_t waveform[kWaves];
    uint32_t tuning_bits[kWaves];
    uint32_t width_bits[kWaves];
    WavePlan wave[kWaves];
  };

  // The limit's reference: "Pitch Ref (System B)" in system B, else the root.
  float LimitReference(int16_t system, float root, int32_t offset) const {
    return LimitSystemOf(system) == LimitSystem::kB ? reference_[offset] : root;
  }

  // The plan's words of waves 0 .. waves - 1 against this call's: the waveform, the tuning and the
  // width of each wave that widths names (bit n), or of every fixed-point pulse when
  // EveryFixedWidth.
  template <bool EveryFixedWidth>
  [[gnu::always_inline]] bool WavesHold(int32_t waves, uint32_t widths, int32_t offset) const {
    const CallPlan& plan = plan_;
    for (int32_t n = 0; n < waves; ++n) {
      if (plan.waveform[n] != waveform_var_[n] || plan.tuning_bits[n] != zq::LoadBits(tuning_[n] + offset))
        return false;
      const bool width = EveryFixedWidth ? plan.wave[n].fixed_width : (widths >> n & 1u) != 0u;
      if (width && plan.width_bits[n] != zq::LoadBits(pulse_width_[n] + offset)) return false;
    }
    return true;
  }

  // The plan of the last call holds for a call of renderSteadyBlockPitch: the same tables, the same
  // choices, and the same first samples of the limit's reference, the tunings and the fixed pulse
  // widths. A steady renderer stands in only for calls in the epoch of the plan it took: every
  // event and opcode both begins a new epoch and ends the stand-in, so the epoch is not compared
  // again (a start of another instance is seen by the tables' generation).
  bool SteadyPlanHolds(int32_t offset) const {
    const CallPlan& plan = plan_;
    if (tables_generation_ != *tables_generation_source_ || plan.limit_system != limit_system_var_ ||
        plan.remove_root != remove_root_var_ || plan.reference_bits != zq::LoadBits(plan.reference + offset))
      return false;
    return WavesHold<true>(active_waves_, 0u, offset);
  }

  // SteadyPlanHolds for renderSteadyKinds: the widths of its pulses only, Remove Root only beside
  // a second wave.
  template <int32_t Waves, uint32_t Pulses>
  bool SteadyKindsHold(int32_t offset) const {
    const CallPlan& plan = plan_;
    if (tables_generation_ != *tables_generation_source_ || plan.limit_system != limit_system_var_ ||
        (Waves > 1 && plan.remove_root != remove_root_var_) ||
        plan.reference_bits != zq::LoadBits(plan.reference + offset))
      return false;
    return WavesHold<false>(Waves, Pulses, offset);
  }

  // The steady renderer of the plan: renderSteadyKinds when every active wave sounds as a table
  // shape or a fixed-point pulse, else renderSteadyBlockPitch.
  EntryFunction SteadyRenderer() const {
    uint32_t pulses = 0;
    for (int32_t n = 0; n < active_waves_; ++n) {
      const WavePlan& wave = plan_.wave[n];
      const bool sounds = !wave.removed && (n == 0 || zq::FloatBits(level_words_[n]) != 0u);
      if (sounds && wave.form == WaveForm::kPulse && wave.fixed_width)
        pulses |= 1u << n;
      else if (!sounds || wave.form != WaveForm::kShape)
        return &EntryOf<&Module::renderSteadyBlockPitch>;
    }
    return kSteadyKinds.by_pulses[active_waves_ - 1][pulses];
  }

  // After a call of block pitch as the process function (not between sync edges): while the root
  // is static and drift is off, the plan's g stays for the epoch and a steady renderer takes the
  // calls; otherwise renderBlockPitch does.
  void TakeSteadyRenderer() {
    const bool holds = plan_.epoch == epoch_ && root_streaming_ == 0 && !DriftRuns();
    // A stand-in for renderBlockPitch, not a new process function: the host sees the function it
    // was told of and no change, and the next event or opcode ends the stand-in.
    StandInUntilWoken(holds ? SteadyRenderer() : &EntryOf<&Module::renderBlockPitch>);
  }

  bool PlanHolds(double g, float root, int32_t offset) const {
    const CallPlan& plan = plan_;
    if (plan.epoch != epoch_ || plan.g_bits != DoubleBits(g) || plan.limit_system != limit_system_var_ ||
        plan.remove_root != remove_root_var_)
      return false;
    if (plan.limit_system != 0 && plan.reference_bits != zq::FloatBits(LimitReference(plan.limit_system, root, offset)))
      return false;
    return WavesHold<true>(active_waves_, 0u, offset);
  }

  // Wave 1's harmonic count under the limit, waves 2 .. "# Active Waves" after the Remove Root
  // test, each wave's table and, for block pitch (g: the cycles per sample of a tuning ratio of
  // 1), its step and width as 32-bit phases.
  [[gnu::noinline]] void MakePlan(double g, float root, int32_t offset) {
    CallPlan& plan = plan_;
    plan.epoch = epoch_;
    plan.g_bits = DoubleBits(g);
    plan.g = g;
    plan.limit_system = limit_system_var_;
    plan.remove_root = remove_root_var_;
    const LimitSystem system = LimitSystemOf(plan.limit_system);
    float f10 = 0.0f;  // the reference frequency x 10: times a Tuning sample, the wave's frequency
    plan.reference = tuning_[0];
    plan.reference_bits = zq::LoadBits(tuning_[0] + offset);
    if (system != LimitSystem::kOff) {
      plan.reference = system == LimitSystem::kB ? reference_ : root_;
      const float reference = LimitReference(plan.limit_system, root, offset);
      plan.reference_bits = zq::FloatBits(reference);
      f10 = referenceFrequency(reference) * kTuningScale;
    }
    for (int32_t n = 0; n < active_waves_; ++n) {
      const int16_t waveform = waveform_var_[n];
      const float tuning = tuning_[n][offset];
      plan.waveform[n] = waveform;
      plan.tuning_bits[n] = zq::FloatBits(tuning);
      plan.width_bits[n] = 0;
      WavePlan& wave = plan.wave[n];
      wave = {WaveFormOf(waveform, n == 0), false, false, nullptr, 0u, 0u};
      int32_t h = harmonics_[n];
      if (system != LimitSystem::kOff) {
        const float x = f10 * tuning;
        if (n > 0 && plan.remove_root != 0 && x >= harmonic_limit_) {
          wave.removed = true;
          continue;
        }
        h = limitHarmonics(x, harmonics_[n]);
      }
      if (wave.form == WaveForm::kShape || wave.form == WaveForm::kPulse) {
        wave.table = harmonicTableFor(waveform, h);
        if (wave.table == nullptr) wave.form = WaveForm::kSilent;
      }
      wave.step = osc::WrapToPhase(g * static_cast<double>(tuning) * osc::kPhaseOne);
      if (wave.form == WaveForm::kPulse && !pulse_width_streaming_[n]) {
        wave.fixed_width = true;
        const float width = pulse_width_[n][offset];
        plan.width_bits[n] = zq::FloatBits(width);
        wave.width = osc::WrapToPhase(static_cast<double>(width) * osc::kPhaseOne);
      }
    }
  }

  // Wave 1, then waves 2 .. "# Active Waves" after their level countdown and Remove Root test, by
  // the plan of the call. g: the cycles per sample of a tuning ratio of 1 (block pitch only; 0 for
  // per-sample pitch).
  template <PitchRate Rate>
  void RenderWaves(double g, int32_t offset, int32_t count) {
    RenderWave<Rate>(0, g, offset, count);
    for (int32_t n = 1; n < active_waves_; ++n) {
      if (zq::FloatBits(level_words_[n]) == 0u) {  // a static zero level: written until its countdown runs out
        if (level_countdowns_[n] < 0) continue;
        level_countdowns_[n] -= count;
      }
      if (plan_.wave[n].removed) {
        osc::RenderSilence(out_[n] + offset, count);
        continue;
      }
      RenderWave<Rate>(n, g, offset, count);
    }
  }

  // The kernel of a wave's form: block pitch in fixed point (a streaming pulse width in floating
  // points), per-sample pitch in floating points. A table shape at block pitch, the most common
  // form, goes straight to its kernel; the others through RenderOtherForm.
  template <PitchRate Rate>
  void RenderWave(int32_t n, double g, int32_t offset, int32_t count) {
    if constexpr (Rate == PitchRate::kBlock) {
      const WavePlan& wave = plan_.wave[n];
      if (wave.form == WaveForm::kShape) {
        waves_[n].RenderSteps<osc::WaveShape::kShape>(wave.table, wave.step, 0u, level_[n] + offset, out_[n] + offset,
                                                      count);
        return;
      }
    }
    RenderOtherForm<Rate>(n, g, offset, count);
  }
  template <PitchRate Rate>
  [[gnu::noinline]] void RenderOtherForm(int32_t n, double g, int32_t offset, int32_t count) {
    const WavePlan& wave = plan_.wave[n];
    switch (wave.form) {
      case WaveForm::kShape:
        if constexpr (Rate == PitchRate::kSample)
          ShapeSteps(n, wave.table, offset, count);
        else
          waves_[n].RenderSteps<osc::WaveShape::kShape>(wave.table, wave.step, 0u, level_[n] + offset, out_[n] + offset,
                                                        count);
        return;
      case WaveForm::kPulse:
        if constexpr (Rate == PitchRate::kSample)
          PulseSteps(n, wave.table, offset, count);
        else if (!wave.fixed_width)
          PulseFloat(n, wave.table, g, offset, count);
        else
          waves_[n].RenderSteps<osc::WaveShape::kPulse>(wave.table, wave.step, wave.width, level_[n] + offset,
                                                        out_[n] + offset, count);
        return;
      case WaveForm::kNoise: noise_.Render(level_[n] + offset, out_[n] + offset, count); return;
      case WaveForm::kSilent: osc::RenderSilence(out_[n] + offset, count); return;
    }
  }

  void PulseFloat(int32_t n, const float* table, double g, int32_t offset, int32_t count) {
    const osc::ConstantStep step{g * static_cast<double>(tuning_[n][offset]) * osc::kPointsPerCycle};
    waves_[n].RenderPoints<osc::WaveShape::kPulse>(table, step, pulse_width_[n] + offset, level_[n] + offset,
                                                   out_[n] + offset, count);
  }
  void ShapeSteps(int32_t n, const float* table, int32_t offset, int32_t count) {
    const osc::TunedSteps steps{scratch_ + offset, tuning_[n] + offset};
    waves_[n].RenderPoints<osc::WaveShape::kShape>(table, steps, nullptr, level_[n] + offset, out_[n] + offset, count);
  }
  void PulseSteps(int32_t n, const float* table, int32_t offset, int32_t count) {
    const osc::TunedSteps steps{scratch_ + offset, tuning_[n] + offset};
    waves_[n].RenderPoints<osc::WaveShape::kPulse>(table, steps, pulse_width_[n] + offset, level_[n] + offset,
                                                   out_[n] + offset, count);
  }

  // Cuts the call at rising edges of "Sync"; every wave restarts at the edge sample.
  template <SyncKind Kind>
  void SyncWalk(int32_t offset, int32_t count) {
    if (count <= 0 || !buffers_ready_ || inner_ == nullptr) return;
    zq::ExtendedPrecisionScope precision;
    const float linear = linear_factor_;
    const auto stretch = [&](int32_t start, int32_t length) { (this->*inner_)(offset + start, length); };
    const auto edge = [&](int32_t s, uint32_t previous, uint32_t current) {
      double phase = 0.0;
      if constexpr (Kind != SyncKind::kReset) {
        const float root = root_[offset + s];
        const double increment = Kind == SyncKind::kOct ? osc::PitchToIncrement(g_tables.pitch, root, kToNearest)
                                                        : static_cast<double>(root) * static_cast<double>(linear);
        phase = osc::SyncPhase(increment, previous, current);
      }
      for (osc::TableWave& wave : waves_) wave.set_phase(phase);
    };
    sync_edges_.Walk(sync_ + offset, count, stretch, edge);
  }

  // ---- State ----
  // Pin variables.
  float* root_ = nullptr;
  float* reference_ = nullptr;
  float* drift_depth_ = nullptr;
  float* sync_ = nullptr;
  float* out_[kWaves] = {};
  float* level_[kWaves] = {};
  float* tuning_[kWaves] = {};
  float* limit_ = nullptr;
  float* scratch_ = nullptr;  // the root's per-sample step of renderSamplePitch
  float* pulse_width_[kWaves] = {};
  int16_t drift_rate_var_ = 0;
  int16_t sync_accuracy_var_ = 0;
  int16_t waveform_var_[kWaves] = {};
  int16_t harmonics_var_[kWaves] = {255, 255, 255, 255};
  int16_t active_waves_var_ = 1;
  int16_t quality_var_ = 0;
  int16_t limit_system_var_ = 0;
  int16_t remove_root_var_ = 0;
  int16_t pitch_mode_var_ = 0;
  int16_t mod_accuracy_var_ = 0;
  int16_t hold_var_ = 0;
  int16_t active_var_ = 0;

  // Settings taken at events, checked.
  int32_t harmonics_[kWaves] = {osc::kHarmonicTables, osc::kHarmonicTables, osc::kHarmonicTables, osc::kHarmonicTables};
  float level_words_[kWaves] = {};  // 1.0 while the Level pin streams, else its value
  int32_t tuning_streaming_[kWaves] = {};
  bool pulse_width_streaming_[kWaves] = {};
  int32_t level_countdowns_[kWaves] = {};  // samples a static zero level is still written
  float harmonic_limit_ = kLowestLimit;    // Hz
  double root_increment_ = 0.0;            // cycles per sample, before drift and tuning
  float linear_factor_ = 0.0f;             // the kHz or Hz factor of the current pitch mode
  int32_t root_streaming_ = 0;
  int32_t sync_streaming_ = 0;
  int32_t block_size_ = 1024;
  int16_t active_flag_ = 0;
  int32_t active_waves_ = 1;  // "# Active Waves", checked: 1..4
  PitchMode pitch_mode_ = PitchMode::kOct;
  float drift_enable_ = 0.0f;  // drift runs while its pattern is not 0
  uint32_t drift_rate_clock_ = 0;
  ProcessFunction inner_ = nullptr;  // what the sync wrappers call between edges
  SEPin* out_pins_[kWaves] = {};

  // Results of the last call kept for the next (see MakePlan).
  struct RootSetup {
    uint32_t epoch;
    uint32_t bits;
    double increment;
  };
  uint32_t epoch_ = 1;
  uint32_t tables_generation_ = 0;
  const uint32_t* tables_generation_source_ = &g_tables.generation;  // read without the global's address
  RootSetup root_setup_ = {0, 0, 0.0};
  CallPlan plan_ = {};
  bool buffers_ready_ = false;  // every buffer the renderers use is there (they keep their addresses)

  // Kernels.
  osc::TableWave waves_[kWaves];
  osc::NoiseWave noise_;
  osc::Drift drift_;
  osc::SyncEdges sync_edges_;
  zq::SleepCountdown hold_countdown_;  // of renderHold and renderSilentWaves
};

const ProcessFunction Module::kRenderers[2] = {
    static_cast<ProcessFunction>(&Module::renderBlockPitch),
    static_cast<ProcessFunction>(&Module::renderSamplePitch),
};
const ProcessFunction Module::kSyncWrappers[4] = {
    static_cast<ProcessFunction>(&Module::renderSyncReset),
    static_cast<ProcessFunction>(&Module::renderSyncReset),
    static_cast<ProcessFunction>(&Module::renderSyncOct),
    static_cast<ProcessFunction>(&Module::renderSyncLinear),
};

const Module::SteadyKinds Module::kSteadyKinds = Module::MakeSteadyKinds();

const zq::BoundPin<Module> Module::kPins[PN_COUNT] = {
    zq::Bind<DT_FSAMPLE, &Module::root_>("Root Pitch", DR_INPUT, "5.000", ""),
    zq::Bind<DT_FSAMPLE, &Module::reference_>("Pitch Ref (System B)", DR_INPUT, "5.000", ""),
    zq::Bind<DT_FSAMPLE, &Module::drift_depth_>("Analogue Drift Depth", DR_INPUT, "0.0", ""),
    zq::Bind<DT_CHOICE, &Module::drift_rate_var_>("Analogue Drift Rate(s)", DR_INPUT, "10",
                                                  "1/100,1/50,1/25,1/10,1/5,1/3,1/2,1,2,3,4,6,10,20,40"),
    zq::Bind<DT_FSAMPLE, &Module::sync_>("Sync", DR_INPUT, "0.0", ""),
    zq::Bind<DT_CHOICE, &Module::sync_accuracy_var_>("Sync Accuracy", DR_INPUT, "1", "Low,High"),
    zq::BindElement<DT_FSAMPLE, &Module::out_>(0, "Wave Out 1", DR_OUT, "10.0", ""),
    zq::BindElement<DT_FSAMPLE, &Module::out_>(1, "Wave Out 2", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::out_>(2, "Wave Out 3", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::out_>(3, "Wave Out 4", DR_OUT, "", ""),
    zq::BindElement<DT_CHOICE, &Module::waveform_var_>(0, "Waveform 1", DR_INPUT, "0", ZQ_WAVEFORMS ",Noise=255"),
    zq::BindElement<DT_CHOICE, &Module::waveform_var_>(1, "Waveform 2", DR_INPUT, "0", ZQ_WAVEFORMS),
    zq::BindElement<DT_CHOICE, &Module::waveform_var_>(2, "Waveform 3", DR_INPUT, "0", ZQ_WAVEFORMS),
    zq::BindElement<DT_CHOICE, &Module::waveform_var_>(3, "Waveform 4", DR_INPUT, "0", ZQ_WAVEFORMS),
    // The "Harmonics" lists are built at first use.
    zq::BindElement<DT_CHOICE, &Module::harmonics_var_>(0, "Harmonics 1", DR_INPUT, "255", nullptr),
    zq::BindElement<DT_CHOICE, &Module::harmonics_var_>(1, "Harmonics 2", DR_INPUT, "255", nullptr),
    zq::BindElement<DT_CHOICE, &Module::harmonics_var_>(2, "Harmonics 3", DR_INPUT, "255", nullptr),
    zq::BindElement<DT_CHOICE, &Module::harmonics_var_>(3, "Harmonics 4", DR_INPUT, "255", nullptr),
    zq::BindElement<DT_FSAMPLE, &Module::level_>(0, "Level 1", DR_INPUT, "10.0", ""),
    zq::BindElement<DT_FSAMPLE, &Module::level_>(1, "Level 2", DR_INPUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::level_>(2, "Level 3", DR_INPUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::level_>(3, "Level 4", DR_INPUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::tuning_>(0, "Tuning 1", DR_INPUT, "1.0", ""),
    zq::BindElement<DT_FSAMPLE, &Module::tuning_>(1, "Tuning 2", DR_INPUT, "2.0", ""),
    zq::BindElement<DT_FSAMPLE, &Module::tuning_>(2, "Tuning 3", DR_INPUT, "3.0", ""),
    zq::BindElement<DT_FSAMPLE, &Module::tuning_>(3, "Tuning 4", DR_INPUT, "4.0", ""),
    zq::Bind<DT_CHOICE, &Module::active_waves_var_>("# Active Waves", DR_INPUT, "1", "1=1,2,3,4"),
    zq::Bind<DT_CHOICE, &Module::quality_var_>("Wave Quality", DR_INPUT, "1", "High=1"),
    zq::Bind<DT_FSAMPLE, &Module::limit_>("Freq Limit (Hz)", DR_INPUT, "20000", "22050,100,22050,100"),
    zq::Bind<DT_CHOICE, &Module::limit_system_var_>("Limit Freq System", DR_INPUT, "1", "OFF,A,B"),
    zq::Bind<DT_CHOICE, &Module::remove_root_var_>("Remove Root>Limit? Wave2+", DR_INPUT, "0", "OFF,ON"),
    zq::Bind<DT_CHOICE, &Module::pitch_mode_var_>("Pitch Mode", DR_INPUT, "0", "Oct,Khz,Hz"),
    zq::Bind<DT_CHOICE, &Module::mod_accuracy_var_>("Pitch/Tuning Mod Accuracy", DR_INPUT, "1", "Low,High"),
    zq::Bind<DT_CHOICE, &Module::hold_var_>("HOLD: On/Off", DR_INPUT, "0", "OFF,ON"),
    zq::Bind<DT_CHOICE, &Module::active_var_>("Active", DR_INPUT, "0", "OFF,ON"),
    zq::Bind<DT_FSAMPLE, &Module::scratch_>("", DR_SPECIAL, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::pulse_width_>(0, "Pulse Width 1", DR_INPUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::pulse_width_>(1, "Pulse Width 2", DR_INPUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::pulse_width_>(2, "Pulse Width 3", DR_INPUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::pulse_width_>(3, "Pulse Width 4", DR_INPUT, "", ""),
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, kDescription)
