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
// The distance lies in [0, mask]. Without branches: distance - 1 as unsigned is below 3 for 1 to 3
// only.
inline bool TooNearForFour(int32_t distance, bool fractional) {
  if (fractional) return distance < 4;
  return static_cast<uint32_t>(distance) - 1u < 3u;
}
inline bool FourPerStep(int32_t distance, bool fractional, int32_t mask) {
  return mask >= 7 && !TooNearForFour(distance, fractional);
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
    if (!(kFractional && r == mask) && run >= 4) {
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

// One undamped line whose delay comes from the time input at every sample, four samples per step
// wherever the four delays are in the range that converts directly and none of the four reads
// needs a sample that an earlier write of the same step puts there: the delays in double
// precision two lanes at a time, the eight line samples fetched one by one.
template <bool Accumulate>
void UndampedPerSampleBlock(const zq::dsp::DelayLineView& line, const LineBlock& b) {
  float* const samples = line.samples;
  const int32_t mask = line.mask;
  const int32_t length = mask + 1;
  const float gain = b.gain;
  const double scale = b.time_scale;
  const float* const in = b.in;
  float* const out = b.out;
  const float* const time = b.time;
  const __m128d scale2 = _mm_set1_pd(scale);
  const __m128d above = _mm_set1_pd(-1073741824.0);  // the range ClampDelayIntoLine passes unchanged
  const __m128d below = _mm_set1_pd(1073741824.0);
  const __m128i mask4 = _mm_set1_epi32(mask);
  const __m128i steps = _mm_set_epi32(-3, -2, -1, 0);
  const __m128i one = _mm_set1_epi32(1);
  const __m128i four = _mm_set1_epi32(4);
  const __m128 gv = _mm_set1_ps(gain);
  const __m128 offset = _mm_set1_ps(kPreStageOffset);
  // Sample i of the block at write index wi, as the scalar block function does it.
  auto one_sample = [&](int32_t i, int32_t wi) {
    const zq::dsp::SplitDelay d =
        zq::dsp::SplitDelayTime(zq::dsp::ClampDelayIntoLine(static_cast<double>(time[i]) * scale, length));
    const float y = line.ReadFractional(wi, d.whole, d.fraction);
    const float x = in[i];
    samples[wi] = y * gain + x - kPreStageOffset;
    if (Accumulate) {
      out[i] += y;
    } else {
      out[i] = y;
    }
  };
  int32_t w = b.write;
  for (int32_t done = 0; done < b.count;) {
    const int32_t run = InsideTheLine(w, b.count - done);
    int32_t i = 0;
    if (mask >= 7) {
      for (; i + 4 <= run; i += 4) {
        const int32_t at = done + i;
        const int32_t wi = w - i;
        const __m128 tf = _mm_loadu_ps(time + at);
        const __m128d t01 = _mm_mul_pd(_mm_cvtps_pd(tf), scale2);
        const __m128d t23 = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(tf, tf)), scale2);
        const __m128d inside01 = _mm_and_pd(_mm_cmpgt_pd(t01, above), _mm_cmplt_pd(t01, below));
        const __m128d inside23 = _mm_and_pd(_mm_cmpgt_pd(t23, above), _mm_cmplt_pd(t23, below));
        if (_mm_movemask_pd(_mm_and_pd(inside01, inside23)) != 3) {
          for (int32_t s = 0; s < 4; ++s) one_sample(at + s, wi - s);
          continue;
        }
        const __m128i d01 = _mm_cvttpd_epi32(t01);
        const __m128i d23 = _mm_cvttpd_epi32(t23);
        const __m128i d = _mm_unpacklo_epi64(d01, d23);
        // Distances 0 to 3 may read what an earlier sample of the step writes.
        const __m128i distance = _mm_and_si128(d, mask4);
        if ((_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(distance, four))) & 0xE) != 0) {
          for (int32_t s = 0; s < 4; ++s) one_sample(at + s, wi - s);
          continue;
        }
        const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(t01, _mm_cvtepi32_pd(d01))),
                                       _mm_cvtpd_ps(_mm_sub_pd(t23, _mm_cvtepi32_pd(d23))));
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_set1_epi32(wi), steps), d);
        alignas(16) int32_t r0[4], r1[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(r0), _mm_and_si128(sum, mask4));
        _mm_store_si128(reinterpret_cast<__m128i*>(r1), _mm_and_si128(_mm_add_epi32(sum, one), mask4));
        const __m128 y0 = _mm_set_ps(samples[r0[3]], samples[r0[2]], samples[r0[1]], samples[r0[0]]);
        const __m128 y1 = _mm_set_ps(samples[r1[3]], samples[r1[2]], samples[r1[1]], samples[r1[0]]);
        const __m128 y = _mm_add_ps(y0, _mm_mul_ps(_mm_sub_ps(y1, y0), f));
        const __m128 x = _mm_loadu_ps(in + at);
        _mm_storeu_ps(samples + wi - 3, ReverseLanes(_mm_sub_ps(_mm_add_ps(_mm_mul_ps(y, gv), x), offset)));
        _mm_storeu_ps(out + at, Accumulate ? _mm_add_ps(_mm_loadu_ps(out + at), y) : y);
      }
    }
    for (; i < run; ++i) one_sample(done + i, w - i);
    w = (w - run) & mask;
    done += run;
  }
}

