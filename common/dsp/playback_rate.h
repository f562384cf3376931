// Pitch to playback-rate factor by table: 0.1 x 2^(10 x s), octave table times an interpolated 2^x.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#include "common/extended_math.h"
#include "common/precision.h"

namespace zq {

// One interpolation entry of 2^(j/512): rate = fraction x slope + base.
struct Exp2Segment {
  float slope;
  float base;
};

// The three tables of the conversion. Filled by Build(); only read afterwards.
struct PlaybackRateTables {
  static constexpr int32_t kOctaves = 64;
  static constexpr int32_t kSegments = 513;

  float octave[kOctaves];          // 0.1 x 2^(i - 30); entries 61..63 repeat entry 60
  float octave_negated[kOctaves];  // the same, negated: for playing backwards
  Exp2Segment exp2[kSegments];     // 2^(j/512) and the step to the next entry

  // The same values widened to double, for the two-at-a-time conversion (RatesOfSums): each
  // interpolation entry as {slope, base}, 16-byte aligned for one load.
  alignas(16) double exp2_wide[kSegments - 1][2];
  double octave_wide[kOctaves];
  double octave_negated_wide[kOctaves];

  void Build() {
    zq::ExtendedPrecisionScope extended;  // the interpolation steps are long double differences
    const double tenth = 0.1;
    for (int32_t k = 0; k <= 30; ++k) {
      const double b = std::ldexp(1.0, k);
      octave[30 + k] = static_cast<float>(tenth * b);
      octave_negated[30 + k] = static_cast<float>(-(tenth * b));
      if (k >= 1) {
        octave[30 - k] = static_cast<float>((1.0 / b) * tenth);
        octave_negated[30 - k] = static_cast<float>(-((1.0 / b) * tenth));
      }
    }
    for (int32_t i = 61; i < kOctaves; ++i) {
      octave[i] = octave[60];
      octave_negated[i] = octave_negated[60];
    }
    for (int32_t j = 0; j < kSegments; ++j) {
      const long double here = ExtendedExp2(static_cast<long double>(j) / 512.0L);  // correctly rounded
      const long double next = ExtendedExp2(static_cast<long double>(j + 1) / 512.0L);
      exp2[j].base = static_cast<float>(here);
      exp2[j].slope = static_cast<float>(next - here);
    }
    for (int32_t j = 0; j < kSegments - 1; ++j) {
      exp2_wide[j][0] = exp2[j].slope;
      exp2_wide[j][1] = exp2[j].base;
    }
    for (int32_t i = 0; i < kOctaves; ++i) {
      octave_wide[i] = octave[i];
      octave_negated_wide[i] = octave_negated[i];
    }
  }
};

// The table position of a sum: f = (s + 3) x 5120 covers s from -3.0 up to (not including) +3.4
// (octave entries 0..63). Sums below, above and NaN are held at the ends, so no sum reads outside
// the tables.
constexpr long double kRateIndexTop = 32768.0L - 1.0L / 65536.0L;

// The integer part of an extended value f with 0 <= f < 2^31, found without touching the control
// word. The x87 conversion to an integer rounds by the control word, so truncating that way loads
// a round-toward-zero control word before the store and the old one after it, for every value.
// Here f + 2^63 is rounded to an integer by whatever rounding the control word holds (at 64-bit
// precision the spacing of values from 2^63 up is 1), and subtracting 2^63 again is exact: r is f
// rounded down or up to an integer, and r - 1 when that is above f is the integer part, exactly.
// It is below 2^31, so the double conversion and the SSE truncation that follow are exact as
// well. Needs 64-bit precision (an ExtendedPrecisionScope); holds for any rounding direction.
// The step back is read from a table by the comparison's result rather than branched on: a ramp
// rounds up and down by turns.
inline int32_t TruncateNonNegativeExtended(long double f, long double* integer_part) {
  constexpr long double kTwoTo63 = 9223372036854775808.0L;
  static constexpr float kStepBack[2] = {0.0f, 1.0f};
  const long double r = (f + kTwoTo63) - kTwoTo63;
  const long double whole = r - kStepBack[r > f ? 1 : 0];
  *integer_part = whole;
  return static_cast<int32_t>(static_cast<double>(whole));
}

// How RateOfSum takes the table position's integer part: without a rounding-mode switch, or by
// the x87 conversion (the same integer, with two control-word loads per value; the reference).
enum class Truncation { kWithoutModeSwitch, kX87Conversion };

// The rate of a sum s at extended precision (the caller holds an ExtendedPrecisionScope),
// rounded once to single precision. octave is PlaybackRateTables::octave or octave_negated.
template <Truncation kHow = Truncation::kWithoutModeSwitch>
inline float RateOfSum(long double s, const float* octave, const Exp2Segment* exp2) {
  long double f = (s + 3.0L) * 5120.0L;
  if (!(f >= 0.0L)) {
    f = 0.0L;
  } else if (f > kRateIndexTop) {
    f = kRateIndexTop;
  }
  int32_t g;
  long double whole;
  if (kHow == Truncation::kWithoutModeSwitch) {
    g = TruncateNonNegativeExtended(f, &whole);
  } else {
    g = static_cast<int32_t>(f);
    whole = static_cast<long double>(g);
  }
  const long double fraction = f - whole;
  const Exp2Segment& segment = exp2[g & 511];
  return static_cast<float>((fraction * segment.slope + segment.base) * octave[g >> 9]);
}

// True when a double lies within 4096 of its own last-place units (2^-40 of its value at most) of
// a point halfway between two adjacent floats: the 29 bits a float drops from a double are then
// within 4096 of 2^28. Takes the doubles' low 32 bits, four at a time; all ones where near.
inline __m128i NearFloatMidpoints(__m128i low_words) {
  constexpr uint32_t kHalf = 0x10000000u;  // 2^28: the dropped bits of a midpoint
  constexpr uint32_t kNear = 4096u;
  const __m128i dropped = _mm_and_si128(low_words, _mm_set1_epi32(0x1FFFFFFF));
  // dropped - (2^28 - 4096), unsigned, at most 2 x 4096: compared as signed after flipping bit 31.
  const __m128i from_low = _mm_sub_epi32(dropped, _mm_set1_epi32(static_cast<int32_t>(kHalf - kNear)));
  const __m128i flipped = _mm_xor_si128(from_low, _mm_set1_epi32(static_cast<int32_t>(0x80000000u)));
  return _mm_cmplt_epi32(flipped, _mm_set1_epi32(static_cast<int32_t>(0x80000000u + 2u * kNear + 1u)));
}

// Whether the conversion of a block may take the double path of RatesOfSums: both units round to
// nearest, and the x87 unit carries 64 bits (an ExtendedPrecisionScope). Read once per block.
inline bool RoundingAllowsWidePath() {
  const uint32_t sse_rounding = _mm_getcsr() & 0x6000u;                 // 00: to nearest
  return sse_rounding == 0 && (X87ControlWord() & 0x0F00u) == 0x0300u;  // to nearest, 64 bits
}

// Float lanes (as bits) whose value is 0, or below 32 in magnitude and a multiple of 2^-40 (a
// biased exponent from 110 to 131): all ones there.
inline __m128i ZeroOrCoarse(__m128i bits) {
  const __m128i magnitude = _mm_and_si128(bits, _mm_set1_epi32(0x7FFFFFFF));
  const __m128i zero = _mm_cmpeq_epi32(magnitude, _mm_setzero_si128());
  const __m128i coarse = _mm_and_si128(_mm_cmpgt_epi32(magnitude, _mm_set1_epi32((110 << 23) - 1)),
                                       _mm_cmplt_epi32(magnitude, _mm_set1_epi32(132 << 23)));
  return _mm_or_si128(zero, coarse);
}

// The double path of RatesOfSums: four rates at a time, and the lanes it vouches for.
class WideRates {
 public:
  WideRates(const PlaybackRateTables& tables, bool reverse)
      : exp2_(tables.exp2_wide), octave_(reverse ? tables.octave_negated_wide : tables.octave_wide) {}

