// The pitch-to-rate tables and lookup, tested alone against long double references; the block
// conversion and the switch-free truncation against the x87 conversion's truncation.
#include <emmintrin.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/dsp/playback_rate.h"
#include "common/precision.h"
#include "reference/reference_bits.h"

namespace {

class RateTables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tables_.Build(); }
  static float Rate(long double s, bool reverse = false) {
    zq::ExtendedPrecisionScope extended;
    return zq::RateOfSum(s, reverse ? tables_.octave_negated : tables_.octave, tables_.exp2);
  }
  static zq::PlaybackRateTables tables_;
};
zq::PlaybackRateTables RateTables::tables_;

TEST_F(RateTables, OctaveEntriesArePowersOfTwoOfATenth) {
  for (int i = 0; i <= 60; ++i) {
    const float expected = static_cast<float>(std::ldexp(0.1L, i - 30));
    EXPECT_EQ(tables_.octave[i], expected) << i;
    EXPECT_EQ(tables_.octave_negated[i], -expected) << i;
  }
  EXPECT_EQ(tables_.octave[30], 0.1f);
  for (int i = 61; i < 64; ++i) {
    EXPECT_EQ(tables_.octave[i], tables_.octave[60]) << i;
    EXPECT_EQ(tables_.octave_negated[i], tables_.octave_negated[60]) << i;
  }
}

// The octaves double exactly from entry to entry: entry i is entry 0 times 2^i, up to 60.
TEST_F(RateTables, OctaveEntriesAreEntryZeroTimesPowersOfTwo) {
  for (int i = 0; i <= 60; ++i) {
    EXPECT_EQ(static_cast<double>(tables_.octave[i]), std::ldexp(static_cast<double>(tables_.octave[0]), i)) << i;
    EXPECT_EQ(static_cast<double>(tables_.octave_negated[i]),
              std::ldexp(static_cast<double>(tables_.octave_negated[0]), i))
        << i;
  }
}

TEST_F(RateTables, InterpolationEntriesAreTheStepsOfTwoToTheJOver512) {
  for (int j = 0; j <= 512; ++j) {
    const long double here = std::pow(2.0L, j / 512.0L);
    const long double next = std::pow(2.0L, (j + 1) / 512.0L);
    EXPECT_EQ(tables_.exp2[j].base, static_cast<float>(here)) << j;
    // The slope is the difference at extended precision, rounded once.
    EXPECT_EQ(tables_.exp2[j].slope, static_cast<float>(next - here)) << j;
  }
  EXPECT_EQ(tables_.exp2[0].base, 1.0f);
  EXPECT_EQ(tables_.exp2[512].base, 2.0f);
}

// Against bit patterns computed once at 400 bits (reference/make_reference_bits.py), sharing no
// math library with the build: {slope, base} for j = 0..512.
TEST_F(RateTables, InterpolationEntriesMatchTheReferenceBits) {
  int differing = 0;
  for (int j = 0; j <= 512; ++j) {
    uint32_t slope, base;
    std::memcpy(&slope, &tables_.exp2[j].slope, sizeof slope);
    std::memcpy(&base, &tables_.exp2[j].base, sizeof base);
    if (slope != reference::kPlaybackExp2[2 * j] || base != reference::kPlaybackExp2[2 * j + 1]) {
      ADD_FAILURE() << "entry " << j << ": slope " << std::hex << slope << " base " << base << std::dec;
      ASSERT_LT(++differing, 5);
    }
  }
}

TEST_F(RateTables, WholeRangeFollowsTheExponentialWithinInterpolationError) {
  // Linear interpolation over 1/512 octave is off by at most (ln2/512)^2/8 = 2.3e-7 relative,
  // plus the single-precision roundings of the table and the result.
  long double worst = 0.0L;
  for (int step = 0; step <= 600000; ++step) {
    const long double s = -3.0L + step * 1e-5L;
    const long double reference = 0.1L * std::pow(2.0L, 10.0L * s);
    const long double got = Rate(s);
    const long double relative = (got - reference) / reference;
    if (std::fabs(relative) > worst) worst = std::fabs(relative);
    ASSERT_LT(std::fabs(relative), 4e-7L) << "s=" << static_cast<double>(s);
    ASSERT_EQ(Rate(s, true), -static_cast<float>(got)) << "reverse is the exact negation";
  }
  EXPECT_GT(worst, 1e-7L) << "the sweep should meet the interpolation error";
}

