// The oscillator's tables and lookups, checked directly against long double references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common/dsp/osc_tables.h"
#include "common/precision.h"
#include "set_reference.h"

namespace {

namespace osc = zq::osc;

// Recomputes the oscillator's sine, pitch and harmonic tables in long double, or takes stored bit
// patterns, and compares the library's tables and lookups with them. Except for the amplitude
// rules, each test starts from a Tables object that holds the sine and the pitch tables. Harmonic
// sets are built on top: amplitudes are filled first, then summed over that sine. The last tests
// feed the lookups wrapped, out-of-range, infinite and NaN input.
const long double kPi = 3.141592653589793238462643383279502884L;

struct Tables {
  float sine[osc::kSinePoints];
  osc::PitchTables pitch;
  // Only the segment table depends on the rate: its scale 13.75 / rate is the increment in cycles
  // per sample at pitch 0.
  explicit Tables(float rate) {
    osc::FillSineTable(sine);
    osc::FillFrequencyTable(pitch.frequency);
    osc::FillPowerOfTwoTable(pitch.power_of_two);
    osc::FillExpSegmentTable(pitch.exp_segments, 13.75 / static_cast<double>(rate));
  }
};

TEST(OscTables, SineTableIsHalfAmplitudeOneCycle) {
  Tables t(44100.0f);
  EXPECT_EQ(t.sine[0], 0.0f);
  EXPECT_EQ(t.sine[128], 0.5f);
  EXPECT_EQ(t.sine[384], -0.5f);
  // Half and whole cycle: the 64-bit 2 pi falls short of 2 pi by about 2.45e-16, so these are
  // tiny, positive at 256 and negative at 512, never exactly 0.
  const long double two_pi_double = static_cast<long double>(2.0 * 3.14159265358979323846);
  EXPECT_GT(t.sine[256], 0.0f);
  EXPECT_LT(t.sine[256], 1e-15f);
  EXPECT_LT(t.sine[512], 0.0f);
  EXPECT_GT(t.sine[512], -1e-15f);
  // Near a whole cycle sin(x) is x - 2 pi to first order, so the entry is half the shortfall of
  // the 64-bit 2 pi, about -1.22e-16.
  EXPECT_NEAR(t.sine[512], static_cast<float>(0.5L * (two_pi_double - 2.0L * kPi)), 1e-19);
  // 3e-8 is about one float step (2^-25) for values between 0.25 and 0.5.
  for (int i = 0; i < osc::kSinePoints; ++i)
    ASSERT_NEAR(t.sine[i], static_cast<double>(0.5L * std::sin(2.0L * kPi * i / 512.0L)), 3e-8) << i;
}

TEST(OscTables, FrequencyPowerAndSegmentTables) {
  Tables t(44100.0f);
  // Entry 3600 is pitch 0 and an octave is 120 entries: 4200 lies 600 / 120 = 5 octaves up, 13.75
  // x 32 = 440, and entry 0 lies 30 octaves down.
  EXPECT_EQ(t.pitch.frequency[3600], 13.75f);
  EXPECT_EQ(t.pitch.frequency[4200], 440.0f);
  EXPECT_EQ(t.pitch.frequency[4800], 14080.0f);
  EXPECT_EQ(t.pitch.frequency[0], 13.75f / 1073741824.0f);
  for (int i = 0; i < osc::kFrequencyEntries; i += 7) {
    // The exponent is rounded to float before the power is taken.
    const float e = static_cast<float>((i - 3600) / 120.0L);
    const long double expected = 13.75L * std::pow(2.0L, static_cast<long double>(e));
    ASSERT_NEAR(t.pitch.frequency[i] / expected, 1.0L, 7e-8L) << i;
    // Against the unrounded exponent the bound must be wider: for exponents from 16 to 32 float
    // rounding moves them by up to 2^-20, which times ln 2 is a relative error of about 6.6e-7.
    ASSERT_NEAR(t.pitch.frequency[i] / (13.75L * std::pow(2.0L, (i - 3600) / 120.0L)), 1.0L, 1e-6L) << i;
  }
  for (int k = -30; k <= 30; ++k) ASSERT_EQ(t.pitch.power_of_two[k + 30], std::ldexp(1.0f, k)) << k;
  const long double s = 13.75L / 44100.0L;
  // Segments are stored as pairs, the slope at 2i and the value at 2i + 1. The slope is the whole
  // rise to the next point, so a read is value + f x slope with f a fraction of a segment; the
  // last segment rises to the start of the next octave.
  for (int i = 0; i < osc::kExpSegments; ++i) {
    const long double value = std::pow(2.0L, i / 256.0L) * s;
    const long double slope = std::pow(2.0L, (i + 1) / 256.0L) * s - value;
    ASSERT_NEAR(t.pitch.exp_segments[2 * i + 1] / value, 1.0L, 6e-8L) << i;
    ASSERT_NEAR(t.pitch.exp_segments[2 * i] / slope, 1.0L, 1e-7L) << i;
  }
}

TEST(OscTables, AmplitudeRules) {
  struct Case {
    int shape;
    int k;
    float expected;
  };
  // The values are those before normalisation. Shapes 5 and 6 flip sign at each odd k and divide
  // by a squared weight that starts at 1 and grows by 2 or 0.75: for shape 6, k = 5 is the third
  // odd harmonic, so its weight is 1 + 2 x 0.75 = 2.5 and its sign is positive again.
  const Case cases[] = {
      {0, 1, -1.0f},
      {0, 7, -1.0f / 7},
      {1, 3, 1.0f / 3},
      {2, 1, 1.0f},
      {2, 4, 0.125f},
      {3, 3, 0.8f * 0.8f},
      {4, 2, 0.0f},
      {4, 5, 0.2f},
      {5, 1, 1.0f},
      {5, 2, 0.0f},
      {5, 3, -1.0f / 9},
      {5, 5, 1.0f / 25},
      {6, 3, -1.0f / (1.75f * 1.75f)},
      {6, 5, 1.0f / (2.5f * 2.5f)},
      {6, 7, -1.0f / (3.25f * 3.25f)},
      {7, 2, 0.5f},
      {7, 3, 0.0f},
      {7, 256, 1.0f / 256},
      {7, 255, 0.0f},
      {8, 2, 0.5f},
      {8, 3, 0.0f},
      {8, 5, 0.2f},
      {8, 6, 1.0f / 6},
      {9, 2, 0.0f},
      {9, 4, 0.25f},
      {9, 5, 0.2f},
      {9, 8, 0.125f},
  };
  float a[osc::kHarmonicTables];
  for (const Case& c : cases) {
    osc::FillAmplitudes(c.shape, a);
    EXPECT_FLOAT_EQ(a[c.k - 1], c.expected) << "shape " << c.shape << " k " << c.k;
  }
}

// Reference of table n of a shape: harmonics 1 .. n + 1 of exact sines, normalised by the sum
// of |a_k| / k, all in long double.
long double SetReference(const float* raw, int n, int i) {
  // The sum takes all 256 harmonics whatever n is, so the tables of a set share one scale and
  // table n + 1 is table n plus one harmonic.
  long double sum = 0.0L;
  for (int k = 1; k <= 256; ++k) sum += std::fabs(static_cast<long double>(raw[k - 1])) / k;
  long double y = 0.0L;
  for (int k = 1; k <= n + 1; ++k) y += raw[k - 1] / sum * 0.5L * std::sin(2.0L * kPi * k * i / 512.0L);
  return y;
}

TEST(OscTables, HarmonicSetsAreRunningSumsOfNormalisedHarmonics) {
  Tables t(44100.0f);
  // The fill of -99 marks elements that the set builder leaves alone.
  std::vector<float> set(osc::kSetElements, -99.0f);
  float a[osc::kHarmonicTables];
  float raw[osc::kHarmonicTables];

  // Ramp table 0: a sine of 0.5 / (sum of 1/k^2 to 256 terms), about 0.304.
  osc::FillAmplitudes(1, a);
  osc::FillHarmonicSet(a, t.sine, set.data());
  long double zeta = 0.0L;
  for (int k = 1; k <= 256; ++k) zeta += 1.0L / (static_cast<long double>(k) * k);
  // Point 128 is the sine's peak of 0.5, and a_1 = 1 is divided by the sum of (1/k) / k.
  EXPECT_NEAR(set[128], static_cast<double>(0.5L / zeta), 1e-7);
  EXPECT_NEAR(set[128], 0.304, 0.001);
  for (int n : {0, 1, 100, 254, 255}) {
    const float* table = set.data() + n * osc::kHarmonicStride;
    EXPECT_EQ(table[0], 0.0f) << n;
    // The end point is exactly 0 although sine[512] is not: harmonic k reads the sine at (k x i)
    // modulo 512, which for i = 512 is entry 0.
    EXPECT_EQ(table[512], 0.0f) << n;
    EXPECT_EQ(table[513], -99.0f) << "elements 513..515 are never written";
    EXPECT_EQ(table[515], -99.0f);
  }

  for (int shape = 0; shape < osc::kShapeCount; ++shape) {
    osc::FillAmplitudes(shape, raw);
    // FillHarmonicSet normalises the amplitudes it is given in place, so it works on a copy;
    // SetReference and the check of harmonic 255 below need the raw ones.
    for (int k = 0; k < 256; ++k) a[k] = raw[k];
    osc::FillHarmonicSet(a, t.sine, set.data());
    for (int n : {0, 44, 254, 255}) {
      const float* table = set.data() + n * osc::kHarmonicStride;
      for (int i = 0; i <= 512; i += 3)
        ASSERT_NEAR(table[i], static_cast<double>(SetReference(raw, n, i)), 2e-7)
            << "shape " << shape << " table " << n << " point " << i;
    }
    // Tables 253 and 254 differ by harmonic 255; harmonic 256 falls on the table's zero
    // crossings, so table 255 equals table 254.
    const float* t253 = set.data() + 253 * osc::kHarmonicStride;
    const float* t254 = set.data() + 254 * osc::kHarmonicStride;
    const float* t255 = set.data() + 255 * osc::kHarmonicStride;
    long double diff = 0.0L, top = 0.0L;
    for (int i = 0; i < 512; ++i) {
      diff += std::fabs(static_cast<long double>(t254[i]) - t253[i]);
      top = std::max(top, std::fabs(static_cast<long double>(t255[i]) - t254[i]));
    }
    EXPECT_LT(top, 1e-7L) << shape;
    // raw[254] is harmonic 255. Shapes 2, 3, 7, 8 and 9 have it at zero or vanishingly small, so
    // both tables must agree; the weakest of the others, shape 5 with 1 / 255^2 = 1.5e-5, still
    // adds up to far more than 1e-5 over 512 points.
    if (std::fabs(raw[254]) < 1e-6f)
      EXPECT_LT(diff, 1e-5L) << shape;
    else
      EXPECT_GT(diff, 1e-5L) << shape;
  }
}

// The sets to the bit against the reference rebuild (set_reference.h) over the reference sine.
TEST(OscTables, HarmonicSetsMatchAnExtendedPrecisionReferenceToTheBit) {
  Tables t(44100.0f);
  const std::vector<float> sine = osc_reference::SineTable();
  // The sine is checked first because both sets are sums over it: one differing entry would show
  // up as differences all over the sets.
  for (int i = 0; i <= 512; ++i) ASSERT_EQ(osc_reference::BitsOf(t.sine[i]), reference::kSineTable[i]) << "sine " << i;

  std::vector<float> set(osc::kSetElements);
  std::vector<float> expected(osc::kSetElements);
  for (int shape = 0; shape < 10; ++shape) {
    float a[256];
    osc_reference::Amplitudes(shape, a);
    float amplitudes[256];
    osc::FillAmplitudes(shape, amplitudes);
    osc::FillHarmonicSet(amplitudes, t.sine, set.data());
    osc_reference::FillSet(shape, sine.data(), expected.data());
    // This comparison has to follow FillHarmonicSet, since the reference amplitudes are already
    // normalised and FillAmplitudes alone gives raw ones.
    for (int k = 0; k < 256; ++k) ASSERT_EQ(amplitudes[k], a[k]) << "shape " << shape << " a_" << k + 1;
    // Counting gives one failure per shape instead of up to 256 x 513 of them. Elements 513 to 515
    // stay out of the count because neither side writes them.
    int differing = 0;
    for (int n = 0; n < 256; ++n)
      for (int i = 0; i <= 512; ++i)
        if (osc_reference::BitsOf(set[n * 516 + i]) != osc_reference::BitsOf(expected[n * 516 + i])) ++differing;
    EXPECT_EQ(differing, 0) << "shape " << shape;
  }
}

// Every table whose values are fixed to the bit, in this build, against bit patterns computed
// once at 400 bits (reference/make_reference_bits.py). The sine's half and whole cycle are where
// a platform sine goes wrong: the 64-bit 2 pi falls short of 2 pi by 2.45e-16, so entry 256 is
// 0.5 x 1.2246467991473532e-16 (0x248D3132) and entry 512 minus twice that (0xA50D3132), never 0.
TEST(OscTables, TablesMatchTheReferenceBits) {
  // Gathers the differences of one table so that the test reports them in a single message at the
  // end.
  struct Mismatches {
    const char* table;
    int count = 0;
    std::string first;
    void Check(uint32_t actual, uint32_t expected, const std::string& where) {
      if (actual == expected) return;
      // The increment runs for each mismatch, so count is the full total while only the first four
      // are described.
      if (count++ < 4) {
        char text[64];
        std::snprintf(text, sizeof text, " [%s] %08X, not %08X;", where.c_str(), static_cast<unsigned>(actual),
                      static_cast<unsigned>(expected));
        first += text;
      }
    }
  };
  Tables t(44100.0f);
  EXPECT_EQ(osc_reference::BitsOf(t.sine[256]), 0x248D3132u);
  EXPECT_EQ(osc_reference::BitsOf(t.sine[512]), 0xA50D3132u);

  Mismatches sine{"sine", 0, ""}, frequency{"frequency", 0, ""}, segments{"segments", 0, ""};
  for (int i = 0; i < osc::kSinePoints; ++i)
    sine.Check(osc_reference::BitsOf(t.sine[i]), reference::kSineTable[i], std::to_string(i));
  for (int i = 0; i < osc::kFrequencyEntries; ++i)
    frequency.Check(osc_reference::BitsOf(t.pitch.frequency[i]), reference::kFrequencyTable[i], std::to_string(i));
  // r is the position of the rate in kSegmentRates. The reference holds one block of 2 x
  // kExpSegments words per rate in that order, so r must advance once per pass.
  int r = 0;
  for (float rate : reference::kSegmentRates) {
    float pairs[2 * osc::kExpSegments];
    osc::FillExpSegmentTable(pairs, 13.75 / static_cast<double>(rate));
    for (int i = 0; i < 2 * osc::kExpSegments; ++i)
      segments.Check(
          osc_reference::BitsOf(pairs[i]), reference::kExpSegments[r * 2 * osc::kExpSegments + i],
          std::to_string(static_cast<int>(rate)) + " Hz " + std::to_string(i / 2) + (i % 2 ? " value" : " slope"));
    ++r;
  }
  for (const Mismatches* m : {&sine, &frequency, &segments}) EXPECT_EQ(m->count, 0) << m->table << ":" << m->first;
}

// Expected increments from long double powers of two: linear between 1/256-octave points.
long double SegmentIncrement(long double scale, int t, long double f) {
  // The second modulo keeps j in 0 to 255 for negative t, where % alone gives a negative
  // remainder: t = -2 gives j = 254, and octave = (-2 - 254) / 256 = -1 without a remainder.
  const int j = ((t % 256) + 256) % 256;
  const int octave = (t - j) / 256;
  const long double here = std::pow(2.0L, j / 256.0L);
  const long double next = std::pow(2.0L, (j + 1) / 256.0L);
  // f may be negative: the line through the two points is then extended below the first one, as
  // happens when a pitch is rounded up to t.
  return (here + f * (next - here)) * scale * std::pow(2.0L, static_cast<long double>(octave));
}

TEST(OscTables, PitchToIncrementRoundingAndInterpolation) {
  Tables t(44100.0f);
  const long double s = 13.75L / 44100.0L;
  // One unit of pitch is 10 octaves of 256 segments, 2560 in all, so 0.5 is 5 octaves above 13.75,
  // or 440. It falls exactly on a point, so both rounding rules must agree.
  EXPECT_NEAR(osc::PitchToIncrement(t.pitch, 0.5f, false) / (440.0L / 44100.0L), 1.0L, 1e-7L);
  EXPECT_NEAR(osc::PitchToIncrement(t.pitch, 0.5f, true) / (440.0L / 44100.0L), 1.0L, 1e-7L);

  struct Case {
    float v;  // v x 2560 is exact
    bool round_down;
    int t;
    long double f;
  };
  // t is the chosen point and f = v x 2560 - t. For 1.5, nearest takes t = 2 and f = -0.5, while
  // floor takes t = 1 and f = 0.5. The last case is 1535.75, the final segment (j = 255) of octave
  // 5, whose far end belongs to the next octave.
  const Case cases[] = {
      {1.5f / 2560, false, 2, -0.5L},  // tie to even: up
      {2.5f / 2560, false, 2, 0.5L},   // tie to even: down
      {1.5f / 2560, true, 1, 0.5L},    // floor
      {-1.5f / 2560, false, -2, 0.5L},
      {-1.5f / 2560, true, -2, 0.5L},
      {-0.25f / 2560, true, -1, 0.75L},
      {1.25f / 2560, false, 1, 0.25L},
      {(1280.0f + 255.75f) / 2560, true, 1535, 0.75L},
  };
  for (const Case& c : cases) {
    const long double expected = SegmentIncrement(s, c.t, c.f);
    EXPECT_NEAR(osc::PitchToIncrement(t.pitch, c.v, c.round_down) / expected, 1.0L, 1.5e-7L)
        << c.v * 2560 << (c.round_down ? " down" : " nearest");
  }
  // Rounding rule matters: the two neighbouring segments differ by the curvature, about 1e-6.
  const double nearest = osc::PitchToIncrement(t.pitch, 1.5f / 2560, false);
  const double down = osc::PitchToIncrement(t.pitch, 1.5f / 2560, true);
  // Nearest extends segment 2 back by half a step and floor reads the middle of segment 1. With
  // p1, p2 and p3 the points at 1, 2 and 3, the gap is p2 - (p1 + p3) / 2, and the bound of 4e-7
  // sits well above float rounding (6e-8).
  EXPECT_GT(std::fabs(nearest - down) / down, 4e-7);
}

TEST(OscTables, LookupsAreClampedForAnyInput) {
  Tables t(44100.0f);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The lowest octave factor is 2^-30. NaN has to land here too, together with minus infinity.
  const long double lowest = 13.75L / 44100.0L / 1073741824.0L;
  const long double highest = 13.75L / 44100.0L * 2147483648.0L;  // 2^31: the top point's far end
  for (bool down : {false, true}) {
    EXPECT_NEAR(osc::PitchToIncrement(t.pitch, -inf, down) / lowest, 1.0L, 1e-7L);
    EXPECT_NEAR(osc::PitchToIncrement(t.pitch, -100.0f, down) / lowest, 1.0L, 1e-7L);
    EXPECT_NEAR(osc::PitchToIncrement(t.pitch, nan, down) / lowest, 1.0L, 1e-7L);
    EXPECT_NEAR(osc::PitchToIncrement(t.pitch, inf, down) / highest, 1.0L, 1e-6L);
    EXPECT_NEAR(osc::PitchToIncrement(t.pitch, 1e30f, down) / highest, 1.0L, 1e-6L);
  }
  EXPECT_EQ(osc::FrequencyOfPitch(t.pitch, 0.5f), 440.0f);
  EXPECT_EQ(osc::FrequencyOfPitch(t.pitch, 0.0f), 13.75f);
  // Pitch 5 would be entry 3600 + 5 x 1200 = 9600, so the index is held at 7199.
  EXPECT_EQ(osc::FrequencyOfPitch(t.pitch, 5.0f), t.pitch.frequency[7199]);
  EXPECT_EQ(osc::FrequencyOfPitch(t.pitch, inf), t.pitch.frequency[7199]);
  EXPECT_EQ(osc::FrequencyOfPitch(t.pitch, -inf), t.pitch.frequency[0]);
  EXPECT_EQ(osc::FrequencyOfPitch(t.pitch, nan), t.pitch.frequency[0]);
  // Nearest entry.
  EXPECT_EQ(osc::FrequencyOfPitch(t.pitch, 0.5f + 0.4f / 1200), t.pitch.frequency[4200]);
  // A pitch step of 1 / 1200 is one entry: 4200.4 goes to 4200 and 4200.6 to 4201.
  EXPECT_EQ(osc::FrequencyOfPitch(t.pitch, 0.5f + 0.6f / 1200), t.pitch.frequency[4201]);
}

TEST(OscTables, PhaseConversionsAndReads) {
  struct Case {
    double x;
    uint32_t expected;
  };
  // Values are rounded to the nearest integer, ties to even, then taken modulo 2^32: 2.5 gives 2,
  // -1 gives 0xFFFFFFFF and 4294967297.4 gives 1. NaN and infinity give 0.
  const Case cases[] = {
      {0.0, 0u},
      {0.5, 0u},
      {1.5, 2u},
      {2.5, 2u},
      {-1.0, 0xFFFFFFFFu},
      {4294967296.0, 0u},
      {4294967297.4, 1u},
      {-0.5, 0u},
      {1e300, 0u},
      {-1e300, 0u},
      {std::numeric_limits<double>::quiet_NaN(), 0u},
      {std::numeric_limits<double>::infinity(), 0u},
      {0.25 * 4294967296.0 + 0.75, 0x40000001u},
  };
  for (const Case& c : cases) EXPECT_EQ(osc::WrapToPhase(c.x), c.expected) << c.x;

  Tables t(44100.0f);
  EXPECT_EQ(osc::ReadPhase(t.sine, 0x40000000u), 0.5f);  // a quarter cycle
  // A cycle of 2^32 over 512 points leaves 2^23 phase units per point: 0x20000000 / 2^23 = 64. In
  // the next check 0x00400000 is half a point, halfway between sine[0] = 0 and sine[1].
  EXPECT_EQ(osc::ReadPhase(t.sine, 0x20000000u), t.sine[64]);
  EXPECT_FLOAT_EQ(osc::ReadPhase(t.sine, 0x00400000u), 0.5f * t.sine[1]);
  EXPECT_EQ(osc::ReadPoints(t.sine, 128.0), 0.5f);
  // Whole cycles of 512 points, forwards or backwards, must not change the read.
  EXPECT_EQ(osc::ReadPoints(t.sine, 128.0 + 512.0 * 1000), 0.5f);
  EXPECT_EQ(osc::ReadPoints(t.sine, 128.0 - 512.0 * 7), 0.5f);
  EXPECT_EQ(osc::ReadPoints(t.sine, 128.0 + 512.0 * 4194304.0 * 8), 0.5f);  // beyond 32 bits
  EXPECT_EQ(osc::ReadPoints(t.sine, std::numeric_limits<double>::quiet_NaN()), 0.0f);
  EXPECT_EQ(osc::ReadPoints(t.sine, -std::numeric_limits<double>::infinity()), 0.0f);
  // 1e300 as a double is a multiple of 512, so it wraps to point 0.
  EXPECT_EQ(osc::ReadPoints(t.sine, 1e300), t.sine[0]);
}

}  // namespace
