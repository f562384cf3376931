// YOX_MIDI_to_KBD through the test host: the older interface build, key outputs, pass-through.
#include <cstring>

#include "module_test.h"

namespace {

using zqhost::Instance;
using zqhost::InstanceOptions;

enum : int32_t { kOctave = 0, kMidiIn, kMidiOut, kFirstKey };

class MidiToKbd : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("YOX_MIDI_to_KBD"); }
  std::unique_ptr<Instance> Make(int32_t octave) {
    InstanceOptions o;
    o.panel = false;
    auto m = std::make_unique<Instance>(*lib_, o);
    m->SetInt(kOctave, octave, false);
    m->Startup();
    m->RunBlock();
    m->ClearRecords();
    return m;
  }
  void Send(Instance& m, uint32_t word) {
    m.QueueMidi(kMidiIn, word);
    m.RunBlock();
  }
  std::unique_ptr<zqhost::Library> lib_;
};

TEST_F(MidiToKbd, OlderInterfaceDescriptionAndObjects) {
  ModuleDescription d;
  std::memset(&d, 0x5A, sizeof d);
  EXPECT_EQ(lib_->GetModuleProperties(1, &d), 0);
  EXPECT_EQ(d.interfaceVersion, 2120) << "written before the index is looked at";
  uint32_t pattern;
  std::memcpy(&pattern, &d.moduleFlags, sizeof pattern);
  EXPECT_EQ(pattern, 0x5A5A5A5Au);
  std::memcpy(&pattern, &d.moduleName, sizeof pattern);
  EXPECT_EQ(pattern, 0x5A5A5A5Au);

  std::memset(&d, 0, sizeof d);
  d.moduleFlags = 7;
  d.panelFlags = 9;
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "YOX_MIDI_to_KBD");
  EXPECT_STREQ(d.moduleId, "YOX_MIDI_to_KBD");
  EXPECT_EQ(d.interfaceVersion, 2120);
  EXPECT_EQ(d.moduleFlags, 7);
  EXPECT_EQ(d.panelFlags, 9);
  EXPECT_EQ(std::strncmp(d.aboutText, "YOX_MIDI_to_KBD v1.3\n", 21), 0);

  EXPECT_EQ(lib_->MakeModule(0, 2, zqhost::HostCallback, 1), nullptr) << "no panel object";
  EXPECT_EQ(lib_->MakeModule(0, 0, zqhost::HostCallback, 1), nullptr);
  EXPECT_EQ(lib_->MakeModule(0, 3, zqhost::HostCallback, 1), nullptr);
  EXPECT_EQ(lib_->MakeModule(1, 1, zqhost::HostCallback, 1), nullptr);

  auto m = Make(36);
  EXPECT_FALSE(m->HasPanel());
  // No opcode 13 in the older interface.
  EXPECT_EQ(m->record()->opcode(m->record(), 13, 0, 0, nullptr, 0.0f), 0);

  ASSERT_EQ(m->pins().size(), 15u);
  EXPECT_EQ(m->pins()[kOctave].name, "Octave");
  EXPECT_EQ(m->pins()[kOctave].defaultText, "3");
  EXPECT_EQ(m->pins()[kOctave].extraText, "0=0,1=12,2=24,3=36,4=48,5=60,6=72,7=84,8=96,9=108");
  EXPECT_EQ(m->pins()[kMidiIn].type, DT_MIDI_WORDS);
  EXPECT_EQ(m->pins()[kMidiOut].direction, DR_OUT);
  const char* keys[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  for (int32_t k = 0; k < 12; ++k) {
    EXPECT_EQ(m->pins()[kFirstKey + k].name, keys[k]);
    EXPECT_EQ(m->pins()[kFirstKey + k].type, DT_FSAMPLE);
    EXPECT_EQ(m->pins()[kFirstKey + k].direction, DR_OUT);
  }
}