TEST_F(RateTables, WorkedValues) {
  struct Case {
    float s;
    float expected;
  };
  const Case cases[] = {
      {0.0f, 0.1f},
      {-0.5f, std::ldexp(0.1f, -5)},
      {0.5f, std::ldexp(0.1f, 5)},
      {1.5f, std::ldexp(0.1f, 15)},
      {-2.5f, std::ldexp(0.1f, -25)},
      {3.0f, std::ldexp(0.1f, 30)},
      {-3.0f, static_cast<float>(std::ldexp(0.1L, -30))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rate(c.s), c.expected) << c.s;
    EXPECT_EQ(Rate(c.s, true), -c.expected) << c.s;
  }
  // 1 V doubles, -1 V halves (within the interpolation error: 0.1f is not exact in binary).
  EXPECT_NEAR(Rate(0.1f), 0.2f, 0.2f * 4e-7f);
  EXPECT_NEAR(Rate(-0.1f), 0.05f, 0.05f * 4e-7f);
}

TEST_F(RateTables, SumsOutsideTheTablesAndNaNAreHeldAtTheEnds) {
  const float bottom = tables_.octave[0];
  const long double inf = std::numeric_limits<long double>::infinity();
  EXPECT_EQ(Rate(-3.5L), bottom);
  EXPECT_EQ(Rate(-1e30L), bottom);
  EXPECT_EQ(Rate(-inf), bottom);
  EXPECT_EQ(Rate(std::numeric_limits<long double>::quiet_NaN()), bottom);
  const float top = Rate(3.4L - 1e-9L);
  EXPECT_TRUE(std::isfinite(top));
  EXPECT_GT(top, 0.0f);
  for (long double s : {3.4L, 5.0L, 6.0L, 1e30L, inf}) EXPECT_EQ(Rate(s), top) << static_cast<double>(s);
  EXPECT_EQ(Rate(inf, true), -top);
}

TEST(RateTablesShared, BuiltOncePerLibrary) {
  const bool first = zq::BuildPlaybackRateTablesOnce();
  EXPECT_TRUE(first);
  EXPECT_TRUE(zq::g_playback_rate_tables_built);
  const float entry = zq::g_playback_rate_tables.octave[30];
  zq::g_playback_rate_tables.octave[30] = 7.0f;  // a rebuild would put 0.1 back
  EXPECT_FALSE(zq::BuildPlaybackRateTablesOnce());
  EXPECT_EQ(zq::g_playback_rate_tables.octave[30], 7.0f);
  zq::g_playback_rate_tables.octave[30] = entry;
  EXPECT_EQ(entry, 0.1f);
}

}  // namespace

namespace {

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// The x87 control word and MXCSR for a test's duration, restored at its end.
class RoundingModes {
 public:
  RoundingModes() : x87_(zq::X87ControlWord()), sse_(_mm_getcsr()) {}
  ~RoundingModes() {
    SetX87(x87_);
    _mm_setcsr(sse_);
  }
  RoundingModes(const RoundingModes&) = delete;
  RoundingModes& operator=(const RoundingModes&) = delete;
  // Rounding direction in the x87 unit: 0 nearest, 1 down, 2 up, 3 toward zero (precision kept).
  void X87Rounding(uint16_t direction) {
    SetX87(static_cast<uint16_t>((zq::X87ControlWord() & ~0x0C00u) | (direction << 10)));
  }
  void SseRounding(uint32_t direction) { _mm_setcsr((_mm_getcsr() & ~0x6000u) | (direction << 13)); }
  void SseDenormalsAsZero() { _mm_setcsr(_mm_getcsr() | 0x8040u); }

