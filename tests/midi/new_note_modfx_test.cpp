// ZQ_Midi_New_Note_ModFX through the test host: stepping, ping-pong, resets, switching off.
#include <cmath>
#include <cstring>
#include <vector>

#include "module_test.h"

namespace {

using zqhost::Instance;

enum : int32_t { kMidiIn = 0, kChannel, kMode, kLow, kHigh, kOut, kActive, kReset };
enum : int32_t { kOff = 0, kRnd = 1, kUp2 = 2, kUp3 = 3, kUp5 = 5, kUp8 = 8, kPing3 = 9, kPing5 = 11, kPing8 = 14 };

uint32_t NoteOn(uint32_t channel, uint32_t note, uint32_t velocity) {
  return 0x90u | channel | (note << 8) | (velocity << 16);
}

class NewNote : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_Midi_New_Note_ModFX"); }

  std::unique_ptr<Instance> Make(int32_t mode, float low, float high, int32_t channel = 0) {
    auto m = std::make_unique<Instance>(*lib_);
    m->SetInt(kChannel, channel, false);
    m->SetFloat(kLow, low, false);
    m->SetFloat(kHigh, high, false);
    m->SetInt(kMode, mode, false);
    m->Startup();  // the host's first status events set channel, mode and range
    m->RunBlock();
    return m;
  }
  // Plays one note at the start of a block; the output's first sample after it.
  float Play(Instance& m, uint32_t word) {
    m.FillBuffer(kOut, -99.0f);
    m.QueueMidi(kMidiIn, word);
    m.RunBlock();
    return m.Sample(kOut, 0);
  }
  std::unique_ptr<zqhost::Library> lib_;
};

TEST_F(NewNote, DescriptionAndPins) {
  ModuleDescription d;
  std::memset(&d, 0, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_Midi_New_Note_ModFX");
  EXPECT_STREQ(d.moduleId, "Midi_New_Note_ModFX_ZQ2009");
  EXPECT_EQ(d.interfaceVersion, 2240);
  EXPECT_EQ(std::strncmp(d.aboutText, "Midi New Note Mod FX\nVer:2.90\n", 30), 0) << d.aboutText;
  EXPECT_EQ(d.moduleFlags, 0);
  ModuleDescription untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  EXPECT_EQ(lib_->GetModuleProperties(1, &untouched), 0);
  EXPECT_EQ(untouched.interfaceVersion, 0x5A5A5A5A);

  Instance m(*lib_);
  ASSERT_EQ(m.pins().size(), 8u);
  const char* names[] = {"MIDI In",      "Channel (1-16)", "Mode",   "Low (Range)",
                         "High (Range)", "New Note ModFX", "Active", "Play/Transport Reset"};
  const int32_t types[] = {DT_MIDI_WORDS, DT_CHOICE, DT_CHOICE, DT_REAL, DT_REAL, DT_FSAMPLE, DT_CHOICE, DT_FSAMPLE};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(m.pins()[i].name, names[i]);
    EXPECT_EQ(m.pins()[i].type, types[i]) << i;
    EXPECT_EQ(m.pins()[i].flags, 0);
  }
  EXPECT_EQ(m.pins()[kOut].direction, DR_OUT);
  EXPECT_EQ(m.pins()[kMode].extraText, "Off,Rnd,2+,3+,4+,5+,6+,7+,8+,3+-,4+-,5+-,6+-,7+-,8+-");
  EXPECT_EQ(m.pins()[kMode].defaultText, "2");
  EXPECT_EQ(m.pins()[kHigh].defaultText, "10");
  EXPECT_EQ(m.pins()[kActive].extraText, "OFF,ON");
  EXPECT_EQ(m.pins()[kActive].defaultText, "1");
}

// Step k of an N-step mode is Low/10 + k (High - Low)/10/(N-1); the reference steps are walked here
// with a plain bounce (ping-pong) or wrap model.
TEST_F(NewNote, StepAndPingPongSequences) {
  struct Case {
    int32_t mode;
    int32_t steps;
    bool pingPong;
    float low, high;
  };
  const Case cases[] = {
      {kUp2, 2, false, 2.0f, 6.0f},   {kUp3, 3, false, 0.0f, 10.0f},  {kUp5, 5, false, 0.0f, 10.0f},
      {kUp8, 8, false, -5.0f, 5.0f},  {kPing3, 3, true, 0.0f, 10.0f}, {kPing5, 5, true, 0.0f, 10.0f},
      {kPing8, 8, true, 10.0f, 0.0f},  // Low above High inverts the range
  };
  for (const Case& c : cases) {
    auto m = Make(c.mode, c.low, c.high);
    int32_t k = 0, dir = 1;
    for (int32_t note = 0; note < 3 * c.steps + 2; ++note) {
      const long double expected = c.low * 0.1L + k * (static_cast<long double>(c.high) - c.low) * 0.1L / (c.steps - 1);
      EXPECT_NEAR(Play(*m, NoteOn(0, 60, 100)), static_cast<double>(expected), 1e-6)
          << "mode " << c.mode << " note " << note;
      if (c.pingPong) {
        if (k + dir < 0 || k + dir >= c.steps) dir = -dir;
        k += dir;
      } else {
        k = (k + 1) % c.steps;
      }
    }
  }
}

