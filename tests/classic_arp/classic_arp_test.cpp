// ZQ_Classic_Arp through the test host: note orders, timing, routing, mono mode, transpose, stops.
#include <cstring>
#include <string>
#include <vector>

#include "module_test.h"

namespace {

using zqhost::Instance;
using zqhost::InstanceOptions;

constexpr int32_t kMidiIn = 0, kChannel = 1, kBpm = 2, kRatio = 3, kPlayMode = 4, kArpMode = 5, kOct = 6, kVelMode = 7,
                  kHold = 8, kGate = 9, kMidiOut = 10, kTransposeChannel = 11, kTransposeMode = 12, kMono = 13,
                  kStatus = 14;

struct Note {
  uint32_t word;
  uint32_t clock;
};

std::vector<Note> Of(const Instance& m, uint32_t type) {
  std::vector<Note> out;
  for (const auto& r : m.midiOut)
    if ((r.word & 0xF0u) == type) out.push_back({r.word, r.clock});
  return out;
}
std::vector<int32_t> NoteNumbers(const std::vector<Note>& notes, size_t n) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < notes.size() && i < n; ++i) out.push_back(static_cast<int32_t>((notes[i].word >> 8) & 0x7F));
  return out;
}
uint32_t On(uint32_t note, uint32_t velocity = 100, uint32_t channel = 0) {
  return 0x90u | channel | (note << 8) | (velocity << 16);
}
uint32_t Off(uint32_t note, uint32_t channel = 0) { return 0x80u | channel | (note << 8); }

class Arp : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_Classic_Arp"); }
  // 120 BPM, ratio 1, 50 % gate unless changed; steps of 22050 samples at 44100 Hz.
  std::unique_ptr<Instance> Make(int32_t mode, int32_t span = 0) {
    auto m = std::make_unique<Instance>(*lib_);
    m->Startup();
    m->SetInt(kArpMode, mode);
    m->SetInt(kOct, span);
    m->RunBlock(0);
    m->ClearRecords();
    return m;
  }
  void RunTo(Instance& m, uint32_t clock) {
    while (m.clock() < clock) m.RunBlock(static_cast<int32_t>(std::min<uint32_t>(1024, clock - m.clock())));
  }
  std::unique_ptr<zqhost::Library> lib_;
};