 private:
  static void SetX87(uint16_t word) { __asm__ __volatile__("fldcw %0" : : "m"(word)); }
  uint16_t x87_;
  uint32_t sse_;
};

// An extended value from its parts: 64-bit mantissa (integer bit included) and biased exponent.
long double Extended(uint64_t mantissa, uint16_t exponent) {
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &mantissa, 8);
  std::memcpy(bytes + 8, &exponent, 2);
  long double v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

// The largest extended value below the positive integer k, and the smallest above it.
long double Below(uint32_t k) {
  int e = 31;
  while (((k >> e) & 1u) == 0) --e;
  const uint64_t m = static_cast<uint64_t>(k) << (63 - e);
  if (m == (uint64_t{1} << 63)) return Extended(~uint64_t{0}, static_cast<uint16_t>(16383 + e - 1));
  return Extended(m - 1, static_cast<uint16_t>(16383 + e));
}
long double Above(uint32_t k) {
  int e = 31;
  while (((k >> e) & 1u) == 0) --e;
  return Extended((static_cast<uint64_t>(k) << (63 - e)) + 1, static_cast<uint16_t>(16383 + e));
}

int32_t SwitchFree(long double f) {
  long double whole;
  const int32_t g = zq::TruncateNonNegativeExtended(f, &whole);
  EXPECT_EQ(static_cast<long double>(g), whole);
  return g;
}

// Integer parts taken without a rounding-mode switch equal the x87 conversion's, at every
// integer of the tables' range and on either side of it, for random mantissas at every exponent
// up to 2^31, and in every rounding direction.
TEST(SwitchFreeTruncation, EqualsTheX87ConversionInEveryRoundingDirection) {
  RoundingModes modes;
  std::mt19937_64 random(21);
  for (uint16_t direction = 0; direction < 4; ++direction) {
    modes.X87Rounding(direction);
    int differing = 0;
    auto check = [&](long double f) {
      if (SwitchFree(f) != static_cast<int32_t>(f) && ++differing < 5)
        ADD_FAILURE() << "direction " << direction << " f " << static_cast<double>(f);
    };
    check(0.0L);
    check(zq::kRateIndexTop);
    for (uint32_t k = 1; k <= 32768; ++k) {
      check(static_cast<long double>(k));
      check(Below(k));
      check(Above(k));
      check(static_cast<long double>(k) - 0.5L);
    }
    for (uint32_t k : {65535u, 65536u, 1u << 20, 0x7FFFFFFFu}) {
      check(static_cast<long double>(k));
      check(Below(k));
    }
    for (int e = -70; e <= 30; ++e)
      for (int n = 0; n < 2000; ++n) check(Extended(random() | (uint64_t{1} << 63), static_cast<uint16_t>(16383 + e)));
    EXPECT_EQ(differing, 0) << "direction " << direction;
  }
}

float Reference(float p, float o, bool reverse) {
  const zq::PlaybackRateTables& t = zq::g_playback_rate_tables;
  zq::ExtendedPrecisionScope extended;
  return zq::RateOfSum<zq::Truncation::kX87Conversion>(static_cast<long double>(p) + static_cast<long double>(o),
                                                       reverse ? t.octave_negated : t.octave, t.exp2);
}

// Converts a block with RatesOfSums and compares every sample's bits with the reference;
// answers the number of samples that differ (reporting the first few).
int32_t Differing(const std::vector<float>& p, const std::vector<float>& o, bool reverse, int32_t start = 0,
                  int32_t count = -1) {
  if (count < 0) count = static_cast<int32_t>(p.size()) - start;
  std::vector<float> out(static_cast<size_t>(start + count + 1), -7.0f);
  {
    zq::ExtendedPrecisionScope extended;
    zq::RatesOfSums(zq::g_playback_rate_tables, reverse, p.data() + start, o.data() + start, out.data() + start, count);
  }
  int32_t differing = 0;
  for (int32_t i = start; i < start + count; ++i) {
    const float expected = Reference(p[static_cast<size_t>(i)], o[static_cast<size_t>(i)], reverse);
    if (Bits(out[static_cast<size_t>(i)]) != Bits(expected) && ++differing <= 3)
      ADD_FAILURE() << std::hexfloat << "p " << p[static_cast<size_t>(i)] << " o " << o[static_cast<size_t>(i)] << ": "
                    << out[static_cast<size_t>(i)] << " instead of " << expected;
  }
  EXPECT_EQ(Bits(out[static_cast<size_t>(start + count)]), Bits(-7.0f)) << "written past the end";
  if (start > 0) {
    EXPECT_EQ(Bits(out[static_cast<size_t>(start - 1)]), Bits(-7.0f)) << "written before the start";
  }
  return differing;
}

float FloatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

class BlockRates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zq::BuildPlaybackRateTablesOnce(); }
};

