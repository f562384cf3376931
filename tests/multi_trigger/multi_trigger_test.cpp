// ZQ_GUI_Midi_Multi_Trigger24 through the test host: MIDI to animation pins, panel presses to notes.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "module_test.h"

namespace {

using zqhost::Instance;

// The fixed pins come first, then 25 slots of three pins each at 4 to 78, then the 25 animation
// pins at 79 to 103.
constexpr int32_t kMidiIn = 0, kThrough = 1, kMidiOut = 2, kShift = 3;
constexpr int32_t kAnimation = 79;
// Slots count from 0 here while the pin names count from 1: slot 24 gives pin 4 + 3 * 24 = 76,
// named "25: Midi Note".
int32_t NotePin(int32_t slot) { return 4 + 3 * slot; }
int32_t VelocityPin(int32_t slot) { return 5 + 3 * slot; }
int32_t ChannelPin(int32_t slot) { return 6 + 3 * slot; }

// Panel values travel as int32_t, so a float is handed over as its bit pattern. memcpy copies the
// bytes without breaking the aliasing rules; 1.0f becomes 0x3F800000.
int32_t Bits(float f) {
  int32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}
const int32_t kOne = Bits(1.0f);
const int32_t kZero = Bits(0.0f);

// Gives each test a freshly started module with its panel running. Tests drive it from two sides,
// Press for the panel and Midi for the input pin, then read what was sent in midiOut and where the
// animation stands through PanelValue.
class MultiTrigger : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = zqtest::LoadDeliverable("ZQ_GUI_Midi_Multi_Trigger24");
    m_ = std::make_unique<Instance>(*lib_);
    m_->Startup();
    m_->PanelStartup();
    // Through is ON by default and would copy each input word to midiOut. It is turned off so that
    // midiOut holds only notes the slots send; the records of the startup are then dropped.
    m_->SetInt(kThrough, 0);
    m_->RunBlock();
    m_->ClearRecords();
  }
  // Sets the pins without running a block. The channel is zero-based: 9 means MIDI channel 10.
  void SetSlot(int32_t slot, int32_t note, int32_t velocity, int32_t channel) {
    m_->SetInt(NotePin(slot), note);
    m_->SetInt(VelocityPin(slot), velocity);
    m_->SetInt(ChannelPin(slot), channel);
  }
  // The user moves a slot's animated control on the panel.
  void Press(int32_t slot, float value) {
    // Tests that only want to prepare a pin, not press it, call SetPanelValue themselves with
    // false as the last argument.
    m_->SetPanelValue(kAnimation + slot, Bits(value));
    m_->RunBlock();
  }
  // The word is packed as status | data1 << 8 | data2 << 16, so 0x643C90 is a note-on for note 60
  // with velocity 100.
  void Midi(uint32_t word) {
    m_->QueueMidi(kMidiIn, word);
    m_->RunBlock();
  }
  // lib_ is declared before m_ so that the instance, built from the library, is destroyed first.
  std::unique_ptr<zqhost::Library> lib_;
  std::unique_ptr<Instance> m_;
};

