// ZQ_8x_Dly_Bank through the test host: pins, timing, routing, levels, reset, inactivity, and the
// whole bank against a long double model.
#include "delay_bank_test.h"
#include "common/signal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using namespace delaybank;
using zqhost::Instance;

class DelayBank : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_8x_Dly_Bank"); }
  std::unique_ptr<zqhost::Library> lib_;
};

uint32_t Bits(float v) { return zq::FloatBits(v); }

// Positions where an output is not exactly zero.
std::vector<size_t> NonZero(const std::vector<float>& v) {
  std::vector<size_t> at;
  for (size_t i = 0; i < v.size(); ++i)
    if (Bits(v[i]) != 0) at.push_back(i);
  return at;
}

// Largest difference from the model over the outputs the model describes.
struct Deviation {
  long double worst = 0.0L;
  int32_t output = -1;
  size_t at = 0;
};
Deviation Compare(const std::array<std::vector<float>, kLines>& got,
                  const std::array<std::vector<long double>, kLines>& want) {
  Deviation d;
  for (int32_t k = 0; k < kLines; ++k) {
    const auto& w = want[static_cast<size_t>(k)];
    for (size_t i = 0; i < w.size(); ++i) {
      const long double g = got[static_cast<size_t>(k)][i];
      long double e = std::fabs(g - w[i]) / (1.0L + std::fabs(w[i]));
      if (!(e <= 1.0e30L)) e = 1.0e30L;  // NaN or infinite output
      if (e > d.worst) d = Deviation{e, k, i};
    }
  }
  return d;
}

