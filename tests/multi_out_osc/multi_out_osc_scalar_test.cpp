// ZQ_Multi_Out_Osc2_4 against its scalar render (the test module ZQScalar_Multi_Out_Osc: the
// oscillator as it was before its four-lane loops and the per-call results it keeps from call to
// call). Two instances driven alike, one of each, must write the same outputs to the bit: through
// long random runs of events and process calls of 1 to 4096 samples at odd offsets, and after each
// single change that must reach the next call.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "module_test.h"
#include "osc_pins.h"
#include "osc_random.h"

namespace {

using zqhost::Instance;
using zqhost::InstanceOptions;

using namespace osc_pins;  // NOLINT(google-build-using-namespace)

constexpr int32_t kBlock = 4096;

// The oscillator and its scalar render, set up and driven alike; after every call their four
// outputs (whole buffers, so a stray write shows too) must hold the same bits.
class Pair {
 public:
  Pair(zqhost::Library& vector, zqhost::Library& scalar, float rate) {
    InstanceOptions options;
    options.panel = false;
    options.sampleRate = rate;
    options.blockSize = kBlock;
    for (zqhost::Library* lib : {&vector, &scalar}) {
      sides_.push_back(std::make_unique<Instance>(*lib, options));
      sides_.back()->Startup();
    }
  }

  void Both(const std::function<void(Instance&)>& f) {
    for (auto& side : sides_) f(*side);
  }
  void SetFloat(int32_t pin, float value, bool notify = true, int32_t status = PIN_ONE_CHANGE) {
    Both([&](Instance& m) { m.SetFloat(pin, value, notify, status); });
    streaming_[pin] = notify ? status == PIN_STREAMING : streaming_[pin];
  }
  void SetInt(int32_t pin, int32_t value, bool notify = true) {
    Both([&](Instance& m) { m.SetInt(pin, value, notify); });
  }
  void SetSample(int32_t pin, int32_t position, float value) {
    Both([&](Instance& m) { m.SetSample(pin, position, value); });
  }
  bool streaming(int32_t pin) const { return streaming_[pin]; }
  int32_t offset() const { return offset_; }

  // One process call of count samples, in a new buffer when the current one has no room left.
  void Process(int32_t count) {
    if (offset_ + count > kBlock) NewBuffer();
    Both([&](Instance& m) { m.Process(count); });
    offset_ += count;
  }
  void NewBuffer() {
    Both([](Instance& m) { m.NewBuffer(); });
    offset_ = 0;
  }

  // The first output sample (of any wave) whose bits differ, or -1.
  int32_t FirstDifference(int* wave) {
    for (int n = 0; n < 4; ++n) {
      const float* a = sides_[0]->Buffer(Out(n));
      const float* b = sides_[1]->Buffer(Out(n));
      if (std::memcmp(a, b, kBlock * sizeof(float)) == 0) continue;
      for (int32_t i = 0; i < kBlock; ++i)
        if (std::memcmp(a + i, b + i, sizeof(float)) != 0) {
          *wave = n;
          return i;
        }
    }
    return -1;
  }
  Instance& vector() { return *sides_[0]; }
  Instance& scalar() { return *sides_[1]; }

