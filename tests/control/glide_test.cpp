// ZQ_Glide through the test host: exponential and linear glides, end test, reset loads, hold,
// bypass, and the extended-precision state.
#include <cmath>
#include <cstring>
#include <limits>

#include "module_test.h"

namespace {

using zqhost::Instance;
using zqhost::InstanceOptions;

enum : int32_t {
  kInput = 0,
  kOut,
  kRise,
  kFall,
  kSystem,
  kLinearMode,
  kOutputMode,
  kActive,
  kResetMode,
  kResetLevel,
  kGate,
  kOffMode
};
enum : int32_t { kNonLinear = 0, kLinear = 1, kRate = 0, kTime = 1, kSigned = 0, kFolded = 1, kBypass = 0, kHold = 1 };

struct Config {
  int32_t system = kLinear;
  int32_t linearMode = kTime;
  int32_t outputMode = kSigned;
  int32_t resetMode = 0;
  int32_t offMode = kBypass;
  float rise = 0.1f;
  float fall = 1.0f;
  float input = 0.0f;
  float resetLevel = 0.0f;
  int32_t blockSize = 1024;
};

class Glide : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_Glide"); }
  std::unique_ptr<Instance> Make(const Config& s) {
    InstanceOptions o;
    o.blockSize = s.blockSize;
    auto m = std::make_unique<Instance>(*lib_, o);
    m->SetInt(kSystem, s.system, false);
    m->SetInt(kLinearMode, s.linearMode, false);
    m->SetInt(kOutputMode, s.outputMode, false);
    m->SetInt(kResetMode, s.resetMode, false);
    m->SetInt(kOffMode, s.offMode, false);
    m->SetFloat(kRise, s.rise, false);
    m->SetFloat(kFall, s.fall, false);
    m->SetFloat(kInput, s.input, false);
    m->SetFloat(kResetLevel, s.resetLevel, false);
    m->SetFloat(kGate, 0.0f, false);
    m->Startup();
    m->RunBlocks(2);  // settles on the start value
    m->ClearRecords();
    return m;
  }
  // Runs blocks until the glide has ended (a one-change announcement), at most limit blocks.
  static int32_t RunUntilEnd(Instance& m, int32_t limit) {
    for (int32_t b = 0; b < limit; ++b) {
      m.RunBlock();
      for (const auto& r : m.StatusesOf(kOut))
        if (r.status == PIN_ONE_CHANGE) return b;
    }
    return -1;
  }
  std::unique_ptr<zqhost::Library> lib_;
};

TEST_F(Glide, DescriptionAndPins) {
  ModuleDescription d;
  std::memset(&d, 0, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_Glide");
  EXPECT_STREQ(d.moduleId, "Glide_ZQ2008");
  EXPECT_EQ(d.interfaceVersion, 2240);
  EXPECT_EQ(std::strncmp(d.aboutText, "Glide Control\nVer:2.90\n", 23), 0);
  Instance m(*lib_);
  ASSERT_EQ(m.pins().size(), 12u);
  struct Row {
    const char* name;
    int32_t type;
    const char* def;
    const char* extra;
  };
  const Row rows[] = {
      {"Input", DT_FSAMPLE, "", ""},
      {"Glide Out", DT_FSAMPLE, "", ""},
      {"Rise (ms)", DT_FSAMPLE, "1", "5000,0,5000,0"},
      {"Fall (ms)", DT_FSAMPLE, "10.0", "5000,0,5000,0"},
      {"Glide System", DT_CHOICE, "1", "Non-Linear,Linear"},
      {"Linear Mode", DT_CHOICE, "1", "Rate,Time"},
      {"Output Mode", DT_CHOICE, "0", "+/-,+/+"},
      {"Glide Active", DT_CHOICE, "1", "OFF,ON"},
      {"Reset Level Mode", DT_CHOICE, "0", "Reset Change,Active(On),Midi_to_Cv:Gate,OFF"},
      {"Reset Level", DT_FSAMPLE, "0", "10,0,10,0"},
      {"Midi_to_Cv:Gate (Reset)", DT_FSAMPLE, "", ""},
      {"Glide OFF Output Mode", DT_CHOICE, "0", "Bypass,Hold"},
  };
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(m.pins()[i].name, rows[i].name);
    EXPECT_EQ(m.pins()[i].type, rows[i].type) << i;
    EXPECT_EQ(m.pins()[i].defaultText, rows[i].def) << i;
    EXPECT_EQ(m.pins()[i].extraText, rows[i].extra) << i;
    EXPECT_EQ(m.pins()[i].direction, i == 1 ? DR_OUT : DR_INPUT);
  }
}

