// ZQ_GUI_Midi_64_Note_Seq2, audio side, through the test host: description, engines, MIDI out,
// panel words, step recording and hostile inputs.
#include <cmath>
#include <cstring>
#include <limits>

#include "note_seq_test_util.h"

namespace {

using namespace seqtest;
using zqhost::Instance;
using zqhost::InstanceOptions;

class NoteSeqAudio : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_GUI_Midi_64_Note_Seq2"); }

  std::unique_ptr<Instance> Make(float sampleRate = 44100.0f) {
    InstanceOptions options;
    options.panel = false;
    options.sampleRate = sampleRate;
    auto m = std::make_unique<Instance>(*lib_, options);
    m->Startup();
    m->SetInt(kActive, 1);
    m->RunBlock();
    m->ClearRecords();
    return m;
  }
  // Engine e plays step index (an event of its Index/Access input) at the current clock.
  static void Play(Instance& m, int32_t e, int32_t index) {
    m.SetInt(EnginePin(e, kIndex), index);
    m.RunBlock();
  }
  static void SetPattern(Instance& m, int32_t p, const std::vector<Step>& steps) {
    m.SetText(p, PatternText(steps));
    m.RunBlock();
  }

  std::unique_ptr<zqhost::Library> lib_;
};

// The worked values: at 44100 Hz a tempo of 120 BPM and 100 % adjust give 220.5 samples per
// hundredth of a beat.
constexpr double kSamplesPerHundredth = 220.5;

