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

  // The interpolation entries widened to double, for the conversion two at a time (RatesOfSums):
  // slopes and bases apart, so that an index scaled by 8 addresses each.
  double slope_wide[kSegments - 1];
  double base_wide[kSegments - 1];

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
      slope_wide[j] = exp2[j].slope;
      base_wide[j] = exp2[j].base;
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
  // Moved so that 2^28 + 4096 becomes the largest signed word, the near ones are the 8193 words
  // at the top of the signed range; those above wrap to the negative words, those below stay
  // under the top.
  constexpr uint32_t kTop = 0x7FFFFFFFu;
  const __m128i moved = _mm_add_epi32(dropped, _mm_set1_epi32(static_cast<int32_t>(kTop - (kHalf + kNear))));
  return _mm_cmpgt_epi32(moved, _mm_set1_epi32(static_cast<int32_t>(kTop - 2u * kNear - 1u)));
}

// Whether the conversion of a block may take the double path of RatesOfSums: both units round to
// nearest, and the x87 unit carries 64 bits (an ExtendedPrecisionScope). Read once per block.
inline bool RoundingAllowsWidePath() {
  const uint32_t sse_rounding = _mm_getcsr() & 0x6000u;                 // 00: to nearest
  return sse_rounding == 0 && (X87ControlWord() & 0x0F00u) == 0x0300u;  // to nearest, 64 bits
}

// Float lanes whose value is not known to be a multiple of 2^-40: all ones for the nonzero floats
// below 2^-17 in magnitude (a biased exponent below 110). Every other float is one (0, and the
// floats of at least 2^-17; infinities and NaNs among them).
inline __m128i NotMultiplesOfTwoToMinus40(__m128 x) {
  constexpr uint32_t kLowest = 110u << 23;  // the magnitude of 2^-17 as bits
  const __m128i magnitude = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7FFFFFFF));
  // Moved by 2^31 - kLowest, the magnitudes below kLowest are the top of the signed range, with 0
  // at its lowest there; those from kLowest up wrap to the negative words.
  constexpr int32_t kMove = static_cast<int32_t>(0x80000000u - kLowest);
  return _mm_cmpgt_epi32(_mm_add_epi32(magnitude, _mm_set1_epi32(kMove)), _mm_set1_epi32(kMove));
}

// The double path of RatesOfSums: four rates at a time, and the lanes it vouches for.
class WideRates {
 public:
  WideRates(const PlaybackRateTables& tables, bool reverse)
      : tables_(tables),
        lowest_octave_(_mm_set1_pd(static_cast<double>(reverse ? tables.octave_negated[0] : tables.octave[0]))) {}

  // Writes out[0..3]; answers a bit per lane (bit k for out[k]) that holds RateOfSum's bits
  // because both inputs are multiples of 2^-40: the position is exact.
  [[gnu::always_inline]] inline int32_t Four(const float* pitch, const float* offset, float* out) const {
    return Rates<false>(pitch, offset, out);
  }

  // The same rates; the lanes that hold RateOfSum's bits because their position is exact or its
  // fraction is clear of the integers.
  inline int32_t FourWithClearFractions(const float* pitch, const float* offset, float* out) const {
    return Rates<true>(pitch, offset, out);
  }