// Non-Linear: after n samples of a step from 0 to 1 the output is 1 - c^n, c = e^(-400/(rate t)).
TEST_F(Glide, ExponentialCoefficients) {
  for (float t : {0.1f, 1.0f}) {
    Config s;
    s.system = kNonLinear;
    s.rise = t;
    auto m = Make(s);
    m->SetFloat(kInput, 1.0f);
    m->RunBlock();
    const long double c = std::exp(-400.0L / (44100.0L * t));
    if (t == 0.1f) {
      EXPECT_NEAR(static_cast<double>(c), 0.9133, 1e-4);
    }
    for (int32_t n : {1, 2, 10, 44, 441, 1000}) {
      const long double expected = 1.0L - std::pow(c, static_cast<long double>(n));
      EXPECT_NEAR(m->Sample(kOut, n - 1), static_cast<double>(expected), 2e-6) << t << " n " << n;
    }
    if (t == 0.1f) {
      EXPECT_NEAR(1.0f - m->Sample(kOut, 43), 0.018, 0.001) << "1.8 % left after 44 samples";
    }
    ASSERT_FALSE(m->StatusesOf(kOut).empty());
    EXPECT_EQ(m->StatusesOf(kOut)[0].status, PIN_STREAMING);
  }
}

TEST_F(Glide, ExponentialFallUsesTheFallTime) {
  Config s;
  s.system = kNonLinear;
  s.rise = 0.1f;
  s.fall = 1.0f;
  s.input = 1.0f;
  s.resetLevel = 1.0f;  // the reset-level event at start loads the state with 1.0
  auto m = Make(s);
  m->SetFloat(kInput, 0.0f);
  m->RunBlock();
  const long double c = std::exp(-400.0L / 44100.0L);
  EXPECT_NEAR(m->Sample(kOut, 99), static_cast<double>(std::pow(c, 100.0L)), 2e-6);
}

TEST_F(Glide, LinearRateStep) {
  Config s;
  s.linearMode = kRate;
  s.rise = 0.1f;
  auto m = Make(s);
  m->SetFloat(kInput, 1.0f);
  m->RunBlock();
  // 0.1 per (0.1 x 441 + 0.1) samples: 1 V in about 1 ms.
  const long double step = 0.1L / (0.1L * 441.0L + 0.1L);
  for (int32_t n : {1, 44, 45, 400}) EXPECT_NEAR(m->Sample(kOut, n - 1), static_cast<double>(n * step), 1e-5) << n;
  EXPECT_LT(m->Sample(kOut, 43), 0.1f);
  EXPECT_GT(m->Sample(kOut, 44), 0.1f);
  EXPECT_EQ(m->Sample(kOut, 1023), 1.0f) << "reached and held at the target";
}

TEST_F(Glide, LinearTimeReachesItsTargetThenFollowsAndSleeps) {
  Config s;
  s.rise = 1.0f;  // 10 ms
  s.blockSize = 64;
  auto m = Make(s);
  m->SetFloat(kInput, 0.5f);
  std::vector<float> out;
  for (int32_t b = 0; b < 9; ++b) {
    m->RunBlock();
    for (int32_t i = 0; i < 64; ++i) out.push_back(m->Sample(kOut, i));
  }
  // step 0.5 / (441 + 0.5): the 442nd sample reaches 0.5.
  EXPECT_NEAR(out[0], 0.5 / 441.5, 1e-7);
  EXPECT_NEAR(out[220], 221 * 0.5 / 441.5, 1e-5);
  EXPECT_LT(out[440], 0.5f);
  EXPECT_EQ(out[441], 0.5f);
  EXPECT_EQ(out[447], 0.5f);
  const auto st = m->StatusesOf(kOut);
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].status, PIN_STREAMING);
  EXPECT_EQ(st[1].status, PIN_ONE_CHANGE);
  EXPECT_EQ(st[1].clock - st[0].clock, 448u) << "the first sample after the call that reached it";
  ASSERT_EQ(m->sleepClocks.size(), 2u) << "following, it sleeps one block later";
  EXPECT_EQ(m->sleepClocks[0] - st[0].clock, 448u);
}

