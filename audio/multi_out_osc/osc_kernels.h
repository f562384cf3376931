// The oscillator's per-sample work: table waves in fixed point (four samples at a time, SSE2, beside
// the scalar loop they match to the bit) and in floating table points, wave 1's noise, the analogue
// drift, the harmonic limit, the per-sample pitch steps and the sync edges.
// Small value types and plain functions of (state, parameters, buffers, count): no host, no heap.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "common/dsp/osc_tables.h"
#include "common/signal.h"
#include "common/xor_add_random.h"

namespace zq {
namespace osc {

constexpr double kPhaseOne = 4294967296.0;  // one cycle of a fixed-point phase: 2^32
constexpr double kPointsPerCycle = static_cast<double>(kTablePoints);

// One table read per sample, or a pulse: the read a pulse width ahead minus the read at the phase.
enum class WaveShape { kShape, kPulse };

// The fractional part of a phase in cycles, 0 up to 1; a phase that is not finite restarts at 0.
inline double WrapUnit(double q) {
  if (!std::isfinite(q)) return 0.0;
  return q - std::floor(q);
}

inline void RenderSilence(float* out, int32_t count) {
  for (int32_t s = 0; s < count; ++s) out[s] = 0.0f;
}

// The fixed-point loop and the floating loop with steps per sample stay out of line: on i386 each
// needs nearly all seven registers, which the caller's own values would otherwise take.

// Fixed-point loop: a 32-bit phase (one cycle = 2^32, wrap-around for free) stepped by a constant
// increment; a pulse's second read is `width` ahead. Returns the phase after the last sample.
template <WaveShape Shape>
inline uint32_t FixedPointLoop(const float* table, uint32_t phase, uint32_t increment, uint32_t width,
                               const float* level, float* out, int32_t count) {
  uint32_t ahead = phase + width;  // a pulse's second phase, stepped beside the first
  for (int32_t s = 0; s < count; ++s) {
    float v;
    if constexpr (Shape == WaveShape::kPulse)
      v = ReadPhase(table, ahead) - ReadPhase(table, phase);
    else
      v = ReadPhase(table, phase);
    out[s] = v * level[s];
    phase += increment;
    ahead += increment;
  }
  return phase;
}
template <WaveShape Shape>
[[gnu::noinline]] inline uint32_t RenderFixedPoint(const float* table, uint32_t phase, uint32_t increment,
                                                   uint32_t width, const float* level, float* out, int32_t count) {
  return FixedPointLoop<Shape>(table, phase, increment, width, level, out, count);
}

// ReadPhase with the fraction's scale 2^-23 given (read from memory beside the phase rather than
// from the library's constants, whose address a Linux build computes in every function that reads
// one).
[[gnu::always_inline]] inline float ReadPhaseScaled(const float* table, uint32_t p, float scale) {
  return ReadTable(table, p >> 23, static_cast<float>(p & 0x7FFFFFu) * scale);
}

// One sample of FixedPointLoop at the phase p, without its stepping.
template <WaveShape Shape>
[[gnu::always_inline]] inline float FixedPointSample(const float* table, uint32_t p, uint32_t width, float scale) {
  if constexpr (Shape == WaveShape::kPulse)
    return ReadPhaseScaled(table, p + width, scale) - ReadPhaseScaled(table, p, scale);
  else
    return ReadPhaseScaled(table, p, scale);
}

// FixedPointLoop for a call of fewer than four samples (count 3 at most; 0 or less writes nothing),
// the calls between two events close together, written out sample by sample: no loop counter and
// no index kept across the samples.
template <WaveShape Shape>
[[gnu::always_inline]] inline uint32_t ShortFixedPointRun(const float* table, uint32_t phase, uint32_t increment,
                                                          uint32_t width, const float* level, float* out, int32_t count,
                                                          float scale) {
  if (count <= 0) return phase;
  out[0] = FixedPointSample<Shape>(table, phase, width, scale) * level[0];
  phase += increment;
  if (count == 1) return phase;
  out[1] = FixedPointSample<Shape>(table, phase, width, scale) * level[1];
  phase += increment;
  if (count == 2) return phase;
  out[2] = FixedPointSample<Shape>(table, phase, width, scale) * level[2];
  return phase + increment;
}

// The fixed-point loop four samples at a time (SSE2), the same values to the bit. The phases of the
// four samples are stepped in fixed point, which is exact modulo 2^32 and so the same as stepping
// one at a time: the indexes come from two 32-bit phases two samples apart (one 8-byte load of
// each pair of neighbouring table points), the fractions from a vector of the four phases shifted
// left by 9 (so that a right shift by 9 leaves the low 23 bits). Every lane then does the scalar
// read's float operations in the same order. The samples after the last group of four take the
// scalar loop's steps.

// ReadPhase at the phases p, p + d, p + 2d and p + 3d (d = two / 2; each index 0..511, so no read
// passes point 512).
inline __m128 ReadFourPhases(const float* table, uint32_t p, uint32_t d, uint32_t two, __m128i shifted) {
  const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(shifted, 9)), _mm_set1_ps(1.0f / 8388608.0f));
  const uint32_t third = p + two;
  const float* t0 = table + (p >> 23);
  const float* t1 = table + ((p + d) >> 23);
  const float* t2 = table + (third >> 23);
  const float* t3 = table + ((third + d) >> 23);
  // {T0[i], T0[i+1], T1[i], T1[i+1]} and the same of lanes 2 and 3, then the lows and the highs.
  const __m128 p01 = _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t0))),
                                  reinterpret_cast<const __m64*>(t1));
  const __m128 p23 = _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t2))),
                                  reinterpret_cast<const __m64*>(t3));
  const __m128 a = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 b = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
  return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), f));
}

