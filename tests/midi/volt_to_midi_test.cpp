// ZQ_Volt_to_Midi through the test host: conversions, words, streaming, clamping.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "module_test.h"

namespace {

using zqhost::Instance;
using zqhost::InstanceOptions;

enum : int32_t { kVolts = 0, kChannel, kTarget, kMidiOut, kUpdateRate };
enum : int32_t { kBend = -3, kAft = -2, kOff = -1 };

class VoltToMidi : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_Volt_to_Midi"); }
  std::unique_ptr<Instance> Make(int32_t target, int32_t channel, int32_t rate = 0, bool initial = true) {
    InstanceOptions o;
    o.initialStatusEvents = initial;
    auto m = std::make_unique<Instance>(*lib_, o);
    m->SetInt(kTarget, target, false);
    m->SetInt(kChannel, channel, false);
    m->SetInt(kUpdateRate, rate, false);
    m->SetFloat(kVolts, -77.0f, false);
    m->Startup();
    m->RunBlock();
    m->ClearRecords();
    return m;
  }
  // A static input event; the words it sent.
  std::vector<uint32_t> Static(Instance& m, float v) {
    m.ClearRecords();
    m.SetFloat(kVolts, v);
    m.RunBlock();
    std::vector<uint32_t> words;
    for (const auto& r : m.midiOut) words.push_back(r.word);
    return words;
  }
  std::unique_ptr<zqhost::Library> lib_;
};

