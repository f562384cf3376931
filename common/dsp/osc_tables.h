// Single-cycle oscillator tables: sine, harmonic sets, pitch and frequency tables and their lookups.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/extended_math.h"
#include "common/precision.h"
#include "common/signal.h"

namespace zq {
namespace osc {

constexpr int32_t kTablePoints = 512;                                // points per cycle
constexpr int32_t kSinePoints = 513;                                 // one cycle plus the closing point
constexpr int32_t kHarmonicStride = 516;                             // floats per harmonic table in a set
constexpr int32_t kHarmonicTables = 256;                             // tables per set: 1 .. 256 harmonics
constexpr int32_t kSetElements = kHarmonicStride * kHarmonicTables;  // 132096
constexpr int32_t kShapeCount = 10;                                  // harmonic sets
constexpr int32_t kFrequencyEntries = 7200;                          // pitches -3.0 .. +3.0 in steps of 1/1200
constexpr int32_t kFrequencyCentre = 3600;
constexpr int32_t kOctaveLimit = 30;  // octave indexes -30 .. +30
constexpr int32_t kPowerEntries = 2 * kOctaveLimit + 1;
constexpr int32_t kExpSegments = 257;               // {slope, value} pairs, 256 steps per octave
constexpr uint32_t kTablesBuiltBits = 0x4E8696AFu;  // 1129011072.0: the sets are filled

// The shared block names of the ten sets, in fill order.
inline const char* const* SetNames() {
  static const char* const names[kShapeCount] = {
      "ZQ_OSC_A_SAW", "ZQ_OSC_A_RAMP",  "ZQ_OSC_A_SOFT_RAMP", "ZQ_OSC_A_PEAK_RAMP", "ZQ_OSC_A_SQUARE",
      "ZQ_OSC_A_TRI", "ZQ_OSC_A_PEAKS", "ZQ_OSC_A_OCTAVA",    "ZQ_OSC_A_CLUST1",    "ZQ_OSC_A_CLUST2"};
  return names;
}
constexpr const char* kMarkerName = "ZQWT_512";

// 0.5 sin(i 2^-9 2pi), i = 0..512, at extended precision. The argument is exact (i x 2^-9 x the
// 64-bit 2 pi fits 64 bits); the sine is rounded correctly, also at the half and whole cycle,
// where it is pi minus the 64-bit pi (times 1 and 2) and a platform sine may be far off.
inline void FillSineTable(float* table) {
  ExtendedPrecisionScope scope;
  const long double step = static_cast<long double>(0.001953125f);
  const long double two_pi = static_cast<long double>(2.0 * 3.14159265358979323846);
  for (int32_t i = 0; i < kSinePoints; ++i) {
    const long double x = static_cast<long double>(i) * step * two_pi;
    table[i] = static_cast<float>(0.5L * ExtendedSin(x));
  }
}

// 13.75 x 2^((i - 3600) / 120), the exponent rounded to float first, the power a correctly
// rounded double.
inline void FillFrequencyTable(float* table) {
  for (int32_t i = 0; i < kFrequencyEntries; ++i) {
    const float e = static_cast<float>(i - kFrequencyCentre) / 120.0f;
    table[i] = static_cast<float>(13.75 * Exp2Double(static_cast<double>(e)));
  }
}

// 2^k for k = -30..30 at position k + 30.
inline void FillPowerOfTwoTable(float* table) {
  uint32_t power = 1;
  for (int32_t k = 0; k <= kOctaveLimit; ++k) {
    table[kOctaveLimit + k] = static_cast<float>(power);
    table[kOctaveLimit - k] = 1.0f / static_cast<float>(power);
    power <<= 1;
  }
}

// Pairs {slope, value}: value_i = 2^(i/256) s, slope_i = 2^((i+1)/256) s - value_i, the powers
// correctly rounded to extended precision.
inline void FillExpSegmentTable(float* pairs, double scale) {
  ExtendedPrecisionScope scope;
  const long double s = static_cast<long double>(scale);
  for (int32_t i = 0; i < kExpSegments; ++i) {
    const long double here = ExtendedExp2(static_cast<long double>(i) / 256.0L) * s;
    const long double next = ExtendedExp2(static_cast<long double>(i + 1) / 256.0L) * s;
    pairs[2 * i] = static_cast<float>(next - here);
    pairs[2 * i + 1] = static_cast<float>(here);
  }
}

// The harmonic amplitudes a_1 .. a_256 of shape 0 (saw) .. 9 (cluster 2).
inline void FillAmplitudes(int32_t shape, float* a) {
  float power = 1.0f;   // 0.5^(k-1) or 0.8^(k-1)
  float weight = 1.0f;  // triangle and peak weights at odd k
  float sign = 1.0f;
  for (int32_t k = 1; k <= kHarmonicTables; ++k) {
    const float inverse = 1.0f / static_cast<float>(k);
    const bool odd = (k & 1) != 0;
    float value = 0.0f;
    switch (shape) {
      case 0: value = -inverse; break;
      case 1: value = inverse; break;
      case 2:
        value = power;
        power *= 0.5f;
        break;
      case 3:
        value = power;
        power *= 0.8f;
        break;
      case 4: value = odd ? inverse : 0.0f; break;
      case 5:
      case 6:
        if (odd) {
          value = sign / (weight * weight);
          sign = -sign;
          weight += shape == 5 ? 2.0f : 0.75f;  // triangle: w = k; peak: w = 1 + 0.375 (k - 1)
        }
        break;
      case 7: value = (k & (k - 1)) == 0 ? inverse : 0.0f; break;
      case 8: value = ((k - 1) % 4 == 0 || (k - 1) % 4 == 1) ? inverse : 0.0f; break;
      case 9: value = ((k - 1) % 4 == 0 || (k - 1) % 4 == 3) ? inverse : 0.0f; break;
      default: break;
    }
    a[k - 1] = value;
  }
}

// Normalises the amplitudes by the sum of |a_k| / k and fills the 256 tables of one set, table n
// holding the running sum of harmonics 1 .. n + 1 read from the sine table.
inline void FillHarmonicSet(float* amplitudes, const float* sine, float* set) {
  ExtendedPrecisionScope scope;
  long double sum = 0.0L;
  for (int32_t k = 1; k <= kHarmonicTables; ++k)
    sum += std::fabs(static_cast<long double>(amplitudes[k - 1])) / static_cast<long double>(k);
  const long double scale = sum > 0.0L ? 1.0L / sum : 0.0L;
  for (int32_t k = 0; k < kHarmonicTables; ++k)
    amplitudes[k] = static_cast<float>(static_cast<long double>(amplitudes[k]) * scale);
  for (int32_t i = 0; i < kSinePoints; ++i) {
    long double accumulator = 0.0L;
    for (int32_t k = 1; k <= kHarmonicTables; ++k) {
      accumulator +=
          static_cast<long double>(amplitudes[k - 1]) * static_cast<long double>(sine[(k * i) & (kTablePoints - 1)]);
      set[(k - 1) * kHarmonicStride + i] = static_cast<float>(accumulator);
    }
  }
}

// The pitch tables a lookup reads; the module keeps one process-wide instance.
struct PitchTables {
  float power_of_two[kPowerEntries];
  float exp_segments[2 * kExpSegments];
  float frequency[kFrequencyEntries];
};

// Lowest and highest pitch positions (in 1/256 octave) the tables cover.
constexpr int32_t kLowestStep = -kOctaveLimit * 256;
constexpr int32_t kHighestStep = kOctaveLimit * 256 + 255;

// The phase increment of 13.75 x 2^(10 v) Hz in cycles per sample (the tables carry the factor
// 13.75 / sample rate), linear between 1/256-octave points. Any input, NaN and infinities
// included, is clamped into the tables; NaN reads the lowest point.
// round_down: floor to the table point (per-sample path); otherwise nearest, ties to even.
inline double PitchToIncrement(const PitchTables& tables, float v, bool round_down) {
  double x = static_cast<double>(v) * 2560.0;  // 256 segments per octave, ten octaves per 1.0
  if (!(x >= static_cast<double>(kLowestStep))) x = static_cast<double>(kLowestStep);
  if (x > static_cast<double>(kHighestStep + 1)) x = static_cast<double>(kHighestStep + 1);
  int32_t t;
  if (round_down) {
    t = static_cast<int32_t>(x);  // in range: truncation, then toward minus infinity
    if (static_cast<double>(t) > x) --t;
  } else {
    t = RoundTiesEvenToInt(x);
  }
  if (t > kHighestStep) t = kHighestStep;
  const double f = x - static_cast<double>(t);
  const int32_t j = t & 255;
  const int32_t octave = (t - j) / 256;
  const long double slope = static_cast<long double>(tables.exp_segments[2 * j]);
  const long double value = static_cast<long double>(tables.exp_segments[2 * j + 1]);
  const long double result = (static_cast<long double>(f) * slope + value) *
                             static_cast<long double>(tables.power_of_two[octave + kOctaveLimit]);
  return static_cast<double>(result);
}

// The frequency in Hz of an octave-mode pitch, clamped into the table (NaN reads the lowest).
inline float FrequencyOfPitch(const PitchTables& tables, float v) {
  double x = static_cast<double>(v) * 1200.0 + static_cast<double>(kFrequencyCentre);  // 120 per octave
  if (!(x >= 0.0)) x = 0.0;
  if (x > static_cast<double>(kFrequencyEntries - 1)) x = static_cast<double>(kFrequencyEntries - 1);
  return tables.frequency[RoundTiesEvenToInt(x)];
}

// Interpolated read at index i (0..511) and fraction f.
inline float ReadTable(const float* table, uint32_t i, float f) {
  const float a = table[i];
  return a + (table[i + 1] - a) * f;
}

// Interpolated read at a 32-bit phase: top 9 bits index, low 23 bits fraction.
inline float ReadPhase(const float* table, uint32_t p) {
  return ReadTable(table, p >> 23, static_cast<float>(p & 0x7FFFFFu) * (1.0f / 8388608.0f));
}

// Interpolated read at a position counted in table points; any position wraps into the cycle,
// a position that is not finite reads point 0.
inline float ReadPoints(const float* table, double position) {
  if (position > -2147483648.0 && position < 2147483647.0) {
    int32_t t = static_cast<int32_t>(position);
    if (static_cast<double>(t) > position) --t;
    return ReadTable(table, static_cast<uint32_t>(t) & 511u, static_cast<float>(position - static_cast<double>(t)));
  }
  if (!std::isfinite(position)) return table[0];
  const double below = std::floor(position);
  const double wrapped = below - 512.0 * std::floor(below / 512.0);  // exact: 0 .. 511
  return ReadTable(table, static_cast<uint32_t>(wrapped) & 511u, static_cast<float>(position - below));
}

// The low 32 bits of x rounded to nearest (ties to even) as an integer; 0 for values that are not
// finite or do not fit a 64-bit integer (the x86 conversion answers the integer 2^63 there).
inline uint32_t WrapToPhase(double x) {
  if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0)) return 0u;
  return static_cast<uint32_t>(RoundTiesEvenToInt64(x));  // the low 32 bits: modulo 2^32
}

}  // namespace osc
}  // namespace zq