TEST_F(DelayBank, DescriptionAndPins) {
  ModuleDescription d;
  std::memset(&d, 0, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_8x_Dly_Bank");
  EXPECT_STREQ(d.moduleId, "8x_Dly_Bank_ZQ2005");
  EXPECT_EQ(d.interfaceVersion, 2240);
  const std::string about = d.aboutText;
  EXPECT_EQ(about.rfind("Parallel/Cascade Bank of Delays (Reverb Core)\nVer:2.90\n", 0), 0u) << about;
  EXPECT_EQ(lib_->GetModuleProperties(1, &d), 0);

  Instance m(*lib_);
  const auto& pins = m.pins();
  ASSERT_EQ(pins.size(), 53u);
  struct Row {
    int32_t index;
    const char* name;
    int32_t direction;
    int32_t type;
    const char* def;
    const char* extra;
  };
  const Row rows[] = {
      {0, "Audio_In", DR_INPUT, DT_FSAMPLE, "0", ""},
      {2, "Master Size (Delay Time Ratio)", DR_INPUT, DT_FSAMPLE, "1", "2,0,2,0"},
      {5, "Pre_Eq Filter", DR_INPUT, DT_CHOICE, "0", "Damping 1,Damping 2,BiQuad"},
      {7, "a0 (*) Pre_Eq BiQuad Coeff", DR_INPUT, DT_FSAMPLE, "1", "1,-1,1,-1"},
      {11, "b2", DR_INPUT, DT_FSAMPLE, "0", "1,-1,1,-1"},
      {12, "All Combined: Left (1-4): Out1", DR_OUT, DT_FSAMPLE, "", ""},
      {13, "Right (5-8): Out2", DR_OUT, DT_FSAMPLE, "", ""},
      {19, "Out8", DR_OUT, DT_FSAMPLE, "", ""},
      {20, "Time Mode", DR_INPUT, DT_CHOICE, "2", "Time(s)=0, Time(ms),Samples"},
      {22, "Delay Time:1", DR_INPUT, DT_FSAMPLE, "409.1", "100,0,100,0"},
      {29, "Delay Time:8", DR_INPUT, DT_FSAMPLE, "641.1", "100,0,100,0"},
      {30, "Feedback:1 (+/-10)", DR_INPUT, DT_FSAMPLE, "0.0", "10,-10,10,-10"},
      {37, "Feedback:8", DR_INPUT, DT_FSAMPLE, "0.0", "10,-10,10,-10"},
      {38, "Damping:1 (0-10)", DR_INPUT, DT_FSAMPLE, "0.0", "10,0,10,0"},
      {45, "Damping:8", DR_INPUT, DT_FSAMPLE, "0.0", "10,0,10,0"},
      {47, "Max Delay(s)", DR_SPECIAL, DT_CHOICE, "6",
       "10.920=0,5.460,2.730,1.360,0.680,0.340,0.170,0.085 (4096sm),0.040 (2048sm),0.020 (1024sm),0.010 "
       "(512sm),0.005 (256sm)"},
      {50, "Midi_to_CV:Mono Mode(Poly Reset)", DR_INPUT, DT_CHOICE, "0", "On=1,Off=0"},
      {51, "Midi_to_CV:Gate(Poly Reset)", DR_INPUT, DT_FSAMPLE, "0", ""},
      {52, "Delay Bank System", DR_INPUT, DT_CHOICE, "0", "Parallel,Cascade"},
  };
  for (const Row& r : rows) {
    const zqhost::PinInfo& p = pins[static_cast<size_t>(r.index)];
    EXPECT_EQ(p.name, r.name) << r.index;
    EXPECT_EQ(p.direction, r.direction) << r.index;
    EXPECT_EQ(p.type, r.type) << r.index;
    EXPECT_EQ(p.defaultText, r.def) << r.index;
    EXPECT_EQ(p.extraText, r.extra) << r.index;
  }
  for (const auto& p : pins) EXPECT_EQ(p.flags, 0) << p.index;
}

// Samples mode, default times, no feedback: each line is one tap; the offset the pre-stage adds
// comes off again, so every other sample is exactly zero.
TEST_F(DelayBank, ImpulseGivesTheEightDefaultTapsAndExactZeroElsewhere) {
  for (int32_t level_comp : {0, 1}) {
    Settings s;
    s.level_comp = level_comp;
    Bank bank(*lib_, s);
    const auto out = bank.Run(Impulse(3 * 1024), 1024, {});
    const std::vector<size_t> taps = {409, 433, 463, 509, 541, 569, 607, 641};
    EXPECT_EQ(NonZero(out[0]), taps) << "level compensation " << level_comp;
    const float tap = level_comp != 0 ? 0.125f : 1.0f;
    for (size_t t : taps) EXPECT_NEAR(out[0][t], tap, 1e-7) << t;
  }
}

TEST_F(DelayBank, SilenceInGivesExactZeroOutThroughEveryParallelPreStage) {
  struct Case {
    int32_t pre_eq, filter, grouping, accuracy;
  };
  const Case cases[] = {{0, 0, 0, 0}, {1, 0, 1, 1}, {1, 1, 2, 2}, {1, 2, 0, 1}};
  for (const Case& c : cases) {
    Settings s;
    s.pre_eq = c.pre_eq;
    s.filter = c.filter;
    s.grouping = c.grouping;
    s.accuracy = c.accuracy;
    s.pre_damping = 0.3f;
    for (int32_t k = 0; k < kLines; ++k) {
      s.feedback[k] = k % 2 != 0 ? 0.6f : -0.6f;
      s.damping[k] = k < 4 ? 0.0f : 0.4f;
    }
    s.biquad[0] = 1.0f;  // the BiQuad passes silence plus its offset, which the lines take off
    Bank bank(*lib_, s);
    const auto out = bank.Run(std::vector<float>(4096, 0.0f), 1024, {300, 724});
    for (int32_t k = 0; k < kLines; ++k) EXPECT_TRUE(NonZero(out[static_cast<size_t>(k)]).empty()) << k;
  }
}

// Delays wrap through the line mask: 0 gives a full line, N + 5 gives 5, -1 gives N - 1.
TEST_F(DelayBank, DelaysWrapAroundTheLine) {
  Settings s;
  s.max_delay = 11;  // N = 256
  s.grouping = 2;    // one output per line
  const int32_t n = 256;
  const int32_t delays[kLines] = {0, n + 5, -1, 7, 3 * n + 2, -n - 3, n, -(n - 1)};
  const int32_t expected[kLines] = {n, 5, n - 1, 7, 2, n - 3, n, 1};
  for (int32_t k = 0; k < kLines; ++k)  // t = value x 10; the extra half keeps truncation clear
    s.times[k] = static_cast<float>((delays[k] + (delays[k] < 0 ? -0.5 : 0.5)) / 10.0);
  Bank bank(*lib_, s);
  const auto out = bank.Run(Impulse(1024), 1024, {});
  for (int32_t k = 0; k < kLines; ++k)
    EXPECT_EQ(NonZero(out[static_cast<size_t>(k)]), std::vector<size_t>{static_cast<size_t>(expected[k])})
        << "line " << k + 1 << " delay " << delays[k];
}

TEST_F(DelayBank, TimeModesAndTheFractionalRead) {
  struct Case {
    int32_t time_mode;
    int32_t accuracy;
    float time;
    int32_t max_delay;
    size_t tap;
  };
  // Fractional reads give 1 - f at the tap and f one sample later, f the fraction of the time
  // as it arrives (409.1 V: about 0.1).
  const Case cases[] = {
      {2, 0, Volts(409.1f), 6, 409},  // Samples: 409.1 V is 409 samples
      {2, 1, Volts(409.1f), 6, 409},  // Fraction(econ): 0.9 of 409, 0.1 of 410 samples ago
      {2, 2, Volts(409.1f), 6, 409},  // Fraction(full) with a static time: per call
      {2, 0, Volts(7.0f), 6, 6},      // 7 V arrives as 0.699999988: 6 samples
      {0, 0, Volts(0.5f), 4, 22050},  // seconds at 44100 Hz: 441000 x 0.05
      {1, 0, Volts(0.5f), 6, 22},     // milliseconds: 441 x 0.05 = 22.05
  };
  for (const Case& c : cases) {
    Settings s;
    s.time_mode = c.time_mode;
    s.accuracy = c.accuracy;
    s.max_delay = c.max_delay;
    s.grouping = 2;
    s.times[0] = c.time;
    Bank bank(*lib_, s);
    const auto out = bank.Run(Impulse(static_cast<size_t>(c.tap) + 1024), 1024, {});
    const auto& line1 = out[0];
    const long double f =
        c.accuracy != 0 ? static_cast<long double>(c.time) * 10.0L - static_cast<long double>(c.tap) : 0.0L;
    if (c.accuracy != 0) {
      EXPECT_NEAR(static_cast<double>(f), 0.1, 1e-4);
    }
    EXPECT_NEAR(line1[c.tap], static_cast<double>(1.0L - f), 1e-6) << c.time_mode << " " << c.accuracy << " " << c.tap;
    const double rest = static_cast<double>(f);
    EXPECT_NEAR(line1[c.tap + 1], rest, 1e-6) << c.time_mode << " " << c.accuracy;
    EXPECT_EQ(line1[c.tap - 1], 0.0f);
    EXPECT_EQ(line1[c.tap + 2], 0.0f);
  }
}

// A "Time Mode" or "Accuracy" change while the bank runs recomputes the delays at the next call.
TEST_F(DelayBank, TimeModeAndAccuracyChangesApplyFromTheNextCall) {
  struct Case {
    const char* name;
    int32_t pin;
    int32_t value;
    float time;
    size_t tap;
    float at_tap;  // and 1 - at_tap one sample later
  };
  const Case cases[] = {
      // 0.5 V: 0.5 samples (a full line) before, 0.5 ms = 22.05 samples at 44100 Hz after.
      {"Time Mode Samples to Time(ms)", kTimeMode, 1, Volts(0.5f), 22, 1.0f},
      // 409.1 V: 409 whole samples before; 0.9 of 409 and 0.1 of 410 after.
      {"Accuracy Sample to Fraction(econ)", kAccuracy, 1, Volts(409.1f), 409, 0.9f},
  };
  for (const Case& c : cases) {
    Settings s;
    s.grouping = 2;
    s.times[0] = c.time;
    Bank bank(*lib_, s);
    Instance& m = bank.instance();
    m.RunBlock();
    m.SetInt(c.pin, c.value);
    m.NewBuffer();
    m.SetSample(kAudioIn, 0, 1.0f);
    m.Process(1024);
    EXPECT_NEAR(m.Sample(kOut1, static_cast<int32_t>(c.tap)), c.at_tap, 1e-4) << c.name;
    EXPECT_NEAR(m.Sample(kOut1, static_cast<int32_t>(c.tap) + 1), 1.0f - c.at_tap, 1e-4) << c.name;
    EXPECT_EQ(m.Sample(kOut1, static_cast<int32_t>(c.tap) - 1), 0.0f) << c.name;
  }
}

TEST_F(DelayBank, MasterSizeScalesTimesAndHasAFloor) {
  struct Case {
    float size;
    size_t tap;
  };
  const Case cases[] = {{Volts(1.0f), 409}, {Volts(2.0f), 818}, {Volts(0.5f), 204}, {0.0f, 4}, {-0.3f, 4}};
  for (const Case& c : cases) {
    Settings s;
    s.size = c.size;
    s.grouping = 2;
    Bank bank(*lib_, s);
    const auto out = bank.Run(Impulse(2048), 1024, {});
    ASSERT_FALSE(NonZero(out[0]).empty()) << c.size;
    EXPECT_EQ(NonZero(out[0]).front(), c.tap) << c.size;
  }
}

// Line 1 alone with feedback 0.5: echoes at 409 x j of (0.5 x decay)^(j-1).
TEST_F(DelayBank, MasterDecayScalesTheFeedback) {
  struct Case {
    float decay_volts;
    float factor;
  };
  const Case cases[] = {{0.0f, 0.0f}, {5.0f, 0.75f}, {10.0f, 1.0f}, {2.5f, 0.4375f}};
  for (const Case& c : cases) {
    Settings s;
    s.grouping = 2;
    s.decay = Volts(c.decay_volts);
    s.feedback[0] = Volts(5.0f);
    Bank bank(*lib_, s);
    const auto out = bank.Run(Impulse(3 * 1024), 1024, {});
    const double g = 0.5 * c.factor;
    EXPECT_NEAR(out[0][409], 1.0, 1e-6) << c.decay_volts;
    EXPECT_NEAR(out[0][818], g, 1e-6) << c.decay_volts;
    EXPECT_NEAR(out[0][1227], g * g, 1e-6) << c.decay_volts;
  }
}

TEST_F(DelayBank, VolumeModesAndLevelCompensation) {
  struct Case {
    int32_t system, grouping, volume_mode, level_comp;
    float volume;
    float tap;  // line 1's tap on Out1 (cascades: the chain's end, minus the lines' offsets)
  };
  const Case cases[] = {
      {0, 2, 1, 0, -1.0f, 1.0f},     // Analogue squares: -10 V gives +1.0
      {0, 2, 0, 0, -1.0f, -1.0f},    // Linear keeps the sign
      {0, 2, 0, 1, 0.5f, 0.0625f},   // compensation divides by eight
      {0, 2, 1, 1, 0.5f, 0.03125f},  // 0.5 x 0.125 x 0.5
      {1, 2, 1, 1, 0.5f, 0.03125f},  // a cascade on eight outputs compensates too
  };
  for (const Case& c : cases) {
    Settings s;
    s.system = c.system;
    s.grouping = c.grouping;
    s.volume_mode = c.volume_mode;
    s.level_comp = c.level_comp;
    s.volume = c.volume;
    Bank bank(*lib_, s);
    const auto out = bank.Run(Impulse(1024), 1024, {});
    EXPECT_NEAR(out[0][409], c.tap, 1e-6) << c.system << c.volume_mode << c.level_comp << " " << c.volume;
  }
}

// Cascades on one or two outputs take Master Volume as it arrives. Each line after the first
// subtracts the pre-stage offset that its input (a line output) never had, so the chain's end
// carries -0.0001 per such line once their delays have passed.
TEST_F(DelayBank, CascadeChainsAndWhatReachesEachOutput) {
  struct Case {
    int32_t grouping;
    int32_t output;
    size_t tap;
    double bias;  // after the tap
  };
  const Case cases[] = {
      {0, 0, 409 + 433 + 463 + 509 + 541 + 569 + 607 + 641, -0.0007},
      {1, 0, 409 + 433 + 463 + 509, -0.0003},
      {1, 1, 541 + 569 + 607 + 641, -0.0003},
  };
  for (const Case& c : cases) {
    Settings s;
    s.system = 1;
    s.grouping = c.grouping;
    s.level_comp = 1;   // ignored here
    s.volume_mode = 1;  // ignored here
    s.volume = 0.5f;
    Bank bank(*lib_, s);
    const auto out = bank.Run(Impulse(5 * 1024), 1024, {});
    const auto& o = out[static_cast<size_t>(c.output)];
    EXPECT_NEAR(o[c.tap], 0.5 + c.bias, 1e-6) << c.grouping << " " << c.output;
    EXPECT_NEAR(o[c.tap + 1], c.bias, 1e-6);
    EXPECT_NEAR(o[o.size() - 1], c.bias, 1e-6);
    for (size_t i = 0; i < 409; ++i) ASSERT_EQ(o[i], 0.0f) << i;
  }
  // On eight outputs every stage is visible: Out k carries the chain up to line k.
  Settings s;
  s.system = 1;
  s.grouping = 2;
  Bank bank(*lib_, s);
  const auto out = bank.Run(Impulse(5 * 1024), 1024, {});
  size_t tap = 0;
  const size_t delays[kLines] = {409, 433, 463, 509, 541, 569, 607, 641};
  for (int32_t k = 0; k < kLines; ++k) {
    tap += delays[k];
    EXPECT_NEAR(out[static_cast<size_t>(k)][tap], 1.0 - 0.0001 * k, 1e-6) << k;
  }
}

TEST_F(DelayBank, GroupingFollowsTheOutputsConnectedAtStartup) {
  struct Case {
    std::vector<int32_t> connected;
    int32_t grouping;
  };
  const Case cases[] = {
      {{kOut1}, 0}, {{}, 0}, {{kOut2}, 1}, {{kOut1, kOut2}, 1}, {{kOut1 + 7}, 2}, {{kOut2, kOut1 + 4}, 2},
  };
  for (const Case& c : cases) {
    zqhost::InstanceOptions o;
    o.panel = false;
    Instance m(*lib_, o);
    for (int32_t pin : c.connected) m.MarkConnected(pin);
    m.SetInt(kLevelComp, 0, false);
    m.Startup();
    m.ClearRecords();
    m.SetInt(kActive, 1);
    m.RunBlock();
    std::vector<int32_t> status(kLines, -1);
    for (const auto& r : m.statuses)
      if (r.pin >= kOut1 && r.pin < kOut1 + kLines) status[static_cast<size_t>(r.pin - kOut1)] = r.status;
    EXPECT_EQ(status[0], PIN_STREAMING);
    for (int32_t k = 1; k < kLines; ++k) {
      const int32_t want = c.grouping == 0 ? PIN_ONE_CHANGE : (c.grouping == 1 && k > 1 ? -1 : PIN_STREAMING);
      EXPECT_EQ(status[static_cast<size_t>(k)], want) << "grouping " << c.grouping << " Out" << k + 1;
    }
    // Connections made later change nothing: the layout stays.
    m.MarkConnected(kOut1 + 5);
    m.SetInt(kSystem, 0);
    m.NewBuffer();
    m.SetSample(kAudioIn, 0, 1.0f);
    m.Process(1024);
    const float out1 = m.Sample(kOut1, 409);
    const float out2 = m.Sample(kOut2, 541);
    if (c.grouping == 0) {
      EXPECT_NEAR(out1, 1.0f, 1e-6);
      EXPECT_NEAR(m.Sample(kOut1, 641), 1.0f, 1e-6);
    } else if (c.grouping == 1) {
      EXPECT_NEAR(out1, 1.0f, 1e-6);
      EXPECT_NEAR(out2, 1.0f, 1e-6);
      EXPECT_EQ(m.Sample(kOut1, 541), 0.0f);
    } else {
      EXPECT_NEAR(out1, 1.0f, 1e-6);
      EXPECT_EQ(out2, 0.0f);
      EXPECT_NEAR(m.Sample(kOut2, 433), 1.0f, 1e-6);
      EXPECT_NEAR(m.Sample(kOut1 + 7, 641), 1.0f, 1e-6);
    }
  }
}

// Before the first "Level Compensation" event the factor is 8.0.
TEST_F(DelayBank, LevelCompensationIsEightUntilItsFirstEvent) {
  zqhost::InstanceOptions o;
  o.panel = false;
  o.initialStatusEvents = false;
  Instance m(*lib_, o);
  m.MarkConnected(kOut3);
  m.Startup();
  m.SetInt(kTimeMode, 2);
  m.SetInt(kActive, 1);
  m.NewBuffer();
  m.SetSample(kAudioIn, 0, 0.25f);
  m.Process(1024);
  EXPECT_NEAR(m.Sample(kOut1, 409), 2.0f, 1e-6);
  m.SetInt(kLevelComp, 0);
  m.NewBuffer();
  m.SetSample(kAudioIn, 0, 0.25f);
  m.Process(1024);
  EXPECT_NEAR(m.Sample(kOut1, 409), 0.25f, 1e-6);
}

TEST_F(DelayBank, FeedbackChangesApplyFromTheNextCallAndStreamingReReadsEveryCall) {
  Settings s;
  s.grouping = 2;
  s.times[0] = 0.45f;  // 4 samples
  s.feedback[0] = 0.0f;
  s.decay = 1.0f;
  Bank bank(*lib_, s);
  Instance& m = bank.instance();
  m.NewBuffer();
  m.SetSample(kAudioIn, 0, 1.0f);
  m.Process(4);
  // The pin value changes without an event: nothing happens.
  m.SetFloat(kFeedback1, 0.5f, false);
  m.Process(8);
  EXPECT_NEAR(m.Sample(kOut1, 4), 1.0f, 1e-6);
  EXPECT_EQ(m.Sample(kOut1, 8), 0.0f);
  // With an event the next call reads it.
  m.SendStatusEvent(kFeedback1, PIN_ONE_CHANGE);
  m.Process(4);  // samples 12-15
  m.SetSample(kAudioIn, 16, 1.0f);
  m.Process(12);  // impulse at 16: 20, then 24 x 0.5
  EXPECT_NEAR(m.Sample(kOut1, 20), 1.0f, 1e-6);
  EXPECT_NEAR(m.Sample(kOut1, 24), 0.5f, 1e-6);
  // Streaming: every call reads the value at its first sample.
  m.SendStatusEvent(kDamping1 + 3, PIN_STREAMING);
  m.Process(2);
  for (int32_t i = 30; i < 200; ++i) m.SetSample(kFeedback1, i, 0.0f);
  m.SetSample(kAudioIn, 40, 1.0f);
  m.Process(40);  // 30-69: feedback 0 read at 30; the echo at 44 does not come back at 48
  EXPECT_NEAR(m.Sample(kOut1, 44), 1.0f, 1e-6);
  EXPECT_EQ(m.Sample(kOut1, 48), 0.0f);
}

// A constant 1.0 through Damping 1 with a slow coefficient: the state sits at 1.0 until a
// "Pre_Eq Filter" event clears it; a "Pre_Eq" event leaves it.
TEST_F(DelayBank, PreEqFilterEventClearsThePreFilterAndPreEqEventDoesNot) {
  for (int32_t pin : {kPreEqFilter, kPreEq}) {
    Settings s;
    s.grouping = 2;
    s.pre_eq = 1;
    s.filter = 0;
    s.pre_damping = 0.9f;
    Bank bank(*lib_, s);
    Instance& m = bank.instance();
    m.SetFloat(kAudioIn, 1.0f, false);
    m.RunBlocks(2);
    m.SetInt(pin, pin == kPreEq ? 1 : 0);
    m.RunBlock();
    // Line 1 shows the pre-stage 409 samples later: 1 - 0.9 = 0.1 after a cleared state.
    const float expected = pin == kPreEqFilter ? 0.1f : 1.0f;
    EXPECT_NEAR(m.Sample(kOut1, 409), expected, 1e-5) << pin;
    EXPECT_NEAR(m.Sample(kOut1, 408), 1.0f, 1e-5) << pin;
  }
}

// Master Size streaming makes every call recompute the delays from the call's first sample; it
// never makes a line read its time per sample, even at Fraction(full).
// After a constant 1.0 has charged every state, the input falls to 0 with a clearing event. A
// gate reset clears the lines, every pre-filter state and the lines' damping states, so every
// output is exactly 0 from the event on. A "Pre_Eq Filter" event clears every pre-filter state
// (not the lines): with no feedback, each line's output is exactly 0 once it reads what was
// written after the event. A state left charged leaves a residue.
TEST_F(DelayBank, ClearingEventsEmptyEveryFilterState) {
  struct Case {
    const char* name;
    int32_t filter;  // -1: Pre_Eq OFF
    float line_damping;
    bool gate;  // else a "Pre_Eq Filter" event
  };
  const Case cases[] = {
      {"gate, pre-filter Damping 1", 0, 0.0f, true}, {"gate, pre-filter Damping 2", 1, 0.0f, true},
      {"gate, pre-filter BiQuad", 2, 0.0f, true},    {"gate, damped lines", -1, 0.5f, true},
      {"filter event, Damping 1", 0, 0.0f, false},   {"filter event, Damping 2", 1, 0.0f, false},
      {"filter event, BiQuad", 2, 0.0f, false},
  };
  constexpr int32_t kN = 256;  // Max Delay index 11
  const int32_t defaults[kLines] = {409, 433, 463, 509, 541, 569, 607, 641};
  for (const Case& c : cases) {
    Settings s;
    s.grouping = 2;
    s.max_delay = 11;
    s.pre_eq = c.filter >= 0 ? 1 : 0;
    s.filter = c.filter >= 0 ? c.filter : 0;
    s.pre_damping = 0.9f;
    // A BiQuad without output feedback, so silence gives exactly the offset once x1, x2 are 0.
    s.biquad[0] = 0.5f;
    s.biquad[1] = 0.3f;
    s.biquad[2] = 0.2f;
    for (int32_t k = 0; k < kLines; ++k) {
      s.feedback[k] = c.gate ? 0.5f : 0.0f;
      s.damping[k] = c.line_damping;
    }
    Bank bank(*lib_, s);
    Instance& m = bank.instance();
    m.SetFloat(kAudioIn, 1.0f, false);
    m.RunBlocks(2);
    m.SetFloat(kAudioIn, 0.0f, false);
    if (c.gate) {
      m.SetFloat(kGate, 1.0f);
    } else {
      m.SetInt(kPreEqFilter, c.filter);
    }
    m.RunBlock();  // the event comes at this block's first sample
    for (int32_t k = 0; k < kLines; ++k) {
      const int32_t from = c.gate ? 0 : defaults[k] % kN;
      std::vector<float> v;
      for (int32_t i = from; i < 1024; ++i) v.push_back(m.Sample(kOut1 + k, i));
      const std::vector<size_t> at = NonZero(v);
      EXPECT_TRUE(at.empty()) << c.name << ": Out" << k + 1 << " at " << (at.empty() ? 0 : at.front() + from);
    }
  }
}

TEST_F(DelayBank, MasterSizeStreamingRecomputesEveryCallButNeverPerSample) {
  for (bool size_streams : {true, false}) {
    Settings s;
    s.grouping = 2;
    s.accuracy = 2;
    Bank bank(*lib_, s);
    Instance& m = bank.instance();
    if (size_streams) m.SendStatusEvent(kSize, PIN_STREAMING);
    m.RunBlock();
    m.NewBuffer();
    for (int32_t i = 0; i < 1024; ++i) m.SetSample(kTime1, i, 20.001f);  // 200.01 samples
    m.SetSample(kTime1, 0, 40.901f);                                     // 409.01
    m.SetSample(kTime1, 512, 30.001f);                                   // 300.01
    m.SetSample(kAudioIn, 0, 1.0f);
    m.SetSample(kAudioIn, 600, 1.0f);
    m.Process(512);
    m.Process(512);
    std::vector<size_t> peaks;  // where 0.99 of an impulse comes out
    for (size_t i = 0; i < 1024; ++i)
      if (m.Sample(kOut1, static_cast<int32_t>(i)) > 0.5f) peaks.push_back(i);
    EXPECT_EQ(peaks, size_streams ? std::vector<size_t>({409, 900}) : std::vector<size_t>({409, 1009})) << size_streams;
  }
}

// A damped line whose damping drops to exactly 0 for a call starts its filter again from 0.
// Delay 4, gain 0.5, input 1.0: the loop settles at 2.0; damped again with 0.5 from a cleared
// state the first write is (2 - 2 x 0.5) x 0.5 + 1 = 1.5.
TEST_F(DelayBank, AnUndampedCallClearsTheDampingState) {
  Settings s;
  s.grouping = 2;
  s.times[0] = 0.45f;
  s.feedback[0] = 0.5f;
  s.decay = 1.0f;
  s.damping[0] = 0.5f;
  Bank bank(*lib_, s);
  Instance& m = bank.instance();
  m.SetFloat(kAudioIn, 1.0f, false);
  m.RunBlocks(2);
  EXPECT_NEAR(m.Sample(kOut1, 1023), 2.0f, 1e-5);
  m.SetFloat(kDamping1, 0.0f);
  m.RunBlock(4);
  m.SetFloat(kDamping1, 0.5f);
  m.RunBlock();
  EXPECT_NEAR(m.Sample(kOut1, 3), 2.0f, 1e-5);
  EXPECT_NEAR(m.Sample(kOut1, 4), 1.5f, 1e-5);
}

TEST_F(DelayBank, GateResetClearsTheBank) {
  struct Case {
    int32_t mono;
    bool restart;
    float gate;
    bool cleared;
  };
  const Case cases[] = {
      {0, false, 0.5f, true},   // Mono Mode Off: every positive gate clears
      {0, false, 0.0f, false},  // not positive
      {0, false, -0.5f, false}, {0, false, std::numeric_limits<float>::quiet_NaN(), false},
      {1, false, 0.5f, false},  // Mono Mode On without a restart
      {1, true, 0.5f, true},    // armed by the restart
  };
  for (const Case& c : cases) {
    Settings s;
    s.grouping = 2;
    Bank bank(*lib_, s);
    Instance& m = bank.instance();
    m.SetInt(kMonoMode, c.mono);
    m.NewBuffer();
    m.SetSample(kAudioIn, 0, 1.0f);
    m.Process(100);
    if (c.restart) m.record()->opcode(m.record(), OP_RESTART, 0, 0, nullptr, 0.0f);
    m.SetSample(kGate, 100, c.gate);
    m.SendStatusEvent(kGate, PIN_ONE_CHANGE);
    m.Process(924);
    const bool heard = m.Sample(kOut1, 409) != 0.0f;
    EXPECT_EQ(heard, !c.cleared) << c.mono << c.restart << " " << c.gate;
  }
}

TEST_F(DelayBank, MonoModeGateResetOnlyOncePerRestart) {
  Settings s;
  s.grouping = 2;
  Bank bank(*lib_, s);
  Instance& m = bank.instance();
  m.SetInt(kMonoMode, 1);
  m.RunBlock();
  m.record()->opcode(m.record(), OP_RESTART, 0, 0, nullptr, 0.0f);
  auto impulse_then_gate = [&](float gate) {
    m.NewBuffer();
    m.SetSample(kAudioIn, 0, 1.0f);
    m.Process(10);
    m.SetSample(kAudioIn, 0, 0.0f);
    m.SetSample(kGate, 10, gate);
    m.SendStatusEvent(kGate, PIN_ONE_CHANGE);
    m.Process(1014);
    return m.Sample(kOut1, 409) != 0.0f;
  };
  EXPECT_TRUE(impulse_then_gate(0.0f)) << "a gate of 0 leaves the arming";
  EXPECT_FALSE(impulse_then_gate(0.5f)) << "first positive gate after the restart clears";
  EXPECT_TRUE(impulse_then_gate(0.5f)) << "disarmed";
}

// A positive gate while inactive uses up the Mono Mode arming though it clears nothing; the next
// positive gate, after "Active" is ON again, finds the bank disarmed.
TEST_F(DelayBank, GateWhileInactiveDisarmsTheMonoModeReset) {
  Settings s;
  s.grouping = 2;
  Bank bank(*lib_, s);
  Instance& m = bank.instance();
  m.SetInt(kMonoMode, 1);
  m.RunBlock();
  m.record()->opcode(m.record(), OP_RESTART, 0, 0, nullptr, 0.0f);
  m.SetInt(kActive, 0);
  m.RunBlock();
  m.NewBuffer();
  m.SetSample(kGate, 0, 0.5f);
  m.SendStatusEvent(kGate, PIN_ONE_CHANGE);
  m.Process(1024);
  m.SetInt(kActive, 1);
  m.NewBuffer();
  m.SetSample(kAudioIn, 0, 1.0f);
  m.Process(10);
  m.SetSample(kAudioIn, 0, 0.0f);
  m.SetSample(kGate, 10, 0.5f);
  m.SendStatusEvent(kGate, PIN_ONE_CHANGE);
  m.Process(1014);
  EXPECT_NEAR(m.Sample(kOut1, 409), 1.0f, 1e-6) << "the gate after the inactive one cleared the lines";
}

// "Active" OFF by grouping: which outputs are announced as changing once, which are written with
// zeros and which are left alone.
TEST_F(DelayBank, InactiveAnnouncesAndSilencesTheOutputsOfItsGrouping) {
  struct Case {
    int32_t grouping;
    int32_t announced;  // Out1 .. Out(announced), each PIN_ONE_CHANGE
    int32_t zeroed;     // Out1 .. Out(zeroed) written with 0.0, the rest untouched
  };
  const Case cases[] = {{0, 1, 1}, {1, 2, kLines}, {2, kLines, kLines}};
  for (const Case& c : cases) {
    Settings s;
    s.grouping = c.grouping;
    Bank bank(*lib_, s);
    Instance& m = bank.instance();
    m.RunBlock();
    m.ClearRecords();
    m.SetInt(kActive, 0);
    m.NewBuffer();
    for (int32_t k = 0; k < kLines; ++k) m.FillBuffer(kOut1 + k, 5.0f);
    m.Process(64);
    std::vector<std::pair<int32_t, int32_t>> got, want;
    for (const auto& r : m.statuses) got.emplace_back(r.pin, r.status);
    for (int32_t k = 0; k < c.announced; ++k) want.emplace_back(kOut1 + k, PIN_ONE_CHANGE);
    EXPECT_EQ(got, want) << "grouping " << c.grouping;
    for (int32_t k = 0; k < kLines; ++k) {
      const float expected = k < c.zeroed ? 0.0f : 5.0f;
      EXPECT_EQ(m.Sample(kOut1 + k, 0), expected) << "grouping " << c.grouping << " Out" << k + 1;
      EXPECT_EQ(m.Sample(kOut1 + k, 63), expected) << "grouping " << c.grouping << " Out" << k + 1;
      EXPECT_EQ(m.Sample(kOut1 + k, 64), 5.0f) << "grouping " << c.grouping << " Out" << k + 1;
    }
  }
}

TEST_F(DelayBank, InactiveWritesZerosSleepsAfterOneBlockAndComesBackSilent) {
  Settings s;
  s.grouping = 1;
  s.block_size = 1024;
  Bank bank(*lib_, s);
  Instance& m = bank.instance();
  m.NewBuffer();
  m.SetSample(kAudioIn, 0, 1.0f);
  m.Process(100);
  m.ClearRecords();
  m.SetInt(kActive, 0);
  m.FillBuffer(kOut1, 5.0f);
  m.FillBuffer(kOut2, 5.0f);
  m.FillBuffer(kOut3, 5.0f);
  m.Process(600);
  ASSERT_EQ(m.statuses.size(), 2u);
  EXPECT_EQ(m.statuses[0].pin, kOut1);
  EXPECT_EQ(m.statuses[0].status, PIN_ONE_CHANGE);
  EXPECT_EQ(m.statuses[1].pin, kOut2);
  EXPECT_EQ(m.statuses[1].status, PIN_ONE_CHANGE);
  EXPECT_EQ(m.Sample(kOut1, 100), 0.0f);
  EXPECT_EQ(m.Sample(kOut1, 699), 0.0f);
  EXPECT_EQ(m.Sample(kOut2, 699), 0.0f);
  EXPECT_EQ(m.Sample(kOut3, 699), 0.0f);
  EXPECT_EQ(m.Sample(kOut1, 700), 5.0f);
  EXPECT_TRUE(m.sleepClocks.empty());
  m.Process(300);  // 900 of 1024
  EXPECT_TRUE(m.sleepClocks.empty());
  m.NewBuffer();
  m.Process(200);  // passes one block
  EXPECT_EQ(m.sleepClocks.size(), 1u);
  m.Process(10);
  EXPECT_EQ(m.sleepClocks.size(), 2u) << "asked on every later call";
  m.SetInt(kMaxDelay, 11);  // no allocation while inactive; no countdown restart
  m.Process(10);
  EXPECT_EQ(m.sleepClocks.size(), 3u);

  // ON again: new, silent lines made for the value now in force (256 samples).
  m.SetInt(kActive, 1);
  m.NewBuffer();
  m.SetSample(kAudioIn, 0, 0.0f);
  m.SetSample(kAudioIn, 10, 1.0f);
  m.Process(1024);
  EXPECT_EQ(m.Sample(kOut1, 409), 0.0f) << "the old impulse is gone";
  // Line 1: 409 wraps to 409 - 256 = 153 samples after the new impulse.
  EXPECT_NEAR(m.Sample(kOut1, 10 + 153), 1.0f, 1e-6);
}

// Inactive, the bank asks to sleep once a block has passed since "Active" turned OFF and then on
// every call, however long the host keeps calling; other events do not start the countdown again.
TEST_F(DelayBank, SleepRequestsGoOnPastTwoToTheThirtyOneSamples) {
  Settings s;
  s.block_size = zqtest::kLongRunBlock;
  Bank bank(*lib_, s, /*active=*/false);  // the start-up "Active" event turns it OFF
  Instance& m = bank.instance();
  m.RunBlock();
  ASSERT_EQ(m.sleepClocks.size(), 1u);
  m.FillBuffer(kOut1, 5.0f);
  const zqtest::LongRun run = zqtest::RunPastTwoToTheThirtyOneSamples(m);
  EXPECT_EQ(run.callsAsking, run.calls) << "every call after the countdown ran out asks to sleep";
  EXPECT_EQ(m.Sample(kOut1, zqtest::kLongRunBlock - 1), 0.0f);
  m.ClearRecords();
  m.SetFloat(kFeedback1, 0.3f);
  m.SetInt(kAccuracy, 1);
  m.RunBlock(1);
  EXPECT_EQ(m.sleepClocks.size(), 1u) << "no event but Active OFF restarts the countdown";
}

// An impulse is on its way through line 1 when an event arrives: only a new line length (or a
// gate) empties the lines.
TEST_F(DelayBank, EventsThatKeepOrRemakeTheLines) {
  struct Case {
    const char* name;
    int32_t pin;
    int32_t value;
    bool kept;
  };
  const Case cases[] = {
      {"Active ON again", kActive, 1, true},
      {"the same Max Delay", kMaxDelay, 6, true},
      {"another Max Delay", kMaxDelay, 5, false},
      {"Accuracy", kAccuracy, 1, true},
      {"Pre_Eq", kPreEq, 1, true},
      {"Delay Bank System", kSystem, 0, true},
  };
  for (const Case& c : cases) {
    Settings s;
    s.grouping = 2;
    Bank bank(*lib_, s);
    Instance& m = bank.instance();
    m.NewBuffer();
    m.SetSample(kAudioIn, 0, 1.0f);
    m.Process(200);
    m.SetInt(c.pin, c.value);
    m.Process(824);
    EXPECT_EQ(m.Sample(kOut1, 409) != 0.0f, c.kept) << c.name;
  }
}

TEST_F(DelayBank, LineLengthFollowsMaxDelayAndSampleRate) {
  struct Case {
    float rate;
    int32_t max_delay;
    int32_t length;
  };
  const Case cases[] = {
      {44100.0f, 6, 8192},        {48000.0f, 6, 8192},   {88200.0f, 6, 16384},  {96000.0f, 6, 16384},
      {176400.0f, 6, 32768},      {192000.0f, 6, 32768}, {200000.0f, 6, 65536}, {44100.0f, 11, 256},
      {44100.0f, 8, 2048},        {44100.0f, 12, 256},   {44100.0f, 200, 256},  {44100.0f, -1, 524288},
      {44100.0f, -32768, 524288},
  };
  for (const Case& c : cases) {
    Settings s;
    s.sample_rate = c.rate;
    s.max_delay = c.max_delay;
    s.grouping = 2;
    s.times[0] = 0.05f;  // 0.5 samples: 0 whole, a full line
    Bank bank(*lib_, s);
    const auto out = bank.Run(Impulse(static_cast<size_t>(c.length) + 16), 8192, {});
    EXPECT_EQ(NonZero(out[0]), std::vector<size_t>{static_cast<size_t>(c.length)})
        << c.rate << " Hz, index " << c.max_delay;
  }
}

// NaN, infinite and huge times read a defined position of the line; nothing non-finite gets in.
TEST_F(DelayBank, NonFiniteAndHugeDelayTimesStayInsideTheLine) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float time;
    int32_t tap;  // N = 256
  };
  // 3e8 x 10 = 3e9 samples: 3e9 mod 256 = 0, a full line.
  // 300000032 x 10 = 3000000320 = 256 x 11718751 + 64.
  const Case cases[] = {{nan, 256},         {inf, 256},           {-inf, 256},   {3.0e8f, 256},  {-3.0e8f, 256},
                        {300000032.0f, 64}, {-300000032.0f, 192}, {1.0e30f, -1}, {-1.0e30f, -1}, {3.0e38f, -1}};
  for (int32_t accuracy : {0, 1, 2}) {
    for (const Case& c : cases) {
      Settings s;
      s.max_delay = 11;
      s.grouping = 2;
      s.accuracy = accuracy;
      s.feedback[0] = 0.5f;
      s.times[0] = c.time;
      if (accuracy == 2) {  // the time streams: read every sample
        s.streaming_line = 0;
        s.stream_base = c.time;
      }
      Bank bank(*lib_, s);
      const auto out = bank.Run(Impulse(2048), 1024, {});
      for (size_t i = 0; i < out[0].size(); ++i) ASSERT_TRUE(std::isfinite(out[0][i])) << c.time << " " << i;
      const std::vector<size_t> at = NonZero(out[0]);
      ASSERT_FALSE(at.empty()) << c.time << " accuracy " << accuracy;
      if (c.tap > 0) {
        EXPECT_EQ(at.front(), static_cast<size_t>(c.tap)) << c.time << " accuracy " << accuracy;
      } else {
        // The model's position: the time reduced modulo the line.
        const long double t = std::fmod(static_cast<long double>(c.time) * 10.0L, 256.0L);
        int64_t d = static_cast<int64_t>(std::trunc(t)) % 256;
        if (d <= 0) d += 256;
        EXPECT_EQ(at.front(), static_cast<size_t>(d)) << c.time << " accuracy " << accuracy;
      }
    }
  }
}

