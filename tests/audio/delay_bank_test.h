// Shared fixture for the delay bank tests: pin numbers, a bank driven through the test host, and a
// long double model of the bank to compare it with.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "module_test.h"

namespace delaybank {

enum Pin : int32_t {
  kAudioIn = 0,
  kVolume = 1,
  kSize = 2,
  kDecay = 3,
  kPreEq = 4,
  kPreEqFilter = 5,
  kPreDamping = 6,
  kA0 = 7,
  kOut1 = 12,
  kOut2 = 13,
  kOut3 = 14,
  kTimeMode = 20,
  kAccuracy = 21,
  kTime1 = 22,
  kFeedback1 = 30,
  kDamping1 = 38,
  kActive = 46,
  kMaxDelay = 47,
  kLevelComp = 48,
  kVolumeMode = 49,
  kMonoMode = 50,
  kGate = 51,
  kSystem = 52,
};

constexpr int32_t kLines = 8;
constexpr float kOffset = 0.0001f;

// What the host makes of a pin default of so many volts.
inline float Volts(float volts) { return volts * 0.1f; }

// One bank's settings as the module sees them (one tenth of the volts).
struct Settings {
  int32_t system = 0;    // 0 Parallel, 1 Cascade
  int32_t grouping = 0;  // connected outputs: 0 Out1 only, 1 Out1 and Out2, 2 also Out3
  int32_t accuracy = 0;
  int32_t pre_eq = 0;
  int32_t filter = 0;
  float pre_damping = 0.0f;
  float biquad[5] = {0.1f, 0.0f, 0.0f, 0.0f, 0.0f};  // a0 a1 a2 b1 b2 (a0 1 V by default)
  float times[kLines] = {Volts(409.1f), Volts(433.1f), Volts(463.1f), Volts(509.1f),
                         Volts(541.1f), Volts(569.1f), Volts(607.1f), Volts(641.1f)};
  float feedback[kLines] = {};
  float damping[kLines] = {};
  float decay = Volts(5.0f);
  float volume = Volts(10.0f);
  float size = Volts(1.0f);
  int32_t volume_mode = 0;
  int32_t level_comp = 0;
  int32_t max_delay = 6;
  int32_t time_mode = 2;
  // A line whose Delay Time streams: time(n) = stream_base + stream_slope * n.
  int32_t streaming_line = -1;
  float stream_base = 0.0f;
  float stream_slope = 0.0f;
  float sample_rate = 44100.0f;
  int32_t block_size = 1024;
};

inline float StreamTime(const Settings& s, int64_t n) {
  return static_cast<float>(s.stream_base + s.stream_slope * static_cast<double>(n));
}

inline int32_t LineLength(int32_t max_delay, float rate) {
  if (max_delay < 0) max_delay = 0;
  if (max_delay > 11) max_delay = 11;
  int32_t n = 524288 >> max_delay;
  if (rate > 48000.0f) n *= 2;
  if (rate > 96000.0f) n *= 2;
  if (rate > 192000.0f) n *= 2;
  return n;
}

// The bank in the test host with the settings applied and "Active" ON.
class Bank {
 public:
  Bank(const zqhost::Library& library, const Settings& s, bool active = true) : s_(s) {
    zqhost::InstanceOptions options;
    options.sampleRate = s.sample_rate;
    options.blockSize = s.block_size;
    options.panel = false;
    m_ = std::make_unique<zqhost::Instance>(library, options);
    m_->MarkConnected(kOut1);
    if (s.grouping >= 1) m_->MarkConnected(kOut2);
    if (s.grouping >= 2) m_->MarkConnected(kOut3);
    m_->SetFloat(kVolume, s.volume, false);
    m_->SetFloat(kSize, s.size, false);
    m_->SetFloat(kDecay, s.decay, false);
    m_->SetInt(kPreEq, s.pre_eq, false);
    m_->SetInt(kPreEqFilter, s.filter, false);
    m_->SetFloat(kPreDamping, s.pre_damping, false);
    for (int32_t i = 0; i < 5; ++i) m_->SetFloat(kA0 + i, s.biquad[i], false);
    m_->SetInt(kTimeMode, s.time_mode, false);
    m_->SetInt(kAccuracy, s.accuracy, false);
    for (int32_t k = 0; k < kLines; ++k) {
      m_->SetFloat(kTime1 + k, s.times[k], false);
      m_->SetFloat(kFeedback1 + k, s.feedback[k], false);
      m_->SetFloat(kDamping1 + k, s.damping[k], false);
    }
    m_->SetInt(kActive, active ? 1 : 0, false);
    m_->SetInt(kLevelComp, s.level_comp, false);
    m_->SetInt(kVolumeMode, s.volume_mode, false);
    m_->SetInt(kSystem, s.system, false);
    m_->SetFloat(kAudioIn, 0.0f, false);
    m_->Startup();  // one status event per input, "Active" among them
    m_->SetInt(kMaxDelay, s.max_delay);
    if (s.streaming_line >= 0) m_->SendStatusEvent(kTime1 + s.streaming_line, PIN_STREAMING);
  }

