// ZQ_Pitch_to_Playback_Rate through the test host.
#include <cmath>
#include <cstring>

#include "module_test.h"

namespace {

using zqhost::Instance;
using zqhost::InstanceOptions;

// These are pin numbers, so they have to follow the order of the rows in DescriptionAndPins: kRate
// = 2 is the third row, "Playback Rate".
enum : int32_t { kPitch = 0, kOffset = 1, kRate = 2, kMode = 3, kActive = 4, kReverse = 5 };
// Each value is a position in the "Mode" pin's choice list, counted from 0, so kBlockStatus = 2
// selects "Block/Status".
enum : int32_t { kStep = 0, kRealtime = 1, kBlockStatus = 2, kBlockStream = 3 };

// 0.1 x 2^(10 s) at extended precision; the tables interpolate within 4e-7 of it.
float Reference(long double s) { return static_cast<float>(0.1L * std::pow(2.0L, 10.0L * s)); }
// The exact product is 107374182.4. Floats of this size are 8 apart, and the nearest one is
// 107374184.
constexpr float kTop = 107374184.0f;  // 0.1 x 2^30 in single precision

// Each test gets its own fixture and so its own lib_. Instances are built from *lib_ and live as
// locals in the test body, so they are destroyed before the library handle is.
class PitchToRate : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_Pitch_to_Playback_Rate"); }

  // Started, with the host's initial status events, then the given settings; records cleared.
  std::unique_ptr<Instance> Make(int32_t mode, bool active, bool reverse = false,
                                 InstanceOptions options = InstanceOptions()) {
    auto m = std::make_unique<Instance>(*lib_, options);
    m->Startup();
    m->SetInt(kMode, mode);
    m->SetInt(kReverse, reverse ? 1 : 0);
    m->SetInt(kActive, active ? 1 : 0);
    // Startup alone already announces "Playback Rate" once, as the inactive test shows. Clearing
    // last means later status counts cover only what the test itself causes.
    m->ClearRecords();
    return m;
  }
  // Keeps the status codes in order and drops their clocks, so comparing with one vector checks
  // the number, the order and the kind of announcements together.
  static std::vector<int32_t> RateStatuses(const Instance& m) {
    std::vector<int32_t> out;
    for (const auto& s : m.StatusesOf(kRate)) out.push_back(s.status);
    return out;
  }
  std::unique_ptr<zqhost::Library> lib_;
};

