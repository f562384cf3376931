// The note sequencer's panel: start-up, view pins with their clamps, store pins, and the words
// from the audio side (play position, record mode, recorded notes).
#include "panels/note_seq/panel.h"

#include <cstring>

#include "panels/note_seq/pattern_files.h"

namespace noteseq {

namespace {

// Keeps the panel's copy of the patterns and its view settings in step with the pins and with the
// words from the audio side. Startup reads and clamps the view pins and then loads the patterns;
// later, pin changes arrive in OnPinChange and audio-side words in OnModuleMessage. Recorded notes
// and loaded banks go out through writePatternPin, which raises write_guard_ so that OnPinChange
// ignores the panel's own writes. The play position and the recording cursor both move the visible
// window through followStep.
constexpr int32_t kDefaultDisplaySteps = 64;
constexpr int32_t kDefaultDisplayNotes = 24;
constexpr int32_t kDefaultShading = 100;
constexpr int32_t kMinDisplaySteps = 2;
constexpr int32_t kMaxDisplayNotes = 60;
constexpr int32_t kNoteRows = 128;
// The double nearest to 100/127: a MIDI velocity to percent.
constexpr double kVelocityToPercent = 100.0 / 127.0;

}  // namespace

ColourSet::ColourSet() {
  groups[CG_BACKGROUND].can_be_off = true;
  groups[CG_GRID].can_be_off = true;
  groups[CG_HIGHLIGHT].can_be_off = true;
}

// Pin 133 gives c = 7: group 7 / 3 = 2 is Grid and component 7 % 3 = 1 is green. Pin 142 gives c =
// 16, the alpha of group 1, Background. This relies on the CG_ constants having the same order as
// the pins.
void ColourSet::SetPin(int32_t pin, int32_t value) {
  const int32_t c = pin - PN_COLOUR0;
  if (c < 0 || c > PN_SHADING_Y - PN_COLOUR0) return;
  // The two shading percentages must leave before the group code: pin 150 gives c = 24, which
  // would index the four shading components at 4, past their end.
  if (pin == PN_SHADING_X) {
    shading_x = value;
    return;
  }
  if (pin == PN_SHADING_Y) {
    shading_y = value;
    return;
  }
  ColourGroup* group = nullptr;
  if (c < 15) {  // red, green, blue of Text, Background, Grid, Note, Highlight
    group = &groups[c / 3];
    int32_t* component[3] = {&group->red, &group->green, &group->blue};
    *component[c % 3] = value;
  } else if (c < 20) {  // the five alphas in the same group order
    group = &groups[c - 15];
    group->alpha = value;
  } else {  // Shading red, green, blue, alpha
    group = &groups[CG_SHADING];
    int32_t* component[4] = {&group->red, &group->green, &group->blue, &group->alpha};
    *component[c - 20] = value;
  }
  group->Update();
}

GuiModule::GuiModule(seaudioMasterProc master, int32_t hostHandle) : SEGUI_base(master, hostHandle) {
  // Nothing uninitialised is ever shown, saved or sent: the patterns start as default steps.
  patterns_.FillDefault();
  PanelHostRequest(PR_CONSTRUCT_3, 200, 200);
  PanelHostRequest(PR_CONSTRUCT_4, 1, 0);
  StartDrawing();
}

GuiModule::~GuiModule() { StopDrawing(); }

int32_t GuiModule::PinValue(int32_t pin) { return PanelHostRequest(PR_GET_PIN_VALUE, pin); }

void GuiModule::SetPinValue(int32_t pin, int32_t value) { PanelHostRequest(PR_SET_PIN_VALUE, pin, value); }

// Only a request that finds the count at 0 reaches the host; further ones just raise the count, so
// a burst of changes asks for one repaint.
void GuiModule::RequestRepaint() {
  if (repaint_count_++ == 0) PanelHostRequest(PR_REPAINT);
}

void GuiModule::Startup(bool indexFlag) {
  SEGUI_base::Startup(indexFlag);
  display_mode_ = static_cast<DisplayMode>(PinValue(PN_DISPLAY_MODE));
  grid_mode_ = static_cast<GridMode>(PinValue(PN_GRID_MODE));
  popup_mode_ = static_cast<PopupMode>(PinValue(PN_POPUP_MODE));

  // The view pins get the clamps of their change events (and the start-up defaults for 0), so
  // that no write-back can start an endless exchange of clamps.
  display_steps_ = PinValue(PN_DISPLAY_STEPS);
  // Anything outside 2..64, including an unset 0, becomes 64 here, while OnPinChange clamps to the
  // nearer end. The width must be settled before the leftmost step, whose upper limit depends on
  // it.
  if (display_steps_ < kMinDisplaySteps || display_steps_ > kStepCount) {
    display_steps_ = kDefaultDisplaySteps;
    SetPinValue(PN_DISPLAY_STEPS, display_steps_);
  }
  leftmost_step_ = PinValue(PN_LEFTMOST_STEP);
  if (leftmost_step_ < 0) {
    leftmost_step_ = 0;
    SetPinValue(PN_LEFTMOST_STEP, leftmost_step_);
  } else if (leftmost_step_ + display_steps_ > kStepCount) {
    // With 16 steps shown, a leftmost step of 60 would reach 76, so it moves back to 48.
    leftmost_step_ = kStepCount - display_steps_;
    SetPinValue(PN_LEFTMOST_STEP, leftmost_step_);
  }
  display_notes_ = PinValue(PN_DISPLAY_NOTES);
  // Zero is taken as not set and tested first, since the clamp below would turn it into a single
  // row instead of 24.
  if (display_notes_ == 0) {
    display_notes_ = kDefaultDisplayNotes;
    SetPinValue(PN_DISPLAY_NOTES, display_notes_);
  } else if (display_notes_ < 1 || display_notes_ > kMaxDisplayNotes) {
    display_notes_ = display_notes_ < 1 ? 1 : kMaxDisplayNotes;
    SetPinValue(PN_DISPLAY_NOTES, display_notes_);
  }
  bottom_note_ = PinValue(PN_BOTTOM_NOTE);
  if (bottom_note_ < 0) {
    bottom_note_ = 0;
    SetPinValue(PN_BOTTOM_NOTE, bottom_note_);
  } else if (bottom_note_ + display_notes_ > kNoteRows) {
    bottom_note_ = kNoteRows - display_notes_;
    SetPinValue(PN_BOTTOM_NOTE, bottom_note_);
  }

  for (int32_t pin = PN_COLOUR0; pin < PN_SHADING_X; ++pin) colours_.SetPin(pin, PinValue(pin));
  colours_.SetPin(PN_SHADING_X, PinValue(PN_SHADING_X));
  colours_.SetPin(PN_SHADING_Y, PinValue(PN_SHADING_Y));
  // Only both values at 0 count as not set; a single 0 beside another value is kept.
  if (colours_.shading_x == 0 && colours_.shading_y == 0) {
    colours_.shading_x = kDefaultShading;
    colours_.shading_y = kDefaultShading;
    SetPinValue(PN_SHADING_X, kDefaultShading);
    SetPinValue(PN_SHADING_Y, kDefaultShading);
  }

  for (int32_t p = 0; p < kPatternCount; ++p) readPatternPin(p);
  // Needs the displayed pattern to be loaded, and replaces the bottom note clamped above unless
  // that pattern holds nothing but rests.
  fitBottomNote();
}

// An empty pin is also filled here: the pattern gets default steps and they are written back, so
// the pin then carries the same steps as the panel.
void GuiModule::readPatternPin(int32_t p) {
  if (!ValidPattern(p)) return;
  char text[kStepBytes + 1];
  // If the host writes nothing, the buffer still reads as an empty text.
  text[0] = '\0';
  PanelHostRequest(PR_GET_PIN_TEXT, PN_STORE0 + p, static_cast<int32_t>(sizeof text), text);
  text[kStepBytes] = '\0';
  NotePattern& pattern = patterns_.patterns[p];
  if (text[0] != '\0') {
    pattern.FromStoreText(text);
    return;
  }
  pattern.Fill(DefaultStep);
  writePatternPin(p);
}

void GuiModule::writePatternPin(int32_t p) {
  if (!ValidPattern(p)) return;
  char text[kStepBytes + 1];
  patterns_.patterns[p].ToStoreText(text);
  // The earlier guard value is restored instead of false, so a write made while the guard is
  // already up does not lower it too soon.
  const bool saved = write_guard_;
  write_guard_ = true;
  PanelHostRequest(PR_SET_PIN_TEXT, PN_STORE0 + p, 0, text);
  write_guard_ = saved;
}

void GuiModule::fitBottomNote() {
  // Stored notes are one above the MIDI number, so a lowest note of 61 puts row 60 at the bottom.
  // Starting from kRestNote keeps rests out of the search, and a pattern of rests leaves the view
  // where it was.
  int32_t lowest = kRestNote;
  for (const NoteStep& step : patterns_.patterns[displayed_pattern_].steps) {
    if (step.note < lowest) lowest = step.note;
  }
  if (lowest < kRestNote) bottom_note_ = lowest - 1;
  SetPinValue(PN_BOTTOM_NOTE, bottom_note_);
}

void GuiModule::OnPinChange(int32_t i) {
  if (write_guard_) return;
  if (i >= PN_STORE0 && i < PN_STORE0 + kPatternCount) {
    readPatternPin(i - PN_STORE0);
    if (i - PN_STORE0 == displayed_pattern_) RequestRepaint();
    return;
  }
  const int32_t value = PinValue(i);
  switch (i) {
    case PN_POPUP_MODE: popup_mode_ = static_cast<PopupMode>(value); break;
    case PN_DISPLAY_MODE: display_mode_ = static_cast<DisplayMode>(value); break;
    case PN_GRID_MODE: grid_mode_ = static_cast<GridMode>(value); break;
    case PN_LEFTMOST_STEP:
      leftmost_step_ = value;
      if (leftmost_step_ < 0) {
        leftmost_step_ = 0;
        // After a clamp the handler returns at once and leaves the repaint to the change event
        // that the corrected value brings; the other clamps below do the same.
        SetPinValue(PN_LEFTMOST_STEP, leftmost_step_);
        return;
      }
      if (leftmost_step_ + display_steps_ > kStepCount) {
        leftmost_step_ = kStepCount - display_steps_;
        SetPinValue(PN_LEFTMOST_STEP, leftmost_step_);
        return;
      }
      break;
    case PN_DISPLAY_STEPS:
      display_steps_ = value;
      if (display_steps_ < kMinDisplaySteps) {
        display_steps_ = kMinDisplaySteps;
        SetPinValue(PN_DISPLAY_STEPS, display_steps_);
        return;
      }
      if (display_steps_ > kStepCount) {
        display_steps_ = kStepCount;
        SetPinValue(PN_DISPLAY_STEPS, display_steps_);
        return;
      }
      // Widening the window can push its right edge past step 64: from leftmost step 40, going to
      // 32 steps would reach 72, so the window moves back to 32.
      if (leftmost_step_ + display_steps_ > kStepCount) {
        leftmost_step_ = kStepCount - display_steps_;
        SetPinValue(PN_LEFTMOST_STEP, leftmost_step_);
        return;
      }
      break;
    case PN_BOTTOM_NOTE:
      bottom_note_ = value;
      if (bottom_note_ < 0) {
        bottom_note_ = 0;
        SetPinValue(PN_BOTTOM_NOTE, bottom_note_);
        return;
      }
      if (bottom_note_ + display_notes_ > kNoteRows) {
        bottom_note_ = kNoteRows - display_notes_;
        SetPinValue(PN_BOTTOM_NOTE, bottom_note_);
        return;
      }
      break;
    case PN_DISPLAY_NOTES:
      display_notes_ = value;
      if (display_notes_ < 1) {
        display_notes_ = 1;
        SetPinValue(PN_DISPLAY_NOTES, display_notes_);
        return;
      }
      if (display_notes_ > kMaxDisplayNotes) {
        display_notes_ = kMaxDisplayNotes;
        SetPinValue(PN_DISPLAY_NOTES, display_notes_);
        return;
      }
      if (bottom_note_ + display_notes_ > kNoteRows) {
        bottom_note_ = kNoteRows - display_notes_;
        SetPinValue(PN_BOTTOM_NOTE, bottom_note_);
        return;
      }
      break;
    default:
      if (i >= PN_COLOUR0 && i <= PN_SHADING_Y) colours_.SetPin(i, value);
      break;
  }
  RequestRepaint();
}

// A recorded note has no test of its own: any word that fails the first two tests is treated as
// one, so a new kind of word needs its test before the last branch.
void GuiModule::OnModuleMessage(int32_t value, int32_t, void*) {  // index and pointer are not read
  const uint32_t w = static_cast<uint32_t>(value);
  if (IsPlayPositionWord(w)) {
    OnPlayPosition(w);
  } else if (IsRecordModeWord(w)) {
    OnRecordMode(w);
  } else {
    OnRecordedNote(w);
  }
}

void GuiModule::OnPlayPosition(uint32_t w) {
  const int32_t s = static_cast<int32_t>((w >> 16) & 255u);
  const int32_t p = static_cast<int32_t>((w >> 24) & 255u);
  // A step byte of 255 means no position. It is tested before the pattern byte, and clears the
  // play mark while the displayed pattern stays.
  if (s == 255 || !ValidStep(s)) {
    play_step_ = -1;
    RequestRepaint();
    return;
  }
  if (!ValidPattern(p)) return;  // only patterns 0..63 can be shown
  play_step_ = s;
  if (p != displayed_pattern_) {
    displayed_pattern_ = p;
    fitBottomNote();
  }
  if (display_mode_ != DisplayMode::kPopUp) followStep(play_step_);
  RequestRepaint();
}

void GuiModule::OnRecordMode(uint32_t w) {
  // The cursor stands one before the step to fill, so after any mode word the first uncoded note
  // lands on step 0, which edit_step_ already marks unless recording is off.
  record_cursor_ = -1;
  edit_step_ = -1;
  record_mode_ = static_cast<RecordMode>(w & 255u);
  if (record_mode_ != RecordMode::kOff) edit_step_ = 0;
  RequestRepaint();
}

void GuiModule::OnRecordedNote(uint32_t w) {
  const uint32_t code = w >> 24;
  // A coded word places the cursor one step early because the advance below adds it back: low bits
  // of 5 give cursor 4 and the note goes to step 5. Code 0 just continues from the last recorded
  // step.
  if (code != 0) record_cursor_ = static_cast<int32_t>(code & 127u) - 1;
  // Recording does not wrap: once step 63 is filled, uncoded notes are dropped until a mode word
  // or a coded note moves the cursor.
  if (record_cursor_ < kStepCount - 1) {
    record_cursor_ += 1;
    edit_step_ = record_cursor_;
    uint32_t n = (w >> 8) & 255u;
    if (n > kRecordedRestNote) n = kRecordedRestNote;  // 128 is a rest; nothing above exists
    const uint32_t v = (w >> 16) & 127u;
    // The truncated percent is raised by one so that playback returns the same velocity: 100 gives
    // 78, stored as 79, and PlayStep turns 79 into trunc(99.9) + 1 = 100.
    int32_t percent = static_cast<int32_t>(static_cast<double>(v) * kVelocityToPercent);
    if (percent == 0) percent = 1;
    percent += 1;
    if (percent > kVelocityMax) percent = kVelocityMax;
    NoteStep& step = patterns_.patterns[displayed_pattern_].steps[record_cursor_];
    step.note = static_cast<uint8_t>(n + 1);
    step.velocity = static_cast<uint8_t>(percent);
    // Only note-on words are recorded, so no length is known and the step gets the default gate.
    step.gate = kDefaultGate;
    step.channelOutput = static_cast<uint8_t>((w & 15u) + 1u);
    if (display_mode_ != DisplayMode::kPopUp) {
      hover_note_step_ = edit_step_;
      followStep(edit_step_, static_cast<int32_t>(n));
    }
    // The audio side plays from its own copy, refreshed from this store pin, so the new step has
    // to be written out to be heard.
    writePatternPin(displayed_pattern_);
  }
  RequestRepaint();
}

void GuiModule::followStep(int32_t s) {
  if (!ValidStep(s)) return;
  followStep(s, patterns_.patterns[displayed_pattern_].steps[s].note - 1);
}

// Moves the window only as far as needed and, unlike fitBottomNote, leaves the pins alone. With 24
// rows from 48, note 75 gives 75 - 24 + 1 = 52, so it appears in the top row. A rest arrives as
// 128 and moves only the steps.
void GuiModule::followStep(int32_t s, int32_t n) {
  if (!ValidStep(s)) return;
  if (n <= 127) {
    if (n < bottom_note_) {
      bottom_note_ = n;
    } else if (n >= bottom_note_ + display_notes_) {
      bottom_note_ = n - display_notes_ + 1;
    }
    if (bottom_note_ < 0) bottom_note_ = 0;
  }
  if (s < leftmost_step_) {
    leftmost_step_ = s;
  } else if (s >= leftmost_step_ + display_steps_) {
    leftmost_step_ = s - display_steps_ + 1;
  }
  if (leftmost_step_ + display_steps_ > kStepCount) leftmost_step_ = kStepCount - display_steps_;
}

void GuiModule::runFileCommand(int32_t id, int32_t ownerWindow) {
  const FileCommandResult result = RunFileCommand(id, ownerWindow, patterns_, displayed_pattern_);
  // A loaded bank has changed only the panel's memory so far; writing every pattern carries it to
  // the store pins.
  if (result == kBankLoaded) {
    for (int32_t p = 0; p < kPatternCount; ++p) writePatternPin(p);
  }
}

}  // namespace noteseq
