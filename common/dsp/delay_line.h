// A power-of-two delay line read behind a write position that moves down by one per sample.
#pragma once

#include <cmath>
#include <cstdint>
#include <new>

namespace zq {
namespace dsp {

// Sample i of a call writes at (w AND mask) and reads at (w + d) AND mask, then w := (w AND mask) - 1,
// so the read finds the sample written d samples earlier; a delay of 0 (or any multiple of the
// length) reads the sample written a full line length ago. Delays of any sign wrap through the mask.
// A copyable view of a line for the per-sample loops (held in registers there).
struct DelayLineView {
  float* samples;
  int32_t mask;

  float Read(int32_t w, int32_t d) const { return samples[(w + d) & mask]; }
  float ReadFractional(int32_t w, int32_t d, float f) const {
    const float y0 = samples[(w + d) & mask];
    const float y1 = samples[(w + d + 1) & mask];
    return y0 + (y1 - y0) * f;
  }
  void Write(int32_t w, float value) const { samples[w & mask] = value; }
  int32_t Next(int32_t w) const { return (w & mask) - 1; }
};

class DelayLine {
 public:
  DelayLine() = default;
  ~DelayLine() { Free(); }
  DelayLine(const DelayLine&) = delete;
  DelayLine& operator=(const DelayLine&) = delete;

  // Makes a silent line of length samples (a power of two); false, and no line, when the
  // memory cannot be had.
  bool Allocate(int32_t length) {
    Free();
    if (length <= 0 || (length & (length - 1)) != 0) return false;
    samples_ = new (std::nothrow) float[static_cast<size_t>(length)]();
    if (samples_ == nullptr) return false;
    mask_ = length - 1;
    return true;
  }
  void Free() {
    delete[] samples_;
    samples_ = nullptr;
    mask_ = 0;
  }
  void Clear() {
    if (samples_ == nullptr) return;
    for (int32_t i = 0; i <= mask_; ++i) samples_[i] = 0.0f;
  }

  bool allocated() const { return samples_ != nullptr; }
  int32_t length() const { return samples_ != nullptr ? mask_ + 1 : 0; }
  int32_t mask() const { return mask_; }
  float* samples() { return samples_; }
  const float* samples() const { return samples_; }

  // The per-sample operations work on a view, for a write position w and a delay d whose sum
  // fits an int32 (see ClampDelayIntoLine).
  DelayLineView view() { return DelayLineView{samples_, mask_}; }

 private:
  float* samples_ = nullptr;
  int32_t mask_ = 0;
};

// A delay time in samples made safe to convert: values of a magnitude below 2^30 pass unchanged
// (the mask wraps them exactly as the whole value would wrap); larger finite values are reduced
// modulo the line length, which gives the same wrapped position; NaN and infinities become 0.
inline double ClampDelayIntoLine(double t, int32_t length) {
  constexpr double kLimit = 1073741824.0;  // 2^30
  if (t > -kLimit && t < kLimit) return t;
  if (std::isfinite(t)) return std::fmod(t, static_cast<double>(length));
  return 0.0;
}

// Whole samples and fraction of a delay time already clamped into the line: d truncated toward
// zero, f = t - d (in (-1, 0] for negative t).
struct SplitDelay {
  int32_t whole;
  float fraction;
};
inline SplitDelay SplitDelayTime(double t) {
  const int32_t whole = static_cast<int32_t>(t);
  return SplitDelay{whole, static_cast<float>(t - static_cast<double>(whole))};
}

}  // namespace dsp
}  // namespace zq