// How the four lines of a quad put out their samples.
enum class QuadOutput : int32_t {
  kStore = 0,         // every line stores into its own output
  kStoreThenAdd = 1,  // into one output: the first line stores, the other three add
  kAdd = 2,           // into one output: every line adds
};

constexpr bool AddsToItsOutput(QuadOutput output, int32_t j) {
  return output == QuadOutput::kAdd || (output == QuadOutput::kStoreThenAdd && j > 0);
}

// Four or eight consecutive lines over one block, run side by side: the damping filters of four
// lines (a chain of dependent operations in each) go along together in the lanes of one register,
// and with eight lines two such chains go along at once. Step by step the lines take their turns in
// order, so a line reads its input after the lines before it have written theirs (a cascade) and
// the sums are formed in the order of the lines; a line's reads touch only its own samples, and
// FourPerStep lets a step read before it writes. The lines share the write index; an undamped line
// of the group feeds its delayed sample back as it is and ends with a damping state of 0.0.
struct LineGroup {
  static constexpr int32_t kMaxLines = 8;
  float* samples[kMaxLines];
  int32_t distance[kMaxLines];  // (read index - write index) AND mask
  const float* in[kMaxLines];
  float* out[kMaxLines];  // one buffer for the four lines of a quad that sums
  float gain[kMaxLines];
  float fraction[kMaxLines];
  float damping[kMaxLines];  // the coefficients, 0.0 for the undamped lines
  float state[kMaxLines];    // the damping states, in and out
  bool damped[kMaxLines];
  // A group that reads the pre-stage without a filter may form its samples itself from the bank's
  // input: audio[i] volume + offset, as the pre-stage does.
  const float* audio;
  float volume;
  int32_t write;
  int32_t mask;
  int32_t count;
};

// Which lines of a group are damped.
enum class GroupDamping : int32_t { kNone = 0, kSome = 1, kAll = 2 };

// How a group runs: its read, four or eight lines, how each quad puts out its samples, which lines
// are damped, whether all lines read one input that none of them writes (the pre-stage), and
// whether they form that input from the bank's input in place of the pre-stage.
template <LineRead Read, int32_t Quads, QuadOutput Output0, QuadOutput Output1, GroupDamping Damping, bool SharedInput,
          bool FromAudio = false>
struct GroupKind {
  static_assert(Read != LineRead::kFractionPerSample, "the per-sample read takes the scalar block function");
  static_assert(Quads == 1 || Quads == 2, "four or eight lines");
  static constexpr LineRead kRead = Read;
  static constexpr int32_t kQuads = Quads;
  static constexpr QuadOutput kOutput[2] = {Output0, Output1};
  static constexpr bool kDamped = Damping != GroupDamping::kNone;
  // Whether line k of the group feeds back its damped value.
  static bool Damps(const LineGroup& g, int32_t k) {
    return Damping == GroupDamping::kAll || (Damping == GroupDamping::kSome && g.damped[k]);
  }
  static constexpr bool kSharedInput = SharedInput;
  static constexpr bool kFromAudio = FromAudio;
  static_assert(!FromAudio || SharedInput, "only the pre-stage's input is formed in place");
};

