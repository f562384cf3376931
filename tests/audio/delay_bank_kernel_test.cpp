// The delay bank's kernels alone, without the host: one line, the pre-stage, the per-call values
// and the whole bank against a per-sample reference that keeps each line's history by absolute time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/delay_bank/bank_line.h"
#include "audio/delay_bank/delay_bank_kernel.h"
#include "audio/delay_bank/pre_stage.h"
#include "common/dsp/delay_line.h"
#include "common/signal.h"

namespace {

using zq::delaybank::BankCall;
using zq::delaybank::BankLine;
using zq::delaybank::DelayBankKernel;
using zq::delaybank::kLines;
using zq::delaybank::kPreStageOffset;
using zq::delaybank::LineBlock;
using zq::delaybank::LineRead;
using zq::delaybank::PreFilter;
using zq::delaybank::PreStage;
using zq::delaybank::PreStageSettings;
using zq::delaybank::RoutingKind;

uint32_t Bits(float v) { return zq::FloatBits(v); }

// What a line holds after writing x that came through the pre-stage: x + offset - offset.
float ThroughTheOffset(float x) { return (x + kPreStageOffset) - kPreStageOffset; }

// Deterministic pseudo-random numbers for the tables of cases.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  int32_t Int(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
  float Float(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Next()) / 16777216.0f; }
  bool Chance(int32_t one_in) { return Int(1, one_in) == 1; }

 private:
  uint32_t state_;
};

// A line of the given length with its block function driven sample block by sample block; the
// write index moves down by one per sample from 0.
class OneLine {
 public:
  explicit OneLine(int32_t length) {
    EXPECT_TRUE(storage_.Allocate(length));
    line_.Attach(storage_.view());
  }
  BankLine& line() { return line_; }
  // Runs count samples of in; returns the delayed samples.
  std::vector<float> Run(const std::vector<float>& in, LineRead read = LineRead::kWhole, float gain = 0.0f,
                         const std::vector<float>& time = {}, double time_scale = 1.0) {
    std::vector<float> out(in.size(), 0.0f);
    LineBlock b;
    b.write = write_;
    b.read = line_.ReadIndex(write_);
    b.in = in.data();
    b.out = out.data();
    b.time = time.empty() ? nullptr : time.data();
    b.time_scale = time_scale;
    b.gain = gain;
    b.count = static_cast<int32_t>(in.size());
    const bool damped = line_.damped();
    switch (read) {
      case LineRead::kWhole:
        if (damped)
          line_.ProcessBlock<LineRead::kWhole, true, false>(b);
        else
          line_.ProcessBlock<LineRead::kWhole, false, false>(b);
        break;
      case LineRead::kFractionPerCall:
        if (damped)
          line_.ProcessBlock<LineRead::kFractionPerCall, true, false>(b);
        else
          line_.ProcessBlock<LineRead::kFractionPerCall, false, false>(b);
        break;
      case LineRead::kFractionPerSample:
        if (damped)
          line_.ProcessBlock<LineRead::kFractionPerSample, true, false>(b);
        else
          line_.ProcessBlock<LineRead::kFractionPerSample, false, false>(b);
        break;
    }
    write_ = (write_ - b.count) & storage_.mask();
    return out;
  }

 private:
  zq::dsp::DelayLine storage_;
  BankLine line_;
  int32_t write_ = 0;
};

// An impulse of 1.0 (as the pre-stage delivers it, offset included) at sample 0, silence after.
std::vector<float> PreStagedImpulse(size_t count) {
  std::vector<float> v(count, kPreStageOffset);
  v[0] = 1.0f + kPreStageOffset;
  return v;
}

// ---- One line ----

