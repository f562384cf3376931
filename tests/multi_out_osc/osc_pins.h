// The oscillator's pin numbers, as stored patches use them.
#pragma once

#include <cstdint>

namespace osc_pins {

// Single pins are fixed numbers, while pins that repeat are a base plus n. The bases 6 to 22 are
// four apart, so n must stay 0 to 3: Out(4) would be 10, Waveform(0).
enum : int32_t {
  kRoot = 0,
  kReference = 1,
  kDriftDepth = 2,
  kDriftRate = 3,
  kSync = 4,
  kSyncAccuracy = 5,
  kActiveWaves = 26,
  kLimit = 28,
  kLimitSystem = 29,
  kRemoveRoot = 30,
  kPitchMode = 31,
  kModAccuracy = 32,
  kHold = 33,
  kActive = 34,
};
inline int32_t Out(int n) { return 6 + n; }
inline int32_t Waveform(int n) { return 10 + n; }
inline int32_t Harmonics(int n) { return 14 + n; }
inline int32_t Level(int n) { return 18 + n; }
inline int32_t Tuning(int n) { return 22 + n; }
inline int32_t PulseWidth(int n) { return 36 + n; }

}  // namespace osc_pins