  // Writes out[0..3]; answers a bit per lane (bit k for out[k]) that holds RateOfSum's bits.
  inline int32_t Four(const float* pitch, const float* offset, float* out) const {
    const __m128 p4 = _mm_loadu_ps(pitch);
    const __m128 o4 = _mm_loadu_ps(offset);
    // Both inputs 0 or coarse: every operation of the position is exact, in double and extended.
    const int32_t exact = _mm_movemask_ps(
        _mm_castsi128_ps(_mm_and_si128(ZeroOrCoarse(_mm_castps_si128(p4)), ZeroOrCoarse(_mm_castps_si128(o4)))));
    __m128d rate_low, rate_high;
    const int32_t low = Pair(_mm_cvtps_pd(p4), _mm_cvtps_pd(o4), &rate_low);
    const int32_t high = Pair(_mm_cvtps_pd(_mm_movehl_ps(p4, p4)), _mm_cvtps_pd(_mm_movehl_ps(o4, o4)), &rate_high);
    _mm_storeu_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(rate_low), _mm_cvtpd_ps(rate_high)));
    const __m128i low_words =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(rate_low), _mm_castpd_ps(rate_high), _MM_SHUFFLE(2, 0, 2, 0)));
    const int32_t near = _mm_movemask_ps(_mm_castsi128_ps(NearFloatMidpoints(low_words)));
    const int32_t in_range = (low & 3) | ((high & 3) << 2);
    const int32_t clear = (low >> 2) | ((high >> 2) << 2);
    return in_range & (clear | exact) & ~near;
  }

 private:
  // Two rates in double; bits 0-1: the lanes whose position is in range, bits 2-3: those whose
  // position's fraction is clear of the integers.
  inline int32_t Pair(__m128d p, __m128d o, __m128d* rate) const {
    const __m128d f = _mm_mul_pd(_mm_add_pd(_mm_add_pd(p, o), _mm_set1_pd(3.0)), _mm_set1_pd(5120.0));
    const __m128d held = _mm_max_pd(_mm_min_pd(f, _mm_set1_pd(32767.0)), _mm_set1_pd(1.0));  // NaN: 32767
    const __m128d in_range = _mm_cmpeq_pd(held, f);
    const __m128i g = _mm_cvttpd_epi32(held);
    const __m128d fraction = _mm_sub_pd(held, _mm_cvtepi32_pd(g));
    const __m128d clear = _mm_and_pd(_mm_cmpge_pd(fraction, _mm_set1_pd(1.0 / 1073741824.0)),
                                     _mm_cmple_pd(fraction, _mm_set1_pd(1.0 - 1.0 / 1073741824.0)));
    const int32_t g0 = _mm_cvtsi128_si32(g);
    const int32_t g1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(g, 1));
    const __m128d segment0 = _mm_load_pd(exp2_[g0 & 511]);
    const __m128d segment1 = _mm_load_pd(exp2_[g1 & 511]);
    const __m128d octaves = _mm_loadh_pd(_mm_load_sd(&octave_[g0 >> 9]), &octave_[g1 >> 9]);
    *rate = _mm_mul_pd(
        _mm_add_pd(_mm_mul_pd(fraction, _mm_unpacklo_pd(segment0, segment1)), _mm_unpackhi_pd(segment0, segment1)),
        octaves);
    return _mm_movemask_pd(in_range) | (_mm_movemask_pd(clear) << 2);
  }

  const double (*exp2_)[2];
  const double* octave_;
};

