// The note sequencer's panel: start-up, view pins with their clamps, store pins, and the words
// from the audio side (play position, record mode, recorded notes).
#include "panels/note_seq/panel.h"

#include <cstring>

#include "panels/note_seq/pattern_files.h"

namespace noteseq {

namespace {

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
  groups[CG_BACKGROUND].canBeOff = true;
  groups[CG_GRID].canBeOff = true;
  groups[CG_HIGHLIGHT].canBeOff = true;
}

void ColourSet::SetPin(int32_t pin, int32_t value) {
  const int32_t c = pin - PN_COLOUR0;
  if (c < 0 || c > PN_SHADING_Y - PN_COLOUR0) return;
  if (pin == PN_SHADING_X) {
    shadingX = value;
    return;
  }
  if (pin == PN_SHADING_Y) {
    shadingY = value;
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
  startDrawing();
}

GuiModule::~GuiModule() { stopDrawing(); }

int32_t GuiModule::pinValue(int32_t pin) { return PanelHostRequest(PR_GET_PIN_VALUE, pin); }

void GuiModule::setPinValue(int32_t pin, int32_t value) { PanelHostRequest(PR_SET_PIN_VALUE, pin, value); }

void GuiModule::requestRepaint() {
  if (repaintCount_++ == 0) PanelHostRequest(PR_REPAINT);
}

void GuiModule::Startup(bool indexFlag) {
  SEGUI_base::Startup(indexFlag);
  displayMode_ = pinValue(PN_DISPLAY_MODE);
  gridMode_ = pinValue(PN_GRID_MODE);
  popupMode_ = pinValue(PN_POPUP_MODE);

  // The view pins get the clamps of their change events (and the start-up defaults for 0), so
  // that no write-back can start an endless exchange of clamps.
  displaySteps_ = pinValue(PN_DISPLAY_STEPS);
  if (displaySteps_ < kMinDisplaySteps || displaySteps_ > kStepCount) {
    displaySteps_ = kDefaultDisplaySteps;
    setPinValue(PN_DISPLAY_STEPS, displaySteps_);
  }
  leftmostStep_ = pinValue(PN_LEFTMOST_STEP);
  if (leftmostStep_ < 0) {
    leftmostStep_ = 0;
    setPinValue(PN_LEFTMOST_STEP, leftmostStep_);
  } else if (leftmostStep_ + displaySteps_ > kStepCount) {
    leftmostStep_ = kStepCount - displaySteps_;
    setPinValue(PN_LEFTMOST_STEP, leftmostStep_);
  }
  displayNotes_ = pinValue(PN_DISPLAY_NOTES);
  if (displayNotes_ == 0) {
    displayNotes_ = kDefaultDisplayNotes;
    setPinValue(PN_DISPLAY_NOTES, displayNotes_);
  } else if (displayNotes_ < 1 || displayNotes_ > kMaxDisplayNotes) {
    displayNotes_ = displayNotes_ < 1 ? 1 : kMaxDisplayNotes;
    setPinValue(PN_DISPLAY_NOTES, displayNotes_);
  }
  bottomNote_ = pinValue(PN_BOTTOM_NOTE);
  if (bottomNote_ < 0) {
    bottomNote_ = 0;
    setPinValue(PN_BOTTOM_NOTE, bottomNote_);
  } else if (bottomNote_ + displayNotes_ > kNoteRows) {
    bottomNote_ = kNoteRows - displayNotes_;
    setPinValue(PN_BOTTOM_NOTE, bottomNote_);
  }

  for (int32_t pin = PN_COLOUR0; pin < PN_SHADING_X; ++pin) colours_.SetPin(pin, pinValue(pin));
  colours_.SetPin(PN_SHADING_X, pinValue(PN_SHADING_X));
  colours_.SetPin(PN_SHADING_Y, pinValue(PN_SHADING_Y));
  if (colours_.shadingX == 0 && colours_.shadingY == 0) {
    colours_.shadingX = kDefaultShading;
    colours_.shadingY = kDefaultShading;
    setPinValue(PN_SHADING_X, kDefaultShading);
    setPinValue(PN_SHADING_Y, kDefaultShading);
  }

  for (int32_t p = 0; p < kPatternCount; ++p) readPatternPin(p);
  fitBottomNote();
}

void GuiModule::readPatternPin(int32_t p) {
  if (!ValidPattern(p)) return;
  char text[kStepBytes + 1];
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
  const bool saved = writeGuard_;
  writeGuard_ = true;
  PanelHostRequest(PR_SET_PIN_TEXT, PN_STORE0 + p, 0, text);
  writeGuard_ = saved;
}

void GuiModule::fitBottomNote() {
  int32_t lowest = kRestNote;
  for (const NoteStep& step : patterns_.patterns[displayedPattern_].steps) {
    if (step.note < lowest) lowest = step.note;
  }
  if (lowest < kRestNote) bottomNote_ = lowest - 1;
  setPinValue(PN_BOTTOM_NOTE, bottomNote_);
}

void GuiModule::OnPinChange(int32_t i) {
  if (writeGuard_) return;
  if (i >= PN_STORE0 && i < PN_STORE0 + kPatternCount) {
    readPatternPin(i - PN_STORE0);
    if (i - PN_STORE0 == displayedPattern_) requestRepaint();
    return;
  }
  const int32_t value = pinValue(i);
  switch (i) {
    case PN_POPUP_MODE: popupMode_ = value; break;
    case PN_DISPLAY_MODE: displayMode_ = value; break;
    case PN_GRID_MODE: gridMode_ = value; break;
    case PN_LEFTMOST_STEP:
      leftmostStep_ = value;
      if (leftmostStep_ < 0) {
        leftmostStep_ = 0;
        setPinValue(PN_LEFTMOST_STEP, leftmostStep_);
        return;
      }
      if (leftmostStep_ + displaySteps_ > kStepCount) {
        leftmostStep_ = kStepCount - displaySteps_;
        setPinValue(PN_LEFTMOST_STEP, leftmostStep_);
        return;
      }
      break;
    case PN_DISPLAY_STEPS:
      displaySteps_ = value;
      if (displaySteps_ < kMinDisplaySteps) {
        displaySteps_ = kMinDisplaySteps;
        setPinValue(PN_DISPLAY_STEPS, displaySteps_);
        return;
      }
      if (displaySteps_ > kStepCount) {
        displaySteps_ = kStepCount;
        setPinValue(PN_DISPLAY_STEPS, displaySteps_);
        return;
      }
      if (leftmostStep_ + displaySteps_ > kStepCount) {
        leftmostStep_ = kStepCount - displaySteps_;
        setPinValue(PN_LEFTMOST_STEP, leftmostStep_);
        return;
      }
      break;
    case PN_BOTTOM_NOTE:
      bottomNote_ = value;
      if (bottomNote_ < 0) {
        bottomNote_ = 0;
        setPinValue(PN_BOTTOM_NOTE, bottomNote_);
        return;
      }
      if (bottomNote_ + displayNotes_ > kNoteRows) {
        bottomNote_ = kNoteRows - displayNotes_;
        setPinValue(PN_BOTTOM_NOTE, bottomNote_);
        return;
      }
      break;
    case PN_DISPLAY_NOTES:
      displayNotes_ = value;
      if (displayNotes_ < 1) {
        displayNotes_ = 1;
        setPinValue(PN_DISPLAY_NOTES, displayNotes_);
        return;
      }
      if (displayNotes_ > kMaxDisplayNotes) {
        displayNotes_ = kMaxDisplayNotes;
        setPinValue(PN_DISPLAY_NOTES, displayNotes_);
        return;
      }
      if (bottomNote_ + displayNotes_ > kNoteRows) {
        bottomNote_ = kNoteRows - displayNotes_;
        setPinValue(PN_BOTTOM_NOTE, bottomNote_);
        return;
      }
      break;
    default:
      if (i >= PN_COLOUR0 && i <= PN_SHADING_Y) colours_.SetPin(i, value);
      break;
  }
  requestRepaint();
}

void GuiModule::OnModuleMessage(int32_t value, int32_t index, void* pointer) {
  const uint32_t w = static_cast<uint32_t>(value);
  if (IsPlayPositionWord(w)) {
    onPlayPosition(w);
  } else if (IsRecordModeWord(w)) {
    onRecordMode(w);
  } else {
    onRecordedNote(w);
  }
}

void GuiModule::onPlayPosition(uint32_t w) {
  const int32_t s = static_cast<int32_t>((w >> 16) & 255u);
  const int32_t p = static_cast<int32_t>((w >> 24) & 255u);
  if (s == 255 || !ValidStep(s)) {
    playStep_ = -1;
    requestRepaint();
    return;
  }
  if (!ValidPattern(p)) return;  // only patterns 0..63 can be shown
  playStep_ = s;
  if (p != displayedPattern_) {
    displayedPattern_ = p;
    fitBottomNote();
  }
  if (displayMode_ != 0) followStep(playStep_);
  requestRepaint();
}

void GuiModule::onRecordMode(uint32_t w) {
  recordCursor_ = -1;
  editStep_ = -1;
  recordMode_ = static_cast<int32_t>(w & 255u);
  if (recordMode_ != 0) editStep_ = 0;
  requestRepaint();
}

void GuiModule::onRecordedNote(uint32_t w) {
  const uint32_t code = w >> 24;
  if (code != 0) recordCursor_ = static_cast<int32_t>(code & 127u) - 1;
  if (recordCursor_ < kStepCount - 1) {
    recordCursor_ += 1;
    editStep_ = recordCursor_;
    uint32_t n = (w >> 8) & 255u;
    if (n > kRecordedRestNote) n = kRecordedRestNote;  // 128 is a rest; nothing above exists
    const uint32_t v = (w >> 16) & 127u;
    int32_t percent = static_cast<int32_t>(static_cast<double>(v) * kVelocityToPercent);
    if (percent == 0) percent = 1;
    percent += 1;
    if (percent > kVelocityMax) percent = kVelocityMax;
    NoteStep& step = patterns_.patterns[displayedPattern_].steps[recordCursor_];
    step.note = static_cast<uint8_t>(n + 1);
    step.velocity = static_cast<uint8_t>(percent);
    step.gate = kDefaultGate;
    step.channelOutput = static_cast<uint8_t>((w & 15u) + 1u);
    if (displayMode_ != 0) {
      hoverNoteStep_ = editStep_;
      followStep(editStep_, static_cast<int32_t>(n));
    }
    writePatternPin(displayedPattern_);
  }
  requestRepaint();
}

void GuiModule::followStep(int32_t s) {
  if (!ValidStep(s)) return;
  followStep(s, patterns_.patterns[displayedPattern_].steps[s].note - 1);
}

void GuiModule::followStep(int32_t s, int32_t n) {
  if (!ValidStep(s)) return;
  if (n <= 127) {
    if (n < bottomNote_) {
      bottomNote_ = n;
    } else if (n >= bottomNote_ + displayNotes_) {
      bottomNote_ = n - displayNotes_ + 1;
    }
    if (bottomNote_ < 0) bottomNote_ = 0;
  }
  if (s < leftmostStep_) {
    leftmostStep_ = s;
  } else if (s >= leftmostStep_ + displaySteps_) {
    leftmostStep_ = s - displaySteps_ + 1;
  }
  if (leftmostStep_ + displaySteps_ > kStepCount) leftmostStep_ = kStepCount - displaySteps_;
}

void GuiModule::runFileCommand(int32_t id, int32_t ownerWindow) {
  const FileCommandResult result = RunFileCommand(id, ownerWindow, patterns_, displayedPattern_);
  if (result == kBankLoaded) {
    for (int32_t p = 0; p < kPatternCount; ++p) writePatternPin(p);
  }
}

}  // namespace noteseq