// The scale (time factor x size) and the time are formed in double and truncated unrounded: with
// Master Size 0.0507 (size 0.507000029) these times lie within 3e-6 of a whole sample, on the side
// the long double product gives; a scale rounded to 32 bits lands on the other side.
TEST_F(DelayBank, DelayTimesAreTruncatedFromTheUnroundedScale) {
  struct Case {
    int32_t time_mode;
    float time;
    size_t tap;  // truncated long double product
  };
  const Case cases[] = {
      {2, 20.7100582f, 105},      // 105.0000012
      {2, 22.2879677f, 113},      // 113.0000026
      {0, 0.000483033422f, 107},  // 107.9999999 at 44100 Hz
      {0, 0.000491978484f, 109},  // 109.9999997
  };
  for (const Case& c : cases) {
    Settings s;
    s.grouping = 2;
    s.time_mode = c.time_mode;
    s.size = 0.0507f;
    s.times[0] = c.time;
    Bank bank(*lib_, s);
    const auto out = bank.Run(Impulse(512), 512, {});
    EXPECT_EQ(NonZero(out[0]), std::vector<size_t>{c.tap}) << c.time;
  }
}

// A streaming Delay Time is read every sample only in Fraction(full); Sample and Fraction(econ)
// take its first sample of the call. The time ramps from 100 samples by 0.1 per sample, so a
// per-sample read meets the impulse near 111, a per-call read at exactly 100.
TEST_F(DelayBank, OnlyFullAccuracyReadsAStreamingTimeEverySample) {
  struct Case {
    int32_t accuracy;
    bool per_sample;
  };
  const Case cases[] = {{0, false}, {1, false}, {2, true}};
  for (const Case& c : cases) {
    Settings s;
    s.grouping = 2;
    s.accuracy = c.accuracy;
    s.streaming_line = 0;
    s.stream_base = 10.0f;   // 100 samples
    s.stream_slope = 0.01f;  // 0.1 samples more per sample
    Bank bank(*lib_, s);
    const auto out = bank.Run(Impulse(1024), 1024, {});
    const std::vector<size_t> at = NonZero(out[0]);
    ASSERT_FALSE(at.empty()) << "accuracy " << c.accuracy;
    if (c.per_sample) {
      EXPECT_GE(at.front(), 110u) << "accuracy " << c.accuracy;
      EXPECT_LE(at.front(), 112u) << "accuracy " << c.accuracy;
    } else {
      EXPECT_EQ(at, std::vector<size_t>{100}) << "accuracy " << c.accuracy;
      EXPECT_NEAR(out[0][100], 1.0f, 1e-6) << "accuracy " << c.accuracy;
    }
  }
}

