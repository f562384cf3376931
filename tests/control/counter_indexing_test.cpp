// ZQ_Counter_IndexingV2 through the test host: index sequences, ranges, resets, delays, random.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "module_test.h"

namespace {

using zqhost::Instance;
using zqhost::InstanceOptions;

enum : int32_t { kInput = 0, kStart, kEnd, kStep, kMode, kReset, kIndex, kActive, kSeed, kHumanise, kShift };
enum : int32_t { kForward = 0, kBack, kFwdBack, kBackFwd, kRandom, kFwdBack2, kBackFwd2 };

constexpr int32_t kBlock = 16;

struct Config {
  int32_t mode = kForward;
  int32_t start = 1, end = 8, step = 1, reset = 0;
  float seed = 0.1f, humanise = 0.0f, shift = 0.0f;
  bool seedEvent = true;
  int32_t blockSize = kBlock;
};

class Counter : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_Counter_IndexingV2"); }

  std::unique_ptr<Instance> Make(const Config& s) {
    InstanceOptions o;
    o.blockSize = s.blockSize;
    o.initialStatusEvents = false;
    auto m = std::make_unique<Instance>(*lib_, o);
    m->SetInt(kStart, s.start, false);
    m->SetInt(kEnd, s.end, false);
    m->SetInt(kStep, s.step, false);
    m->SetInt(kMode, s.mode, false);
    m->SetInt(kReset, s.reset, false);
    m->SetInt(kActive, 1, false);
    m->SetFloat(kSeed, s.seed, false);
    m->SetFloat(kHumanise, s.humanise, false);
    m->SetFloat(kShift, s.shift, false);
    m->SetFloat(kInput, 0.0f, false);
    m->Startup();
    // The host's first status events, in pin order (the seed's only when asked for).
    for (int32_t pin : {kInput, kStart, kEnd, kStep, kMode, kReset, kActive, kSeed, kHumanise, kShift}) {
      if (pin == kSeed && !s.seedEvent) continue;
      m->SendStatusEvent(pin, pin == kInput ? PIN_STREAMING : PIN_STATIC);
    }
    // One pulse per call: high for the first half of each call.
    for (int32_t i = 0; i < s.blockSize; ++i) m->SetSample(kInput, i, i < s.blockSize / 2 ? 0.5f : 0.0f);
    return m;
  }

  // The index announced by each of n pulses (one pulse per call). The output's variable is read
  // at the announcement: before the advance in the stepping modes, after the draw in Random.
  static std::vector<int32_t> Pulses(Instance& m, int32_t n, bool random = false) {
    std::vector<int32_t> seen;
    for (int32_t i = 0; i < n; ++i) {
      m.Process(0);  // delivers the events queued so far
      const int32_t before = m.IntValue(kIndex);
      const size_t announced = m.StatusesOf(kIndex).size();
      m.RunBlock();
      EXPECT_EQ(m.StatusesOf(kIndex).size(), announced + 1) << "one announcement per pulse";
      seen.push_back(random ? m.IntValue(kIndex) : before);
    }
    return seen;
  }
  std::unique_ptr<zqhost::Library> lib_;
};