TEST_F(PitchToRate, DescriptionAndPins) {
  ModuleDescription d;
  // Zeroed first, so a field the module leaves unset is compared as zero and not as whatever was
  // on the stack.
  std::memset(&d, 0, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_Pitch_to_Playback_Rate");
  EXPECT_STREQ(d.moduleId, "Pitch_to_Playback_Rate_ZQ2007");
  // 54 is the full length of the expected text, so this is a prefix check: anything after the
  // version number may differ.
  EXPECT_EQ(std::strncmp(d.aboutText, "Pitch(Octave) to Playback Rate (Samplers etc)\nVer:2.90", 54), 0);
  EXPECT_EQ(d.moduleFlags, 0);
  EXPECT_EQ(d.panelFlags, 0);
  EXPECT_EQ(d.interfaceVersion, 2240);

  struct Row {
    const char* name;
    int32_t direction, type;
    const char* def;
    const char* list;
  };
  const Row rows[] = {
      {"Pitch (Octave) +/-30", DR_INPUT, DT_FSAMPLE, "5", ""},
      {"Pitch/Root Offset", DR_INPUT, DT_FSAMPLE, "0", ""},
      {"Playback Rate", DR_OUT, DT_FSAMPLE, "", ""},
      {"Mode", DR_INPUT, DT_CHOICE, "1", "Step,Realtime,Block/Status,Block/Stream"},
      {"Active", DR_INPUT, DT_CHOICE, "0", "OFF,ON"},
      {"Reverse?", DR_INPUT, DT_CHOICE, "0", "OFF,ON"},
  };
  Instance m(*lib_);
  // An ASSERT, because the loop below indexes six pins and must not run on a shorter list.
  ASSERT_EQ(m.pins().size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const auto& p = m.pins()[i];
    EXPECT_EQ(p.name, rows[i].name);
    EXPECT_EQ(p.direction, rows[i].direction) << i;
    EXPECT_EQ(p.type, rows[i].type) << i;
    EXPECT_EQ(p.defaultText, rows[i].def) << i;
    EXPECT_EQ(p.extraText, rows[i].list) << i;
    EXPECT_EQ(p.flags, 0) << i;
    EXPECT_NE(p.valueAddress, nullptr) << i;
  }
}

TEST_F(PitchToRate, InactiveWritesATenthAnnouncedOnceAndSleepsAfterOneBlock) {
  Instance m(*lib_);
  m.Startup();
  EXPECT_EQ(RateStatuses(m), std::vector<int32_t>{PIN_ONE_CHANGE});
  m.SetFloat(kPitch, 0.3f);
  // No rate equals -7 here, so a sample the module failed to write would show up in the checks of
  // the first, middle and last positions.
  m.FillBuffer(kRate, -7.0f);
  m.RunBlock();
  for (int32_t i : {0, 511, 1023}) EXPECT_EQ(m.Sample(kRate, i), 0.1f);
  EXPECT_EQ(m.StatusesOf(kRate).size(), 1u) << "a pitch event while inactive announces nothing";
  EXPECT_EQ(m.sleepClocks.size(), 1u);
  m.RunBlock();
  EXPECT_EQ(m.sleepClocks.size(), 2u) << "the sleep request repeats";
  EXPECT_EQ(m.Sample(kRate, 0), 0.1f);
}

// Each case sends one pitch and one offset event, and the expected rate is 0.1 x 2^(10 x sum),
// negated when reversed. For example 0.62 - 0.5 = 0.12 gives 0.1 x 2^1.2, about 0.23.
TEST_F(PitchToRate, EventSumsToRates) {
  struct Case {
    int32_t mode;
    float pitch, offset;
    bool reverse;
    float expected;
    float tolerance;  // relative; 0 means bit-exact
  };
  // Sums of exactly 0 fall on a table entry, so they are compared bit for bit; sums between
  // entries carry the interpolation error. The 2e-3 of the last two rows leaves room for a little
  // more than one interpolation step, 2^(1/512) = 1.00135, below the end of the tables.
  const Case cases[] = {
      {kStep, 0.5f, -0.5f, false, 0.1f, 0},
      {kRealtime, 0.5f, -0.5f, true, -0.1f, 0},
      {kBlockStatus, 0.5f, -0.5f, false, 0.1f, 0},
      {kBlockStream, 0.5f, -0.5f, true, -0.1f, 0},
      {kStep, 0.62f, -0.5f, false, Reference(0.62f - 0.5f), 4e-7f},
      {kBlockStatus, 0.62f, -0.5f, true, -Reference(0.62f - 0.5f), 4e-7f},
      {kStep, 0.0f, 0.1f, false, Reference(0.1f), 4e-7f},
      {kRealtime, -0.1f, 0.0f, false, Reference(-0.1f), 4e-7f},
      // Event values are held to +/-3.0: 3.7 plays entry 60 of the octave table.
      {kStep, 3.7f, 0.0f, false, kTop, 0},
      {kRealtime, -9.0f, 0.0f, false, static_cast<float>(std::ldexp(0.1L, -30)), 0},
      // Block modes read the inputs unlimited; a sum beyond the tables is held at their end
      // (finite, never a read past the octave table).
      {kBlockStatus, 3.7f, 0.0f, false, 2.0f * kTop, 2e-3f},
      {kBlockStatus, 2.9f, 2.9f, true, -2.0f * kTop, 2e-3f},
  };
  for (const Case& c : cases) {
    // A new instance for each case, so no event value, sign or announcement carries over from the
    // case before.
    auto m = Make(c.mode, true, c.reverse);
    m->SetFloat(kPitch, c.pitch);
    m->SetFloat(kOffset, c.offset);
    m->RunBlock();
    const float got = m->Sample(kRate, 0);
    if (c.tolerance == 0) {
      EXPECT_EQ(got, c.expected) << c.mode << " " << c.pitch << " " << c.offset;
    } else {
      EXPECT_NEAR(got, c.expected, std::fabs(c.expected) * c.tolerance) << c.mode << " " << c.pitch;
    }
    EXPECT_EQ(m->Sample(kRate, 1023), got);
    // The pitch and offset events come before the same block and together produce a single
    // announcement.
    EXPECT_EQ(RateStatuses(*m), std::vector<int32_t>{PIN_ONE_CHANGE});
  }
}

TEST_F(PitchToRate, ModesAndStatuses) {
  // A pitch event (streaming or not) with pitch 0 at the event and 0.1 later in the block.
  struct Case {
    int32_t mode;
    bool streaming;
    bool perSample;                 // sample 100 follows the input
    std::vector<int32_t> statuses;  // "Playback Rate" announcements of the event and first block
    bool sleeps;
  };
  const std::vector<Case> cases = {
      {kStep, false, false, {PIN_ONE_CHANGE}, true},
      {kStep, true, false, {PIN_ONE_CHANGE}, false},
      {kRealtime, false, false, {PIN_ONE_CHANGE}, true},
      {kRealtime, true, true, {PIN_STREAMING}, false},
      {kBlockStatus, false, false, {PIN_ONE_CHANGE}, true},
      {kBlockStatus, true, false, {PIN_ONE_CHANGE}, false},
      {kBlockStream, false, false, {PIN_ONE_CHANGE}, true},
      {kBlockStream, true, false, {PIN_STREAMING}, false},
      {9, true, true, {PIN_STREAMING}, false},  // outside the list: the default, "Realtime"
      {-2, false, false, {PIN_ONE_CHANGE}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.streaming ? " streaming" : ""));
    auto m = Make(c.mode, true);
    m->SetFloat(kPitch, 0.0f, true, c.streaming ? PIN_STREAMING : PIN_ONE_CHANGE);
    // Written after the event and without one of its own, so only a mode that reads the input
    // sample by sample can notice it.
    m->SetSample(kPitch, 100, 0.1f);
    m->RunBlock();
    EXPECT_EQ(m->Sample(kRate, 0), 0.1f);
    if (c.perSample) {
      // Pitch 0.1 gives 0.1 x 2^1 = 0.2. Sample 101 is back at pitch 0, which shows the change
      // lasts exactly one sample.
      EXPECT_NEAR(m->Sample(kRate, 100), 0.2f, 0.2f * 4e-7f);
      EXPECT_EQ(m->Sample(kRate, 101), 0.1f);
    } else {
      EXPECT_EQ(m->Sample(kRate, 100), 0.1f);
    }
    EXPECT_EQ(RateStatuses(*m), c.statuses);
    m->RunBlocks(2);
    // Asleep from the end of the first block's call on, asking again on every call.
    EXPECT_EQ(m->sleepClocks.size(), c.sleeps ? 3u : 0u);

    // The next block starts at 0.2: the block modes follow its first sample, the event modes
    // keep the event value.
    m->ClearRecords();
    // Pitch -0.1 gives 0.1 x 2^-1 = 0.05. No event goes with it, so the modes that work from the
    // event value must stay at 0.1.
    m->SetSample(kPitch, 0, -0.1f);
    m->RunBlock();
    const bool block = c.mode == kBlockStatus || c.mode == kBlockStream;
    // Testing perSample rather than the mode number also covers mode 9, which has to behave like
    // streaming "Realtime".
    if (block || c.perSample) {
      EXPECT_NEAR(m->Sample(kRate, 0), 0.05f, 0.05f * 4e-7f);
    } else {
      EXPECT_EQ(m->Sample(kRate, 0), 0.1f);
    }
    // "Block/Status" announces each changed block value. "Block/Stream" with a streaming input has
    // already declared its output streaming, so a new value needs no further status.
    const bool announces = block && !(c.mode == kBlockStream && c.streaming);
    EXPECT_EQ(m->StatusesOf(kRate).size(), announces ? 1u : 0u);
  }
}

