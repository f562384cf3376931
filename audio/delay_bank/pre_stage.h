// The delay bank's pre-stage: volume and an optional pre-filter, with the offset that the lines
// take off again, from the bank's input into the buffer that feeds the lines.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "audio/delay_bank/bank_line.h"
#include "common/dsp/biquad.h"
#include "common/dsp/damping.h"

namespace zq {
namespace delaybank {

enum class PreFilter : int32_t {
  kNone = 0,      // s := x v + offset
  kDamping1 = 1,  // one damping stage before the volume
  kDamping2 = 2,  // two damping stages before the volume
  kBiQuad = 3,    // a BiQuad after the volume; its history keeps the offset
};

// Read once per call.
struct PreStageSettings {
  PreFilter filter = PreFilter::kNone;
  float volume = 0.0f;
  float damping = 0.0f;  // coefficient of the damping stages
  zq::dsp::BiQuadCoefficients biquad;
};

class PreStage {
 public:
  PreStage() = default;
  PreStage(const PreStage&) = delete;
  PreStage& operator=(const PreStage&) = delete;

  void Reset() {
    damping1_.Reset();
    damping2_.Reset();
    biquad_.Reset();
  }

  // out[0 .. count-1] from x[0 .. count-1], by the block function of the filter (a switch, so that
  // the loops stay inlined in the caller). Vector: without a filter, four samples per SSE2 step,
  // the same operations lane by lane.
  template <bool Vector = false>
  void Process(const PreStageSettings& s, const float* x, float* out, int32_t count) {
    switch (s.filter) {
      case PreFilter::kNone:
        if (Vector) {
          ProcessUnfilteredVector(s, x, out, count);
        } else {
          ProcessBlock<PreFilter::kNone>(s, x, out, count);
        }
        break;
      case PreFilter::kDamping1: ProcessBlock<PreFilter::kDamping1>(s, x, out, count); break;
      case PreFilter::kDamping2: ProcessBlock<PreFilter::kDamping2>(s, x, out, count); break;
      case PreFilter::kBiQuad: ProcessBlock<PreFilter::kBiQuad>(s, x, out, count); break;
    }
  }

  template <PreFilter Filter>
  void ProcessBlock(const PreStageSettings& s, const float* x, float* out, int32_t count) {
    const float v = s.volume;
    const float p = s.damping;
    if (Filter == PreFilter::kNone) {
      for (int32_t i = 0; i < count; ++i) out[i] = x[i] * v + kPreStageOffset;
    } else if (Filter == PreFilter::kBiQuad) {
      const zq::dsp::BiQuadCoefficients k = s.biquad;
      zq::dsp::BiQuad q = biquad_;
      for (int32_t i = 0; i < count; ++i) out[i] = q.Process(x[i] * v, k, kPreStageOffset);
      biquad_ = q;
    } else if (Filter == PreFilter::kDamping2) {
      zq::dsp::TwoPoleDamping d = damping2_;
      for (int32_t i = 0; i < count; ++i) out[i] = d.Process(x[i], p) * v + kPreStageOffset;
      damping2_ = d;
    } else {
      zq::dsp::OnePoleDamping d = damping1_;
      for (int32_t i = 0; i < count; ++i) out[i] = d.Process(x[i], p) * v + kPreStageOffset;
      damping1_ = d;
    }
  }

  // s := x v + offset, four samples per step and the rest one by one.
  static void ProcessUnfilteredVector(const PreStageSettings& s, const float* x, float* out, int32_t count) {
    const float v = s.volume;
    const __m128 vv = _mm_set1_ps(v);
    const __m128 offset = _mm_set1_ps(kPreStageOffset);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(x + i), vv), offset));
    for (; i < count; ++i) out[i] = x[i] * v + kPreStageOffset;
  }

  const zq::dsp::OnePoleDamping& damping1() const { return damping1_; }
  const zq::dsp::TwoPoleDamping& damping2() const { return damping2_; }
  const zq::dsp::BiQuad& biquad() const { return biquad_; }

 private:
  zq::dsp::OnePoleDamping damping1_;
  zq::dsp::TwoPoleDamping damping2_;
  zq::dsp::BiQuad biquad_;
};

}  // namespace delaybank
}  // namespace zq