// Every 131st float bit pattern as the pitch (NaNs, infinities, denormals, out of range
// included), against offsets of 0, of ordinary values and of any bits.
TEST_F(BlockRates, SweepOfAllFloatsEqualsTheX87Reference) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> ordinary(-3.5f, 3.5f);
  std::vector<float> p, o;
  int32_t differing = 0;
  uint32_t round = 0;
  for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += 131) {
    p.push_back(FloatOf(static_cast<uint32_t>(bits)));
    const uint32_t kind = round++ % 4;
    o.push_back(kind == 0 ? 0.0f : kind == 3 ? FloatOf(random()) : ordinary(random));
    if (p.size() == 4096) {
      differing += Differing(p, o, (round & 4096) != 0);
      p.clear();
      o.clear();
    }
  }
  EXPECT_EQ(differing, 0);
}

// Positions next to every integer of the tables: the floats within 8 places of k / 5120 - 3
// alone, and the same sums split between pitch and offset.
TEST_F(BlockRates, PositionsNextToEveryIntegerEqualTheX87Reference) {
  std::vector<float> p, o;
  int32_t differing = 0;
  for (int32_t k = 0; k <= 32768; ++k) {
    const float centre = static_cast<float>(k / 5120.0 - 3.0);
    uint32_t bits;
    std::memcpy(&bits, &centre, sizeof bits);
    for (int32_t d = -8; d <= 8; ++d) {
      const float s = FloatOf(bits + static_cast<uint32_t>(d));
      p.push_back(s);
      o.push_back(0.0f);
      p.push_back(s + 0.75f);
      o.push_back(-0.75f);
      p.push_back(s - 1.0e-3f);
      o.push_back(1.0e-3f);
    }
    if (p.size() >= 4000) {
      differing += Differing(p, o, (k & 1) != 0);
      p.clear();
      o.clear();
    }
  }
  differing += Differing(p, o, false);
  EXPECT_EQ(differing, 0);
}

// Calls of every length from 0 to 67 and of random lengths up to 4096, at odd and even starts:
// each writes exactly its samples, each with the reference's bits.
TEST_F(BlockRates, CallsOfEveryLengthAndStartWriteExactlyTheirSamples) {
  std::mt19937 random(9);
  std::uniform_real_distribution<float> pitch(-3.1f, 3.5f);
  std::vector<float> p(4200), o(4200);
  for (size_t i = 0; i < p.size(); ++i) {
    p[i] = i % 5 == 0 ? static_cast<float>(static_cast<int32_t>(i) - 2000) / 1024.0f : pitch(random);
    o[i] = i % 3 == 0 ? 0.0f : pitch(random) * 0.1f;
  }
  int32_t differing = 0;
  for (int32_t count = 0; count <= 67; ++count)
    for (int32_t start : {0, 1, 2, 3, 5}) differing += Differing(p, o, (count & 1) != 0, start, count);
  for (int n = 0; n < 300; ++n) {
    const int32_t count = static_cast<int32_t>(random() % 4097);
    const int32_t start = static_cast<int32_t>(random() % 97);
    differing += Differing(p, o, (n & 1) != 0, start, count);
  }
  EXPECT_EQ(differing, 0);
}