// The four phases p, p + d, p + 2d, p + 3d shifted left by 9.
inline __m128i ShiftedLanes(uint32_t p, uint32_t d) {
  return _mm_slli_epi32(_mm_setr_epi32(static_cast<int32_t>(p), static_cast<int32_t>(p + d),
                                       static_cast<int32_t>(p + 2u * d), static_cast<int32_t>(p + 3u * d)),
                        9);
}

// The groups of four: `groups` of them (at least one), out of line.
template <WaveShape Shape>
[[gnu::noinline]] inline uint32_t RenderFixedPointGroups(const float* table, uint32_t phase, uint32_t increment,
                                                         uint32_t width, const float* level, float* out,
                                                         int32_t groups) {
  const uint32_t two = 2u * increment;
  const uint32_t four = 4u * increment;
  const __m128i step = _mm_set1_epi32(static_cast<int32_t>(four << 9));
  __m128i shifted = ShiftedLanes(phase, increment);
  __m128i shifted_ahead = ShiftedLanes(phase + width, increment);
  uint32_t ahead = phase + width;
  // out addressed from level, so that the loop keeps one pointer.
  const intptr_t to_out = reinterpret_cast<intptr_t>(out) - reinterpret_cast<intptr_t>(level);
  const float* const end = level + 4 * groups;
  for (const float* l = level; l != end; l += 4) {
    __m128 v;
    if constexpr (Shape == WaveShape::kPulse) {
      v = _mm_sub_ps(ReadFourPhases(table, ahead, increment, two, shifted_ahead),
                     ReadFourPhases(table, phase, increment, two, shifted));
      shifted_ahead = _mm_add_epi32(shifted_ahead, step);
      ahead += four;
    } else {
      v = ReadFourPhases(table, phase, increment, two, shifted);
    }
    _mm_storeu_ps(reinterpret_cast<float*>(reinterpret_cast<intptr_t>(l) + to_out), _mm_mul_ps(v, _mm_loadu_ps(l)));
    shifted = _mm_add_epi32(shifted, step);
    phase += four;
  }
  return phase;
}

// The whole call: its groups of four, then the samples after them (up to three) one at a time,
// in line, so that a short call costs no more than the scalar loop.
template <WaveShape Shape>
inline uint32_t RenderFixedPointVector(const float* table, uint32_t phase, uint32_t increment, uint32_t width,
                                       const float* level, float* out, int32_t count) {
  const int32_t whole = count & ~3;
  if (whole > 0) phase = RenderFixedPointGroups<Shape>(table, phase, increment, width, level, out, whole / 4);
  return FixedPointLoop<Shape>(table, phase, increment, width, level + whole, out + whole, count - whole);
}

