// Sum-and-difference (mid/side) encode, cross-mix and decode, worked at extended precision.
#pragma once

namespace zq {
namespace dsp {

// The transform of one sample pair:
//   S = (L + R) * sum_level, D = (L - R) * diff_level,
//   A = (0.5 - sum_pan) * S + (0.5 - diff_pan) * D, B = (0.5 + sum_pan) * S + (0.5 + diff_pan) * D,
//   left = (A + B) * 0.5, right = (A - B) * 0.5.
// Callers hold a zq::ExtendedPrecisionScope around the loops so that long double is 64-bit.
struct SumDiffMix {
  // The four parameters folded into factors of (L + R) and (L - R), for parameters that hold still.
  // The decoder's halving is folded in too: scaling by 0.5 is exact, so left = A/2 + B/2 and
  // right = A/2 - B/2 round exactly as (A + B) * 0.5 and (A - B) * 0.5 do.
  long double sum_to_a = 0.0L, diff_to_a = 0.0L, sum_to_b = 0.0L, diff_to_b = 0.0L;

  void Fold(float sum_level, float sum_pan, float diff_level, float diff_pan) {
    const long double sl = sum_level, sp = sum_pan, dl = diff_level, dp = diff_pan;
    sum_to_a = (0.5L - sp) * sl * 0.5L;
    diff_to_a = (0.5L - dp) * dl * 0.5L;
    sum_to_b = (0.5L + sp) * sl * 0.5L;
    diff_to_b = (0.5L + dp) * dl * 0.5L;
  }

  // With folded factors: four multiplications per sample.
  void Apply(float l, float r, float* left, float* right) const {
    const long double s = static_cast<long double>(l) + r;
    const long double d = static_cast<long double>(l) - r;
    const long double half_a = sum_to_a * s + diff_to_a * d;
    const long double half_b = sum_to_b * s + diff_to_b * d;
    *left = static_cast<float>(half_a + half_b);
    *right = static_cast<float>(half_a - half_b);
  }

  // With the parameters of this very sample.
  static void ApplyDirect(float l, float r, float sum_level, float sum_pan, float diff_level, float diff_pan,
                          float* left, float* right) {
    const long double s = (static_cast<long double>(l) + r) * sum_level;
    const long double d = (static_cast<long double>(l) - r) * diff_level;
    const long double sp = sum_pan, dp = diff_pan;
    const long double a = (0.5L - sp) * s + (0.5L - dp) * d;
    const long double b = (0.5L + sp) * s + (0.5L + dp) * d;
    *left = static_cast<float>((a + b) * 0.5L);
    *right = static_cast<float>((a - b) * 0.5L);
  }
};

}  // namespace dsp
}  // namespace zq