// With the SSE unit rounding otherwise than to nearest, the block takes the x87 path; with the
// x87 unit rounding otherwise, both paths give what the x87 conversion gives in that mode; with
// denormals read as zero, the double path still gives the reference's bits.
TEST_F(BlockRates, OtherRoundingModesAndDenormalsAsZeroKeepTheReferenceBits) {
  std::mt19937 random(13);
  std::uniform_real_distribution<float> pitch(-3.1f, 3.5f);
  std::vector<float> p(4096), o(4096);
  for (size_t i = 0; i < p.size(); ++i) {
    p[i] = i % 7 == 0 ? FloatOf(random() & 0x807FFFFFu) : pitch(random);  // denormals among them
    o[i] = i % 2 == 0 ? 0.0f : (i % 9 == 0 ? FloatOf(random() & 0x807FFFFFu) : pitch(random) * 0.01f);
  }
  for (uint32_t direction = 1; direction < 4; ++direction) {
    RoundingModes modes;
    modes.SseRounding(direction);
    EXPECT_EQ(Differing(p, o, false), 0) << "SSE direction " << direction;
  }
  for (uint16_t direction = 1; direction < 4; ++direction) {
    RoundingModes modes;
    modes.X87Rounding(direction);
    EXPECT_EQ(Differing(p, o, true), 0) << "x87 direction " << direction;
  }
  RoundingModes modes;
  modes.SseDenormalsAsZero();
  EXPECT_EQ(Differing(p, o, false), 0);
}

double DoubleOf(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// A double is near a float midpoint exactly when its 29 dropped bits are within 4096 of 2^28.
TEST(FloatMidpoints, NearExactlyWithin4096UnitsOfAMidpoint) {
  std::mt19937_64 random(3);
  for (int n = 0; n < 2000; ++n) {
    const float f = FloatOf(static_cast<uint32_t>(random() % 0x7F000000u) | 0x00800000u);
    const float next = FloatOf(Bits(f) + 1u);
    const double midpoint = (static_cast<double>(f) + static_cast<double>(next)) / 2.0;
    uint64_t bits;
    std::memcpy(&bits, &midpoint, sizeof bits);
    ASSERT_EQ(bits & 0x1FFFFFFFu, 0x10000000u);
    for (int64_t d : {-5000, -4097, -4096, -4095, -1, 0, 1, 4095, 4096, 4097, 5000}) {
      const double x = DoubleOf(bits + static_cast<uint64_t>(d));
      const __m128i words = _mm_castpd_si128(_mm_set1_pd(x));
      const int32_t near = _mm_movemask_ps(_mm_castsi128_ps(zq::NearFloatMidpoints(words)));
      EXPECT_EQ(near != 0, d >= -4096 && d <= 4096) << d;
    }
  }
}

// Every float's class, against its value: those not known to be multiples of 2^-40 are exactly
// the nonzero floats below 2^-17 in magnitude (denormals included); NaNs and infinities are not
// among them.
TEST(ExactInputs, NonzeroFloatsBelowTwoToMinus17AreTheOnlyInexactOnes) {
  const float lowest = std::ldexp(1.0f, -17);
  int32_t wrong = 0;
  for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += 4 * 97) {
    float x[4];
    bool expected[4];
    for (uint32_t k = 0; k < 4; ++k) {
      // Every 97th pattern, and beside it the edges of its exponent's range.
      const uint32_t b = static_cast<uint32_t>(bits) + k * 97u;
      const uint32_t pattern = k == 1 ? (b & 0xFF800000u) : k == 2 ? (b | 0x007FFFFFu) : b;
      x[k] = FloatOf(pattern);
      expected[k] = x[k] != 0.0f && std::fabs(x[k]) < lowest;
    }
    const int32_t lanes = _mm_movemask_ps(_mm_castsi128_ps(zq::NotMultiplesOfTwoToMinus40(_mm_loadu_ps(x))));
    for (int32_t k = 0; k < 4; ++k)
      if (((lanes >> k) & 1) != (expected[k] ? 1 : 0) && ++wrong <= 3) ADD_FAILURE() << std::hexfloat << x[k];
  }
  for (float edge : {0.0f, -0.0f, lowest, -lowest, std::nextafter(lowest, 0.0f), FloatOf(1u), 32.0f, 1.0e30f}) {
    float x[4] = {edge, edge, edge, edge};
    const int32_t lanes = _mm_movemask_ps(_mm_castsi128_ps(zq::NotMultiplesOfTwoToMinus40(_mm_loadu_ps(x))));
    EXPECT_EQ(lanes, edge != 0.0f && std::fabs(edge) < lowest ? 15 : 0) << std::hexfloat << edge;
  }
  EXPECT_EQ(wrong, 0);
}

