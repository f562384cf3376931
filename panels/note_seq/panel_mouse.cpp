// The note sequencer panel's mouse operations and menus: header buttons, the popup main menu and
// step edit, the grid pattern menu, grid clicks with the note menu, and hover tracking.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/note_names.h"
#include "common/signal.h"
#include "panels/note_seq/panel.h"
#include "platform/menu.h"

namespace noteseq {

// From panel_draw.cpp: the size and host window of the last paint.
struct PanelGeometry {
  int32_t width = 0;
  int32_t height = 0;
  int32_t hostWindow = 0;
};
PanelGeometry GeometryOf(const void* panel);

namespace {

// Menu ids.
constexpr int32_t kFinish = 0xFFFF;
constexpr int32_t kGridFinish = -1;
constexpr int32_t kPatternFirst = 200;
constexpr int32_t kDeleteNote = 200;
constexpr int32_t kChannelFirst = 300;
constexpr int32_t kOutputFirst = 400;
constexpr int32_t kVelocityFirst = 500;
constexpr int32_t kGateFirst = 700;
constexpr int32_t kCopyFirst = 1000;
constexpr int32_t kLoadPattern = 2000, kLoadBank = 2001, kSavePattern = 3000, kSaveBank = 3001;
// A menu loop ends when the user finishes or dismisses it; this bound only keeps a broken menu
// service (one that never answers 0) from holding the panel for ever.
constexpr int32_t kMaxMenuRounds = 10000;
// The chain of owner windows is short; a longer one is taken as broken.
constexpr int32_t kMaxWindowChain = 64;

std::string NumberList(int32_t first, int32_t last) {
  std::string list;
  for (int32_t i = first; i <= last; ++i) {
    if (i > first) list += ',';
    list += std::to_string(i);
  }
  return list;
}

const std::string& PatternList() {
  static const std::string list = NumberList(1, kPatternCount);
  return list;
}
const std::string& GateList() {
  static const std::string list = [] {
    std::string text;
    for (int32_t g = kGateMin; g <= kGateMax; ++g) {
      if (g > kGateMin) text += ',';
      text += std::to_string(GateLength(static_cast<uint8_t>(g)));
    }
    return text;
  }();
  return list;
}
const std::string& NoteList() {
  static const std::string list = std::string(zq::NoteNameList()) + ",OFF";
  return list;
}

void AppendItem(platform::MenuHandle menu, uint32_t flags, int32_t id, const char* text) {
  platform::AppendMenuA(menu, flags, static_cast<uintptr_t>(static_cast<uint32_t>(id)), text);
}
void AppendSeparator(platform::MenuHandle menu) { platform::AppendMenuA(menu, platform::kMenuSeparator, 0, nullptr); }
void AppendSubmenu(platform::MenuHandle menu, uint32_t flags, platform::MenuHandle submenu, const char* text) {
  platform::AppendMenuA(menu, platform::kMenuPopup | flags, submenu, text);
}

std::string Formatted(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string StepLabel(const NoteStep& step, int32_t s) {
  std::string label = Formatted("%2.0f: ", s + 1);
  if (step.note == kRestNote) {
    label += "OFF";
  } else {
    char name[8];
    zq::NoteName(static_cast<int32_t>(step.note) - 1, name);
    label += name;
  }
  label += Formatted(" Vel:%3.0f", step.velocity);
  label += Formatted(" Gate:%4.0f", GateLength(step.gate));
  label += Formatted(" Chn:%1.0f", step.channelOutput & 31);
  label += Formatted(" Out:%1.0f", (step.channelOutput >> 5) + 1);
  return label;
}

bool IsVelocity(int32_t r) { return r >= 500 && r <= 699; }
bool IsGate(int32_t r) { return r >= 700 && r <= 899; }
bool IsChannel(int32_t r) { return r >= 300 && r <= 399; }
bool IsOutput(int32_t r) { return r >= 400 && r <= 499; }

// A velocity, gate, channel or output choice applied to a step; false for any other result.
bool ApplyValueChoice(NoteStep& step, int32_t r) {
  int32_t channel = step.channelOutput & 31;
  int32_t output = step.channelOutput >> 5;
  if (IsVelocity(r)) {
    step.velocity = static_cast<uint8_t>(r - 499);
  } else if (IsGate(r)) {
    step.gate = static_cast<uint8_t>(r - 699);
  } else if (IsChannel(r)) {
    channel = r - 299;
    step.channelOutput = static_cast<uint8_t>(zq::ClampInt(channel, kChannelMin, kChannelMax) + 32 * output);
  } else if (IsOutput(r)) {
    output = zq::ClampInt(r - 400, 0, 7);
    step.channelOutput = static_cast<uint8_t>(channel + 32 * output);
  } else {
    return false;
  }
  step = ClampStep(step);
  return true;
}

}  // namespace

// Appends the comma-separated items of list with ids first, first + 1, ...; the item whose id is
// marked gets a check mark, every breakCount-th item (not the first, not the last) starts a new
// column; a break count of -1 means no breaks.
static void appendListItems(platform::MenuHandle menu, int32_t first, int32_t marked, const std::string& list,
                            int32_t breakCount) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t skip = 0;
    while (skip < item.size() && static_cast<unsigned char>(item[skip]) <= 32) ++skip;
    items.push_back(item.substr(skip));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  const int32_t count = static_cast<int32_t>(items.size());
  for (int32_t i = 0; i < count; ++i) {
    uint32_t flags = platform::kMenuString;
    if (first + i == marked) flags |= platform::kMenuChecked;
    if (breakCount > 0 && i > 0 && i % breakCount == 0 && i != count - 1) flags |= platform::kMenuBarBreak;
    AppendItem(menu, flags, first + i, items[static_cast<size_t>(i)].c_str());
  }
}

namespace {

// Everything one MouseDown needs for its menus: the owner window, the screen point, and the menu
// effect settings to put back at the end.
struct MenuSession {
  int32_t owner = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t savedAnimation = 0;
  int32_t savedFade = 0;