TEST_F(Arp, DescriptionAndPins) {
  ModuleDescription d;
  std::memset(&d, 0, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_Classic_Arp");
  EXPECT_STREQ(d.moduleId, "Classic_Arp_ZQ2003aMid");
  EXPECT_EQ(std::string(d.aboutText).rfind("Classic Arpeggio\nVer:2.90\n", 0), 0u);
  Instance m(*lib_);
  ASSERT_EQ(m.pins().size(), 15u);
  EXPECT_EQ(m.pins()[kBpm].defaultText, "120.0");
  EXPECT_EQ(m.pins()[kBpm].extraText, "240,30,240,30");
  EXPECT_EQ(m.pins()[kArpMode].extraText, "OFF,Up,Down,Up+Down,Down+Up,Up+Down:2,Down+Up:2");
  EXPECT_EQ(m.pins()[kOct].extraText, "1=0,2=12,3=24,4=36");
  EXPECT_EQ(m.pins()[kGate].name, "Note Gate: %");
  EXPECT_EQ(m.pins()[kTransposeChannel].defaultText, "15");
  EXPECT_EQ(m.pins()[kTransposeChannel].extraText, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,OFF=255");
  EXPECT_EQ(m.pins()[kMono].extraText, "On=1,Off=0");
  EXPECT_EQ(m.pins()[kStatus].name, "Arp_Status>");
  EXPECT_EQ(m.pins()[kStatus].direction, DR_OUT);
  EXPECT_EQ(m.pins()[kStatus].type, DT_CHOICE);
  EXPECT_EQ(m.pins()[kMidiOut].direction, DR_OUT);
}

TEST_F(Arp, NoteOrdersOverCEG) {
  struct Case {
    int32_t mode, span;
    std::vector<int32_t> keys;
    std::vector<int32_t> notes;
  };
  const std::vector<int32_t> ceg = {60, 64, 67};
  const Case cases[] = {
      {1, 0, ceg, {60, 64, 67, 60, 64, 67, 60}},
      {2, 0, ceg, {60, 67, 64, 60, 67, 64, 60}},  // Down starts at the first key pressed
      {3, 0, ceg, {60, 64, 67, 64, 60, 64, 67, 64}},
      {4, 0, ceg, {60, 64, 67, 64, 60, 64, 67}},
      {5, 0, ceg, {60, 64, 67, 67, 64, 60, 60, 64, 67}},
      {6, 0, ceg, {60, 60, 64, 67, 67, 64, 60, 60}},
      {1, 12, ceg, {60, 64, 67, 72, 76, 79, 60, 64, 67}},
      {2, 12, ceg, {72, 67, 64, 60, 79, 76, 72, 67, 64}},  // in the top octave of the range
      {3, 12, ceg, {60, 64, 67, 72, 76, 79, 76, 72, 67, 64, 60, 64, 67}},
      {1, 24, ceg, {60, 64, 67, 72, 76, 79, 84, 88, 91, 60}},
      {1, 36, ceg, {60, 64, 67, 72, 76, 79, 84, 88, 91, 96, 100, 103, 60}},
      {2, 24, ceg, {84, 79, 76, 72, 67, 64, 60, 91, 88, 84}},
      {4, 12, ceg, {72, 67, 64, 60, 64, 67, 72, 76, 79, 76, 72, 67}},
      {5, 12, ceg, {60, 64, 67, 72, 76, 79, 79, 76, 72, 67, 64, 60, 60, 64}},
      {6, 12, ceg, {72, 67, 64, 60, 60, 64, 67, 72, 76, 79, 79, 76}},
      {3, 0, {60}, {60, 60, 60, 60}},  // a single note repeats in every mode
      {4, 0, {60}, {60, 60, 60, 60}},
      {5, 0, {60}, {60, 60, 60, 60}},
      {6, 0, {60}, {60, 60, 60, 60}},
      {2, 0, {60}, {60, 60, 60}},
      {3, 12, {60}, {60, 72, 60, 72, 60}},
      {5, 12, {60}, {60, 72, 72, 60, 60, 72}},
      {1, 0, {67, 60, 64}, {67, 60, 64, 67}},  // Up from the first key, then from the bottom
  };
  for (const Case& c : cases) {
    auto m = Make(c.mode, c.span);
    for (int32_t k : c.keys) m->QueueMidi(kMidiIn, On(static_cast<uint32_t>(k)));
    RunTo(*m, 22050u * static_cast<uint32_t>(c.notes.size() - 1) + 1);
    EXPECT_EQ(NoteNumbers(Of(*m, 0x90), c.notes.size()), c.notes) << "mode " << c.mode << " span " << c.span;
  }
}

TEST_F(Arp, StepsOf22050SamplesAt120BpmWithHalfStepGates) {
  auto m = Make(1);
  RunTo(*m, 1000);
  m->QueueMidi(kMidiIn, On(60, 90));
  m->QueueMidi(kMidiIn, On(64, 70));
  RunTo(*m, 1000 + 3 * 22050 + 1);
  const auto ons = Of(*m, 0x90), offs = Of(*m, 0x80);
  ASSERT_GE(ons.size(), 4u);
  ASSERT_GE(offs.size(), 4u);
  const uint32_t velocities[] = {90, 70, 90, 70};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ons[i].clock, 1000 + 22050 * i) << "the first step falls at the key's clock";
    EXPECT_EQ(ons[i].word >> 16, velocities[i]) << "Velocity Mode Note";
    EXPECT_EQ(offs[i].clock, ons[i].clock + 11025);
    EXPECT_EQ(offs[i].word, (ons[i].word & ~0xF0u) | 0x80u) << "same note and velocity";
  }
  // Constant velocity: the first key's.
  m->SetInt(kVelMode, 1);
  m->ClearRecords();
  RunTo(*m, m->clock() + 2 * 22050);
  for (const auto& n : Of(*m, 0x90)) EXPECT_EQ(n.word >> 16, 90u);
  // Beat ratio 0.5 (0.05 as volts) halves the step.
  m->SetFloat(kRatio, 0.05f);
  m->ClearRecords();
  RunTo(*m, m->clock() + 4 * 11025);
  const auto fast = Of(*m, 0x90);
  ASSERT_GE(fast.size(), 3u);
  EXPECT_EQ(fast[2].clock - fast[1].clock, 11025u);
}

