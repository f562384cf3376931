// ZQ_Pitch_General_Latch through the test host: rising gates, bit-exact latching, sleep.
#include <cstring>

#include "module_test.h"

namespace {

using zqhost::Instance;
using zqhost::InstanceOptions;

// Drives the latch by setting its gate, pitch and offset pins, running blocks and comparing the
// output, its statuses and the sleep requests. A gate going from zero or below to above zero makes
// the module take pitch plus offset and hold the sum until the next such rise. Make loads the pins
// and calls Startup but runs no block, so each test chooses what the first call sees.
// ClearRecords, where used, separates the records of the lead-in from those being counted.
enum : int32_t { kGate = 0, kPitch, kOffset, kOut };

class Latch : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_Pitch_General_Latch"); }
  std::unique_ptr<Instance> Make(float gate, float pitch, float offset, int32_t blockSize = 64) {
    InstanceOptions o;
    o.blockSize = blockSize;
    auto m = std::make_unique<Instance>(*lib_, o);
    // The pins are loaded before Startup so that the first call already finds them; a gate of 0.5
    // given here latches in the first block.
    m->SetFloat(kGate, gate, false);
    m->SetFloat(kPitch, pitch, false);
    m->SetFloat(kOffset, offset, false);
    m->Startup();
    return m;
  }
  // Held by the fixture so that the library outlasts the Instances a test builds from it.
  std::unique_ptr<zqhost::Library> lib_;
};

TEST_F(Latch, Description) {
  ModuleDescription d;
  std::memset(&d, 0, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_Pitch_General_Latch");
  EXPECT_STREQ(d.moduleId, "Pitch_Latch_by_Gate_ZQ2007");
  // Compares the first 48 characters, up to and including the second newline; text after them is
  // not checked.
  EXPECT_EQ(std::strncmp(d.aboutText, "Pitch/General Latch by Midi_to_CV:Gate\nVer:2.90\n", 48), 0);
  Instance m(*lib_);
  ASSERT_EQ(m.pins().size(), 4u);
  const char* names[] = {"Midi_to_CV:Gate", "Pitch/Signal", "Offset", "Latched Out"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m.pins()[i].name, names[i]);
    EXPECT_EQ(m.pins()[i].type, DT_FSAMPLE);
    EXPECT_EQ(m.pins()[i].defaultText, "");
  }
}

TEST_F(Latch, GateHighAtTheFirstCallLatchesAtOnce) {
  auto m = Make(0.5f, 0.3f, 0.25f);
  m->RunBlock();
  EXPECT_EQ(m->Sample(kOut, 0), 0.3f + 0.25f);
  EXPECT_EQ(m->Sample(kOut, 63), 0.3f + 0.25f);
  ASSERT_EQ(m->StatusesOf(kOut).size(), 1u);
  EXPECT_EQ(m->StatusesOf(kOut)[0].status, PIN_ONE_CHANGE);
}

TEST_F(Latch, BitPatternsAndGateLevels) {
  struct Case {
    uint32_t gateBits, pitchBits, offsetBits;
    bool latches;
    uint32_t out;
  };
  // 0x3F000000 is 0.5 and 0xBF800000 is -1.0, so gates are judged by sign and value. Plain
  // addition of +0.0 would turn a pitch of -0.0 into +0.0 and quiet the signalling NaN; the first
  // two rows therefore require the pitch bits to come through untouched.
  const Case cases[] = {
      {0x3F000000u, 0x80000000u, 0x00000000u, true, 0x80000000u},  // -0.0 kept by an offset of 0.0
      {0x3F000000u, 0x7FA00001u, 0x00000000u, true, 0x7FA00001u},  // even a signalling NaN
      {0x80000000u, 0x3E99999Au, 0x00000000u, false, 0u},          // a gate of -0.0 is low
      {0xBF800000u, 0x3E99999Au, 0x00000000u, false, 0u},
      {0x00000001u, 0x3E99999Au, 0x3E800000u, true, 0x3F0CCCCDu},  // the smallest positive gate; 0.3 + 0.25
      {0x3F800000u, 0x80000000u, 0x80000000u, true, 0x80000000u},  // -0.0 + -0.0
  };
  for (const Case& c : cases) {
    // Each row starts with a block at a low gate, so the next block can see a rise; rows that do
    // not latch expect the initial 0.
    auto m = Make(0.0f, 0.0f, 0.0f);
    m->SetSampleBits(kGate, 0, 0);
    m->RunBlock();
    for (int32_t i = 0; i < 64; ++i) {
      // Stored as integers, since handing a signalling NaN over as a float can quiet it.
      m->SetSampleBits(kGate, i, c.gateBits);
      m->SetSampleBits(kPitch, i, c.pitchBits);
      m->SetSampleBits(kOffset, i, c.offsetBits);
    }
    m->ClearRecords();
    // Writing samples directly tells the module nothing, so the gate event is sent by hand.
    m->SendStatusEvent(kGate, PIN_ONE_CHANGE);
    m->RunBlock();
    EXPECT_EQ(m->SampleBits(kOut, 0), c.out) << std::hex << c.gateBits << " " << c.pitchBits;
    EXPECT_EQ(m->SampleBits(kOut, 63), c.out);
    EXPECT_EQ(m->StatusesOf(kOut).size(), c.latches ? 1u : 0u) << std::hex << c.gateBits;
  }
}