// Reference walks of the seven modes over the indexes lo..hi, written from their definitions.
std::vector<int32_t> Walk(int32_t mode, int32_t lo, int32_t hi, int32_t step, int32_t n) {
  std::vector<int32_t> out;
  const int32_t width = hi - lo + 1;
  if (hi - lo < step) step = 0;
  if (mode == kForward || mode == kBack) {
    int32_t k = mode == kForward ? 0 : width - 1;
    for (int32_t i = 0; i < n; ++i) {
      out.push_back(lo + k);
      k = ((mode == kForward ? k + step : k - step) % width + width) % width;
    }
  } else if (mode == kFwdBack || mode == kBackFwd) {
    // Reflection at the ends, each end reached once.
    int32_t k = mode == kFwdBack ? 0 : width - 1, dir = mode == kFwdBack ? 1 : -1;
    for (int32_t i = 0; i < n; ++i) {
      out.push_back(lo + k);
      int32_t r = k + dir * step;
      if (dir < 0 && r <= 0) {
        r = -r;
        dir = 1;
      } else if (dir > 0 && r >= width - 1) {
        r = 2 * (width - 1) - r;
        dir = -1;
      }
      k = r;
    }
  } else {
    // A position on a cycle of 2 x width whose second half is mirrored: each end twice.
    int32_t p = mode == kFwdBack2 ? 0 : width;
    for (int32_t i = 0; i < n; ++i) {
      out.push_back(lo + (p < width ? p : 2 * width - 1 - p));
      p = (p + step) % (2 * width);
    }
  }
  return out;
}