TEST_F(Arp, MonoModeHoldsNoteOffsBackAndSendsTheLastOnRelease) {
  auto m = Make(1);
  m->SetInt(kMono, 1);
  m->SetFloat(kGate, 10.5f);  // 105 %
  m->QueueMidi(kMidiIn, On(60));
  m->QueueMidi(kMidiIn, On(64));
  RunTo(*m, 2 * 22050 + 100);
  EXPECT_EQ(Of(*m, 0x90).size(), 3u);
  EXPECT_TRUE(Of(*m, 0x80).empty()) << "no note-off between steps";
  m->QueueMidi(kMidiIn, Off(60));
  m->QueueMidi(kMidiIn, Off(64));
  m->RunBlock();
  const auto offs = Of(*m, 0x80);
  ASSERT_EQ(offs.size(), 1u);
  const int32_t gate = static_cast<int32_t>(22050.0 * static_cast<double>(10.5f * 0.1f));
  EXPECT_EQ(offs[0].clock, 2u * 22050u + static_cast<uint32_t>(gate));
  EXPECT_EQ((offs[0].word >> 8) & 0x7F, 60u);
  // Stopped: it sleeps on every call.
  m->ClearRecords();
  m->RunBlocks(2);
  EXPECT_EQ(m->sleepClocks.size(), 2u);
  EXPECT_TRUE(m->midiOut.empty());
}

TEST_F(Arp, TransposeChannelShiftsAndIsSwallowed) {
  auto m = Make(1);
  m->QueueMidi(kMidiIn, On(60));
  m->QueueMidi(kMidiIn, On(64));
  RunTo(*m, 22050 + 1);                    // C, E
  m->QueueMidi(kMidiIn, On(62, 100, 15));  // D on the transpose channel: +2
  m->QueueMidi(kMidiIn, Off(62, 15));
  m->QueueMidi(kMidiIn, 0x0040B5u | (15u));  // any word of that channel is swallowed
  RunTo(*m, 3 * 22050 + 1);
  EXPECT_EQ(NoteNumbers(Of(*m, 0x90), 4), (std::vector<int32_t>{60, 64, 62, 66}));
  for (const auto& r : m->midiOut) EXPECT_NE(r.word & 0x0F, 15u);

  // Reset mode restarts the arpeggio from its start on each transpose note.
  m->SetInt(kTransposeMode, 1);
  m->ClearRecords();
  m->QueueMidi(kMidiIn, On(48, 100, 15));  // -12
  RunTo(*m, m->clock() + 2 * 22050);
  EXPECT_EQ(NoteNumbers(Of(*m, 0x90), 2), (std::vector<int32_t>{48, 52}));

  // With the transpose channel equal to the arpeggio channel, that channel is swallowed whole.
  auto s = Make(1);
  s->SetInt(kTransposeChannel, 0);
  s->QueueMidi(kMidiIn, On(60));
  s->QueueMidi(kMidiIn, 0x7F07B0);
  s->RunBlocks(3);
  EXPECT_TRUE(s->midiOut.empty());
}