TEST_F(Glide, FoldedModeGlidesToTheMagnitude) {
  for (int32_t system : {kLinear, kNonLinear}) {
    Config s;
    s.system = system;
    s.outputMode = kFolded;
    s.rise = 0.1f;
    auto m = Make(s);
    m->SetFloat(kInput, -0.3f);
    ASSERT_GE(RunUntilEnd(*m, 20), 0) << system;
    m->RunBlock();
    EXPECT_EQ(m->Sample(kOut, 100), 0.3f) << "following the folded input";
  }
}

TEST_F(Glide, GateResetJumpsToTheResetLevel) {
  Config s;
  s.resetMode = 2;
  s.resetLevel = 0.8f;
  s.input = 0.2f;
  s.rise = 1.0f;
  s.fall = 1.0f;
  auto m = Make(s);
  m->RunBlocks(2);
  EXPECT_EQ(m->Sample(kOut, 10), 0.2f);
  m->SetFloat(kGate, 0.0f);  // a gate of 0 does nothing
  m->RunBlock();
  EXPECT_EQ(m->Sample(kOut, 0), 0.2f);
  m->SetFloat(kGate, 0.5f);
  m->RunBlock();
  // Glides back from 0.8 to 0.2 in the time mode: step 0.6 / (441 + 0.6).
  EXPECT_NEAR(m->Sample(kOut, 0), 0.8 - 0.6 / 441.6, 1e-6);
  EXPECT_NEAR(m->Sample(kOut, 100), 0.8 - 101 * 0.6 / 441.6, 1e-5);
  EXPECT_EQ(m->Sample(kOut, 1000), 0.2f);
}

TEST_F(Glide, HoldKeepsTheLastGlideValueWithoutANewStatus) {
  Config s;
  s.offMode = kHold;
  s.rise = 100.0f;  // a long glide
  auto m = Make(s);
  m->SetFloat(kInput, 1.0f);
  m->RunBlock();
  const float last = m->Sample(kOut, 1023);
  ASSERT_GT(last, 0.0f);
  ASSERT_LT(last, 0.1f);
  m->ClearRecords();
  m->SetInt(kActive, 0);
  m->RunBlock();
  EXPECT_EQ(m->Sample(kOut, 0), last);
  EXPECT_EQ(m->Sample(kOut, 1023), last);
  m->SetFloat(kInput, 0.7f);  // a new input while holding changes nothing
  m->RunBlocks(2);
  EXPECT_EQ(m->Sample(kOut, 512), last);
  EXPECT_TRUE(m->StatusesOf(kOut).empty());
  m->SetInt(kActive, 1);  // gliding again from the held value
  m->RunBlock();
  EXPECT_GT(m->Sample(kOut, 0), last);
}

TEST_F(Glide, BypassFollowsAStreamingInputAndNeverSleeps) {
  Config s;
  auto m = Make(s);
  m->SetInt(kActive, 0);
  m->SetFloat(kInput, 0.0f, true, PIN_STREAMING);
  for (int32_t i = 0; i < 1024; ++i) m->SetSample(kInput, i, static_cast<float>(i) * 0.001f);
  m->RunBlocks(5);
  EXPECT_TRUE(m->sleepClocks.empty());
  EXPECT_EQ(m->Sample(kOut, 500), 0.5f);
  const auto st = m->StatusesOf(kOut);
  ASSERT_FALSE(st.empty());
  EXPECT_EQ(st.back().status, PIN_STREAMING) << "announced with the input's status";
}

// The flag that lets the following state sleep can be left set by an earlier glide; a streaming
// input must keep the bypass running all the same.
TEST_F(Glide, BypassKeepsRunningWithAStreamingInputAfterAnEndedGlide) {
  Config s;
  s.rise = 0.1f;
  auto m = Make(s);
  m->SetFloat(kInput, 0.3f);
  ASSERT_GE(RunUntilEnd(*m, 10), 0);  // ended: following with the may-sleep flag set
  m->SetInt(kOffMode, kHold);
  m->SetInt(kActive, 0);
  m->RunBlock();
  m->SetFloat(kInput, 0.4f, true, PIN_STREAMING);  // while holding: nothing announced
  m->RunBlock();
  m->SetInt(kOffMode, kBypass);
  m->ClearRecords();
  for (int32_t b = 0; b < 4; ++b) {
    for (int32_t i = 0; i < 1024; ++i) m->SetSample(kInput, i, 0.1f * static_cast<float>(b));
    m->RunBlock();
    EXPECT_EQ(m->Sample(kOut, 7), 0.1f * static_cast<float>(b)) << b;
  }
  EXPECT_TRUE(m->sleepClocks.empty());
}

