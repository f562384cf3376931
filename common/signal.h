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

// Round to nearest, ties to even, independent of the current rounding mode.
inline int32_t RoundTiesEvenToInt(double x) {
  if (!(x > -2147483648.5 && x < 2147483647.5)) return INT32_MIN;
  const double f = std::floor(x);
  const double fraction = x - f;  // exact
  int64_t r = static_cast<int64_t>(f);
  if (fraction > 0.5 || (fraction == 0.5 && (r & 1) != 0)) ++r;
  return static_cast<int32_t>(r);
}

// A value read once per call that feeds a recursion (a line, a filter, a phase): NaN and the
// infinities become 0.0, since one of them would stay in the recursion for good (NaN x 0 is NaN).
inline float FiniteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }
inline double FiniteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

// Clamps an integer into [lo, hi].
inline int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace zq