// Wave 1's noise four samples at a time: the generator's recursion stays one step at a time, the
// conversion (rounded once, as cvtsi2ss rounds) and the two products run in four lanes.
inline void RenderNoiseVector(XorAddRandom& random, const float* level, float* out, int32_t count) {
  uint32_t s0 = random.s0;
  uint32_t s1 = random.s1;
  int32_t s = 0;
  const __m128 scale = _mm_set1_ps(1.0f / 4294967296.0f);
  for (; s + 4 <= count; s += 4) {
    s1 ^= s0;
    s0 += s1;
    const uint32_t a = s0;
    s1 ^= s0;
    s0 += s1;
    const uint32_t b = s0;
    s1 ^= s0;
    s0 += s1;
    const uint32_t c = s0;
    s1 ^= s0;
    s0 += s1;
    const __m128i draws = _mm_setr_epi32(static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<int32_t>(c),
                                         static_cast<int32_t>(s0));
    const __m128 centred = _mm_mul_ps(_mm_cvtepi32_ps(draws), scale);
    _mm_storeu_ps(out + s, _mm_mul_ps(centred, _mm_loadu_ps(level + s)));
  }
  XorAddRandom rest = {s0, s1};
  for (; s < count; ++s) out[s] = rest.DrawCentred() * level[s];
  random = rest;
}

// Steps of the floating loop in table points: one for the whole call.
struct ConstantStep {
  double points;
  double operator[](int32_t) const { return points; }
};
// Per sample: the root's step (shared by every wave) times the wave's tuning sample.
struct TunedSteps {
  const float* root_steps;
  const float* tuning;
  double operator[](int32_t s) const { return static_cast<double>(root_steps[s]) * static_cast<double>(tuning[s]); }
};

// Floating loop: a position counted in table points; a pulse's second read is 512 x width[s]
// points ahead. Returns the position after the last sample (not wrapped).
template <WaveShape Shape, class Steps>
inline double RenderTablePoints(const float* table, double position, const Steps& steps, const float* width,
                                const float* level, float* out, int32_t count) {
  for (int32_t s = 0; s < count; ++s) {
    float v;
    if constexpr (Shape == WaveShape::kPulse)
      v = ReadPoints(table, position + kPointsPerCycle * static_cast<double>(width[s])) - ReadPoints(table, position);
    else
      v = ReadPoints(table, position);
    out[s] = v * level[s];
    position += steps[s];
  }
  return position;
}

// The floating loop with steps per sample, out of line.
template <WaveShape Shape>
[[gnu::noinline]] inline double RenderTunedPoints(const float* table, double position, const TunedSteps& steps,
                                                  const float* width, const float* level, float* out, int32_t count) {
  return RenderTablePoints<Shape>(table, position, steps, width, level, out, count);
}

// One table wave: its phase, carried from call to call, and the two ways of reading. After a
// fixed-point call the phase stays a 32-bit fixed-point phase until something else needs it in
// cycles: the value in cycles it stands for (its bits read as a signed fraction of a cycle) rounds
// back to the same 32 bits, so a run of fixed-point calls converts nothing and reads the same.
class TableWave {
 public:
  void Reset() { set_phase(0.0); }
  void set_phase(double phase) {
    phase_ = phase;
    fixed_ = false;
  }
  double phase() const {
    return fixed_ ? static_cast<double>(static_cast<int32_t>(fixed_phase_)) * (1.0 / kPhaseOne) : phase_;
  }

  // Fixed point, `increment` cycles per sample for the whole call and, for a pulse, a width in
  // cycles; both and the phase are rounded to the nearest 2^-32 cycle once, before the loop. The
  // phase is left in -0.5 up to 0.5.
  template <WaveShape Shape>
  void RenderFixed(const float* table, double increment, float width, const float* level, float* out, int32_t count) {
    const uint32_t ahead = Shape == WaveShape::kPulse ? WrapToPhase(static_cast<double>(width) * kPhaseOne) : 0u;
    RenderSteps<Shape>(table, WrapToPhase(increment * kPhaseOne), ahead, level, out, count);
  }