TEST_F(PitchToRate, UnchangedBlockSumIsNotAnnouncedAgainUntilAnEvent) {
  auto m = Make(kBlockStatus, true);
  m->SetFloat(kPitch, 0.25f);
  m->RunBlocks(3);
  EXPECT_EQ(m->StatusesOf(kRate).size(), 1u);
  // A "Mode" event, even to the same mode, forces the next value out.
  m->SetInt(kMode, kBlockStatus);
  m->RunBlock();
  // An ASSERT, because the next line reads the second record. The records are not cleared in this
  // test, so the counts run on from 1 to 2 to 3.
  ASSERT_EQ(m->StatusesOf(kRate).size(), 2u);
  // Three blocks of 1024 samples ran before the "Mode" event, so the forced announcement belongs
  // to the very start of the fourth.
  EXPECT_EQ(m->StatusesOf(kRate)[1].clock, 3u * 1024u);
  // The sum stays at 0.25 and only the sign changes, from about 0.566 to -0.566, yet this too must
  // be announced.
  m->SetInt(kReverse, 1);
  m->RunBlock();
  EXPECT_EQ(m->StatusesOf(kRate).size(), 3u);
  EXPECT_NEAR(m->Sample(kRate, 0), -Reference(0.25f), Reference(0.25f) * 4e-7f);
}

