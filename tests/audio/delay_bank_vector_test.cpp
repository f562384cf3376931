// The delay bank's lines four samples per step against the scalar block function, to the bit:
// two banks with the same settings and the same calls, one rendering with Render, the other with
// RenderReference, compared after every call in their outputs, line samples and states.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio/delay_bank/delay_bank_kernel.h"
#include "audio/delay_bank/pre_stage.h"
#include "common/dsp/delay_line.h"
#include "common/signal.h"

namespace {

using zq::delaybank::BankCall;
using zq::delaybank::DelayBankKernel;
using zq::delaybank::kLines;
using zq::delaybank::PreFilter;
using zq::delaybank::RoutingKind;

uint32_t Bits(float v) { return zq::FloatBits(v); }

class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  int32_t Int(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
  float Float(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Next()) / 16777216.0f; }
  bool Chance(int32_t one_in) { return Int(1, one_in) == 1; }

 private:
  uint32_t state_;
};

constexpr int32_t kMaxCall = 4096;
constexpr int32_t kMaxOffset = 63;
constexpr int32_t kBuffer = kMaxCall + kMaxOffset;

// One bank with its own lines and scratch buffer.
struct Bank {
  Bank(int32_t length, int32_t scratch_capacity) : scratch(static_cast<size_t>(scratch_capacity)) {
    for (zq::dsp::DelayLine& line : storage) EXPECT_TRUE(line.Allocate(length));
    kernel.SetScratch(scratch.data(), scratch_capacity);
    kernel.AttachLines(storage);
  }
  zq::dsp::DelayLine storage[kLines];
  std::vector<float> scratch;
  DelayBankKernel kernel;
};

// The delay time of a line in samples (at a time scale of 1): short delays of a few samples (a
// step of four and less), delays about the line length, negative ones, fractions, and now and then
// one too large to convert directly.
float RandomDelay(Random& r, int32_t length) {
  switch (r.Int(0, 5)) {
    case 0: return static_cast<float>(r.Int(-2, 9));
    case 1: return static_cast<float>(r.Int(length - 9, length + 9));
    case 2: return static_cast<float>(r.Int(-2 * length - 3, -1));
    case 3: return r.Float(-9.0f, 9.0f);
    case 4: return r.Chance(8) ? 3.0e12f : r.Float(-1.5f * static_cast<float>(length), 2.5f * length);
    default: return static_cast<float>(r.Int(0, 2 * length));
  }
}

// Which lines are damped: any (each one undamped now and then), none, or all of them. The groups
// of lines side by side run apart for each of these.
enum class Damping { kMixed, kNone, kAll };

// Same settings on both banks.
void RandomLineSettings(Random& r, int32_t length, bool fractional, Damping mix, Bank& a, Bank& b) {
  for (int32_t k = 0; k < kLines; ++k) {
    const float feedback = r.Chance(6) ? 0.0f : r.Float(-1.1f, 1.1f);
    float damping = r.Chance(3) ? 0.0f : (r.Chance(6) ? 1.0f : r.Float(-0.2f, 1.0f));
    if (mix == Damping::kNone) damping = 0.0f;
    if (mix == Damping::kAll && damping == 0.0f) damping = 0.5f;
    const bool per_sample = fractional && r.Chance(5);
    const float time = RandomDelay(r, length);
    for (Bank* bank : {&a, &b}) {
      bank->kernel.line(k).SetFeedback(feedback, damping);
      bank->kernel.line(k).set_per_sample_time(per_sample);
      bank->kernel.SetDelayTime(k, time, fractional);
    }
  }
}

// Compares everything the two banks hold and have written; returns false at the first difference.
bool SameState(const Bank& a, const Bank& b, const std::array<std::vector<float>, kLines>& out_a,
               const std::array<std::vector<float>, kLines>& out_b, std::string* what) {
  for (int32_t k = 0; k < kLines; ++k) {
    for (int32_t i = 0; i < kBuffer; ++i) {
      if (Bits(out_a[k][static_cast<size_t>(i)]) != Bits(out_b[k][static_cast<size_t>(i)])) {
        *what = "Out" + std::to_string(k + 1) + " sample " + std::to_string(i) + ": " +
                std::to_string(out_a[k][static_cast<size_t>(i)]) + " not " +
                std::to_string(out_b[k][static_cast<size_t>(i)]);
        return false;
      }
    }
    const int32_t length = a.storage[k].length();
    for (int32_t i = 0; i < length; ++i) {
      if (Bits(a.storage[k].samples()[i]) != Bits(b.storage[k].samples()[i])) {
        *what = "line " + std::to_string(k + 1) + " index " + std::to_string(i);
        return false;
      }
    }
    if (Bits(a.kernel.line(k).damping_state()) != Bits(b.kernel.line(k).damping_state())) {
      *what = "damping state of line " + std::to_string(k + 1);
      return false;
    }
  }
  if (a.kernel.write_position() != b.kernel.write_position()) {
    *what = "write position";
    return false;
  }
  return true;
}

