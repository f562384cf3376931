// The delay bank's eight lines behind its pre-stage, routed in parallel or as cascades, over one
// process call: the work of its renderers, apart from the pins.
#pragma once

#include <cstdint>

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
    for (int32_t k = 0; k < kLines; ++k) lines_[k].Attach(lines[k].view());
    line_mask_ = lines[0].mask();
    write_position_ = 0;
  }
  void DetachLines() {
    for (BankLine& line : lines_) line.Detach();
    line_mask_ = 0;
  }
  void ResetParameters() {
    for (BankLine& line : lines_) line.ResetParameters();
  }
  void ResetPreFilter() { pre_stage_.Reset(); }
  // The pre-filter and every line's damping state.
  void ResetFilters() {
    pre_stage_.Reset();
    for (BankLine& line : lines_) line.ResetDamping();
  }

  BankLine& line(int32_t k) { return lines_[k]; }
  const BankLine& line(int32_t k) const { return lines_[k]; }
  const PreStage& pre_stage() const { return pre_stage_; }
  int32_t write_position() const { return write_position_; }

  // Samples per unit of a Delay Time input; the per-sample reads use the latest one.
  void SetTimeScale(double scale) { time_scale_ = scale; }
  double time_scale() const { return time_scale_; }
  // Line k's delay from its Delay Time input (see BankLine::SetDelay).
  void SetDelayTime(int32_t k, float time, bool keep_fraction) {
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
      pre_stage_.Process<Vector>(call.pre_stage, call.audio_in + at, scratch_, n);
      if (Vector) {
        RunLinesVector<Fractional>(call, routing, at, n);
      } else {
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
  // other line runs alone, in the order of the lines.
  template <bool Fractional>
  void RunLinesVector(const BankCall& call, const Routing& routing, int32_t at, int32_t n) {
    constexpr LineRead kRead = Fractional ? LineRead::kFractionPerCall : LineRead::kWhole;
    LineGroup g;
    int32_t unfit = 0;   // bit k: line k cannot take four samples per step
    int32_t damped = 0;  // bit k: line k is damped
    // The call's values in locals: the flags stored below are bytes, which may alias anything, so
    // members and the call would otherwise be read again for every line.
    const int32_t mask = line_mask_;
    const int32_t write = write_position_;
    float* const scratch = scratch_;
    float* const* const outputs = call.outputs;
    const float decay = call.decay;
    for (int32_t k = 0; k < kLines; ++k) {
      const LineRoute& route = routing.lines[k];
      const BankLine& line = lines_[k];
      const int32_t distance = line.delay_offset() & mask;
      g.samples[k] = line.view().samples;
      g.read[k] = (write + distance) & mask;
      g.in[k] = route.input == kFromPreStage ? scratch : outputs[route.input] + at;
      g.out[k] = outputs[route.output] + at;
      g.gain[k] = zq::FiniteOrZero(line.feedback_value() * decay);
      if (Fractional) g.fraction[k] = line.delay_fraction();
      const bool line_damped = line.damped();
      g.damped[k] = line_damped;
      g.damping[k] = line_damped ? line.damping_value() : 0.0f;
      g.state[k] = line.damping_state();
      const bool per_sample = Fractional && line.per_sample_time();
      unfit |= (per_sample || TooNearForFour(distance, Fractional) ? 1 : 0) << k;
      damped |= (line_damped ? 1 : 0) << k;
    }
    if (mask < 7) unfit = 0xFF;  // as FourPerStep: lines shorter than two steps
    g.write = write;
    g.mask = mask;
    g.count = n;
    const QuadPlan* const plan = kQuadPlans[static_cast<int32_t>(call.routing)];
    const bool fits[2] = {plan[0].runs && (unfit & 0x0F) == 0, plan[1].runs && (unfit & 0xF0) == 0};
    const QuadOutput output[2] = {plan[0].output, plan[1].output};
    const bool shared[2] = {plan[0].shared, plan[1].shared};
    const GroupDamping quad_damping[2] = {DampingOf(damped & 0x0F, 0x0F), DampingOf(damped & 0xF0, 0xF0)};
    void (*both)(LineGroup&, int32_t) = nullptr;
    if (fits[0] && fits[1])
      both = GroupFunction<kRead, 2>(output[0], output[1], DampingOf(damped, 0xFF), shared[0] && shared[1]);
    if (both != nullptr) {
      both(g, 0);
    } else {
      for (int32_t q = 0; q < 2; ++q) {
        void (*one)(LineGroup&, int32_t) = nullptr;
        if (fits[q]) one = GroupFunction<kRead, 1>(output[q], QuadOutput::kStore, quad_damping[q], shared[q]);
        if (one != nullptr) {
          one(g, 4 * q);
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

  BankLine lines_[kLines];
  PreStage pre_stage_;
  int32_t line_mask_ = 0;
  int32_t write_position_ = 0;  // shared by all lines, inside the lines
  double time_scale_ = 0.0;     // time factor x size of the latest delay update
  float* scratch_ = nullptr;
  int32_t scratch_capacity_ = 0;
};

}  // namespace delaybank
}  // namespace zq
