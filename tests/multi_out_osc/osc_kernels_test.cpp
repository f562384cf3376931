// The oscillator's kernels on their own, without the host: expected values from integer phase
// arithmetic, exact table-point positions, the generators' integer recurrences and the worked
// values of the oscillator's description.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "common/signal.h"

namespace {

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
  const std::pair<double, int32_t> narrow[] = {{2147483647.4, 2147483647}, {2147483647.5, INT32_MIN},
                                               {-2147483647.5, -2147483647 - 1}, {-2147483648.5, INT32_MIN},
                                               {-3.5, -4},                     {3.5, 4},
                                               {std::nan(""), INT32_MIN}};
  for (const auto& c : narrow) EXPECT_EQ(zq::RoundTiesEvenToInt(c.first), c.second) << c.first;
}

}  // namespace
