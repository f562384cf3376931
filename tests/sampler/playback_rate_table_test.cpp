// The pitch-to-rate tables and lookup, tested alone against long double references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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