TEST(BankLine, WholeSampleDelaysWrapThroughTheLineLength) {
  constexpr int32_t kLength = 16;
  struct Case {
    double delay;
    int32_t at;  // where the impulse comes out
  };
  const Case cases[] = {
      {5.0, 5},
      {1.0, 1},
      {15.0, 15},
      {0.0, kLength},        // a delay of 0 gives N samples
      {kLength + 5.0, 5},    // N + 5 gives 5
      {-1.0, kLength - 1},   // -1 gives N - 1
      {-3.75, kLength - 3},  // truncated toward zero: -3
      {7.9, 7},              // whole samples drop the fraction
      {3.0 * kLength + 2.0, 2},
  };
  for (const Case& c : cases) {
    OneLine l(kLength);
    l.line().SetDelay(c.delay, false);
    const std::vector<float> out = l.Run(PreStagedImpulse(40));
    for (int32_t i = 0; i < 40; ++i) {
      const float expected = i == c.at ? ThroughTheOffset(1.0f) : 0.0f;
      EXPECT_EQ(Bits(out[static_cast<size_t>(i)]), Bits(expected)) << "delay " << c.delay << " sample " << i;
    }
  }
}

TEST(BankLine, FractionalReadMixesTheSampleOfTheDelayWithTheOneBeforeIt) {
  // A time of 409.1 samples: 409 whole samples and a fraction of 0.1 (as a float, from the double).
  OneLine l(1024);
  l.line().SetDelay(409.1, true);
  EXPECT_EQ(l.line().delay_offset(), 409);
  const float f = static_cast<float>(409.1 - 409.0);
  EXPECT_EQ(l.line().delay_fraction(), f);
  // Input n is the number n, so the sample of n samples ago is known.
  std::vector<float> in(500);
  for (size_t n = 0; n < in.size(); ++n) in[n] = static_cast<float>(n) + kPreStageOffset;
  const std::vector<float> out = l.Run(in, LineRead::kFractionPerCall);
  for (int32_t n = 420; n < 500; ++n) {
    const float y0 = ThroughTheOffset(static_cast<float>(n - 409));
    const float y1 = ThroughTheOffset(static_cast<float>(n - 410));
    EXPECT_EQ(out[static_cast<size_t>(n)], y0 + (y1 - y0) * f) << n;
    EXPECT_NEAR(out[static_cast<size_t>(n)], 0.9f * y0 + 0.1f * y1, 1e-4f) << n;
  }
}

TEST(BankLine, PerSampleReadTakesEachSamplesDelayFromTheTimeInput) {
  // The line holds the ramp 0, 1, 2, ...; the time input (scaled by 2) moves the read every sample.
  OneLine l(64);
  std::vector<float> in(40), time(40);
  for (size_t n = 0; n < in.size(); ++n) {
    in[n] = static_cast<float>(n) + kPreStageOffset;
    time[n] = 2.0f + 0.125f * static_cast<float>(n % 8);  // 4.0 to 5.75 samples after the scale
  }
  const std::vector<float> out = l.Run(in, LineRead::kFractionPerSample, 0.0f, time, 2.0);
  for (int32_t n = 10; n < 40; ++n) {
    const double t = 2.0 * static_cast<double>(time[static_cast<size_t>(n)]);
    const int32_t d = static_cast<int32_t>(t);
    const float f = static_cast<float>(t - d);
    const float y0 = ThroughTheOffset(static_cast<float>(n - d));
    const float y1 = ThroughTheOffset(static_cast<float>(n - d - 1));
    EXPECT_EQ(out[static_cast<size_t>(n)], y0 + (y1 - y0) * f) << n;
  }
}

TEST(BankLine, FeedbackRepeatsTheDelayedSampleScaledByTheGain) {
  // Delay 4, gain 0.5: the impulse returns at 4, 8, 12 ... halved each time (exact in binary).
  OneLine l(16);
  l.line().SetDelay(4.0, false);
  const std::vector<float> out = l.Run(PreStagedImpulse(20), LineRead::kWhole, 0.5f);
  const float one = ThroughTheOffset(1.0f);
  EXPECT_EQ(out[4], one);
  float expected = one;
  for (int32_t n = 8; n < 20; n += 4) {
    // what was written: y g + offset - offset
    expected = (expected * 0.5f + kPreStageOffset) - kPreStageOffset;
    EXPECT_EQ(out[static_cast<size_t>(n)], expected) << n;
    EXPECT_EQ(out[static_cast<size_t>(n - 1)], 0.0f) << n;
  }
}