TEST_F(Arp, RoutingAndAllNotesOff) {
  auto m = Make(1);
  // Other channels and other messages of the arpeggio channel pass unchanged at their clock.
  m->QueueMidi(kMidiIn, On(60, 100, 3));
  m->QueueMidi(kMidiIn, 0x2000E0);
  m->QueueMidi(kMidiIn, 0x4001B0);
  m->RunBlock();
  m->SetInt(kTransposeChannel, 255);   // OFF
  m->QueueMidi(kMidiIn, 0xFFE4BCAFu);  // bits beyond the data bytes are cleared
  m->RunBlock();
  ASSERT_EQ(m->midiOut.size(), 4u);
  EXPECT_EQ(m->midiOut[3].word, 0x00643CAFu);
  EXPECT_EQ(m->midiOut[0].word, On(60, 100, 3));
  EXPECT_EQ(m->midiOut[1].word, 0x2000E0u);
  EXPECT_EQ(m->midiOut[2].word, 0x4001B0u);

  for (uint32_t controller : {123u, 120u}) {
    m->QueueMidi(kMidiIn, On(60));
    m->RunBlock();
    m->ClearRecords();
    m->QueueMidi(kMidiIn, 0xB0u | (controller << 8));
    RunTo(*m, m->clock() + 3 * 22050);
    ASSERT_EQ(m->midiOut.size(), 1u) << "passed on, and the arpeggio stops";
    EXPECT_EQ(m->midiOut[0].word, 0xB0u | (controller << 8));
    EXPECT_FALSE(m->sleepClocks.empty());
    // The key table was emptied: the same key starts a new arpeggio at once.
    m->ClearRecords();
    m->QueueMidi(kMidiIn, On(60));
    m->RunBlock();
    EXPECT_EQ(Of(*m, 0x90).size(), 1u);
    m->QueueMidi(kMidiIn, 0xB0u | (controller << 8));
    m->RunBlock();
  }

  // Arp Mode OFF passes everything.
  m->ClearRecords();
  m->SetInt(kArpMode, 0);
  m->RunBlock(0);
  ASSERT_EQ(m->midiOut.size(), 1u);
  EXPECT_EQ(m->midiOut[0].word, 0x7BB0u) << "Arp_Status> went off";
  m->ClearRecords();
  m->QueueMidi(kMidiIn, On(61));
  m->RunBlocks(30);
  ASSERT_EQ(m->midiOut.size(), 1u);
  EXPECT_EQ(m->midiOut[0].word, On(61));
}

TEST_F(Arp, StatusOutputAndAllNotesOffOnModeChanges) {
  auto m = std::make_unique<Instance>(*lib_);
  m->Startup();
  ASSERT_GE(m->StatusesOf(kStatus).size(), 1u);
  EXPECT_EQ(m->StatusesOf(kStatus)[0].status, PIN_ONE_CHANGE);
  EXPECT_EQ(m->StatusesOf(kStatus)[0].clock, 0u);
  m->SetInt(kChannel, 4);
  m->RunBlock(0);
  m->ClearRecords();
  m->SetInt(kArpMode, 3);
  m->RunBlock(0);
  EXPECT_EQ(m->IntValue(kStatus), 1);
  ASSERT_EQ(m->midiOut.size(), 1u);
  EXPECT_EQ(m->midiOut[0].word, 0x7BB4u);
  m->SetInt(kArpMode, 1);  // still on: announced, no controller
  m->RunBlock(0);
  EXPECT_EQ(m->midiOut.size(), 1u);
  EXPECT_EQ(m->StatusesOf(kStatus).size(), 2u);
  m->SetInt(kArpMode, 0);
  m->RunBlock(0);
  EXPECT_EQ(m->IntValue(kStatus), 0);
  EXPECT_EQ(m->midiOut.size(), 2u);
  m->SendStatusEvent(kPlayMode, PIN_ONE_CHANGE);
  m->RunBlock(0);
  ASSERT_EQ(m->midiOut.size(), 3u);
  EXPECT_EQ(m->midiOut[2].word, 0x7BB4u);
}

