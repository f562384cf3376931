// The note sequencer's panel: its state, the exchange with its pins and store texts, the words
// from the audio side, and the pattern-file commands. Drawing lives in panel_draw.cpp, mouse and
// menus in panel_mouse.cpp.
#pragma once

#include <cstdint>

#include "panels/note_seq/note_pattern.h"
#include "panels/note_seq/note_seq_pins.h"
#include "sdk/SEGUI_base.h"

namespace noteseq {

// One colour group of the panel: its pin values and the ARGB word drawn with.
struct ColourGroup {
  int32_t red = 0, green = 0, blue = 0, alpha = 0;
  uint32_t argb = 0xFF000000u;
  bool canBeOff = false;

  void Update() {
    if (canBeOff && (red == -1 || green == -1 || blue == -1)) {
      argb = 0;  // off: fully transparent
      return;
    }
    argb = (static_cast<uint32_t>(alpha) & 0xFFu) << 24 | (static_cast<uint32_t>(red) & 0xFFu) << 16 |
           (static_cast<uint32_t>(green) & 0xFFu) << 8 | (static_cast<uint32_t>(blue) & 0xFFu);
  }
  bool IsOff() const { return canBeOff && (red == -1 || green == -1 || blue == -1); }
};

enum ColourGroupIndex : int32_t { CG_TEXT = 0, CG_BACKGROUND, CG_GRID, CG_NOTE, CG_HIGHLIGHT, CG_SHADING, CG_COUNT };

struct ColourSet {
  ColourGroup groups[CG_COUNT];
  int32_t shadingX = 0;  // percent of a cell
  int32_t shadingY = 0;

  ColourSet();
  // Takes the value of one colour pin (126..151).
  void SetPin(int32_t pin, int32_t value);
};

class GuiModule : public SEGUI_base {
 public:
  GuiModule(seaudioMasterProc master, int32_t hostHandle);
  ~GuiModule() override;

  void Startup(bool indexFlag) override;
  void DrawPanel(int32_t deviceContext, PanelArea* area) override;
  void MouseDown(int32_t keyFlags, PanelPoint* point) override;
  void MouseUp(int32_t keyFlags, PanelPoint* point) override;
  void MouseMove(int32_t keyFlags, PanelPoint* point) override;
  void OnModuleMessage(int32_t value, int32_t index, void* pointer) override;
  void OnPinChange(int32_t index) override;

  // ---- State (read by drawing and the mouse) ----
  const PatternBank& patterns() const { return patterns_; }
  int32_t displayedPattern() const { return displayedPattern_; }

 protected:
  // Store pins.
  void readPatternPin(int32_t p);
  void writePatternPin(int32_t p);
  // Lowest note of the displayed pattern to "Bottom Note#" (clamped by its change event).
  void fitBottomNote();
  // Scrolls the view so that step s and note n (MIDI note; 128 or more: a rest) are shown.
  void followStep(int32_t s, int32_t n);
  void followStep(int32_t s);
  void requestRepaint();
  // The menus' file commands (2000 load pattern, 2001 load bank, 3000 save pattern, 3001 save
  // bank); other ids do nothing. A loaded bank is written to all 64 store pins here.
  void runFileCommand(int32_t id, int32_t ownerWindow);

  int32_t pinValue(int32_t pin);
  void setPinValue(int32_t pin, int32_t value);

  void onPlayPosition(uint32_t w);
  void onRecordMode(uint32_t w);
  void onRecordedNote(uint32_t w);

  // Drawing resources (panel_draw.cpp).
  void startDrawing();
  void stopDrawing();

  PatternBank patterns_;
  int32_t displayedPattern_ = 0;
  int32_t editStep_ = -1;
  int32_t recordCursor_ = -1;
  int32_t recordMode_ = 0;
  int32_t playStep_ = -1;

  int32_t leftmostStep_ = 0;
  int32_t displaySteps_ = 64;
  int32_t bottomNote_ = 36;
  int32_t displayNotes_ = 24;
  int32_t headerHeight_ = 12;
  int32_t displayMode_ = 0;
  int32_t gridMode_ = 0;
  int32_t popupMode_ = 1;

  // Pointer state: no hover cell until the first move.
  int32_t hoverStep_ = -1;
  int32_t hoverNote_ = -1;
  int32_t hoverNoteStep_ = -1;
  int32_t clickLock_ = 0;

  bool writeGuard_ = false;
  int32_t repaintCount_ = 0;

  ColourSet colours_;
  uintptr_t drawingToken_ = 0;
};

}  // namespace noteseq