 private:
  template <bool kClearFractions>
  [[gnu::always_inline]] inline int32_t Rates(const float* pitch, const float* offset, float* out) const {
    const __m128 p4 = _mm_loadu_ps(pitch);
    const __m128 o4 = _mm_loadu_ps(offset);
    __m128 inexact = _mm_castsi128_ps(_mm_or_si128(NotMultiplesOfTwoToMinus40(p4), NotMultiplesOfTwoToMinus40(o4)));
    const __m128d f_low = Position(_mm_cvtps_pd(p4), _mm_cvtps_pd(o4));
    const __m128d f_high = Position(_mm_cvtps_pd(HighPair(pitch)), _mm_cvtps_pd(HighPair(offset)));
    // Integer parts; a position outside the 32-bit integers (or NaN) gives 0x80000000.
    const __m128i g_low = _mm_cvttpd_epi32(f_low);
    const __m128i g_high = _mm_cvttpd_epi32(f_high);
    const __m128d fraction_low = _mm_sub_pd(f_low, _mm_cvtepi32_pd(g_low));
    const __m128d fraction_high = _mm_sub_pd(f_high, _mm_cvtepi32_pd(g_high));
    const __m128i g = _mm_unpacklo_epi64(g_low, g_high);
    // In range: a position in [1, 32767), so an integer part from 1 to 32766. Moved by
    // 2^31 - 32767, those are the words above 2^31 - 32767; larger parts wrap to the negative
    // words, and 0 and the negative parts (0x80000000 among them) stay at or below it.
    constexpr int32_t kMove = static_cast<int32_t>(0x80000000u - 32767u);
    __m128 vouched = _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_add_epi32(g, _mm_set1_epi32(kMove)), _mm_set1_epi32(kMove)));
    if (kClearFractions) {
      const __m128d clear_low = ClearOfIntegers(fraction_low);
      const __m128d clear_high = ClearOfIntegers(fraction_high);
      inexact = _mm_andnot_ps(
          _mm_shuffle_ps(_mm_castpd_ps(clear_low), _mm_castpd_ps(clear_high), _MM_SHUFFLE(2, 0, 2, 0)), inexact);
    }
    vouched = _mm_andnot_ps(inexact, vouched);
    // The interpolation entries, g mod 512. Every lane reads inside the table; those out of range
    // are not vouched for.
    const __m128i segment = _mm_and_si128(g, _mm_set1_epi32(511));
    // Octave entry o = g / 512 is entry 0 times 2^o (o up to 60; 61 to 63 repeat 60): the
    // octaves as exponent steps, o x 2^52 in each double's bits, that is 512 o (below 2^15 for
    // every lane, limited to 512 x 60 as 16-bit words) shifted up by 43. Each lane's word goes to
    // a double of its own, twice; the upper copy is shifted out.
    const __m128i octaves = _mm_min_epi16(_mm_and_si128(g, _mm_set1_epi32(63 << 9)), _mm_set1_epi32(60 << 9));
    const __m128i steps_low = _mm_slli_epi64(_mm_shuffle_epi32(octaves, _MM_SHUFFLE(1, 1, 0, 0)), 43);
    const __m128i steps_high = _mm_slli_epi64(_mm_shuffle_epi32(octaves, _MM_SHUFFLE(3, 3, 2, 2)), 43);
    const __m128d rate_low =
        Interpolated(fraction_low, _mm_cvtsi128_si32(segment), _mm_extract_epi16(segment, 2), steps_low);
    const __m128d rate_high =
        Interpolated(fraction_high, _mm_extract_epi16(segment, 4), _mm_extract_epi16(segment, 6), steps_high);
    _mm_storeu_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(rate_low), _mm_cvtpd_ps(rate_high)));
    // The doubles' low words.
    const __m128i low_words =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(rate_low), _mm_castpd_ps(rate_high), _MM_SHUFFLE(2, 0, 2, 0)));
    return _mm_movemask_ps(_mm_andnot_ps(_mm_castsi128_ps(NearFloatMidpoints(low_words)), vouched));
  }

  // The floats at [2] and [3], as the low half of a vector.
  static inline __m128 HighPair(const float* four) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(four + 2)));
  }

  // All ones where a position's fraction lies in [2^-30, 1 - 2^-30].
  static inline __m128d ClearOfIntegers(__m128d fraction) {
    return _mm_and_pd(_mm_cmpge_pd(fraction, _mm_set1_pd(1.0 / 1073741824.0)),
                      _mm_cmple_pd(fraction, _mm_set1_pd(1.0 - 1.0 / 1073741824.0)));
  }

  // The table positions of two sums.
  static inline __m128d Position(__m128d p, __m128d o) {
    return _mm_mul_pd(_mm_add_pd(_mm_add_pd(p, o), _mm_set1_pd(3.0)), _mm_set1_pd(5120.0));
  }

  // Two rates in double from positions' fractions and interpolation entries (below 512):
  // (fraction x slope + base) x octave, the product with the octave formed as the product with
  // entry 0 (or its negation, backwards), then raised by the octave's exponent steps. Scaling by
  // a power of two commutes with rounding while the results stay normal, so the bits are those of
  // the product with the octave entry itself.
  [[gnu::always_inline]] inline __m128d Interpolated(__m128d fraction, int32_t j0, int32_t j1, __m128i steps) const {
    const double* slope = tables_.slope_wide;
    const double* base = tables_.base_wide;
    const __m128d slopes = _mm_loadh_pd(_mm_load_sd(&slope[j0]), &slope[j1]);
    const __m128d bases = _mm_loadh_pd(_mm_load_sd(&base[j0]), &base[j1]);
    const __m128d lowest = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(fraction, slopes), bases), lowest_octave_);
    return _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(lowest), steps));
  }

  const PlaybackRateTables& tables_;
  __m128d lowest_octave_;  // octave entry 0, negated for playing backwards
};