// Every routing, both accuracies with the per-call and per-sample fractional reads, over line
// lengths from 1 to 4096 samples (shorter than one step of four, and short enough for the indexes
// to wrap at every position of a call), calls of 1 to 4096 samples at odd and even offsets, scratch
// buffers shorter than the calls; the lines damped as mix says. Returns the calls compared.
int32_t CompareRenders(Damping mix, uint32_t seed) {
  constexpr int32_t kLengths[] = {1, 2, 4, 8, 16, 32, 64, 128, 512, 4096};
  constexpr int32_t kCalls = 25;
  int32_t calls = 0;
  for (const int32_t length : kLengths) {
    for (int32_t kind = 0; kind < 12; ++kind) {
      Random r(++seed);
      const RoutingKind routing = static_cast<RoutingKind>(kind % 6);
      const bool fractional = kind >= 6;
      const int32_t scratch_capacity = r.Chance(3) ? r.Int(1, 9) : (r.Chance(2) ? r.Int(10, 600) : kMaxCall);
      Bank a(length, scratch_capacity), b(length, scratch_capacity);
      const double time_scale = r.Chance(2) ? 1.0 : static_cast<double>(r.Float(0.5f, 2.0f));
      a.kernel.SetTimeScale(time_scale);
      b.kernel.SetTimeScale(time_scale);
      RandomLineSettings(r, length, fractional, mix, a, b);

      std::vector<float> audio(kBuffer);
      std::array<std::vector<float>, kLines> out_a, out_b, times;
      for (int32_t k = 0; k < kLines; ++k) {
        out_a[k].resize(kBuffer);
        out_b[k].resize(kBuffer);
        times[k].resize(kBuffer);
      }
      float* pointers_a[kLines];
      float* pointers_b[kLines];
      float* time_pointers[kLines];
      for (int32_t k = 0; k < kLines; ++k) {
        pointers_a[k] = out_a[k].data();
        pointers_b[k] = out_b[k].data();
        time_pointers[k] = times[k].data();
      }

      for (int32_t call = 0; call < kCalls; ++call, ++calls) {
        if (r.Chance(4)) RandomLineSettings(r, length, fractional, mix, a, b);
        // Fresh input, delay times for the per-sample reads, and outputs holding something else
        // (the cascades read them).
        for (float& x : audio) x = r.Float(-1.0f, 1.0f);
        // Now and then infinities and values that overflow on the way: the lines then hold
        // infinities and NaNs, which every step must pass on as the scalar one does.
        if (r.Chance(8)) {
          constexpr float kExtremes[] = {std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(), 3.0e38f, -3.0e38f};
          for (int32_t n = r.Int(1, 4); n > 0; --n)
            audio[static_cast<size_t>(r.Int(0, kBuffer - 1))] = kExtremes[r.Int(0, 3)];
        }
        for (int32_t k = 0; k < kLines; ++k) {
          for (int32_t i = 0; i < kBuffer; ++i) {
            const float junk = r.Float(-4.0f, 4.0f);
            out_a[k][static_cast<size_t>(i)] = junk;
            out_b[k][static_cast<size_t>(i)] = junk;
            times[k][static_cast<size_t>(i)] =
                r.Chance(3) ? static_cast<float>(r.Int(-2, 9)) : r.Float(-4.0f, 2.0f * static_cast<float>(length));
          }
          // Now and then a delay time too large to convert directly, or none at all.
          for (int32_t n = r.Chance(4) ? r.Int(1, 6) : 0; n > 0; --n) {
            constexpr float kOutside[] = {3.0e12f, -3.0e12f, std::numeric_limits<float>::infinity(),
                                          std::numeric_limits<float>::quiet_NaN()};
            times[k][static_cast<size_t>(r.Int(0, kBuffer - 1))] = kOutside[r.Int(0, 3)];
          }
        }
        BankCall c;
        c.audio_in = audio.data();
        c.delay_times = time_pointers;
        c.offset = r.Int(0, kMaxOffset);
        c.count = r.Chance(2) ? r.Int(1, 40) : r.Int(1, kMaxCall);
        c.pre_stage.filter = static_cast<PreFilter>(r.Int(0, 3));
        c.pre_stage.volume = r.Float(-1.0f, 1.0f);
        c.pre_stage.damping = r.Float(0.0f, 1.0f);
        c.pre_stage.biquad = {r.Float(-1.0f, 1.0f), r.Float(-0.5f, 0.5f), r.Float(-0.5f, 0.5f), r.Float(-0.4f, 0.4f),
                              r.Float(-0.4f, 0.4f)};
        // Now and then a decay factor that makes every feedback infinite or not a number: such a
        // line feeds nothing back.
        c.decay =
            r.Chance(10) ? (r.Chance(2) ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity() : r.Float(0.0f, 1.0f);
        c.routing = routing;
        c.outputs = pointers_a;
        if (fractional) {
          a.kernel.Render<true>(c);
        } else {
          a.kernel.Render<false>(c);
        }
        c.outputs = pointers_b;
        if (fractional) {
          b.kernel.RenderReference<true>(c);
        } else {
          b.kernel.RenderReference<false>(c);
        }
        std::string what;
        if (!SameState(a, b, out_a, out_b, &what)) {
          ADD_FAILURE() << "seed " << seed << " call " << call << " (routing " << static_cast<int32_t>(routing)
                        << ", fractional " << fractional << ", length " << length << ", offset " << c.offset
                        << ", count " << c.count << "): " << what;
          break;
        }
      }
    }
  }
  return calls;
}

TEST(DelayBankVector, MatchesTheScalarBlockFunctionToTheBit) {
  EXPECT_EQ(CompareRenders(Damping::kMixed, 0), 10 * 12 * 25);
}

// Undamped lines and damped ones each make groups of their own kinds, which lines of either
// kind mixed seldom form.
TEST(DelayBankVector, MatchesTheScalarBlockFunctionWithEveryLineUndampedOrEveryLineDamped) {
  for (const Damping mix : {Damping::kNone, Damping::kAll}) {
    SCOPED_TRACE(mix == Damping::kNone ? "undamped" : "damped");
    EXPECT_EQ(CompareRenders(mix, 1000), 10 * 12 * 25);
  }
}

// Two banks, one rendering with Render and one with RenderReference, each with two sets of lines,
// two scratch buffers and two sets of output buffers to switch between.
struct BankPair {
  static constexpr int32_t kLength = 512;
  static constexpr int32_t kBlock = 64;
  struct Side {
    Side() : bank(kLength, kBlock), other_scratch(kBlock) {
      for (zq::dsp::DelayLine& line : other_lines) EXPECT_TRUE(line.Allocate(2 * kLength));
      for (auto& set : outputs)
        for (std::vector<float>& buffer : set) buffer.assign(kBuffer, 0.0f);
      for (int32_t k = 0; k < kLines; ++k) times[k].assign(kBuffer, 100.0f + static_cast<float>(k));
      Point(0);
    }
    void Point(int32_t set) {
      for (int32_t k = 0; k < kLines; ++k) {
        pointers[k] = outputs[set][k].data();
        time_pointers[k] = times[k].data();
      }
    }
    Bank bank;
    zq::dsp::DelayLine other_lines[kLines];
    std::vector<float> other_scratch;
    std::array<std::array<std::vector<float>, kLines>, 2> outputs;
    std::array<std::vector<float>, kLines> times;
    float* pointers[kLines];
    float* time_pointers[kLines];
    BankCall call;
  };
  BankPair() {
    for (Side* s : {&vector, &reference}) {
      s->bank.kernel.SetTimeScale(1.0);
      for (int32_t k = 0; k < kLines; ++k) {
        // Undamped lines whose delays let every group take eight samples at a time.
        s->bank.kernel.line(k).SetFeedback(0.3f - 0.07f * static_cast<float>(k), 0.0f);
        s->bank.kernel.SetDelayTime(k, 29.25f + 13.0f * static_cast<float>(k), true);
      }
      s->call.audio_in = audio.data();
      s->call.outputs = s->pointers;
      s->call.delay_times = s->time_pointers;
      s->call.offset = 0;
      s->call.count = kBlock;
      s->call.pre_stage.volume = 0.5f;
      s->call.decay = 0.75f;
      s->call.routing = RoutingKind::kParallelStereo;
    }
  }
  // One call on both with fresh input; false (with what) at the first difference.
  bool Call(bool fractional, std::string* what) {
    for (float& x : audio) x = random.Float(-1.0f, 1.0f);
    if (fractional) {
      vector.bank.kernel.Render<true>(vector.call);
      reference.bank.kernel.RenderReference<true>(reference.call);
    } else {
      vector.bank.kernel.Render<false>(vector.call);
      reference.bank.kernel.RenderReference<false>(reference.call);
    }
    for (int32_t set = 0; set < 2; ++set) {
      if (!SameState(vector.bank, reference.bank, vector.outputs[set], reference.outputs[set], what)) return false;
    }
    for (int32_t k = 0; k < kLines; ++k) {
      const zq::dsp::DelayLine& a = vector.other_lines[k];
      const zq::dsp::DelayLine& b = reference.other_lines[k];
      for (int32_t i = 0; i < a.length(); ++i) {
        if (Bits(a.samples()[i]) != Bits(b.samples()[i])) {
          *what = "other line " + std::to_string(k + 1) + " index " + std::to_string(i);
          return false;
        }
      }
    }
    return true;
  }
  Side vector, reference;
  std::vector<float> audio = std::vector<float>(kBuffer);
  Random random{77};
};

// What the render keeps from call to call follows every change between calls: each change below,
// made on both banks after some calls, reaches the next call as it reaches the scalar render.
TEST(DelayBankVector, EveryChangeBetweenCallsReachesTheNextCall) {
  using Side = BankPair::Side;
  struct Change {
    const char* name;
    bool fractional_before, fractional_after;
    void (*make)(Side&);
  };
  const Change kChanges[] = {
      {"a delay time", false, false, [](Side& s) { s.bank.kernel.SetDelayTime(3, 77.0f, false); }},
      {"a delay through the line", false, false, [](Side& s) { s.bank.kernel.line(6).SetDelay(41.0, false); }},
      {"a delay too short for steps of four", false, false,
       [](Side& s) { s.bank.kernel.SetDelayTime(1, 2.0f, false); }},
      {"a fraction", true, true, [](Side& s) { s.bank.kernel.SetDelayTime(2, 31.75f, true); }},
      {"a feedback level", false, false, [](Side& s) { s.bank.kernel.line(5).SetFeedback(-0.9f, 0.0f); }},
      {"a line damped", false, false, [](Side& s) { s.bank.kernel.line(2).SetFeedback(0.5f, 0.4f); }},
      {"a damping coefficient", false, false,
       [](Side& s) {
         for (int32_t k = 0; k < kLines; ++k) s.bank.kernel.line(k).SetFeedback(0.5f, 0.25f);
       }},
      {"a delay read at every sample", true, true, [](Side& s) { s.bank.kernel.line(4).set_per_sample_time(true); }},
      {"the accuracy", false, true, [](Side&) {}},
      {"the accuracy back", true, false, [](Side&) {}},
      {"the decay factor", false, false, [](Side& s) { s.call.decay = 0.5f; }},
      {"the routing to one output", false, false, [](Side& s) { s.call.routing = RoutingKind::kParallelMix; }},
      {"the routing to eight outputs", false, false, [](Side& s) { s.call.routing = RoutingKind::kParallelPerLine; }},
      {"the routing to a cascade", false, false, [](Side& s) { s.call.routing = RoutingKind::kCascadeStereo; }},
      {"the output buffers", false, false, [](Side& s) { s.Point(1); }},
      {"one output buffer", false, false, [](Side& s) { s.pointers[4] = s.outputs[1][4].data(); }},
      {"the offset", false, false, [](Side& s) { s.call.offset = 5; }},
      {"the scratch buffer", false, false,
       [](Side& s) { s.bank.kernel.SetScratch(s.other_scratch.data(), BankPair::kBlock); }},
      {"the lines", false, false, [](Side& s) { s.bank.kernel.AttachLines(s.other_lines); }},
      {"every parameter reset", false, false, [](Side& s) { s.bank.kernel.ResetParameters(); }},
  };
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    BankPair pair;
    std::string what;
    for (int32_t call = 0; call < 3; ++call) ASSERT_TRUE(pair.Call(change.fractional_before, &what)) << what;
    change.make(pair.vector);
    change.make(pair.reference);
    for (int32_t call = 0; call < 3; ++call) ASSERT_TRUE(pair.Call(change.fractional_after, &what)) << what;
  }
}

}  // namespace