TEST_F(VoltToMidi, DescriptionPinsAndListText) {
  ModuleDescription d;
  std::memset(&d, 0, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_Volt_to_Midi");
  EXPECT_STREQ(d.moduleId, "Volt_to_Midi_ZQ2004");
  EXPECT_EQ(d.interfaceVersion, 2230);
  EXPECT_EQ(std::strncmp(d.aboutText, "Voltage to Midi Converter\nVer:2.0\n", 34), 0) << d.aboutText;

  Instance m(*lib_);
  ASSERT_EQ(m.pins().size(), 5u);
  EXPECT_EQ(m.pins()[kVolts].name, "Volts (0-10)");
  EXPECT_EQ(m.pins()[kVolts].type, DT_FSAMPLE);
  EXPECT_EQ(m.pins()[kTarget].name, "CC#/Aft/Bend");
  EXPECT_EQ(m.pins()[kTarget].defaultText, "-2");
  EXPECT_EQ(m.pins()[kMidiOut].name, "Midi Out>");
  EXPECT_EQ(m.pins()[kMidiOut].direction, DR_OUT);
  EXPECT_EQ(m.pins()[kMidiOut].type, DT_MIDI_WORDS);
  EXPECT_EQ(m.pins()[kUpdateRate].extraText, "Realtime,Block");

  std::string expected = "OFF=-1,Bend=-3,Aft=-2," + std::string(8, '\t') + "00=0,01,02,03,04,05,06,07,08,09,";
  for (int ten = 10; ten <= 120; ten += 10) {
    expected += std::string(5, '\t');
    for (int n = ten; n < ten + 10 && n < 128; ++n) expected += std::to_string(n) + (n == 127 ? "" : ",");
  }
  EXPECT_EQ(m.pins()[kTarget].extraText, expected);
  const std::string& list = m.pins()[kTarget].extraText;
  EXPECT_EQ(list.substr(list.size() - 36), "\t\t\t\t\t120,121,122,123,124,125,126,127");
}

TEST_F(VoltToMidi, StaticConversionsAndTheirWords) {
  struct Case {
    int32_t target, channel;
    float volts;  // sample value (1.0 is 10 V)
    uint32_t word;
  };
  const Case cases[] = {
      {7, 0, 0.5f, 0xB0u | (7u << 8) | (63u << 16)},  // 5 V: floor(63.5)
      {7, 0, 1.0f, 0xB0u | (7u << 8) | (127u << 16)},
      {74, 3, 0.25f, 0xB3u | (74u << 8) | (31u << 16)},  // floor(31.75)
      {127, 15, 0.999f, 0xBFu | (127u << 8) | (126u << 16)},
      {0, 9, 0.1f, 0xB9u | (0u << 8) | (12u << 16)},
      {kAft, 2, 0.5f, 0xD2u | (63u << 8)},
      {kAft, 0, 1.0f, 0xD0u | (127u << 8)},
      {kBend, 0, 0.5f, 0xE0u | (0u << 8) | (64u << 16)},                        // 8192
      {kBend, 1, 1.0f, 0xE1u | (127u << 8) | (127u << 16)},                     // 16383, all fourteen bits
      {kBend, 0, 0.25f, 0xE0u | ((4096u & 0x7F) << 8) | ((4096u >> 7) << 16)},  // floor(4096.25)
      // Clamped to the message's range, not wrapped.
      {7, 0, -0.01f, 0xB0u | (7u << 8)},
      {7, 0, 1.5f, 0xB0u | (7u << 8) | (127u << 16)},
      {kAft, 0, -3.0f, 0xD0u},
      {kBend, 0, -0.01f, 0xE0u},
      {kBend, 0, 2.0f, 0xE0u | (127u << 8) | (127u << 16)},
      {7, 0, std::numeric_limits<float>::quiet_NaN(), 0xB0u | (7u << 8)},
      {kBend, 0, -std::numeric_limits<float>::infinity(), 0xE0u},
  };
  for (const Case& c : cases) {
    auto m = Make(c.target, c.channel);
    const auto words = Static(*m, c.volts);
    ASSERT_EQ(words.size(), 1u) << c.target << " " << c.volts;
    EXPECT_EQ(words[0], c.word) << std::hex << c.target << " " << c.volts;
    EXPECT_EQ(m->midiOut[0].clock, m->midiOut[0].sentAt);
  }
}

TEST_F(VoltToMidi, SendsOnlyOnChangeAndAfterAModeEventAlways) {
  auto m = Make(7, 0);
  EXPECT_EQ(Static(*m, 0.5f).size(), 1u);
  EXPECT_TRUE(Static(*m, 0.5f).empty());
  EXPECT_TRUE(Static(*m, 0.503f).empty()) << "63.88 is still 63";
  EXPECT_EQ(Static(*m, 0.51f).size(), 1u);
  // A mode event sends nothing, but the next input is sent even when equal to the last one.
  m->ClearRecords();
  m->SetInt(kChannel, 5);
  m->RunBlock();
  EXPECT_TRUE(m->midiOut.empty());
  const auto words = Static(*m, 0.51f);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0], 0xB5u | (7u << 8) | (64u << 16));
  // OFF: the input is ignored and the module sleeps.
  m->SetInt(kTarget, kOff);
  EXPECT_TRUE(Static(*m, 0.9f).empty());
  EXPECT_FALSE(m->sleepClocks.empty());
}

TEST_F(VoltToMidi, NothingIsSentBeforeTheStatusWordIsSet) {
  auto m = Make(7, 0, 0, /*initial=*/false);
  EXPECT_TRUE(Static(*m, 0.5f).empty());
  m->SetFloat(kVolts, 0.5f, true, PIN_STREAMING);
  m->RunBlocks(2);
  EXPECT_TRUE(m->midiOut.empty());
  m->SetInt(kTarget, 7);  // the first mode event
  EXPECT_EQ(Static(*m, 0.5f).size(), 1u);
}

TEST_F(VoltToMidi, InputStreamingBeforeTheFirstModeEventIsConvertedOnceAModeIsChosen) {
  // The host may announce the input (pin 0) before the mode pins: a streaming input must then
  // be converted as soon as the first mode event has set the status word.
  auto m = Make(7, 2, 0, /*initial=*/false);
  m->SetFloat(kVolts, 0.5f, true, PIN_STREAMING);
  m->RunBlock();
  EXPECT_TRUE(m->midiOut.empty());
  m->SetInt(kChannel, 2);  // the first mode event; the input's status is unchanged
  m->RunBlock();
  ASSERT_EQ(m->midiOut.size(), 1u);
  EXPECT_EQ(m->midiOut[0].word, 0xB2u | (7u << 8) | (63u << 16));  // floor(63.5)
  EXPECT_TRUE(m->sleepClocks.empty()) << "a streaming input keeps it awake";
}

