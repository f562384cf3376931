// ZQ_GUI_Midi_64_Note_Seq2, panel side, through the test host: start-up, view pins, store
// pins shared with the audio side, and the words from the audio side.
#include <cstring>

#include "note_seq_test_util.h"

namespace {

using namespace seqtest;
using zqhost::Instance;
using zqhost::InstanceOptions;
using PinWrite = Instance::PanelPinWrite;

const std::string kDefaultText = [] {
  std::string t;
  for (int i = 0; i < 64; ++i) t += "\x81\x64\x1A\x01";
  return t;
}();

class NoteSeqPanel : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_GUI_Midi_64_Note_Seq2"); }

  // An instance whose panel pins (and store texts) hold the given values before start-up.
  std::unique_ptr<Instance> Make(const std::vector<std::pair<int32_t, int32_t>>& values = {},
                                 const std::vector<std::pair<int32_t, std::string>>& texts = {}) {
    auto m = std::make_unique<Instance>(*lib_);
    for (const auto& v : values) m->SetPanelValue(v.first, v.second, false);
    for (const auto& t : texts) m->SetPanelText(t.first, t.second, false);
    m->Startup();
    m->SetInt(kActive, 1);
    m->RunBlock();
    return m;
  }
  static std::vector<PinWrite> ValueWrites(const Instance& m, int32_t pin) {
    std::vector<PinWrite> out;
    for (const PinWrite& w : m.panelPinWrites)
      if (w.request == PR_SET_PIN_VALUE && w.pin == pin) out.push_back(w);
    return out;
  }
  // Plays step s of pattern p on engine 0 and answers the note-on word (0 when nothing plays).
  static uint32_t PlayedWord(Instance& m, int32_t p, int32_t s) {
    m.SetInt(EnginePin(0, kPattern), p, false);
    m.SetInt(EnginePin(0, kIndex), s);
    m.ClearRecords();
    m.RunBlock();
    return m.midiOut.empty() ? 0 : m.midiOut[0].word;
  }

  std::unique_ptr<zqhost::Library> lib_;
};

TEST_F(NoteSeqPanel, FreshStartupWritesDefaultsAndTexts) {
  auto m = std::make_unique<Instance>(*lib_);
  m->Startup();
  const auto& w = m->panelPinWrites;
  ASSERT_EQ(w.size(), 4u + 64u + 1u);
  const struct {
    int32_t pin, value;
  } values[] = {{kDisplaySteps, 64}, {kDisplayNotes, 24}, {kShadingX, 100}, {kShadingY, 100}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(w[i].request, PR_SET_PIN_VALUE);
    EXPECT_EQ(w[i].pin, values[i].pin);
    EXPECT_EQ(w[i].value, values[i].value);
  }
  for (int32_t p = 0; p < 64; ++p) {
    const PinWrite& t = w[4 + static_cast<size_t>(p)];
    EXPECT_EQ(t.request, PR_SET_PIN_TEXT);
    EXPECT_EQ(t.pin, p);
    EXPECT_EQ(t.text, kDefaultText) << p;
  }
  EXPECT_EQ(w.back().request, PR_SET_PIN_VALUE);
  EXPECT_EQ(w.back().pin, kBottomNote) << "the bottom note is written last";
  EXPECT_EQ(w.back().value, 0) << "all rests: the bottom note keeps the pin's 0";
  EXPECT_EQ(m->panelRequests[PR_CONSTRUCT_3], 1);
  EXPECT_EQ(m->panelRequests[PR_CONSTRUCT_4], 1);
  // The audio side takes the texts from its store pins.
  m->RunBlock();
  m->SetInt(kActive, 1);
  EXPECT_EQ(PlayedWord(*m, 0, 0), 0u) << "a default step is a rest";
}

TEST_F(NoteSeqPanel, StoredTextsAreKeptAndBothSidesAgree) {
  const std::string text5 = PatternText({{61, 100, 26, 1}, {50, 80, 36, 0x23}});
  auto m = Make({{kDisplaySteps, 16}, {kDisplayNotes, 12}, {kBottomNote, 40}}, {{5, text5}});
  int32_t textWrites = 0;
  for (const PinWrite& w : m->panelPinWrites) textWrites += w.request == PR_SET_PIN_TEXT;
  EXPECT_EQ(textWrites, 63) << "only the empty pins are filled";
  EXPECT_EQ(m->PanelText(5), text5);
  m->SetInt(EnginePin(0, kMidiOutput), -1, false);
  EXPECT_EQ(PlayedWord(*m, 5, 0), 0x7F3C90u);
  EXPECT_EQ(PlayedWord(*m, 5, 1), 0x663192u) << "channel 3 (0x23 & 31), 80 % -> velocity byte 102";
  ASSERT_EQ(m->midiOut.size(), 2u);
  EXPECT_EQ(m->midiOut[0].pin, kOut1 + 1);
}