TEST_F(Arp, HoldKeepsReleasedNotesAndANewChordTakesOverOnTheBeat) {
  auto m = Make(1);
  m->SetInt(kHold, 1);
  m->QueueMidi(kMidiIn, On(60));
  m->QueueMidi(kMidiIn, On(64));
  m->RunBlock();
  m->QueueMidi(kMidiIn, Off(60));
  m->QueueMidi(kMidiIn, Off(64));
  RunTo(*m, 2 * 22050 + 1);
  EXPECT_EQ(NoteNumbers(Of(*m, 0x90), 3), (std::vector<int32_t>{60, 64, 60}));
  RunTo(*m, 2 * 22050 + 5000);
  m->QueueMidi(kMidiIn, On(70));
  RunTo(*m, 4 * 22050 + 1);
  const auto ons = Of(*m, 0x90);
  ASSERT_EQ(ons.size(), 5u);
  EXPECT_EQ(ons[3].clock, 3u * 22050u) << "no timing restart";
  EXPECT_EQ((ons[3].word >> 8) & 0x7F, 70u);
  // Hold OFF with no key down stops it.
  m->QueueMidi(kMidiIn, Off(70));
  m->SetInt(kHold, 0);
  m->ClearRecords();
  m->RunBlocks(25);
  EXPECT_TRUE(Of(*m, 0x90).empty());
}

// Mended: nothing plays faster than the minimum step, also before any tempo event and for zero or
// negative tempos, and gates of 0 or less end the note at its own clock.
TEST_F(Arp, ShortOrMissingTempoUsesTheMinimumStep) {
  InstanceOptions o;
  o.initialStatusEvents = false;
  Instance m(*lib_, o);
  m.Startup();
  m.SetInt(kArpMode, 1, false);
  m.QueueMidi(kMidiIn, On(60));
  m.RunBlock();
  auto ons = Of(m, 0x90), offs = Of(m, 0x80);
  ASSERT_EQ(ons.size(), 11u) << "steps every 100 samples from clock 0";
  ASSERT_EQ(offs.size(), 11u);
  for (size_t i = 0; i < ons.size(); ++i) {
    EXPECT_EQ(ons[i].clock, 100u * i);
    EXPECT_EQ(offs[i].clock, ons[i].clock) << "no gate yet: the note-off at the note-on's clock";
  }

  struct Case {
    float bpm, ratio, gate;
  };
  const Case cases[] = {{-12.0f, 0.1f, 5.0f}, {12.0f, 0.0f, 5.0f}, {12.0f, -0.1f, 5.0f},
                        {1e9f, 0.1f, 5.0f},   {12.0f, 0.1f, 0.0f}, {12.0f, 0.1f, -5.0f}};
  for (const Case& c : cases) {
    auto a = Make(1);
    a->SetFloat(kBpm, c.bpm);
    a->SetFloat(kRatio, c.ratio);
    a->SetFloat(kGate, c.gate);
    a->QueueMidi(kMidiIn, On(60));
    a->RunBlock();
    ons = Of(*a, 0x90);
    offs = Of(*a, 0x80);
    const bool minimum = c.gate > 0.0f;
    if (minimum) {
      EXPECT_EQ(ons.size(), 11u) << c.bpm << " " << c.ratio;
    }
    ASSERT_EQ(offs.size(), ons.size());
    for (size_t i = 0; i < ons.size(); ++i) EXPECT_GE(offs[i].clock, ons[i].clock);
    if (!minimum) {
      ASSERT_FALSE(ons.empty());
      EXPECT_EQ(offs[0].clock, ons[0].clock) << c.gate;
    }
  }
  // A tempo of 0: no step falls due after the first.
  auto z = Make(1);
  z->SetFloat(kBpm, 0.0f);
  z->QueueMidi(kMidiIn, On(60));
  z->RunBlocks(50);
  EXPECT_LE(Of(*z, 0x90).size(), 1u);
}

