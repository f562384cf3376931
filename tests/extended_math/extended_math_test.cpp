// The correctly rounded sine and powers of two, against bit patterns computed once at 400 bits
// (reference/make_reference_bits.py): the tables built from them are then the same in every build.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "common/extended_math.h"
#include "common/precision.h"
#include "reference/reference_bits.h"

namespace {

// The ten bytes that carry an x87 extended value: a 64-bit mantissa with its leading bit stored,
// then the sign and 15-bit exponent.
struct Bits80 {
  uint64_t mantissa;
  uint16_t sign_exponent;
  bool operator==(const Bits80& o) const { return mantissa == o.mantissa && sign_exponent == o.sign_exponent; }
};

// A long double takes 12 or 16 bytes in memory but only the first ten hold the value. The rest is
// padding with no fixed content, so comparing or hashing the whole object would give chance
// results.
Bits80 BitsOf(long double x) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &x, sizeof x);
  Bits80 b;
  std::memcpy(&b.mantissa, bytes, 8);
  std::memcpy(&b.sign_exponent, bytes + 8, 2);
  return b;
}

uint64_t BitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

::testing::AssertionResult Same(long double got, const reference::Extended& want) {
  const Bits80 b = BitsOf(got);
  if (b.mantissa == want.mantissa && b.sign_exponent == want.sign_exponent) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hex << b.sign_exponent << ":" << b.mantissa << ", not "
                                       << want.sign_exponent << ":" << want.mantissa;
}

// FNV-1a over the little-endian bytes, as the generator digests its sweeps.
class Digest {
 public:
  void Add(const unsigned char* bytes, int n) {
    // The xor comes before the multiplication, which is what makes this the 1a variant. Each byte
    // changes all that follows, so a sweep must add its values in the generator's order.
    for (int i = 0; i < n; ++i) hash_ = (hash_ ^ bytes[i]) * 0x100000001b3ull;
  }
  // Ten bytes go in, mantissa first, while the double overload adds eight. The same numbers
  // therefore digest differently in the two types, and the argument's type picks the overload.
  void Add(long double x) {
    const Bits80 b = BitsOf(x);
    unsigned char bytes[10];
    std::memcpy(bytes, &b.mantissa, 8);
    std::memcpy(bytes + 8, &b.sign_exponent, 2);
    Add(bytes, 10);
  }
  void Add(double x) {
    const uint64_t b = BitsOf(x);
    unsigned char bytes[8];
    std::memcpy(bytes, &b, 8);
    Add(bytes, 8);
  }
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = 0xcbf29ce484222325ull;
};

// i 2^-9 2pi from the 32-bit 2^-9 and the 64-bit 2 pi: exact at extended precision.
long double SineArgument(int i) {
  // The 64-bit 2 pi ends in three zero bits and so needs 50. With at most 12 bits from i, up to
  // 4096 either way, the product needs 62 and fits the 64-bit mantissa.
  zq::ExtendedPrecisionScope extended;
  return static_cast<long double>(i) * static_cast<long double>(0.001953125f) *
         static_cast<long double>(2.0 * 3.14159265358979323846);
}

// The exponents run from -30 at i = 0 to just under 30 at i = 7199, in steps of 1/120. The
// quotient is rounded to float, and the digests depend on that rounding.
float FrequencyExponent(int i) { return static_cast<float>(i - 3600) / 120.0f; }

TEST(ExtendedSin, OneCycleOfTheSineTableArgumentsToTheBit) {
  // The scope inside SineArgument has ended when ExtendedSin runs, so the bits must come out right
  // without the caller raising the precision.
  for (int i = 0; i <= 512; ++i) ASSERT_TRUE(Same(zq::ExtendedSin(SineArgument(i)), reference::kSineExtended[i])) << i;
  // Half a cycle: the argument is the 64-bit pi, whose sine is pi minus it.
  zq::ExtendedPrecisionScope extended;
  // A reduction that took the 64-bit pi for pi itself would give 0 here.
  EXPECT_EQ(static_cast<double>(zq::ExtendedSin(SineArgument(256))), 1.2246467991473532e-16);
}