TEST_F(NoteSeqPanel, StartupClampsViewPins) {
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> values;
    int32_t steps, leftmost, notes, bottom;
  };
  const Case cases[] = {
      {{}, 64, 0, 24, 0},
      {{{kDisplaySteps, 100}, {kLeftmost, 10}}, 64, 0, 24, 0},  // steps above 64: no endless exchange
      {{{kDisplaySteps, 1}, {kLeftmost, 70}}, 64, 0, 24, 0},
      {{{kDisplaySteps, 16}, {kLeftmost, 60}}, 16, 48, 24, 0},
      {{{kDisplaySteps, 16}, {kLeftmost, -4}}, 16, 0, 24, 0},
      {{{kDisplayNotes, 200}, {kBottomNote, 100}}, 64, 0, 60, 68},
      {{{kDisplayNotes, -3}, {kBottomNote, 127}}, 64, 0, 1, 127},
      {{{kDisplayNotes, 12}, {kBottomNote, -20}}, 64, 0, 12, 0},
      {{{kDisplayNotes, 12}, {kBottomNote, 127}}, 64, 0, 12, 116},
  };
  for (const Case& c : cases) {
    auto m = Make(c.values);
    EXPECT_EQ(m->PanelValue(kDisplaySteps), c.steps);
    EXPECT_EQ(m->PanelValue(kLeftmost), c.leftmost);
    EXPECT_EQ(m->PanelValue(kDisplayNotes), c.notes);
    EXPECT_EQ(m->PanelValue(kBottomNote), c.bottom);
    EXPECT_LT(m->panelPinWrites.size(), 80u) << "a bounded number of writes";
  }
}

TEST_F(NoteSeqPanel, ViewPinChangesAreClamped) {
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> before;  // applied first, in order
    int32_t pin, value;
    std::vector<std::pair<int32_t, int32_t>> expected;  // pin values afterwards
  };
  const Case cases[] = {
      {{{kDisplaySteps, 16}, {kLeftmost, 30}}, kDisplaySteps, 40, {{kLeftmost, 24}, {kDisplaySteps, 40}}},
      {{}, kDisplayNotes, 70, {{kDisplayNotes, 60}}},
      {{}, kDisplayNotes, 0, {{kDisplayNotes, 1}}},
      {{}, kDisplaySteps, 1, {{kDisplaySteps, 2}}},
      {{}, kDisplaySteps, 65, {{kDisplaySteps, 64}}},
      {{{kDisplaySteps, 16}}, kLeftmost, -1, {{kLeftmost, 0}}},
      {{{kDisplaySteps, 16}}, kLeftmost, 50, {{kLeftmost, 48}}},
      {{{kDisplayNotes, 24}}, kBottomNote, -2, {{kBottomNote, 0}}},
      {{{kDisplayNotes, 24}}, kBottomNote, 110, {{kBottomNote, 104}}},
      {{{kBottomNote, 100}}, kDisplayNotes, 40, {{kBottomNote, 88}, {kDisplayNotes, 40}}},
  };
  for (const Case& c : cases) {
    auto m = Make();
    for (const auto& v : c.before) m->SetPanelValue(v.first, v.second);
    m->SetPanelValue(c.pin, c.value);
    for (const auto& e : c.expected) EXPECT_EQ(m->PanelValue(e.first), e.second) << c.pin << "=" << c.value;
  }
}

TEST_F(NoteSeqPanel, RepaintCounter) {
  auto m = Make();
  m->PanelDraw(0, 400, 200);
  m->ClearRecords();
  m->SetPanelValue(kGridMode, 3);
  m->SetPanelValue(kDisplayMode, 1);
  m->SetPanelValue(126, 255);
  EXPECT_EQ(m->repaints, 1) << "asked once until the panel is drawn";
  m->PanelDraw(0, 400, 200);
  m->SetPanelValue(kGridMode, 1);
  EXPECT_EQ(m->repaints, 2);
}