TEST_F(Counter, DescriptionAndLists) {
  ModuleDescription d;
  std::memset(&d, 0, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_Counter_IndexingV2");
  EXPECT_STREQ(d.moduleId, "Pulse_Count_IDX_V2_ZQ2008");
  EXPECT_EQ(std::strncmp(d.aboutText, "Pulse/Osc Counter with Indexing Output\nVer:2.90\n", 48), 0);
  Instance m(*lib_);
  ASSERT_EQ(m.pins().size(), 11u);
  std::string range = "1=1";
  for (int n = 2; n <= 64; ++n) range += "," + std::to_string(n);
  std::string step = "1=1";
  for (int n = 2; n <= 31; ++n) step += "," + std::to_string(n);
  EXPECT_EQ(m.pins()[kStart].extraText, range);
  EXPECT_EQ(m.pins()[kEnd].extraText, range);
  EXPECT_EQ(m.pins()[kStep].extraText, step);
  EXPECT_EQ(m.pins()[kReset].extraText, "Off," + range);
  EXPECT_EQ(m.pins()[kMode].extraText, "Forward,Back,Fwd+Back,Back+Fwd,Random,Fwd+Back2,Back+Fwd2");
  EXPECT_EQ(m.pins()[kIndex].name, "Index:Count");
  EXPECT_EQ(m.pins()[kIndex].direction, DR_OUT);
  EXPECT_EQ(m.pins()[kIndex].type, DT_CHOICE);
  EXPECT_EQ(m.pins()[kShift].name, "Shift/Delay (ms) +ve only");
  EXPECT_EQ(m.pins()[kShift].extraText, "500,0,500,0");
  EXPECT_EQ(m.pins()[kHumanise].extraText, "100,0,100,0");
  EXPECT_EQ(m.pins()[kSeed].defaultText, "1.0");
  EXPECT_EQ(m.pins()[kEnd].defaultText, "8");
  EXPECT_EQ(m.pins()[kActive].defaultText, "0");
}

TEST_F(Counter, WorkedSequences) {
  struct Case {
    int32_t mode, start, end, step;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {kForward, 1, 8, 1, {0, 1, 2, 3, 4, 5, 6, 7, 0, 1}},
      {kForward, 1, 8, 3, {0, 3, 6, 1, 4, 7, 2, 5, 0}},
      {kBackFwd2, 1, 8, 1, {7, 6, 5, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 7, 6}},
      {kFwdBack, 1, 8, 1, {0, 1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1, 0, 1}},
      {kFwdBack2, 8, 1, 1, {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0, 0, 1}},  // Start above End
      {kForward, 5, 5, 1, {4, 4, 4, 4}},                                             // one index
      {kFwdBack2, 5, 5, 3, {4, 4, 4}},
  };
  for (const Case& c : cases) {
    Config s;
    s.mode = c.mode;
    s.start = c.start;
    s.end = c.end;
    s.step = c.step;
    auto m = Make(s);
    EXPECT_EQ(Pulses(*m, static_cast<int32_t>(c.expected.size())), c.expected) << c.mode << " " << c.step;
  }
}

TEST_F(Counter, EveryModeAndStepMatchesItsWalk) {
  struct Range {
    int32_t start, end;
  };
  for (int32_t mode : {kForward, kBack, kFwdBack, kBackFwd, kFwdBack2, kBackFwd2}) {
    for (Range r : {Range{1, 8}, Range{3, 12}, Range{20, 9}, Range{1, 64}}) {
      for (int32_t step : {1, 2, 3, 7, 31}) {
        Config s;
        s.mode = mode;
        s.start = r.start;
        s.end = r.end;
        s.step = step;
        auto m = Make(s);
        const int32_t lo = std::min(r.start, r.end) - 1, hi = std::max(r.start, r.end) - 1;
        ASSERT_EQ(Pulses(*m, 40), Walk(mode, lo, hi, step, 40))
            << mode << " " << r.start << ".." << r.end << " step " << step;
      }
    }
  }
}

TEST_F(Counter, ResetBelowStartGoesToStartElseAboveEndToEnd) {
  // A reset below "Start" becomes "Start", else one above "End" becomes "End", and the pin shows
  // the item it became. With "Start" above "End" every reset lands on one of the two ends.
  struct Case {
    int32_t start, end, reset, pin, index;
  };
  const Case cases[] = {
      {1, 8, 20, 8, 7},  // above the range: its end
      {1, 8, 5, 5, 4},   // inside: unchanged
      {3, 8, 1, 3, 2},   // below the range: its start
      {8, 1, 5, 8, 7},   // 8..1: below "Start" 8, so 8
      {8, 1, 20, 1, 0},  // 8..1: not below 8, above "End" 1, so 1
      {8, 1, 8, 1, 0},   // 8..1: not below "Start" 8, above "End" 1, so 1
      {12, 4, 2, 12, 11}, {12, 4, 7, 12, 11}, {1, 8, 64, 8, 7}, {1, 8, 300, 8, 7},  // outside the list too
  };
  for (const Case& c : cases) {
    Config s;
    s.start = c.start;
    s.end = c.end;
    auto m = Make(s);
    m->RunBlock();  // clock above 0: the restart does not place the index itself
    m->SetInt(kReset, c.reset);
    const auto seen = Pulses(*m, 1);
    EXPECT_EQ(seen[0], c.index) << c.start << ".." << c.end << " reset " << c.reset;
    EXPECT_EQ(m->IntValue(kReset), c.pin) << c.start << ".." << c.end << " reset " << c.reset;
  }
}

TEST_F(Counter, ResetAtClockZeroPlacesTheModeStart) {
  Config s;
  s.reset = 4;
  s.mode = kFwdBack2;
  auto m = Make(s);
  EXPECT_EQ(Pulses(*m, 6), (std::vector<int32_t>{3, 4, 5, 6, 7, 7}));
  // Switching on again later restarts the mode at its start, not at the reset value.
  m->SetInt(kActive, 0);
  m->RunBlock();
  m->SetInt(kActive, 1);
  for (int32_t i = 0; i < kBlock; ++i) m->SetSample(kInput, i, 0.5f);
  m->ClearRecords();
  m->RunBlock();  // an input high when switched on is not counted until it has been low
  EXPECT_TRUE(m->StatusesOf(kIndex).empty());
  for (int32_t i = 0; i < kBlock; ++i) m->SetSample(kInput, i, i < kBlock / 2 ? 0.0f : 0.5f);
  EXPECT_EQ(Pulses(*m, 1), (std::vector<int32_t>{0}));
  for (int32_t i = 0; i < kBlock; ++i) m->SetSample(kInput, i, i >= 4 && i < 8 ? 0.5f : 0.0f);
  EXPECT_EQ(Pulses(*m, 2), (std::vector<int32_t>{1, 2}));
}

TEST_F(Counter, ResetAtClockZeroWithEitherOrderOfTheRange) {
  // The host's first events at clock 0: "Mode", then "Reset (to)" (which clamps and rewrites the
  // pin), then "Active" (which restarts the mode and places the reset item again).
  struct Case {
    int32_t start, end, reset, pin, first;
  };
  const Case cases[] = {
      {8, 1, 5, 8, 7},   // below "Start" 8: 8, which "Active" places again as it stands
      {8, 1, 8, 1, 0},   // not below 8, above "End" 1: 1
      {8, 1, 20, 1, 0},  // above "End" 1: 1
      {1, 8, 20, 8, 7}, {3, 8, 5, 5, 4},
  };
  for (const Case& c : cases) {
    Config s;
    s.start = c.start;
    s.end = c.end;
    s.reset = c.reset;
    auto m = Make(s);
    EXPECT_EQ(Pulses(*m, 2), (std::vector<int32_t>{c.first, c.first == 7 ? 0 : c.first + 1}))
        << c.start << ".." << c.end << " reset " << c.reset;
    EXPECT_EQ(m->IntValue(kReset), c.pin) << c.start << ".." << c.end << " reset " << c.reset;
  }
}

TEST_F(Counter, ARangeChangePullsTheIndexBackIntoTheRange) {
  for (int32_t mode : {kForward, kBack, kFwdBack, kBackFwd2, kFwdBack2}) {
    Config s;
    s.mode = mode;
    s.end = 16;
    s.step = 3;
    auto m = Make(s);
    Pulses(*m, 7);  // somewhere in the upper part of 0..15
    m->SetInt(kEnd, 4);
    for (int32_t v : Pulses(*m, 30)) {
      EXPECT_GE(v, 0) << mode;
      EXPECT_LE(v, 3) << mode;
    }
  }
}

TEST_F(Counter, StepOutsideItsListIsClamped) {
  struct Case {
    int32_t step;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {0, {0, 1, 2, 3}}, {-4, {0, 1, 2, 3}}, {1000, {0, 31, 62, 29}},  // 31 over 1..64
  };
  for (const Case& c : cases) {
    Config s;
    s.end = 64;
    s.step = c.step;
    auto m = Make(s);
    EXPECT_EQ(Pulses(*m, 4), c.expected) << c.step;
  }
}

TEST_F(Counter, RangeValuesOutsideTheListAreUsedAsTheyArrive) {
  struct Case {
    int32_t mode, start, end, step;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      // 1..100: indexes 0..99; 124 wraps to 124 - 99 + 0 - 1 = 24.
      {kForward, 1, 100, 31, {0, 31, 62, 93, 24, 55, 86, 17}},
      // 0..8: indexes -1..7; 8 wraps to 8 - 7 + (-1) - 1 = -1.
      {kForward, 0, 8, 3, {-1, 2, 5, -1, 2, 5, -1, 2}},
      // 1..30000: the doubled cycle is far longer than 31 x 8 steps, so the walk just climbs,
      // with no 16-bit overflow of its turn and wrap points.
      {kFwdBack2, 1, 30000, 31, {0, 31, 62, 93, 124, 155, 186, 217}},
      {kBackFwd2, 30000, 1, 31, {7999, 7968, 7937, 7906, 7875, 7844, 7813, 7782}},
  };
  for (const Case& c : cases) {
    Config s;
    s.mode = c.mode;
    s.start = c.start;
    s.end = c.end;
    s.step = c.step;
    auto m = Make(s);
    EXPECT_EQ(Pulses(*m, 8), c.expected) << c.start << ".." << c.end;
  }
}

TEST_F(Counter, ShiftDelaysEveryAnnouncement) {
  Config s;
  s.shift = 1.0f;  // 10 ms at 44100 Hz: 441 samples
  s.blockSize = 1024;
  auto m = Make(s);
  m->RunBlock();
  m->FillBuffer(kInput, 0.0f);
  for (int32_t i : {100, 600}) m->SetSample(kInput, i, 0.5f);
  m->ClearRecords();
  m->RunBlock();
  const uint32_t start = m->clock() - 1024;
  const auto st = m->StatusesOf(kIndex);
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].clock, start + 100 + 441);
  EXPECT_EQ(st[1].clock, start + 600 + 441);
  EXPECT_EQ(st[0].status, PIN_ONE_CHANGE);
}