TEST(BankLine, DampingActsOnTheFeedbackOnlyAndAnUndampedBlockClearsItsState) {
  // Delay 2, gain 1, damping 0.5: the output is the undamped delayed sample; what goes back into
  // the line is the damping stage's state l := y - (y - l) c.
  OneLine l(8);
  l.line().SetDelay(2.0, false);
  l.line().SetFeedback(1.0f, 0.5f);
  ASSERT_TRUE(l.line().damped());
  std::vector<float> in(6, kPreStageOffset);
  in[0] = 4.0f + kPreStageOffset;
  const std::vector<float> out = l.Run(in, LineRead::kWhole, 1.0f);
  const float x0 = ThroughTheOffset(4.0f);
  EXPECT_EQ(out[2], x0);                     // the impulse itself, not damped
  const float l2 = x0 - (x0 - 0.0f) * 0.5f;  // state after sample 2 (the ones before read 0)
  const float w2 = (l2 * 1.0f + kPreStageOffset) - kPreStageOffset;
  EXPECT_EQ(out[4], w2);  // the damped value comes back after 2 more samples
  EXPECT_NE(l.line().damping_state(), 0.0f);

  // A block with a damping value of exactly 0.0 runs undamped and leaves the state at 0.0; -0.0 is
  // not exactly 0.0 (its bits are not all zero) and keeps the line damped.
  l.line().SetFeedback(1.0f, 0.0f);
  EXPECT_FALSE(l.line().damped());
  l.Run(std::vector<float>(3, kPreStageOffset), LineRead::kWhole, 1.0f);
  EXPECT_EQ(Bits(l.line().damping_state()), 0u);
  l.line().SetFeedback(1.0f, -0.0f);
  EXPECT_TRUE(l.line().damped());
}

TEST(BankLine, AnInputThatIsAlsoTheOutputIsReadBeforeItIsWritten) {
  // In a cascade a line reads the buffer it writes: sample i of the input must be the one the
  // line before left there, not this line's output.
  zq::dsp::DelayLine storage;
  ASSERT_TRUE(storage.Allocate(8));
  BankLine line;
  line.Attach(storage.view());
  line.SetDelay(1.0, false);
  std::vector<float> buffer = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
  LineBlock b{0, line.ReadIndex(0), buffer.data(), buffer.data(), nullptr, 1.0, 0.0f, 5};
  line.ProcessBlock<LineRead::kWhole, false, false>(b);
  // Delay 1: output i is input i - 1 (minus the offset the line takes off).
  EXPECT_EQ(buffer[0], 0.0f);
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(buffer[i], static_cast<float>(1 << (i - 1)) - kPreStageOffset) << i;
  }
}

// ---- Pre-stage ----

TEST(PreStage, WorkedValuesOfEachFilter) {
  const float x[3] = {1.0f, 1.0f, 1.0f};
  struct Case {
    PreFilter filter;
    float expected[3];  // before the offset
  };
  // Volume 0.5, damping 0.5, input 1. Damping 1: the stage gives 0.5, 0.75, 0.875, times the volume;
  // Damping 2: its second stage gives 0.25, 0.5 (0.75 - (0.75 - 0.25) x 0.5), 0.6875 (0.875 -
  // (0.875 - 0.5) x 0.5), times the volume. The damping stages work before the volume.
  const Case cases[] = {
      {PreFilter::kNone, {0.5f, 0.5f, 0.5f}},
      {PreFilter::kDamping1, {0.25f, 0.375f, 0.4375f}},
      {PreFilter::kDamping2, {0.125f, 0.25f, 0.34375f}},
  };
  for (const Case& c : cases) {
    PreStage stage;
    PreStageSettings s;
    s.filter = c.filter;
    s.volume = 0.5f;
    s.damping = 0.5f;
    float out[3];
    stage.Process(s, x, out, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], c.expected[i] + kPreStageOffset) << static_cast<int>(c.filter) << i;
  }
}

