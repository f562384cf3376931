// Scoped x87 precision control for extended-precision (long double) computations.
// A Windows host may run its threads at 53-bit precision; Linux runs at 64 bits already.
#pragma once

#include <cstdint>

namespace zq {

class ExtendedPrecisionScope {
 public:
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
  ExtendedPrecisionScope() {
    __asm__ __volatile__("fnstcw %0" : "=m"(saved_));
    const uint16_t extended = static_cast<uint16_t>(saved_ | 0x0300u);  // precision control: 64 bits
    __asm__ __volatile__("fldcw %0" : : "m"(extended));
  }
  ~ExtendedPrecisionScope() { __asm__ __volatile__("fldcw %0" : : "m"(saved_)); }
#else
  ExtendedPrecisionScope() = default;
  ~ExtendedPrecisionScope() = default;
#endif
  ExtendedPrecisionScope(const ExtendedPrecisionScope&) = delete;
  ExtendedPrecisionScope& operator=(const ExtendedPrecisionScope&) = delete;

 private:
  uint16_t saved_ = 0;
};

// The x87 control word (precision in bits 8-9, rounding in bits 10-11).
inline uint16_t X87ControlWord() {
  uint16_t word = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
  return word;
}

}  // namespace zq
