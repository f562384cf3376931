// One-pole damping stage: s := x - (x - s) * c, the coefficient c from 0 (no damping) to 1.
#pragma once

namespace zq {
namespace dsp {

struct OnePoleDamping {
  float state = 0.0f;

  void Reset() { state = 0.0f; }
  float Process(float x, float c) {
    state = x - (x - state) * c;
    return state;
  }
};

// Two one-pole stages in series with one coefficient.
struct TwoPoleDamping {
  OnePoleDamping first;
  OnePoleDamping second;

  void Reset() {
    first.Reset();
    second.Reset();
  }
  float Process(float x, float c) { return second.Process(first.Process(x, c), c); }
};

}  // namespace dsp
}  // namespace zq
