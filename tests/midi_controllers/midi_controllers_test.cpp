// ZQ_Midi_Controllers through the test host: targets, Time and Rate ramps, statuses, reduce delay.
#include <cmath>
#include <cstring>
#include <string>

#include "module_test.h"

namespace {

using zqhost::Instance;
using zqhost::InstanceOptions;

// Pin numbers as the module declares them. Controllers 3 and 4 have no names here: their number
// pins are 9 and 11, and 20 is the last output, so the loops and checks below write those as plain
// numbers.
constexpr int32_t kMidiIn = 0, kChannel = 1, kMode = 2, kBendTime = 3, kTouchTime = 4, kCtl1 = 5, kCtl1Time = 6,
                  kCtl2 = 7, kCtl2Time = 8, kReduce = 13, kActive = 14, kBender = 15, kTouch = 16, kOut1 = 17,
                  kOut2 = 18;

// Fixture for the module's tests. It owns the loaded library and the instances are locals of the
// test bodies, so each instance is destroyed before the library it was made from.
class Controllers : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_Midi_Controllers"); }
  // Returns a running instance with controller 1 on number 7 and controller 2 on number 10. Mode
  // and tracking times keep their defaults, Time and 16 ms, which is where the 706-sample ramps at
  // 44100 Hz come from: 44.1 x 16 = 705.6.
  std::unique_ptr<Instance> Make(float rate = 44100.0f, int32_t block = 1024) {
    InstanceOptions o;
    o.sampleRate = rate;
    o.blockSize = block;
    auto m = std::make_unique<Instance>(*lib_, o);
    // Outputs are marked connected before Startup; messages for an output that is not marked are
    // ignored, as UnconnectedOutputsIgnoreTheirMessages shows.
    for (int32_t pin = kBender; pin <= 20; ++pin) m->MarkConnected(pin);
    m->Startup();
    m->SetInt(kActive, 1);
    m->SetInt(kCtl1, 7);
    m->SetInt(kCtl2, 10);
    m->RunBlock(0);
    // Drops whatever the set-up recorded, so that the tests count only statuses they cause
    // themselves.
    m->ClearRecords();
    return m;
  }
  std::unique_ptr<zqhost::Library> lib_;
};

