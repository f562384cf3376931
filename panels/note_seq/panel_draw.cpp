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

// The panel's size and host window as the last paint gave them: mouse events carry only a point.
struct PanelGeometry {
  int32_t width = 0;
  int32_t height = 0;
  int32_t hostWindow = 0;
};

namespace {

platform::Mutex g_geometry_mutex;
std::map<const void*, PanelGeometry>& Geometries() {
  static std::map<const void*, PanelGeometry>* map = new std::map<const void*, PanelGeometry>;
  return *map;
}

// Text of one number as a format item "%N.0f" prints it: right-aligned, no fraction digits.
void AppendNumber(std::string& out, const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

// Panel sizes are kept within a range the pixel arithmetic takes without overflow.
int32_t ClampSize(int32_t v) { return zq::ClampInt(v, -(1 << 24), 1 << 24); }

std::string NoteText(uint8_t note) {
  if (note == kRestNote) return "OFF";
  char name[8];
  zq::NoteName(static_cast<int32_t>(note) - 1, name);
  return name;
}

}  // namespace

PanelGeometry GeometryOf(const void* panel) {
  platform::MutexLock lock(g_geometry_mutex);
  auto it = Geometries().find(panel);
  return it != Geometries().end() ? it->second : PanelGeometry();
}

// The edit text of step s of pattern p: pattern, step, note and the step's values.
std::string EditText(const PatternBank& bank, int32_t p, int32_t s) {
  std::string text;
  if (!ValidPattern(p) || !ValidStep(s)) return text;
  const NoteStep& step = bank.patterns[p].steps[s];
  AppendNumber(text, "Pat #%2.0f", p + 1);
  AppendNumber(text, " Step #%2.0f  ", s + 1);
  text += NoteText(step.note);
  AppendNumber(text, " Vel:%3.0f", step.velocity);
  AppendNumber(text, " Gate:%4.0f", GateLength(step.gate));
  AppendNumber(text, " Chn:%1.0f", step.channelOutput & 31);
  AppendNumber(text, " Out:%1.0f", (step.channelOutput >> 5) + 1);
  return text;
}

void GuiModule::startDrawing() {
  drawingToken_ = platform::GdiplusStartup();
  platform::MutexLock lock(g_geometry_mutex);
  Geometries()[this] = PanelGeometry();
}

void GuiModule::stopDrawing() {
  platform::GdiplusShutdown(drawingToken_);
  drawingToken_ = 0;
  platform::MutexLock lock(g_geometry_mutex);
  Geometries().erase(this);
}

void GuiModule::DrawPanel(int32_t deviceContext, PanelArea* area) {
  repaintCount_ = 0;
  if (area == nullptr) return;
  const int32_t w = ClampSize(area->width);
  const int32_t h = ClampSize(area->height);
  {
    platform::MutexLock lock(g_geometry_mutex);
    Geometries()[this] = PanelGeometry{w, h, area->reserved[0]};
  }
  const ColourGroup& text = colours_.groups[CG_TEXT];
  const ColourGroup& background = colours_.groups[CG_BACKGROUND];
  const ColourGroup& grid = colours_.groups[CG_GRID];
  const ColourGroup& note = colours_.groups[CG_NOTE];
  const ColourGroup& highlight = colours_.groups[CG_HIGHLIGHT];
  const ColourGroup& shading = colours_.groups[CG_SHADING];
  const int32_t header = headerHeight_;
  const int32_t p = ValidPattern(displayedPattern_) ? displayedPattern_ : 0;

  platform::GpGraphics* graphics = platform::GdipCreateFromHDC(deviceContext);
  if (!background.IsOff()) {
    platform::GpBrush* brush = platform::GdipCreateSolidFill(background.argb);
    if (displayMode_ == 5 || displayMode_ == 6) platform::GdipFillRectangleI(graphics, brush, 0, header, w, h - header);
    else platform::GdipFillRectangleI(graphics, brush, 0, 0, w, h);
    platform::GdipDeleteBrush(brush);
  }

  const platform::DrawRectF at_origin = {0.0f, 0.0f, 0.0f, 0.0f};
  if (displayMode_ == 0) {
    if (recordMode_ != 0 && editStep_ != -1) {
      platform::GpFontFamily* family = platform::GdipCreateFontFamilyFromName("Arial");
      platform::GpFont* font = platform::GdipCreateFont(family, 10.0f, platform::kFontStyleRegular, platform::kUnitPixel);
      platform::GpBrush* brush = platform::GdipCreateSolidFill(text.argb);
      platform::GdipDrawString(graphics, EditText(patterns_, p, editStep_).c_str(), font, at_origin, nullptr, brush);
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

  if (displayMode_ >= 1 && displayMode_ <= 4) {
    std::string line;
    if (hoverNoteStep_ == -1) {
      AppendNumber(line, "Pat #%2.0f", p + 1);
      AppendNumber(line, " Step #%2.0f  ", hoverStep_ + 1);
      // No name for a pointer outside the notes (or before the first move).
      if (hoverNote_ >= 0 && hoverNote_ < zq::kMidiNoteCount) {
        char name[8];
        zq::NoteName(hoverNote_, name);
        line += name;
      }
    } else {
      line = EditText(patterns_, p, hoverNoteStep_);
    }
    platform::GdipDrawString(graphics, line.c_str(), font, at_origin, nullptr, text_brush);
  }

  if (displayMode_ == 3 || displayMode_ == 4) {
    platform::GpPen* pen = platform::GdipCreatePen1(text.argb, 1.0f, platform::kUnitWorld);
    auto line = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
      platform::GdipDrawLineI(graphics, pen, w - x1, y1, w - x2, y2);
    };
    auto triangle = [&](const int32_t (&xy)[8]) {
      platform::DrawPoint points[4];
      for (int i = 0; i < 4; ++i) points[i] = {w - xy[2 * i], xy[2 * i + 1]};
      platform::GdipDrawCurve2I(graphics, pen, points, 4, 0.0f);
    };
    line(87, 5, 81, 5);                      // 0: minus
    line(76, 5, 70, 5);                      // 1: plus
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

  if (displaySteps_ > 0 && displayNotes_ > 0) {
    const float colW = static_cast<float>(w) / static_cast<float>(displaySteps_);
    const float rowH = static_cast<float>(h - header - 1) / static_cast<float>(displayNotes_);
    int32_t sx, sy;
    {
      zq::ExtendedPrecisionScope extended;
      sx = zq::TruncateToInt(static_cast<long double>(colours_.shadingX) * static_cast<long double>(colW) * 0.01L);
      sy = zq::TruncateToInt(static_cast<long double>(colours_.shadingY) * static_cast<long double>(rowH) * 0.01L);
    }
    sx = ClampSize(sx);  // a shading far beyond the cell (or one that does not fit) stays in range
    sy = ClampSize(sy);
    if (sy == 0 && sx < 1) sx = 1;
    if (sx == 0 && sy < 1) sy = 1;
    const bool bar_mode = displayMode_ % 2 == 0;
    const bool grid_on = !grid.IsOff();

    auto paint_cell = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
      const platform::DrawPoint p1 = {x0, y0};
      const platform::DrawPoint p2 = {x0 + sx, y0 + sy};
      platform::GpBrush* brush = platform::GdipCreateLineBrushI(p1, p2, note.argb, shading.argb, platform::kWrapTile);
      platform::GdipSetLineWrapMode(brush, platform::kWrapTileFlipX);
      if (brush == nullptr) brush = platform::GdipCreateSolidFill(note.argb);  // a gradient without length
      platform::GdipFillRectangleI(graphics, brush, x0, y0, x1 - x0, y1 - y0);
      platform::GdipDeleteBrush(brush);
    };

    for (int32_t c = 0; c < displaySteps_; ++c) {
      const int32_t s = leftmostStep_ + c;
      if (!ValidStep(s)) break;
      const NoteStep& step = patterns_.patterns[p].steps[s];
      const int32_t r = static_cast<int32_t>(step.note) - 1 - bottomNote_;
      const int32_t x0 = zq::TruncateToInt(static_cast<float>(c) * colW);
      const int32_t x1 = zq::TruncateToInt(static_cast<float>(x0) + colW + 1.0f);
      const bool play = s == playStep_;
      if (r >= 0 && r < displayNotes_) {
        const int32_t y1 = zq::TruncateToInt(static_cast<float>(h) - static_cast<float>(r) * rowH);
        const int32_t y0 = zq::TruncateToInt(static_cast<float>(y1) - rowH);
        if (play && bar_mode) {
          platform::GdipFillRectangleI(graphics, highlight_brush, x0, header, x1 - x0, h - header);
          paint_cell(x0, y0, x1, y1);
        } else if (play) {
          if ((highlight.alpha & 0xFF) != 255) paint_cell(x0, y0, x1, y1);
          platform::GdipFillRectangleI(graphics, highlight_brush, x0, y0, x1 - x0, y1 - y0);
        } else {
          paint_cell(x0, y0, x1, y1);
        }
        if (gridMode_ == 4 && grid_on)
          platform::GdipDrawRectangleI(graphics, grid_pen, x0, y0, x1 - x0 - 1, y1 - y0 - 1);
      } else if (play && bar_mode) {
        platform::GdipFillRectangleI(graphics, highlight_brush, x0, header, x1 - x0, h + 1 - header);
      }
    }

    if (grid_on && gridMode_ != 0) {
      if ((gridMode_ & 1) != 0) {
        for (int32_t i = 0; i <= displayNotes_; ++i) {
          const int32_t y = zq::TruncateToInt(static_cast<float>(h - 1) - static_cast<float>(i) * rowH);
          platform::GdipDrawLineI(graphics, grid_pen, 0, y, w, y);
        }
      }
      if ((gridMode_ & 2) != 0) {
        for (int32_t c = 0; c < displaySteps_; ++c) {
          const int32_t x = zq::TruncateToInt(static_cast<float>(c) * colW);
          platform::GdipDrawLineI(graphics, grid_pen, x, header, x, h);
        }
        platform::GdipDrawLineI(graphics, grid_pen, w - 1, header, w - 1, h);
      }
    }
  }

  platform::GdipDeletePen(grid_pen);
  platform::GdipDeleteBrush(highlight_brush);
  platform::GdipDeleteBrush(text_brush);
  platform::GdipDeleteFont(font);
  platform::GdipDeleteFontFamily(family);
  platform::GdipDeleteGraphics(graphics);
}

}  // namespace noteseq
