// ZQ_Gate_Combiner_Retrig through the test host: summed gate, one-sample retrigger drop, sleep.
#include <cmath>
#include <cstring>
#include <limits>

#include "module_test.h"

namespace {

using zqhost::Instance;
using zqhost::InstanceOptions;

enum : int32_t { kGateIn = 0, kRetrigger, kRetrigOut, kSumOut };

class GateCombiner : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_Gate_Combiner_Retrig"); }
  std::unique_ptr<Instance> Make(int32_t retrigger, int32_t blockSize = 64) {
    InstanceOptions o;
    o.blockSize = blockSize;
    auto m = std::make_unique<Instance>(*lib_, o);
    m->SetInt(kRetrigger, retrigger, false);
    m->SetFloat(kGateIn, 0.0f, false);
    m->Startup();
    m->RunBlock();
    return m;
  }
  std::unique_ptr<zqhost::Library> lib_;
};

TEST_F(GateCombiner, DescriptionSetsItsModuleFlagBit) {
  ModuleDescription d;
  std::memset(&d, 0, sizeof d);
  d.moduleFlags = 0x3;
  d.panelFlags = 0x11;
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_EQ(d.moduleFlags, 0x43);
  EXPECT_EQ(d.panelFlags, 0x11);
  EXPECT_STREQ(d.moduleName, "ZQ_Gate_Combiner_Retrig");
  EXPECT_STREQ(d.moduleId, "Gate_Combiner_Retrig_ZQ2005");
  EXPECT_EQ(std::strncmp(d.aboutText, "Gate Combiner plus Retrig\nVer:2.90\n", 35), 0);
  Instance m(*lib_);
  ASSERT_EQ(m.pins().size(), 4u);
  EXPECT_EQ(m.pins()[kGateIn].name, "Midi_to_CV:Gate In");
  EXPECT_EQ(m.pins()[kRetrigger].extraText, "OFF,ON");
  EXPECT_EQ(m.pins()[kRetrigOut].name, "Retrig:Gate");
  EXPECT_EQ(m.pins()[kSumOut].name, "Sum:Gate");
  EXPECT_EQ(m.pins()[kSumOut].direction, DR_OUT);
}

TEST_F(GateCombiner, Transitions) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float from, to;
    int32_t retrigger;
    float retrig0, retrig1, sum;
    size_t retrigAnnouncements;
  };
  const Case cases[] = {
      {0.0f, 1.0f, 1, 1.0f, 1.0f, 1.0f, 1},  // the first note
      {1.0f, 2.0f, 1, 0.0f, 1.0f, 2.0f, 2},  // a further note: the drop and the return
      {2.0f, 3.0f, 1, 0.0f, 1.0f, 3.0f, 2},
      {0.5f, 1.5f, 1, 0.0f, 1.0f, 1.5f, 2},  // a rise while a gate is held
      {0.5f, 1.0f, 1, 1.0f, 1.0f, 1.0f, 1},  // a rise to exactly one note: a note start, no drop
      {1.0f, 2.0f, 0, 1.0f, 1.0f, 2.0f, 0},  // Retrigger OFF
      {2.0f, 1.0f, 1, 1.0f, 1.0f, 1.0f, 0},  // a note released while others are held
      {0.0f, 2.0f, 1, 0.0f, 1.0f, 2.0f, 2},  // two notes at once from off: one sample of 0, then 1
      {0.0f, 0.7f, 1, 0.0f, 1.0f, 0.7f, 2},  // only exactly one note is a first note
      {-1.0f, 2.0f, 1, 0.0f, 1.0f, 2.0f, 2},
      {0.0f, 2.0f, 0, 1.0f, 1.0f, 2.0f, 1},  // Retrigger OFF: the gate rises, announced, no drop
      {0.0f, 0.7f, 0, 1.0f, 1.0f, 0.7f, 1},
      {2.0f, 0.0f, 1, 0.0f, 0.0f, 0.0f, 1},
      {1.0f, -1.0f, 1, 0.0f, 0.0f, 0.0f, 1},  // not above 0 is off
      {1.0f, nan, 1, 0.0f, 0.0f, 0.0f, 1},
      {-1.0f, 1.0f, 1, 1.0f, 1.0f, 1.0f, 1},  // from off (negative) a note start
  };
  for (const Case& c : cases) {
    auto m = Make(c.retrigger);
    m->SetFloat(kGateIn, c.from);
    m->RunBlock();
    m->ClearRecords();
    m->SetFloat(kGateIn, c.to);
    m->RunBlock();
    EXPECT_EQ(m->Sample(kRetrigOut, 0), c.retrig0) << c.from << " -> " << c.to;
    EXPECT_EQ(m->Sample(kRetrigOut, 1), c.retrig1) << c.from << " -> " << c.to;
    EXPECT_EQ(m->Sample(kRetrigOut, 63), c.retrig1) << c.from << " -> " << c.to;
    EXPECT_EQ(m->Sample(kSumOut, 0), c.sum) << c.from << " -> " << c.to;
    EXPECT_EQ(m->StatusesOf(kRetrigOut).size(), c.retrigAnnouncements) << c.from << " -> " << c.to;
    EXPECT_EQ(m->StatusesOf(kSumOut).size(), 1u);
    m->RunBlock();
    EXPECT_EQ(m->Sample(kRetrigOut, 0), c.retrig1) << "the drop lasts one sample";
  }
}

