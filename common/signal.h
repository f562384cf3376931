// Gate rule, bit-pattern access to float slots, and the pack's float-to-integer conversions.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zq {

inline uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
inline float BitsFloat(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
// Reads and writes a float slot as its 32-bit pattern, never through a float value.
inline uint32_t LoadBits(const float* slot) {
  uint32_t bits;
  std::memcpy(&bits, slot, sizeof bits);
  return bits;
}
inline void StoreBits(float* slot, uint32_t bits) { std::memcpy(slot, &bits, sizeof bits); }

// Writes one bit pattern to count slots: a short run slot by slot, a longer one by doubling copies
// of what is written already, which is quicker for long calls (and far quicker under the
// sanitizers, which check each store of a loop but each copy only once).
inline void FillBits(float* out, int32_t count, uint32_t bits) {
  constexpr int32_t kShortRun = 64;
  const int32_t first = count < kShortRun ? count : kShortRun;
  for (int32_t i = 0; i < first; ++i) StoreBits(out + i, bits);
  for (int32_t done = first; done < count;) {
    const int32_t n = done < count - done ? done : count - done;
    std::memcpy(out + done, out, static_cast<size_t>(n) * sizeof(float));
    done += n;
  }
}
// A constant output for a whole call, as its bit pattern.
inline void FillConstant(float* out, int32_t count, float value) { FillBits(out, count, FloatBits(value)); }

// A gate sample is high when its pattern read as a signed integer is greater than 0.
inline bool GateBitsHigh(uint32_t bits) { return static_cast<int32_t>(bits) > 0; }
inline bool GateHigh(const float* slot) { return GateBitsHigh(LoadBits(slot)); }

// Rising-edge detector; the previous pattern starts as that of -1.0.
class GateEdge {
 public:
  static constexpr uint32_t kMinusOne = 0xBF800000u;
  // Feeds one sample; true on a rising edge.
  bool Rising(const float* slot) {
    const uint32_t bits = LoadBits(slot);
    const bool rising = !GateBitsHigh(previous_) && GateBitsHigh(bits);
    previous_ = bits;
    return rising;
  }
  void Reset() { previous_ = kMinusOne; }
  uint32_t previous() const { return previous_; }

 private:
  uint32_t previous_ = kMinusOne;
};

// Truncation toward zero with the x86 result for values that do not fit (and NaN): INT32_MIN.
inline int32_t TruncateToInt(float x) {
  if (!(x > -2147483904.0f && x < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(x);
}
inline int32_t TruncateToInt(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(x);
}
inline int32_t TruncateToInt(long double x) {
  if (!(x > -2147483649.0L && x < 2147483648.0L)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// Floor, independent of the current rounding mode.
inline int32_t FloorToInt(double x) {
  if (!(x >= -2147483648.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(std::floor(x));
}

// Round to nearest, ties to even, independent of the current rounding mode. Only 32-bit
// conversions (truncating, so the mode does not enter), the fast ones on i386.
inline int32_t RoundTiesEvenToInt(double x) {
  // Beyond the range (and NaN) the x86 answer INT32_MIN; -2^31 - 0.5 < x <= -2^31 rounds to it too.
  if (!(x > -2147483648.0 && x < 2147483647.5)) return INT32_MIN;
  int32_t t = static_cast<int32_t>(x);  // toward zero; then down, to -2^31 at the lowest
  if (static_cast<double>(t) > x) --t;
  const double fraction = x - static_cast<double>(t);            // exact
  if (fraction > 0.5 || (fraction == 0.5 && (t & 1) != 0)) ++t;  // no overflow: x < 2^31 - 0.5
  return t;
}

// The same for the range of a 64-bit integer (-2^63 < x < 2^63); INT64_MIN for other values and
// NaN. Still only 32-bit conversions: beyond the 32-bit range x is split into 2^32 x high + low.
inline int64_t RoundTiesEvenToInt64(double x) {
  if (x > -2147483648.0 && x < 2147483647.0) return RoundTiesEvenToInt(x);
  if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0)) return INT64_MIN;
  constexpr double kTwoTo32 = 4294967296.0;
  const double high = std::floor(x * (1.0 / kTwoTo32));  // exact: -2^31 .. 2^31 - 1
  const double low = x - high * kTwoTo32;                // exact (x is a multiple of 2^-22 here): 0 <= low < 2^32
  // low rounds as x does (2^32 is even); only a low of 2^32 - 0.5 or more reaches the next 2^32,
  // and never at the top, where x is a multiple of 1024.
  const int64_t rounded_low = low >= kTwoTo32 - 0.5
                                  ? INT64_C(4294967296)
                                  : static_cast<int64_t>(RoundTiesEvenToInt(low - 2147483648.0)) + INT64_C(2147483648);
  return static_cast<int64_t>(static_cast<int32_t>(high)) * INT64_C(4294967296) + rounded_low;
}

// x rounded to a whole number, ties to even, as a double, for any magnitude: from 2^52 up (and NaN)
// x as it is, being whole already; a zero keeps its sign.
inline double RoundTiesEvenWhole(double x) {
  if (!(std::fabs(x) < 4503599627370496.0) || x == 0.0) return x;
  return static_cast<double>(RoundTiesEvenToInt64(x));  // exact: below 2^53
}

// A value read once per call that feeds a recursion (a line, a filter, a phase): NaN and the
// infinities become 0.0, since one of them would stay in the recursion for good (NaN x 0 is NaN).
inline float FiniteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }
inline double FiniteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

// Clamps an integer into [lo, hi].
inline int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace zq