TEST(PreStage, TheBiQuadWorksAfterTheVolumeAndKeepsTheOffsetInItsHistory) {
  PreStage stage;
  PreStageSettings s;
  s.filter = PreFilter::kBiQuad;
  s.volume = 0.5f;
  s.biquad.a0 = 1.0f;
  s.biquad.a1 = 0.5f;
  s.biquad.b1 = -0.5f;  // y := u + 0.5 x1 + 0.5 y1 + offset
  const float x[3] = {2.0f, 0.0f, 0.0f};
  float out[3];
  stage.Process(s, x, out, 3);
  const float y0 = 1.0f + kPreStageOffset;
  const float y1 = 0.5f + 0.5f * y0 + kPreStageOffset;
  const float y2 = 0.5f * y1 + kPreStageOffset;
  EXPECT_EQ(out[0], y0);
  EXPECT_EQ(out[1], y1);
  EXPECT_EQ(out[2], y2);
  EXPECT_EQ(stage.biquad().y1, y2);
  EXPECT_EQ(stage.biquad().x1, 0.0f);
  stage.Reset();
  EXPECT_EQ(stage.biquad().y1, 0.0f);
  EXPECT_EQ(stage.biquad().y2, 0.0f);
}

TEST(PreStage, StatesCarryFromCallToCallAndOnlyTheFilterInUseMoves) {
  PreStage stage;
  PreStageSettings s;
  s.filter = PreFilter::kDamping1;
  s.volume = 1.0f;
  s.damping = 0.5f;
  const float x[2] = {1.0f, 1.0f};
  float out[2];
  stage.Process(s, x, out, 1);
  stage.Process(s, x + 1, out + 1, 1);
  EXPECT_EQ(out[1], 0.75f + kPreStageOffset);  // the second call goes on from 0.5
  EXPECT_EQ(stage.damping1().state, 0.75f);
  EXPECT_EQ(stage.damping2().second.state, 0.0f);
  EXPECT_EQ(stage.biquad().y1, 0.0f);
}

// ---- Values of one call ----

TEST(DelayBankValues, DecaySizeAndVolumeWorkedValues) {
  using zq::delaybank::BankVolume;
  using zq::delaybank::DecayFactor;
  using zq::delaybank::SizeRatio;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Master Decay 0 V, 5 V, 10 V (seen as 0.0, 0.5, 1.0): no feedback, 0.75, full.
  EXPECT_EQ(DecayFactor(0.0f), 0.0f);
  EXPECT_EQ(DecayFactor(0.5f), 0.75f);
  EXPECT_EQ(DecayFactor(1.0f), 1.0f);
  EXPECT_EQ(DecayFactor(nan), 0.0f);
  EXPECT_EQ(DecayFactor(1e30f), 0.0f);  // -inf
  // Master Size 1 V is a ratio of 1.0; 0 V gives the floor 0.01, not 0.
  EXPECT_EQ(SizeRatio(0.1f), static_cast<float>(static_cast<double>(0.1f) * 10.0));
  EXPECT_EQ(SizeRatio(0.2f), 2.0f);
  EXPECT_EQ(SizeRatio(0.0f), 0.01f);
  EXPECT_EQ(SizeRatio(-1.0f), 0.01f);
  // Master Volume -10 V: Analogue with Level Compensation OFF gives +1.0, Linear -1.0; a chain that
  // takes the volume as it arrives ignores both compensation and squaring.
  EXPECT_EQ(BankVolume(-1.0f, 1.0f, true, false), 1.0f);
  EXPECT_EQ(BankVolume(-1.0f, 1.0f, false, false), -1.0f);
  EXPECT_EQ(BankVolume(-1.0f, 0.125f, true, true), -1.0f);
  EXPECT_EQ(BankVolume(0.5f, 0.125f, false, false), 0.0625f);
  EXPECT_EQ(BankVolume(0.5f, 0.125f, true, false), 0.03125f);
  EXPECT_EQ(BankVolume(nan, 1.0f, false, false), 0.0f);
  EXPECT_EQ(BankVolume(inf, 1.0f, false, true), 0.0f);
  EXPECT_EQ(BankVolume(1e30f, 8.0f, true, false), 0.0f);  // squared beyond the float range
}

