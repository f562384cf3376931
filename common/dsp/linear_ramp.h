// Linear ramp toward a target: float step, running value carried in double, last sample exactly the target.
#pragma once

#include <cstdint>

namespace zq {
namespace dsp {

struct LinearRamp {
  float current = 0.0f;  // value last written (kept between calls)
  float target = 0.0f;
  float step = 0.0f;
  int32_t left = -1;  // -1 idle, 0 holding the target, above 0 samples left in the ramp

  void Reset(float value) {
    current = value;
    target = value;
    step = 0.0f;
    left = -1;
  }
  // Starts a ramp of samples (> 0) steps; false, with nothing changed, when the step is 0.
  bool Start(float to, int32_t samples) {
    const float s = (to - current) / static_cast<float>(samples);
    if (s == 0.0f) return false;
    target = to;
    step = s;
    left = samples;
    return true;
  }
  // Goes to the target at once and holds it.
  void Jump(float to) {
    target = to;
    current = to;
    left = 0;
  }
  // Writes count samples of a running ramp (left > 0). Answers the index of the sample at which the
  // ramp reached its end (that sample and all later ones hold the target), or -1 if it runs on.
  int32_t Render(float* out, int32_t count) {
    double running = current;
    for (int32_t i = 0; i < count; ++i) {
      running += static_cast<double>(step);
      if (--left > 0) {
        out[i] = static_cast<float>(running);
        continue;
      }
      current = target;
      for (int32_t j = i; j < count; ++j) out[j] = target;
      return i;
    }
    current = static_cast<float>(running);
    return -1;
  }
};

}  // namespace dsp
}  // namespace zq