  zqhost::Instance& instance() { return *m_; }

  // Runs the input through the bank in host buffers of buffer_length samples, each split into
  // process calls of the given lengths (repeated; the last one cut to fit). Returns Out1..Out8.
  std::array<std::vector<float>, kLines> Run(const std::vector<float>& input, int32_t buffer_length,
                                             const std::vector<int32_t>& calls) {
    std::array<std::vector<float>, kLines> out;
    const int64_t total = static_cast<int64_t>(input.size());
    for (int64_t start = 0; start < total; start += buffer_length) {
      const int32_t len = static_cast<int32_t>(std::min<int64_t>(buffer_length, total - start));
      m_->NewBuffer();
      for (int32_t i = 0; i < len; ++i) {
        m_->SetSample(kAudioIn, i, input[static_cast<size_t>(start + i)]);
        if (s_.streaming_line >= 0) m_->SetSample(kTime1 + s_.streaming_line, i, StreamTime(s_, clock_ + i));
      }
      int32_t done = 0;
      size_t c = 0;
      while (done < len) {
        int32_t n = calls.empty() ? len : calls[c++ % calls.size()];
        if (n > len - done) n = len - done;
        m_->Process(n);
        done += n;
      }
      for (int32_t k = 0; k < kLines; ++k)
        for (int32_t i = 0; i < len; ++i) out[static_cast<size_t>(k)].push_back(m_->Sample(kOut1 + k, i));
      clock_ += len;
    }
    return out;
  }

 private:
  Settings s_;
  std::unique_ptr<zqhost::Instance> m_;
  int64_t clock_ = 0;
};

// The bank as written down, per sample, in long double, with each line's history kept by
// absolute time.
class Reference {
 public:
  explicit Reference(const Settings& s) : s_(s) {
    length_ = LineLength(s.max_delay, s.sample_rate);
    for (auto& h : history_) h.assign(static_cast<size_t>(length_), 0.0L);
  }