TEST_F(NoteSeqPanel, PlayPositionSwitchesThePatternAndFitsTheBottomNote) {
  const std::string text5 = PatternText({{129, 100, 26, 1}, {90, 100, 26, 1}, {49, 100, 26, 1}, {70, 100, 26, 1}});
  auto m = Make({}, {{5, text5}});
  m->SetInt(kHighlight, 0, false);
  m->SetInt(EnginePin(0, kPattern), 5, false);
  m->ClearRecords();
  m->SetInt(EnginePin(0, kIndex), 3);
  m->RunBlock();
  ASSERT_EQ(m->toPanel.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(m->toPanel[0].value), 0x0503FFFFu);
  const auto bottom = ValueWrites(*m, kBottomNote);
  ASSERT_FALSE(bottom.empty());
  EXPECT_EQ(bottom[0].value, 48) << "the lowest note of pattern 5 (note byte 49)";
  // The shown pattern is now 5: a recorded note lands there.
  m->SendToPanel(static_cast<int32_t>(0xFF000001u));  // Step recording on
  m->SendToPanel(0x00643C10);
  EXPECT_EQ(StepOf(m->PanelText(5), 0), (Step{61, 79, 26, 1}));
}

TEST_F(NoteSeqPanel, WordsForPatternsOrStepsThatDoNotExistAreIgnored) {
  auto m = Make();
  m->ClearRecords();
  m->SendToPanel(static_cast<int32_t>(0x4005FFFFu));  // pattern 64
  m->SendToPanel(static_cast<int32_t>(0xC805FFFFu));  // pattern 200
  EXPECT_TRUE(ValueWrites(*m, kBottomNote).empty()) << "the shown pattern stays";
  m->SendToPanel(static_cast<int32_t>(0x0250FFFFu));  // step 80 of pattern 2: no position
  EXPECT_TRUE(ValueWrites(*m, kBottomNote).empty());
  m->SendToPanel(static_cast<int32_t>(0xFF000001u));
  m->SendToPanel(0x00643C10);
  EXPECT_EQ(StepOf(m->PanelText(0), 0), (Step{61, 79, 26, 1})) << "still pattern 0";
  EXPECT_EQ(m->PanelText(2), kDefaultText);
}

// The view follows the play position in the grid modes; the pins keep their values. Setting
// "Display Steps" shows the hidden first step: it is written back only when the view no longer
// fits.
TEST_F(NoteSeqPanel, FollowStepMovesTheViewNotThePins) {
  auto m = Make({{kDisplayMode, 1}, {kDisplaySteps, 16}});
  m->SendToPanel(static_cast<int32_t>(0x0028FFFFu));  // step 40 of pattern 0
  EXPECT_EQ(m->PanelValue(kLeftmost), 0) << "the pin keeps its value";
  m->ClearRecords();
  m->SetPanelValue(kDisplaySteps, 39);
  EXPECT_TRUE(ValueWrites(*m, kLeftmost).empty()) << "25 + 39 fits";
  m->SetPanelValue(kDisplaySteps, 40);
  ASSERT_EQ(ValueWrites(*m, kLeftmost).size(), 1u) << "25 + 40 does not";
  EXPECT_EQ(ValueWrites(*m, kLeftmost)[0].value, 24);

  // In PopUp mode the view stays.
  auto popup = Make({{kDisplayMode, 0}, {kDisplaySteps, 16}});
  popup->SendToPanel(static_cast<int32_t>(0x0028FFFFu));
  popup->ClearRecords();
  popup->SetPanelValue(kDisplaySteps, 60);
  EXPECT_TRUE(ValueWrites(*popup, kLeftmost).empty());
}