// Setting values outside their lists: each acts as the listed value it is defined to mean
// (non-zero system is Cascade, non-zero accuracy fractional, non-zero volume mode Analogue, an
// unknown time mode keeps the previous factor, an unknown filter is Damping 1), so both banks
// give the same bits.
TEST_F(DelayBank, OutOfListSettingsActAsTheValueTheyMean) {
  struct Case {
    const char* name;
    int32_t pin;
    int32_t odd;
    int32_t meant;
  };
  const Case cases[] = {
      {"Delay Bank System 2", kSystem, 2, 1},
      {"Delay Bank System -1", kSystem, -1, 1},
      {"Accuracy 3", kAccuracy, 3, 1},
      {"Accuracy -1", kAccuracy, -1, 1},
      {"Master Volume Mode 2", kVolumeMode, 2, 1},
      {"Time Mode 5 after Time(ms)", kTimeMode, 5, 1},
      {"Time Mode -1 after Time(ms)", kTimeMode, -1, 1},
      {"Pre_Eq Filter 7", kPreEqFilter, 7, 0},
      {"Pre_Eq Filter -1", kPreEqFilter, -1, 0},
      {"Pre_Eq 2", kPreEq, 2, 1},
      {"Level Compensation 2", kLevelComp, 2, 1},
  };
  const std::vector<float> input = ImpulseAndNoise(4096, 0.3f);
  for (const Case& c : cases) {
    Settings s;
    s.grouping = 1;
    s.time_mode = 1;  // the later Time Mode event keeps or replaces this factor
    for (int32_t k = 0; k < kLines; ++k) s.times[k] *= 0.01f;  // 409.1 V in ms: 1804.1 samples
    s.pre_eq = 1;
    s.filter = 1;  // Damping 2
    s.pre_damping = 0.5f;
    s.volume = 0.5f;
    for (int32_t k = 0; k < kLines; ++k) s.feedback[k] = 0.4f;
    Bank odd(*lib_, s);
    Bank meant(*lib_, s);
    odd.instance().SetInt(c.pin, c.odd);
    meant.instance().SetInt(c.pin, c.meant);
    const auto a = odd.Run(input, 1024, {});
    const auto b = meant.Run(input, 1024, {});
    size_t differ = 0;
    for (int32_t k = 0; k < 2; ++k)
      for (size_t i = 0; i < input.size(); ++i)
        if (Bits(a[static_cast<size_t>(k)][i]) != Bits(b[static_cast<size_t>(k)][i])) ++differ;
    EXPECT_EQ(differ, 0u) << c.name;
  }
}