  // Out1..Out8 for the whole input; outputs the bank does not write stay empty.
  std::array<std::vector<long double>, kLines> Run(const std::vector<float>& input) {
    std::array<std::vector<long double>, kLines> out;
    const bool cascade = s_.system != 0;
    const bool routed = cascade || s_.grouping == 2;
    const long double lc = s_.level_comp != 0 ? 0.125L : 1.0L;
    const long double m = s_.volume;
    long double volume = s_.volume_mode == 0 ? m * lc : m * lc * m;
    if (cascade && s_.grouping != 2) volume = m;
    const long double d = s_.decay;
    const long double decay = 1.0L - (1.0L - d) * (1.0L - d);
    float size = static_cast<float>(static_cast<double>(s_.size) * 10.0);
    if (size < 0.01f) size = 0.01f;
    long double factor = 10.0L;
    if (s_.time_mode == 0) factor = s_.sample_rate * 10.0f;
    if (s_.time_mode == 1) factor = s_.sample_rate * 0.01f;
    const long double scale = factor * static_cast<long double>(size);
    const long double off = kOffset;

    for (size_t n = 0; n < input.size(); ++n) {
      const long double x = input[n];
      long double pre;
      if (s_.pre_eq == 0) {
        pre = x * volume + off;
      } else if (s_.filter == 2) {
        const long double u = x * volume;
        const long double y =
            static_cast<long double>(s_.biquad[0]) * u + static_cast<long double>(s_.biquad[1]) * bx1_ +
            static_cast<long double>(s_.biquad[2]) * bx2_ - static_cast<long double>(s_.biquad[3]) * by1_ -
            static_cast<long double>(s_.biquad[4]) * by2_ + off;
        bx2_ = bx1_;
        bx1_ = u;
        by2_ = by1_;
        by1_ = y;
        pre = y;
      } else if (s_.filter == 1) {
        const long double p = s_.pre_damping;
        s1_ = x - (x - s1_) * p;
        s2_ = s1_ - (s1_ - s2_) * p;
        pre = s2_ * volume + off;
      } else {
        const long double p = s_.pre_damping;
        s1_ = x - (x - s1_) * p;
        pre = s1_ * volume + off;
      }

      long double y[kLines];
      for (int32_t k = 0; k < kLines; ++k) {
        const float time = k == s_.streaming_line ? StreamTime(s_, static_cast<int64_t>(n)) : s_.times[k];
        long double t = static_cast<long double>(time) * scale;
        if (!std::isfinite(t)) t = 0.0L;
        t = std::fmod(t, static_cast<long double>(length_));  // wrapping keeps the read position
        const long double whole = std::trunc(t);
        const long double f = s_.accuracy != 0 ? t - whole : 0.0L;
        const long double y0 = Past(k, n, static_cast<int64_t>(whole));
        const long double y1 = Past(k, n, static_cast<int64_t>(whole) + 1);
        y[k] = y0 + (y1 - y0) * f;

        long double in = pre;
        if (cascade && k != 0) {
          if (s_.grouping == 0)
            in = y[k - 1];
          else if (s_.grouping == 1)
            in = k == 4 ? pre : y[k - 1];
          else
            in = y[k - 1];
        }
        const long double g = static_cast<long double>(s_.feedback[k]) * decay;
        const long double c = s_.damping[k];
        long double fed = y[k];
        if (c != 0.0L) {
          damp_[k] = y[k] - (y[k] - damp_[k]) * c;
          fed = damp_[k];
        }
        history_[static_cast<size_t>(k)][n % static_cast<size_t>(length_)] = fed * g + in - off;
      }

      if (!routed && s_.grouping == 0) {
        long double sum = 0.0L;
        for (long double v : y) sum += v;
        out[0].push_back(sum);
      } else if (!routed) {
        out[0].push_back(y[0] + y[1] + y[2] + y[3]);
        out[1].push_back(y[4] + y[5] + y[6] + y[7]);
      } else if (cascade && s_.grouping == 0) {
        out[0].push_back(y[7]);
      } else if (cascade && s_.grouping == 1) {
        out[0].push_back(y[3]);
        out[1].push_back(y[7]);
      } else {
        for (int32_t k = 0; k < kLines; ++k) out[static_cast<size_t>(k)].push_back(y[k]);
      }
    }
    return out;
  }

 private:
  // The sample line k wrote `delay` samples before sample n (a delay of 0 or a multiple of the
  // length reaching a full length back; negative delays counting from a full length).
  long double Past(int32_t k, size_t n, int64_t delay) const {
    int64_t back = delay % length_;
    if (back <= 0) back += length_;
    const int64_t when = static_cast<int64_t>(n) - back;
    if (when < 0) return 0.0L;
    return history_[static_cast<size_t>(k)][static_cast<size_t>(when % length_)];
  }

  Settings s_;
  int32_t length_;
  std::array<std::vector<long double>, kLines> history_;
  long double damp_[kLines] = {};
  long double s1_ = 0.0L, s2_ = 0.0L;
  long double bx1_ = 0.0L, bx2_ = 0.0L, by1_ = 0.0L, by2_ = 0.0L;
};

// An impulse of 1.0 followed by deterministic noise of the given amplitude.
inline std::vector<float> ImpulseAndNoise(size_t count, float noise) {
  std::vector<float> v(count, 0.0f);
  uint32_t state = 12345u;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    v[i] = noise * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
  }
  if (count > 0) v[0] = 1.0f;
  return v;
}

inline std::vector<float> Impulse(size_t count, size_t at = 0, float value = 1.0f) {
  std::vector<float> v(count, 0.0f);
  if (at < count) v[at] = value;
  return v;
}

}  // namespace delaybank