TEST_F(PitchToRate, RealtimeLeavingStreamingAnnouncesTheEventValue) {
  auto m = Make(kRealtime, true);
  m->SetFloat(kPitch, 0.2f, true, PIN_STREAMING);
  // A ramp from -0.3 to just under 0.3, written after the event so that the samples differ from
  // the event value of 0.2.
  for (int32_t i = 0; i < 1024; ++i) m->SetSample(kPitch, i, -0.3f + i * (0.6f / 1024));
  m->RunBlock();
  for (int32_t i = 0; i < 1024; i += 37) {
    // The same float expression as in the ramp, so the reference is computed from exactly the
    // value the module was given.
    const float in = -0.3f + i * (0.6f / 1024);
    EXPECT_NEAR(m->Sample(kRate, i), Reference(in), Reference(in) * 4e-7f) << i;
  }
  EXPECT_EQ(RateStatuses(*m), std::vector<int32_t>{PIN_STREAMING});
  m->ClearRecords();
  // This event ends the stream. The output must then hold the rate of 0.1, which is 0.2, across
  // the whole block and be announced as a single change.
  m->SetFloat(kPitch, 0.1f, true, PIN_STATIC);
  m->RunBlock();
  EXPECT_EQ(RateStatuses(*m), std::vector<int32_t>{PIN_ONE_CHANGE});
  EXPECT_NEAR(m->Sample(kRate, 0), 0.2f, 0.2f * 4e-7f);
  EXPECT_EQ(m->Sample(kRate, 1023), m->Sample(kRate, 0));
}

TEST_F(PitchToRate, RealtimeSamplesBeyondTheTablesStayFinite) {
  auto m = Make(kRealtime, true, true);
  m->SetFloat(kPitch, 0.0f, true, PIN_STREAMING);
  // With the offset of 2.0, both 3.0 and 3.5 give sums past 3.4, where the tables end. The huge,
  // infinite and NaN inputs must be held inside the tables as well.
  const float hostile[] = {3.0f, 3.5f, 1e30f, -1e30f, std::nanf(""), INFINITY, -INFINITY, -3.0f};
  for (int32_t i = 0; i < 8; ++i) m->SetSample(kPitch, i, hostile[i]);
  m->SetFloat(kOffset, 2.0f, true, PIN_STREAMING);
  m->RunBlock();
  for (int32_t i = 0; i < 8; ++i) {
    const float r = m->Sample(kRate, i);
    EXPECT_TRUE(std::isfinite(r)) << i;
    // Reverse is on, so every rate is negative. Even the lowest table entry, 0.1 x 2^-30, is not
    // zero, which allows a strict comparison.
    EXPECT_LT(r, 0.0f) << i;
    EXPECT_GE(r, -2.0f * kTop) << i;
  }
  // -3.0 + 2.0 is an ordinary sum: -1.0, ten octaves down.
  EXPECT_EQ(m->Sample(kRate, 7), -std::ldexp(0.1f, -10));
}

