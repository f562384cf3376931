// One line of the delay bank: a delay line with feedback through an optional one-pole damping stage,
// run over one block of samples.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/dsp/damping.h"
#include "common/dsp/delay_line.h"
#include "common/signal.h"

namespace zq {
namespace delaybank {

// Added to every pre-stage sample and taken off again where the lines are written. The BiQuad's
// recursion carries it, and each line write rounds away what lies below about 4e-12 (half a unit
// in the last place of 0.0001): decaying tails reach exact zero instead of denormal values.
constexpr float kPreStageOffset = 0.0001f;

// How a line finds its delayed sample.
enum class LineRead : int32_t {
  kWhole = 0,              // whole samples of delay
  kFractionPerCall = 1,    // between two samples, the delay set at most once per call
  kFractionPerSample = 2,  // between two samples, the delay read from the time input at every sample
};

// One block of one line: where it starts in the line, its buffers and its feedback gain.
struct LineBlock {
  int32_t write;      // write index of the first sample, inside the line
  int32_t read;       // read index of the first sample (write index plus delay), inside the line
  const float* in;    // written into the line beside the feedback
  float* out;         // receives the delayed samples; may be the same buffer as in
  const float* time;  // the delay time input, read at every sample by kFractionPerSample only
  double time_scale;  // samples per unit of the time input
  float gain;         // feedback level
  int32_t count;      // samples, at least 1
};

// A line's mode in one call: how it reads, whether it is damped, whether it adds to its output.
constexpr int32_t LineMode(LineRead read, bool damped, bool accumulate) {
  return static_cast<int32_t>(read) * 4 + (damped ? 2 : 0) + (accumulate ? 1 : 0);
}

// The line's parameters (delay, feedback, damping) and its damping state, over a line of samples
// handed in. Each sample reads the delayed sample y, writes (damped) y x gain + in - offset at the
// write index and gives y to the output (stored, or added to it); both indexes then move down by one.
// A block whose indexes stay inside the line to its last sample (each index at least count - 1, and
// for the fractional read the read index below the last one) needs no mask at all; the reference
// block function below wraps every index through the mask and serves any block.
class BankLine {
 public:
  BankLine() = default;
  BankLine(const BankLine&) = delete;
  BankLine& operator=(const BankLine&) = delete;

  void Attach(const zq::dsp::DelayLineView& line) { line_ = line; }
  void Detach() { line_ = zq::dsp::DelayLineView{nullptr, 0}; }
  void ResetDamping() { damping_.Reset(); }
  // No delay, feedback or damping, the delay read once per call.
  void ResetParameters() {
    delay_offset_ = 0;
    delay_fraction_ = 0.0f;
    feedback_value_ = 0.0f;
    damping_value_ = 0.0f;
    per_sample_time_ = false;
  }

  // A delay of t samples (any value, see ClampDelayIntoLine); the fraction is kept only when asked,
  // so the whole-sample renderers leave the one of the last fractional update.
  void SetDelay(double t, bool keep_fraction) {
    const zq::dsp::SplitDelay split = zq::dsp::SplitDelayTime(zq::dsp::ClampDelayIntoLine(t, line_.mask + 1));
    delay_offset_ = split.whole;
    if (keep_fraction) delay_fraction_ = split.fraction;
  }
  void SetFeedback(float feedback, float damping) {
    feedback_value_ = feedback;
    damping_value_ = damping;
  }
  void set_per_sample_time(bool on) { per_sample_time_ = on; }

  int32_t delay_offset() const { return delay_offset_; }
  float delay_fraction() const { return delay_fraction_; }
  float feedback_value() const { return feedback_value_; }
  float damping_value() const { return damping_value_; }
  float damping_state() const { return damping_.state; }
  void set_damping_state(float state) { damping_.state = state; }
  const zq::dsp::DelayLineView& view() const { return line_; }
  bool per_sample_time() const { return per_sample_time_; }
  // A damping value of exactly 0.0 (all bits zero) runs the line undamped.
  bool damped() const {
    uint32_t bits;
    std::memcpy(&bits, &damping_value_, sizeof bits);  // read as an integer, not through a float register
    return bits != 0;
  }
  int32_t ReadIndex(int32_t write) const { return (write + delay_offset_) & line_.mask; }

  // The reference block function: scalar, every index wrapped through the mask.
  template <LineRead Read, bool Damped, bool Accumulate>
  void ProcessBlock(const LineBlock& b) {
    float* const samples = line_.samples;
    const int32_t mask = line_.mask;
    const int32_t length = mask + 1;
    const float f = delay_fraction_;
    const float c = damping_value_;
    const float gain = b.gain;
    const float* const in = b.in;
    float* const out = b.out;
    const float* const time = b.time;
    const double time_scale = b.time_scale;
    const int32_t count = b.count;
    zq::dsp::OnePoleDamping damping;  // an undamped line leaves its state at 0.0
    if (Damped) damping = damping_;
    int32_t w = b.write;
    int32_t r = b.read;
    for (int32_t i = 0; i < count; ++i) {
      float y;
      if (Read == LineRead::kWhole) {
        y = samples[r];
      } else if (Read == LineRead::kFractionPerCall) {
        const float y0 = samples[r];
        const float y1 = samples[(r + 1) & mask];
        y = y0 + (y1 - y0) * f;
      } else {
        const zq::dsp::SplitDelay s =
            zq::dsp::SplitDelayTime(zq::dsp::ClampDelayIntoLine(static_cast<double>(time[i]) * time_scale, length));
        y = line_.ReadFractional(w, s.whole, s.fraction);
      }
      const float x = in[i];  // before the output is written: in a cascade they can be one buffer
      if (Damped) {
        samples[w] = damping.Process(y, c) * gain + x - kPreStageOffset;
      } else {
        samples[w] = y * gain + x - kPreStageOffset;
      }
      if (Accumulate) {
        out[i] += y;
      } else {
        out[i] = y;
      }
      w = (w - 1) & mask;
      r = (r - 1) & mask;
    }
    damping_ = damping;
  }

 private:
  zq::dsp::DelayLineView line_{nullptr, 0};
  int32_t delay_offset_ = 0;     // whole samples of delay
  float delay_fraction_ = 0.0f;  // the fractional part, in (-1, 1)
  float feedback_value_ = 0.0f;  // the Feedback input as last read
  float damping_value_ = 0.0f;   // the Damping input as last read: the damping coefficient
  zq::dsp::OnePoleDamping damping_;
  bool per_sample_time_ = false;  // reads its delay time at every sample in the fractional renderers
};

}  // namespace delaybank
}  // namespace zq