// A NaN or infinite control value read at the start of a call (or formed from one, like a huge
// volume squared) must not enter the lines or the pre-filter: there it would stay, since NaN x 0 is
// NaN, and the bank would give NaN until it is cleared. After the value is back, feedback 0 and
// silence must bring every output to exact zero, and the bank must still pass sound.
TEST_F(DelayBank, NonFiniteControlValuesDoNotPoisonTheBank) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    int32_t pin;
    float bad;
    float good;
    bool event;  // feedback and damping are read after an event; the others every call
    int32_t pre_eq, filter, volume_mode;
  };
  const Case cases[] = {
      {"Feedback:1 NaN", kFeedback1, nan, 0.5f, true, 0, 0, 0},
      {"Feedback:8 +inf", kFeedback1 + 7, inf, 0.5f, true, 0, 0, 0},
      {"Damping:1 NaN", kDamping1, nan, 0.0f, true, 0, 0, 0},
      {"Damping:4 -inf", kDamping1 + 3, -inf, 0.0f, true, 0, 0, 0},
      {"Master Decay NaN", kDecay, nan, Volts(5.0f), false, 0, 0, 0},
      {"Master Decay huge: (1 - D)^2 overflows", kDecay, 1.0e30f, Volts(5.0f), false, 0, 0, 0},
      {"Master Volume NaN", kVolume, nan, 1.0f, false, 0, 0, 0},
      {"Master Volume huge, Analogue: squared overflows", kVolume, 1.0e30f, 1.0f, false, 0, 0, 1},
      {"Master Volume -inf, pre-filter Damping 2", kVolume, -inf, 1.0f, false, 1, 1, 0},
      {"Pre_Damping NaN, Damping 1", kPreDamping, nan, 0.0f, false, 1, 0, 0},
      {"Pre_Damping +inf, Damping 2", kPreDamping, inf, 0.0f, false, 1, 1, 0},
      {"a1 NaN, BiQuad", kA0 + 1, nan, 0.0f, false, 1, 2, 0},
      {"b2 -inf, BiQuad", kA0 + 4, -inf, 0.0f, false, 1, 2, 0},
  };
  constexpr int32_t kCall = 128;
  for (const Case& c : cases) {
    Settings s;
    s.max_delay = 11;  // 256 samples
    s.grouping = 2;
    s.pre_eq = c.pre_eq;
    s.filter = c.filter;
    s.volume_mode = c.volume_mode;
    s.biquad[0] = 1.0f;
    for (int32_t k = 0; k < kLines; ++k) s.feedback[k] = 0.5f;
    Bank bank(*lib_, s);
    Instance& m = bank.instance();
    bool finite = true;
    auto call = [&](float first_input) {
      m.NewBuffer();
      m.SetSample(kAudioIn, 0, first_input);
      m.Process(kCall);
      for (int32_t k = 0; k < kLines; ++k)
        for (int32_t i = 0; i < kCall; ++i) finite = finite && std::isfinite(m.Sample(kOut1 + k, i));
    };
    m.SetFloat(kAudioIn, 0.0f, false);
    call(1.0f);
    call(0.3f);
    finite = true;
    m.SetFloat(c.pin, c.bad, c.event);
    call(0.2f);  // the bad value is read at this call's first sample
    m.SetFloat(c.pin, c.good, c.event);
    for (int32_t k = 0; k < kLines; ++k) m.SetFloat(kFeedback1 + k, 0.0f);
    for (int32_t n = 0; n < 8; ++n) call(0.0f);  // four line lengths of silence without feedback
    EXPECT_TRUE(finite) << c.name;
    for (int32_t k = 0; k < kLines; ++k) {
      const std::vector<size_t> at = [&] {
        std::vector<float> v;
        for (int32_t i = 0; i < kCall; ++i) v.push_back(m.Sample(kOut1 + k, i));
        return NonZero(v);
      }();
      EXPECT_TRUE(at.empty()) << c.name << ": Out" << k + 1 << " not silent at " << at.front();
    }
    // Line 1's tap is 409 mod 256 = 153 samples: an impulse still comes through.
    call(1.0f);
    call(0.0f);
    EXPECT_GT(std::fabs(m.Sample(kOut1, 153 - kCall)), 0.1f) << c.name;
    EXPECT_TRUE(finite) << c.name;
  }
}