TEST_F(NewNote, WorkedValues) {
  // "5+" over 0..10 V: 0, 2.5, 5, 7.5, 10 V and round again; "3+-" from the start: 0 1 2 1 0 1 2.
  auto five = Make(kUp5, 0.0f, 10.0f);
  for (float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.0f}) EXPECT_EQ(Play(*five, NoteOn(0, 1, 1)), v);
  auto ping = Make(kPing3, 0.0f, 10.0f);
  for (float v : {0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.5f, 1.0f}) EXPECT_EQ(Play(*ping, NoteOn(0, 1, 1)), v);
}

TEST_F(NewNote, OnlyCountedNotesChangeTheValue) {
  auto m = Make(kUp3, 0.0f, 10.0f, 4);
  EXPECT_EQ(Play(*m, NoteOn(4, 60, 100)), 0.0f);
  const uint32_t ignored[] = {
      NoteOn(4, 60, 0),                  // velocity 0
      NoteOn(3, 60, 100),                // another channel
      0x84u | (60u << 8) | (64u << 16),  // note-off
      0xB4u | (1u << 8) | (64u << 16),   // controller
  };
  for (uint32_t word : ignored) {
    m->ClearRecords();
    m->QueueMidi(kMidiIn, word);
    m->RunBlock();
    EXPECT_TRUE(m->StatusesOf(kOut).empty()) << std::hex << word;
  }
  EXPECT_EQ(Play(*m, NoteOn(4, 61, 1)), 0.5f) << "the ignored words did not step";
}

TEST_F(NewNote, NoteWritesOneBlockThenSleepsAndAnnouncesAtTheNotesClock) {
  auto m = Make(kUp3, 0.0f, 10.0f);
  m->ClearRecords();
  m->NewBuffer();
  m->QueueMidi(kMidiIn, NoteOn(0, 60, 100), m->clock() + 100);
  m->Process(1024);
  ASSERT_EQ(m->StatusesOf(kOut).size(), 1u);
  EXPECT_EQ(m->StatusesOf(kOut)[0].status, PIN_ONE_CHANGE);
  EXPECT_EQ(m->StatusesOf(kOut)[0].clock, m->clock() - 1024 + 100);
  EXPECT_TRUE(m->sleepClocks.empty());
  m->RunBlock();  // 924 + 100 samples written: the countdown of one block runs out
  EXPECT_EQ(m->sleepClocks.size(), 1u);
  m->RunBlock();
  EXPECT_EQ(m->sleepClocks.size(), 2u) << "asleep, it asks again on every call";
}

TEST_F(NewNote, ModeEventsAndResetPulsesRestartAtStepZero) {
  auto m = Make(kPing3, 0.0f, 10.0f);
  EXPECT_EQ(Play(*m, NoteOn(0, 1, 1)), 0.0f);
  EXPECT_EQ(Play(*m, NoteOn(0, 1, 1)), 0.5f);
  EXPECT_EQ(Play(*m, NoteOn(0, 1, 1)), 1.0f);  // now stepping down
  m->SetFloat(kReset, 0.1f);                   // a pulse above 0
  EXPECT_EQ(Play(*m, NoteOn(0, 1, 1)), 0.0f);
  EXPECT_EQ(Play(*m, NoteOn(0, 1, 1)), 0.5f) << "the restart steps upward";

  // A streaming reset, or one of 0 or below, changes nothing.
  m->SetFloat(kReset, 0.1f, true, PIN_STREAMING);
  EXPECT_EQ(Play(*m, NoteOn(0, 1, 1)), 1.0f);
  m->SetFloat(kReset, 0.0f);
  EXPECT_EQ(Play(*m, NoteOn(0, 1, 1)), 0.5f);
  m->SetFloat(kReset, -0.5f);
  EXPECT_EQ(Play(*m, NoteOn(0, 1, 1)), 0.0f);

  m->SetInt(kMode, kUp5);
  m->ClearRecords();
  m->RunBlock();
  EXPECT_TRUE(m->StatusesOf(kOut).empty()) << "a restart writes nothing";
  EXPECT_EQ(Play(*m, NoteOn(0, 1, 1)), 0.0f);
  EXPECT_EQ(Play(*m, NoteOn(0, 1, 1)), 0.25f);

  // A range change keeps the place in the sequence and rescales it.
  m->SetFloat(kHigh, 20.0f);
  EXPECT_EQ(Play(*m, NoteOn(0, 1, 1)), 1.0f);
}

