// The note sequencer panel's drawing: background, the text line, the header buttons and the note
// grid of the displayed pattern, with GDI+.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "common/note_names.h"
#include "common/precision.h"
#include "common/signal.h"
#include "panels/note_seq/panel.h"
#include "platform/draw.h"
#include "platform/mutex.h"

namespace noteseq {

namespace {

// Held for every access to the map below, since DrawPanel replaces a panel's entry while the mouse
// code reads it through GeometryOf.
platform::Mutex g_geometry_mutex;
// Keyed by the panel's address. The map is never deleted, so no destructor at exit can take it
// from a panel that stops late. The caller must hold g_geometry_mutex for as long as it uses the
// reference or an iterator.
std::map<const void*, PanelGeometry>& Geometries() {
  static std::map<const void*, PanelGeometry>* map = new std::map<const void*, PanelGeometry>;
  return *map;
}

// Panel sizes are kept within a range the pixel arithmetic takes without overflow.
int32_t ClampSize(int32_t v) { return zq::ClampInt(v, -(1 << 24), 1 << 24); }

// "Pat #%2.0f Step #%2.0f  " of pattern p and step s, both counted from 1 (the numbers are printed
// as floats so that they read exactly as the format items give them).
std::string PatternStepText(int32_t p, int32_t s) {
  char buffer[64];
  // Pattern 0 and step 11 give "Pat # 1 Step #12  "; a step of -1, before the first pointer move,
  // reads as 0.
  std::snprintf(buffer, sizeof buffer, "Pat #%2.0f Step #%2.0f  ", static_cast<double>(p + 1),
                static_cast<double>(s + 1));
  return buffer;
}

}  // namespace

std::string NoteText(uint8_t note) {
  if (note == kRestNote) return "OFF";
  char name[8];
  // Stored notes are one above the MIDI note: 61 names MIDI note 60.
  zq::NoteName(static_cast<int32_t>(note) - 1, name);
  return name;
}

std::string StepValuesText(const NoteStep& step) {
  char buffer[96];
  // The stored gate is a position in the gate list, so GateLength turns it into the length shown;
  // outputs are stored from 0 and shown from 1.
  std::snprintf(buffer, sizeof buffer, " Vel:%3.0f Gate:%4.0f Chn:%1.0f Out:%1.0f", static_cast<double>(step.velocity),
                static_cast<double>(GateLength(step.gate)), static_cast<double>(step.Channel()),
                static_cast<double>(step.Output() + 1));
  return buffer;
}

// Returns a copy, so the lock ends with the call. A panel without an entry yields zero size and
// window 0.
PanelGeometry GeometryOf(const void* panel) {
  platform::MutexLock lock(g_geometry_mutex);
  auto it = Geometries().find(panel);
  return it != Geometries().end() ? it->second : PanelGeometry();
}

// The edit text of step s of pattern p: pattern, step, note and the step's values.
std::string EditText(const PatternBank& bank, int32_t p, int32_t s) {
  // Stays empty for a pattern or step out of range, which is checked before the bank is indexed.
  std::string text;
  if (!ValidPattern(p) || !ValidStep(s)) return text;
  const NoteStep& step = bank.patterns[p].steps[s];
  return PatternStepText(p, s) + NoteText(step.note) + StepValuesText(step);
}

void GuiModule::StartDrawing() {
  drawing_token_ = platform::GdiplusStartup();
  platform::MutexLock lock(g_geometry_mutex);
  // Gives the panel a zero size until its first paint and overwrites whatever was kept under this
  // address.
  Geometries()[this] = PanelGeometry();
}

void GuiModule::StopDrawing() {
  platform::GdiplusShutdown(drawing_token_);
  drawing_token_ = 0;
  platform::MutexLock lock(g_geometry_mutex);
  // Without this, a later panel at the same address could read the old size. A paint after this
  // point would add the entry again.
  Geometries().erase(this);
}

// Paints from back to front: background, text line, header buttons, cells and then grid lines, so
// that each layer covers the ones before it. Pop-up mode ends after its text.
void GuiModule::DrawPanel(int32_t deviceContext, PanelArea* area) {
  repaint_count_ = 0;
  if (area == nullptr) return;
  const int32_t w = ClampSize(area->width);
  const int32_t h = ClampSize(area->height);
  {
    // The clamped size is stored, so MouseMove divides the same width and height as the drawing.
    // The block releases the lock before any painting starts.
    platform::MutexLock lock(g_geometry_mutex);
    Geometries()[this] = PanelGeometry{w, h, area->reserved[0]};
  }
  const ColourGroup& text = colours_.groups[CG_TEXT];
  const ColourGroup& background = colours_.groups[CG_BACKGROUND];
  const ColourGroup& grid = colours_.groups[CG_GRID];
  const ColourGroup& note = colours_.groups[CG_NOTE];
  const ColourGroup& highlight = colours_.groups[CG_HIGHLIGHT];
  const ColourGroup& shading = colours_.groups[CG_SHADING];
  const int32_t header = header_height_;
  const int32_t p = ValidPattern(displayed_pattern_) ? displayed_pattern_ : 0;

  platform::GpGraphics* graphics = platform::GdipCreateFromHDC(deviceContext);
  if (!background.IsOff()) {
    platform::GpBrush* brush = platform::GdipCreateSolidFill(background.argb);
    // The No Info modes leave the header strip unpainted, as they draw neither text nor buttons
    // there.
    if (HasNoInfo(display_mode_))
      platform::GdipFillRectangleI(graphics, brush, 0, header, w, h - header);
    else
      platform::GdipFillRectangleI(graphics, brush, 0, 0, w, h);
    platform::GdipDeleteBrush(brush);
  }

  // A layout rectangle without width or height makes GDI+ start at the top left corner and neither
  // wrap nor clip the text.
  const platform::DrawRectF at_origin = {0.0f, 0.0f, 0.0f, 0.0f};
  if (display_mode_ == DisplayMode::kPopUp) {
    // Pop-up mode shows text only while recording with a step chosen, so the font and brush are
    // made just for that case.
    if (record_mode_ != RecordMode::kOff && edit_step_ != -1) {
      platform::GpFontFamily* family = platform::GdipCreateFontFamilyFromName("Arial");
      platform::GpFont* font =
          platform::GdipCreateFont(family, 10.0f, platform::kFontStyleRegular, platform::kUnitPixel);
      platform::GpBrush* brush = platform::GdipCreateSolidFill(text.argb);
      platform::GdipDrawString(graphics, EditText(patterns_, p, edit_step_).c_str(), font, at_origin, nullptr, brush);
      platform::GdipDeleteBrush(brush);
      platform::GdipDeleteFont(font);
      platform::GdipDeleteFontFamily(family);
    }
    platform::GdipDeleteGraphics(graphics);
    return;
  }

  platform::GpFontFamily* family = platform::GdipCreateFontFamilyFromName("Arial");
  platform::GpFont* font = platform::GdipCreateFont(family, 10.0f, platform::kFontStyleRegular, platform::kUnitPixel);
  platform::GpBrush* text_brush = platform::GdipCreateSolidFill(text.argb);

  if (HasTextLine(display_mode_)) {
    std::string line;
    // With no note under the pointer the line gives the hovered cell's position and note name;
    // otherwise it gives the full values of the note's step.
    if (hover_note_step_ == -1) {
      line = PatternStepText(p, hover_step_);
      // No name for a pointer outside the notes (or before the first move).
      if (hover_note_ >= 0 && hover_note_ < zq::kMidiNoteCount) {
        char name[8];
        zq::NoteName(hover_note_, name);
        line += name;
      }
    } else {
      line = EditText(patterns_, p, hover_note_step_);
    }
    platform::GdipDrawString(graphics, line.c_str(), font, at_origin, nullptr, text_brush);
  }

  if (HasHeaderButtons(display_mode_)) {
    platform::GpPen* pen = platform::GdipCreatePen1(text.argb, 1.0f, platform::kUnitWorld);
    // Coordinates count leftwards from the right edge, matching the hit test in MouseDown: 87 to
    // 81 lies in button 0, 76 to 70 in button 1. Moving a symbol means moving its button too.
    auto line = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
      platform::GdipDrawLineI(graphics, pen, w - x1, y1, w - x2, y2);
    };
    auto triangle = [&](const int32_t(&xy)[8]) {
      platform::DrawPoint points[4];
      for (int i = 0; i < 4; ++i) points[i] = {w - xy[2 * i], xy[2 * i + 1]};
      // Zero tension makes the curve straight lines, and the fourth point repeats the first to
      // close the triangle.
      platform::GdipDrawCurve2I(graphics, pen, points, 4, 0.0f);
    };
    // Minus zooms out: MouseDown answers this button by showing one more step.
    line(87, 5, 81, 5);  // 0: minus
    line(76, 5, 70, 5);  // 1: plus
    line(73, 2, 73, 8);
    triangle({65, 5, 58, 1, 58, 9, 65, 5});  // 2: left
    triangle({47, 5, 54, 1, 54, 9, 47, 5});  // 3: right
    triangle({43, 9, 40, 1, 36, 9, 43, 9});  // 4: up
    triangle({32, 1, 25, 1, 29, 9, 32, 1});  // 5: down
    line(21, 5, 15, 5);                      // 6: minus
    line(10, 5, 4, 5);                       // 7: plus
    line(7, 2, 7, 8);
    platform::GdipDeletePen(pen);
  }