// A tempo that was 0 while keys were held (a tempo source not running yet) and then comes up: the
// arpeggio plays from the clock of the tempo event on the new grid instead of staying silent.
TEST_F(Arp, ArpeggioStartsWhenATempoOfZeroComesUp) {
  for (float silent : {0.0f, 1e-30f}) {
    auto m = Make(1);
    m->SetFloat(kBpm, silent);
    m->QueueMidi(kMidiIn, On(60));
    m->QueueMidi(kMidiIn, On(64));
    RunTo(*m, 30000);
    EXPECT_LE(Of(*m, 0x90).size(), 1u) << silent;
    m->ClearRecords();
    m->SetFloat(kBpm, 12.0f);  // 120 BPM: 2646000 / 12 x 0.1f = 22050.00033 samples per step
    RunTo(*m, 30000 + 3 * 22050);
    const auto ons = Of(*m, 0x90);
    ASSERT_EQ(ons.size(), 3u) << silent;
    const uint32_t clocks[] = {30000, 52050, 74100};
    const uint32_t notes[] = {64, 60, 64};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(ons[i].clock, clocks[i]) << silent << " step " << i;
      EXPECT_EQ((ons[i].word >> 8) & 0x7F, notes[i]) << silent << " step " << i;
    }
  }
}

// Mended: a tempo jump plays the overdue step once, now, and restarts the grid from there.
TEST_F(Arp, TempoJumpResynchronisesInsteadOfABurst) {
  auto m = Make(1);
  m->QueueMidi(kMidiIn, On(60));
  m->QueueMidi(kMidiIn, On(64));
  RunTo(*m, 15000);
  ASSERT_EQ(Of(*m, 0x90).size(), 1u);
  // 240 BPM at ratio 0.05: 551.25 samples per step; 27 steps would be overdue.
  m->SetFloat(kBpm, 24.0f);
  m->SetFloat(kRatio, 0.005f);
  RunTo(*m, 15000 + 2000);
  const auto ons = Of(*m, 0x90);
  ASSERT_GE(ons.size(), 4u);
  EXPECT_EQ(ons[1].clock, 15000u);
  for (size_t i = 2; i < ons.size(); ++i) {
    EXPECT_GT(ons[i].clock, ons[i - 1].clock) << "no two steps at one clock";
    EXPECT_EQ(ons[i].clock, static_cast<uint32_t>(15000.0 + 551.25 * static_cast<double>(i - 1))) << i;
  }
}

// The 32-bit sample clock wraps (after about 27 hours at 44100 Hz): a running arpeggio plays on
// across the wrap on its grid.
TEST_F(Arp, RunningArpeggioPlaysOnAcrossTheClockWrap) {
  InstanceOptions o;
  o.startClock = 0xFFFFFFFFu - 30000u;  // the wrap is 30001 samples in
  Instance m(*lib_, o);
  m.Startup();
  m.SetInt(kArpMode, 1);
  m.RunBlock(0);
  m.ClearRecords();
  const uint32_t key = m.clock();
  m.QueueMidi(kMidiIn, On(60));
  m.QueueMidi(kMidiIn, On(64));
  for (int32_t i = 0; i < 70; ++i) m.RunBlock();  // 71680 samples: steps at 0, 22050, 44100, 66150
  const auto ons = Of(m, 0x90), offs = Of(m, 0x80);
  ASSERT_EQ(ons.size(), 4u);
  ASSERT_EQ(offs.size(), 4u);
  const uint32_t steps[] = {0, 22050, 44100, 66150};
  const uint32_t notes[] = {60, 64, 60, 64};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ons[i].clock, key + steps[i]) << i;  // wraps as the clock does
    EXPECT_EQ((ons[i].word >> 8) & 0x7F, notes[i]) << i;
    EXPECT_EQ(offs[i].clock, key + steps[i] + 11025u) << i;
  }
}