TEST_F(NoteSeqAudio, DescriptionAndPins) {
  ModuleDescription d;
  std::memset(&d, 0, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_GUI_Midi_64_Note_Seq2");
  EXPECT_STREQ(d.moduleId, "GUI_64_Midi_Note_Tab2h_Presets_ZQ2008");
  EXPECT_EQ(std::string(d.aboutText).rfind("Multi-Pattern Midi Note Table/Sequencer x8 engine\nVer:2.90\n", 0), 0u);
  EXPECT_EQ(d.panelFlags, 0x180);
  EXPECT_EQ(d.moduleFlags, 0);
  EXPECT_EQ(d.interfaceVersion, 2240);

  Instance m(*lib_);
  const auto& pins = m.pins();
  ASSERT_EQ(pins.size(), 152u);
  for (int32_t p = 0; p < 64; ++p) {
    EXPECT_EQ(pins[p].name, "ES");
    EXPECT_EQ(pins[p].type, DT_STRING);
    EXPECT_EQ(pins[p].flags, 0x8500);
  }
  struct Row {
    int32_t pin;
    const char* name;
    int32_t direction, type;
    const char* defaultText;
    int32_t flags;
  };
  const Row rows[] = {
      {64, "Tempo_Reference (Gate Time)", DR_INPUT, DT_FSAMPLE, "120.00", 0},
      {65, "1: Pattern #", DR_INPUT, DT_CHOICE, "0", 0},
      {66, "1: Midi Output", DR_INPUT, DT_CHOICE, "0", 0},
      {67, "1: Transpose", DR_INPUT, DT_CHOICE, "0", 0},
      {68, "1: Gate Time Adjust (%)", DR_INPUT, DT_FSAMPLE, "100", 0},
      {69, "1: Index/Access", DR_INPUT, DT_CHOICE, "", 0x4000},
      {101, "8: Midi Output", DR_INPUT, DT_CHOICE, "7", 0},
      {104, "8: Index/Access", DR_INPUT, DT_CHOICE, "", 0x4000},
      {105, "Active", DR_INPUT, DT_CHOICE, "0", 0},
      {106, "MIDI Out1", DR_OUT, DT_MIDI_WORDS, "", 0},
      {113, "MIDI Out8", DR_OUT, DT_MIDI_WORDS, "", 0},
      {114, "Midi Record Mode", DR_INPUT, DT_CHOICE, "-1", 0},
      {115, "Midi Record Position/Next Input #", DR_INPUT, DT_CHOICE, "0", 0},
      {116, "MIDI In (Editing)", DR_INPUT, DT_MIDI_WORDS, "", 0},
      {117, "Midi Rest Note", DR_INPUT, DT_CHOICE, "0", 0},
      {118, "Highlight Sequencer #", DR_INPUT, DT_CHOICE, "-1", 0},
      {119, "POP-UP Mode", DR_INPUT, DT_CHOICE, "", 0x400},
      {125, "Display Notes", DR_INPUT, DT_CHOICE, "", 0x400},
      {126, "Text Red", DR_INPUT, DT_WHOLE, "", 0x400},
      {141, "Text Alpha (blend)", DR_INPUT, DT_WHOLE, "", 0x400},
      {149, "Shading Alpha (blend)", DR_INPUT, DT_WHOLE, "", 0x400},
      {151, "Shading Y%", DR_INPUT, DT_WHOLE, "", 0x400},
  };
  for (const Row& r : rows) {
    const zqhost::PinInfo& p = pins[r.pin];
    EXPECT_EQ(p.name, r.name) << r.pin;
    EXPECT_EQ(p.direction, r.direction) << r.pin;
    EXPECT_EQ(p.type, r.type) << r.pin;
    EXPECT_EQ(p.defaultText, r.defaultText) << r.pin;
    EXPECT_EQ(p.flags, r.flags) << r.pin;
  }
  std::string patternList = "OFF=-1";
  std::string transposeList = "-24=-24";
  std::string stepList, displayStepsList = "2=2", displayNotesList = "1=1";
  for (int n = 1; n <= 64; ++n) patternList += "," + std::to_string(n);
  for (int n = -23; n <= 24; ++n) transposeList += "," + std::to_string(n);
  for (int n = 1; n <= 64; ++n) stepList += (n > 1 ? "," : "") + std::to_string(n);
  for (int n = 3; n <= 64; ++n) displayStepsList += "," + std::to_string(n);
  for (int n = 2; n <= 60; ++n) displayNotesList += "," + std::to_string(n);
  for (int e = 0; e < 8; ++e) {
    const std::string k = std::to_string(e + 1);
    EXPECT_EQ(pins[EnginePin(e, kPattern)].name, k + ": Pattern #");
    EXPECT_EQ(pins[EnginePin(e, kPattern)].extraText, patternList);
    EXPECT_EQ(pins[EnginePin(e, kMidiOutput)].defaultText, std::to_string(e));
    EXPECT_EQ(pins[EnginePin(e, kMidiOutput)].extraText, "Pattern=-1,1,2,3,4,5,6,7,8");
    EXPECT_EQ(pins[EnginePin(e, kTranspose)].extraText, transposeList);
    EXPECT_EQ(pins[EnginePin(e, kAdjust)].extraText, "200,1,200,1");
    EXPECT_EQ(pins[EnginePin(e, kIndex)].extraText, "{AUTO}");
    EXPECT_EQ(pins[kOut1 + e].name, "MIDI Out" + k);
  }
  EXPECT_EQ(pins[kLeftmost].extraText, stepList);
  EXPECT_EQ(pins[kDisplaySteps].extraText, displayStepsList);
  EXPECT_EQ(pins[kDisplayNotes].extraText, displayNotesList);
  EXPECT_EQ(pins[kRecordMode].extraText, "OFF=-1,Step,Position,Next");
  EXPECT_EQ(pins[kGridMode].extraText, "OFF,H=1,V,HV,Box");
  // Note names: 128 items from C-1 to G9.
  const std::string notes = pins[kRestNote].extraText;
  EXPECT_EQ(notes, pins[kBottomNote].extraText);
  EXPECT_EQ(notes.rfind("C-1,C#-1,D-1,D#-1,E-1,F-1,F#-1,G-1,G#-1,A-1,A#-1,B-1,C0,C#0,", 0), 0u);
  EXPECT_NE(notes.find(",B8,C9,C#9,D9,D#9,E9,F9,F#9,G9"), std::string::npos);
  EXPECT_EQ(notes.substr(notes.size() - 3), ",G9");
  EXPECT_EQ(std::count(notes.begin(), notes.end(), ','), 127);
  EXPECT_NE(notes.find(",C4,C#4,"), std::string::npos);
  EXPECT_EQ(pins[150].name, "Shading X%");
  EXPECT_EQ(pins[146].name, "Shading Red");
}

TEST_F(NoteSeqAudio, WorkedExampleAt44100) {
  InstanceOptions options;
  options.panel = false;
  Instance m(*lib_, options);
  m.Startup();
  m.SetText(0, PatternText({{61, 100, 26, 1}, {61, 100, 36, 1}}));
  m.SetInt(kActive, 1);
  m.SetInt(EnginePin(0, kIndex), 0, false);
  m.QueueStatus(EnginePin(0, kIndex), PIN_ONE_CHANGE, 1000);
  m.RunBlock();
  ASSERT_EQ(m.midiOut.size(), 2u);
  EXPECT_EQ(m.midiOut[0].pin, kOut1);
  EXPECT_EQ(m.midiOut[0].word, 0x7F3C90u);
  EXPECT_EQ(m.midiOut[0].clock, 1000u);
  EXPECT_EQ(m.midiOut[1].pin, kOut1);
  EXPECT_EQ(m.midiOut[1].word, 0x7F3C80u);
  EXPECT_EQ(m.midiOut[1].clock, 12025u);
  m.ClearRecords();
  Play(m, 0, 1);  // gate index 36: one beat
  ASSERT_EQ(m.midiOut.size(), 2u);
  EXPECT_EQ(m.midiOut[1].clock - m.midiOut[0].clock, 22050u);
}

TEST_F(NoteSeqAudio, ProcessCallsOnlySleep) {
  auto m = Make();
  m->RunBlocks(3);
  EXPECT_EQ(m->sleepClocks.size(), 3u);
  EXPECT_TRUE(m->statuses.empty());
}

TEST_F(NoteSeqAudio, GateTableLengths) {
  const int32_t gates[] = {1, 2, 19, 20, 21, 22, 26, 36, 55, 56, 57, 58, 111, 112};
  std::vector<Step> steps;
  for (int32_t g : gates) steps.push_back({61, 100, static_cast<uint8_t>(g), 1});
  auto m = Make();
  SetPattern(*m, 0, steps);
  for (size_t i = 0; i < steps.size(); ++i) {
    const int32_t g = gates[i];
    const int32_t length = g <= 20 ? g : (g <= 56 ? 25 + (g - 21) * 5 : 225 + (g - 57) * 25);
    m->ClearRecords();
    Play(*m, 0, static_cast<int32_t>(i));
    ASSERT_EQ(m->midiOut.size(), 2u) << g;
    EXPECT_EQ(m->midiOut[1].clock - m->midiOut[0].clock,
              static_cast<uint32_t>(std::trunc(length * kSamplesPerHundredth)))
        << "gate index " << g << " length " << length;
  }
}

TEST_F(NoteSeqAudio, VelocityTable) {
  const struct {
    uint8_t percent;
    uint32_t byte;
  } cases[] = {{1, 2}, {2, 3}, {50, 64}, {79, 100}, {80, 102}, {99, 126}, {100, 127}};
  std::vector<Step> steps;
  for (const auto& c : cases) steps.push_back({61, c.percent, 26, 1});
  auto m = Make();
  SetPattern(*m, 0, steps);
  for (size_t i = 0; i < steps.size(); ++i) {
    m->ClearRecords();
    Play(*m, 0, static_cast<int32_t>(i));
    ASSERT_EQ(m->midiOut.size(), 2u);
    EXPECT_EQ(m->midiOut[0].word >> 16, cases[i].byte) << int(cases[i].percent);
    EXPECT_EQ(m->midiOut[1].word >> 16, cases[i].byte) << "the note-off keeps the velocity byte";
  }
}

TEST_F(NoteSeqAudio, TransposeWrapsModulo128) {
  const struct {
    uint8_t note;
    int32_t transpose;
    uint32_t midi;
  } cases[] = {{120, 24, 15}, {128, 1, 0}, {1, -24, 104}, {1, -1, 127}, {61, 0, 60}, {61, -24, 36}, {100, 24, 123}};
  auto m = Make();
  for (const auto& c : cases) {
    SetPattern(*m, 0, {{c.note, 100, 26, 1}});
    m->SetInt(EnginePin(0, kTranspose), c.transpose, false);
    m->ClearRecords();
    Play(*m, 0, 0);
    ASSERT_EQ(m->midiOut.size(), 2u);
    EXPECT_EQ((m->midiOut[0].word >> 8) & 0xFF, c.midi) << int(c.note) << " " << c.transpose;
    EXPECT_EQ((m->midiOut[1].word >> 8) & 0xFF, c.midi);
  }
}

TEST_F(NoteSeqAudio, OutputAndChannelRouting) {
  auto m = Make();
  // Step 0: output 7, channel 16 (0xF0); step 1: output 2, channel 5; step 2: output 0, channel 1.
  SetPattern(*m, 0, {{61, 100, 26, 0xF0}, {61, 100, 26, static_cast<uint8_t>(5 + 32 * 2)}, {61, 100, 26, 1}});
  const struct {
    int32_t midiOutput;
    int32_t step;
    int32_t pin;  // -1: nothing sent
    uint32_t status;
  } cases[] = {
      {-1, 0, kOut1 + 7, 0x9F}, {-1, 1, kOut1 + 2, 0x94}, {-1, 2, kOut1, 0x90}, {3, 0, kOut1 + 3, 0x9F},
      {0, 1, kOut1, 0x94},      {7, 2, kOut1 + 7, 0x90},  {8, 0, -1, 0},        {-2, 0, -1, 0},
      {300, 2, -1, 0},
  };
  for (const auto& c : cases) {
    m->SetInt(EnginePin(0, kMidiOutput), c.midiOutput, false);
    m->ClearRecords();
    Play(*m, 0, c.step);
    if (c.pin < 0) {
      EXPECT_TRUE(m->midiOut.empty()) << "Midi Output " << c.midiOutput << " is no output";
      continue;
    }
    ASSERT_EQ(m->midiOut.size(), 2u) << c.midiOutput;
    EXPECT_EQ(m->midiOut[0].pin, c.pin);
    EXPECT_EQ(m->midiOut[1].pin, c.pin);
    EXPECT_EQ(m->midiOut[0].word & 0xFF, c.status);
    EXPECT_EQ(m->midiOut[1].word & 0xFF, c.status - 0x10);
  }
}

TEST_F(NoteSeqAudio, EachEngineDefaultsToItsOwnOutputAndPattern) {
  auto m = Make();
  SetPattern(*m, 0, {{61, 100, 26, 1}});
  for (int32_t e = 0; e < 8; ++e) {
    m->ClearRecords();
    Play(*m, e, 0);
    ASSERT_EQ(m->midiOut.size(), 2u) << e;
    EXPECT_EQ(m->midiOut[0].pin, kOut1 + e);
    EXPECT_EQ(m->midiOut[0].word, 0x7F3C90u);
  }
}

TEST_F(NoteSeqAudio, RestStepAndIndexRange) {
  auto m = Make();
  SetPattern(*m, 0, {{129, 100, 26, 1}, {61, 100, 26, 1}});
  m->SetText(1, PatternText({}).substr(0, 252) + std::string("\x3D\x64\x1A\x01"));  // step 63 of pattern 1
  m->RunBlock();
  m->SetInt(EnginePin(0, kPattern), 1, false);
  Play(*m, 0, 63);
  EXPECT_EQ(m->midiOut.size(), 2u) << "step 63 plays";
  m->SetInt(EnginePin(0, kPattern), 0, false);
  const int32_t silent[] = {0 /* rest */, 64, -1, 1000, -32768};
  for (int32_t index : silent) {
    m->ClearRecords();
    Play(*m, 0, index);
    EXPECT_TRUE(m->midiOut.empty()) << index;
  }
}

TEST_F(NoteSeqAudio, InactiveOrOffPatternPlaysNothing) {
  auto m = Make();
  SetPattern(*m, 0, {{61, 100, 26, 1}});
  m->SetInt(kHighlight, 0);
  m->RunBlock();
  struct Case {
    int32_t active, pattern;
  };
  // Active OFF; pattern OFF; patterns that do not exist.
  const Case cases[] = {{0, 0}, {1, -1}, {1, 64}, {1, 200}, {1, -5}};
  for (const Case& c : cases) {
    m->SetInt(kActive, c.active, false);
    m->SetInt(EnginePin(0, kPattern), c.pattern, false);
    m->ClearRecords();
    Play(*m, 0, 0);
    EXPECT_TRUE(m->midiOut.empty()) << c.active << " " << c.pattern;
    EXPECT_TRUE(m->toPanel.empty()) << "no position word: " << c.active << " " << c.pattern;
  }
}

TEST_F(NoteSeqAudio, PositionAndHighlightWords) {
  auto m = Make();
  SetPattern(*m, 2, {{61, 100, 26, 1}});
  m->SetInt(EnginePin(1, kPattern), 2, false);
  m->SetInt(EnginePin(1, kIndex), 5, false);
  m->ClearRecords();
  m->SetInt(kHighlight, 1);
  m->RunBlock();
  ASSERT_EQ(m->toPanel.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(m->toPanel[0].value), 0x0205FFFFu);
  EXPECT_EQ(m->toPanel[0].index, 0);
  EXPECT_EQ(m->toPanel[0].pointer, nullptr);

  // Playing: the word goes out for a rest too, and only for the highlighted engine.
  m->ClearRecords();
  Play(*m, 1, 7);
  ASSERT_EQ(m->toPanel.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(m->toPanel[0].value), 0x0207FFFFu);
  EXPECT_TRUE(m->midiOut.empty());
  m->ClearRecords();
  Play(*m, 1, 0);
  ASSERT_EQ(m->toPanel.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(m->toPanel[0].value), 0x0200FFFFu);
  EXPECT_EQ(m->midiOut.size(), 2u);
  m->ClearRecords();
  Play(*m, 0, 0);
  EXPECT_TRUE(m->toPanel.empty()) << "engine 1 is not highlighted";

  // A Pattern # event of the highlighted engine sends its word; of another engine nothing.
  m->ClearRecords();
  m->SetInt(EnginePin(1, kPattern), 63);
  m->SetInt(EnginePin(0, kPattern), 5);
  m->RunBlock();
  ASSERT_EQ(m->toPanel.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(m->toPanel[0].value), 0x3F00FFFFu);

  struct Case {
    int32_t highlight, pattern, index;
    bool sends;
    uint32_t word;
  };
  const Case cases[] = {
      {-1, 2, 5, true, 0x7FFFFFFFu},                                // off
      {1, -1, 5, false, 0},                                         // the engine's pattern is OFF
      {1, 64, 5, false, 0},                                         // no such pattern
      {1, 2, 64, true, 0x7FFFFFFFu},                                // no such step
      {1, 2, -1, true, 0x7FFFFFFFu}, {8, 2, 5, true, 0x7FFFFFFFu},  // no such engine
      {-7, 2, 5, true, 0x7FFFFFFFu}, {1, 0, 63, true, 0x003FFFFFu},
  };
  for (const Case& c : cases) {
    m->SetInt(EnginePin(1, kPattern), c.pattern, false);
    m->SetInt(EnginePin(1, kIndex), c.index, false);
    m->ClearRecords();
    m->SetInt(kHighlight, c.highlight);
    m->RunBlock();
    ASSERT_EQ(m->toPanel.size(), c.sends ? 1u : 0u) << c.highlight << " " << c.pattern << " " << c.index;
    if (c.sends) {
      EXPECT_EQ(static_cast<uint32_t>(m->toPanel[0].value), c.word);
    }
  }
}

TEST_F(NoteSeqAudio, RecordModeWords) {
  auto m = Make();
  const struct {
    int32_t mode;
    uint32_t word;
  } cases[] = {{-1, 0xFF000000u}, {0, 0xFF000001u}, {1, 0xFF000002u}, {2, 0xFF000003u}};
  for (const auto& c : cases) {
    m->ClearRecords();
    m->SetInt(kRecordMode, c.mode);
    m->RunBlock();
    ASSERT_EQ(m->toPanel.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(m->toPanel[0].value), c.word);
  }
}

TEST_F(NoteSeqAudio, StepRecordingWords) {
  auto m = Make();
  struct Case {
    int32_t mode, engine, index, restNote;
    uint32_t in;
    bool sends;
    uint32_t word;
  };
  // The word keeps seven bits of every byte: a note-on's status 0x9n arrives as 0x1n.
  const Case cases[] = {
      {0, 0, 9, 0, 0x643C91u, true, 0x643C11u},                  // Step: no position code
      {0, 0, 9, 0, 0x00643C91u | 0xAB000000u, true, 0x643C11u},  // high byte of the input dropped
      {0, 0, 9, 0, 0x00FFBC9Fu, true, 0x7F3C1Fu},                // data bytes masked to seven bits
      {0, 0, 9, 0, 0x00003C91u, false, 0},                       // velocity 0 is a note-off
      {0, 0, 9, 0, 0x00643C81u, false, 0},                       // note-off
      {0, 0, 9, 0, 0x00643CB1u, false, 0},                       // controller
      {-1, 0, 9, 0, 0x643C91u, false, 0},                        // recording off
      {0, 0, 9, 0, 0x640090u, true, 0x648010u},                  // C-1 equals the default rest note
      {0, 0, 9, 60, 0x643C90u, true, 0x648010u},                 // rest note C4
      {1, 0, 0, 0, 0x643C90u, true, 0x80643C10u},                // Position, engine at step 0
      {1, 2, 17, 0, 0x643C90u, true, 0x91643C10u},
      {2, 0, 63, 0, 0x643C90u, true, 0xC0643C10u},  // Next at step 63
      {2, 0, -1, 0, 0x643C90u, true, 0x81643C10u},  // index -1 taken as 0
      {1, -1, 5, 0, 0x643C90u, true, 0x643C10u},    // no engine: no code
      {1, 9, 5, 0, 0x643C90u, true, 0x643C10u},     // no such engine: no code
      {2, 0, 126, 0, 0x643C90u, false, 0},          // 0x81 + 126 would read as a record-mode word
      {1, 0, 64, 0, 0x643C90u, false, 0},           // no such step
      {2, 0, -2, 0, 0x643C90u, false, 0},
  };
  for (const Case& c : cases) {
    m->SetInt(kRecordMode, c.mode, false);
    m->SetInt(kRecordEngine, c.engine, false);
    m->SetInt(kRestNote, c.restNote, false);
    for (int32_t e = 0; e < 8; ++e) m->SetInt(EnginePin(e, kIndex), c.index, false);
    m->ClearRecords();
    m->QueueMidi(kMidiIn, c.in);
    m->RunBlock();
    ASSERT_EQ(m->toPanel.size(), c.sends ? 1u : 0u) << std::hex << c.in << " mode " << c.mode;
    if (c.sends) {
      EXPECT_EQ(static_cast<uint32_t>(m->toPanel[0].value), c.word) << std::hex << c.in;
    }
    EXPECT_TRUE(m->midiOut.empty()) << "recording sends no MIDI";
  }
}

// The adjust factor f is the product adjust x q x 0.1f rounded once to single precision. Two
// single-precision roundings (adjust x q first) give another f for these inputs, and with it
// another note-off time.
TEST_F(NoteSeqAudio, NoteOffUsesOneRounding) {
  const float q = 2646.0f / 12.0f;  // 220.5
  struct Found {
    float adjust;
    float once;
  };
  std::vector<Found> found;
  for (int32_t i = 1; i < 4000 && found.size() < 4; ++i) {
    const float adjust = 1.0f + static_cast<float>(i) * 0.00390625f * 1.37f;
    long double exact = static_cast<long double>(adjust) * q * static_cast<long double>(0.1f);
    const float once = static_cast<float>(exact);
    const float twice = (adjust * q) * 0.1f;
    if (once == twice) continue;
    // Only cases where the note-off time of a 1600 gate differs.
    if (std::trunc(1600.0 * once) == std::trunc(1600.0 * twice)) continue;
    found.push_back({adjust, once});
  }
  ASSERT_FALSE(found.empty());
  auto m = Make();
  SetPattern(*m, 0, {{61, 100, 112, 1}});
  for (const Found& c : found) {
    m->FillBuffer(EnginePin(0, kAdjust), c.adjust);
    m->ClearRecords();
    Play(*m, 0, 0);
    ASSERT_EQ(m->midiOut.size(), 2u);
    const double t0 = m->midiOut[0].clock;
    EXPECT_EQ(m->midiOut[1].clock, static_cast<uint32_t>(std::trunc(t0 + 1600.0 * static_cast<double>(c.once))))
        << c.adjust;
  }
}

TEST_F(NoteSeqAudio, NoteOffNeverBeforeNoteOnAndNeverLost) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Gate index 112 (1600 hundredths of a beat) at 120 BPM and 100 %: 1600 x 220.5 samples.
  const int64_t at120 = 352800;
  const int64_t held = -1;  // held at the end of the clock's lower half, 0x7FFFFFFF
  struct Case {
    float tempo, adjust;
    int64_t delay;  // samples from the note-on to the note-off
  };
  const Case cases[] = {
      {0.0f, 10.0f, at120},  // no tempo: timed at 120 BPM, never held for hours
      {-0.0f, 10.0f, at120},
      {0.0f, 20.0f, 2 * at120},  // the adjust still applies
      {-12.0f, 10.0f, 0},        // negative tempo
      {12.0f, -10.0f, 0},        // negative adjust
      {12.0f, 0.0f, 0},          // zero adjust: no length
      {nan, 10.0f, 0},
      {12.0f, nan, 0},
      {inf, 10.0f, 0},
      {12.0f, 5000.0f, 176400000},    // f = 110250: long notes keep their length
      {12.0f, 60000.0f, 2116800000},  // f = 1323000: still inside the clock's lower half
      {12.0f, 61000.0f, held},        // f = 1345050: 2152080000 samples do not fit
      {12.0f, 1e5f, held},            // 3528000000 samples
      {0.001f, 10.0f, held},          // 4233600000 samples
      {1e-30f, 10.0f, held},          // a real but tiny tempo
      {12.0f, inf, held},
  };
  auto m = Make();
  SetPattern(*m, 0, {{61, 100, 112, 1}});
  for (const Case& c : cases) {
    m->FillBuffer(kTempo, c.tempo);
    m->FillBuffer(EnginePin(0, kAdjust), c.adjust);
    m->ClearRecords();
    Play(*m, 0, 0);
    ASSERT_EQ(m->midiOut.size(), 2u) << c.tempo << " " << c.adjust;
    EXPECT_EQ(m->midiOut[1].word, 0x7F3C80u);
    const uint32_t on = m->midiOut[0].clock;
    ASSERT_LT(on, 0x10000u);
    const uint32_t off = m->midiOut[1].clock;
    if (c.delay == held) {
      EXPECT_EQ(off, 0x7FFFFFFFu) << c.tempo << " " << c.adjust;
    } else {
      EXPECT_EQ(static_cast<int64_t>(off) - on, c.delay) << c.tempo << " " << c.adjust;
    }
    // After the note-on however the host reads the clock: as a signed value too.
    EXPECT_GE(static_cast<int32_t>(off), static_cast<int32_t>(on)) << c.tempo << " " << c.adjust;
  }
}