TEST_F(Glide, LinearTimesBelowZeroCountAsZero) {
  for (int32_t mode : {kRate, kTime}) {
    Config s;
    s.linearMode = mode;
    s.rise = -0.5f;
    s.fall = -std::numeric_limits<float>::infinity();
    auto m = Make(s);
    m->SetFloat(kInput, 0.6f);
    m->RunBlock();
    EXPECT_EQ(m->Sample(kOut, 0), 0.6f) << mode;  // a step of 1.0 per sample
    m->SetFloat(kInput, 0.1f);
    m->RunBlock();
    EXPECT_EQ(m->Sample(kOut, 0), 0.1f) << mode;
    EXPECT_EQ(m->Sample(kOut, 1023), 0.1f) << mode;
    m->RunBlock();
    EXPECT_FALSE(m->sleepClocks.empty()) << "ended, following, asleep";
  }
}

TEST_F(Glide, NoTimeOverNoDistanceEndsTheGlide) {
  Config s;
  s.rise = 0.0f;
  s.fall = 0.0f;
  s.input = 0.0f;
  auto m = Make(s);
  m->SetFloat(kInput, 0.0f);  // a new event with no distance to go
  m->RunBlocks(2);
  const auto st = m->StatusesOf(kOut);
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[1].status, PIN_ONE_CHANGE);
  EXPECT_FALSE(m->sleepClocks.empty());
  EXPECT_EQ(m->Sample(kOut, 3), 0.0f);
  m->SetFloat(kInput, 0.25f);
  m->RunBlock();
  EXPECT_EQ(m->Sample(kOut, 0), 0.25f) << "time 0: one step";
  EXPECT_FALSE(std::isnan(m->Sample(kOut, 1)));
}

// A float-only state cannot get within 0.00001 of a target at or above 128 from the far side:
// the neighbouring float is 1.5e-5 away and y = x + d c rounds back onto it. The module's
// extended state keeps converging and the glide ends.
TEST_F(Glide, ExtendedStateEndsGlidesToLargeTargets) {
  struct Case {
    float from, to;
  };
  const Case cases[] = {{130.0f, 128.0f}, {0.0f, 256.0f}, {1000.0f, 700.0f}};
  for (const Case& c : cases) {
    Config s;
    s.system = kNonLinear;
    s.rise = 20.0f;  // 200 ms: far longer than one block
    s.fall = 20.0f;
    s.input = c.from;
    s.resetLevel = c.from;
    auto m = Make(s);
    m->SetFloat(kInput, c.to);
    const int32_t blocks = 400;
    const int32_t ended = RunUntilEnd(*m, blocks);
    EXPECT_GE(ended, 0) << c.to;
    m->RunBlock();
    EXPECT_EQ(m->Sample(kOut, 0), c.to);

    // The float-only version of the same glide.
    const float coefficient = static_cast<float>(std::exp(-400.0L / (44100.0L * 20.0L)));
    float y = c.from;
    for (int32_t i = 0; i < blocks * 1024; ++i) {
      const float d = y - c.to;
      y = c.to + d * coefficient;
    }
    if (c.to >= 128.0f && c.from > c.to) {
      EXPECT_GE(std::fabs(c.to - y), 0.00001f) << "float-only never ends";
    }
    if (c.to == 256.0f) {
      EXPECT_GE(std::fabs(c.to - y), 0.00001f) << "below 256 the neighbour is 1.5e-5 away too";
    }
  }
}

// Switched off with Hold after a glide has ended, the glide asks to sleep one block later and then
// on every call, however long the host keeps calling: the countdown must not wrap past 2^31 samples.
TEST_F(Glide, SleepRequestsGoOnPastTwoToTheThirtyOneSamples) {
  Config c;
  c.input = -0.25f;
  c.offMode = kHold;
  c.blockSize = zqtest::kLongRunBlock;
  auto m = Make(c);
  m->SetInt(kActive, 0);
  m->RunBlock();
  ASSERT_EQ(m->sleepClocks.size(), 1u);
  const zqtest::LongRun run = zqtest::RunPastTwoToTheThirtyOneSamples(*m);
  EXPECT_EQ(run.callsAsking, run.calls) << "every call after the countdown ran out asks to sleep";
  EXPECT_EQ(m->Sample(kOut, zqtest::kLongRunBlock - 1), -0.25f);
}

}  // namespace