// The rates of count sums pitch[i] + offset[i], each the bits RateOfSum gives, four at a time in
// SSE2 double precision; a sum the double path cannot vouch for takes RateOfSum. The caller holds
// an ExtendedPrecisionScope.
//
// Why the double path gives RateOfSum's bits, for a sum S = p + o (floats) whose double position
// fd = ((p + o) + 3) x 5120 lies in [1, 32767] (so the extended position f needs no limiting):
// - f and fd are each within 5120 x (|S| + 2 |S + 3|) roundings of their unit (2^-64, 2^-53) of
//   the exact (S + 3) x 5120, so |f - fd| < 1e-11. When fd's fraction lies in [2^-30, 1 - 2^-30]
//   the integer parts of f and fd are the same. When p and o are each 0, or below 32 and a
//   multiple of 2^-40, S is a multiple of 2^-40 below 64, S + 3 below 67 and 5 (S + 3) below
//   2^9: each fits 53 bits, so every operation of either path is exact and fd equals f: their
//   integer parts agree next to an integer as well.
// - The fractions then differ by under 1e-11, and the interpolation step is below 0.0014 of the
//   base, so (fraction x slope + base) x octave in double lies within 1.4e-14 of its value (3
//   roundings of 2^-53 included) of the extended one: under 130 of the double's last-place
//   units. A double more than 4096 units from every float midpoint rounds to the float the
//   extended value rounds to: no midpoint lies between the two.
// - The tables' values are normal floats, held exactly in double; the results lie between 9e-11
//   and 2.2e8 in magnitude, normal floats. An input below 2^-126 that the SSE unit reads as 0
//   (denormals as zero) is never taken as exact and moves fd by under 1e-34.
inline void RatesOfSums(const PlaybackRateTables& tables, bool reverse, const float* pitch, const float* offset,
                        float* out, int32_t count) {
  const float* octave = reverse ? tables.octave_negated : tables.octave;
  const auto exact_rate = [&](int32_t k) {
    out[k] = RateOfSum(static_cast<long double>(pitch[k]) + static_cast<long double>(offset[k]), octave, tables.exp2);
  };
  int32_t i = 0;
  if (RoundingAllowsWidePath()) {
    const WideRates wide(tables, reverse);
    for (; i + 4 <= count; i += 4) {
      const int32_t lanes = wide.Four(pitch + i, offset + i, out + i);
      if (lanes != 15) {
        for (int32_t k = 0; k < 4; ++k)
          if ((lanes & (1 << k)) == 0) exact_rate(i + k);
      }
    }
  }
  for (; i < count; ++i) exact_rate(i);
}

// One set per library (that is, per host process for the module that uses it), never freed.
inline PlaybackRateTables g_playback_rate_tables;
inline bool g_playback_rate_tables_built = false;

// Builds the shared tables on the first call; true when this call built them. The built flag is
// set first; every caller runs in the host's audio thread.
inline bool BuildPlaybackRateTablesOnce() {
  if (g_playback_rate_tables_built) return false;
  g_playback_rate_tables_built = true;
  g_playback_rate_tables.Build();
  return true;
}

}  // namespace zq