  int32_t Show(platform::MenuHandle menu) const {
    return platform::TrackPopupMenuEx(menu, platform::kTrackReturnCommand | platform::kTrackNoNotify, x, y, owner);
  }
};

void SetMenuEffects(int32_t animation, int32_t fade) {
  platform::SystemParametersInfoA(platform::kSpiSetMenuAnimation, 0,
                                  reinterpret_cast<void*>(static_cast<uintptr_t>(animation != 0)),
                                  platform::kSpifSendChange);
  platform::SystemParametersInfoA(platform::kSpiSetMenuFade, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(fade != 0)),
                                  platform::kSpifSendChange);
}

// The four value submenus of a step, with its current values marked, appended to menu in the
// order velocity, gate, channel, output.
void AppendValueSubmenus(platform::MenuHandle menu, const NoteStep& step) {
  static const std::string channels = NumberList(1, 16), outputs = NumberList(1, 8), velocities = NumberList(1, 100);
  const platform::MenuHandle channel = platform::CreatePopupMenu();
  appendListItems(channel, kChannelFirst, kChannelFirst + (step.channelOutput & 31) - 1, channels, -1);
  const platform::MenuHandle output = platform::CreatePopupMenu();
  appendListItems(output, kOutputFirst, kOutputFirst + (step.channelOutput >> 5), outputs, -1);
  const platform::MenuHandle velocity = platform::CreatePopupMenu();
  appendListItems(velocity, kVelocityFirst, kVelocityFirst - 1 + step.velocity, velocities, 20);
  const platform::MenuHandle gate = platform::CreatePopupMenu();
  appendListItems(gate, kGateFirst, kGateFirst - 1 + step.gate, GateList(), 19);
  AppendSubmenu(menu, 0, velocity, "Velocity %");
  AppendSubmenu(menu, 0, gate, "Gate %");
  AppendSubmenu(menu, 0, channel, "Channel");
  AppendSubmenu(menu, 0, output, "Output");
}

}  // namespace