// Sample at of the call for the group's lines, in order, every index through the mask: w and r
// are the indexes of that sample.
template <class Kind>
inline void GroupSample(const LineGroup& g, int32_t first, const int32_t* r, float* state, int32_t w, int32_t at) {
  const int32_t mask = g.mask;
  for (int32_t j = 0; j < 4 * Kind::kQuads; ++j) {
    const int32_t k = first + j;
    float* const samples = g.samples[k];
    float y;
    if (Kind::kRead == LineRead::kFractionPerCall) {
      const float y0 = samples[r[j]];
      const float y1 = samples[(r[j] + 1) & mask];
      y = y0 + (y1 - y0) * g.fraction[k];
    } else {
      y = samples[r[j]];
    }
    const float x = Kind::kFromAudio ? g.audio[at] * g.volume + kPreStageOffset : g.in[k][at];
    float fed = y;
    if (Kind::Damps(g, k)) {
      state[j] = y - (y - state[j]) * g.damping[k];
      fed = state[j];
    }
    samples[w] = fed * g.gain[k] + x - kPreStageOffset;
    if (AddsToItsOutput(Kind::kOutput[j >> 2], j & 3)) {
      g.out[k][at] += y;
    } else {
      g.out[k][at] = y;
    }
  }
}

// Four lines' delayed samples (one register per line, samples i + 3 to i in lanes 0 to 3) through
// their damping filters, l := y - (y - l) c sample after sample: the filtered values, in the same
// layout. The lanes of undamped lines (c = 0.0) are left unused.
inline void DampQuad(const __m128 (&y)[4], __m128& l, __m128 c, __m128 (&fed)[4]) {
  __m128 t0 = y[0], t1 = y[1], t2 = y[2], t3 = y[3];
  _MM_TRANSPOSE4_PS(t0, t1, t2, t3);  // one register per sample: t3 holds sample i of the four lines
  t3 = l = _mm_sub_ps(t3, _mm_mul_ps(_mm_sub_ps(t3, l), c));
  t2 = l = _mm_sub_ps(t2, _mm_mul_ps(_mm_sub_ps(t2, l), c));
  t1 = l = _mm_sub_ps(t1, _mm_mul_ps(_mm_sub_ps(t1, l), c));
  t0 = l = _mm_sub_ps(t0, _mm_mul_ps(_mm_sub_ps(t0, l), c));
  _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
  fed[0] = t0;
  fed[1] = t1;
  fed[2] = t2;
  fed[3] = t3;
}

// A quad's delayed samples (one register per line, lanes turned) to its outputs at i: stored line
// by line, or summed in the order of the lines into one output.
template <class Kind>
inline void PutOut(QuadOutput output, const __m128 (&y)[4], float* const* out, int32_t i) {
  if (output == QuadOutput::kStore) {
    for (int32_t j = 0; j < 4; ++j) _mm_storeu_ps(out[j] + i, ReverseLanes(y[j]));
    return;
  }
  __m128 sum = output == QuadOutput::kAdd ? _mm_add_ps(ReverseLanes(_mm_loadu_ps(out[0] + i)), y[0]) : y[0];
  sum = _mm_add_ps(sum, y[1]);
  sum = _mm_add_ps(sum, y[2]);
  sum = _mm_add_ps(sum, y[3]);
  _mm_storeu_ps(out[0] + i, ReverseLanes(sum));
}

// Takes two values as they are, in registers: an undamped group's sums are then formed line by line
// where the lines are read, not kept apart for the end (which spills every line's samples when
// eight registers hold the inputs, the offset and the sums). It changes no value.
inline void InRegisters(__m128& a, __m128& b) { __asm__("" : "+x"(a), "+x"(b)); }