TEST_F(Counter, HumaniseDrawWithSeedZeroIsAHalfAndRoundsToEven) {
  Config s;
  s.seed = 0.0f;
  s.humanise = 1.0f;  // 0.5 x 1.0 x 441 = 220.5 samples: ties to even, 220
  s.mode = kRandom;
  s.blockSize = 1024;
  auto m = Make(s);
  m->FillBuffer(kInput, 0.0f);
  m->SetSample(kInput, 10, 0.5f);
  m->RunBlock();
  const auto st = m->StatusesOf(kIndex);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].clock, 10u + 220u);
  // Random with all words 0: always lower + 7 x 0.5 = 3.5, rounded to even: 4.
  for (int32_t i = 0; i < 1024; ++i) m->SetSample(kInput, i, 0.0f);
  m->SetSample(kInput, 0, 0.5f);
  for (int32_t b = 0; b < 5; ++b) {
    m->RunBlock();
    EXPECT_EQ(m->IntValue(kIndex), 4);
  }
}

// The Random mode's generator as it must run, seeded from the seed input as a float sample.
struct RandomReference {
  uint32_t s0, s1;
  static uint32_t Word(long double product) {
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(product)));
  }
  static RandomReference Seeded(float v) { return RandomReference{Word(4023233417.0L * v), Word(1164378418.0L * v)}; }
  int32_t Next(int32_t lo, int32_t hi) {
    s1 ^= s0;
    s0 += s1;
    const long double w = static_cast<long double>(static_cast<int32_t>(s0)) / 4294967296.0L + 0.5L;
    const long double x = w * (hi - lo) + lo;
    long double r = std::floor(x);
    if (x - r > 0.5L || (x - r == 0.5L && std::fmod(r, 2.0L) != 0)) r += 1;
    return static_cast<int32_t>(r);
  }
};