void GuiModule::MouseDown(int32_t keyFlags, PanelPoint* point) {
  if (point == nullptr) return;
  const PanelGeometry geometry = GeometryOf(this);
  const int32_t w = geometry.width;
  const int32_t x = point->x, y = point->y;

  // Header buttons: the value is written as it is; its change event clamps it. A point right of
  // the eighth button is no button: it goes on to the pattern menu like the rest of the header.
  const int64_t button = (static_cast<int64_t>(x) - w + 88) / 11;
  if ((displayMode_ == 3 || displayMode_ == 4) && y < headerHeight_ && static_cast<int64_t>(x) >= static_cast<int64_t>(w) - 88 &&
      button <= 7) {
    switch (button) {
      case 0: setPinValue(PN_DISPLAY_STEPS, displaySteps_ + 1); break;
      case 1: setPinValue(PN_DISPLAY_STEPS, displaySteps_ - 1); break;
      case 2: setPinValue(PN_LEFTMOST_STEP, leftmostStep_ - 1); break;
      case 3: setPinValue(PN_LEFTMOST_STEP, leftmostStep_ + 1); break;
      case 4: setPinValue(PN_BOTTOM_NOTE, bottomNote_ + 4); break;
      case 5: setPinValue(PN_BOTTOM_NOTE, bottomNote_ - 4); break;
      case 6: setPinValue(PN_DISPLAY_NOTES, displayNotes_ + 1); break;
      case 7: setPinValue(PN_DISPLAY_NOTES, displayNotes_ - 1); break;
      default: break;
    }
    return;
  }

  // The owner window: up the chain of parents until one has a native window; the chain ends
  // where a window has no parent.
  MenuSession session;
  int32_t window = geometry.hostWindow;
  for (int32_t i = 0; i < kMaxWindowChain; ++i) {
    const int32_t parent = PanelHostRequest(PR_PARENT_WINDOW, 0, window);
    if (parent == 0) break;
    const int32_t native = PanelHostRequest(PR_NATIVE_WINDOW, 0, parent);
    if (native != 0) {
      session.owner = native;
      break;
    }
    window = parent;
  }
  if (session.owner == 0) session.owner = PanelHostRequest(PR_NATIVE_WINDOW, 0, geometry.hostWindow);
  PanelPoint screen = {x, y};
  PanelHostRequest(PR_POINT_TO_SCREEN, 0, geometry.hostWindow, &screen);
  session.x = screen.x;
  session.y = screen.y;

  platform::SystemParametersInfoA(platform::kSpiGetMenuAnimation, 0, &session.savedAnimation, 0);
  platform::SystemParametersInfoA(platform::kSpiGetMenuFade, 0, &session.savedFade, 0);
  const int32_t effects = popupMode_ == 2 ? 1 : 0;
  SetMenuEffects(effects, effects);

  // The pattern and copy submenus and the entries that lead to them and to the file commands.
  auto append_pattern_entries = [&](platform::MenuHandle menu, uint32_t patternFlags) {
    const platform::MenuHandle patterns = platform::CreatePopupMenu();
    appendListItems(patterns, kPatternFirst, kPatternFirst + displayedPattern_, PatternList(), 16);
    const platform::MenuHandle copies = platform::CreatePopupMenu();
    appendListItems(copies, kCopyFirst, -2, PatternList(), 16);
    const std::string label = Formatted("Edit Pattern (%2.0f): ", displayedPattern_ + 1);
    AppendSubmenu(menu, patternFlags, patterns, label.c_str());
    AppendSeparator(menu);
    AppendSubmenu(menu, 0, copies, "Copy from Pattern");
    AppendSeparator(menu);
    AppendItem(menu, 0, kLoadPattern, "Load Pattern");
    AppendItem(menu, 0, kLoadBank, "Load Pattern Bank");
    AppendSeparator(menu);
    AppendItem(menu, 0, kSavePattern, "Save Pattern");
    AppendItem(menu, 0, kSaveBank, "Save Pattern Bank");
    AppendSeparator(menu);
  };
  // File commands, pattern choice and copy; shown is the pattern displayed when the menu opened,
  // which the choice applies to even if the display changed while the menu was open. Answers the
  // pattern to store.
  auto apply_pattern_choice = [&](int32_t r, int32_t shown) {
    if (r >= 2000 && r < 3100) {
      const int32_t now = displayedPattern_;
      displayedPattern_ = shown;
      runFileCommand(r, session.owner);
      if (displayedPattern_ == shown) displayedPattern_ = now;
      return shown;
    }
    if (r >= 200 && r < 300) {
      editStep_ = 0;
      displayedPattern_ = zq::ClampInt(r - 200, 0, kPatternCount - 1);
      fitBottomNote();
      return displayedPattern_;
    }
    if (r >= 1000 && r < 1100) {
      editStep_ = 0;
      const int32_t source = r - 1000;
      if (ValidPattern(source) && source != shown) {
        std::memcpy(patterns_.patterns[shown].StepBytes(), patterns_.patterns[source].StepBytes(), kStepBytes);
      }
      return shown;
    }
    return shown;
  };
  auto shown_pattern = [&]() { return ValidPattern(displayedPattern_) ? displayedPattern_ : 0; };

  // Step edit from the main menu: the note menu with the value submenus, shown again after each
  // value change.
  auto step_edit = [&](int32_t s, int32_t shown) {
    editStep_ = s;
    for (int32_t round = 0; round < kMaxMenuRounds; ++round) {
      NoteStep& step = patterns_.patterns[shown].steps[s];
      const platform::MenuHandle menu = platform::CreatePopupMenu();
      appendListItems(menu, 1, step.note, NoteList(), 24);
      AppendSeparator(menu);
      AppendValueSubmenus(menu, step);
      const int32_t r = session.Show(menu);
      platform::DestroyMenu(menu);
      if (ApplyValueChoice(step, r)) {
        writePatternPin(shown);
        continue;
      }
      if (r >= 1 && r <= 130) step.note = static_cast<uint8_t>(r > kRestNote ? kRestNote : r);
      return;
    }
  };

  auto main_menu_loop = [&]() {
    for (int32_t round = 0; round < kMaxMenuRounds; ++round) {
      const int32_t shown = shown_pattern();
      const platform::MenuHandle menu = platform::CreatePopupMenu();
      for (int32_t s = 0; s < kStepCount; ++s) {
        const std::string label = StepLabel(patterns_.patterns[shown].steps[s], s);
        AppendItem(menu, s == 32 ? uint32_t{platform::kMenuBarBreak} : 0u, s + 1, label.c_str());
      }
      append_pattern_entries(menu, platform::kMenuBarBreak);
      AppendItem(menu, 0, kFinish, "FINISH");
      const int32_t r = session.Show(menu);
      platform::DestroyMenu(menu);
      if (r == kFinish || r == kGridFinish || r == 0) return;
      int32_t stored = apply_pattern_choice(r, shown);
      if (r >= 1 && r <= kStepCount) {
        step_edit(r - 1, shown);
        stored = shown;
      }
      writePatternPin(stored);
      PanelHostRequest(PR_REPAINT);
    }
  };

  auto grid_pattern_menu = [&]() {
    int32_t r = 0;
    for (int32_t round = 0; round < kMaxMenuRounds; ++round) {
      const int32_t shown = shown_pattern();
      const platform::MenuHandle menu = platform::CreatePopupMenu();
      append_pattern_entries(menu, 0);
      AppendItem(menu, 0, kGridFinish, "FINISH");
      r = session.Show(menu);
      platform::DestroyMenu(menu);
      // The system may hand the id -1 back in 16 bits.
      if (r == kFinish) r = kGridFinish;
      writePatternPin(apply_pattern_choice(r, shown));
      PanelHostRequest(PR_REPAINT);
      if (r < 200) break;
    }
    if (r == 0) clickLock_ = -1;
  };

  auto grid_click = [&]() {
    if (clickLock_ == -1) return;
    const int32_t shown = shown_pattern();
    if (hoverNoteStep_ == -1) {
      // No note under the pointer: place one in the hovered cell, if there is a cell of a MIDI note.
      if (!ValidStep(hoverStep_) || hoverNote_ < 0 || hoverNote_ >= zq::kMidiNoteCount) return;
      patterns_.patterns[shown].steps[hoverStep_].note = static_cast<uint8_t>(hoverNote_ + 1);
      hoverNoteStep_ = hoverStep_;
      editStep_ = hoverStep_;
      writePatternPin(shown);
      requestRepaint();
      return;
    }
    if (!ValidStep(hoverNoteStep_)) return;
    const int32_t s = hoverNoteStep_;
    editStep_ = s;
    for (int32_t round = 0; round < kMaxMenuRounds; ++round) {
      NoteStep& step = patterns_.patterns[shown].steps[s];
      const platform::MenuHandle menu = platform::CreatePopupMenu();
      AppendValueSubmenus(menu, step);
      AppendSeparator(menu);
      AppendItem(menu, 0, kDeleteNote, "Delete Note");
      AppendSeparator(menu);
      AppendItem(menu, 0, kFinish, "FINISH");
      const int32_t r = session.Show(menu);
      platform::DestroyMenu(menu);
      if (ApplyValueChoice(step, r)) {
        writePatternPin(shown);
        requestRepaint();
        continue;
      }
      if (r == kDeleteNote) {
        step.note = kRestNote;
        writePatternPin(shown);
        requestRepaint();
      } else if (r == 0) {
        clickLock_ = -1;
      }
      return;
    }
  };

  if (displayMode_ == 0) {
    main_menu_loop();
  } else if (displayMode_ >= 1 && displayMode_ <= 4) {
    if (y < headerHeight_) grid_pattern_menu();
    else grid_click();
  } else if (displayMode_ == 5 || displayMode_ == 6) {
    if ((keyFlags & (MOUSE_SHIFT | MOUSE_CONTROL)) == (MOUSE_SHIFT | MOUSE_CONTROL)) grid_pattern_menu();
    else if (y >= headerHeight_) grid_click();
  }

  SetMenuEffects(session.savedAnimation, session.savedFade);
  if (recordMode_ != 0) {
    recordCursor_ = editStep_ - 1;
    requestRepaint();
  }
}