TEST(ExtendedSin, EightCyclesEitherWayAndOutsideTheDomain) {
  Digest d;
  for (int i = -4096; i <= 4096; ++i) d.Add(zq::ExtendedSin(SineArgument(i)));
  // One number stands for all 8193 results, so a mismatch tells that some value differs but not
  // which.
  EXPECT_EQ(d.value(), reference::kSineSweepDigest);
  EXPECT_EQ(zq::ExtendedSin(0.0L), 0.0L);
  const long double inf = std::numeric_limits<long double>::infinity();
  // The sweep stays within about 50.3 either way. These arguments lie outside the domain, and the
  // answer is NaN, the one value that differs from itself.
  for (long double x : {inf, -inf, std::numeric_limits<long double>::quiet_NaN(), 65536.5L, -1e30L}) {
    const long double y = zq::ExtendedSin(x);
    EXPECT_NE(y, y) << static_cast<double>(x);
  }
}

TEST(ExtendedExp2, Powers512thsAndTheFrequencyExponentsToTheBit) {
  for (int n = 0; n <= 516; ++n) {
    zq::ExtendedPrecisionScope extended;
    ASSERT_TRUE(Same(zq::ExtendedExp2(static_cast<long double>(n) / 512.0L), reference::kExp2Of512ths[n])) << n;
  }
  Digest d;
  for (int i = 0; i < 7200; ++i) d.Add(zq::ExtendedExp2(static_cast<long double>(FrequencyExponent(i))));
  EXPECT_EQ(d.value(), reference::kExp2FrequencyExponentsDigest);

  const long double inf = std::numeric_limits<long double>::infinity();
  // Infinity is already the answer here, although the extended format itself reaches to just below
  // 2^16384.
  EXPECT_EQ(zq::ExtendedExp2(16001.0L), inf);
  EXPECT_EQ(zq::ExtendedExp2(inf), inf);
  EXPECT_EQ(zq::ExtendedExp2(-inf), 0.0L);
  // 1073741824 is 2^30, so this is the lowest of the frequency exponents, checked by value.
  EXPECT_EQ(zq::ExtendedExp2(-30.0L), 1.0L / 1073741824.0L);
  const long double nan = zq::ExtendedExp2(std::numeric_limits<long double>::quiet_NaN());
  EXPECT_NE(nan, nan);
}

TEST(Exp2Double, FrequencyExponentsAndZoneExponentsToTheBit) {
  Digest frequency;
  for (int i = 0; i < 7200; ++i) frequency.Add(zq::Exp2Double(static_cast<double>(FrequencyExponent(i))));
  EXPECT_EQ(frequency.value(), reference::kExp2DoubleFrequencyExponentsDigest);

  // n / 12 formed at extended precision and passed as a double, n = -13200..12299: subnormal
  // results at the low end, 0 below them, infinity from 2^1024 on.
  Digest zones;
  // The ends are -1100 and just under 1025, so the sweep passes through every kind of result:
  // zero, subnormal, normal and infinite.
  for (int n = -13200; n < 12300; ++n) {
    double x;
    {
      zq::ExtendedPrecisionScope extended;
      x = static_cast<double>(static_cast<long double>(n) / 12.0L);
    }
    // The scope has closed by now, so only the argument was formed at extended precision and
    // Exp2Double runs at the caller's.
    zones.Add(zq::Exp2Double(x));
  }
  EXPECT_EQ(zones.value(), reference::kExp2DoubleTwelfthsDigest);

  const double inf = std::numeric_limits<double>::infinity();
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct Case {
    double x;
    double expected;
  };
  // The smallest double is 2^-1074. At -1074.9 the result is 0.54 of it and rounds up to one unit;
  // at -1075 it is exactly half, and the tie goes to the even 0.
  const Case cases[] = {
      {0.0, 1.0},           {1.0, 2.0},      {-1.0, 0.5},         {0.5, 1.4142135623730951},
      {1023.0, 0x1p1023},   {1024.0, inf},   {inf, inf},          {-inf, 0.0},
      {-1022.0, 0x1p-1022}, {-1074.0, tiny}, {-1074.5, tiny},     {-1075.0, 0.0},  // a tie: to even
      {-1074.9, tiny},      {-1073.5, tiny}, {-1073.4, 2 * tiny},                  // 1.41 and 1.52 units of 2^-1074
  };
  // Comparing bits also tells 0 from -0, which == would take as equal.
  for (const Case& c : cases) EXPECT_EQ(BitsOf(zq::Exp2Double(c.x)), BitsOf(c.expected)) << c.x;
  const double nan = zq::Exp2Double(std::numeric_limits<double>::quiet_NaN());
  EXPECT_NE(nan, nan);
}

}  // namespace
