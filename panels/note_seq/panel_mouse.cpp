// The note sequencer panel's mouse operations and menus: header buttons, the popup main menu and
// step edit, the grid pattern menu, grid clicks with the note menu, and hover tracking.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/note_names.h"
#include "common/signal.h"
#include "panels/note_seq/panel.h"
#include "panels/note_seq/pattern_files.h"
#include "platform/menu.h"

namespace noteseq {

namespace {

// Menu ids; the file commands' ids are those of RunFileCommand. A result is told apart by the
// range it falls in, and each range is wider than its menu's list.
constexpr int32_t kFinish = 0xFFFF;
constexpr int32_t kGridFinish = -1;
constexpr int32_t kStepFirst = 1;        // 1..64 the main menu's steps
constexpr int32_t kNoteFirst = 1;        // 1..130 the note menu's notes (129, and 130, a rest)
constexpr int32_t kPatternFirst = 200;   // 200..299
constexpr int32_t kDeleteNote = 200;     // the grid note menu's one item in that range
constexpr int32_t kChannelFirst = 300;   // 300..399
constexpr int32_t kOutputFirst = 400;    // 400..499
constexpr int32_t kVelocityFirst = 500;  // 500..699
constexpr int32_t kGateFirst = 700;      // 700..899
constexpr int32_t kCopyFirst = 1000;     // 1000..1099
bool IsNoteChoice(int32_t r) { return r >= kNoteFirst && r <= 130; }
bool IsPatternChoice(int32_t r) { return r >= kPatternFirst && r <= 299; }
bool IsChannel(int32_t r) { return r >= kChannelFirst && r <= 399; }
bool IsOutput(int32_t r) { return r >= kOutputFirst && r <= 499; }
bool IsVelocity(int32_t r) { return r >= kVelocityFirst && r <= 699; }
bool IsGate(int32_t r) { return r >= kGateFirst && r <= 899; }
bool IsCopyChoice(int32_t r) { return r >= kCopyFirst && r <= 1099; }
bool IsFileCommand(int32_t r) { return r >= kCommandLoadPattern && r <= 3099; }

// Items per column of the longer menus (a column of the note menu is two octaves).
constexpr int32_t kNotesPerColumn = 24;
constexpr int32_t kPatternsPerColumn = 16;
constexpr int32_t kVelocitiesPerColumn = 20;
constexpr int32_t kGatesPerColumn = 19;
constexpr int32_t kNoBreaks = -1;

// The eight header buttons at the header's right end, 11 pixels each; the note buttons scroll by
// four rows.
constexpr int32_t kHeaderButtons = 8;
constexpr int32_t kHeaderButtonWidth = 11;
constexpr int32_t kNoteScroll = 4;
// A menu loop ends when the user finishes or dismisses it; this bound only keeps a broken menu
// service (one that never answers 0) from holding the panel for ever.
constexpr int32_t kMaxMenuRounds = 10000;
// The chain of owner windows is short; a longer one is taken as broken.
constexpr int32_t kMaxWindowChain = 64;

const std::string& PatternList() {
  static const std::string list = CountingList("", 1, kPatternCount);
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

// The main menu's label of step s: "%2.0f: " with s + 1, the note and the step's values.
std::string StepLabel(const NoteStep& step, int32_t s) {
  char number[16];
  std::snprintf(number, sizeof number, "%2.0f: ", static_cast<double>(s + 1));
  return number + NoteText(step.note) + StepValuesText(step);
}

// "Edit Pattern (%2.0f): " with the pattern counted from 1.
std::string PatternLabel(int32_t p) {
  char label[32];
  std::snprintf(label, sizeof label, "Edit Pattern (%2.0f): ", static_cast<double>(p + 1));
  return label;
}

// A velocity, gate, channel or output choice applied to a step; false for any other result.
bool ApplyValueChoice(NoteStep& step, int32_t r) {
  const int32_t channel = step.Channel();
  const int32_t output = step.Output();
  if (IsVelocity(r)) {
    step.velocity = static_cast<uint8_t>(r - kVelocityFirst + 1);
  } else if (IsGate(r)) {
    step.gate = static_cast<uint8_t>(r - kGateFirst + 1);
  } else if (IsChannel(r)) {
    step.channelOutput = MakeChannelOutput(zq::ClampInt(r - kChannelFirst + 1, kChannelMin, kChannelMax), output);
  } else if (IsOutput(r)) {
    step.channelOutput = MakeChannelOutput(channel, zq::ClampInt(r - kOutputFirst, 0, kEngineCount - 1));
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
  int32_t saved_animation = 0;
  int32_t saved_fade = 0;

  int32_t Show(platform::MenuHandle menu) const {
    return platform::TrackPopupMenuEx(menu, platform::kTrackReturnCommand | platform::kTrackNoNotify, x, y, owner);
  }
};

void SetMenuEffects(int32_t animation, int32_t fade) {
  platform::SystemParametersInfoA(platform::kSpiSetMenuAnimation, 0,
                                  reinterpret_cast<void*>(static_cast<uintptr_t>(animation != 0)),
                                  platform::kSpifSendChange);
  platform::SystemParametersInfoA(platform::kSpiSetMenuFade, 0,
                                  reinterpret_cast<void*>(static_cast<uintptr_t>(fade != 0)),
                                  platform::kSpifSendChange);
}

// The four value submenus of a step, with its current values marked, appended to menu in the
// order velocity, gate, channel, output.
void AppendValueSubmenus(platform::MenuHandle menu, const NoteStep& step) {
  static const std::string channels = CountingList("", kChannelMin, kChannelMax),
                           outputs = CountingList("", 1, kEngineCount),
                           velocities = CountingList("", kVelocityMin, kVelocityMax);
  const platform::MenuHandle channel = platform::CreatePopupMenu();
  appendListItems(channel, kChannelFirst, kChannelFirst + step.Channel() - 1, channels, kNoBreaks);
  const platform::MenuHandle output = platform::CreatePopupMenu();
  appendListItems(output, kOutputFirst, kOutputFirst + step.Output(), outputs, kNoBreaks);
  const platform::MenuHandle velocity = platform::CreatePopupMenu();
  appendListItems(velocity, kVelocityFirst, kVelocityFirst - 1 + step.velocity, velocities, kVelocitiesPerColumn);
  const platform::MenuHandle gate = platform::CreatePopupMenu();
  appendListItems(gate, kGateFirst, kGateFirst - 1 + step.gate, GateList(), kGatesPerColumn);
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
  const int64_t buttons_width = kHeaderButtons * kHeaderButtonWidth;
  const int64_t button = (static_cast<int64_t>(x) - w + buttons_width) / kHeaderButtonWidth;
  if (HasHeaderButtons(display_mode_) && y < header_height_ && static_cast<int64_t>(x) >= w - buttons_width &&
      button < kHeaderButtons) {
    switch (button) {
      case 0: SetPinValue(PN_DISPLAY_STEPS, display_steps_ + 1); break;
      case 1: SetPinValue(PN_DISPLAY_STEPS, display_steps_ - 1); break;
      case 2: SetPinValue(PN_LEFTMOST_STEP, leftmost_step_ - 1); break;
      case 3: SetPinValue(PN_LEFTMOST_STEP, leftmost_step_ + 1); break;
      case 4: SetPinValue(PN_BOTTOM_NOTE, bottom_note_ + kNoteScroll); break;
      case 5: SetPinValue(PN_BOTTOM_NOTE, bottom_note_ - kNoteScroll); break;
      case 6: SetPinValue(PN_DISPLAY_NOTES, display_notes_ + 1); break;
      case 7: SetPinValue(PN_DISPLAY_NOTES, display_notes_ - 1); break;
      default: break;
    }
    return;
  }

  // The owner window: up the chain of parents until one has a native window; the chain ends
  // where a window has no parent.
  MenuSession session;
  int32_t window = geometry.host_window;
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
  if (session.owner == 0) session.owner = PanelHostRequest(PR_NATIVE_WINDOW, 0, geometry.host_window);
  PanelPoint screen = {x, y};
  PanelHostRequest(PR_POINT_TO_SCREEN, 0, geometry.host_window, &screen);
  session.x = screen.x;
  session.y = screen.y;

  platform::SystemParametersInfoA(platform::kSpiGetMenuAnimation, 0, &session.saved_animation, 0);
  platform::SystemParametersInfoA(platform::kSpiGetMenuFade, 0, &session.saved_fade, 0);
  const int32_t effects = popup_mode_ == PopupMode::kEffect ? 1 : 0;
  SetMenuEffects(effects, effects);

  // The pattern and copy submenus and the entries that lead to them and to the file commands.
  auto append_pattern_entries = [&](platform::MenuHandle menu, uint32_t patternFlags) {
    const platform::MenuHandle patterns = platform::CreatePopupMenu();
    appendListItems(patterns, kPatternFirst, kPatternFirst + displayed_pattern_, PatternList(), kPatternsPerColumn);
    const platform::MenuHandle copies = platform::CreatePopupMenu();
    appendListItems(copies, kCopyFirst, -2, PatternList(), kPatternsPerColumn);  // -2: no item marked
    const std::string label = PatternLabel(displayed_pattern_);
    AppendSubmenu(menu, patternFlags, patterns, label.c_str());
    AppendSeparator(menu);
    AppendSubmenu(menu, 0, copies, "Copy from Pattern");
    AppendSeparator(menu);
    AppendItem(menu, 0, kCommandLoadPattern, "Load Pattern");
    AppendItem(menu, 0, kCommandLoadBank, "Load Pattern Bank");
    AppendSeparator(menu);
    AppendItem(menu, 0, kCommandSavePattern, "Save Pattern");
    AppendItem(menu, 0, kCommandSaveBank, "Save Pattern Bank");
    AppendSeparator(menu);
  };
  // File commands, pattern choice and copy; shown is the pattern displayed when the menu opened,
  // which the choice applies to even if the display changed while the menu was open. Answers the
  // pattern to store.
  auto apply_pattern_choice = [&](int32_t r, int32_t shown) {
    if (IsFileCommand(r)) {
      const int32_t now = displayed_pattern_;
      displayed_pattern_ = shown;
      runFileCommand(r, session.owner);
      if (displayed_pattern_ == shown) displayed_pattern_ = now;
      return shown;
    }
    if (IsPatternChoice(r)) {
      edit_step_ = 0;
      displayed_pattern_ = zq::ClampInt(r - kPatternFirst, 0, kPatternCount - 1);
      fitBottomNote();
      return displayed_pattern_;
    }
    if (IsCopyChoice(r)) {
      edit_step_ = 0;
      const int32_t source = r - kCopyFirst;
      if (ValidPattern(source) && source != shown) {
        std::memcpy(patterns_.patterns[shown].StepBytes(), patterns_.patterns[source].StepBytes(), kStepBytes);
      }
      return shown;
    }
    return shown;
  };
  auto shown_pattern = [&]() { return ValidPattern(displayed_pattern_) ? displayed_pattern_ : 0; };

  // Step edit from the main menu: the note menu with the value submenus, shown again after each
  // value change.
  auto step_edit = [&](int32_t s, int32_t shown) {
    edit_step_ = s;
    for (int32_t round = 0; round < kMaxMenuRounds; ++round) {
      NoteStep& step = patterns_.patterns[shown].steps[s];
      const platform::MenuHandle menu = platform::CreatePopupMenu();
      appendListItems(menu, kNoteFirst, step.note, NoteList(), kNotesPerColumn);
      AppendSeparator(menu);
      AppendValueSubmenus(menu, step);
      const int32_t r = session.Show(menu);
      platform::DestroyMenu(menu);
      if (ApplyValueChoice(step, r)) {
        writePatternPin(shown);
        continue;
      }
      if (IsNoteChoice(r)) step.note = static_cast<uint8_t>(r > kRestNote ? kRestNote : r);
      return;
    }
  };

  auto main_menu_loop = [&]() {
    for (int32_t round = 0; round < kMaxMenuRounds; ++round) {
      const int32_t shown = shown_pattern();
      const platform::MenuHandle menu = platform::CreatePopupMenu();
      for (int32_t s = 0; s < kStepCount; ++s) {
        const std::string label = StepLabel(patterns_.patterns[shown].steps[s], s);
        // Steps 33 to 64 in a second column.
        AppendItem(menu, s == kStepCount / 2 ? uint32_t{platform::kMenuBarBreak} : 0u, kStepFirst + s, label.c_str());
      }
      append_pattern_entries(menu, platform::kMenuBarBreak);
      AppendItem(menu, 0, kFinish, "FINISH");
      const int32_t r = session.Show(menu);
      platform::DestroyMenu(menu);
      if (r == kFinish || r == kGridFinish || r == 0) return;
      int32_t stored = apply_pattern_choice(r, shown);
      if (r >= kStepFirst && r < kStepFirst + kStepCount) {
        step_edit(r - kStepFirst, shown);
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
      if (r < kPatternFirst) break;  // finished, dismissed or no choice of this menu
    }
    if (r == 0) click_lock_ = -1;
  };

  auto grid_click = [&]() {
    if (click_lock_ == -1) return;
    const int32_t shown = shown_pattern();
    if (hover_note_step_ == -1) {
      // No note under the pointer: place one in the hovered cell, if there is a cell of a MIDI note.
      if (!ValidStep(hover_step_) || hover_note_ < 0 || hover_note_ >= zq::kMidiNoteCount) return;
      patterns_.patterns[shown].steps[hover_step_].note = static_cast<uint8_t>(hover_note_ + 1);
      hover_note_step_ = hover_step_;
      edit_step_ = hover_step_;
      writePatternPin(shown);
      RequestRepaint();
      return;
    }
    if (!ValidStep(hover_note_step_)) return;
    const int32_t s = hover_note_step_;
    edit_step_ = s;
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
        RequestRepaint();
        continue;
      }
      if (r == kDeleteNote) {
        step.note = kRestNote;
        writePatternPin(shown);
        RequestRepaint();
      } else if (r == 0) {
        click_lock_ = -1;
      }
      return;
    }
  };

  if (display_mode_ == DisplayMode::kPopUp) {
    main_menu_loop();
  } else if (HasTextLine(display_mode_)) {
    if (y < header_height_)
      grid_pattern_menu();
    else
      grid_click();
  } else if (HasNoInfo(display_mode_)) {
    if ((keyFlags & (MOUSE_SHIFT | MOUSE_CONTROL)) == (MOUSE_SHIFT | MOUSE_CONTROL))
      grid_pattern_menu();
    else if (y >= header_height_)
      grid_click();
  }

  SetMenuEffects(session.saved_animation, session.saved_fade);
  if (record_mode_ != RecordMode::kOff) {
    record_cursor_ = edit_step_ - 1;
    RequestRepaint();
  }
}

void GuiModule::MouseUp(int32_t, PanelPoint*) {
  if (PanelHostRequest(PR_MOUSE_CAPTURED) != 0) PanelHostRequest(PR_RELEASE_MOUSE);
}

void GuiModule::MouseMove(int32_t, PanelPoint* point) {
  if (point == nullptr || display_mode_ == DisplayMode::kPopUp || point->y < header_height_) return;
  const PanelGeometry geometry = GeometryOf(this);
  if (display_steps_ <= 0 || display_notes_ <= 0) return;
  const int32_t w = geometry.width, h = geometry.height;
  const float colW = static_cast<float>(w) / static_cast<float>(display_steps_);
  const float rowH =
      static_cast<float>(static_cast<int64_t>(h) - header_height_ - 1) / static_cast<float>(display_notes_);
  const int32_t step = zq::TruncateToInt(static_cast<float>(point->x) / colW + static_cast<float>(leftmost_step_));
  const int32_t note = zq::TruncateToInt(static_cast<float>(static_cast<int64_t>(h) - point->y - 1) / rowH +
                                         static_cast<float>(bottom_note_));
  if (step != hover_step_ || note != hover_note_) {
    hover_step_ = step;
    hover_note_ = note;
    // Only a step of the pattern can hold the note under the pointer.
    const int32_t p = ValidPattern(displayed_pattern_) ? displayed_pattern_ : 0;
    hover_note_step_ =
        ValidStep(step) && static_cast<int32_t>(patterns_.patterns[p].steps[step].note) - 1 == note ? step : -1;
    click_lock_ = 0;
    RequestRepaint();
  }
  PanelHostRequest(PR_MOUSE_CAPTURED);
}

}  // namespace noteseq