TEST_F(NewNote, OffAndInactiveWriteZerosForOneBlockAndIgnoreNotes) {
  const int32_t switchOffs[] = {0, 1};  // 0: Mode Off, 1: Active OFF
  for (int32_t which : switchOffs) {
    auto m = Make(kUp3, 2.0f, 10.0f);
    EXPECT_EQ(Play(*m, NoteOn(0, 1, 1)), 0.2f);
    m->ClearRecords();
    if (which == 0)
      m->SetInt(kMode, kOff);
    else
      m->SetInt(kActive, 0);
    m->FillBuffer(kOut, -99.0f);
    m->RunBlock();
    EXPECT_EQ(m->StatusesOf(kOut).size(), 1u);
    EXPECT_EQ(m->Sample(kOut, 0), 0.0f);
    EXPECT_EQ(m->Sample(kOut, 1023), 0.0f);
    EXPECT_EQ(m->sleepClocks.size(), 1u);
    m->ClearRecords();
    m->QueueMidi(kMidiIn, NoteOn(0, 1, 1));
    m->RunBlock();
    EXPECT_TRUE(m->StatusesOf(kOut).empty()) << which;
  }
}

TEST_F(NewNote, SwitchedOffWhileSteppingDownAPingPongRestartsAtLowCountingUp) {
  // Active OFF then ON again with no mode or reset event between: the next note is step 0 and the
  // ones after it climb, in range, instead of counting on below Low.
  auto m = Make(kPing3, 0.0f, 10.0f);
  for (float v : {0.0f, 0.5f, 1.0f, 0.5f}) EXPECT_EQ(Play(*m, NoteOn(0, 1, 1)), v);  // now stepping down
  m->SetInt(kActive, 0);
  m->RunBlock();
  m->SetInt(kActive, 1);
  m->RunBlock();
  for (float v : {0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.5f}) EXPECT_EQ(Play(*m, NoteOn(0, 1, 1)), v);
}

TEST_F(NewNote, ModeOutsideTheListIsSilent) {
  for (int32_t mode : {15, 16, -1, 200, 32767, -32768}) {
    auto m = Make(kUp3, 0.0f, 10.0f);
    EXPECT_EQ(Play(*m, NoteOn(0, 1, 1)), 0.0f);
    m->SetInt(kMode, mode);
    m->RunBlock();
    EXPECT_EQ(m->Sample(kOut, 0), 0.0f);
    m->ClearRecords();
    m->QueueMidi(kMidiIn, NoteOn(0, 1, 1));
    m->RunBlock();
    EXPECT_TRUE(m->StatusesOf(kOut).empty()) << mode;
    m->SetInt(kMode, kUp3);  // a listed mode brings it back
    EXPECT_EQ(Play(*m, NoteOn(0, 1, 1)), 0.0f);
    EXPECT_EQ(Play(*m, NoteOn(0, 1, 1)), 0.5f);
  }
}

TEST_F(NewNote, RandomValuesStayBetweenLowAndHigh) {
  auto m = Make(kRnd, 2.0f, 6.0f);
  float previous = -1.0f;
  int32_t changes = 0;
  for (int32_t i = 0; i < 200; ++i) {
    const float v = Play(*m, NoteOn(0, 1, 1));
    EXPECT_GE(v, 0.2f);
    EXPECT_LE(v, 0.6f);
    if (v != previous) ++changes;
    previous = v;
  }
  EXPECT_GT(changes, 190);
}

// After a note the value is written for one block; then the module asks to sleep on every call,
// however long the host keeps calling.
TEST_F(NewNote, SleepRequestsGoOnPastTwoToTheThirtyOneSamples) {
  zqhost::InstanceOptions o;
  o.panel = false;
  o.blockSize = zqtest::kLongRunBlock;
  Instance m(*lib_, o);
  m.SetFloat(kLow, 2.0f, false);
  m.SetFloat(kHigh, 10.0f, false);
  m.SetInt(kMode, kUp3, false);
  m.Startup();
  m.QueueMidi(kMidiIn, NoteOn(0, 60, 100));
  m.RunBlock();
  ASSERT_EQ(m.sleepClocks.size(), 1u) << "one block after the note";
  const zqtest::LongRun run = zqtest::RunPastTwoToTheThirtyOneSamples(m);
  EXPECT_EQ(run.callsAsking, run.calls) << "every call after the countdown ran out asks to sleep";
  EXPECT_EQ(m.Sample(kOut, zqtest::kLongRunBlock - 1), 0.2f) << "the first step of 3+: Low";
}

}  // namespace