  platform::GpBrush* highlight_brush = platform::GdipCreateSolidFill(highlight.argb);
  platform::GpPen* grid_pen = platform::GdipCreatePen1(grid.argb, 1.0f, platform::kUnitWorld);

  if (display_steps_ > 0 && display_notes_ > 0) {
    const float colW = static_cast<float>(w) / static_cast<float>(display_steps_);
    // One pixel is set aside for the bottom grid line: height 253, header 12 and 24 notes give 240
    // / 24 = 10 pixels a row. MouseMove repeats both divisions, so change them together.
    const float rowH = static_cast<float>(h - header - 1) / static_cast<float>(display_notes_);
    int32_t sx, sy;
    {
      zq::ExtendedPrecisionScope extended;
      // The shading is a percentage of the cell: 55 percent of a 10 pixel column is 5.5, cut to 5.
      sx = zq::TruncateToInt(static_cast<long double>(colours_.shading_x) * static_cast<long double>(colW) * 0.01L);
      sy = zq::TruncateToInt(static_cast<long double>(colours_.shading_y) * static_cast<long double>(rowH) * 0.01L);
    }
    sx = ClampSize(sx);  // a shading far beyond the cell (or one that does not fit) stays in range
    sy = ClampSize(sy);
    // The gradient needs two different end points, so a shading of 0 by 0 becomes 1 by 0.
    if (sy == 0 && sx < 1) sx = 1;
    if (sx == 0 && sy < 1) sy = 1;
    const bool bar_mode = MarksPlayWithBar(display_mode_);
    const bool grid_on = !grid.IsOff();

    auto paint_cell = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
      // The gradient starts at each cell's own corner, so all cells look alike; past its end it
      // repeats mirrored instead of jumping back to the note colour.
      const platform::DrawPoint p1 = {x0, y0};
      const platform::DrawPoint p2 = {x0 + sx, y0 + sy};
      platform::GpBrush* brush = platform::GdipCreateLineBrushI(p1, p2, note.argb, shading.argb, platform::kWrapTile);
      platform::GdipSetLineWrapMode(brush, platform::kWrapTileFlipX);
      if (brush == nullptr) brush = platform::GdipCreateSolidFill(note.argb);  // a gradient without length
      platform::GdipFillRectangleI(graphics, brush, x0, y0, x1 - x0, y1 - y0);
      platform::GdipDeleteBrush(brush);
    };