TEST(DelayBankValues, TheRoutingsFeedAndCollectAsTheBankSystemSays) {
  using zq::delaybank::kFromPreStage;
  using zq::delaybank::kRoutingTable;
  const auto& r = kRoutingTable;
  auto at = [&](RoutingKind kind) { return r[static_cast<int32_t>(kind)]; };
  for (int32_t k = 0; k < kLines; ++k) {
    // Parallel: every line from the pre-stage.
    EXPECT_EQ(at(RoutingKind::kParallelMix).lines[k].input, kFromPreStage);
    EXPECT_EQ(at(RoutingKind::kParallelMix).lines[k].output, 0);
    EXPECT_EQ(at(RoutingKind::kParallelMix).lines[k].accumulate, k != 0);
    EXPECT_EQ(at(RoutingKind::kParallelStereo).lines[k].output, k < 4 ? 0 : 1);
    EXPECT_EQ(at(RoutingKind::kParallelStereo).lines[k].accumulate, k != 0 && k != 4);
    EXPECT_EQ(at(RoutingKind::kParallelPerLine).lines[k].output, k);
    EXPECT_FALSE(at(RoutingKind::kParallelPerLine).lines[k].accumulate);
    // Cascades store; each line reads what the line before it wrote, the chains' heads the pre-stage.
    EXPECT_EQ(at(RoutingKind::kCascadeMix).lines[k].input, k == 0 ? kFromPreStage : 0);
    EXPECT_EQ(at(RoutingKind::kCascadeStereo).lines[k].input,
              (k == 0 || k == 4) ? kFromPreStage : at(RoutingKind::kCascadeStereo).lines[k - 1].output);
    EXPECT_EQ(at(RoutingKind::kCascadeStereo).lines[k].output, k < 4 ? 0 : 1);
    EXPECT_EQ(at(RoutingKind::kCascadePerLine).lines[k].input, k == 0 ? kFromPreStage : k - 1);
    EXPECT_EQ(at(RoutingKind::kCascadePerLine).lines[k].output, k);
    for (RoutingKind c : {RoutingKind::kCascadeMix, RoutingKind::kCascadeStereo, RoutingKind::kCascadePerLine})
      EXPECT_FALSE(at(c).lines[k].accumulate);
  }
  // Only the summed chains take Master Volume as it arrives.
  EXPECT_TRUE(at(RoutingKind::kCascadeMix).volume_as_is);
  EXPECT_TRUE(at(RoutingKind::kCascadeStereo).volume_as_is);
  EXPECT_FALSE(at(RoutingKind::kCascadePerLine).volume_as_is);
  EXPECT_FALSE(at(RoutingKind::kParallelMix).volume_as_is);
  EXPECT_FALSE(at(RoutingKind::kParallelStereo).volume_as_is);
  EXPECT_FALSE(at(RoutingKind::kParallelPerLine).volume_as_is);
}

// ---- The whole bank against a per-sample reference ----

struct LineSettings {
  float time;  // Delay Time input as seen
  float feedback;
  float damping;
  bool per_sample;
};

struct BankSettings {
  RoutingKind routing;
  bool fractional;
  PreStageSettings pre_stage;
  float decay;
  double time_scale;
  LineSettings lines[kLines];
};

// The bank written down per sample, in the float operations of its formulas, with each line's
// history kept by absolute time and the routing spelt out per bank system.
class Reference {
 public:
  Reference(const BankSettings& s, int32_t length) : s_(s), length_(length) {}

