// The delay bank's eight lines behind its pre-stage, routed in parallel or as cascades, over one
// process call: the work of its renderers, apart from the pins.
#pragma once

#include <cstdint>
#include <cstring>

#include "audio/delay_bank/bank_line.h"
#include "audio/delay_bank/bank_line_vector.h"
#include "audio/delay_bank/pre_stage.h"
#include "common/dsp/delay_line.h"
#include "common/signal.h"

namespace zq {
namespace delaybank {

constexpr int32_t kLines = 8;

// Where one line takes its input and puts its output in one call.
constexpr int32_t kFromPreStage = -1;
struct LineRoute {
  int32_t input;  // kFromPreStage, or an output (0 for Out1 to 7 for Out8)
  int32_t output;
  bool accumulate;  // adds to the output (a later line of a summed group) instead of storing
};

struct Routing {
  LineRoute lines[kLines];
  bool volume_as_is;  // the chains take Master Volume as it arrives, without compensation or squaring
};

enum class RoutingKind : int32_t {
  kParallelMix = 0,      // all lines summed on Out1
  kParallelStereo = 1,   // lines 1-4 summed on Out1, 5-8 on Out2
  kParallelPerLine = 2,  // line k on Out k
  kCascadeMix = 3,       // a chain 1 to 8 through Out1
  kCascadeStereo = 4,    // chains 1 to 4 through Out1 and 5 to 8 through Out2
  kCascadePerLine = 5,   // a chain 1 to 8, line k on Out k
};
constexpr int32_t kRoutings = 6;

// The routings by RoutingKind. In a chain a line reads the output that the line before it has
// finished for the whole call.
inline constexpr Routing kRoutingTable[kRoutings] = {
    {{{kFromPreStage, 0, false},
      {kFromPreStage, 0, true},
      {kFromPreStage, 0, true},
      {kFromPreStage, 0, true},
      {kFromPreStage, 0, true},
      {kFromPreStage, 0, true},
      {kFromPreStage, 0, true},
      {kFromPreStage, 0, true}},
     false},
    {{{kFromPreStage, 0, false},
      {kFromPreStage, 0, true},
      {kFromPreStage, 0, true},
      {kFromPreStage, 0, true},
      {kFromPreStage, 1, false},
      {kFromPreStage, 1, true},
      {kFromPreStage, 1, true},
      {kFromPreStage, 1, true}},
     false},
    {{{kFromPreStage, 0, false},
      {kFromPreStage, 1, false},
      {kFromPreStage, 2, false},
      {kFromPreStage, 3, false},
      {kFromPreStage, 4, false},
      {kFromPreStage, 5, false},
      {kFromPreStage, 6, false},
      {kFromPreStage, 7, false}},
     false},
    {{{kFromPreStage, 0, false},
      {0, 0, false},
      {0, 0, false},
      {0, 0, false},
      {0, 0, false},
      {0, 0, false},
      {0, 0, false},
      {0, 0, false}},
     true},
    {{{kFromPreStage, 0, false},
      {0, 0, false},
      {0, 0, false},
      {0, 0, false},
      {kFromPreStage, 1, false},
      {1, 1, false},
      {1, 1, false},
      {1, 1, false}},
     true},
    {{{kFromPreStage, 0, false},
      {0, 1, false},
      {1, 2, false},
      {2, 3, false},
      {3, 4, false},
      {4, 5, false},
      {5, 6, false},
      {6, 7, false}},
     false},
};

// How a quad of lines (1-4 or 5-8) of a routing can run side by side: how it puts out its
// samples and whether all four read the pre-stage. A quad that sums into one output always reads
// the pre-stage; any other pattern runs line by line.
struct QuadPlan {
  bool runs;
  QuadOutput output;
  bool shared;
};

constexpr QuadPlan QuadPlanOf(const Routing& routing, int32_t first) {
  int32_t adds = 0;
  bool one_output = true;
  bool shared = true;
  for (int32_t j = 0; j < 4; ++j) {
    const LineRoute& route = routing.lines[first + j];
    adds |= (route.accumulate ? 1 : 0) << j;
    one_output = one_output && route.output == routing.lines[first].output;
    shared = shared && route.input == kFromPreStage;
  }
  if (adds == 0) return QuadPlan{true, QuadOutput::kStore, shared};
  if (adds == 0xE && one_output && shared) return QuadPlan{true, QuadOutput::kStoreThenAdd, true};
  if (adds == 0xF && one_output && shared) return QuadPlan{true, QuadOutput::kAdd, true};
  return QuadPlan{false, QuadOutput::kStore, shared};
}

inline constexpr QuadPlan kQuadPlans[kRoutings][2] = {
    {QuadPlanOf(kRoutingTable[0], 0), QuadPlanOf(kRoutingTable[0], 4)},
    {QuadPlanOf(kRoutingTable[1], 0), QuadPlanOf(kRoutingTable[1], 4)},
    {QuadPlanOf(kRoutingTable[2], 0), QuadPlanOf(kRoutingTable[2], 4)},
    {QuadPlanOf(kRoutingTable[3], 0), QuadPlanOf(kRoutingTable[3], 4)},
    {QuadPlanOf(kRoutingTable[4], 0), QuadPlanOf(kRoutingTable[4], 4)},
    {QuadPlanOf(kRoutingTable[5], 0), QuadPlanOf(kRoutingTable[5], 4)},
};

// ---- Values formed once per call from the first samples of the setting inputs ----

// Master Volume m (1.0 is full level) with the level compensation factor c: m c, or m c m in the
// Analogue mode (a negative volume turns positive), or m alone where the routing says so.
inline float BankVolume(float master, float compensation, bool squared, bool as_is) {
  const float m = zq::FiniteOrZero(master);
  float volume;
  if (as_is) {
    volume = m;
  } else if (!squared) {
    volume = m * compensation;
  } else {
    volume = m * compensation * m;
  }
  return zq::FiniteOrZero(volume);  // a huge volume squared
}

// Master Decay d (0.0 to 1.0) to the factor of every line's feedback: 1 - (1 - d)^2.
inline float DecayFactor(float d) { return zq::FiniteOrZero(1.0f - (1.0f - d) * (1.0f - d)); }

// Master Size as seen, times 10, is the ratio of every delay time; below 0.01 it is 0.01.
inline float SizeRatio(float master_size) {
  float size = static_cast<float>(static_cast<double>(master_size) * 10.0);
  if (size < 0.01f) size = 0.01f;
  return size;
}

// One process call: its buffers, its samples [offset, offset + count) of them, and the values formed
// for it.
struct BankCall {
  const float* audio_in;
  float* const* outputs;      // Out1 to Out8
  float* const* delay_times;  // Delay Time:1 to 8, read per sample by kFractionPerSample lines
  int32_t offset;
  int32_t count;  // at least 1
  PreStageSettings pre_stage;
  float decay;  // DecayFactor
  RoutingKind routing;
};

// Eight lines of one length, sharing one write position that moves down by one per sample, behind
// one pre-stage. The lines and the scratch buffer (the pre-stage output of one piece of a call) are
// handed in; a call longer than the scratch buffer runs in pieces, which gives the same result, as
// each line depends only on its own past and on earlier lines' outputs over the same samples.
class DelayBankKernel {
 public:
  DelayBankKernel() = default;
  DelayBankKernel(const DelayBankKernel&) = delete;
  DelayBankKernel& operator=(const DelayBankKernel&) = delete;