TEST_F(Counter, RandomSequences) {
  struct Case {
    bool seedEvent;
    float seed;
    int32_t start, end;
  };
  const Case cases[] = {{true, 0.1f, 1, 8}, {false, 0.1f, 1, 8}, {true, 0.1f, 64, 1}, {true, 0.37f, 5, 20}};
  for (const Case& c : cases) {
    Config s;
    s.mode = kRandom;
    s.seed = c.seed;
    s.seedEvent = c.seedEvent;
    s.start = c.start;
    s.end = c.end;
    auto m = Make(s);
    RandomReference ref = c.seedEvent ? RandomReference::Seeded(c.seed) : RandomReference{0xEFCDAB89u, 0x67453201u};
    const int32_t lo = std::min(c.start, c.end) - 1, hi = std::max(c.start, c.end) - 1;
    std::vector<int32_t> expected;
    for (int32_t i = 0; i < 40; ++i) expected.push_back(ref.Next(lo, hi));
    EXPECT_EQ(Pulses(*m, 40, true), expected) << c.seedEvent << " " << c.seed;
  }
  // The seed products for 0.1 (1 V), worked out: 4023233417 x 0.100000001490116 = 402323347.69...
  EXPECT_EQ(RandomReference::Seeded(0.1f).s0, 402323347u);
}