  // Sample n of the run; out receives what the bank writes to Out1..Out8 (written[k] says whether
  // it writes output k at all).
  void Step(float x, const float* times, float* out, bool* written) {
    const int64_t n = static_cast<int64_t>(history_[0].size());
    const PreStageSettings& p = s_.pre_stage;
    float pre;
    switch (p.filter) {
      case PreFilter::kNone: pre = x * p.volume + kPreStageOffset; break;
      case PreFilter::kDamping1:
        s1_ = x - (x - s1_) * p.damping;
        pre = s1_ * p.volume + kPreStageOffset;
        break;
      case PreFilter::kDamping2:
        s1_ = x - (x - s1_) * p.damping;
        s2_ = s1_ - (s1_ - s2_) * p.damping;
        pre = s2_ * p.volume + kPreStageOffset;
        break;
      default: {
        const float u = x * p.volume;
        const zq::dsp::BiQuadCoefficients& c = p.biquad;
        pre = c.a0 * u + c.a1 * bx1_ + c.a2 * bx2_ - c.b1 * by1_ - c.b2 * by2_ + kPreStageOffset;
        bx2_ = bx1_;
        bx1_ = u;
        by2_ = by1_;
        by1_ = pre;
      }
    }
    float y[kLines];
    for (int32_t k = 0; k < kLines; ++k) {
      const LineSettings& l = s_.lines[k];
      const bool per_sample = s_.fractional && l.per_sample;
      const double t = static_cast<double>(per_sample ? times[k] : l.time) * s_.time_scale;
      const int32_t d = static_cast<int32_t>(t);  // truncated toward zero
      if (!s_.fractional) {
        y[k] = Past(k, n, d);
      } else {
        const float f = static_cast<float>(t - static_cast<double>(d));
        const float y0 = Past(k, n, d);
        const float y1 = Past(k, n, d + 1);
        y[k] = y0 + (y1 - y0) * f;
      }
    }
    for (int32_t k = 0; k < kLines; ++k) {
      const LineSettings& l = s_.lines[k];
      const float gain = zq::FiniteOrZero(l.feedback * s_.decay);
      const float in = Input(k, pre, y);
      float fed = y[k];
      if (Bits(l.damping) != 0) {
        damping_[k] = y[k] - (y[k] - damping_[k]) * l.damping;
        fed = damping_[k];
      } else {
        damping_[k] = 0.0f;
      }
      history_[static_cast<size_t>(k)].push_back(fed * gain + in - kPreStageOffset);
    }
    for (int32_t k = 0; k < kLines; ++k) written[k] = false;
    switch (s_.routing) {
      case RoutingKind::kParallelMix:
        out[0] = y[0];
        for (int32_t k = 1; k < kLines; ++k) out[0] += y[k];
        written[0] = true;
        break;
      case RoutingKind::kParallelStereo:
        out[0] = y[0] + y[1] + y[2] + y[3];
        out[1] = y[4] + y[5] + y[6] + y[7];
        written[0] = written[1] = true;
        break;
      case RoutingKind::kCascadeMix:
        out[0] = y[7];
        written[0] = true;
        break;
      case RoutingKind::kCascadeStereo:
        out[0] = y[3];
        out[1] = y[7];
        written[0] = written[1] = true;
        break;
      default:
        for (int32_t k = 0; k < kLines; ++k) {
          out[k] = y[k];
          written[k] = true;
        }
    }
  }

 private:
  // The input of line k: the pre-stage, or in a cascade the previous line's delayed sample.
  float Input(int32_t k, float pre, const float* y) const {
    switch (s_.routing) {
      case RoutingKind::kCascadeMix:
      case RoutingKind::kCascadePerLine: return k == 0 ? pre : y[k - 1];
      case RoutingKind::kCascadeStereo: return (k == 0 || k == 4) ? pre : y[k - 1];
      default: return pre;
    }
  }
  // What line k wrote `delay` samples before sample n: delays count modulo the length, 0 (or a
  // multiple of it) meaning a full length back; before the first sample the line is silent.
  float Past(int32_t k, int64_t n, int32_t delay) const {
    int64_t back = delay % length_;
    if (back <= 0) back += length_;
    const int64_t when = n - back;
    return when < 0 ? 0.0f : history_[static_cast<size_t>(k)][static_cast<size_t>(when)];
  }

  BankSettings s_;
  int32_t length_;
  std::array<std::vector<float>, kLines> history_;
  float damping_[kLines] = {};
  float s1_ = 0.0f, s2_ = 0.0f;
  float bx1_ = 0.0f, bx2_ = 0.0f, by1_ = 0.0f, by2_ = 0.0f;
};

BankSettings RandomSettings(Random& r) {
  BankSettings s;
  s.routing = static_cast<RoutingKind>(r.Int(0, 5));
  s.fractional = r.Chance(2);
  s.pre_stage.filter = static_cast<PreFilter>(r.Int(0, 3));
  s.pre_stage.volume = r.Float(-1.0f, 1.0f);
  s.pre_stage.damping = r.Float(0.0f, 1.0f);
  s.pre_stage.biquad.a0 = r.Float(-1.0f, 1.0f);
  s.pre_stage.biquad.a1 = r.Float(-0.5f, 0.5f);
  s.pre_stage.biquad.a2 = r.Float(-0.5f, 0.5f);
  s.pre_stage.biquad.b1 = r.Float(-0.4f, 0.4f);
  s.pre_stage.biquad.b2 = r.Float(-0.4f, 0.4f);
  s.decay = r.Float(0.0f, 1.0f);
  s.time_scale = r.Chance(2) ? 1.0 : static_cast<double>(r.Float(0.25f, 3.0f));
  for (LineSettings& l : s.lines) {
    l.time = r.Chance(4) ? static_cast<float>(r.Int(-40, 40)) : r.Float(-30.0f, 60.0f);
    l.feedback = r.Float(-0.9f, 0.9f);
    l.damping = r.Chance(2) ? 0.0f : r.Float(0.0f, 1.0f);
    l.per_sample = r.Chance(3);
  }
  return s;
}

