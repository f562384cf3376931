// Shared set-up of the sequencer panel's drawing and menu tests.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "module_test.h"
#include "platform/draw.h"
#include "platform/menu.h"

namespace sequi {

// Builds step patterns as raw store bytes, starts a panel on them and hands back the logged
// drawing calls for a test to check. The usual path runs from Pattern through Panel to Paint,
// after which Named picks calls by name and StepOf decodes a store. The fixture holds the loaded
// library and the canvas of the latest Paint, so SavePng needs a Paint before it. Menu answers and
// the menu hook live outside the fixture and are therefore reset around each test.
enum : int32_t {
  kPopupMode = 119,
  kDisplayMode = 120,
  kGridMode = 121,
  kLeftmost = 122,
  kDisplaySteps = 123,
  kBottomNote = 124,
  kDisplayNotes = 125,
  kTextRed = 126,
  kBgRed = 129,
  kGridRed = 132,
  kNoteRed = 135,
  kHighlightRed = 138,
  kTextAlpha = 141,
  kBgAlpha = 142,
  kGridAlpha = 143,
  kNoteAlpha = 144,
  kHighlightAlpha = 145,
  kShadingRed = 146,
  kShadingAlpha = 149,
  kShadingX = 150,
  kShadingY = 151,
};

struct Step {
  int note;  // byte: MIDI note + 1, 129 rest
  // These defaults equal the last three bytes of a rest in Pattern (0x64, 0x1A, 0x01), so Step{61}
  // differs from a rest in its note alone.
  int velocity = 100;
  int gate = 26;
  int channelOutput = 1;
};

// A store text of 64 steps: rests except those given.
inline std::string Pattern(const std::vector<std::pair<int, Step>>& steps) {
  std::string text;
  for (int s = 0; s < 64; ++s) text += std::string("\x81\x64\x1A\x01", 4);
  for (const auto& e : steps) {
    // Four bytes per step: step 2 fills bytes 8 to 11. The index is not checked and must be 0 to
    // 63; when a step is given twice, the later entry wins.
    text[static_cast<size_t>(4 * e.first)] = static_cast<char>(e.second.note);
    text[static_cast<size_t>(4 * e.first + 1)] = static_cast<char>(e.second.velocity);
    text[static_cast<size_t>(4 * e.first + 2)] = static_cast<char>(e.second.gate);
    text[static_cast<size_t>(4 * e.first + 3)] = static_cast<char>(e.second.channelOutput);
  }
  return text;
}

inline Step StepOf(const std::string& store, int s) {
  Step st;
  // Where char is signed, the rest byte 0x81 would read as -127 without this cast instead of 129.
  st.note = static_cast<unsigned char>(store[static_cast<size_t>(4 * s)]);
  st.velocity = static_cast<unsigned char>(store[static_cast<size_t>(4 * s + 1)]);
  st.gate = static_cast<unsigned char>(store[static_cast<size_t>(4 * s + 2)]);
  st.channelOutput = static_cast<unsigned char>(store[static_cast<size_t>(4 * s + 3)]);
  return st;
}

inline uint32_t PlayPositionWord(int pattern, int step) {
  // Pattern in the top byte, step in the next, the low 16 bits all set: pattern 1, step 5 gives
  // 0x0105FFFF.
  return static_cast<uint32_t>(pattern) * 0x1000000u + static_cast<uint32_t>(step) * 0x10000u + 0xFFFFu;
}

// Delivers a word from the audio side to the panel (as the host does with opcode 6).
inline void SendToPanel(zqhost::Instance& m, uint32_t word) {
  PanelHostRecord* r = m.panelRecord();
  r->opcode(r, PO_MODULE_MESSAGE, 0, static_cast<int32_t>(word), nullptr, 0.0f);
}

class SeqPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = zqtest::LoadDeliverable("ZQ_GUI_Midi_64_Note_Seq2");
    platform::ClearMenuAnswers();
    platform::ClearShownMenus();
    platform::SetMenuHook(nullptr);
  }
  void TearDown() override {
    platform::SetMenuHook(nullptr);
    platform::ClearMenuAnswers();
  }
  // A panel with the given panel pins and patterns already set (as a stored patch holds them).
  std::unique_ptr<zqhost::Instance> Panel(const std::vector<std::pair<int32_t, int32_t>>& pins,
                                          const std::vector<std::pair<int32_t, std::string>>& patterns = {}) {
    auto m = std::make_unique<zqhost::Instance>(*lib_);
    // Values and patterns go in before Startup, so the module starts with them in place.
    for (const auto& p : pins) m->SetPanelValue(p.first, p.second, false);
    for (const auto& p : patterns) m->SetPanelText(p.first, p.second, false);
    m->Startup();
    return m;
  }
  std::vector<platform::DrawOp> Paint(zqhost::Instance& m, int32_t w, int32_t h) {
    canvas_ = std::make_unique<platform::Canvas>(w, h, 0xFF202020u);
    platform::ClearDrawLog();
    // Counted after the new canvas has replaced the old one, so a difference after PanelDraw comes
    // from the drawing itself.
    const int32_t live = platform::LiveDrawObjects();
    m.PanelDraw(canvas_->Dc(), w, h);
    EXPECT_EQ(platform::LiveDrawObjects(), live);
    return platform::DrawLog();
  }
  static std::vector<platform::DrawOp> Named(const std::vector<platform::DrawOp>& ops, const std::string& name) {
    std::vector<platform::DrawOp> out;
    for (const auto& op : ops)
      if (op.name == name) out.push_back(op);
    return out;
  }
  void SavePng(const std::string& name) {
    // Without ZQ_PNG_DIR in the environment nothing is written, so tests can call this
    // unconditionally.
    const char* dir = std::getenv("ZQ_PNG_DIR");
    if (dir != nullptr) canvas_->WritePng(std::string(dir) + "/" + name + ".png");
  }
  std::unique_ptr<zqhost::Library> lib_;
  std::unique_ptr<platform::Canvas> canvas_;
};

}  // namespace sequi