  // The same with the step and the width already rounded to 32-bit phases.
  // A call shorter than one group of four on a phase already in fixed point is the scalar loop
  // alone, in line; the others go through RenderAnySteps.
  template <WaveShape Shape>
  void RenderSteps(const float* table, uint32_t step, uint32_t width, const float* level, float* out, int32_t count) {
    if (fixed_ && count < 4) {
      fixed_phase_ = FixedPointLoop<Shape>(table, fixed_phase_, step, width, level, out, count);
      return;
    }
    RenderAnySteps<Shape>(table, step, width, level, out, count);
  }
  // RenderSteps always in line, for the steady renderers (where most calls are the same few
  // samples between two events): a short call on a fixed-point phase is ShortFixedPointRun.
  template <WaveShape Shape>
  [[gnu::always_inline]] void RenderStepsInLine(const float* table, uint32_t step, uint32_t width, const float* level,
                                                float* out, int32_t count) {
    if (fixed_ && count < 4) {
      fixed_phase_ = ShortFixedPointRun<Shape>(table, fixed_phase_, step, width, level, out, count, fraction_scale_);
      return;
    }
    RenderAnySteps<Shape>(table, step, width, level, out, count);
  }
  template <WaveShape Shape>
  [[gnu::noinline]] void RenderAnySteps(const float* table, uint32_t step, uint32_t width, const float* level,
                                        float* out, int32_t count) {
    const uint32_t start = fixed_ ? fixed_phase_ : WrapToPhase(phase_ * kPhaseOne);
    fixed_phase_ = RenderFixedPointVector<Shape>(table, start, step, width, level, out, count);
    fixed_ = true;
  }

  // Floating, in table points, with a step per sample (width: pulses only). The phase is left in
  // 0 up to 1.
  template <WaveShape Shape, class Steps>
  void RenderPoints(const float* table, const Steps& steps, const float* width, const float* level, float* out,
                    int32_t count) {
    const double start = phase() * kPointsPerCycle;
    double end;
    if constexpr (std::is_same<Steps, TunedSteps>::value)
      end = RenderTunedPoints<Shape>(table, start, steps, width, level, out, count);
    else
      end = RenderTablePoints<Shape>(table, start, steps, width, level, out, count);
    set_phase(WrapUnit(end / kPointsPerCycle));
  }

 private:
  double phase_ = 0.0;         // cycles, while fixed_ is clear
  uint32_t fixed_phase_ = 0u;  // one cycle = 2^32, while fixed_ is set
  bool fixed_ = false;
  float fraction_scale_ = 1.0f / 8388608.0f;  // 2^-23, for ShortFixedPointRun
};

// Wave 1's noise: the xor-add generator's s0 as a signed value times 2^-32 (-0.5 up to 0.5) times
// the level; the generator carries over from one call to the next.
class NoiseWave {
 public:
  static constexpr uint32_t kSeed0 = 0xEFCDAB89u;  // the seed every start gives the generator
  static constexpr uint32_t kSeed1 = 0x67453201u;

  void Reset() { random_ = {kSeed0, kSeed1}; }
  const XorAddRandom& random() const { return random_; }

  void Render(const float* level, float* out, int32_t count) { RenderNoiseVector(random_, level, out, count); }

 private:
  XorAddRandom random_ = {kSeed0, kSeed1};
};

// The drift's random sequence: seed x 196314165 + 907633515 (mod 2^32), a full-period 32-bit
// congruential generator, read as a signed integer times 0.015 x 2^-31: -0.015 up to 0.015.
class DriftRandom {
 public:
  static constexpr uint32_t kFirstSeed = 554284u;  // the seed when the library is loaded

  constexpr explicit DriftRandom(uint32_t seed = kFirstSeed) : seed_(seed) {}
  uint32_t seed() const { return seed_; }

  // The float 0.015 x 2^-31 (6.984919e-12) is 0xF5C28F x 2^-61, so the seed times its
  // significand is exact as a 64-bit integer and the draw is that product rounded once to float.
  float Draw() {
    seed_ = seed_ * 196314165u + 907633515u;
    const int64_t product = static_cast<int64_t>(static_cast<int32_t>(seed_)) * kScaleSignificand;
    return static_cast<float>(product) * kScaleExponent;
  }

 private:
  static constexpr int64_t kScaleSignificand = 0xF5C28F;
  static constexpr float kScaleExponent = 4.3368086899420177e-19f;  // 2^-61

  uint32_t seed_;
};

// The analogue drift: a pitch factor that moves by equal steps, one per call, toward a target drawn
// anew once per period, arriving after about one period.
class Drift {
 public:
  // No detuning and a full period to go; `period` as SetPeriod takes it.
  void Reset(uint32_t period, uint32_t block) {
    factor_ = 1.0f;
    target_ = 1.0f;
    step_ = 0.0f;
    counter_ = 0;
    SetPeriod(period, block);
  }
  // Samples between targets, at least one block; a step covers the distance in the number of whole
  // blocks of the period.
  void SetPeriod(uint32_t period, uint32_t block) {
    if (block == 0) block = 1;
    period_ = period < block ? block : period;
    blocks_ = period_ / block;
    if (blocks_ == 0) blocks_ = 1;
  }
  void Expire() { counter_ = period_; }  // the next call draws a new target
  void Centre() { factor_ = 1.0f; }      // back in tune at once