    for (int32_t c = 0; c < display_steps_; ++c) {
      const int32_t s = leftmost_step_ + c;
      if (!ValidStep(s)) break;
      const NoteStep& step = patterns_.patterns[p].steps[s];
      // Row 0 is the bottom one. With bottom note 36, stored note 60 is MIDI note 59 and lands in
      // row 23, the top one of 24.
      const int32_t r = static_cast<int32_t>(step.note) - 1 - bottom_note_;
      const int32_t x0 = zq::TruncateToInt(static_cast<float>(c) * colW);
      // The extra pixel closes gaps left by truncation. At 10.5 pixels a column, column 1 runs
      // from 10 up to 21, where column 2 starts; without it, pixel 20 would stay bare.
      const int32_t x1 = zq::TruncateToInt(static_cast<float>(x0) + colW + 1.0f);
      const bool play = s == play_step_;
      if (r >= 0 && r < display_notes_) {
        // Rows are measured up from the bottom: with height 253 and 10 pixel rows, row 23 covers y
        // 13 to 22.
        const int32_t y1 = zq::TruncateToInt(static_cast<float>(h) - static_cast<float>(r) * rowH);
        const int32_t y0 = zq::TruncateToInt(static_cast<float>(y1) - rowH);
        if (play && bar_mode) {
          // The bar goes first so that the note stays visible on top of it.
          platform::GdipFillRectangleI(graphics, highlight_brush, x0, header, x1 - x0, h - header);
          paint_cell(x0, y0, x1, y1);
        } else if (play) {
          // With an alpha below 255 the note shows through the highlight, so its cell is painted
          // underneath first.
          if ((highlight.alpha & 0xFF) != 255) paint_cell(x0, y0, x1, y1);
          platform::GdipFillRectangleI(graphics, highlight_brush, x0, y0, x1 - x0, y1 - y0);
        } else {
          paint_cell(x0, y0, x1, y1);
        }
        // GDI+ draws a rectangle's right and bottom edges at x + width and y + height, hence the 1
        // taken off to keep the outline inside the cell.
        if (grid_mode_ == GridMode::kBox && grid_on)
          platform::GdipDrawRectangleI(graphics, grid_pen, x0, y0, x1 - x0 - 1, y1 - y0 - 1);
      } else if (play && bar_mode) {
        // Keeps the play position visible when the step's note lies outside the rows shown.
        platform::GdipFillRectangleI(graphics, highlight_brush, x0, header, x1 - x0, h + 1 - header);
      }
    }