TEST(DelayBankKernel, MatchesThePerSampleReferenceToTheBitInEveryMode) {
  constexpr int32_t kLength = 32;  // short lines: the indexes wrap every few calls
  constexpr int32_t kScratch = 7;  // calls longer than this run in pieces
  constexpr int32_t kSamples = 600;
  constexpr float kUntouched = -123.0f;
  for (uint32_t seed = 1; seed <= 240; ++seed) {
    Random r(seed);
    const BankSettings s = RandomSettings(r);
    zq::dsp::DelayLine storage[kLines];
    for (zq::dsp::DelayLine& line : storage) ASSERT_TRUE(line.Allocate(kLength));
    std::vector<float> scratch(kScratch);
    DelayBankKernel bank;
    bank.SetScratch(scratch.data(), kScratch);
    bank.AttachLines(storage);
    bank.SetTimeScale(s.time_scale);
    for (int32_t k = 0; k < kLines; ++k) {
      bank.line(k).SetFeedback(s.lines[k].feedback, s.lines[k].damping);
      bank.line(k).set_per_sample_time(s.lines[k].per_sample);
      if (!(s.fractional && s.lines[k].per_sample)) bank.SetDelayTime(k, s.lines[k].time, s.fractional);
    }

    // Whole-run buffers; the calls take consecutive pieces of them at growing offsets.
    std::vector<float> audio(kSamples);
    std::array<std::vector<float>, kLines> outputs, times;
    for (float& x : audio) x = r.Float(-1.0f, 1.0f);
    for (int32_t k = 0; k < kLines; ++k) {
      outputs[k].assign(kSamples, kUntouched);
      times[k].resize(kSamples);
      for (float& t : times[k]) t = r.Float(-35.0f, 70.0f);
    }
    float* out_pointers[kLines];
    float* time_pointers[kLines];
    for (int32_t k = 0; k < kLines; ++k) {
      out_pointers[k] = outputs[k].data();
      time_pointers[k] = times[k].data();
    }
    for (int32_t offset = 0; offset < kSamples;) {
      const int32_t count = std::min(kSamples - offset, r.Int(1, 3 * kScratch));
      BankCall call;
      call.audio_in = audio.data();
      call.outputs = out_pointers;
      call.delay_times = time_pointers;
      call.offset = offset;
      call.count = count;
      call.pre_stage = s.pre_stage;
      call.decay = s.decay;
      call.routing = s.routing;
      if (s.fractional)
        bank.Render<true>(call);
      else
        bank.Render<false>(call);
      offset += count;
    }
    EXPECT_EQ(bank.write_position(), (0 - kSamples) & (kLength - 1));

    Reference reference(s, kLength);
    int32_t mismatches = 0;
    for (int32_t n = 0; n < kSamples && mismatches < 3; ++n) {
      float t[kLines], expected[kLines];
      bool written[kLines];
      for (int32_t k = 0; k < kLines; ++k) t[k] = times[k][static_cast<size_t>(n)];
      reference.Step(audio[static_cast<size_t>(n)], t, expected, written);
      for (int32_t k = 0; k < kLines; ++k) {
        const float got = outputs[k][static_cast<size_t>(n)];
        const float want = written[k] ? expected[k] : kUntouched;
        if (Bits(got) != Bits(want)) {
          ++mismatches;
          ADD_FAILURE() << "seed " << seed << " routing " << static_cast<int>(s.routing) << " fractional "
                        << s.fractional << " sample " << n << " Out" << k + 1 << ": " << got << " not " << want;
        }
      }
    }
  }
}

