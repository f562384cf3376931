// The delay bank's lines four samples per SSE2 step: each call split into runs in which no index
// wraps, so the loops need no masks; the damped lines' one-pole filters of four lines side by side.
// Every lane computes the single-precision operations of the scalar block function in the same
// order, so every output, line sample and damping state is the same to the bit.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "audio/delay_bank/bank_line.h"
#include "common/dsp/delay_line.h"

namespace zq {
namespace delaybank {

// The lines take four consecutive samples per step: the indexes move down, so a load from index
// j - 3 holds the samples j - 3 (lane 0) up to j (lane 3), the fourth sample of the step first.
// The buffers of the call run upwards, so their lanes are turned round.
inline __m128 ReverseLanes(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// Whether a line whose read index lies `distance` ((read - write) AND mask) above its write index
// can take four samples per step: a step reads all four samples before it writes any, so none of
// its reads may need a sample that one of its own writes has just put there. That is the case for
// every distance but 1, 2 and 3 (a distance of 0 reads the sample before the same step writes it);
// the fractional read also takes the sample at distance + 1, which rules out 0 too. Lines shorter
// than two steps take the scalar block function.
inline bool FourPerStep(int32_t distance, bool fractional, int32_t mask) {
  if (mask < 7) return false;
  if (fractional) return distance >= 4;
  return distance == 0 || distance >= 4;
}

// Samples from index i down that stay inside a line, at most count.
inline int32_t InsideTheLine(int32_t index, int32_t count) { return index + 1 < count ? index + 1 : count; }

// One undamped line over one block (whole or per-call fractional read) that FourPerStep allows.
template <LineRead Read, bool Accumulate>
void UndampedLineBlock(const zq::dsp::DelayLineView& line, float fraction, const LineBlock& b) {
  static_assert(Read != LineRead::kFractionPerSample, "the per-sample read takes the scalar block function");
  constexpr bool kFractional = Read == LineRead::kFractionPerCall;
  float* const samples = line.samples;
  const int32_t mask = line.mask;
  const float f = fraction;
  const float gain = b.gain;
  const __m128 fv = _mm_set1_ps(f);
  const __m128 gv = _mm_set1_ps(gain);
  const __m128 offset = _mm_set1_ps(kPreStageOffset);
  const float* in = b.in;
  float* out = b.out;
  int32_t w = b.write;
  int32_t r = b.read;
  for (int32_t left = b.count; left > 0;) {
    int32_t run = InsideTheLine(w, InsideTheLine(r, left));
    if (kFractional && r == mask) run = 1;  // the second sample of the read wraps to index 0
    int32_t i = 0;
    if (!(kFractional && r == mask)) {
      const float* const read = samples + r - 3;
      float* const write = samples + w - 3;
      for (; i + 4 <= run; i += 4) {
        __m128 y = _mm_loadu_ps(read - i);
        if (kFractional) {
          const __m128 y1 = _mm_loadu_ps(read - i + 1);
          y = _mm_add_ps(y, _mm_mul_ps(_mm_sub_ps(y1, y), fv));
        }
        const __m128 x = ReverseLanes(_mm_loadu_ps(in + i));
        _mm_storeu_ps(write - i, _mm_sub_ps(_mm_add_ps(_mm_mul_ps(y, gv), x), offset));
        __m128 o = ReverseLanes(y);
        if (Accumulate) o = _mm_add_ps(_mm_loadu_ps(out + i), o);
        _mm_storeu_ps(out + i, o);
      }
    }
    for (; i < run; ++i) {
      const int32_t ri = r - i;
      float y;
      if (kFractional) {
        const float y0 = samples[ri];
        const float y1 = samples[(ri + 1) & mask];
        y = y0 + (y1 - y0) * f;
      } else {
        y = samples[ri];
      }
      const float x = in[i];
      samples[w - i] = y * gain + x - kPreStageOffset;
      if (Accumulate) {
        out[i] += y;
      } else {
        out[i] = y;
      }
    }
    in += run;
    out += run;
    w = (w - run) & mask;
    r = (r - run) & mask;
    left -= run;
  }
}

// How the four lines of a group put out their samples.
enum class GroupOutput : int32_t {
  kStore = 0,         // every line stores into its output
  kStoreThenAdd = 1,  // the first line stores, the other three add to the same sums
  kAdd = 2,           // every line adds
};

// Four consecutive lines over one block, run side by side so that the damping filters of the four
// (a chain of dependent operations in each line) go along together in the lanes of one register.
// Sample by sample the lines take their turns in order, so a line reads its input after the lines
// before it have written theirs (a cascade) and the sums are formed in the order of the lines.
// The lines share the write index and each allows FourPerStep; an undamped line of the group feeds
// its delayed sample back as it is and ends with a damping state of 0.0.
struct LineGroup {
  float* samples[4];
  int32_t read[4];
  const float* in[4];
  float* out[4];
  float gain[4];
  float fraction[4];
  float damping[4];  // the coefficients, 0.0 for the undamped lines
  float state[4];    // the damping states, in and out
  bool damped[4];
  int32_t write;
  int32_t mask;
  int32_t count;
};

template <LineRead Read, GroupOutput Output>
void GroupBlock(LineGroup& g) {
  static_assert(Read != LineRead::kFractionPerSample, "the per-sample read takes the scalar block function");
  constexpr bool kFractional = Read == LineRead::kFractionPerCall;
  const int32_t mask = g.mask;
  const __m128 offset = _mm_set1_ps(kPreStageOffset);
  const __m128 c = _mm_loadu_ps(g.damping);
  const __m128 damped = _mm_castsi128_ps(
      _mm_set_epi32(g.damped[3] ? -1 : 0, g.damped[2] ? -1 : 0, g.damped[1] ? -1 : 0, g.damped[0] ? -1 : 0));
  float* samples[4];
  const float* in[4];
  float* out[4];
  int32_t r[4];
  for (int32_t j = 0; j < 4; ++j) {
    samples[j] = g.samples[j];
    in[j] = g.in[j];
    out[j] = g.out[j];
    r[j] = g.read[j];
  }
  float state[4];
  for (int32_t j = 0; j < 4; ++j) state[j] = g.damped[j] ? g.state[j] : 0.0f;
  int32_t w = g.write;
  for (int32_t left = g.count; left > 0;) {
    int32_t run = InsideTheLine(w, left);
    bool wraps_inside = false;  // a fractional read whose second sample wraps to index 0
    for (int32_t j = 0; j < 4; ++j) {
      run = InsideTheLine(r[j], run);
      if (kFractional && r[j] == mask) wraps_inside = true;
    }
    if (wraps_inside) run = 1;
    int32_t i = 0;
    if (!wraps_inside) {
      const float* read[4];
      float* write[4];
      __m128 gv[4], fv[4];
      for (int32_t j = 0; j < 4; ++j) {
        read[j] = samples[j] + r[j] - 3;
        write[j] = samples[j] + w - 3;
        gv[j] = _mm_set1_ps(g.gain[j]);
        fv[j] = _mm_set1_ps(g.fraction[j]);
      }
      __m128 l = _mm_loadu_ps(state);
      for (; i + 4 <= run; i += 4) {
        __m128 y[4];
        for (int32_t j = 0; j < 4; ++j) {
          y[j] = _mm_loadu_ps(read[j] - i);
          if (kFractional) {
            const __m128 y1 = _mm_loadu_ps(read[j] - i + 1);
            y[j] = _mm_add_ps(y[j], _mm_mul_ps(_mm_sub_ps(y1, y[j]), fv[j]));
          }
        }
        // Lines to samples: t[3 - s] holds sample i + s of the four lines.
        __m128 t0 = y[0], t1 = y[1], t2 = y[2], t3 = y[3];
        _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
        // l := y - (y - l) c, sample after sample; the undamped lines feed back y itself.
        l = _mm_sub_ps(t3, _mm_mul_ps(_mm_sub_ps(t3, l), c));
        t3 = _mm_or_ps(_mm_and_ps(damped, l), _mm_andnot_ps(damped, t3));
        l = _mm_sub_ps(t2, _mm_mul_ps(_mm_sub_ps(t2, l), c));
        t2 = _mm_or_ps(_mm_and_ps(damped, l), _mm_andnot_ps(damped, t2));
        l = _mm_sub_ps(t1, _mm_mul_ps(_mm_sub_ps(t1, l), c));
        t1 = _mm_or_ps(_mm_and_ps(damped, l), _mm_andnot_ps(damped, t1));
        l = _mm_sub_ps(t0, _mm_mul_ps(_mm_sub_ps(t0, l), c));
        t0 = _mm_or_ps(_mm_and_ps(damped, l), _mm_andnot_ps(damped, t0));
        _MM_TRANSPOSE4_PS(t0, t1, t2, t3);  // back to lines: the values fed back
        const __m128 fed[4] = {t0, t1, t2, t3};
        for (int32_t j = 0; j < 4; ++j) {
          const __m128 x = ReverseLanes(_mm_loadu_ps(in[j] + i));
          _mm_storeu_ps(write[j] - i, _mm_sub_ps(_mm_add_ps(_mm_mul_ps(fed[j], gv[j]), x), offset));
          __m128 o = ReverseLanes(y[j]);
          const bool add = Output == GroupOutput::kAdd || (Output == GroupOutput::kStoreThenAdd && j > 0);
          if (add) o = _mm_add_ps(_mm_loadu_ps(out[j] + i), o);
          _mm_storeu_ps(out[j] + i, o);
        }
      }
      _mm_storeu_ps(state, l);
    }
    for (; i < run; ++i) {
      const int32_t wi = (w - i) & mask;
      for (int32_t j = 0; j < 4; ++j) {
        const int32_t ri = (r[j] - i) & mask;
        float y;
        if (kFractional) {
          const float y0 = samples[j][ri];
          const float y1 = samples[j][(ri + 1) & mask];
          y = y0 + (y1 - y0) * g.fraction[j];
        } else {
          y = samples[j][ri];
        }
        const float x = in[j][i];
        float fed = y;
        if (g.damped[j]) {
          state[j] = y - (y - state[j]) * g.damping[j];
          fed = state[j];
        }
        samples[j][wi] = fed * g.gain[j] + x - kPreStageOffset;
        const bool add = Output == GroupOutput::kAdd || (Output == GroupOutput::kStoreThenAdd && j > 0);
        if (add) {
          out[j][i] += y;
        } else {
          out[j][i] = y;
        }
      }
    }
    for (int32_t j = 0; j < 4; ++j) {
      in[j] += run;
      out[j] += run;
      r[j] = (r[j] - run) & mask;
    }
    w = (w - run) & mask;
    left -= run;
  }
  for (int32_t j = 0; j < 4; ++j) g.state[j] = g.damped[j] ? state[j] : 0.0f;
}

}  // namespace delaybank
}  // namespace zq