TEST_F(VoltToMidi, InputTurningStreamingWhileOffIsConvertedWhenSwitchedOn) {
  auto m = Make(kOff, 0);
  m->SetFloat(kVolts, 0.25f);  // static while OFF: nothing
  m->SetFloat(kVolts, 1.0f, true, PIN_STREAMING);
  m->RunBlocks(2);
  EXPECT_TRUE(m->midiOut.empty());
  m->ClearRecords();
  m->SetInt(kTarget, kAft);  // the input's status is unchanged: it still streams
  m->RunBlock();
  ASSERT_EQ(m->midiOut.size(), 1u);
  EXPECT_EQ(m->midiOut[0].word, 0xD0u | (127u << 8));
  EXPECT_TRUE(m->sleepClocks.empty()) << "a streaming input keeps it awake";
}

TEST_F(VoltToMidi, StreamingRealtimeSendsEachChangeAtItsSample) {
  auto m = Make(1, 0);
  m->SetFloat(kVolts, 0.0f, true, PIN_STREAMING);
  for (int32_t i = 0; i < 1024; ++i) m->SetSample(kVolts, i, i < 10 ? 0.0f : (i < 300 ? 0.5f : 0.6f));
  m->RunBlock();
  ASSERT_EQ(m->midiOut.size(), 3u);
  const uint32_t start = m->clock() - 1024;
  EXPECT_EQ(m->midiOut[0].word, 0xB0u | (1u << 8));
  EXPECT_EQ(m->midiOut[0].clock, start);
  EXPECT_EQ(m->midiOut[1].word, 0xB0u | (1u << 8) | (63u << 16));
  EXPECT_EQ(m->midiOut[1].clock, start + 10);
  EXPECT_EQ(m->midiOut[2].word, 0xB0u | (1u << 8) | (76u << 16));  // floor(76.2)
  EXPECT_EQ(m->midiOut[2].clock, start + 300);
  EXPECT_TRUE(m->sleepClocks.empty()) << "a streaming input keeps it awake";
  // Back to static: the call only sleeps.
  m->ClearRecords();
  m->SetFloat(kVolts, 0.6f);
  m->RunBlock();
  EXPECT_TRUE(m->midiOut.empty());
  EXPECT_EQ(m->sleepClocks.size(), 1u);
}

TEST_F(VoltToMidi, StreamingBendKeepsNineBitsAndClamps) {
  struct Case {
    float volts;
    uint32_t word;
  };
  const Case cases[] = {
      {1.0f, 0xE0u | (0x60u << 8) | (127u << 16)},  // 16383 & 0x3FE0 = 16352
      {0.5f, 0xE0u | (0u << 8) | (64u << 16)},
      {1.5f, 0xE0u | (0x60u << 8) | (127u << 16)},  // clamped first
      {-0.2f, 0xE0u},
  };
  for (const Case& c : cases) {
    auto m = Make(kBend, 0);
    m->SetFloat(kVolts, c.volts, true, PIN_STREAMING);
    m->RunBlock();
    ASSERT_EQ(m->midiOut.size(), 1u) << c.volts;
    EXPECT_EQ(m->midiOut[0].word, c.word) << c.volts;
  }
  // Bend steps smaller than 32 send nothing.
  auto m = Make(kBend, 0);
  m->SetFloat(kVolts, 0.5f, true, PIN_STREAMING);
  for (int32_t i = 512; i < 1024; ++i) m->SetSample(kVolts, i, 0.5f + 20.0f / 16383.0f);
  m->RunBlock();
  EXPECT_EQ(m->midiOut.size(), 1u);
}

