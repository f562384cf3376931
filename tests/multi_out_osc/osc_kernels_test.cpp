// The oscillator's kernels on their own, without the host: expected values from integer phase
// arithmetic, exact table-point positions, the generators' integer recurrences and the worked
// examples of the oscillator (a 440 Hz sine, 45 harmonics under 20 kHz, a sync edge at 0.75).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "audio/multi_out_osc/osc_kernels.h"
#include "common/precision.h"
#include "common/signal.h"

namespace {

namespace osc = zq::osc;

const long double kPi = 3.141592653589793238462643383279502884L;
const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

uint32_t Bits(float f) { return zq::FloatBits(f); }

// A table whose point i holds i (0..512): a read at point i and fraction f is i + f rounded once.
std::vector<float> RampTable() {
  std::vector<float> t(osc::kSinePoints + 3, -99.0f);
  for (int i = 0; i < osc::kSinePoints; ++i) t[static_cast<size_t>(i)] = static_cast<float>(i);
  return t;
}
float RampAt(uint32_t point, double fraction) { return static_cast<float>(static_cast<double>(point) + fraction); }
float RampAtPhase(uint32_t p) { return RampAt(p >> 23, (p & 0x7FFFFFu) / 8388608.0); }
float RampAtPoints(double position) {
  const double below = std::floor(position);
  const int64_t whole = static_cast<int64_t>(below);
  return RampAt(static_cast<uint32_t>(((whole % 512) + 512) % 512), position - below);
}

TEST(SignalRounding, TiesToEvenOverTheWholeSixtyFourBitRange) {
  struct Case {
    double x;
    int64_t expected;
  };
  const Case cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {2.4999999999999996, 2},
      {4503599627370495.5, 4503599627370496},  // 2^52 - 0.5: a tie, to the even neighbour above
      {4503599627370494.5, 4503599627370494},
      {9223372036854774784.0, INT64_C(9223372036854774784)},  // the largest double below 2^63
      {-9223372036854774784.0, -INT64_C(9223372036854774784)},
      {9223372036854775808.0, INT64_MIN},  // 2^63 and beyond do not fit
      {-9223372036854775808.0, INT64_MIN},
      {1e300, INT64_MIN},
      {std::numeric_limits<double>::quiet_NaN(), INT64_MIN},
      {std::numeric_limits<double>::infinity(), INT64_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(zq::RoundTiesEvenToInt64(c.x), c.expected) << c.x;

  // The 32-bit form keeps its range: beyond it (and NaN) the x86 answer INT32_MIN.
  const std::pair<double, int32_t> narrow[] = {{2147483647.4, 2147483647},
                                               {2147483647.5, INT32_MIN},
                                               {-2147483647.5, -2147483647 - 1},
                                               {-2147483648.5, INT32_MIN},
                                               {-3.5, -4},
                                               {3.5, 4},
                                               {std::nan(""), INT32_MIN}};
  for (const auto& c : narrow) EXPECT_EQ(zq::RoundTiesEvenToInt(c.first), c.second) << c.first;
}

// Fixed point: the phase as 32 bits, the index its top 9 bits, the fraction its low 23.
TEST(OscKernels, FixedPointWavesStepAThirtyTwoBitPhase) {
  const std::vector<float> ramp = RampTable();
  const int32_t count = 300;
  std::vector<float> level(count), out(count, -7.0f);
  for (int32_t s = 0; s < count; ++s) level[static_cast<size_t>(s)] = (s % 3 == 0) ? 1.0f : (s % 3 == 1 ? 0.5f : -2.0f);

  // A step of 0x01234567.5 / 2^32 cycles: a tie, rounded to the even 0x01234568; the start phase
  // 0.75 and -0.25 are the same 32-bit phase 0xC0000000.
  const double increment = (static_cast<double>(0x01234567u) + 0.5) / 4294967296.0;
  for (double start : {0.75, -0.25}) {
    osc::TableWave wave;
    wave.set_phase(start);
    wave.RenderFixed<osc::WaveShape::kShape>(ramp.data(), increment, 0.0f, level.data(), out.data(), count);
    uint32_t p = 0xC0000000u;
    for (int32_t s = 0; s < count; ++s) {
      ASSERT_EQ(Bits(out[static_cast<size_t>(s)]), Bits(RampAtPhase(p) * level[static_cast<size_t>(s)])) << s;
      p += 0x01234568u;
    }
    EXPECT_EQ(wave.phase(), static_cast<int32_t>(p) / 4294967296.0);
    EXPECT_GE(wave.phase(), -0.5);
    EXPECT_LT(wave.phase(), 0.5);
  }

  // A pulse: the read a width ahead minus the read at the phase; widths of 0 and of a whole cycle
  // read the same point twice.
  for (float width : {0.25f, 0.0f, 1.0f, -0.125f}) {
    osc::TableWave wave;
    wave.RenderFixed<osc::WaveShape::kPulse>(ramp.data(), increment, width, level.data(), out.data(), count);
    const uint32_t ahead = static_cast<uint32_t>(static_cast<int64_t>(std::ldexp(static_cast<double>(width), 32)));
    uint32_t p = 0;
    for (int32_t s = 0; s < count; ++s) {
      const float expected = (RampAtPhase(p + ahead) - RampAtPhase(p)) * level[static_cast<size_t>(s)];
      ASSERT_EQ(Bits(out[static_cast<size_t>(s)]), Bits(expected)) << "width " << width << " sample " << s;
      if (width == 0.0f || width == 1.0f) {
        ASSERT_EQ(out[static_cast<size_t>(s)], 0.0f);
      }
      p += 0x01234568u;
    }
  }
}

// The oscillator's first worked value: a 440 Hz sine at 44100 Hz peaks at 0.5.
TEST(OscKernels, FixedPointSineAt440Hz) {
  float sine[osc::kSinePoints];
  osc::FillSineTable(sine);
  const int32_t count = 4096;
  std::vector<float> level(count, 1.0f), out(count);
  osc::TableWave wave;
  // Two calls: the phase carries over.
  wave.RenderFixed<osc::WaveShape::kShape>(sine, 440.0 / 44100.0, 0.0f, level.data(), out.data(), 1000);
  wave.RenderFixed<osc::WaveShape::kShape>(sine, 440.0 / 44100.0, 0.0f, level.data(), out.data() + 1000, count - 1000);
  long double worst = 0.0L;
  float peak = 0.0f;
  for (int32_t s = 0; s < count; ++s) {
    const long double expected = 0.5L * std::sin(2.0L * kPi * 440.0L / 44100.0L * s);
    worst = std::max(worst, std::fabs(out[static_cast<size_t>(s)] - expected));
    peak = std::max(peak, std::fabs(out[static_cast<size_t>(s)]));
  }
  EXPECT_LT(worst, 3e-5L);
  EXPECT_LE(peak, 0.5f);
  EXPECT_GT(peak, 0.49998f);
}

// Floating: positions in table points, any position wrapping into the cycle (negative ones too).
TEST(OscKernels, FloatingWavesReadAnyPositionAndWrapThePhase) {
  const std::vector<float> ramp = RampTable();
  const int32_t count = 40;
  std::vector<float> level(count, 1.0f), out(count), width(count);
  for (int32_t s = 0; s < count; ++s) {
    level[static_cast<size_t>(s)] = s % 2 == 0 ? 1.0f : 0.25f;
    width[static_cast<size_t>(s)] = s % 4 == 0 ? 0.5f : (s % 4 == 1 ? 1.0f : (s % 4 == 2 ? -0.375f : 3.0f));
  }
  struct Case {
    double start;  // cycles
    double step;   // table points per sample
  };
  const Case cases[] = {{0.875, 100.25}, {0.875, -300.5}, {0.0, 511.75}, {0.5, 0.0}, {0.125, 1e9 + 0.5}};
  for (const Case& c : cases) {
    osc::TableWave shape;
    shape.set_phase(c.start);
    shape.RenderPoints<osc::WaveShape::kShape>(ramp.data(), osc::ConstantStep{c.step}, nullptr, level.data(),
                                               out.data(), count);
    double position = c.start * 512.0;
    for (int32_t s = 0; s < count; ++s) {
      ASSERT_EQ(Bits(out[static_cast<size_t>(s)]), Bits(RampAtPoints(position) * level[static_cast<size_t>(s)]))
          << c.step << " sample " << s;
      position += c.step;
    }
    const double cycles = position / 512.0;
    EXPECT_EQ(shape.phase(), cycles - std::floor(cycles)) << c.step;
    EXPECT_GE(shape.phase(), 0.0);
    EXPECT_LT(shape.phase(), 1.0);

    osc::TableWave pulse;
    pulse.set_phase(c.start);
    pulse.RenderPoints<osc::WaveShape::kPulse>(ramp.data(), osc::ConstantStep{c.step}, width.data(), level.data(),
                                               out.data(), count);
    position = c.start * 512.0;
    for (int32_t s = 0; s < count; ++s) {
      const float w = width[static_cast<size_t>(s)];
      const float ahead = RampAtPoints(position + 512.0 * static_cast<double>(w));
      const float expected = (ahead - RampAtPoints(position)) * level[static_cast<size_t>(s)];
      ASSERT_EQ(Bits(out[static_cast<size_t>(s)]), Bits(expected)) << c.step << " sample " << s;
      if (w == 1.0f || w == 3.0f) {
        ASSERT_EQ(out[static_cast<size_t>(s)], 0.0f) << "whole cycles ahead: the same point";
      }
      position += c.step;
    }
  }
}

TEST(OscKernels, PerSampleStepsAreTheRootStepTimesTheTuning) {
  const std::vector<float> ramp = RampTable();
  const float root_steps[] = {10.0f, 20.0f, 0.5f, 4.0f, 100.0f, 0.0f};
  const float tuning[] = {0.1f, 0.25f, 2.0f, -3.0f, 0.5f, 1.0f};
  const float level[] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  float out[6];
  osc::TableWave wave;
  wave.RenderPoints<osc::WaveShape::kShape>(ramp.data(), osc::TunedSteps{root_steps, tuning}, nullptr, level, out, 6);
  double position = 0.0;
  for (int s = 0; s < 6; ++s) {
    EXPECT_EQ(Bits(out[s]), Bits(RampAtPoints(position))) << s;
    position += static_cast<double>(root_steps[s]) * static_cast<double>(tuning[s]);  // the float 0.1 widened exactly
  }
  EXPECT_EQ(wave.phase(), position / 512.0 - std::floor(position / 512.0));

  // A step that is not finite: the reads stay on the table (point 0) and the phase restarts at 0.
  const float bad[] = {1.0f, kNan, 1.0f, kInf, 1.0f, 1.0f};
  wave.Reset();
  wave.RenderPoints<osc::WaveShape::kShape>(ramp.data(), osc::TunedSteps{bad, tuning}, nullptr, level, out, 6);
  for (int s = 2; s < 6; ++s) EXPECT_EQ(out[s], 0.0f) << s;
  EXPECT_EQ(wave.phase(), 0.0);
}

TEST(OscKernels, NoiseContinuesTheXorAddSequenceFromItsSeed) {
  osc::NoiseWave noise;
  noise.Reset();
  const int32_t count = 1024;
  std::vector<float> level(count), out(count);
  for (int32_t s = 0; s < count; ++s) level[static_cast<size_t>(s)] = s < 512 ? 1.0f : 0.5f;
  noise.Render(level.data(), out.data(), 100);  // one call cut in two gives the same samples
  noise.Render(level.data() + 100, out.data() + 100, count - 100);
  uint32_t s0 = 0xEFCDAB89u, s1 = 0x67453201u;
  for (int32_t s = 0; s < count; ++s) {
    s1 ^= s0;
    s0 += s1;
    const float value = static_cast<float>(static_cast<int32_t>(s0) / 4294967296.0L);
    ASSERT_EQ(Bits(out[static_cast<size_t>(s)]), Bits(value * level[static_cast<size_t>(s)])) << s;
    ASSERT_GE(value, -0.5f);
    ASSERT_LE(value, 0.5f);
  }
  EXPECT_EQ(noise.random().s0, s0);
  EXPECT_EQ(noise.random().s1, s1);
}

TEST(OscKernels, DriftRandomIsTheLibrarySequenceScaledToOnePointFivePercent) {
  zq::ExtendedPrecisionScope extended;  // the reference product needs all 64 bits of long double
  osc::DriftRandom random;
  uint32_t seed = 554284u;
  const long double scale = static_cast<long double>(6.984919e-12f);
  float lowest = 0.0f, highest = 0.0f;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 196314165u + 907633515u;
    const float expected = static_cast<float>(static_cast<int32_t>(seed) * scale);
    const float r = random.Draw();
    ASSERT_EQ(Bits(r), Bits(expected)) << i;
    lowest = std::min(lowest, r);
    highest = std::max(highest, r);
  }
  EXPECT_EQ(random.seed(), seed);
  EXPECT_GE(lowest, -0.015f);
  EXPECT_LE(highest, 0.015f);
  EXPECT_LT(lowest, -0.0149f);
  EXPECT_GT(highest, 0.0149f);
}

// Draws that a test chooses.
struct ListedDraws {
  std::vector<float> values;
  size_t next = 0;
  float Draw() { return values[next++ % values.size()]; }
};

TEST(OscKernels, DriftMovesByEqualStepsOncePerCallAndArrivesAfterAPeriod) {
  struct PeriodCase {
    uint32_t period, block, expected_period, expected_blocks;
  };
  // 0.01 s at 44100 Hz (441 samples) is raised to a block of 1024; 1 s is 43 whole blocks.
  const PeriodCase periods[] = {
      {441, 1024, 1024, 1}, {44100, 1024, 44100, 43}, {4096, 1024, 4096, 4}, {0, 1, 1, 1}, {5, 0, 5, 5}};
  for (const PeriodCase& c : periods) {
    osc::Drift d;
    d.Reset(c.period, c.block);
    EXPECT_EQ(d.period(), c.expected_period) << c.period << " / " << c.block;
    EXPECT_EQ(d.blocks(), c.expected_blocks) << c.period << " / " << c.block;
  }

  osc::Drift drift;
  drift.Reset(4096, 1024);
  ListedDraws draws{{0.01f, -0.012f}};
  // A period of four blocks: the first call after the counter ran out draws 1.01 and steps a
  // quarter of the way; the fifth draws 0.988 and turns back.
  drift.Expire();
  float previous = drift.factor();
  for (int call = 1; call <= 8; ++call) {
    drift.Advance(1024, 1.0f, draws);
    const float target = call <= 4 ? 1.0f + 0.01f : 1.0f - 0.012f;
    EXPECT_EQ(drift.target(), target) << call;
    const float moved = drift.factor() - previous;
    EXPECT_NEAR(std::fabs(moved), drift.step(), 2.4e-7f) << call;
    EXPECT_EQ(moved > 0.0f, call <= 4) << call;
    if (call == 4 || call == 8) {
      EXPECT_NEAR(drift.factor(), target, 2.4e-7f) << "arrived after one period";
    }
    previous = drift.factor();
  }

  // A factor never passes its target, and a depth of 10 V keeps it within 1 +/- 1.5 %.
  osc::DriftRandom random;
  drift.Reset(44100, 1024);
  drift.Expire();
  float lowest = 1.0f, highest = 1.0f;
  for (int call = 0; call < 43 * 300; ++call) {
    const float before = drift.factor();
    drift.Advance(1024, 1.0f, random);
    const float t = drift.target();
    ASSERT_TRUE(before <= t ? drift.factor() <= t : drift.factor() >= t) << call;
    lowest = std::min(lowest, drift.factor());
    highest = std::max(highest, drift.factor());
  }
  EXPECT_GE(lowest, 0.985f);
  EXPECT_LE(highest, 1.015f);
  EXPECT_LT(lowest, 0.99f);
  EXPECT_GT(highest, 1.01f);

  // A depth that makes the target not finite leaves it at 1.0; Centre is back in tune at once.
  for (float depth : {kNan, kInf, -kInf}) {
    drift.Expire();
    ListedDraws one{{0.01f}};
    drift.Advance(1024, depth, one);
    EXPECT_EQ(drift.target(), 1.0f) << depth;
    EXPECT_TRUE(std::isfinite(drift.factor())) << depth;
  }
  drift.Centre();
  EXPECT_EQ(drift.factor(), 1.0f);
}

TEST(OscKernels, HarmonicLimitTruncatesBetweenOneAndTheSetting) {
  struct Case {
    float limit, x;
    int32_t setting, expected;
  };
  const Case cases[] = {
      {20000.0f, 440.0f, 256, 45},  // the worked value: 20000 / 440
      {2000.0f, 440.0f, 256, 4},     {20000.0f, 880.0f, 256, 22},
      {1.0f, 440.0f, 256, 1},         // no whole harmonic fits: the fundamental stays
      {20000.0f, 10.0f, 30, 30},      // 2000 harmonics would fit: the setting
      {3000.0f, 100.0f, 30, 30},      // exactly the setting
      {20000.0f, 0.0f, 256, 256},     // an infinite quotient does not fit: the setting
      {20000.0f, -440.0f, 256, 256},  // negative: the setting (compared as unsigned)
      {20000.0f, kNan, 100, 100},    {20000.0f, kInf, 100, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(osc::LimitHarmonics(c.limit, c.x, c.setting), c.expected) << c.limit << " / " << c.x;
}

TEST(OscKernels, OctaveAndLinearStepsOfTheRoot) {
  osc::PitchTables tables;
  osc::FillFrequencyTable(tables.frequency);
  osc::FillPowerOfTwoTable(tables.power_of_two);
  osc::FillExpSegmentTable(tables.exp_segments, 13.75 / 44100.0);
  // 0.5 is 440 Hz; 1.5 / 512 is 7.5 steps of 1/256 octave: rounded down to point 7, fraction 0.5
  // (to nearest it would be point 8, fraction -0.5, a curvature of about 1e-6 away).
  const float roots[] = {0.5f, 1.5f / 512.0f, 0.6f};
  float steps[3];
  zq::ExtendedPrecisionScope extended;
  osc::FillOctaveSteps(tables, roots, 5120.0, steps, 3);
  EXPECT_NEAR(steps[0] / (440.0L / 44100.0L * 5120.0L), 1.0L, 2e-7L);
  const long double s = 13.75L / 44100.0L;
  const long double here = std::pow(2.0L, 7.0L / 256.0L), next = std::pow(2.0L, 8.0L / 256.0L);
  EXPECT_NEAR(steps[1] / ((here + 0.5L * (next - here)) * s * 5120.0L), 1.0L, 2e-7L) << "floor: point 7, fraction 0.5";
  EXPECT_NEAR(steps[2] / (880.0L / 44100.0L * 5120.0L), 1.0L, 2e-7L);

  const float linear_roots[] = {0.044f, 0.5f, -0.25f};
  const double factor_points = 0.25 * 5120.0;
  osc::FillLinearSteps(linear_roots, factor_points, steps, 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(steps[i], static_cast<float>(static_cast<double>(linear_roots[i]) * 1280.0)) << i;
}

TEST(OscKernels, SyncEdgesCutTheCallAtRisingEdgesOnly) {
  const int32_t count = 300;
  std::vector<float> sync(count);
  for (int32_t s = 0; s < count; ++s) {
    float v = -0.1f;
    if (s >= 100 && s < 150) v = 0.3f;
    if (s >= 150 && s < 200) v = -0.0f;  // the pattern 0x80000000 is negative: low
    if (s == 200) v = 0.0f;              // 0 is not above 0: low
    if (s > 200 && s < 250) v = 1e-45f;  // the smallest subnormal is above 0: an edge at 201
    if (s >= 250 && s < 260) v = kNan;   // NaN is never high
    if (s >= 260) v = kInf;              // an edge at 260 after NaN
    sync[static_cast<size_t>(s)] = v;
  }
  std::vector<std::pair<int32_t, int32_t>> stretches;
  std::vector<int32_t> edges;
  osc::SyncEdges walker;
  const auto stretch = [&](int32_t start, int32_t length) { stretches.emplace_back(start, length); };
  const auto edge = [&](int32_t s, uint32_t previous, uint32_t current) {
    edges.push_back(s);
    EXPECT_EQ(previous, Bits(sync[static_cast<size_t>(s - 1)])) << s;
    EXPECT_EQ(current, Bits(sync[static_cast<size_t>(s)])) << s;
    EXPECT_EQ(stretches.back().first + stretches.back().second, s) << "the run before the edge comes first";
  };
  walker.Walk(sync.data(), count, stretch, edge);
  EXPECT_EQ(edges, (std::vector<int32_t>{100, 201, 260}));
  EXPECT_EQ(stretches, (std::vector<std::pair<int32_t, int32_t>>{{0, 100}, {100, 101}, {201, 59}, {260, 40}}));
  EXPECT_EQ(walker.previous(), Bits(kInf));

  // The next call goes on from a high sample: no edge at its start. After Reset the sample before
  // counts as -1.0, so a high first sample is an edge with no run before it.
  stretches.clear();
  edges.clear();
  walker.Walk(sync.data() + 260, 40, stretch, edge);
  EXPECT_TRUE(edges.empty());
  EXPECT_EQ(stretches, (std::vector<std::pair<int32_t, int32_t>>{{0, 40}}));
  stretches.clear();
  walker.Reset();
  walker.Walk(sync.data() + 260, 40, stretch, [&](int32_t s, uint32_t previous, uint32_t) {
    edges.push_back(s);
    EXPECT_EQ(previous, 0xBF800000u);
  });
  EXPECT_EQ(edges, (std::vector<int32_t>{0}));
  EXPECT_EQ(stretches, (std::vector<std::pair<int32_t, int32_t>>{{0, 40}}));
}

TEST(OscKernels, SyncPhaseIsThePartOfTheSamplePastTheCrossing) {
  struct Case {
    double increment;
    float previous, current;
    double expected;
  };
  const double inc = 440.0 / 44100.0;
  const Case cases[] = {
      {inc, -0.25f, 0.75f, 0.75 * inc},
      {inc, -0.0f, 0.5f, inc},  // the crossing at the previous sample: a whole period passed
      {inc, -1.0f, 1e-45f, inc * static_cast<double>(1e-45f)},  // a subnormal: cur - prev rounds to 1
      {inc, -kInf, 1.0f, 0.0},                                  // an infinite fall: the crossing is at the edge sample
      {std::numeric_limits<double>::infinity(), -0.25f, 0.75f, 0.0},  // not finite: 0
      {inc, -3e38f, 3e38f, 0.0},                                      // cur - prev overflows, the part is 0
  };
  for (const Case& c : cases) {
    const double phase = osc::SyncPhase(c.increment, Bits(c.previous), Bits(c.current));
    EXPECT_EQ(phase, c.expected) << c.previous << " -> " << c.current;
  }
  // The worked value: prev -0.1, cur 0.3: three quarters of the root's increment.
  EXPECT_NEAR(osc::SyncPhase(inc, Bits(-0.1f), Bits(0.3f)) / inc, 0.75, 1e-7);
}

}  // namespace