  void SetScratch(float* scratch, int32_t capacity) {
    scratch_ = scratch;
    scratch_capacity_ = scratch != nullptr ? capacity : 0;
  }
  // Lines of one power-of-two length; the write position starts at 0.
  void AttachLines(zq::dsp::DelayLine (&lines)[kLines]) {
    plan_.stale = true;
    for (int32_t k = 0; k < kLines; ++k) lines_[k].Attach(lines[k].view());
    line_mask_ = lines[0].mask();
    write_position_ = 0;
  }
  void DetachLines() {
    plan_.stale = true;
    for (BankLine& line : lines_) line.Detach();
    line_mask_ = 0;
  }
  void ResetParameters() {
    plan_.stale = true;
    for (BankLine& line : lines_) line.ResetParameters();
  }
  void ResetPreFilter() { pre_stage_.Reset(); }
  // The pre-filter and every line's damping state.
  void ResetFilters() {
    pre_stage_.Reset();
    for (BankLine& line : lines_) line.ResetDamping();
  }

  // A line to change: its parameters may then differ from the kept plan's. Change it before the
  // next render; a reference kept and changed after a render would go unnoticed by the plan.
  BankLine& line(int32_t k) {
    plan_.stale = true;
    return lines_[k];
  }
  const BankLine& line(int32_t k) const { return lines_[k]; }
  const PreStage& pre_stage() const { return pre_stage_; }
  int32_t write_position() const { return write_position_; }