// A group's shared input, four samples from p on, lanes turned: the pre-stage's samples, or those
// the group forms from the bank's input as the pre-stage does (x volume + offset).
template <class Kind>
inline __m128 SharedInput(const float* p, __m128 volume, __m128 offset) {
  const __m128 x = _mm_loadu_ps(p);
  if (Kind::kFromAudio) return ReverseLanes(_mm_add_ps(_mm_mul_ps(x, volume), offset));
  return ReverseLanes(x);
}

// Lines first to first + 4 Quads - 1 of the group over its block.
template <class Kind>
void GroupBlock(LineGroup& g, int32_t first) {
  constexpr bool kFractional = Kind::kRead == LineRead::kFractionPerCall;
  constexpr int32_t kQuads = Kind::kQuads;
  constexpr int32_t kCount = 4 * kQuads;
  const int32_t mask = g.mask;
  const __m128 offset = _mm_set1_ps(kPreStageOffset);
  __m128 gain[kCount], fraction[kCount], c[kQuads];
  int32_t r[kCount];
  float state[kCount];
  for (int32_t j = 0; j < kCount; ++j) {
    const int32_t k = first + j;
    gain[j] = _mm_set1_ps(g.gain[k]);
    if (kFractional) fraction[j] = _mm_set1_ps(g.fraction[k]);
    r[j] = (g.write + g.distance[k]) & mask;
    state[j] = Kind::kDamped && g.damped[k] ? g.state[k] : 0.0f;
  }
  for (int32_t q = 0; q < kQuads; ++q)
    c[q] = Kind::kDamped ? _mm_loadu_ps(g.damping + first + 4 * q) : _mm_setzero_ps();
  int32_t w = g.write;
  for (int32_t done = 0; done < g.count;) {
    int32_t run = InsideTheLine(w, g.count - done);
    bool wraps_inside = false;  // a fractional read whose second sample wraps to index 0
    for (int32_t j = 0; j < kCount; ++j) {
      run = InsideTheLine(r[j], run);
      if (kFractional && r[j] == mask) wraps_inside = true;
    }
    if (wraps_inside) run = 1;
    int32_t i = 0;
    if (!wraps_inside && run >= 4) {
      const float* read[kCount];
      float* write[kCount];
      const float* in[kCount];
      float* out[kCount];
      for (int32_t j = 0; j < kCount; ++j) {
        const int32_t k = first + j;
        read[j] = g.samples[k] + r[j] - 3;
        write[j] = g.samples[k] + w - 3;
        in[j] = (Kind::kFromAudio ? g.audio : g.in[k]) + done;
        out[j] = g.out[k] + done;
      }
      __m128 l[kQuads];
      for (int32_t q = 0; q < kQuads; ++q) l[q] = Kind::kDamped ? _mm_loadu_ps(state + 4 * q) : _mm_setzero_ps();
      const __m128 volume = _mm_set1_ps(Kind::kFromAudio ? g.volume : 0.0f);
      if constexpr (!kFractional && !Kind::kDamped && Kind::kSharedInput) {
        // Undamped lines two steps at a time, each line its two steps one after the other (the
        // second reads after the first has written, as in steps of four): a line's pointers and
        // gain serve eight samples.
        for (; i + 8 <= run; i += 8) {
          const __m128 x0 = SharedInput<Kind>(in[0] + i, volume, offset);
          const __m128 x1 = SharedInput<Kind>(in[0] + i + 4, volume, offset);
#pragma GCC unroll 8
          for (int32_t q = 0; q < kQuads; ++q) {
            const QuadOutput output = Kind::kOutput[q];
            __m128 sum0 = _mm_setzero_ps(), sum1 = _mm_setzero_ps();
#pragma GCC unroll 8
            for (int32_t j = 0; j < 4; ++j) {
              const int32_t k = 4 * q + j;
              const __m128 y0 = _mm_loadu_ps(read[k] - i);
              if (output == QuadOutput::kStore) {
                _mm_storeu_ps(out[k] + i, ReverseLanes(y0));
              } else if (j == 0 && output == QuadOutput::kAdd) {
                sum0 = _mm_add_ps(ReverseLanes(_mm_loadu_ps(out[k] + i)), y0);
              } else if (j == 0) {
                sum0 = y0;
              } else {
                sum0 = _mm_add_ps(sum0, y0);
              }
              _mm_storeu_ps(write[k] - i, _mm_sub_ps(_mm_add_ps(_mm_mul_ps(y0, gain[k]), x0), offset));
              const __m128 y1 = _mm_loadu_ps(read[k] - i - 4);
              if (output == QuadOutput::kStore) {
                _mm_storeu_ps(out[k] + i + 4, ReverseLanes(y1));
              } else if (j == 0 && output == QuadOutput::kAdd) {
                sum1 = _mm_add_ps(ReverseLanes(_mm_loadu_ps(out[k] + i + 4)), y1);
              } else if (j == 0) {
                sum1 = y1;
              } else {
                sum1 = _mm_add_ps(sum1, y1);
              }
              _mm_storeu_ps(write[k] - i - 4, _mm_sub_ps(_mm_add_ps(_mm_mul_ps(y1, gain[k]), x1), offset));
              if (output != QuadOutput::kStore) InRegisters(sum0, sum1);
            }
            if (output != QuadOutput::kStore) {
              _mm_storeu_ps(out[4 * q] + i, ReverseLanes(sum0));
              _mm_storeu_ps(out[4 * q] + i + 4, ReverseLanes(sum1));
            }
          }
        }
      }
      for (; i + 4 <= run; i += 4) {
        __m128 shared_x = _mm_setzero_ps();
        if (Kind::kSharedInput) shared_x = SharedInput<Kind>(in[0] + i, volume, offset);
#pragma GCC unroll 8
        for (int32_t q = 0; q < kQuads; ++q) {
          const QuadOutput output = Kind::kOutput[q];
          __m128 y[4], fed[4];
#pragma GCC unroll 8
          for (int32_t j = 0; j < 4; ++j) {
            const int32_t k = 4 * q + j;
            y[j] = _mm_loadu_ps(read[k] - i);
            if (kFractional) {
              const __m128 y1 = _mm_loadu_ps(read[k] - i + 1);
              y[j] = _mm_add_ps(y[j], _mm_mul_ps(_mm_sub_ps(y1, y[j]), fraction[k]));
            }
          }
          // A quad that reads the pre-stage puts out its samples first: its input is no output, and
          // its delayed samples are then done with before the damping needs the registers.
          if (Kind::kSharedInput) PutOut<Kind>(output, y, out + 4 * q, i);
          if (Kind::kDamped) DampQuad(y, l[q], c[q], fed);
#pragma GCC unroll 8
          for (int32_t j = 0; j < 4; ++j) {
            const int32_t k = 4 * q + j;
            const __m128 x = Kind::kSharedInput ? shared_x : ReverseLanes(_mm_loadu_ps(in[k] + i));
            const __m128 v = Kind::Damps(g, first + k) ? fed[j] : y[j];
            _mm_storeu_ps(write[k] - i, _mm_sub_ps(_mm_add_ps(_mm_mul_ps(v, gain[k]), x), offset));
            // In a cascade a line's input can be its own output: the output is written after it
            // is read.
            if (!Kind::kSharedInput) _mm_storeu_ps(out[k] + i, ReverseLanes(y[j]));
          }
        }
      }
      if (Kind::kDamped)
        for (int32_t q = 0; q < kQuads; ++q) _mm_storeu_ps(state + 4 * q, l[q]);
    }
    for (; i < run; ++i) {
      int32_t ri[kCount];
      for (int32_t j = 0; j < kCount; ++j) ri[j] = (r[j] - i) & mask;
      GroupSample<Kind>(g, first, ri, state, (w - i) & mask, done + i);
    }
    for (int32_t j = 0; j < kCount; ++j) r[j] = (r[j] - run) & mask;
    w = (w - run) & mask;
    done += run;
  }
  for (int32_t j = 0; j < kCount; ++j) g.state[first + j] = Kind::kDamped && g.damped[first + j] ? state[j] : 0.0f;
}

}  // namespace delaybank
}  // namespace zq