TEST_F(Latch, HoldsWhileTheGateStaysHigh) {
  auto m = Make(0.0f, 0.2f, 0.0f);
  m->RunBlock();
  m->SetFloat(kGate, 1.0f);
  m->RunBlock();
  EXPECT_EQ(m->Sample(kOut, 0), 0.2f);
  m->SetFloat(kPitch, 0.9f);  // pitch and offset events do not wake it and do not latch
  m->SetFloat(kOffset, 0.1f);
  // This gate event does reach the module, but the gate was already high, so there is no rise and
  // 0.2 stays.
  m->SetFloat(kGate, 1.0f);
  m->RunBlock();
  EXPECT_EQ(m->Sample(kOut, 0), 0.2f);
  m->SetFloat(kGate, 0.0f);
  // The low gate needs a block of its own; without it the next 1.0 would follow a high gate and
  // not latch.
  m->RunBlock();
  m->SetFloat(kGate, 1.0f);
  m->RunBlock();
  EXPECT_EQ(m->Sample(kOut, 0), 0.9f + 0.1f);
}

TEST_F(Latch, StaticGateSleepsAfterBlockSizePlusOne) {
  auto m = Make(0.0f, 0.2f, 0.0f, 64);
  m->RunBlock();
  m->ClearRecords();
  m->SetFloat(kGate, 1.0f);
  m->RunBlock();  // 65 - 64 = 1
  EXPECT_TRUE(m->sleepClocks.empty());
  // 1 - 64 = -63: the countdown has run out, so this block brings the first request.
  m->RunBlock();
  EXPECT_EQ(m->sleepClocks.size(), 1u);
  m->RunBlock();
  EXPECT_EQ(m->sleepClocks.size(), 2u) << "then only sleeps";
  m->SetFloat(kPitch, 0.5f);
  m->RunBlock();
  EXPECT_EQ(m->sleepClocks.size(), 3u) << "a pitch event does not wake it";
}

TEST_F(Latch, StreamingGateIsWatchedForeverAndSeenAtCallStarts) {
  auto m = Make(0.0f, 0.2f, 0.0f, 64);
  m->SetFloat(kGate, 0.0f, true, PIN_STREAMING);
  // 50 blocks are 3200 samples, far more than the 65 after which a static gate lets the module
  // sleep.
  m->RunBlocks(50);
  EXPECT_TRUE(m->sleepClocks.empty()) << "never deaf to a streaming gate";
  // A rise inside a call is seen at the first sample of the next call.
  for (int32_t i = 30; i < 64; ++i) m->SetSample(kGate, i, 1.0f);
  m->SetFloat(kPitch, 0.7f, false);
  m->ClearRecords();
  m->RunBlock();
  EXPECT_TRUE(m->StatusesOf(kOut).empty());
  // Ten samples after the rise at 30 the output is still the unlatched 0.
  EXPECT_EQ(m->Sample(kOut, 40), 0.0f);
  m->FillBuffer(kGate, 1.0f);
  m->RunBlock();
  EXPECT_EQ(m->Sample(kOut, 0), 0.7f);
  EXPECT_EQ(m->StatusesOf(kOut).size(), 1u);
}

// The countdown runs out once; a host that keeps calling for any length of time keeps hearing
// the request.
TEST_F(Latch, SleepRequestsGoOnPastTwoToTheThirtyOneSamples) {
  auto m = Make(0.0f, 0.3f, 0.0f, zqtest::kLongRunBlock);
  m->SetFloat(kGate, 0.6f);  // a gate event: awake for block size + 1 samples
  // The first block leaves 1 sample of the countdown and the second uses it up, hence exactly one
  // request before the long run.
  m->RunBlocks(2);
  ASSERT_EQ(m->sleepClocks.size(), 1u);
  const zqtest::LongRun run = zqtest::RunPastTwoToTheThirtyOneSamples(*m);
  EXPECT_EQ(run.callsAsking, run.calls) << "every call after the countdown ran out asks to sleep";
  EXPECT_EQ(m->Sample(kOut, zqtest::kLongRunBlock - 1), 0.3f);
}

}  // namespace