// Calls longer than the block size the module started with run in pieces and give what one long
// scratch buffer would; calls of 0 samples change nothing.
TEST_F(DelayBank, LongCallsAndEmptyCalls) {
  Settings s;
  s.accuracy = 1;
  s.pre_eq = 1;
  s.filter = 1;
  s.pre_damping = 0.25f;
  for (int32_t k = 0; k < kLines; ++k) {
    s.feedback[k] = 0.5f - 0.1f * static_cast<float>(k);
    s.damping[k] = k % 3 == 0 ? 0.3f : 0.0f;
  }
  s.block_size = 64;
  const std::vector<float> input = ImpulseAndNoise(6000, 0.3f);
  for (int32_t grouping : {0, 1, 2}) {
    s.grouping = grouping;
    Reference r(s);
    Bank bank(*lib_, s);
    const auto got = bank.Run(input, 3000, {3000});  // forty-seven blocks in one call
    const Deviation d = Compare(got, r.Run(input));
    EXPECT_LT(d.worst, 2e-5L) << "grouping " << grouping << " Out" << d.output + 1 << " at " << d.at;
  }

  Settings e;
  e.grouping = 2;
  Bank bank(*lib_, e);
  Instance& m = bank.instance();
  m.NewBuffer();
  m.SetSample(kAudioIn, 0, 1.0f);
  m.Process(5);
  m.FillBuffer(kOut1, 7.0f);
  m.Process(0);
  m.Process(0);
  EXPECT_EQ(m.Sample(kOut1, 5), 7.0f);
  EXPECT_EQ(m.Sample(kOut1, 4), 7.0f);
  m.Process(1019);
  EXPECT_NEAR(m.Sample(kOut1, 409), 1.0f, 1e-6) << "the empty calls did not move the lines";
  EXPECT_EQ(m.Sample(kOut1, 408), 0.0f);
}

