// Sine and powers of two rounded correctly to extended (or double) precision, from + - x / alone.
// A platform's sinl, powl or exp2l need not be exact (an x87 fsin reduces its argument with a pi
// of 66 bits), so tables whose values are fixed to the bit are built from these instead: the same
// bits on every x86 platform. Intermediates carry about 128 bits as an unevaluated sum of two
// extended values.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "common/precision.h"

namespace zq {
namespace wide {

// hi + lo with |lo| at most half an ulp of hi. Every operation below needs 64-bit x87 precision.
struct Wide {
  long double hi;
  long double lo;
};

// Exact sum of a and b when |a| >= |b| (or a is 0).
inline Wide QuickTwoSum(long double a, long double b) {
  const long double s = a + b;
  return {s, b - (s - a)};
}

// Exact sum of any a and b.
inline Wide TwoSum(long double a, long double b) {
  const long double s = a + b;
  const long double bv = s - a;
  const long double av = s - bv;
  return {s, (a - av) + (b - bv)};
}

// Exact product of a and b: each factor split into two halves of 32 bits.
inline Wide TwoProduct(long double a, long double b) {
  const long double split = 4294967297.0L;  // 2^32 + 1
  const long double p = a * b;
  const long double ca = split * a;
  const long double ah = ca - (ca - a);
  const long double al = a - ah;
  const long double cb = split * b;
  const long double bh = cb - (cb - b);
  const long double bl = b - bh;
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

inline Wide Add(Wide a, Wide b) {
  Wide s = TwoSum(a.hi, b.hi);
  const Wide t = TwoSum(a.lo, b.lo);
  s = QuickTwoSum(s.hi, s.lo + t.hi);
  return QuickTwoSum(s.hi, s.lo + t.lo);
}

inline Wide Negate(Wide a) { return {-a.hi, -a.lo}; }

inline Wide Multiply(Wide a, Wide b) {
  const Wide p = TwoProduct(a.hi, b.hi);
  return QuickTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// a / d for a small integer d (exact as an extended value).
inline Wide DivideBy(Wide a, long double d) {
  const long double q = a.hi / d;
  const Wide back = TwoProduct(q, d);
  const long double rest = (((a.hi - back.hi) - back.lo) + a.lo) / d;
  return QuickTwoSum(q, rest);
}

// pi / 2 in four parts: the first two of 32 significant bits, so k times each is exact for any
// |k| < 2^32; the four together miss pi / 2 by about 2^-203.
constexpr long double kHalfPi1 = 0x1.921fb54400000000p+0L;
constexpr long double kHalfPi2 = 0x1.0b4611a600000000p-34L;
constexpr long double kHalfPi3 = 0x1.3198a2e03707344ap-69L;
constexpr long double kHalfPi4 = 0x1.024e088a67cc7402p-135L;
constexpr long double kTwoOverPi = 0x1.45f306dc9c882a54p-1L;
// ln 2 in two parts, together within 2^-136 of it.
constexpr long double kLn2Hi = 0x1.62e42fefa39ef358p-1L;
constexpr long double kLn2Lo = -0x1.b0e2633fe0684a86p-67L;

// sin r and cos r for |r| up to 0.8: the Taylor series nested as 1 - r^2 / (2n (2n + 1)) (...),
// fifteen terms, truncated below 2^-128.
inline Wide SinOfReduced(Wide r) {
  const Wide r2 = Multiply(r, r);
  Wide p = {1.0L, 0.0L};
  for (int32_t n = 15; n >= 1; --n)
    p = Add({1.0L, 0.0L}, Negate(DivideBy(Multiply(r2, p), static_cast<long double>((2 * n) * (2 * n + 1)))));
  return Multiply(r, p);
}

inline Wide CosOfReduced(Wide r) {
  const Wide r2 = Multiply(r, r);
  Wide p = {1.0L, 0.0L};
  for (int32_t n = 16; n >= 1; --n)
    p = Add({1.0L, 0.0L}, Negate(DivideBy(Multiply(r2, p), static_cast<long double>((2 * n - 1) * (2 * n)))));
  return p;
}

// e^t for |t| up to 0.35: 1 + t (1 + t / 2 (1 + t / 3 (...))), twenty-five terms. The innermost
// ones (from t / 12 on) reach the result only through t^11 / 11! < 2^-41, so they are nested at
// plain extended precision.
inline Wide ExpOfReduced(Wide t) {
  long double inner = 1.0L;
  for (int32_t n = 25; n >= 12; --n) inner = 1.0L + t.hi * inner / static_cast<long double>(n);
  Wide p = {inner, 0.0L};
  for (int32_t n = 11; n >= 1; --n) p = Add({1.0L, 0.0L}, DivideBy(Multiply(t, p), static_cast<long double>(n)));
  return p;
}

// 2^k as an extended value, for -16382 <= k <= 16383 (a normal number: exponent field k + 16383,
// explicit integer bit).
inline long double PowerOfTwo(int32_t k) {
  const uint64_t mantissa = 0x8000000000000000ull;
  const uint16_t exponent = static_cast<uint16_t>(k + 16383);
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &mantissa, sizeof mantissa);
  std::memcpy(bytes + 8, &exponent, sizeof exponent);
  long double value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The nearest integer of x (ties either way), for |x| < 2^31.
inline int32_t NearestInt(long double x) { return static_cast<int32_t>(x >= 0.0L ? x + 0.5L : x - 0.5L); }

// 2^x as a wide value times 2^k (returned in k), for |x| <= 16000.
inline Wide Exp2Parts(long double x, int32_t* k) {
  *k = NearestInt(x);
  const long double f = x - static_cast<long double>(*k);  // exact, |f| <= 1/2
  Wide t = TwoProduct(f, kLn2Hi);
  t = QuickTwoSum(t.hi, t.lo + f * kLn2Lo);
  return ExpOfReduced(t);
}

}  // namespace wide

// sin x rounded to extended precision, for |x| <= 65536 (NaN outside).
inline long double ExtendedSin(long double x) {
  using namespace wide;
  ExtendedPrecisionScope extended;
  if (!(x >= -65536.0L && x <= 65536.0L)) return std::numeric_limits<long double>::quiet_NaN();
  const int32_t k = NearestInt(x * kTwoOverPi);
  const long double kk = static_cast<long double>(k);
  // r = x - k pi / 2: the first step is exact (|r| < 1 and on x's grid), the rest carried wide.
  Wide r = TwoSum(x - kk * kHalfPi1, -(kk * kHalfPi2));
  r = Add(r, Negate(TwoProduct(kk, kHalfPi3)));
  r = Add(r, {-(kk * kHalfPi4), 0.0L});
  Wide s;
  switch (k & 3) {
    case 0: s = SinOfReduced(r); break;
    case 1: s = CosOfReduced(r); break;
    case 2: s = Negate(SinOfReduced(r)); break;
    default: s = Negate(CosOfReduced(r)); break;
  }
  return s.hi + s.lo;
}

// 2^x rounded to extended precision, for |x| <= 16000 (+inf above, 0 below, NaN for NaN).
inline long double ExtendedExp2(long double x) {
  using namespace wide;
  ExtendedPrecisionScope extended;
  if (x != x) return x;
  if (x > 16000.0L) return std::numeric_limits<long double>::infinity();
  if (x < -16000.0L) return 0.0L;
  int32_t k = 0;
  const Wide p = Exp2Parts(x, &k);
  const long double scale = PowerOfTwo(k);  // exact scaling: both parts stay normal
  const Wide scaled = {p.hi * scale, p.lo * scale};
  return scaled.hi + scaled.lo;
}

// 2^x rounded to double precision (ties to even), subnormal results included; +inf from 1024 on.
inline double Exp2Double(double x) {
  using namespace wide;
  ExtendedPrecisionScope extended;
  if (x != x) return x;
  if (x >= 1024.0) return std::numeric_limits<double>::infinity();
  if (x <= -1075.0) return 0.0;  // at or below half the smallest subnormal
  const int32_t k = NearestInt(static_cast<long double>(x));
  const long double f = static_cast<long double>(x) - static_cast<long double>(k);  // exact, |f| <= 1/2
  if (k >= -1021) {
    const long double scale = PowerOfTwo(k);
    // First try at plain extended precision: e^(f ln 2) nested as in ExpOfReduced, within 2^-62 of
    // the value. It rounds to the right double unless it lies within 16 units of its last place of
    // a point halfway between two doubles (its low 11 mantissa bits near 0x400).
    const long double t = f * kLn2Hi;
    long double quick = 1.0L;
    for (int32_t n = 25; n >= 1; --n) quick = 1.0L + t * quick / static_cast<long double>(n);
    quick *= scale;
    uint64_t mantissa = 0;
    std::memcpy(&mantissa, &quick, sizeof mantissa);
    const int32_t low = static_cast<int32_t>(mantissa & 0x7FFu);
    if (low < 0x400 - 16 || low > 0x400 + 16) return static_cast<double>(quick);
    // Near a halfway point: the wide value's hi rounds correctly unless it lies exactly halfway;
    // then lo says which side the value is on.
    int32_t unused = 0;
    Wide p = Exp2Parts(static_cast<long double>(x), &unused);
    p = {p.hi * scale, p.lo * scale};
    std::memcpy(&mantissa, &p.hi, sizeof mantissa);
    const double nearest = static_cast<double>(p.hi);
    if ((mantissa & 0x7FFu) != 0x400u || p.lo == 0.0L) return nearest;
    const long double half = p.hi > static_cast<long double>(nearest) ? p.hi - static_cast<long double>(nearest)
                                                                      : static_cast<long double>(nearest) - p.hi;
    return static_cast<double>(p.lo > 0.0L ? p.hi + half : p.hi - half);  // exact
  }
  // Subnormal: count in units of 2^-1074 and round that to an integer.
  int32_t unused = 0;
  Wide p = Exp2Parts(static_cast<long double>(x), &unused);
  const long double scale = PowerOfTwo(k + 1074);
  p = {p.hi * scale, p.lo * scale};
  const long double big = 9223372036854775808.0L;  // 2^63: adding it rounds to an integer
  long double units = (p.hi + big) - big;
  const long double rest = p.hi - units;  // exact
  if (rest == 0.5L && p.lo > 0.0L) units += 1.0L;
  if (rest == -0.5L && p.lo < 0.0L) units -= 1.0L;
  return static_cast<double>(units * PowerOfTwo(-1074));  // exact
}

}  // namespace zq