TEST_F(Controllers, DescriptionAndPins) {
  ModuleDescription d;
  std::memset(&d, 0, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_Midi_Controllers");
  EXPECT_STREQ(d.moduleId, "Midi_Controllers_ZQ2009");
  // Only the start of the about text is compared: rfind with position 0 can match nowhere else.
  EXPECT_EQ(std::string(d.aboutText).rfind("Midi Controllers\nVer:2.90\n", 0), 0u);
  Instance m(*lib_);
  ASSERT_EQ(m.pins().size(), 21u);
  // Builds "OFF=-1,0=0,1,2" and so on up to 127. The default of -1 is therefore the OFF entry,
  // which is why Make has to pick controller numbers.
  std::string list = "OFF=-1,0=0";
  for (int n = 1; n <= 127; ++n) list += "," + std::to_string(n);
  for (int32_t pin : {5, 7, 9, 11}) {
    EXPECT_EQ(m.pins()[pin].extraText, list);
    EXPECT_EQ(m.pins()[pin].defaultText, "-1");
  }
  EXPECT_EQ(m.pins()[kCtl2Time].name, "Controller 2 Tracking (ms)");
  EXPECT_EQ(m.pins()[kCtl2Time].type, DT_REAL);
  EXPECT_EQ(m.pins()[kCtl2Time].defaultText, "16");
  EXPECT_EQ(m.pins()[20].name, "Controller 4");
  EXPECT_EQ(m.pins()[20].direction, DR_OUT);
  EXPECT_EQ(m.pins()[kReduce].extraText, "OFF,ON");
}

TEST_F(Controllers, BendAftertouchAndControllerTargets) {
  auto m = Make();
  for (int32_t pin : {kBendTime, kTouchTime, kCtl1Time, kCtl2Time}) m->SetFloat(pin, 0.0f);  // jump at once
  struct Case {
    uint32_t word;
    int32_t out;
    float value;
  };
  // Words hold the status in the low byte, then the first and second data bytes. A bend is (second
  // x 128 + first - 8192) / 8192: 0x7F7FE0 gives 16383 - 8192 = 8191, and 0x0001E0 gives 1 - 8192
  // = -8191. Other values are written as a product with 1/127, because the floats are compared
  // exactly and a division could round differently.
  const Case cases[] = {
      {0x4000E0, kBender, 0.0f},
      {0x7F7FE0, kBender, 8191.0f / 8192.0f},
      {0x0000E0, kBender, -1.0f},
      {0x0001E0, kBender, -8191.0f / 8192.0f},
      {0x0040D0, kTouch, 64.0f * (1.0f / 127.0f)},
      {0x007FD0, kTouch, 127.0f * (1.0f / 127.0f)},
      {0x7F07B0, kOut1, 127.0f * (1.0f / 127.0f)},
      {0x200AB0, kOut2, 32.0f * (1.0f / 127.0f)},
      {0xFFFFE0, kBender, 8191.0f / 8192.0f},  // data bytes are read as seven bits
  };
  for (const Case& c : cases) {
    // All cases run on one instance, so the records must be emptied for the count of one status
    // per message to hold.
    m->ClearRecords();
    m->QueueMidi(kMidiIn, c.word);
    m->RunBlock();
    EXPECT_EQ(m->Sample(c.out, 0), c.value) << std::hex << c.word;
    EXPECT_EQ(m->Sample(c.out, 1023), c.value) << std::hex << c.word;
    ASSERT_EQ(m->StatusesOf(c.out).size(), 1u);
    EXPECT_EQ(m->StatusesOf(c.out)[0].status, PIN_ONE_CHANGE);
  }
  // Other channels, unassigned controllers and other messages change nothing.
  m->ClearRecords();
  // In turn: controller 7 on another channel (low status digit 1), controller 8, which no pin
  // selects, and a note-on. The status list covers all pins, so an empty one means that no output
  // was announced.
  m->QueueMidi(kMidiIn, 0x7F07B1);
  m->QueueMidi(kMidiIn, 0x7F08B0);
  m->QueueMidi(kMidiIn, 0x7F3C90);
  m->RunBlock();
  EXPECT_TRUE(m->statuses.empty());
}

// The ramp as the running sum in double of a float step.
std::vector<float> RampReference(float from, float to, int32_t n) {
  // The step is rounded to float once, while the sum runs in double. Only n - 1 samples are
  // summed; the last is the target itself, so rounding errors cannot leave the ramp beside it.
  // From 0 to 1 with n = 4 this gives 0.25, 0.5, 0.75, 1. n must not be 0.
  const float step = (to - from) / static_cast<float>(n);
  std::vector<float> out;
  double running = from;
  for (int32_t i = 1; i < n; ++i) {
    running += step;
    out.push_back(static_cast<float>(running));
  }
  out.push_back(to);
  return out;
}

TEST_F(Controllers, TimeRampOf16msIs706SamplesEndingExactlyOnTheTarget) {
  auto m = Make();
  // Taken before the message is queued: this is the clock of the first ramp sample, to which both
  // statuses are compared.
  const uint32_t c = m->clock();
  m->QueueMidi(kMidiIn, 0x6407B0);  // controller 7 to 100
  m->RunBlock(500);
  m->RunBlock(500);  // the ramp crosses a call boundary
  const float target = 100.0f * (1.0f / 127.0f);
  // A ramp that outlasts a call carries on from its value rounded to float.
  const auto first = RampReference(0.0f, target, 706);
  // The step stays that of the whole ramp; only the running value is rounded at the call boundary.
  // first[499] is the last sample of the first call, so ref holds the remaining 706 - 500 = 206
  // samples, the target included.
  const float step = target / 706.0f;
  double running = first[499];
  std::vector<float> ref;
  for (int32_t i = 500; i < 705; ++i) ref.push_back(static_cast<float>(running += step));
  ref.push_back(target);
  ASSERT_EQ(m->StatusesOf(kOut1).size(), 2u);
  EXPECT_EQ(m->StatusesOf(kOut1)[0].status, PIN_STREAMING);
  EXPECT_EQ(m->StatusesOf(kOut1)[0].clock, c);
  EXPECT_EQ(m->StatusesOf(kOut1)[1].status, PIN_ONE_CHANGE);
  EXPECT_EQ(m->StatusesOf(kOut1)[1].clock, c + 705) << "at the clock of the last ramp sample";
  // The buffer now holds the second call, so index i is ramp sample 500 + i and the target is
  // first reached at index 205.
  for (int32_t i = 0; i < 500; ++i) ASSERT_EQ(m->Sample(kOut1, i), i < 206 ? ref[i] : target) << i;
  EXPECT_EQ(m->Sample(kOut1, 205), target);
  EXPECT_NE(m->Sample(kOut1, 204), target);
  EXPECT_TRUE(m->StatusesOf(kOut2).empty()) << "idle outputs are left alone";
}

TEST_F(Controllers, RampSamplesInOneCall) {
  auto m = Make();
  m->QueueMidi(kMidiIn, 0x6407B0);
  m->RunBlock();
  // The whole ramp fits into one call of 1024 samples, so nothing is rounded on the way and the
  // plain reference applies.
  const auto ref = RampReference(0.0f, 100.0f * (1.0f / 127.0f), 706);
  for (int32_t i = 0; i < 706; ++i) ASSERT_EQ(m->Sample(kOut1, i), ref[i]) << i;
  for (int32_t i = 706; i < 1024; ++i) ASSERT_EQ(m->Sample(kOut1, i), ref.back()) << i;
  // A second change ramps from where the first one ended.
  m->QueueMidi(kMidiIn, 0x0A07B0);
  m->RunBlock();
  // The way down from 100 to 10 is shorter than the way up, yet takes 706 samples again: in Time
  // mode the length does not depend on the distance.
  const auto down = RampReference(ref.back(), 10.0f * (1.0f / 127.0f), 706);
  for (int32_t i = 0; i < 706; ++i) ASSERT_EQ(m->Sample(kOut1, i), down[i]) << i;
}

TEST_F(Controllers, RateRampLengthFollowsTheDistance) {
  struct Case {
    uint32_t value;
    int32_t samples;
  };
  // The length is the full 706 samples scaled by the distance: 706 x 64 / 127 is about 355.8,
  // giving 356, and 706 / 127 is about 5.6, giving 6.
  const Case cases[] = {{127, 706}, {64, 356}, {1, 6}, {0, 0}};
  for (const Case& c : cases) {
    // A new instance for each case makes every ramp start at 0, so that the distance is the target
    // value itself.
    auto m = Make();
    m->SetInt(kMode, 1);
    m->QueueMidi(kMidiIn, 0xB0u | (7u << 8) | (c.value << 16));
    m->RunBlock();
    const float target = static_cast<float>(c.value) * (1.0f / 127.0f);
    const auto s = m->StatusesOf(kOut1);
    if (c.samples == 0) {  // no distance: a jump, announced once
      ASSERT_EQ(s.size(), 1u);
      EXPECT_EQ(s[0].status, PIN_ONE_CHANGE);
      continue;
    }
    ASSERT_EQ(s.size(), 2u) << c.value;
    // The first status lies on the first ramp sample and the second on the last, hence one less
    // than the length.
    EXPECT_EQ(s[1].clock - s[0].clock, static_cast<uint32_t>(c.samples - 1)) << c.value;
    const auto ref = RampReference(0.0f, target, c.samples);
    for (int32_t i = 0; i < c.samples; ++i) ASSERT_EQ(m->Sample(kOut1, i), ref[i]) << c.value << " " << i;
  }
}

// Tracking samples are the tracking time times the samples per millisecond (44.09999847412109375
// at 44100 Hz), rounded once to the nearest integer. 15 ms is 661.4999771 samples: 661, though the
// product rounded to float first would be 661.5 and give 662.
TEST_F(Controllers, TrackingSamplesRoundTheExactProductOnce) {
  struct Case {
    float rate, ms;
    int32_t samples;
  };
  // A negative time counts by its size: -15 ms gives 661 like 15 ms. At 48000 Hz, 10.51 ms is
  // 504.48 samples, so 504.
  const Case cases[] = {{44100.0f, 16.0f, 706}, {44100.0f, 15.0f, 661}, {44100.0f, -15.0f, 661},
                        {44100.0f, 5.0f, 220},  {44100.0f, 0.5f, 22},   {44100.0f, 45.0f, 1984},
                        {48000.0f, 15.0f, 720}, {48000.0f, 10.51f, 504}};
  for (const Case& c : cases) {
    auto m = Make(c.rate);
    m->SetFloat(kCtl1Time, c.ms);
    m->ClearRecords();
    m->QueueMidi(kMidiIn, 0x7F07B0);
    // The longest ramp, 1984 samples, needs more than one call of 1024. Its second status must
    // still be the one at the end: streaming is not announced again at a call boundary.
    m->RunBlocks(3);
    const auto s = m->StatusesOf(kOut1);
    ASSERT_GE(s.size(), 2u) << c.ms;
    EXPECT_EQ(s[0].status, PIN_STREAMING);
    EXPECT_EQ(s[1].status, PIN_ONE_CHANGE);
    EXPECT_EQ(static_cast<int32_t>(s[1].clock - s[0].clock), c.samples - 1) << c.rate << " Hz, " << c.ms << " ms";
  }
}

TEST_F(Controllers, RepeatedValueJumpsAndIsAnnouncedAgain) {
  auto m = Make();
  m->SetFloat(kCtl1Time, 0.0f);
  for (int i = 0; i < 3; ++i) {
    m->QueueMidi(kMidiIn, 0x4007B0);
    m->RunBlock();
  }
  m->SetFloat(kCtl1Time, 16.0f);  // Time mode: the same value again is a zero step
  m->QueueMidi(kMidiIn, 0x4007B0);
  m->RunBlock();
  // The records were not cleared in between: three jumps and the repeat make four. Had the repeat
  // started a ramp, a streaming status would be among them.
  const auto s = m->StatusesOf(kOut1);
  ASSERT_EQ(s.size(), 4u);
  for (const auto& x : s) EXPECT_EQ(x.status, PIN_ONE_CHANGE);
}

TEST_F(Controllers, SharedControllerNumberDrivesBothOutputs) {
  auto m = Make();
  m->SetInt(kCtl2, 7);
  // Each output follows its own tracking time although one message drives both: output 2 is there
  // at sample 0, output 1 at sample 705.
  m->SetFloat(kCtl2Time, 0.0f);
  m->QueueMidi(kMidiIn, 0x7F07B0);
  m->RunBlock();
  EXPECT_EQ(m->Sample(kOut2, 0), 127.0f * (1.0f / 127.0f));
  EXPECT_EQ(m->Sample(kOut1, 705), 127.0f * (1.0f / 127.0f));
}

TEST_F(Controllers, UnconnectedOutputsIgnoreTheirMessages) {
  // Made by hand because Make connects every output; here only controller 1's output is connected.
  Instance m(*lib_);
  m.MarkConnected(kOut1);
  m.Startup();
  m.SetInt(kActive, 1);
  m.SetInt(kCtl1, 7);
  m.RunBlock();
  m.ClearRecords();
  m.QueueMidi(kMidiIn, 0x4000E0);
  m.QueueMidi(kMidiIn, 0x0040D0);
  m.RunBlock();
  EXPECT_TRUE(m.statuses.empty());
  // The process function must not change either, so the bend and the aftertouch message start no
  // work at all.
  EXPECT_EQ(m.processChanges, 0);
}

// After the last ramp and one block of holding, the module waits a reduce delay past the end of
// that call and then announces and sleeps.
TEST_F(Controllers, ReduceDelayThenSettleAndSleep) {
  struct Case {
    float rate;
    int32_t reduce;
    uint32_t delay;
  };
  // Both delays are about 150 ms: 7200 samples at 48000 Hz exactly, 6614 at 44100 Hz one short of
  // 6615. The delay is the same with Reduce Messages ON and OFF.
  const Case cases[] = {{44100.0f, 1, 6614}, {44100.0f, 0, 6614}, {48000.0f, 1, 7200}};
  for (const Case& c : cases) {
    auto m = Make(c.rate, 1024);
    m->SetInt(kReduce, c.reduce);
    const uint32_t start = m->clock();
    m->QueueMidi(kMidiIn, 0x6407B0);
    m->RunBlock();  // ramp
    m->RunBlock();  // hold: the block size runs out, the deadline is set
    // Counted from the end of the second call, two blocks of 1024 after the start, not from the
    // end of the ramp.
    const uint32_t deadline = start + 2048 + c.delay;
    const auto streaming = m->StatusesOf(kOut1);
    if (c.reduce != 0) {
      ASSERT_EQ(streaming.size(), 1u) << "with Reduce Messages ON the output stays streaming";
      EXPECT_EQ(streaming[0].status, PIN_STREAMING);
    } else {
      ASSERT_EQ(streaming.size(), 2u);
    }
    m->ClearRecords();
    while (m->clock() <= deadline) m->RunBlock(1);
    // The one-sample calls have covered every clock up to and including the deadline, and the
    // clock now stands at deadline + 1. The module acts only in a call that starts past the
    // deadline, which is the next one.
    EXPECT_TRUE(m->sleepClocks.empty()) << c.rate;
    EXPECT_TRUE(m->statuses.empty());
    m->RunBlock(1);
    ASSERT_EQ(m->sleepClocks.size(), 1u) << c.rate;
    EXPECT_EQ(m->sleepClocks[0], deadline + 1);
    if (c.reduce != 0) {
      ASSERT_EQ(m->StatusesOf(kOut1).size(), 1u);
      EXPECT_EQ(m->StatusesOf(kOut1)[0].status, PIN_ONE_CHANGE);
      EXPECT_EQ(m->StatusesOf(kOut1)[0].clock, deadline + 1);
    } else {
      EXPECT_TRUE(m->statuses.empty()) << "already announced at the end of its ramp";
    }
    m->RunBlock();
    EXPECT_EQ(m->sleepClocks.size(), 2u) << "asleep: the request repeats";
  }
}

TEST_F(Controllers, ReduceMessagesKeepsAMovingControllerStreaming) {
  auto m = Make();
  m->SetInt(kReduce, 1);
  // Messages come 256 samples apart, so each 706-sample ramp is overtaken by the next before it
  // ends.
  for (uint32_t v = 10; v < 100; v += 10) {
    m->QueueMidi(kMidiIn, 0xB0u | (7u << 8) | (v << 16));
    m->RunBlock(256);
  }
  m->SetFloat(kCtl1Time, 0.0f);
  m->QueueMidi(kMidiIn, 0x0007B0);  // a jump with Reduce ON also streams
  m->RunBlock();
  // Covers the whole run: nine ramps and a jump leave a single streaming status, since the output
  // never rests long enough to be settled.
  const auto s = m->StatusesOf(kOut1);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].status, PIN_STREAMING);
  EXPECT_EQ(m->Sample(kOut1, 0), 0.0f);
}