    if (grid_on && grid_mode_ != GridMode::kOff) {
      // Box mode has the value 4, with both line bits clear, so it passes through here without
      // drawing lines.
      if (DrawsRowLines(grid_mode_)) {
        // One line more than there are rows, to close the grid at the top: 24 rows take 25 lines.
        for (int32_t i = 0; i <= display_notes_; ++i) {
          const int32_t y = zq::TruncateToInt(static_cast<float>(h - 1) - static_cast<float>(i) * rowH);
          platform::GdipDrawLineI(graphics, grid_pen, 0, y, w, y);
        }
      }
      if (DrawsColumnLines(grid_mode_)) {
        for (int32_t c = 0; c < display_steps_; ++c) {
          const int32_t x = zq::TruncateToInt(static_cast<float>(c) * colW);
          platform::GdipDrawLineI(graphics, grid_pen, x, header, x, h);
        }
        // The loop draws only left edges; the closing line sits at w - 1 because x = w is already
        // outside the panel.
        platform::GdipDrawLineI(graphics, grid_pen, w - 1, header, w - 1, h);
      }
    }
  }

  // Frees what was created after the pop-up branch; a new early return above would have to do the
  // same.
  platform::GdipDeletePen(grid_pen);
  platform::GdipDeleteBrush(highlight_brush);
  platform::GdipDeleteBrush(text_brush);
  platform::GdipDeleteFont(font);
  platform::GdipDeleteFontFamily(family);
  platform::GdipDeleteGraphics(graphics);
}

}  // namespace noteseq