TEST_F(MidiToKbd, KeysFollowTheNotesOfTheOctave) {
  struct Step {
    uint32_t word;
    int32_t key;  // key that must now be 1.0 (-1: none)
  };
  // Octave 60 (item "5"): keys follow notes 60..71, on any channel.
  const Step steps[] = {
      {0x90u | (64u << 8) | (100u << 16), 4},  {0x90u | (64u << 8) | (0u << 16), -1},  // velocity 0
      {0x93u | (71u << 8) | (1u << 16), 11},   {0x83u | (71u << 8) | (64u << 16), -1},
      {0x9Fu | (60u << 8) | (127u << 16), 0},  {0x80u | (60u << 8), -1},
      {0x90u | (72u << 8) | (100u << 16), -1},  // outside the octave
      {0x90u | (59u << 8) | (100u << 16), -1},
  };
  auto m = Make(60);
  for (const Step& s : steps) {
    m->ClearRecords();
    Send(*m, s.word);
    for (int32_t k = 0; k < 12; ++k)
      EXPECT_EQ(m->Sample(kFirstKey + k, 0), k == s.key ? 1.0f : 0.0f) << std::hex << s.word << " key " << k;
    // Every note re-announces all twelve outputs, in pin order, and passes on.
    ASSERT_EQ(m->statuses.size(), 12u);
    for (int32_t k = 0; k < 12; ++k) EXPECT_EQ(m->statuses[k].pin, kFirstKey + k);
    ASSERT_EQ(m->midiOut.size(), 1u);
    EXPECT_EQ(m->midiOut[0].word, s.word);
    EXPECT_EQ(m->midiOut[0].pin, kMidiOut);
  }
}

TEST_F(MidiToKbd, DefaultOctaveValueFollowsNotesThreeToFourteen) {
  auto m = Make(3);
  Send(*m, 0x90u | (3u << 8) | (100u << 16));
  Send(*m, 0x90u | (14u << 8) | (100u << 16));
  EXPECT_EQ(m->Sample(kFirstKey + 0, 0), 1.0f);
  EXPECT_EQ(m->Sample(kFirstKey + 11, 0), 1.0f);
}

TEST_F(MidiToKbd, AllNotesOffOnAnyChannelClearsEveryKey) {
  auto m = Make(48);
  for (uint32_t n = 48; n < 60; ++n) Send(*m, 0x90u | (n << 8) | (100u << 16));
  for (int32_t k = 0; k < 12; ++k) ASSERT_EQ(m->Sample(kFirstKey + k, 0), 1.0f);
  m->ClearRecords();
  Send(*m, 0xBAu | (1u << 8) | (64u << 16));  // another controller: wakes, changes no key
  EXPECT_EQ(m->statuses.size(), 12u);
  EXPECT_EQ(m->Sample(kFirstKey + 5, 0), 1.0f);
  Send(*m, 0xBDu | (123u << 8));
  for (int32_t k = 0; k < 12; ++k) EXPECT_EQ(m->Sample(kFirstKey + k, 0), 0.0f);
  ASSERT_EQ(m->midiOut.size(), 2u);
  EXPECT_EQ(m->midiOut[1].word, 0xBDu | (123u << 8));
}