TEST_F(Controllers, ActiveOffWritesZerosForOneBlockThenSleeps) {
  auto m = Make();
  m->SetFloat(kCtl1Time, 0.0f);
  m->QueueMidi(kMidiIn, 0x7F07B0);
  m->RunBlock();
  m->ClearRecords();
  m->SetInt(kActive, 0);
  m->RunBlock(512);
  // Every output is zeroed and announced, also those that no message has moved.
  for (int32_t pin = kBender; pin <= 20; ++pin) {
    ASSERT_EQ(m->StatusesOf(pin).size(), 1u) << pin;
    EXPECT_EQ(m->StatusesOf(pin)[0].status, PIN_ONE_CHANGE);
    EXPECT_EQ(m->Sample(pin, 511), 0.0f);
  }
  EXPECT_TRUE(m->sleepClocks.empty());
  // The countdown is one block size of 1024 samples, not one call: the first 512 leave 512, and
  // this call uses them up and asks to sleep.
  m->RunBlock(512);
  EXPECT_EQ(m->sleepClocks.size(), 1u);
  // Messages are ignored while inactive; turning it ON again starts from zero.
  m->QueueMidi(kMidiIn, 0x7F07B0);
  m->RunBlock();
  // Still the one status from switching off; the message just sent added none.
  EXPECT_EQ(m->StatusesOf(kOut1).size(), 1u);
  m->SetInt(kActive, 1);
  m->QueueMidi(kMidiIn, 0x4007B0);
  m->RunBlock();
  EXPECT_EQ(m->Sample(kOut1, 0), 64.0f * (1.0f / 127.0f)) << "a jump from 0";
}

// Switched off, the module writes zeros for one block and then asks to sleep on every call,
// however long the host keeps calling.
TEST_F(Controllers, SleepRequestsGoOnPastTwoToTheThirtyOneSamples) {
  // The block size equals the call length of the long run, so a single call uses up the countdown.
  auto m = Make(44100.0f, zqtest::kLongRunBlock);
  m->QueueMidi(kMidiIn, 0x00400AB0u);  // controller 10 to 64
  m->RunBlock();
  m->SetInt(kActive, 0);
  m->RunBlock();
  ASSERT_EQ(m->sleepClocks.size(), 1u) << "one block after switching off";
  // 2^31 / 65536 + 4 = 32772 calls. A call counts as asking only if it makes exactly one request,
  // so both a missing and a doubled request would show.
  const zqtest::LongRun run = zqtest::RunPastTwoToTheThirtyOneSamples(*m);
  EXPECT_EQ(run.callsAsking, run.calls) << "every call after the countdown ran out asks to sleep";
  // Output 2 had reached 64/127 before the switch, so a zero here shows that the old value has not
  // come back.
  EXPECT_EQ(m->Sample(kOut2, zqtest::kLongRunBlock - 1), 0.0f);
}

}  // namespace
