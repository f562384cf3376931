// The note sequencer's panel: its state, the exchange with its pins and store texts, the words
// from the audio side, and the pattern-file commands. Drawing lives in panel_draw.cpp, mouse and
// menus in panel_mouse.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "panels/note_seq/note_pattern.h"
#include "panels/note_seq/note_seq_pins.h"
#include "sdk/SEGUI_base.h"

namespace noteseq {

// One colour group of the panel: its pin values and the ARGB word drawn with.
struct ColourGroup {
  int32_t red = 0, green = 0, blue = 0, alpha = 0;
  uint32_t argb = 0xFF000000u;
  bool can_be_off = false;

  void Update() {
    if (can_be_off && (red == -1 || green == -1 || blue == -1)) {
      argb = 0;  // off: fully transparent
      return;
    }
    argb = (static_cast<uint32_t>(alpha) & 0xFFu) << 24 | (static_cast<uint32_t>(red) & 0xFFu) << 16 |
           (static_cast<uint32_t>(green) & 0xFFu) << 8 | (static_cast<uint32_t>(blue) & 0xFFu);
  }
  bool IsOff() const { return can_be_off && (red == -1 || green == -1 || blue == -1); }
};

// "Display/Edit Mode". Odd grid modes mark the play position on its note cell, even ones with a
// column bar; the Scroll modes show the eight header buttons, the No Info modes no text line. A
// value outside the list is kept as it came and matches none of the named ones.
enum class DisplayMode : int32_t {
  kPopUp = 0,
  kGridNote = 1,
  kGridBar = 2,
  kGridNoteScroll = 3,
  kGridBarScroll = 4,
  kGridNoteNoInfo = 5,
  kGridBarNoInfo = 6,
};
inline bool HasTextLine(DisplayMode m) { return m >= DisplayMode::kGridNote && m <= DisplayMode::kGridBarScroll; }
inline bool HasHeaderButtons(DisplayMode m) {
  return m == DisplayMode::kGridNoteScroll || m == DisplayMode::kGridBarScroll;
}
inline bool HasNoInfo(DisplayMode m) { return m == DisplayMode::kGridNoteNoInfo || m == DisplayMode::kGridBarNoInfo; }
inline bool MarksPlayWithBar(DisplayMode m) { return static_cast<int32_t>(m) % 2 == 0; }

// "Grid Mode": bit 0 draws the row lines, bit 1 the column lines; Box outlines each note cell.
enum class GridMode : int32_t { kOff = 0, kHorizontal = 1, kVertical = 2, kBoth = 3, kBox = 4 };
inline bool DrawsRowLines(GridMode g) { return (static_cast<int32_t>(g) & 1) != 0; }
inline bool DrawsColumnLines(GridMode g) { return (static_cast<int32_t>(g) & 2) != 0; }

// "POP-UP Mode": Effect opens the menus with the system's menu animation and fade.
enum class PopupMode : int32_t { kInstant = 1, kEffect = 2 };

// The panel's size and host window as the last paint gave them: mouse events carry only a point.
struct PanelGeometry {
  int32_t width = 0;
  int32_t height = 0;
  int32_t host_window = 0;
};
PanelGeometry GeometryOf(const void* panel);

// The texts the panel shows for a step, in the text line, the edit text and the main menu's
// labels: its note's name ("OFF" for a rest), and its values (" Vel:100 Gate:  50 Chn:1 Out:1",
// each number right-aligned in its field, no fraction digits).
std::string NoteText(uint8_t note);
std::string StepValuesText(const NoteStep& step);

enum ColourGroupIndex : int32_t { CG_TEXT = 0, CG_BACKGROUND, CG_GRID, CG_NOTE, CG_HIGHLIGHT, CG_SHADING, CG_COUNT };

struct ColourSet {
  ColourGroup groups[CG_COUNT];
  int32_t shading_x = 0;  // percent of a cell
  int32_t shading_y = 0;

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
  int32_t displayed_pattern() const { return displayed_pattern_; }

 protected:
  // Store pins.
  void readPatternPin(int32_t p);
  void writePatternPin(int32_t p);
  // Lowest note of the displayed pattern to "Bottom Note#" (clamped by its change event).
  void fitBottomNote();
  // Scrolls the view so that step s and note n (MIDI note; 128 or more: a rest) are shown.
  void followStep(int32_t s, int32_t n);
  void followStep(int32_t s);
  void RequestRepaint();
  // The menus' file commands (2000 load pattern, 2001 load bank, 3000 save pattern, 3001 save
  // bank); other ids do nothing. A loaded bank is written to all 64 store pins here.
  void runFileCommand(int32_t id, int32_t ownerWindow);

  int32_t PinValue(int32_t pin);
  void SetPinValue(int32_t pin, int32_t value);

  void OnPlayPosition(uint32_t w);
  void OnRecordMode(uint32_t w);
  void OnRecordedNote(uint32_t w);

  // Drawing resources (panel_draw.cpp).
  void StartDrawing();
  void StopDrawing();

  PatternBank patterns_;
  int32_t displayed_pattern_ = 0;
  int32_t edit_step_ = -1;
  int32_t record_cursor_ = -1;
  RecordMode record_mode_ = RecordMode::kOff;
  int32_t play_step_ = -1;

  int32_t leftmost_step_ = 0;
  int32_t display_steps_ = 64;
  int32_t bottom_note_ = 36;
  int32_t display_notes_ = 24;
  int32_t header_height_ = 12;
  DisplayMode display_mode_ = DisplayMode::kPopUp;
  GridMode grid_mode_ = GridMode::kOff;
  PopupMode popup_mode_ = PopupMode::kInstant;

  // Pointer state: no hover cell until the first move.
  int32_t hover_step_ = -1;
  int32_t hover_note_ = -1;
  int32_t hover_note_step_ = -1;
  int32_t click_lock_ = 0;

  bool write_guard_ = false;
  int32_t repaint_count_ = 0;

  ColourSet colours_;
  uintptr_t drawing_token_ = 0;
};

}  // namespace noteseq