// Mended: near the top of each half of the 32-bit clock's cycle a long note-off is held 2^30
// samples on, and an ordinary one keeps its length across the wrap.
TEST_F(NoteSeqAudio, NoteOffsNearTheClockWrap) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    uint32_t start;  // the note-on goes out 1024 samples later
    float adjust;
    uint32_t off;
  };
  const Case cases[] = {
      {0xFFFFFFFFu - 100000u, 10.0f, 253823u},  // + 1024 + 352800 samples, across the wrap
      {0xFFFFFFFFu - 100000u, inf, 0x3FFE7D5Fu},
      {0x7FFFFFFFu - 100000u, inf, 0xBFFE7D5Fu},
      {0x80000000u, inf, 0xFFFFFFFFu},  // the upper half's end
  };
  for (const Case& c : cases) {
    InstanceOptions options;
    options.panel = false;
    options.startClock = c.start;
    Instance m(*lib_, options);
    m.Startup();
    m.SetInt(kActive, 1);
    m.RunBlock(0);
    SetPattern(m, 0, {{61, 100, 112, 1}});
    m.FillBuffer(EnginePin(0, kAdjust), c.adjust);
    m.ClearRecords();
    m.SetInt(EnginePin(0, kIndex), 0);
    m.RunBlock(0);
    ASSERT_EQ(m.midiOut.size(), 2u) << std::hex << c.start;
    EXPECT_EQ(m.midiOut[0].clock, c.start + 1024u) << std::hex << c.start;
    EXPECT_EQ(m.midiOut[1].clock, c.off) << std::hex << c.start << " " << c.adjust;
  }
}