// Mended: at a tempo of 0 (a tempo source without time information) or a vanishing one the gate
// does not fit the 32-bit clock. The note-off still goes out at or after the current clock, read
// as a signed difference and, away from the clock's wrap, as a plain signed or unsigned value: at
// the end of the current half of the clock's cycle, or 2^30 samples on when that end is nearer.
TEST_F(Arp, AVanishingTempoEndsItsNoteInsideTheClock) {
  struct Case {
    uint32_t start;
    float bpm;
    uint32_t off;  // the note-off's clock; the key is pressed at the start clock
  };
  const Case cases[] = {
      {0, 0.0f, 0x7FFFFFFFu},
      {0, 1e-5f, 0x7FFFFFFFu},  // a step of about 2.6e10 samples
      {1000, 0.0f, 0x7FFFFFFFu},
      {0x80000005u, 0.0f, 0xFFFFFFFFu},  // in the upper half
      {0x7FFFFFFFu - 5000u, 0.0f, 0x7FFFFFFFu - 5000u + 0x40000000u},
      {0xFFFFFFFFu - 5000u, 0.0f, 0xFFFFFFFFu - 5000u + 0x40000000u},  // across the wrap
  };
  for (const Case& c : cases) {
    InstanceOptions o;
    o.startClock = c.start;
    Instance m(*lib_, o);
    m.Startup();
    m.SetInt(kArpMode, 1);
    m.SetFloat(kBpm, c.bpm);
    m.RunBlock(0);
    m.ClearRecords();
    m.QueueMidi(kMidiIn, On(60));
    m.RunBlocks(20);
    const auto ons = Of(m, 0x90), offs = Of(m, 0x80);
    ASSERT_EQ(ons.size(), 1u) << c.start << " " << c.bpm << ": no further step falls due";
    ASSERT_EQ(offs.size(), 1u) << c.start << " " << c.bpm;
    EXPECT_EQ(ons[0].clock, c.start);
    EXPECT_EQ(offs[0].clock, c.off) << std::hex << c.start << " " << c.bpm;
    EXPECT_GE(static_cast<int32_t>(offs[0].clock - m.midiOut[0].sentAt), 0);
  }
  // Mono Mode On with a 105 % gate holds the note-off back and sends it at release, as always.
  auto mono = Make(1);
  mono->SetInt(kMono, 1);
  mono->SetFloat(kGate, 10.5f);
  mono->SetFloat(kBpm, 0.0f);
  mono->QueueMidi(kMidiIn, On(60));
  mono->RunBlocks(5);
  EXPECT_TRUE(Of(*mono, 0x80).empty());
  mono->QueueMidi(kMidiIn, Off(60));
  mono->RunBlock();
  const auto offs = Of(*mono, 0x80);
  ASSERT_EQ(offs.size(), 1u);
  EXPECT_EQ(offs[0].clock, 0x7FFFFFFFu);
}

// Mended: in mono mode a held-back note-off whose clock has passed goes out when the arpeggio stops.
TEST_F(Arp, LoweringTheTempoInMonoModeLeavesNoHangingNote) {
  auto m = Make(1);
  m->SetInt(kMono, 1);
  m->SetFloat(kGate, 10.5f);
  m->SetFloat(kBpm, 24.0f);  // 11025 samples per step
  m->QueueMidi(kMidiIn, On(60));
  RunTo(*m, 5000);
  m->SetFloat(kBpm, 3.0f);  // 30 BPM: the next step only at 88200
  RunTo(*m, 20000);         // the held-back note-off's clock (0 + 11576) has passed
  m->QueueMidi(kMidiIn, Off(60));
  m->RunBlock();
  ASSERT_EQ(Of(*m, 0x90).size(), 1u);
  const auto offs = Of(*m, 0x80);
  ASSERT_EQ(offs.size(), 1u);
  EXPECT_EQ(offs[0].clock, 20000u);
  EXPECT_EQ((offs[0].word >> 8) & 0x7F, 60u);
  // The same through Arp Hold going OFF.
  auto h = Make(1);
  h->SetInt(kMono, 1);
  h->SetInt(kHold, 1);
  h->SetFloat(kGate, 10.5f);
  h->SetFloat(kBpm, 24.0f);
  h->QueueMidi(kMidiIn, On(60));
  h->RunBlock();
  h->QueueMidi(kMidiIn, Off(60));
  RunTo(*h, 5000);
  h->SetFloat(kBpm, 3.0f);
  RunTo(*h, 30000);  // past 0 + 11576
  h->SetInt(kHold, 0);
  h->RunBlock(0);
  ASSERT_EQ(Of(*h, 0x90).size(), 1u);
  const auto hoffs = Of(*h, 0x80);
  ASSERT_GE(hoffs.size(), 1u);
  EXPECT_EQ(hoffs.back().clock, 30000u);
}