  // Samples per unit of a Delay Time input; the per-sample reads use the latest one.
  void SetTimeScale(double scale) { time_scale_ = scale; }
  double time_scale() const { return time_scale_; }
  // Line k's delay from its Delay Time input (see BankLine::SetDelay).
  void SetDelayTime(int32_t k, float time, bool keep_fraction) {
    plan_.stale = true;
    lines_[k].SetDelay(static_cast<double>(time) * time_scale_, keep_fraction);
  }

  // The pre-stage, then lines 1 to 8 in order, each over the whole piece from the shared write
  // position; then the write position moves on by the piece. The lines run four samples per step
  // wherever they can (see bank_line_vector.h), with the same result to the bit as RenderReference.
  template <bool Fractional>
  void Render(const BankCall& call) {
    RenderPieces<Fractional, true>(call);
  }
  // The same with every line through the scalar block function, sample by sample.
  template <bool Fractional>
  void RenderReference(const BankCall& call) {
    RenderPieces<Fractional, false>(call);
  }

 private:
  template <bool Fractional, bool Vector>
  void RenderPieces(const BankCall& call) {
    if (scratch_capacity_ <= 0) return;  // nothing to run the pre-stage into
    const Routing& routing = kRoutingTable[static_cast<int32_t>(call.routing)];
    for (int32_t done = 0; done < call.count;) {
      const int32_t n = call.count - done < scratch_capacity_ ? call.count - done : scratch_capacity_;
      const int32_t at = call.offset + done;
      if (Vector) {
        RunLinesVector<Fractional>(call, routing, at, n);  // with the pre-stage
      } else {
        pre_stage_.Process<false>(call.pre_stage, call.audio_in + at, scratch_, n);
        for (int32_t k = 0; k < kLines; ++k)
          RunLine<Fractional, false>(k, routing.lines[k], Block(call, routing, k, at, n));
      }
      write_position_ = (write_position_ - n) & line_mask_;
      done += n;
    }
  }

  // Line k's block of n samples from buffer position at.
  LineBlock Block(const BankCall& call, const Routing& routing, int32_t k, int32_t at, int32_t n) const {
    const LineRoute& route = routing.lines[k];
    const BankLine& line = lines_[k];
    LineBlock b;
    b.write = write_position_;
    b.read = line.ReadIndex(write_position_);
    b.in = route.input == kFromPreStage ? scratch_ : call.outputs[route.input] + at;
    b.out = call.outputs[route.output] + at;
    b.time = call.delay_times[k] + at;
    b.time_scale = time_scale_;
    b.gain = zq::FiniteOrZero(line.feedback_value() * call.decay);
    b.count = n;
    return b;
  }

  static LineRead ReadOf(bool fractional, const BankLine& line) {
    if (!fractional) return LineRead::kWhole;
    return line.per_sample_time() ? LineRead::kFractionPerSample : LineRead::kFractionPerCall;
  }

  // Whether the line of the block may take four samples per step.
  bool Fits(const LineBlock& b, LineRead read) const {
    if (read == LineRead::kFractionPerSample) return false;
    return FourPerStep((b.read - b.write) & line_mask_, read == LineRead::kFractionPerCall, line_mask_);
  }

  // The eight lines of one piece of n samples from buffer position at. A quad (lines 1-4, 5-8) with
  // a damped line runs side by side, and so does one whose lines all read the pre-stage (they
  // share its loads and their sums stay in registers); both quads together when both can. Every
  // other line runs alone, in the order of the lines. The groups' set-up is kept from call to call
  // (see GroupPlan); only the write position, the count and the damping states are the call's own.
  // The pre-stage runs first into the scratch buffer, unless it has no filter (and so no state)
  // and all eight lines run undamped side by side: they then form its samples themselves.
  template <bool Fractional>
  void RunLinesVector(const BankCall& call, const Routing& routing, int32_t at, int32_t n) {
    LineGroup& g = group_;
    if (PlanIsStale<Fractional>(call)) MakePlan<Fractional>(call);
    if (PointersAreStale(call, at)) MakePointers(call, routing, at);
    const bool from_audio = plan_.both_from_audio != nullptr && call.pre_stage.filter == PreFilter::kNone;
    if (!from_audio) pre_stage_.Process<true>(call.pre_stage, call.audio_in + at, scratch_, n);
    g.write = write_position_;
    g.count = n;
    if (plan_.damped != 0)
      for (int32_t k = 0; k < kLines; ++k) g.state[k] = lines_[k].damping_state();
    if (from_audio) {
      g.audio = call.audio_in + at;
      g.volume = call.pre_stage.volume;
      plan_.both_from_audio(g, 0);
    } else if (plan_.both != nullptr) {
      plan_.both(g, 0);
    } else {
      for (int32_t q = 0; q < 2; ++q) {
        if (plan_.one[q] != nullptr) {
          plan_.one[q](g, 4 * q);
          continue;
        }
        for (int32_t k = 4 * q; k < 4 * q + 4; ++k) {
          RunLine<Fractional, true>(k, routing.lines[k], Block(call, routing, k, at, n));
          g.state[k] = lines_[k].damping_state();
        }
      }
    }
    for (int32_t k = 0; k < kLines; ++k) lines_[k].set_damping_state(g.state[k]);
  }

