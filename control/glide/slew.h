// The glide's slews: exponential and linear rise-and-fall slews, and the plain pass-through.
//
// Each follows its input with separate rise and fall rates, signed or folded to the magnitude
// ("+/+"). The glide value y travels in and out through a pointer, never as a returned float: on
// i386 a returned float passes the x87 stack, which would quiet a signalling NaN the value took
// from the input.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/precision.h"

namespace zq {
namespace glide {

// "+/+" folds every value to its magnitude; "+/-" leaves it signed.
template <bool kFold>
inline float Shape(float x) {
  return kFold ? std::fabs(x) : x;
}

// Times arrive as one tenth of the volts the user sets: a sample t stands for 10 t ms (1 V is
// 1 ms), so with k samples per hundredth of a second the time lasts N = t k samples.

// y := x + (y - x) c per sample, c the fall coefficient while y lies above the input x and the
// rise coefficient otherwise; c = e^(-4 / N) leaves 1.8 % of a step after N samples.
//
// The state carries extended precision from call to call: a float-only state could not get within
// the end distance of a target at or above 128 from the far side (there the neighbouring float is
// 1.5e-5 away and x + d c rounds back onto it). Each call is handed the glide value, a float the
// module shares with its other states, and continues the extended state when that value is the
// state rounded; a value set elsewhere (a reset load, the pass-through) replaces it.
class ExponentialSlew {
 public:
  // The shortest time, 1 microsecond (below one sample at any rate up to 1 MHz): shorter, negative and
  // NaN times take it, which keeps the coefficient inside (0, 1).
  static constexpr float kMinTime = 0.0001f;
  // e^(-4 / N) = e^(-400 / (rate t)), since N = t x rate x 0.01 samples.
  static constexpr double kExponentScale = -400.0;
  // Output (y - kFlush) + kFlush: formed at extended precision, every |y| below about 4e-25 (half
  // a unit in the last place of 0.00001 there, 2^-81) rounds to exact 0, so the tail of a glide
  // towards 0 reaches 0 on the output instead of passing through denormal floats, which are slow
  // downstream. 0.00001 is the glide's end distance, far above that grid and far below any value
  // a user hears or sees.
  static constexpr float kFlush = 0.00001f;

  // The coefficient for a time t (one tenth of the volts) at a sample rate in samples per second.
  static float Coefficient(float t, float sample_rate) {
    if (!(t >= kMinTime)) t = kMinTime;
    const double rate = sample_rate;
    return static_cast<float>(std::exp(kExponentScale / (rate * static_cast<double>(t))));
  }

  void Reset() {
    rise_ = 0.0f;
    fall_ = 0.0f;
    y_ = 0.0L;
  }
  void set_coefficients(float rise, float fall) {
    rise_ = rise;
    fall_ = fall;
  }
  float rise() const { return rise_; }
  float fall() const { return fall_; }

  // Slews count samples of in into out, from the glide value *y and back into it.
  template <bool kFold>
  void Process(float* y, const float* in, float* out, int32_t count) {
    ExtendedPrecisionScope extended;
    long double s = static_cast<float>(y_) == *y ? y_ : static_cast<long double>(*y);
    const long double rise = rise_;
    const long double fall = fall_;
    const long double flush = kFlush;
    for (int32_t i = 0; i < count; ++i) {
      const long double x = Shape<kFold>(in[i]);
      const long double d = s - x;
      s = x + d * (d > 0.0L ? fall : rise);
      out[i] = static_cast<float>((s - flush) + flush);
    }
    y_ = s;
    *y = static_cast<float>(s);
  }

 private:
  float rise_ = 0.0f;
  float fall_ = 0.0f;
  long double y_ = 0.0L;  // the state at the end of the last call
};

// y moves towards the input x by at most the rise step per sample while x lies at or above y and
// by at most the fall step while it lies below, and stops on x. Steps are in value per sample.
class LinearSlew {
 public:
  // "Rate": a time is the time to move 0.1 (1 V).
  static constexpr float kRateDistance = 0.1f;

  // Rate mode: 0.1 in t k samples, 0.1 / (t k + 0.1); a time of 0 gives a step of 1.0.
  static float RateStep(float t, float samples_per_centisecond) {
    return kRateDistance / (NonNegative(t) * samples_per_centisecond + kRateDistance);
  }
  // Time mode: the distance d to the target in about t k samples, d / (t k + d); no time over no
  // distance (0 / 0) is a step of 0, the output stays where it is.
  static float TimeStep(float distance, float t, float samples_per_centisecond) {
    const float denominator = NonNegative(t) * samples_per_centisecond + distance;
    return denominator > 0.0f ? distance / denominator : 0.0f;
  }

  void Reset() {
    rise_ = 0.0f;
    fall_ = 0.0f;
  }
  void set_steps(float rise, float fall) {
    rise_ = rise;
    fall_ = fall;
  }
  float rise() const { return rise_; }
  float fall() const { return fall_; }

  // Slews count samples of in into out, from *value and back into it, comparing every sample.
  template <bool kFold>
  void Process(float* value, const float* in, float* out, int32_t count) const {
    float y = *value;
    for (int32_t i = 0; i < count; ++i) {
      const float x = Shape<kFold>(in[i]);
      if (x >= y) {
        const float up = y + rise_;
        y = up < x ? up : x;
      } else {
        const float down = y - fall_;
        y = down > x ? down : x;
      }
      out[i] = y;
    }
    *value = y;
  }

  // The same while the input holds a static target throughout the call: as long as the target
  // stays out of reach for the whole call, a straight ramp without comparisons.
  template <bool kFold>
  void ProcessTowards(float* value, float target, const float* in, float* out, int32_t count) const {
    const float y = *value;
    const float n = static_cast<float>(count);
    if (y < target && y + n * rise_ < target) {
      for (int32_t i = 0; i < count; ++i) out[i] = y + static_cast<float>(i + 1) * rise_;
      *value = y + n * rise_;
    } else if (y >= target && y - n * fall_ > target) {
      for (int32_t i = 0; i < count; ++i) out[i] = y - static_cast<float>(i + 1) * fall_;
      *value = y - n * fall_;
    } else {
      Process<kFold>(value, in, out, count);
    }
  }

 private:
  // Negative and NaN times count as 0.
  static float NonNegative(float t) { return t > 0.0f ? t : 0.0f; }

  float rise_ = 0.0f;
  float fall_ = 0.0f;
};

// The input itself (its magnitude in "+/+") for count (> 0) samples; the last value written goes
// to *y, from which a later glide starts.
template <bool kFold>
inline void PassThrough(float* y, const float* in, float* out, int32_t count) {
  if (kFold) {
    for (int32_t i = 0; i < count; ++i) out[i] = Shape<kFold>(in[i]);
  } else {
    // The signed input goes out bit for bit: the library's block copy, whose speed does not hang
    // on where a five-instruction loop happens to land in the code (input and output may be one
    // buffer).
    std::memmove(out, in, static_cast<size_t>(count) * sizeof(float));
  }
  *y = out[count - 1];
}

}  // namespace glide
}  // namespace zq
