// ZQ_Host_BPM through the test host.
#include <cmath>
#include <cstring>

#include "module_test.h"

namespace {

using zqhost::HostEnvironment;
using zqhost::Instance;

// Checks the tempo output against a tempo kept in the shared HostEnvironment. The tests of the
// output set or clear that tempo first, then build an Instance, call Startup and run blocks or
// shorter calls. They read the result from the output samples and from the recorded statuses and
// sleep requests. Filling the output buffer with -7.0, a value no tempo here gives, shows whether
// a call wrote: a -7.0 that survives means it did not.
constexpr int32_t kOut = 0;

class HostBpm : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_Host_BPM"); }
  // The environment outlives each Instance, so a tempo of 90 or cleared time information would
  // otherwise carry over into the next test.
  void TearDown() override { HostEnvironment::Get().SetTempo(120.0); }
  std::unique_ptr<zqhost::Library> lib_;
};

TEST_F(HostBpm, Description) {
  ModuleDescription d;
  std::memset(&d, 0, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_Host_BPM");
  EXPECT_STREQ(d.moduleId, "HOST_BPM_VALUE_ZQ2003a");
  EXPECT_STREQ(d.aboutText, "Host Tempo/Bpm Value\nVer:2.90");
  Instance m(*lib_);
  ASSERT_EQ(m.pins().size(), 1u);
  EXPECT_EQ(m.pins()[0].name, "Tempo/BPM Out");
  EXPECT_EQ(m.pins()[0].direction, DR_OUT);
  EXPECT_EQ(m.pins()[0].type, DT_FSAMPLE);
  EXPECT_EQ(m.pins()[0].flags, 0);
}

TEST_F(HostBpm, TempoBecomesATenthAsFloat) {
  struct Case {
    double bpm;
    float expected;
  };
  // The tempo times the single-precision constant 0.1, rounded once to float.
  const Case cases[] = {
      {120.0, 12.0f},
      {133.3, static_cast<float>(133.3L * static_cast<long double>(0.1f))},
      {0.0, 12.0f},  // no tempo reads as 120 BPM
      {60.0, static_cast<float>(60.0L * static_cast<long double>(0.1f))},
  };
  // Checks the table itself: the long double product rounds to the same float as the literal
  // 13.33.
  EXPECT_EQ(cases[1].expected, 13.33f);
  for (const Case& c : cases) {
    HostEnvironment::Get().SetTempo(c.bpm);
    // A new Instance for each case, built after the tempo is set, keeps the previous case's value
    // and countdown out of the result.
    Instance m(*lib_);
    m.Startup();
    m.RunBlock();
    EXPECT_EQ(m.Sample(kOut, 0), c.expected) << c.bpm;
    EXPECT_EQ(m.Sample(kOut, 1023), c.expected) << c.bpm;
  }
}

TEST_F(HostBpm, ChangeAnnouncedOnceThenWrittenUntilTheCountdownEnds) {
  HostEnvironment::Get().SetTempo(120.0);
  Instance m(*lib_);
  m.Startup();
  m.RunBlock();
  ASSERT_EQ(m.StatusesOf(kOut).size(), 1u);
  EXPECT_EQ(m.StatusesOf(kOut)[0].status, PIN_ONE_CHANGE);
  EXPECT_EQ(m.StatusesOf(kOut)[0].clock, 0u);

  // Countdown 1024 - 1024 = 0: the second block still writes; the third does not.
  m.FillBuffer(kOut, -7.0f);
  m.RunBlock();
  EXPECT_EQ(m.Sample(kOut, 0), 12.0f);
  m.FillBuffer(kOut, -7.0f);
  m.RunBlock();
  EXPECT_EQ(m.Sample(kOut, 0), -7.0f) << "a constant tempo stops the writes";
  EXPECT_EQ(m.StatusesOf(kOut).size(), 1u);

  HostEnvironment::Get().SetTempo(90.0);
  m.RunBlock();
  const float ninety = static_cast<float>(90.0L * static_cast<long double>(0.1f));
  ASSERT_EQ(m.StatusesOf(kOut).size(), 2u);
  // Three blocks of 1024 samples have run, so the new tempo is announced at sample 3072, the start
  // of the fourth block.
  EXPECT_EQ(m.StatusesOf(kOut)[1].clock, 3u * 1024u);
  EXPECT_EQ(m.Sample(kOut, 0), ninety);
  m.RunBlock();
  EXPECT_EQ(m.Sample(kOut, 512), ninety);
  EXPECT_EQ(m.StatusesOf(kOut).size(), 2u);
  EXPECT_TRUE(m.sleepClocks.empty()) << "the tempo module never sleeps";
}

TEST_F(HostBpm, WithoutTimeInformationWritesZeroOnce) {
  HostEnvironment::Get().ClearTimeInfo();
  Instance m(*lib_);
  m.Startup();
  m.FillBuffer(kOut, -7.0f);
  m.RunBlock();
  EXPECT_EQ(m.Sample(kOut, 0), 0.0f);
  // -0.0 compares equal to 0.0, so the sign bit needs its own check.
  EXPECT_EQ(std::signbit(m.Sample(kOut, 0)), false);
  // Refilled after the first block, so -7.0 left after three more blocks shows that the zero was
  // written once.
  m.FillBuffer(kOut, -7.0f);
  m.RunBlocks(3);
  EXPECT_EQ(m.Sample(kOut, 0), -7.0f);
  EXPECT_TRUE(m.statuses.empty());
  EXPECT_TRUE(m.sleepClocks.empty());
}

TEST_F(HostBpm, ShortCallsKeepWritingUntilTheCountdownIsBelowZero) {
  HostEnvironment::Get().SetTempo(120.0);
  zqhost::InstanceOptions options;
  options.blockSize = 64;
  Instance m(*lib_, options);
  m.Startup();
  m.NewBuffer();
  // 64 samples of countdown: calls of 40, 40 write (64 -> 24 -> -16), the next does not.
  m.Process(40);
  m.Process(40);
  m.FillBuffer(kOut, -7.0f);
  m.Process(10);
  // The two writing calls took 40 + 40 = 80 samples, so index 80 is where the third would have
  // written first.
  EXPECT_EQ(m.Sample(kOut, 80), -7.0f);
  EXPECT_EQ(m.processCalls, 3);
}

}  // namespace