TEST_F(NoteSeqPanel, RecordedNotesFillStepsAndReachTheAudioSide) {
  auto m = Make();
  m->SetInt(kRecordMode, 0);  // Step
  m->RunBlock();
  // Velocity in, percent stored: trunc(v x 100/127), 0 -> 1, plus 1, at most 100.
  const struct {
    uint32_t velocity;
    uint8_t percent;
  } velocities[] = {{1, 2}, {2, 2}, {3, 3}, {64, 51}, {100, 79}, {126, 100}, {127, 100}};
  for (uint32_t i = 0; i < 65; ++i) {
    const uint32_t v = velocities[i % 7].velocity;
    m->QueueMidi(kMidiIn, 0x90u | (i & 15u) | ((20u + i) << 8) | (v << 16));
    m->RunBlock();
  }
  const std::string text = m->PanelText(0);
  ASSERT_EQ(text.size(), 256u);
  for (int32_t s = 0; s < 64; ++s) {
    const Step expected = {static_cast<uint8_t>(21 + s), velocities[s % 7].percent, 26,
                           static_cast<uint8_t>((s & 15) + 1)};
    EXPECT_EQ(StepOf(text, s), expected) << s;
  }
  // The 65th note is dropped; the audio side plays what the panel stored.
  m->SetInt(EnginePin(0, kMidiOutput), -1, false);
  EXPECT_EQ(PlayedWord(*m, 0, 63), 0x03539Fu) << "note 83, 2 % (velocity byte 3), channel 16";
  EXPECT_EQ(PlayedWord(*m, 0, 3), 0x411793u) << "note 23, 51 % (velocity byte 65), channel 4";
}

TEST_F(NoteSeqPanel, PositionAndNextModesAndRests) {
  auto m = Make();
  struct Case {
    uint32_t word;
    int32_t step;  // where the note lands, -1: dropped
    Step stored;
  };
  const Case cases[] = {
      {0x80643C12u, 0, {61, 79, 26, 3}},                 // Position at step 0
      {0x8A643C10u, 10, {61, 79, 26, 1}},                // Position at step 10
      {0x8A643C10u | 0x01000000u, 11, {61, 79, 26, 1}},  // Next after step 10
      {0xBF7F8010u, 63, {129, 100, 26, 1}},              // Position at 63, a rest
      {0xC0643C10u, -1, {}},                             // Next after 63: dropped
      {0x00647F10u, -1, {}},                             // the cursor stays at 63: dropped
      {0x81644010u, 1, {65, 79, 26, 1}},                 // Next after step 0
      {0x0064F010u, 2, {129, 79, 26, 1}},                // a note field above 128 is a rest, never a zero byte
  };
  m->SendToPanel(static_cast<int32_t>(0xFF000003u));  // Next mode
  for (const Case& c : cases) {
    const std::string before = m->PanelText(0);
    m->ClearRecords();
    m->SendToPanel(static_cast<int32_t>(c.word));
    const std::string after = m->PanelText(0);
    if (c.step < 0) {
      EXPECT_EQ(after, before) << std::hex << c.word;
      EXPECT_TRUE(m->panelPinWrites.empty()) << std::hex << c.word;
      continue;
    }
    ASSERT_EQ(after.size(), 256u) << std::hex << c.word;
    EXPECT_EQ(StepOf(after, c.step), c.stored) << std::hex << c.word;
  }
}

TEST_F(NoteSeqPanel, HostileStoreTextsAreClampedOnThePanel) {
  std::string hostile = PatternText({});
  hostile.replace(0, 8, std::string("\xFF\xFF\xFF\xFF\x05\x00\x00\x00", 8), 0, 4);
  hostile = std::string("\xFF\xEE\xC8\xFF", 4) + hostile.substr(4);
  auto m = Make({}, {{0, hostile}});
  // A recorded note makes the panel write pattern 0: step 0 comes back in range.
  m->SendToPanel(static_cast<int32_t>(0xFF000001u));
  m->SendToPanel(static_cast<int32_t>(0x81643C10u));  // Next after step 0: step 1
  const std::string text = m->PanelText(0);
  ASSERT_EQ(text.size(), 256u);
  EXPECT_EQ(StepOf(text, 0), (Step{129, 100, 112, 0xF0}));
  EXPECT_EQ(StepOf(text, 1), (Step{61, 79, 26, 1}));
  // A text changed by the host is read again, and clamped.
  m->SetPanelText(7, std::string("\x3D\x00", 1) + std::string("\x99\x00\x00", 3));
  m->SendToPanel(static_cast<int32_t>(0x0700FFFFu));  // show pattern 7
  m->SendToPanel(static_cast<int32_t>(0x81643C10u));
  const std::string seven = m->PanelText(7);
  ASSERT_EQ(seven.size(), 256u);
  EXPECT_EQ(StepOf(seven, 0), (Step{61, 100, 26, 1}));
}

}  // namespace