  // Whether the kept plan no longer holds for this call: a line's parameters changed since it was
  // made, or the call's routing, decay factor (to the bit) or accuracy differs.
  template <bool Fractional>
  bool PlanIsStale(const BankCall& call) const {
    return plan_.stale || plan_.routing != call.routing || plan_.decay_bits != FloatBits(call.decay) ||
           plan_.fractional != Fractional;
  }

  // Whether the group's buffer pointers no longer hold: the call's buffers, its offset or the
  // scratch buffer differ from those they were formed for (or a new plan was made).
  bool PointersAreStale(const BankCall& call, int32_t at) const {
    bool stale = plan_.pointers_stale || plan_.at != at || plan_.scratch != scratch_;
    for (int32_t k = 0; k < kLines; ++k) stale = stale || plan_.outputs[k] != call.outputs[k];
    return stale;
  }

  static uint32_t FloatBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
  }

  // The group's per-line values and the block functions for the call's routing, accuracy and decay
  // factor and the lines' parameters.
  template <bool Fractional>
  void MakePlan(const BankCall& call) {
    constexpr LineRead kRead = Fractional ? LineRead::kFractionPerCall : LineRead::kWhole;
    LineGroup& g = group_;
    int32_t unfit = 0;   // bit k: line k cannot take four samples per step
    int32_t damped = 0;  // bit k: line k is damped
    const int32_t mask = line_mask_;
    const float decay = call.decay;
    for (int32_t k = 0; k < kLines; ++k) {
      const BankLine& line = lines_[k];
      const int32_t distance = line.delay_offset() & mask;
      g.samples[k] = line.view().samples;
      g.distance[k] = distance;
      g.gain[k] = zq::FiniteOrZero(line.feedback_value() * decay);
      g.fraction[k] = Fractional ? line.delay_fraction() : 0.0f;
      const bool line_damped = line.damped();
      g.damped[k] = line_damped;
      g.damping[k] = line_damped ? line.damping_value() : 0.0f;
      g.state[k] = 0.0f;  // what an undamped line holds after a call; a damped plan loads the states per call
      const bool per_sample = Fractional && line.per_sample_time();
      unfit |= (per_sample || TooNearForFour(distance, Fractional) ? 1 : 0) << k;
      damped |= (line_damped ? 1 : 0) << k;
    }
    if (mask < 7) unfit = 0xFF;  // as FourPerStep: lines shorter than two steps
    g.mask = mask;
    const QuadPlan* const plan = kQuadPlans[static_cast<int32_t>(call.routing)];
    const bool fits[2] = {plan[0].runs && (unfit & 0x0F) == 0, plan[1].runs && (unfit & 0xF0) == 0};
    plan_.both = nullptr;
    if (fits[0] && fits[1])
      plan_.both = GroupFunction<kRead, 2>(plan[0].output, plan[1].output, DampingOf(damped, 0xFF),
                                           plan[0].shared && plan[1].shared);
    for (int32_t q = 0; q < 2; ++q) {
      plan_.one[q] = nullptr;
      if (fits[q])
        plan_.one[q] = GroupFunction<kRead, 1>(plan[q].output, QuadOutput::kStore,
                                               DampingOf(damped & (0x0F << 4 * q), 0x0F << 4 * q), plan[q].shared);
    }
    plan_.both_from_audio = nullptr;
    if (plan_.both != nullptr && damped == 0 && plan[0].shared && plan[1].shared)
      plan_.both_from_audio = FromAudioFunction<kRead>(plan[0].output, plan[1].output);
    plan_.damped = damped;
    plan_.routing = call.routing;
    plan_.decay_bits = FloatBits(call.decay);
    plan_.fractional = Fractional;
    plan_.stale = false;
    plan_.pointers_stale = true;
  }