// Eight lines of 16 samples and buffers for calls of up to 16 samples: every input 1.0, every output
// 5.0 until something writes it.
struct SmallBank {
  static constexpr int32_t kSamples = 16;
  explicit SmallBank(bool with_scratch) {
    for (zq::dsp::DelayLine& line : storage) EXPECT_TRUE(line.Allocate(kSamples));
    bank.SetScratch(with_scratch ? scratch.data() : nullptr, kSamples);
    bank.AttachLines(storage);
    for (int32_t k = 0; k < kLines; ++k) {
      outputs[k].assign(kSamples, 5.0f);
      outs[k] = outputs[k].data();
      times[k] = time.data();
    }
  }
  BankCall Call(int32_t count, RoutingKind routing) {
    BankCall call;
    call.audio_in = audio.data();
    call.outputs = outs;
    call.delay_times = times;
    call.offset = 0;
    call.count = count;
    call.decay = 1.0f;
    call.routing = routing;
    return call;
  }

  zq::dsp::DelayLine storage[kLines];
  std::vector<float> scratch = std::vector<float>(kSamples);
  std::vector<float> audio = std::vector<float>(kSamples, 1.0f);
  std::vector<float> time = std::vector<float>(kSamples, 1.0f);
  std::array<std::vector<float>, kLines> outputs;
  float* outs[kLines];
  float* times[kLines];
  DelayBankKernel bank;
};

TEST(DelayBankKernel, WithoutAScratchBufferItRendersNothing) {
  SmallBank b(false);
  b.bank.Render<false>(b.Call(8, RoutingKind::kParallelPerLine));
  for (const std::vector<float>& out : b.outputs)
    for (float v : out) EXPECT_EQ(v, 5.0f);
  EXPECT_EQ(b.bank.write_position(), 0);
}

TEST(DelayBankKernel, ResetsClearTheFiltersAndTheParameters) {
  SmallBank b(true);
  DelayBankKernel& bank = b.bank;
  for (int32_t k = 0; k < kLines; ++k) {
    bank.line(k).SetFeedback(0.5f, 0.5f);
    bank.line(k).set_per_sample_time(true);
  }
  bank.SetTimeScale(2.0);
  bank.SetDelayTime(3, 2.75f, true);
  EXPECT_EQ(bank.line(3).delay_offset(), 5);
  EXPECT_EQ(bank.line(3).delay_fraction(), 0.5f);
  bank.SetDelayTime(3, 1.25f, false);  // a whole-sample update keeps the last fraction
  EXPECT_EQ(bank.line(3).delay_offset(), 2);
  EXPECT_EQ(bank.line(3).delay_fraction(), 0.5f);

  BankCall call = b.Call(10, RoutingKind::kParallelPerLine);
  call.pre_stage.filter = PreFilter::kDamping2;
  call.pre_stage.volume = 1.0f;
  call.pre_stage.damping = 0.5f;
  bank.Render<true>(call);
  EXPECT_NE(bank.pre_stage().damping2().second.state, 0.0f);
  EXPECT_NE(bank.line(0).damping_state(), 0.0f);

  bank.ResetPreFilter();
  EXPECT_EQ(bank.pre_stage().damping2().second.state, 0.0f);
  EXPECT_NE(bank.line(0).damping_state(), 0.0f);  // the lines' damping stays
  bank.ResetFilters();
  for (int32_t k = 0; k < kLines; ++k) EXPECT_EQ(bank.line(k).damping_state(), 0.0f) << k;
  bank.ResetParameters();
  for (int32_t k = 0; k < kLines; ++k) {
    EXPECT_EQ(bank.line(k).delay_offset(), 0);
    EXPECT_EQ(bank.line(k).delay_fraction(), 0.0f);
    EXPECT_EQ(bank.line(k).feedback_value(), 0.0f);
    EXPECT_FALSE(bank.line(k).damped());
    EXPECT_FALSE(bank.line(k).per_sample_time());
  }
  // New lines start the write position again at 0.
  EXPECT_NE(bank.write_position(), 0);
  bank.AttachLines(b.storage);
  EXPECT_EQ(bank.write_position(), 0);
}

}  // namespace
