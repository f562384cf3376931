// XorAddRandom: two 32-bit words; a step is s1 ^= s0, then s0 += s1.
#pragma once

#include <cstdint>

namespace zq {

struct XorAddRandom {
  uint32_t s0;
  uint32_t s1;

  void Step() {
    s1 ^= s0;
    s0 += s1;
  }
  // One step, then s0 as a signed integer times 2^-32 plus 0.5: 0 up to 1, exact in double.
  double DrawUnit() {
    Step();
    return static_cast<double>(static_cast<int32_t>(s0)) * (1.0 / 4294967296.0) + 0.5;
  }
  // DrawUnit() rounded once to float.
  float Draw01() { return static_cast<float>(DrawUnit()); }
  // One step, then s0 as a signed integer times 2^-32: -0.5 up to 0.5, rounded once to float (the
  // conversion rounds, the power of two is exact).
  float DrawCentred() {
    Step();
    return static_cast<float>(static_cast<int32_t>(s0)) * (1.0f / 4294967296.0f);
  }

  // Seeds from a tick count t: m = t XOR (low 16 bits of t, bytes swapped, shifted left 16),
  // added to both words; s0 becomes 0xAB89EFCD if it is then 0.
  void SeedFromTicks(uint32_t t) {
    const uint32_t low = t & 0xFFFFu;
    const uint32_t swapped = ((low & 0xFFu) << 8) | (low >> 8);
    const uint32_t m = t ^ (swapped << 16);
    s0 += m;
    s1 += m;
    if (s0 == 0) s0 = 0xAB89EFCDu;
  }
};

}  // namespace zq