  float factor() const { return factor_; }
  float target() const { return target_; }
  float step() const { return step_; }
  uint32_t period() const { return period_; }
  uint32_t blocks() const { return blocks_; }

  // One call of `count` samples at a depth (the target moves within 1 +/- 0.015 x depth); a target
  // that is not finite (a NaN or huge depth) is 1.0.
  template <class Random>
  void Advance(uint32_t count, float depth, Random& random) {
    counter_ += count;
    if (counter_ >= period_) {
      counter_ = 0;
      const float r = random.Draw();
      float target = r * depth + 1.0f;
      if (!std::isfinite(target)) target = 1.0f;
      target_ = target;
      step_ = std::fabs(target_ - factor_) / static_cast<float>(blocks_);
    }
    if (factor_ < target_) {
      factor_ += step_;
      if (factor_ > target_) factor_ = target_;
    } else {
      factor_ -= step_;
      if (factor_ < target_) factor_ = target_;
    }
  }

 private:
  float factor_ = 1.0f;
  float target_ = 1.0f;
  float step_ = 0.0f;
  uint32_t period_ = 1;
  uint32_t counter_ = 0;
  uint32_t blocks_ = 1;
};

// The harmonic count under a limit in Hz for a wave of frequency x Hz (the limit over x, truncated):
// at least 1 and at most the setting. A quotient that does not fit (x = 0, NaN) or is negative
// gives the setting.
inline int32_t LimitHarmonics(float limit, float x, int32_t setting) {
  const int32_t n = TruncateToInt(limit / x);
  if (n == 0) return 1;
  if (static_cast<uint32_t>(n) >= static_cast<uint32_t>(setting)) return setting;
  return n;
}

// The root's step in table points for every sample of a call, once for all waves: its increment
// (rounded down to its 1/256-octave point) or its sample times a linear factor, times `points`
// (the table points of a cycle, the tuning scale and the drift factor).
inline void FillOctaveSteps(const PitchTables& tables, const float* roots, double points, float* steps, int32_t count) {
  for (int32_t s = 0; s < count; ++s) steps[s] = static_cast<float>(PitchToIncrement(tables, roots[s], true) * points);
}
inline void FillLinearSteps(const float* roots, double factor_points, float* steps, int32_t count) {
  for (int32_t s = 0; s < count; ++s) steps[s] = static_cast<float>(static_cast<double>(roots[s]) * factor_points);
}

// A sync sample is high when its pattern read as a signed integer is above 0; NaN (a magnitude
// pattern above that of infinity, 0x7F800000) is never high.
inline bool SyncHigh(uint32_t bits) { return static_cast<int32_t>(bits) > 0 && (bits & 0x7FFFFFFFu) <= 0x7F800000u; }

// The phase at a sync edge: the part of the last sample period since the interpolated zero crossing
// (cur / (cur - prev)) times the increment; 0 where that is not finite.
inline double SyncPhase(double increment, uint32_t previous, uint32_t current) {
  const float cur = BitsFloat(current);
  const float part = cur / (cur - BitsFloat(previous));
  return FiniteOrZero(increment * static_cast<double>(part));
}

// The rising edges of a sync input, with the sample before the first one carried between calls.
class SyncEdges {
 public:
  void Reset() { previous_ = GateEdge::kMinusOne; }  // as if the last sample was -1.0
  void set_previous(uint32_t bits) { previous_ = bits; }
  uint32_t previous() const { return previous_; }

  // Walks `count` samples: stretch(start, length) for each run of samples between edges (the edge
  // sample opens the next run), and edge(s, previous bits, current bits) at each edge, after the
  // run before it.
  template <class Stretch, class Edge>
  void Walk(const float* sync, int32_t count, Stretch&& stretch, Edge&& edge) {
    uint32_t previous = previous_;
    int32_t start = 0;
    for (int32_t s = 0; s < count; ++s) {
      const uint32_t current = LoadBits(sync + s);
      if (!SyncHigh(previous) && SyncHigh(current)) {
        if (s - start >= 1) stretch(start, s - start);
        edge(s, previous, current);
        start = s;
      }
      previous = current;
    }
    previous_ = previous;
    if (count - start >= 1) stretch(start, count - start);
  }

 private:
  uint32_t previous_ = GateEdge::kMinusOne;
};

}  // namespace osc
}  // namespace zq
