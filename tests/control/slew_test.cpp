// The glide's slews alone, without the test host: worked values of the exponential and linear
// slews, the flush of tiny values, the extended state, and bit patterns kept through the slews.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "common/signal.h"
#include "control/glide/slew.h"

namespace {

using zq::glide::ExponentialSlew;
using zq::glide::LinearSlew;

// Bit patterns go in and out of float slots through memory (a float returned on i386 passes the
// x87 stack, which quiets a signalling NaN).
uint32_t Bits(const float& f) { return zq::LoadBits(&f); }

constexpr uint32_t kSignallingNaN = 0x7FA00001u;

// Non-Linear, "Rise (ms)" 0.1 (1 ms) at 44100 Hz: e^(-400/4410), about 0.9133.
TEST(ExponentialSlew, CoefficientOfOneMillisecond) {
  const float c = ExponentialSlew::Coefficient(0.1f, 44100.0f);
  EXPECT_NEAR(c, 0.9133, 1e-4);
  EXPECT_NEAR(c, static_cast<double>(std::exp(-400.0L / (44100.0L * 0.1L))), 1e-7);
  // Times below 1 microsecond, negative and NaN times take 1 microsecond.
  const float shortest = ExponentialSlew::Coefficient(0.0001f, 44100.0f);
  EXPECT_GT(shortest, 0.0f);
  EXPECT_LT(shortest, 1.0f);
  for (float t : {0.0f, 0.00005f, -3.0f, -INFINITY, NAN}) {
    EXPECT_EQ(ExponentialSlew::Coefficient(t, 44100.0f), shortest) << t;
  }
}

// A step from 0 to 1 leaves c^n after n samples (1.8 % after the time's 44 samples); a fall uses
// the fall coefficient.
TEST(ExponentialSlew, StepResponseRisesAndFallsWithItsOwnCoefficient) {
  const float rise = ExponentialSlew::Coefficient(0.1f, 44100.0f);
  const float fall = ExponentialSlew::Coefficient(1.0f, 44100.0f);
  ExponentialSlew slew;
  slew.set_coefficients(rise, fall);
  std::vector<float> ones(1000, 1.0f), zeros(1000, 0.0f), out(1000);
  float y = 0.0f;
  slew.Process<false>(&y, ones.data(), out.data(), 1000);
  for (int32_t n : {1, 2, 10, 44, 441, 1000}) {
    const long double left = std::pow(static_cast<long double>(rise), static_cast<long double>(n));
    EXPECT_NEAR(out[n - 1], static_cast<double>(1.0L - left), 2e-6) << n;
  }
  EXPECT_NEAR(1.0f - out[43], 0.018, 0.001);
  EXPECT_EQ(y, out[999]);
  slew.Process<false>(&y, zeros.data(), out.data(), 100);
  const long double start = static_cast<long double>(1.0L - std::pow(static_cast<long double>(rise), 1000.0L));
  EXPECT_NEAR(out[99], static_cast<double>(start * std::pow(static_cast<long double>(fall), 100.0L)), 2e-6);
}

// Towards 0 the output reaches exact 0 and never passes through denormal floats; larger values
// pass the flush unchanged.
TEST(ExponentialSlew, TinyValuesFlushToZeroWithoutDenormals) {
  ExponentialSlew slew;
  const float c = ExponentialSlew::Coefficient(0.01f, 44100.0f);  // 100 microseconds
  slew.set_coefficients(c, c);
  std::vector<float> zeros(4096, 0.0f), out(4096);
  float y = 0.5f;
  slew.Process<false>(&y, zeros.data(), out.data(), 4096);
  bool reached = false;
  for (float v : out) {
    EXPECT_NE(std::fpclassify(v), FP_SUBNORMAL) << v;
    if (v == 0.0f) reached = true;
    if (reached) {
      EXPECT_EQ(Bits(v), 0u) << "stays at +0";
    }
  }
  EXPECT_TRUE(reached);
  // One sample from 0.5 towards 0.5 is 0.5 to the bit.
  ExponentialSlew still;
  still.set_coefficients(c, c);
  float half = 0.5f;
  float x = 0.5f;
  float o = 0.0f;
  still.Process<false>(&half, &x, &o, 1);
  EXPECT_EQ(o, 0.5f);
}

// Glides to targets at or above 128 from the far side end within 0.00001: the extended state keeps
// converging where a float-only state stops one float short.
TEST(ExponentialSlew, ExtendedStateReachesLargeTargets) {
  const float c = ExponentialSlew::Coefficient(20.0f, 44100.0f);  // 200 ms
  struct Case {
    float from, to;
  };
  for (const Case& k : {Case{130.0f, 128.0f}, Case{0.0f, 256.0f}, Case{1000.0f, 700.0f}}) {
    ExponentialSlew slew;
    slew.set_coefficients(c, c);
    std::vector<float> in(1024, k.to), out(1024);
    float y = k.from;
    for (int32_t call = 0; call < 400; ++call) slew.Process<false>(&y, in.data(), out.data(), 1024);
    EXPECT_LT(std::fabs(k.to - y), 0.00001f) << k.to;
    float plain = k.from;  // the same recursion in float only
    for (int32_t i = 0; i < 400 * 1024; ++i) plain = k.to + (plain - k.to) * c;
    if (k.from > k.to && k.to >= 128.0f) {
      EXPECT_GE(std::fabs(k.to - plain), 0.00001f) << "float only stops one float short";
    }
  }
}

// A glide value set between calls (a reset load, the pass-through) replaces the extended state;
// the same value as the last call left continues it.
TEST(ExponentialSlew, ValueSetElsewhereReplacesTheExtendedState) {
  const float c = ExponentialSlew::Coefficient(1.0f, 44100.0f);
  ExponentialSlew slew;
  slew.set_coefficients(c, c);
  std::vector<float> in(64, 1.0f), out(64);
  float y = 0.0f;
  slew.Process<false>(&y, in.data(), out.data(), 64);
  float moved = 0.25f;
  float x = 0.25f;
  float o = 0.0f;
  slew.Process<false>(&moved, &x, &o, 1);
  EXPECT_EQ(o, 0.25f) << "starts from the value handed in";

  // Two calls of 32 give the 64 samples of one call.
  ExponentialSlew whole, halves;
  whole.set_coefficients(c, c);
  halves.set_coefficients(c, c);
  std::vector<float> a(64), b(64);
  float ya = 0.0f, yb = 0.0f;
  whole.Process<false>(&ya, in.data(), a.data(), 64);
  halves.Process<false>(&yb, in.data(), b.data(), 32);
  halves.Process<false>(&yb, in.data() + 32, b.data() + 32, 32);
  for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(Bits(a[i]), Bits(b[i])) << i;
}

// "+/+" with an input of -0.3: both slews go towards 0.3.
TEST(Slews, FoldedInputIsTheMagnitude) {
  std::vector<float> in(20000, -0.3f), out(20000);
  ExponentialSlew exponential;
  const float c = ExponentialSlew::Coefficient(0.1f, 44100.0f);
  exponential.set_coefficients(c, c);
  float y = 0.0f;
  exponential.Process<true>(&y, in.data(), out.data(), 20000);
  EXPECT_NEAR(y, 0.3f, 1e-6);
  LinearSlew linear;
  linear.set_steps(0.001f, 0.001f);
  y = 0.0f;
  linear.Process<true>(&y, in.data(), out.data(), 20000);
  EXPECT_EQ(y, 0.3f);
}

// Rate: 0.1 (1 V) in t x k samples; Time: the distance in t x k samples.
TEST(LinearSlew, StepsOfRateAndTime) {
  const float k = 441.0f;  // samples per hundredth of a second at 44100 Hz
  EXPECT_NEAR(LinearSlew::RateStep(0.1f, k), 0.1 / (0.1 * 441.0 + 0.1), 3e-9);
  EXPECT_NEAR(LinearSlew::TimeStep(0.5f, 1.0f, k), 0.5 / 441.5, 1e-9);
  // No time: one step of 1.0 in Rate and the whole distance in Time; negative and NaN times are
  // no time.
  for (float t : {0.0f, -0.5f, -INFINITY, NAN}) {
    EXPECT_EQ(LinearSlew::RateStep(t, k), 1.0f) << t;
    EXPECT_EQ(LinearSlew::TimeStep(0.25f, t, k), 1.0f) << t;
  }
  EXPECT_EQ(Bits(LinearSlew::TimeStep(0.0f, 0.0f, k)), 0u) << "no time over no distance: the output stays";
}

// Steps of 1/8 and 1/4 are exact: the rise reaches its input after 8 samples, the fall after 4,
// and each stops on the input.
TEST(LinearSlew, MovesByItsStepAndStopsOnTheInput) {
  LinearSlew slew;
  slew.set_steps(0.125f, 0.25f);
  std::vector<float> in(12, 1.0f), out(12);
  float y = 0.0f;
  slew.Process<false>(&y, in.data(), out.data(), 12);
  for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(out[i], std::fmin(0.125f * static_cast<float>(i + 1), 1.0f)) << i;
  std::fill(in.begin(), in.end(), 0.0f);
  slew.Process<false>(&y, in.data(), out.data(), 12);
  for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(out[i], std::fmax(1.0f - 0.25f * static_cast<float>(i + 1), 0.0f)) << i;
  EXPECT_EQ(y, 0.0f);
}

// Towards a static target out of reach for the whole call: a straight ramp of n steps; a target
// within reach is met and held as sample by sample.
TEST(LinearSlew, RampTowardsAStaticTarget) {
  LinearSlew slew;
  slew.set_steps(1.0f / 64.0f, 1.0f / 32.0f);
  std::vector<float> in(16, 1.0f), out(16);
  float y = 0.0f;
  slew.ProcessTowards<false>(&y, 1.0f, in.data(), out.data(), 16);
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(out[i], static_cast<float>(i + 1) / 64.0f) << i;
  EXPECT_EQ(y, 0.25f);
  std::fill(in.begin(), in.end(), 0.0f);
  slew.ProcessTowards<false>(&y, 0.0f, in.data(), out.data(), 16);  // 8 steps down reach 0
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(out[i], std::fmax(0.25f - static_cast<float>(i + 1) / 32.0f, 0.0f)) << i;
  EXPECT_EQ(Bits(y), 0u);
}

// A value the slews hand through from the input keeps its bit pattern: a signalling NaN the linear
// slew stops on, the pass-through's -0 and NaN, and its magnitude with only the sign bit cleared.
TEST(Slews, InputValuesKeepTheirBits) {
  LinearSlew linear;
  linear.set_steps(0.5f, 0.5f);
  float in[3] = {0.25f, 0.0f, 0.0f};
  zq::StoreBits(&in[1], kSignallingNaN);
  zq::StoreBits(&in[2], kSignallingNaN);
  float out[3] = {};
  float y = 0.0f;
  linear.Process<false>(&y, in, out, 3);
  EXPECT_EQ(Bits(out[0]), Bits(0.25f));
  EXPECT_EQ(Bits(out[1]), kSignallingNaN);
  EXPECT_EQ(Bits(y), kSignallingNaN);

  float through[4] = {-0.0f, 0.0f, 0.0f, -2.5f};
  zq::StoreBits(&through[1], kSignallingNaN);
  zq::StoreBits(&through[2], 0xFFC00001u);
  float copy[4] = {};
  zq::glide::PassThrough<false>(&y, through, copy, 4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Bits(copy[i]), Bits(through[i])) << i;
  EXPECT_EQ(y, -2.5f);
  zq::glide::PassThrough<true>(&y, through, copy, 4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Bits(copy[i]), Bits(through[i]) & 0x7FFFFFFFu) << i;
  EXPECT_EQ(y, 2.5f);
}

}  // namespace