 private:
  std::vector<std::unique_ptr<Instance>> sides_;
  bool streaming_[40] = {};
  int32_t offset_ = 0;
};

class OscScalar : public ::testing::Test {
 protected:
  void SetUp() override {
    vector_ = zqtest::LoadDeliverable("ZQ_Multi_Out_Osc2_4");
    scalar_ = zqtest::LoadTestModule("ZQScalar_Multi_Out_Osc");
    ASSERT_TRUE(vector_->ok() && scalar_->ok());
  }
  std::unique_ptr<zqhost::Library> vector_, scalar_;
};

// Call lengths: mostly short (every length shorter than four lanes, and the remainders), often a
// few hundred, sometimes up to the whole buffer.
int32_t CallLength(Random& r) {
  const int32_t kind = r.Below(10);
  if (kind < 5) return 1 + r.Below(9);
  if (kind < 8) return 1 + r.Below(300);
  return 1 + r.Below(kBlock);
}

// Values a pin may take: pitches and ratios that read every table region and harmonic count, the
// ends of the lists and values outside them.
const float kPitches[] = {0.5f, 0.3f, 0.713f, -0.2f, 1.3f, 0.0001f, 0.05f, 0.95f, -1.7f, 2.9f};
const float kTunings[] = {0.1f, 0.2f, 0.05f, 0.15f, 0.3333f, -0.1f, 0.0f, 3.0f, 0.1001f, 1.0e-6f};
const float kWidths[] = {0.3f, 0.0f, 0.1f, 1.0f, -0.25f, 0.77f, 0.5f};
const float kLevels[] = {1.0f, 0.0f, 0.5f, -2.0f};
const float kLimits[] = {2000.0f, 0.05f, 100.0f, 5.0f, 44.0f};
const int32_t kWaveforms[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 255, 300, -1};

// One random change of an input, as the host would send it (or, now and then, a value written
// without an event, which the renderers still read).
void RandomChange(Pair& p, Random& r) {
  const int n = r.Below(4);
  const bool notify = r.Below(6) != 0;
  switch (r.Below(20)) {
    case 0: p.SetFloat(kRoot, r.Pick(kPitches), notify); break;
    case 1: p.SetFloat(kRoot, r.Pick(kPitches), true, PIN_STREAMING); break;
    case 2: p.SetFloat(kReference, r.Pick(kPitches), true, r.Below(2) ? PIN_STREAMING : PIN_ONE_CHANGE); break;
    case 3:
    case 4: p.SetFloat(Tuning(n), r.Pick(kTunings), notify, r.Below(3) == 0 ? PIN_STREAMING : PIN_ONE_CHANGE); break;
    case 5: p.SetFloat(PulseWidth(n), r.Pick(kWidths), notify, r.Below(3) == 0 ? PIN_STREAMING : PIN_ONE_CHANGE); break;
    case 6: p.SetFloat(Level(n), r.Pick(kLevels), true, r.Below(3) == 0 ? PIN_STREAMING : PIN_ONE_CHANGE); break;
    case 7:
    case 8: p.SetInt(Waveform(n), r.Pick(kWaveforms), notify); break;
    case 9: p.SetInt(Harmonics(n), r.Below(300) - 3, true); break;
    case 10: p.SetInt(kActiveWaves, 1 + r.Below(4), true); break;
    case 11: p.SetFloat(kLimit, r.Pick(kLimits), true); break;
    case 12: p.SetInt(kLimitSystem, r.Below(3), notify); break;
    case 13: p.SetInt(kRemoveRoot, r.Below(2), notify); break;
    case 14: p.SetInt(kPitchMode, r.Below(4), true); break;
    case 15: p.SetInt(kModAccuracy, r.Below(2), true); break;
    case 16:
      if (r.Below(2) != 0) {
        p.SetFloat(kSync, -1.0f, true, PIN_STREAMING);
      } else {
        p.SetFloat(kSync, r.Below(2) ? 0.5f : -0.5f, true);
      }
      p.SetInt(kSyncAccuracy, r.Below(2), true);
      break;
    case 17:
      p.SetFloat(kDriftDepth, r.Below(2) ? 0.0f : r.Uniform(0.0f, 1.0f), true,
                 r.Below(4) ? PIN_ONE_CHANGE : PIN_STREAMING);
      p.SetInt(kDriftRate, r.Below(15), true);
      break;
    case 18: p.SetInt(kHold, r.Below(5) == 0 ? 1 : 0, true); break;
    default: p.SetInt(kActive, r.Below(8) == 0 ? 0 : 1, true); break;
  }
}

// The samples of the next call on every streaming input; static inputs keep their buffers, which
// now and then change without an event all the same.
void FillStreaming(Pair& p, Random& r, int32_t count) {
  const int32_t from = p.offset() + count > kBlock ? 0 : p.offset();
  for (int32_t pin : std::vector<int32_t>{kRoot, kReference, kSync, kDriftDepth, Tuning(0), Tuning(1), Tuning(2),
                                          Tuning(3), PulseWidth(0), PulseWidth(1), PulseWidth(2), PulseWidth(3),
                                          Level(0), Level(1), Level(2), Level(3)}) {
    if (!p.streaming(pin)) continue;
    float value = pin == kSync ? -0.3f : r.Uniform(0.05f, 0.6f);
    const bool hold = r.Below(3) == 0;  // a streaming input whose first sample stays from call to call
    for (int32_t i = 0; i < count; ++i) {
      if (!hold || i > 0) value = pin == kSync ? r.Uniform(-1.0f, 1.0f) : value + r.Uniform(-0.01f, 0.01f);
      p.SetSample(pin, from + i, value);
    }
  }
}

TEST_F(OscScalar, LongRandomRunsWriteTheSameBits) {
  struct Run {
    uint32_t seed;
    float rate;
    int32_t calls;
  };
  const Run runs[] = {{1, 44100.0f, 2500}, {2, 48000.0f, 2500}, {3, 96000.0f, 1500}, {4, 44100.0f, 1500}};
  for (const Run& run : runs) {
    Random r(run.seed);
    Pair p(*vector_, *scalar_, run.rate);
    p.SetInt(kActive, 1);
    p.SetInt(kActiveWaves, 4);
    for (int n = 1; n < 4; ++n) p.SetFloat(Level(n), 1.0f);
    std::vector<std::unique_ptr<Pair>> others;  // instances started at other rates meanwhile
    for (int32_t call = 0; call < run.calls; ++call) {
      const int32_t changes = r.Below(4) == 0 ? 1 + r.Below(3) : 0;
      for (int32_t c = 0; c < changes; ++c) RandomChange(p, r);
      if (r.Below(400) == 0) {
        // A start at another rate rebuilds the pitch and frequency tables that both read.
        others.push_back(std::make_unique<Pair>(*vector_, *scalar_, run.rate == 48000.0f ? 32000.0f : 48000.0f));
        others.back()->SetInt(kActive, 1);
        others.back()->Process(64);
      }
      if (r.Below(50) == 0) p.NewBuffer();
      const int32_t count = CallLength(r);
      FillStreaming(p, r, count);
      p.Process(count);
      int wave = 0;
      const int32_t at = p.FirstDifference(&wave);
      ASSERT_EQ(at, -1) << "seed " << run.seed << ", call " << call << " (" << count << " samples at offset "
                        << p.offset() - count << "): wave " << wave + 1 << " sample " << at;
    }
    // The host saw the same of both: every status and sleep, and no change of process function
    // that the scalar render does not make too.
    const zqtest::HostView seen = zqtest::ViewOf(p.vector()), expected = zqtest::ViewOf(p.scalar());
    EXPECT_EQ(seen.processChanges, expected.processChanges) << "seed " << run.seed;
    EXPECT_TRUE(seen.statuses == expected.statuses) << "seed " << run.seed;
    EXPECT_TRUE(seen.sleeps == expected.sleeps) << "seed " << run.seed;
  }
}

// A streaming pulse width is read every sample, also when each call's first sample is 0 (the bits
// a kept fixed width of 0 has): the samples after it still set the width, for one wave and for a
// pulse beside a shape.
TEST_F(OscScalar, AStreamingPulseWidthWithAZeroFirstSample) {
  for (int32_t waves : {1, 2}) {
    SCOPED_TRACE(waves);
    Pair p(*vector_, *scalar_, 48000.0f);
    p.SetInt(kActive, 1);
    p.SetInt(kActiveWaves, waves);
    p.SetInt(Waveform(0), 11);
    p.SetInt(Waveform(1), 1);
    p.SetFloat(Level(1), 1.0f);
    p.SetFloat(PulseWidth(0), 0.0f, true, PIN_STREAMING);
    bool sounded = false;
    for (int32_t call = 0; call < 300; ++call) {
      const int32_t count = 2 + call % 7;
      if (p.offset() + count > kBlock) p.NewBuffer();
      for (int32_t i = 0; i < count; ++i) p.SetSample(PulseWidth(0), p.offset() + i, i == 0 ? 0.0f : 0.35f);
      p.Process(count);
      int wave = 0;
      const int32_t at = p.FirstDifference(&wave);
      ASSERT_EQ(at, -1) << "call " << call << ": wave " << wave + 1 << " sample " << at;
      const float* out = p.vector().Buffer(Out(0));
      for (int32_t s = p.offset() - count; s < p.offset(); ++s) sounded |= out[s] != 0.0f;
    }
    EXPECT_TRUE(sounded) << "the width after the first sample gives a pulse that sounds";
  }
}

// Each change that alters what a call computes before its loops must reach the next call: after
// some calls with nothing changed, the change, then more calls; the outputs equal the scalar
// render's, and differ from those of a third instance that did not get the change (so the change
// mattered).
TEST_F(OscScalar, EveryChangeReachesTheNextCall) {
  struct Case {
    const char* name;
    std::function<void(Pair&)> setup;   // before the calls with nothing changed
    std::function<void(Pair&)> change;  // between them and the calls that must see it
  };
  const auto saw = [](Pair& p) { p.SetInt(Waveform(0), 1); };
  const auto pulse = [](Pair& p) {
    p.SetInt(Waveform(0), 11);
    p.SetFloat(PulseWidth(0), 0.3f);
  };
  const auto two_saws = [](Pair& p) {
    p.SetInt(kActiveWaves, 2);
    p.SetInt(Waveform(0), 1);
    p.SetInt(Waveform(1), 1);
    p.SetFloat(Level(1), 1.0f);
    p.SetFloat(Tuning(1), 0.25f);
  };
  const auto streaming_root = [](Pair& p) {
    p.SetInt(Waveform(0), 1);
    p.SetInt(kModAccuracy, 0);  // the pitch once per call
    p.SetFloat(kRoot, 0.5f, true, PIN_STREAMING);
  };
  const Case cases[] = {
      {"static root pitch", saw, [](Pair& p) { p.SetFloat(kRoot, 0.62f); }},
      {"streaming root pitch, new first sample", streaming_root, [](Pair& p) { p.SetFloat(kRoot, 0.64f, false); }},
      {"static root buffer changed without an event (system A limit)", saw,
       [](Pair& p) { p.SetFloat(kRoot, 0.1f, false); }},
      {"tuning", saw, [](Pair& p) { p.SetFloat(Tuning(0), 0.15f); }},
      {"tuning buffer without an event", saw, [](Pair& p) { p.SetFloat(Tuning(0), 0.21f, false); }},
      {"tuning of wave 2", two_saws, [](Pair& p) { p.SetFloat(Tuning(1), 0.35f); }},
      {"harmonics", saw, [](Pair& p) { p.SetInt(Harmonics(0), 3); }},
      {"waveform", saw, [](Pair& p) { p.SetInt(Waveform(0), 6); }},
      {"waveform without an event", saw, [](Pair& p) { p.SetInt(Waveform(0), 5, false); }},
      {"sine to pulse", [](Pair&) {},
       [](Pair& p) {
         p.SetInt(Waveform(0), 12);
         p.SetFloat(PulseWidth(0), 0.4f);
       }},
      {"pulse width", pulse, [](Pair& p) { p.SetFloat(PulseWidth(0), 0.45f); }},
      {"pulse width buffer without an event", pulse, [](Pair& p) { p.SetFloat(PulseWidth(0), 0.1f, false); }},
      {"pulse width starts streaming", pulse, [](Pair& p) { p.SetFloat(PulseWidth(0), 0.2f, true, PIN_STREAMING); }},
      {"limit frequency", saw, [](Pair& p) { p.SetFloat(kLimit, 100.0f); }},
      {"limit system off", saw, [](Pair& p) { p.SetInt(kLimitSystem, 0); }},
      {"limit system without an event", saw, [](Pair& p) { p.SetInt(kLimitSystem, 0, false); }},
      {"limit system B",
       [](Pair& p) {
         p.SetInt(Waveform(0), 1);
         p.SetFloat(kReference, 0.9f);
       },
       [](Pair& p) { p.SetInt(kLimitSystem, 2); }},
      {"reference of system B",
       [](Pair& p) {
         p.SetInt(Waveform(0), 1);
         p.SetFloat(kReference, 0.9f);
         p.SetInt(kLimitSystem, 2);
       },
       [](Pair& p) { p.SetFloat(kReference, 0.2f); }},
      {"remove root",
       [two_saws](Pair& p) {
         two_saws(p);
         p.SetFloat(Tuning(1), 2.0f);
         p.SetFloat(kLimit, 500.0f);
       },
       [](Pair& p) { p.SetInt(kRemoveRoot, 1); }},
      {"remove root without an event",
       [two_saws](Pair& p) {
         two_saws(p);
         p.SetFloat(Tuning(1), 2.0f);
         p.SetFloat(kLimit, 500.0f);
       },
       [](Pair& p) { p.SetInt(kRemoveRoot, 1, false); }},
      {"pitch mode", saw,
       [](Pair& p) {
         p.SetFloat(kRoot, 0.044f);
         p.SetInt(kPitchMode, 1);
       }},
      {"active waves", two_saws,
       [](Pair& p) {
         p.SetInt(kActiveWaves, 3);
         p.SetInt(Waveform(2), 2);
         p.SetFloat(Level(2), 1.0f);
       }},
      {"drift starts", saw,
       [](Pair& p) {
         p.SetFloat(kDriftDepth, 1.0f);
         p.SetInt(kDriftRate, 0);
       }},
      {"static sync rise resets the phase", saw, [](Pair& p) { p.SetFloat(kSync, 0.5f); }},
      {"per-sample pitch", saw, [](Pair& p) { p.SetFloat(kRoot, 0.5f, true, PIN_STREAMING); }},
      {"active off and on", saw,
       [](Pair& p) {
         p.SetInt(kActive, 0);
         p.Process(3);
         p.SetInt(kActive, 1);
       }},
      // The pitch tables that a streaming root's increment is read from are the library's: the
      // start changes them for every instance alike, so here only the scalar render tells.
      {"a start at another rate", streaming_root, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p(*vector_, *scalar_, 44100.0f);
    Pair untouched(*vector_, *scalar_, 44100.0f);
    for (Pair* q : {&p, &untouched}) {
      q->SetInt(kActive, 1);
      c.setup(*q);
      for (int32_t count : {7, 1, 64, 33}) q->Process(count);
    }
    std::unique_ptr<Pair> other;
    if (c.change != nullptr)
      c.change(p);
    else
      other = std::make_unique<Pair>(*vector_, *scalar_, 22050.0f);
    bool differed = false;
    for (int32_t count : {1, 5, 128, 9, 1000}) {
      p.Process(count);
      untouched.Process(count);
      int wave = 0;
      const int32_t at = p.FirstDifference(&wave);
      ASSERT_EQ(at, -1) << count << " samples: wave " << wave + 1 << " sample " << at;
      for (int n = 0; n < 4; ++n)
        differed |= std::memcmp(p.vector().Buffer(Out(n)), untouched.vector().Buffer(Out(n)), kBlock * 4) != 0;
    }
    if (c.change != nullptr) {
      EXPECT_TRUE(differed) << "the change did not alter the output";
    }
  }
}

}  // namespace