// A group of four whose inputs are not all multiples of 2^-40: the lanes whose fraction is clear
// of the integers keep the double rate, the others take RateOfSum. Rare in ordinary signals (a
// nonzero input below 2^-17), so kept out of the loop.
[[gnu::noinline]] inline void SettleLanes(const WideRates& wide, const float* pitch, const float* offset, float* out,
                                          const float* octave, const Exp2Segment* exp2) {
  const int32_t lanes = wide.FourWithClearFractions(pitch, offset, out);
  for (int32_t k = 0; k < 4; ++k)
    if ((lanes & (1 << k)) == 0)
      out[k] = RateOfSum(static_cast<long double>(pitch[k]) + static_cast<long double>(offset[k]), octave, exp2);
}

// The rates of count sums pitch[i] + offset[i], each the bits RateOfSum gives, four at a time in
// SSE2 double precision; a sum the double path cannot vouch for takes RateOfSum. The caller holds
// an ExtendedPrecisionScope.
//
// Why the double path gives RateOfSum's bits, for a sum S = p + o (floats) whose double position
// fd = ((p + o) + 3) x 5120 lies in [1, 32767) (so the extended position f needs no limiting):
// - f and fd are each within 5120 x (|S| + 2 |S + 3|) roundings of their unit (2^-64, 2^-53) of
//   the exact (S + 3) x 5120, so |f - fd| < 1e-11. When fd's fraction lies in [2^-30, 1 - 2^-30]
//   the integer parts of f and fd are the same.
// - When p and o are multiples of 2^-40, fd equals f: their integer parts agree next to an
//   integer as well. The exact S is a multiple of 2^-40; below 2^13 in magnitude it fits 53
//   bits and the double sum is exact, and otherwise the sum is at least 2^13 and fd out of range.
//   Likewise S + 3 is exact below 2^13, and (S + 3) x 5120, a multiple of 2^-30, is exact below
//   2^15; a value beyond either rounds beyond it, out of range. So a position in range took three
//   exact operations, and the extended ones, with 64 bits, are exact as well.
// - The fractions then differ by under 1e-11, and the interpolation step is below 0.0014 of the
//   base, so (fraction x slope + base) x octave in double lies within 1.4e-14 of its value (3
//   roundings of 2^-53 included) of the extended one: under 130 of the double's last-place
//   units. A double more than 4096 units from every float midpoint rounds to the float the
//   extended value rounds to: no midpoint lies between the two.
// - The tables' values are normal floats, held exactly in double; the results lie between 9e-11
//   and 2.2e8 in magnitude, normal floats. An input below 2^-126 that the SSE unit reads as 0
//   (denormals as zero) is never taken as exact and moves fd by under 1e-34.
// - Octave entry o is entry 0 times 2^o exactly (each is a rounded 0.1 scaled by a power of two),
//   so the double product with it is the product with entry 0 scaled by 2^o, which is exact: it
//   is formed so, the scaling added to the exponent. Backwards, the product with the negated
//   entry 0: rounding to nearest is symmetric.
// Groups of four whose inputs are all multiples of 2^-40 (ordinary pitch signals: 0 or at least
// 2^-17) are settled by that test alone; the fractions are looked at only for the others.
[[gnu::always_inline]] inline void RatesOfSums(const PlaybackRateTables& tables, bool reverse, const float* pitch,
                                               const float* offset, float* out, int32_t count) {
  const float* octave = reverse ? tables.octave_negated : tables.octave;
  int32_t i = 0;
  if (RoundingAllowsWidePath()) {
    const WideRates wide(tables, reverse);
    for (; i + 4 <= count; i += 4) {
      const int32_t lanes = wide.Four(pitch + i, offset + i, out + i);
      if (lanes != 15) SettleLanes(wide, pitch + i, offset + i, out + i, octave, tables.exp2);
    }
  }
  for (; i < count; ++i)
    out[i] = RateOfSum(static_cast<long double>(pitch[i]) + static_cast<long double>(offset[i]), octave, tables.exp2);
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