// The whole bank against the model, over uneven process calls.
TEST_F(DelayBank, MatchesTheModel) {
  struct Case {
    const char* name;
    Settings s;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto edit) {
    Settings s;
    for (int32_t k = 0; k < kLines; ++k) s.feedback[k] = (k % 2 != 0 ? 0.7f : -0.6f);
    s.level_comp = 1;
    edit(s);
    cases.push_back(Case{name, s});
  };
  add("parallel mix, whole samples", [](Settings&) {});
  add("parallel stereo, fraction per call, damped, pre damping 1, analogue", [](Settings& s) {
    s.grouping = 1;
    s.accuracy = 1;
    s.pre_eq = 1;
    s.filter = 0;
    s.pre_damping = 0.4f;
    s.volume_mode = 1;
    s.volume = 0.8f;
    for (int32_t k = 0; k < kLines; ++k) s.damping[k] = 0.1f * static_cast<float>(k);
  });
  add("parallel routed, fraction per sample on line 3, pre damping 2", [](Settings& s) {
    s.grouping = 2;
    s.accuracy = 2;
    s.pre_eq = 1;
    s.filter = 1;
    s.pre_damping = 0.6f;
    s.streaming_line = 2;
    s.stream_base = 30.05f;
    s.stream_slope = 0.00371f;
    s.damping[2] = 0.5f;
  });
  add("cascade on one output, BiQuad", [](Settings& s) {
    s.system = 1;
    s.pre_eq = 1;
    s.filter = 2;
    s.biquad[0] = 0.5f;
    s.biquad[1] = 0.25f;
    s.biquad[2] = 0.1f;
    s.biquad[3] = -0.3f;
    s.biquad[4] = 0.2f;
    s.size = 0.05f;
  });
  add("cascade on two outputs, fraction per call, damped", [](Settings& s) {
    s.system = 1;
    s.grouping = 1;
    s.accuracy = 1;
    for (int32_t k = 0; k < kLines; ++k) s.damping[k] = 0.35f;
    s.decay = 0.2f;
  });
  add("cascade on eight outputs, per sample on line 6, short wrapped and negative lines", [](Settings& s) {
    s.system = 1;
    s.grouping = 2;
    s.accuracy = 2;
    s.max_delay = 11;
    s.streaming_line = 5;
    s.stream_base = -3.0f;
    s.stream_slope = 0.0117f;
    const float t[kLines] = {3.73f, 30.11f, -12.37f, 0.021f, 51.27f, 0.0f, -25.61f, 77.77f};
    for (int32_t k = 0; k < kLines; ++k) s.times[k] = t[k];
  });
  add("parallel mix, fraction per call, negative times, analogue without compensation", [](Settings& s) {
    s.accuracy = 1;
    s.max_delay = 10;
    s.volume_mode = 1;
    s.level_comp = 0;
    s.volume = -0.7f;
    for (int32_t k = 0; k < kLines; ++k) s.feedback[k] *= 0.5f;  // the sub-sample taps extrapolate
    const float t[kLines] = {-1.13f, -40.05f, 3.3f, 60.6f, -0.03f, 12.34f, 99.99f, -77.7f};
    for (int32_t k = 0; k < kLines; ++k) s.times[k] = t[k];
  });
  add("time in milliseconds at 96 kHz, size 1.5", [](Settings& s) {
    s.grouping = 2;
    s.accuracy = 1;
    s.time_mode = 1;
    s.sample_rate = 96000.0f;
    s.size = 0.15f;
    const float t[kLines] = {0.11f, 0.23f, 0.37f, 0.41f, 0.53f, 0.67f, 0.79f, 0.83f};
    for (int32_t k = 0; k < kLines; ++k) s.times[k] = t[k];
  });

  const std::vector<float> input = ImpulseAndNoise(8 * 1024, 0.4f);
  for (const Case& c : cases) {
    Reference ref(c.s);
    const auto want = ref.Run(input);
    Bank bank(*lib_, c.s);
    const auto got = bank.Run(input, 1024, {1, 200, 77, 512, 234});
    const Deviation d = Compare(got, want);
    EXPECT_LT(d.worst, 2e-5L) << c.name << ": Out" << d.output + 1 << " at " << d.at << " got "
                              << got[static_cast<size_t>(std::max(d.output, 0))][d.at];
  }
}

}  // namespace