TEST_F(VoltToMidi, BlockRateSendsAtMostOneWordPerCallAtItsFirstSample) {
  auto m = Make(kAft, 0, 1);
  m->SetFloat(kVolts, 0.0f, true, PIN_STREAMING);
  for (int32_t i = 0; i < 1024; ++i) m->SetSample(kVolts, i, static_cast<float>(i) / 1024.0f);
  m->NewBuffer();
  m->Process(256);
  m->Process(256);
  m->Process(512);
  ASSERT_EQ(m->midiOut.size(), 3u);
  const uint32_t start = m->clock() - 1024;
  const uint32_t values[] = {0u, 31u, 63u};  // floor(127 x 0, 0.25, 0.5)
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m->midiOut[i].word, 0xD0u | (values[i] << 8));
    EXPECT_EQ(m->midiOut[i].clock, start + 256u * i);
  }
}

// With a static input there is nothing to stream: the module asks to sleep on every call, however
// long the host keeps calling.
TEST_F(VoltToMidi, SleepRequestsGoOnPastTwoToTheThirtyOneSamples) {
  InstanceOptions o;
  o.panel = false;
  o.blockSize = zqtest::kLongRunBlock;
  Instance m(*lib_, o);
  m.SetInt(kTarget, 7, false);
  m.Startup();
  m.SetFloat(kVolts, 0.5f);  // a static value: one word
  m.RunBlock();
  ASSERT_EQ(m.midiOut.size(), 1u);
  const zqtest::LongRun run = zqtest::RunPastTwoToTheThirtyOneSamples(m);
  EXPECT_EQ(run.callsAsking, run.calls) << "every call asks to sleep";
  EXPECT_TRUE(m.midiOut.empty()) << "and sends nothing";
}

// A host may call the record's process entry or the process function that opcode 13's record
// holds; while the input is static, the entry answers the calls without the function. Both ways
// the host sees the same words, clocks and requests: static and streaming input, every target,
// both update rates and calls at several buffer positions, once through each.
TEST_F(VoltToMidi, TheEntryAndTheProcessRecordShowTheHostTheSameRun) {
  auto run = [&](bool throughRecord) {
    InstanceOptions options;
    if (throughRecord) options.processCall = zqtest::ThroughProcessRecord();
    Instance m(*lib_, options);
    m.Startup();
    m.RunBlocks(3);
    m.SetFloat(kVolts, 0.5f);  // static: one word, then asleep
    m.RunBlocks(2);
    m.NewBuffer();
    for (int32_t count : {5, 0, 600, 419}) m.Process(count);
    for (int32_t i = 0; i < 1024; ++i) m.SetSample(kVolts, i, static_cast<float>(i) / 1100.0f);
    m.SendStatusEvent(kVolts, PIN_STREAMING);
    m.RunBlocks(2);
    m.SetInt(kUpdateRate, 1);
    m.RunBlocks(2);
    m.SetInt(kTarget, kBend);
    m.RunBlocks(2);
    m.SetFloat(kVolts, 0.25f);  // static again
    m.RunBlocks(3);
    m.SetInt(kTarget, kOff);
    m.RunBlocks(2);
    m.SetInt(kTarget, 7);
    m.SetFloat(kVolts, 0.75f);
    m.RunBlocks(3);
    return zqtest::ViewOf(m);
  };
  const zqtest::HostView entry = run(false);
  const zqtest::HostView record = run(true);
  EXPECT_TRUE(entry == record);
  EXPECT_EQ(entry.midi, record.midi);
  EXPECT_EQ(entry.sleeps, record.sleeps);
  EXPECT_EQ(entry.requests, record.requests);
  EXPECT_GT(entry.midi.size(), 10u) << "the run sent words";
  EXPECT_GT(entry.sleeps.size(), 8u) << "and slept";
}

}  // namespace
