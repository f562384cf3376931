// A small xorshift generator of the oscillator tests' own: the same seed gives the same inputs in
// every build, and two instances driven from one seed get the same inputs.
#pragma once

#include <cstddef>
#include <cstdint>

class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint32_t>(n)); }
  float Uniform(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Next() >> 8) / 16777216.0f; }
  template <class T, size_t N>
  T Pick(const T (&items)[N]) {
    return items[Below(static_cast<int32_t>(N))];
  }

 private:
  uint32_t state_;
};
