// Direct-form-I BiQuad with a constant added to each output (and kept in the output history).
#pragma once

namespace zq {
namespace dsp {

struct BiQuadCoefficients {
  float a0 = 1.0f;
  float a1 = 0.0f;
  float a2 = 0.0f;
  float b1 = 0.0f;
  float b2 = 0.0f;
};

// y := a0 u + a1 x1 + a2 x2 - b1 y1 - b2 y2 + offset; then x2 := x1, x1 := u, y2 := y1, y1 := y.
struct BiQuad {
  float x1 = 0.0f;
  float x2 = 0.0f;
  float y1 = 0.0f;
  float y2 = 0.0f;

  void Reset() { x1 = x2 = y1 = y2 = 0.0f; }
  float Process(float u, const BiQuadCoefficients& k, float offset) {
    const float y = k.a0 * u + k.a1 * x1 + k.a2 * x2 - k.b1 * y1 - k.b2 * y2 + offset;
    x2 = x1;
    x1 = u;
    y2 = y1;
    y1 = y;
    return y;
  }
};

}  // namespace dsp
}  // namespace zq