// Large inputs of opposite signs whose sums land in the tables, on integer positions and beside
// them (0.1 x 2^-17 of 5120 apart at 64, coarser further up), up to inputs of 2^100 and against
// infinities: every sample has the reference's bits.
TEST_F(BlockRates, LargeOpposedInputsSummingIntoTheTablesEqualTheX87Reference) {
  std::vector<float> p, o;
  int32_t differing = 0;
  int32_t blocks = 0;
  for (float big : {32.0f, 64.0f, 100.0f, 1000.0f, 4096.0f, 65536.0f, 1.0e6f, 1.0e30f}) {
    for (int32_t sign : {1, -1}) {
      const float b = static_cast<float>(sign) * big;
      // The floats from b - 3.5 to b + 3.5 (every one near 64, a sample of them further up),
      // against -b.
      const uint32_t from = Bits(big - 3.5f);
      const uint32_t to = Bits(big + 3.5f);
      const uint32_t step = std::max<uint32_t>(1u, (to - from) / 60000u);
      for (uint32_t bits = from; bits <= to; bits += step) {
        p.push_back(FloatOf(bits | (sign < 0 ? 0x80000000u : 0u)));
        o.push_back(-b);
        if (p.size() == 4096) {
          differing += Differing(p, o, (++blocks & 1) != 0);
          p.clear();
          o.clear();
        }
      }
    }
  }
  // Sums of j / 1024 - 3 exactly: the integer positions 5 j, and the floats beside them.
  for (float big : {32.0f, 100.0f, 1000.0f, 4096.0f}) {
    for (int32_t j = 0; j <= 6553; j += 3) {
      const float b = (j & 1) != 0 ? big : -big;
      const float on = b + (static_cast<float>(j) / 1024.0f - 3.0f);
      for (float x : {on, std::nextafter(on, -1.0e9f), std::nextafter(on, 1.0e9f)}) {
        p.push_back(x);
        o.push_back(-b);
      }
      if (p.size() >= 4000) {
        differing += Differing(p, o, (++blocks & 1) != 0);
        p.clear();
        o.clear();
      }
    }
  }
  const float inf = std::numeric_limits<float>::infinity();
  for (float x : {1.0e30f, inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
    p.push_back(x);
    o.push_back(-x);
    p.push_back(x);
    o.push_back(0.5f);
  }
  differing += Differing(p, o, false);
  differing += Differing(p, o, true);
  EXPECT_EQ(differing, 0);
}

// Every float as the pitch, offset 0: 2^32 sums against the reference. Minutes, so not in the
// test command: run with --gtest_also_run_disabled_tests.
TEST_F(BlockRates, DISABLED_EveryFloatEqualsTheX87Reference) {
  std::vector<float> p(4096), o(4096, 0.0f);
  int64_t differing = 0;
  for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += 4096) {
    for (uint32_t k = 0; k < 4096; ++k) p[k] = FloatOf(static_cast<uint32_t>(bits) + k);
    differing += Differing(p, o, (bits >> 12) % 2 != 0);
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