TEST_F(MultiTrigger, DescriptionAndGeneratedPins) {
  ModuleDescription d;
  // Filling with 0xCD shows which fields the module leaves alone: both flag words must still read
  // 0xCDCDCDCD after the call.
  std::memset(&d, 0xCD, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_GUI_Midi_Multi_Trigger24");
  EXPECT_STREQ(d.moduleId, "GUI_Midi_Multi_Trigger_24_ZQ2010");
  // rfind with position 0 tests for a prefix, so the rest of the about text is free to change.
  EXPECT_EQ(std::string(d.aboutText).rfind("GUI Midi Multi Trigger\nVer:3.00\n", 0), 0u);
  EXPECT_EQ(d.interfaceVersion, 2240);
  EXPECT_EQ(static_cast<uint32_t>(d.moduleFlags), 0xCDCDCDCDu);
  EXPECT_EQ(static_cast<uint32_t>(d.panelFlags), 0xCDCDCDCDu);

  const auto& pins = m_->pins();
  // 104 = 4 fixed pins + 25 * 3 slot pins + 25 animation pins.
  ASSERT_EQ(pins.size(), 104u);
  EXPECT_EQ(pins[0].name, "MIDI In");
  EXPECT_EQ(pins[0].type, DT_MIDI_WORDS);
  EXPECT_EQ(pins[1].name, "Midi Through? (in->out)");
  EXPECT_EQ(pins[1].defaultText, "1");
  EXPECT_EQ(pins[1].extraText, "OFF,ON");
  EXPECT_EQ(pins[2].name, "Midi Out");
  EXPECT_EQ(pins[2].direction, DR_OUT);
  EXPECT_EQ(pins[3].name, "GUI Note Shift");
  EXPECT_EQ(pins[3].flags, 0x4000);
  // Only the first entry carries an explicit number; the later ones are bare labels.
  std::string shift = "-24=-24";
  for (int s = -23; s <= 24; ++s) shift += "," + std::to_string(s);
  EXPECT_EQ(pins[3].extraText, shift);

  std::string velocities = "1=1";
  for (int v = 2; v <= 127; ++v) velocities += "," + std::to_string(v);
  const std::string notes = pins[4].extraText;
  EXPECT_EQ(notes.rfind("Off=-1,C-1=0,C#-1,D-1,", 0), 0u) << notes;
  EXPECT_EQ(notes.substr(notes.size() - 7), ",F#9,G9") << notes;
  EXPECT_EQ(std::count(notes.begin(), notes.end(), ','), 128);  // Off plus 128 notes

  struct Row {
    int32_t pin;
    std::string name, defaultText;
    int32_t type, flags;
  };
  // First and last slot of each group, which pins down both the stride of 3 and where the
  // animation pins begin.
  const Row rows[] = {
      {4, "1: Midi Note", "-1", DT_CHOICE, 0x4000},
      {5, "1: Velocity", "90", DT_CHOICE, 0x4000},
      {6, "1: Channel", "0", DT_CHOICE, 0x4000},
      {76, "25: Midi Note", "-1", DT_CHOICE, 0x4000},
      {77, "25: Velocity", "90", DT_CHOICE, 0x4000},
      {78, "25: Channel", "0", DT_CHOICE, 0x4000},
      {79, "1: Note Trigger (animation)", "", DT_REAL, 0x400},
      {103, "25: Note Trigger (animation)", "", DT_REAL, 0x400},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(pins[r.pin].name, r.name) << r.pin;
    EXPECT_EQ(pins[r.pin].defaultText, r.defaultText) << r.pin;
    EXPECT_EQ(pins[r.pin].type, r.type) << r.pin;
    EXPECT_EQ(pins[r.pin].flags, r.flags) << r.pin;
    EXPECT_EQ(pins[r.pin].direction, DR_INPUT) << r.pin;
  }
  // The long choice lists must be the same for all 25 slots, so they are compared with the lists
  // of slot 0 and those built above.
  for (int32_t k = 0; k < 25; ++k) {
    EXPECT_EQ(pins[NotePin(k)].extraText, notes);
    EXPECT_EQ(pins[VelocityPin(k)].extraText, velocities);
    EXPECT_EQ(pins[ChannelPin(k)].extraText, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
    EXPECT_EQ(pins[ChannelPin(k)].name, std::to_string(k + 1) + ": Channel");
  }
}

TEST_F(MultiTrigger, PanelPressAndReleaseSendTheSlotsNotes) {
  // Slot 3: note 64, velocity 90, channel 10, shift +2.
  SetSlot(2, 64, 90, 9);
  m_->SetInt(kShift, 2);
  Press(2, 1.0f);
  ASSERT_EQ(m_->midiOut.size(), 1u);
  // Velocity 90 is 0x5A, note 64 + 2 is 0x42, and 0x99 is a note-on for channel value 9.
  EXPECT_EQ(m_->midiOut[0].word, 0x5A4299u);
  EXPECT_EQ(m_->midiOut[0].pin, kMidiOut);
  // The note is stamped with the clock at which it was sent, without any delay.
  EXPECT_EQ(m_->midiOut[0].clock, m_->midiOut[0].sentAt);
  Press(2, 0.0f);
  ASSERT_EQ(m_->midiOut.size(), 2u);
  // The release goes out as a real note-off (0x89) with the fixed velocity 0x40, not the slot's
  // 90.
  EXPECT_EQ(m_->midiOut[1].word, 0x404289u);

  // Values at the boundary, and one that does not compare, release.
  struct Case {
    float value;
    uint32_t word;
  };
  // Only a value greater than 0.5 presses. 0.5 itself is a release, and NaN is one too because its
  // comparison is false. The first case releases a slot that is already released and still sends a
  // note-off.
  const Case cases[] = {
      {0.5f, 0x404289u},  {0.50001f, 0x5A4299u}, {std::numeric_limits<float>::quiet_NaN(), 0x404289u},
      {-1.0f, 0x404289u}, {10.0f, 0x5A4299u},
  };
  for (const Case& c : cases) {
    m_->ClearRecords();
    Press(2, c.value);
    ASSERT_EQ(m_->midiOut.size(), 1u) << c.value;
    EXPECT_EQ(m_->midiOut[0].word, c.word) << c.value;
  }
}

TEST_F(MultiTrigger, VelocityIsClampedIntoTheDataByte) {
  struct Case {
    int32_t velocity;
    uint32_t sent;
  };
  // 0 would read as a note-off; 128 and more would spill into bit 23 and above.
  const Case cases[] = {{0, 1}, {-5, 1}, {1, 1}, {127, 127}, {128, 127}, {300, 127}, {-32768, 1}, {32767, 127}};
  for (const Case& c : cases) {
    m_->ClearRecords();
    SetSlot(0, 60, c.velocity, 0);
    Press(0, 1.0f);
    // The slot is never released between cases, yet one message is expected: a new velocity alone
    // does not make it another note, so no note-off comes first.
    ASSERT_EQ(m_->midiOut.size(), 1u) << c.velocity;
    // 0x3C90 holds note 60 and the note-on status; velocity 300, for example, is sent as 127 and
    // gives 0x7F3C90.
    EXPECT_EQ(m_->midiOut[0].word, 0x3C90u | (c.sent << 16)) << c.velocity;
  }
}

TEST_F(MultiTrigger, IncomingNotesMoveTheAnimationWithoutEcho) {
  SetSlot(0, 60, 90, 0);
  Midi(0x643C90);  // note-on 60, velocity 100, channel 1
  EXPECT_EQ(m_->PanelValue(kAnimation), kOne);
  Midi(0x003C80);  // note-off
  EXPECT_EQ(m_->PanelValue(kAnimation), kZero);
  Midi(0x643C90);
  EXPECT_EQ(m_->PanelValue(kAnimation), kOne);
  Midi(0x003C90);  // note-on with velocity 0
  EXPECT_EQ(m_->PanelValue(kAnimation), kZero);
  Midi(0x643C91);  // other channel: nothing
  Midi(0x643D90);  // other note: nothing
  EXPECT_EQ(m_->PanelValue(kAnimation), kZero);
  Midi(0x643CA0);  // poly pressure on the slot's note: not a note
  EXPECT_EQ(m_->PanelValue(kAnimation), kZero);
  EXPECT_TRUE(m_->midiOut.empty()) << "the panel's own writes must not send notes";
  // Nothing may come back from the panel either: a pin it moves for incoming MIDI must not be
  // reported as a press.
  EXPECT_TRUE(m_->toModule.empty());

  // With through ON the words pass unchanged, and still no note of the slot's own.
  m_->SetInt(kThrough, 1);
  Midi(0x643C90);
  Midi(0x003C80);
  ASSERT_EQ(m_->midiOut.size(), 2u);
  EXPECT_EQ(m_->midiOut[0].word, 0x643C90u);
  EXPECT_EQ(m_->midiOut[1].word, 0x003C80u);
  // A word with bits beyond its data bytes is forwarded with those bits cleared.
  Midi(0xFFE4BCA3u);
  ASSERT_EQ(m_->midiOut.size(), 3u);
  // 0xFFE4BCA3 loses its top byte, E4 becomes 64 and BC becomes 3C, while the status A3 stays. It
  // is poly pressure, which the slots ignore but Through still forwards.
  EXPECT_EQ(m_->midiOut[2].word, 0x00643CA3u);
}

TEST_F(MultiTrigger, OnlyTheFirstMatchingSlotReacts) {
  // Both slots listen to note 62 on channel value 3 and differ only in velocity, which tells their
  // own notes apart later: 70 is 0x46 and 50 is 0x32.
  SetSlot(4, 62, 50, 3);
  SetSlot(9, 62, 70, 3);
  Midi(0x7F3E93);
  EXPECT_EQ(m_->PanelValue(kAnimation + 4), kOne);
  EXPECT_EQ(m_->PanelValue(kAnimation + 9), kZero);
  // Each still sends its own note when pressed.
  Press(9, 1.0f);
  Press(4, 1.0f);
  ASSERT_EQ(m_->midiOut.size(), 2u);
  EXPECT_EQ(m_->midiOut[0].word, 0x463E93u);
  EXPECT_EQ(m_->midiOut[1].word, 0x323E93u);
}

TEST_F(MultiTrigger, AllNotesOffAndAllSoundOffClearEveryAnimation) {
  // In the MIDI standard controller 123 is All Notes Off and 120 is All Sound Off.
  for (uint32_t controller : {123u, 120u}) {
    // The slots keep their defaults, note Off and channel value 0, so the clear must depend
    // neither on a slot's note nor on its channel.
    for (uint32_t channel : {0u, 7u, 15u}) {
      for (int32_t k = 0; k < 25; ++k) m_->SetPanelValue(kAnimation + k, kOne, false);
      m_->ClearRecords();
      Midi(0xB0u | channel | (controller << 8) | (0x40u << 16));  // any value
      for (int32_t k = 0; k < 25; ++k) EXPECT_EQ(m_->PanelValue(kAnimation + k), kZero) << controller << " " << k;
      EXPECT_TRUE(m_->midiOut.empty()) << "no note-offs are sent";
      EXPECT_TRUE(m_->toModule.empty());
    }
  }
  // Other controllers leave the animations alone.
  m_->SetPanelValue(kAnimation + 3, kOne, false);
  // 0x7A is controller 122, right beside 123, and 0x01 is the modulation wheel.
  Midi(0x007AB0);
  Midi(0x0001B0);
  EXPECT_EQ(m_->PanelValue(kAnimation + 3), kOne);
}

TEST_F(MultiTrigger, ThroughForwardsAControllerBeforeTheClear) {
  m_->SetInt(kThrough, 1);
  m_->ClearRecords();
  Midi(0x007BB5);
  ASSERT_EQ(m_->midiOut.size(), 1u);
  EXPECT_EQ(m_->midiOut[0].word, 0x007BB5u);
  ASSERT_EQ(m_->toPanel.size(), 1u);
  // One message with the value -1 clears all the slots, instead of one message for each.
  EXPECT_EQ(m_->toPanel[0].value, -1);
  const auto& log = m_->requestLog;
  const auto send = std::find(log.begin(), log.end(), HR_SEND_MIDI);
  const auto panel = std::find(log.begin(), log.end(), HR_TO_PANEL);
  ASSERT_NE(send, log.end());
  ASSERT_NE(panel, log.end());
  // find gives the first request of each kind, so this compares their positions: the forwarded
  // word leaves before the panel hears of the clear.
  EXPECT_LT(send - log.begin(), panel - log.begin());
}

TEST_F(MultiTrigger, SilentSlots) {
  // An Off slot never sounds nor reacts, whatever the shift.
  for (int32_t shift : {0, 1, 2, 24, -1}) {
    m_->ClearRecords();
    SetSlot(0, -1, 90, 0);
    m_->SetInt(kShift, shift);
    Press(0, 1.0f);
    Press(0, 0.0f);
    EXPECT_TRUE(m_->midiOut.empty()) << shift;
    // Every note on the slot's channel is tried in one block, so a wrongly computed note would
    // show whichever it is.
    for (uint32_t note = 0; note < 128; ++note) m_->QueueMidi(kMidiIn, 0x7F0090u | (note << 8));
    m_->RunBlock();
    EXPECT_EQ(m_->PanelValue(kAnimation), kZero) << shift;
  }
  // A shift past either end of the note range silences the slot in both directions.
  struct Case {
    int32_t note, shift;
  };
  // The shifted notes are 128, 144, -1 and -14. They must be dropped, not wrapped or clamped into
  // 0..127.
  const Case cases[] = {{127, 1}, {120, 24}, {0, -1}, {10, -24}};
  for (const Case& c : cases) {
    m_->ClearRecords();
    SetSlot(1, c.note, 90, 0);
    m_->SetInt(kShift, c.shift);
    Press(1, 1.0f);
    EXPECT_TRUE(m_->midiOut.empty()) << c.note << " " << c.shift;
    // The press above left the pin at 1.0; without this reset the check below would fail even
    // though no incoming note moved it.
    m_->SetPanelValue(kAnimation + 1, kZero, false);
    for (uint32_t note = 0; note < 128; ++note) m_->QueueMidi(kMidiIn, 0x7F0090u | (note << 8));
    m_->RunBlock();
    EXPECT_EQ(m_->PanelValue(kAnimation + 1), kZero) << c.note << " " << c.shift;
  }
  // A channel outside 0..15 sends nothing.
  m_->ClearRecords();
  m_->SetInt(kShift, 0);
  // The status byte has four bits for the channel, and 16 needs a fifth.
  SetSlot(2, 60, 90, 16);
  Press(2, 1.0f);
  EXPECT_TRUE(m_->midiOut.empty());
}

// Mended: a release ends the note its press sent, whatever changed between the two (the slot's
// settings alone would leave the pressed note hanging).
TEST_F(MultiTrigger, ReleaseEndsTheNoteThePressSent) {
  struct Case {
    const char* change;
    int32_t pin, value;
  };
  // Each case changes one pin while the note is held. The slot must remember the note and channel
  // it sent, since recomputing them would give another note-off or, for Off and the out-of-range
  // cases, none.
  const Case cases[] = {
      {"shift", kShift, 12},
      {"shift past the note range", kShift, 24},
      {"note", NotePin(0), 62},
      {"note Off", NotePin(0), -1},
      {"channel", ChannelPin(0), 4},
      {"channel out of range", ChannelPin(0), 16},
      {"velocity", VelocityPin(0), 10},
  };
  for (const Case& c : cases) {
    // Undoes the previous case's change. With note 110, shift 12 gives a valid 122 and shift 24
    // gives 134, past the range.
    m_->SetInt(kShift, 0);
    SetSlot(0, 110, 90, 2);
    m_->ClearRecords();
    Press(0, 1.0f);
    m_->SetInt(c.pin, c.value);
    Press(0, 0.0f);
    ASSERT_EQ(m_->midiOut.size(), 2u) << c.change;
    // 110 is 0x6E and the channel value 2, so both messages carry 6E and end in 2 whatever was
    // changed.
    EXPECT_EQ(m_->midiOut[0].word, 0x5A6E92u) << c.change;
    EXPECT_EQ(m_->midiOut[1].word, 0x406E82u) << c.change;
  }
  // Once released, a release again sends the note-off of the current settings, as before.
  m_->SetInt(kShift, 0);
  SetSlot(0, 60, 90, 0);
  Press(0, 1.0f);
  m_->SetInt(kShift, 12);
  m_->SetInt(ChannelPin(0), 4);
  Press(0, 0.0f);
  // Drops the note-off that ended the held note. The next release finds nothing held and uses the
  // current settings: 60 + 12 = 72 (0x48) on channel value 4.
  m_->ClearRecords();
  Press(0, 0.0f);
  ASSERT_EQ(m_->midiOut.size(), 1u);
  EXPECT_EQ(m_->midiOut[0].word, 0x404884u);
}

// A press again before the release: the same note just sounds again; after a change, the earlier
// note ends first, since its release will not come.
TEST_F(MultiTrigger, PressAgainBeforeTheRelease) {
  SetSlot(0, 60, 90, 0);
  Press(0, 0.8f);
  Press(0, 0.9f);
  ASSERT_EQ(m_->midiOut.size(), 2u);
  EXPECT_EQ(m_->midiOut[0].word, 0x5A3C90u);
  EXPECT_EQ(m_->midiOut[1].word, 0x5A3C90u);
  m_->ClearRecords();
  // Note 60 is still held from the second press. The shift makes the next press 62, so the
  // expected order is off 60, on 62, off 62.
  m_->SetInt(kShift, 2);
  Press(0, 1.0f);
  Press(0, 0.0f);
  ASSERT_EQ(m_->midiOut.size(), 3u);
  EXPECT_EQ(m_->midiOut[0].word, 0x403C80u);
  EXPECT_EQ(m_->midiOut[1].word, 0x5A3E90u);
  EXPECT_EQ(m_->midiOut[2].word, 0x403E80u);
  for (const auto& r : m_->midiOut) EXPECT_EQ(r.clock, r.sentAt);
}

TEST_F(MultiTrigger, MessagesOutsideTheSlotsAreIgnored) {
  // Straight into both sides: a slot number past 24 and unknown kinds change nothing.
  SetSlot(0, 60, 90, 0);
  // A slot message is 0x10000 plus the slot number, and 24 is the last slot. The opcode is called
  // directly because the real panel has no control for slot 25.
  m_->record()->opcode(m_->record(), OP_PANEL_MESSAGE, 0, 0x10000 + 25, nullptr, 0.0f);
  m_->record()->opcode(m_->record(), OP_PANEL_MESSAGE, 0, 0x30000, nullptr, 0.0f);
  m_->record()->opcode(m_->record(), OP_PANEL_MESSAGE, 0, 0x7F, nullptr, 0.0f);
  EXPECT_TRUE(m_->midiOut.empty());
  m_->SendToPanel(0x10000 + 25);
  m_->SendToPanel(0x10000 + 127);
  for (int32_t k = 0; k < 25; ++k) EXPECT_EQ(m_->PanelValue(kAnimation + k), kZero);
  // Not even a write of an unchanged value is allowed, which the pin values alone would not
  // reveal.
  EXPECT_TRUE(m_->panelPinWrites.empty());
  // The last valid slot shows that the range check does not stop one too early.
  m_->SendToPanel(0x10000 + 24);
  EXPECT_EQ(m_->PanelValue(kAnimation + 24), kOne);
  EXPECT_TRUE(m_->toModule.empty());
}

TEST_F(MultiTrigger, SleepsInEveryProcessCall) {
  // Counted as a difference because SetUp has already run blocks. Each process call must ask for
  // sleep again.
  const size_t before = m_->sleepClocks.size();
  m_->RunBlocks(3);
  EXPECT_EQ(m_->sleepClocks.size(), before + 3);
}

}  // namespace
