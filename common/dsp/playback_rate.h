// Pitch to playback-rate factor by table: 0.1 x 2^(10 x s), octave table times an interpolated 2^x.
#pragma once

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
  }
};

// The table position of a sum: f = (s + 3) x 5120 covers s from -3.0 up to (not including) +3.4
// (octave entries 0..63). Sums below, above and NaN are held at the ends, so no sum reads outside
// the tables.
constexpr long double kRateIndexTop = 32768.0L - 1.0L / 65536.0L;

// The rate of a sum s at extended precision (the caller holds an ExtendedPrecisionScope),
// rounded once to single precision. octave is PlaybackRateTables::octave or octave_negated.
inline float RateOfSum(long double s, const float* octave, const Exp2Segment* exp2) {
  long double f = (s + 3.0L) * 5120.0L;
  if (!(f >= 0.0L)) {
    f = 0.0L;
  } else if (f > kRateIndexTop) {
    f = kRateIndexTop;
  }
  const int32_t g = static_cast<int32_t>(f);
  const long double fraction = f - static_cast<long double>(g);
  const Exp2Segment& segment = exp2[g & 511];
  return static_cast<float>((fraction * segment.slope + segment.base) * octave[g >> 9]);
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