  // The group's input and output pointers for the call's buffers at position at.
  void MakePointers(const BankCall& call, const Routing& routing, int32_t at) {
    LineGroup& g = group_;
    for (int32_t k = 0; k < kLines; ++k) {
      const LineRoute& route = routing.lines[k];
      g.in[k] = route.input == kFromPreStage ? scratch_ : call.outputs[route.input] + at;
      g.out[k] = call.outputs[route.output] + at;
      plan_.outputs[k] = call.outputs[k];
    }
    plan_.at = at;
    plan_.scratch = scratch_;
    plan_.pointers_stale = false;
  }

  // The block function of a group, or null where the lines run one by one: an undamped group runs
  // side by side only when it reads the pre-stage.
  template <LineRead Read, int32_t Quads>
  static void (*GroupFunction(QuadOutput output0, QuadOutput output1, GroupDamping damping, bool shared))(LineGroup&,
                                                                                                          int32_t) {
    switch (damping) {
      case GroupDamping::kAll: return GroupFunctionOf<Read, Quads, GroupDamping::kAll>(output0, output1, shared);
      case GroupDamping::kSome: return GroupFunctionOf<Read, Quads, GroupDamping::kSome>(output0, output1, shared);
      case GroupDamping::kNone: break;
    }
    if (!shared) return nullptr;
    return GroupFunctionOf<Read, Quads, GroupDamping::kNone>(output0, output1, shared);
  }

  // The block function of eight undamped lines that read the pre-stage and form its samples from
  // the bank's input themselves, or null.
  template <LineRead Read>
  static void (*FromAudioFunction(QuadOutput output0, QuadOutput output1))(LineGroup&, int32_t) {
    constexpr QuadOutput kStore = QuadOutput::kStore;
    constexpr QuadOutput kStoreThenAdd = QuadOutput::kStoreThenAdd;
    constexpr QuadOutput kAdd = QuadOutput::kAdd;
    constexpr GroupDamping kNone = GroupDamping::kNone;
    if (output0 == kStoreThenAdd && output1 == kAdd)
      return &GroupBlock<GroupKind<Read, 2, kStoreThenAdd, kAdd, kNone, true, true>>;
    if (output0 == kStoreThenAdd && output1 == kStoreThenAdd)
      return &GroupBlock<GroupKind<Read, 2, kStoreThenAdd, kStoreThenAdd, kNone, true, true>>;
    if (output0 == kStore && output1 == kStore)
      return &GroupBlock<GroupKind<Read, 2, kStore, kStore, kNone, true, true>>;
    return nullptr;
  }

  // The damping of the lines whose bits are in all, from the bits of the damped lines among them.
  static GroupDamping DampingOf(int32_t damped, int32_t all) {
    if (damped == 0) return GroupDamping::kNone;
    return damped == all ? GroupDamping::kAll : GroupDamping::kSome;
  }

  template <LineRead Read, int32_t Quads, GroupDamping Damping>
  static void (*GroupFunctionOf(QuadOutput output0, QuadOutput output1, bool shared))(LineGroup&, int32_t) {
    constexpr QuadOutput kStore = QuadOutput::kStore;
    constexpr QuadOutput kStoreThenAdd = QuadOutput::kStoreThenAdd;
    constexpr QuadOutput kAdd = QuadOutput::kAdd;
    if (!shared) {
      if (output0 != kStore || (Quads == 2 && output1 != kStore)) return nullptr;
      return &GroupBlock<GroupKind<Read, Quads, kStore, kStore, Damping, false>>;
    }
    if constexpr (Quads == 1) {
      switch (output0) {
        case kStore: return &GroupBlock<GroupKind<Read, Quads, kStore, kStore, Damping, true>>;
        case kStoreThenAdd: return &GroupBlock<GroupKind<Read, Quads, kStoreThenAdd, kStore, Damping, true>>;
        case kAdd: return &GroupBlock<GroupKind<Read, Quads, kAdd, kStore, Damping, true>>;
      }
      return nullptr;
    } else {
      if (output0 == kStoreThenAdd && output1 == kAdd)  // all on one output
        return &GroupBlock<GroupKind<Read, Quads, kStoreThenAdd, kAdd, Damping, true>>;
      if (output0 == kStoreThenAdd && output1 == kStoreThenAdd)  // four lines on each of two
        return &GroupBlock<GroupKind<Read, Quads, kStoreThenAdd, kStoreThenAdd, Damping, true>>;
      if (output0 == kStore && output1 == kStore)  // each line on its own
        return &GroupBlock<GroupKind<Read, Quads, kStore, kStore, Damping, true>>;
      return nullptr;
    }
  }