TEST_F(MidiToKbd, WordsPassWithTheirHighBitsStripped) {
  auto m = Make(36);
  const uint32_t words[] = {0xAB642490u, 0xFF0540C0u, 0x014000E0u, 0x804007B0u};
  for (uint32_t w : words) Send(*m, w);
  ASSERT_EQ(m->midiOut.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(m->midiOut[i].word, words[i] & 0x00FFFFFFu) << i;
  EXPECT_EQ(m->Sample(kFirstKey + 0, 0), 1.0f) << "note 36 with velocity 100 on: key C";
}

TEST_F(MidiToKbd, SystemWordsPassWithoutWakingIt) {
  auto m = Make(36);
  m->RunBlock();
  ASSERT_FALSE(m->sleepClocks.empty());
  const uint32_t words[] = {0xF8u, 0x12F0u, 0x7F7FF2u, 0xFFu};
  for (uint32_t w : words) {
    m->ClearRecords();
    Send(*m, w);
    ASSERT_EQ(m->midiOut.size(), 1u);
    EXPECT_EQ(m->midiOut[0].word, w) << "unchanged";
    EXPECT_TRUE(m->statuses.empty());
    EXPECT_EQ(m->sleepClocks.size(), 1u) << "still asleep";
  }
}

TEST_F(MidiToKbd, WordsAreUsedByTheirTypeNibbleAndDataBytes) {
  // Words that are no well-formed MIDI message are still read by their type nibble and data
  // bytes; none of them leaves the module (the kit sends well-formed words only).
  struct Case {
    uint32_t word;
    bool wakes;  // restarts the ten calls and re-announces all twelve keys
    float keyC;  // note 36 with Octave 36
  };
  const Case cases[] = {
      {0x7F7F900Fu, false, 0.0f},  // no status bit: type 0x00, touches nothing
      {0x00000000u, false, 0.0f},
      {0x0064A490u, true, 0.0f},   // note-on of "note" 0xA4: outside the octave, but it wakes
      {0x00802490u, true, 1.0f},   // note-on 36, velocity byte 0x80 (not 0): key on
      {0xFFFFFFFFu, false, 0.0f},  // system type: passes unchanged, so the kit drops it
      {0xAB4D6FFEu, false, 0.0f},
      {0x00FF90FFu, false, 0.0f},
  };
  for (const Case& c : cases) {
    auto m = Make(36);
    m->RunBlock();
    m->ClearRecords();
    Send(*m, c.word);
    EXPECT_TRUE(m->midiOut.empty()) << std::hex << c.word;
    EXPECT_EQ(m->statuses.size(), c.wakes ? 12u : 0u) << std::hex << c.word;
    EXPECT_EQ(m->sleepClocks.empty(), c.wakes) << std::hex << c.word;
    EXPECT_EQ(m->Sample(kFirstKey + 0, 0), c.keyC) << std::hex << c.word;
  }
}

TEST_F(MidiToKbd, SleepsAfterTenProcessCalls) {
  InstanceOptions o;
  o.panel = false;
  Instance m(*lib_, o);
  m.SetInt(kOctave, 36, false);
  m.Startup();
  m.RunBlock();
  EXPECT_EQ(m.sleepClocks.size(), 1u) << "the first call after Startup already sleeps";
  m.ClearRecords();
  m.QueueMidi(kMidiIn, 0x90u | (40u << 8) | (1u << 16));
  m.NewBuffer();
  for (int32_t call = 1; call <= 12; ++call) {
    m.Process(32);
    EXPECT_EQ(m.sleepClocks.size(), call < 10 ? 0u : static_cast<size_t>(call - 9)) << call;
  }
  EXPECT_EQ(m.Sample(kFirstKey + 4, 300), 1.0f);
}

// The countdown counts process calls: after the ten calls of a note it asks to sleep on every
// call, as many as a host makes in 2^31 samples of blocks of 65536 (each call here covers one
// sample of such a block: the twelve outputs need not be written 2^31 times to count calls).
TEST_F(MidiToKbd, SleepRequestsGoOnForAsManyCallsAsTwoToTheThirtyOneSamplesTake) {
  InstanceOptions o;
  o.panel = false;
  o.blockSize = zqtest::kLongRunBlock;
  Instance m(*lib_, o);
  m.SetInt(kOctave, 36, false);  // notes 36 to 47
  m.Startup();
  m.QueueMidi(kMidiIn, 0x00402890u);  // note 40 on: key E
  for (int32_t i = 0; i < 10; ++i) m.RunBlock();
  ASSERT_EQ(m.sleepClocks.size(), 1u) << "the tenth call asks";
  const zqtest::LongRun run = zqtest::RunPastTwoToTheThirtyOneSamples(m, 1);
  EXPECT_EQ(run.callsAsking, run.calls) << "every call after the countdown ran out asks to sleep";
  EXPECT_EQ(m.Sample(kFirstKey + 4, 0), 1.0f);
  EXPECT_EQ(m.Sample(kFirstKey, 0), 0.0f);
}

}  // namespace