TEST_F(NoteSeqAudio, HostileStoreTextsAreClamped) {
  auto m = Make();
  m->SetInt(EnginePin(0, kMidiOutput), -1, false);
  struct Case {
    std::string text;
    int32_t step;
    bool plays;
    int32_t pin;
    uint32_t on;
    uint32_t length;  // samples at 120 BPM, 100 %
  };
  const std::string fullFF(256, '\xFF');
  const Case cases[] = {
      // note 1 (C-1), velocity 255 -> 100 %, gate 255 -> 112 (1600), channel 31 -> 16, output 7.
      {std::string("\x01\xFF\xFF\xFF", 4), 0, true, kOut1 + 7, 0x7F009Fu, 352800},
      // velocity 128 must not wrap into a small byte; gate 113 has no entry: 112.
      {std::string("\x3D\x80\x71\x01", 4), 0, true, kOut1, 0x7F3C90u, 352800},
      // note 200 is no note: a rest.
      {std::string("\xC8\x64\x1A\x01", 4), 0, false, 0, 0, 0},
      // all 0xFF: every note a rest.
      {fullFF, 63, false, 0, 0, 0},
      // channel field 0 (0xE0: output 7) -> channel 1.
      {std::string("\x3D\x64\x1A\xE0", 4), 0, true, kOut1 + 7, 0x7F3C90u, 11025},
      // one byte: only the note of step 0 is replaced, the rest keeps its bytes.
      {std::string("\x3E", 1), 0, true, kOut1 + 7, 0x7F3D90u, 11025},
      // longer than a pattern: only 256 bytes count.
      {PatternText({{61, 100, 26, 1}}) + std::string(5000, '\x05'), 0, true, kOut1, 0x7F3C90u, 11025},
  };
  for (const Case& c : cases) {
    m->SetText(0, c.text);
    m->RunBlock();
    m->ClearRecords();
    Play(*m, 0, c.step);
    if (!c.plays) {
      EXPECT_TRUE(m->midiOut.empty()) << c.text.size();
      continue;
    }
    ASSERT_EQ(m->midiOut.size(), 2u) << std::hex << c.on;
    EXPECT_EQ(m->midiOut[0].pin, c.pin) << std::hex << c.on;
    EXPECT_EQ(m->midiOut[0].word, c.on);
    EXPECT_EQ(m->midiOut[1].clock - m->midiOut[0].clock, c.length) << std::hex << c.on;
  }
  // An empty text changes nothing.
  m->SetText(0, PatternText({{61, 100, 26, 1}}));
  m->RunBlock();
  m->SetText(0, "");
  m->RunBlock();
  m->ClearRecords();
  Play(*m, 0, 0);
  ASSERT_EQ(m->midiOut.size(), 2u);
  EXPECT_EQ(m->midiOut[0].word, 0x7F3C90u);
}

TEST_F(NoteSeqAudio, GateRateFactorFollowsTheLatestStartup) {
  // At 48000 Hz: 48000 x 0.06f rounded to single precision is 2880 samples per hundredth at
  // 1 BPM; 120 BPM and 100 %: 240 samples per hundredth.
  const float factor48 = 48000.0f * 0.06f;
  const float f48 = static_cast<float>(static_cast<long double>(10.0f) * static_cast<long double>(factor48 / 12.0f) *
                                       static_cast<long double>(0.1f));
  auto a = Make(44100.0f);
  SetPattern(*a, 0, {{61, 100, 36, 1}});
  Play(*a, 0, 0);
  ASSERT_EQ(a->midiOut.size(), 2u);
  EXPECT_EQ(a->midiOut[1].clock - a->midiOut[0].clock, 22050u);
  auto b = Make(48000.0f);
  // The process-wide factor now belongs to 48000 Hz, for both instances.
  a->ClearRecords();
  Play(*a, 0, 0);
  ASSERT_EQ(a->midiOut.size(), 2u);
  EXPECT_EQ(a->midiOut[1].clock - a->midiOut[0].clock, static_cast<uint32_t>(std::trunc(100.0 * f48)));
}

}  // namespace