TEST_F(Counter, HostileDelaysAndSeedsStayBoundedAndInOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float humanise, shift;
    int32_t maxDelay;  // samples
  };
  const Case cases[] = {
      {nan, 0.0f, 0}, {0.0f, nan, 0}, {inf, 0.0f, 4410}, {0.0f, 1e30f, 22050}, {-inf, -inf, 26460},
  };
  for (const Case& c : cases) {
    Config s;
    s.humanise = c.humanise;
    s.shift = c.shift;
    s.seed = nan;
    auto m = Make(s);
    uint32_t last = 0;
    for (int32_t i = 0; i < 20; ++i) {
      const uint32_t callStart = m->clock();
      m->RunBlock();
      const auto st = m->StatusesOf(kIndex);
      ASSERT_FALSE(st.empty());
      EXPECT_GE(static_cast<int32_t>(st.back().clock - callStart), 0);
      EXPECT_LE(static_cast<int32_t>(st.back().clock - callStart), c.maxDelay + kBlock);
      EXPECT_GE(static_cast<int32_t>(st.back().clock - last), 0) << "in order";
      last = st.back().clock;
    }
    // Back to no delay: the next announcements never go before the delayed ones.
    m->SetFloat(kHumanise, 0.0f);
    m->SetFloat(kShift, 0.0f);
    for (int32_t i = 0; i < kBlock; ++i) m->SetSample(kInput, i, i < kBlock / 2 ? 0.5f : 0.0f);
    for (int32_t i = 0; i < 5; ++i) {
      m->RunBlock();
      EXPECT_GE(static_cast<int32_t>(m->StatusesOf(kIndex).back().clock - last), 0);
      last = m->StatusesOf(kIndex).back().clock;
    }
  }
}

TEST_F(Counter, InactiveSleepsAndCountsNothing) {
  Config s;
  auto m = Make(s);
  Pulses(*m, 2);
  m->SetInt(kActive, 0);
  m->ClearRecords();
  m->RunBlocks(3);
  EXPECT_TRUE(m->StatusesOf(kIndex).empty());
  EXPECT_EQ(m->sleepClocks.size(), 3u);
  EXPECT_EQ(m->IntValue(kIndex), 2);
}

TEST_F(Counter, StaticInputSleepsAfterTheCountdownAndAStreamingOneNever) {
  Config s;
  auto m = Make(s);  // streaming input, active: never sleeps
  m->RunBlocks(10);
  EXPECT_TRUE(m->sleepClocks.empty());
  m->SendStatusEvent(kInput, PIN_STATIC);
  m->RunBlock();  // 17 - 16 = 1
  EXPECT_TRUE(m->sleepClocks.empty());
  m->RunBlock();
  EXPECT_EQ(m->sleepClocks.size(), 1u);
}

TEST_F(Counter, ModeOutsideTheListChangesNothing) {
  Config s;
  auto m = Make(s);
  Pulses(*m, 3);
  m->SetInt(kMode, 7);
  m->RunBlock();
  m->SetInt(kMode, -1);
  EXPECT_EQ(Pulses(*m, 3), (std::vector<int32_t>{4, 5, 6}));
}

// Active with a static input, the counter asks to sleep once block size + 1 samples have passed
// and then on every call, however long the host keeps calling (the countdown must not wrap past
// 2^31 samples); the pulses it still gets are counted.
TEST_F(Counter, SleepRequestsGoOnPastTwoToTheThirtyOneSamples) {
  Config c;
  c.blockSize = zqtest::kLongRunBlock;
  auto m = Make(c);
  m->FillBuffer(kInput, 0.0f);
  m->SendStatusEvent(kInput, PIN_STATIC);
  m->RunBlocks(2);
  ASSERT_EQ(m->sleepClocks.size(), 1u);
  const zqtest::LongRun run = zqtest::RunPastTwoToTheThirtyOneSamples(*m);
  EXPECT_EQ(run.callsAsking, run.calls) << "every call after the countdown ran out asks to sleep";
  m->SetSample(kInput, 0, 0.5f);
  m->ClearRecords();
  m->RunBlock();
  EXPECT_EQ(m->StatusesOf(kIndex).size(), 1u) << "a pulse in a sleeping call still counts";
}

}  // namespace