void GuiModule::MouseUp(int32_t, PanelPoint*) {
  if (PanelHostRequest(PR_MOUSE_CAPTURED) != 0) PanelHostRequest(PR_RELEASE_MOUSE);
}

void GuiModule::MouseMove(int32_t, PanelPoint* point) {
  if (point == nullptr || displayMode_ == 0 || point->y < headerHeight_) return;
  const PanelGeometry geometry = GeometryOf(this);
  if (displaySteps_ <= 0 || displayNotes_ <= 0) return;
  const int32_t w = geometry.width, h = geometry.height;
  const float colW = static_cast<float>(w) / static_cast<float>(displaySteps_);
  const float rowH = static_cast<float>(static_cast<int64_t>(h) - headerHeight_ - 1) / static_cast<float>(displayNotes_);
  const int32_t step = zq::TruncateToInt(static_cast<float>(point->x) / colW + static_cast<float>(leftmostStep_));
  const int32_t note =
      zq::TruncateToInt(static_cast<float>(static_cast<int64_t>(h) - point->y - 1) / rowH + static_cast<float>(bottomNote_));
  if (step != hoverStep_ || note != hoverNote_) {
    hoverStep_ = step;
    hoverNote_ = note;
    // Only a step of the pattern can hold the note under the pointer.
    const int32_t p = ValidPattern(displayedPattern_) ? displayedPattern_ : 0;
    hoverNoteStep_ = ValidStep(step) && static_cast<int32_t>(patterns_.patterns[p].steps[step].note) - 1 == note ? step : -1;
    clickLock_ = 0;
    requestRepaint();
  }
  PanelHostRequest(PR_MOUSE_CAPTURED);
}

}  // namespace noteseq