  // Line k alone: undamped lines that fit four samples per step, the others through the scalar
  // block function.
  template <bool Fractional, bool Vector>
  void RunLine(int32_t k, const LineRoute& route, const LineBlock& b) {
    BankLine& line = lines_[k];
    const LineRead read = ReadOf(Fractional, line);
    if (Vector && !line.damped() && read == LineRead::kFractionPerSample) {
      line.ResetDamping();  // as the scalar block function leaves an undamped line
      if (route.accumulate) {
        UndampedPerSampleBlock<true>(line.view(), b);
      } else {
        UndampedPerSampleBlock<false>(line.view(), b);
      }
      return;
    }
    if (Vector && !line.damped() && Fits(b, read)) {
      line.ResetDamping();  // as the scalar block function leaves an undamped line
      constexpr LineRead kRead = Fractional ? LineRead::kFractionPerCall : LineRead::kWhole;
      if (route.accumulate) {
        UndampedLineBlock<kRead, true>(line.view(), line.delay_fraction(), b);
      } else {
        UndampedLineBlock<kRead, false>(line.view(), line.delay_fraction(), b);
      }
      return;
    }
    // A switch over the mode rather than a table of block functions keeps the loops inlined
    // here: a call per line costs several percent at blocks of 32 samples.
    constexpr LineRead kWhole = LineRead::kWhole;
    constexpr LineRead kPerCall = LineRead::kFractionPerCall;
    constexpr LineRead kPerSample = LineRead::kFractionPerSample;
    switch (LineMode(read, line.damped(), route.accumulate)) {
      case LineMode(kWhole, false, false): line.ProcessBlock<kWhole, false, false>(b); break;
      case LineMode(kWhole, false, true): line.ProcessBlock<kWhole, false, true>(b); break;
      case LineMode(kWhole, true, false): line.ProcessBlock<kWhole, true, false>(b); break;
      case LineMode(kWhole, true, true): line.ProcessBlock<kWhole, true, true>(b); break;
      case LineMode(kPerCall, false, false): line.ProcessBlock<kPerCall, false, false>(b); break;
      case LineMode(kPerCall, false, true): line.ProcessBlock<kPerCall, false, true>(b); break;
      case LineMode(kPerCall, true, false): line.ProcessBlock<kPerCall, true, false>(b); break;
      case LineMode(kPerCall, true, true): line.ProcessBlock<kPerCall, true, true>(b); break;
      case LineMode(kPerSample, false, false): line.ProcessBlock<kPerSample, false, false>(b); break;
      case LineMode(kPerSample, false, true): line.ProcessBlock<kPerSample, false, true>(b); break;
      case LineMode(kPerSample, true, false): line.ProcessBlock<kPerSample, true, false>(b); break;
      case LineMode(kPerSample, true, true): line.ProcessBlock<kPerSample, true, true>(b); break;
      default: break;
    }
  }

  // What the vector render keeps from call to call: made again where stale is set (by any change
  // of a line's parameters or lines) or the call's routing, decay factor or accuracy differs; the
  // pointers formed again where the call's buffers or offset differ.
  struct GroupPlan {
    bool stale = true;
    bool pointers_stale = true;
    bool fractional = false;
    RoutingKind routing = RoutingKind::kParallelMix;
    uint32_t decay_bits = 0;
    int32_t damped = 0;  // bit k: line k is damped
    void (*both)(LineGroup&, int32_t) = nullptr;
    void (*both_from_audio)(LineGroup&, int32_t) = nullptr;  // both, forming the pre-stage's samples
    void (*one[2])(LineGroup&, int32_t) = {nullptr, nullptr};
    float* outputs[kLines] = {};
    const float* scratch = nullptr;
    int32_t at = 0;
  };

  BankLine lines_[kLines];
  LineGroup group_{};
  GroupPlan plan_;
  PreStage pre_stage_;
  int32_t line_mask_ = 0;
  int32_t write_position_ = 0;  // shared by all lines, inside the lines
  double time_scale_ = 0.0;     // time factor x size of the latest delay update
  float* scratch_ = nullptr;
  int32_t scratch_capacity_ = 0;
};

}  // namespace delaybank
}  // namespace zq