// Mended: note numbers index the tables with seven bits.
TEST_F(Arp, NoteNumbersAreMaskedToSevenBits) {
  auto m = Make(1);
  m->QueueMidi(kMidiIn, 0x64BC90u);  // data byte 0xBC: note 60
  m->QueueMidi(kMidiIn, 0x64FF90u);  // 0xFF: note 127
  m->RunBlock();
  RunTo(*m, 22050 + 1);
  EXPECT_EQ(NoteNumbers(Of(*m, 0x90), 2), (std::vector<int32_t>{60, 127}));
  m->QueueMidi(kMidiIn, 0x00BC80u);
  m->QueueMidi(kMidiIn, 0x00FF80u);
  m->ClearRecords();
  m->RunBlocks(40);
  EXPECT_TRUE(Of(*m, 0x90).empty()) << "the releases found their keys";
}

// A host may call the record's process entry or the process function that opcode 13's record
// holds; while the arpeggio does not play, the entry answers the calls without the function. Both
// ways the host sees the same requests, notes and clocks: one run of stops and starts, MIDI
// passed through while idle, hold, transpose, mono and tempo changes, once through each.
TEST_F(Arp, TheEntryAndTheProcessRecordShowTheHostTheSameRun) {
  auto run = [&](bool throughRecord) {
    InstanceOptions options;
    if (throughRecord) options.processCall = zqtest::ThroughProcessRecord();
    Instance m(*lib_, options);
    m.Startup();
    m.SetInt(kArpMode, 1);
    m.RunBlocks(3);  // not playing
    m.NewBuffer();   // idle calls at several positions
    for (int32_t count : {7, 0, 300, 717}) m.Process(count);
    m.QueueMidi(kMidiIn, On(60), m.clock() + 100);  // a key inside a block starts it
    m.QueueMidi(kMidiIn, On(64, 80), m.clock() + 2000);
    RunTo(m, 60000);
    m.QueueMidi(kMidiIn, Off(60));
    m.QueueMidi(kMidiIn, Off(64), m.clock() + 333);  // the last key: it stops
    RunTo(m, 70000);
    m.QueueMidi(kMidiIn, 0x4007B1u);  // another channel passes while idle
    m.RunBlocks(2);
    m.SetFloat(kBpm, 24.0f);  // a tempo event while idle
    m.RunBlocks(2);
    m.SetInt(kHold, 1);
    m.QueueMidi(kMidiIn, On(67));
    m.RunBlock();
    m.QueueMidi(kMidiIn, Off(67));
    RunTo(m, 120000);                             // held: still playing
    m.QueueMidi(kMidiIn, On(72), m.clock() + 5);  // a key, then a transpose note on channel 2
    m.SetInt(kTransposeChannel, 1);
    m.QueueMidi(kMidiIn, On(62, 90, 1));
    RunTo(m, 150000);
    m.SetInt(kHold, 0);  // released while held keys are up
    RunTo(m, 160000);
    m.SetInt(kMono, 1);
    m.SetFloat(kGate, 12.0f);  // 120 %: mono notes follow on
    m.QueueMidi(kMidiIn, On(55));
    RunTo(m, 200000);
    m.QueueMidi(kMidiIn, Off(55));  // the held-back note-off goes out
    RunTo(m, 210000);
    m.QueueMidi(kMidiIn, On(58));
    m.RunBlocks(3);
    m.SetInt(kArpMode, 0);  // off: stops, MIDI passes
    m.QueueMidi(kMidiIn, On(40));
    m.RunBlocks(4);
    return zqtest::ViewOf(m);
  };
  const zqtest::HostView entry = run(false);
  const zqtest::HostView record = run(true);
  EXPECT_TRUE(entry == record);
  EXPECT_EQ(entry.requests, record.requests);
  EXPECT_EQ(entry.midi, record.midi);
  EXPECT_EQ(entry.sleeps, record.sleeps);
  EXPECT_EQ(entry.statuses, record.statuses);
  EXPECT_GT(entry.midi.size(), 20u) << "the run played";
  EXPECT_GT(entry.sleeps.size(), 10u) << "and slept";
}

}  // namespace