TEST_F(PitchToRate, EventPitchIsOneVoltPerTenthBeforeTheFirstPitchEvent) {
  InstanceOptions options;
  // Without the initial events the "Active" event is the only one the module receives, so its rate
  // shows the pitch it holds from the start: 0.1 x 2^10 = 102.4.
  options.initialStatusEvents = false;
  Instance m(*lib_, options);
  m.Startup();
  m.SetInt(kActive, 1);
  m.RunBlock();
  EXPECT_EQ(m.Sample(kRate, 0), std::ldexp(0.1f, 10)) << "event pitch 1.0 until a pitch event";
}

TEST_F(PitchToRate, InstancesShareTheTablesAndDoNotDisturbEachOther) {
  auto a = Make(kStep, true);
  a->SetFloat(kPitch, 0.37f);
  a->RunBlock();
  const float first = a->Sample(kRate, 0);
  // b runs reversed, with the same pitch, between the two runs of a. If the instances shared a
  // sign or changed each other's table entries, the second rate of a would differ from the first.
  auto b = Make(kStep, true, true);
  b->SetFloat(kPitch, 0.37f);
  b->RunBlock();
  a->SetFloat(kPitch, 0.37f);
  a->RunBlock();
  EXPECT_EQ(a->Sample(kRate, 0), first);
  EXPECT_EQ(b->Sample(kRate, 0), -first);
  // The two comparisons above only relate the rates to each other; this one ties them to the true
  // value, so equal but wrong results cannot pass.
  EXPECT_NEAR(first, Reference(0.37f), Reference(0.37f) * 4e-7f);
}

TEST_F(PitchToRate, ActiveOffReturnsToIdle) {
  auto m = Make(kRealtime, true);
  m->SetFloat(kPitch, 0.2f, true, PIN_STREAMING);
  m->RunBlock();
  // Drops the PIN_STREAMING record of the active block, leaving only what switching off announces.
  m->ClearRecords();
  m->SetInt(kActive, 0);
  m->RunBlock();
  EXPECT_EQ(m->Sample(kRate, 0), 0.1f);
  EXPECT_EQ(m->Sample(kRate, 1023), 0.1f);
  EXPECT_EQ(RateStatuses(*m), std::vector<int32_t>{PIN_ONE_CHANGE});
  EXPECT_EQ(m->sleepClocks.size(), 1u) << "idle sleeps after one block even with a streaming input";
}

// Active in "Step" with static inputs, the converter writes its rate for one block after the event
// and then asks to sleep on every call, however long the host keeps calling.
TEST_F(PitchToRate, SleepRequestsGoOnPastTwoToTheThirtyOneSamples) {
  InstanceOptions o;
  o.panel = false;
  o.blockSize = zqtest::kLongRunBlock;
  auto m = Make(kStep, true, false, o);
  m->SetFloat(kPitch, 0.75f);
  m->SetFloat(kOffset, -0.25f);
  m->RunBlock();
  // Checked before the long run, so that run starts with the module already asking to sleep and
  // every later call can be expected to ask again.
  ASSERT_EQ(m->sleepClocks.size(), 1u) << "one block after the last event";
  const zqtest::LongRun run = zqtest::RunPastTwoToTheThirtyOneSamples(*m);
  EXPECT_EQ(run.callsAsking, run.calls) << "every call after the countdown ran out asks to sleep";
  // 0.75 - 0.25 = 0.5 is five whole octaves above 0.1, so no interpolation error enters and the
  // comparison can be exact. Reading the last sample shows the rate is still in place after the
  // long run.
  EXPECT_EQ(m->Sample(kRate, zqtest::kLongRunBlock - 1), 3.2f) << "sum 0.5: 0.1 x 2^5, a table entry";
}

}  // namespace