TEST_F(GateCombiner, DropIsAnnouncedAtTheEventAndTheNextSample) {
  // A further note while one is held, and two notes at once from off.
  for (float from : {1.0f, 0.0f}) {
    auto m = Make(1);
    m->SetFloat(kGateIn, from);
    m->RunBlock();
    m->ClearRecords();
    m->NewBuffer();
    m->Process(10);
    m->SetFloat(kGateIn, 2.0f);
    m->Process(54);
    const auto st = m->StatusesOf(kRetrigOut);
    ASSERT_EQ(st.size(), 2u) << from;
    const uint32_t at = m->clock() - 54;
    EXPECT_EQ(st[0].clock, at) << from;
    EXPECT_EQ(st[1].clock, at + 1) << from;
    EXPECT_EQ(m->Sample(kRetrigOut, 10), 0.0f) << from;
    EXPECT_EQ(m->Sample(kRetrigOut, 11), 1.0f) << from;
    EXPECT_EQ(m->Sample(kRetrigOut, 63), 1.0f) << from;
    EXPECT_EQ(m->Sample(kRetrigOut, 9), from) << from;
    EXPECT_EQ(m->Sample(kSumOut, 10), 2.0f) << from;
  }
}

TEST_F(GateCombiner, SleepsBlockSizePlusOneSamplesAfterTheLastEvent) {
  auto m = Make(1, 64);
  m->ClearRecords();
  m->SetFloat(kGateIn, 1.0f);
  m->RunBlock();  // 65 - 64 = 1
  EXPECT_TRUE(m->sleepClocks.empty());
  m->RunBlock();
  EXPECT_EQ(m->sleepClocks.size(), 1u);
  m->RunBlock();
  EXPECT_EQ(m->sleepClocks.size(), 2u);
  EXPECT_EQ(m->Sample(kSumOut, 5), 1.0f) << "still written while asleep-asking";
  m->SetFloat(kGateIn, 0.0f);
  m->RunBlock();
  EXPECT_EQ(m->sleepClocks.size(), 2u) << "the event restarted the countdown";
}

// The countdown runs out once; a host that keeps calling a sleeping module for more than 2^31
// samples keeps hearing the request on every call (both process functions count down alike).
TEST_F(GateCombiner, SleepRequestsGoOnPastTwoToTheThirtyOneSamples) {
  auto m = Make(1, zqtest::kLongRunBlock);
  m->SetFloat(kGateIn, 1.0f);  // a gate event: awake for block size + 1 samples
  m->RunBlocks(2);
  ASSERT_EQ(m->sleepClocks.size(), 1u);
  const zqtest::LongRun run = zqtest::RunPastTwoToTheThirtyOneSamples(*m);
  EXPECT_EQ(run.callsAsking, run.calls) << "every call after the countdown ran out asks to sleep";
  EXPECT_EQ(run.requests, run.calls);
  EXPECT_EQ(m->Sample(kSumOut, zqtest::kLongRunBlock - 1), 1.0f) << "the outputs are still written";
}

}  // namespace
