// The oscillator's harmonic sets rebuilt from their rules, apart from the code under test: float
// amplitudes (0.5^(k-1), 0.8^(k-1), the weights and the sign carried from k to k in float),
// normalised by the extended-precision sum of |a_k| / k, and running sums kept at extended
// precision over a given sine table. The sine table comes from reference/reference_bits.h.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/precision.h"
#include "reference/reference_bits.h"

namespace osc_reference {

inline float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

inline uint32_t BitsOf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// 0.5 sin(i 2^-9 2pi), i = 0..512, as the reference computed it.
inline std::vector<float> SineTable() {
  std::vector<float> sine(513);
  for (int i = 0; i <= 512; ++i) sine[i] = FromBits(reference::kSineTable[i]);
  return sine;
}

// The normalised amplitudes a_1 .. a_256 of shape 0 (saw) .. 9 (cluster 2).
inline void Amplitudes(int shape, float* a) {
  zq::ExtendedPrecisionScope extended;
  float half = 1.0f, four_fifths = 1.0f, w = 1.0f, sign = 1.0f;
  for (int k = 1; k <= 256; ++k) {
    const float inv = 1.0f / static_cast<float>(k);
    const int r = (k - 1) % 4;
    float v = 0.0f;
    if (shape == 0) v = -inv;
    if (shape == 1) v = inv;
    if (shape == 2) v = half;
    if (shape == 3) v = four_fifths;
    if (shape == 4 && k % 2 == 1) v = inv;
    if ((shape == 5 || shape == 6) && k % 2 == 1) {
      v = sign / (w * w);
      sign = -sign;
      w = w + (shape == 5 ? 2.0f : 0.75f);
    }
    if (shape == 7 && (k == 1 || k == 2 || k == 4 || k == 8 || k == 16 || k == 32 || k == 64 || k == 128 || k == 256))
      v = inv;
    if (shape == 8 && (r == 0 || r == 1)) v = inv;
    if (shape == 9 && (r == 0 || r == 3)) v = inv;
    a[k - 1] = v;
    half = half * 0.5f;
    four_fifths = four_fifths * 0.8f;
  }
  long double sum = 0.0L;
  for (int k = 1; k <= 256; ++k) sum += std::fabs(static_cast<long double>(a[k - 1])) / k;
  for (int k = 1; k <= 256; ++k) a[k - 1] = static_cast<float>(a[k - 1] * (1.0L / sum));
}

// Points 0..512 of the 256 tables of one set, 516 floats apart (elements 513..515 left as given).
inline void FillSet(int shape, const float* sine, float* set) {
  zq::ExtendedPrecisionScope extended;
  float a[256];
  Amplitudes(shape, a);
  for (int i = 0; i <= 512; ++i) {
    long double y = 0.0L;
    for (int k = 1; k <= 256; ++k) {
      y += static_cast<long double>(a[k - 1]) * sine[(k * i) % 512];
      set[(k - 1) * 516 + i] = static_cast<float>(y);
    }
  }
}

}  // namespace osc_reference
