// The sequencer panel's painting: geometry, cells and gradients, background by mode, header
// buttons, play marks and the text line, on the portable backend's record.
// The last two tests check the pixels of whole pictures (written as PNG files when ZQ_PNG_DIR is set).
#include <cmath>
#include <cstdio>

#include "seq_ui_test.h"

namespace {

using namespace sequi;
using platform::DrawOp;

std::vector<double> Args(std::initializer_list<double> a) { return std::vector<double>(a); }

TEST_F(SeqPanel, CellGeometryAndGradient) {
  // w = 400 with 16 columns: 25.0 per column; h = 300, header 12, 24 rows: 11.958333 per row.
  auto m = Panel({{kDisplayMode, 1}, {kDisplaySteps, 16}, {kDisplayNotes, 24}, {kBottomNote, 36}},
                 {{0, Pattern({{3, {37}}, {5, {60}}})}});
  // Bottom note follows the lowest note of the pattern (36): row 0 holds MIDI note 36.
  m->SetPanelValue(kBottomNote, 36);
  const auto ops = Paint(*m, 400, 300);
  const auto fills = Named(ops, "GdipFillRectangleI");
  const auto brushes = Named(ops, "GdipCreateLineBrushI");
  ASSERT_EQ(brushes.size(), 2u);
  // Shading 100 %: from the cell's top left to its bottom right corner.
  const float rowH = (300.0f - 12.0f - 1.0f) / 24.0f;
  const int sy = static_cast<int>(100.0L * static_cast<long double>(rowH) * 0.01L);
  EXPECT_EQ(sy, 11);
  EXPECT_EQ(brushes[0].args, Args({75, 288, 100, 299, 0, 0, 0})) << "colour pins 0: transparent black";
  bool found = false;
  for (const DrawOp& f : fills)
    if (f.args == Args({75, 288, 26, 12})) found = true;
  EXPECT_TRUE(found) << "column 3 spans 75 to 101, row 0 from 288 to 300";
  // Row 23 (MIDI 59) is the top; note 59 (byte 60) sits there.
  const int y1 = static_cast<int>(300.0f - 23.0f * rowH);
  const int y0 = static_cast<int>(static_cast<float>(y1) - rowH);
  EXPECT_EQ(brushes[1].args[1], y0);
  EXPECT_EQ(Named(ops, "GdipSetLineWrapMode")[0].args, Args({1}));
}

TEST_F(SeqPanel, BackgroundByModeAndShadingWithoutLength) {
  struct Case {
    int mode;
    std::vector<double> rect;
  };
  const Case cases[] = {{0, {0, 0, 320, 200}},
                        {1, {0, 0, 320, 200}},
                        {4, {0, 0, 320, 200}},
                        {5, {0, 12, 320, 188}},
                        {6, {0, 12, 320, 188}}};
  for (const Case& c : cases) {
    auto m = Panel({{kDisplayMode, c.mode}, {kBgRed, 10}, {kBgAlpha, 255}}, {{0, Pattern({{0, {40}}})}});
    m->SetPanelValue(kShadingX, 0);
    m->SetPanelValue(kShadingY, 0);
    const auto ops = Paint(*m, 320, 200);
    const auto fills = Named(ops, "GdipFillRectangleI");
    ASSERT_FALSE(fills.empty());
    EXPECT_EQ(fills[0].args, c.rect) << c.mode;
    EXPECT_EQ(Named(ops, "GdipCreateSolidFill")[0].args, Args({0xFF0A0000u}));
    if (c.mode == 0) {
      EXPECT_EQ(fills.size(), 1u) << "PopUp mode without recording: only the background";
      EXPECT_TRUE(Named(ops, "GdipDrawString").empty());
      continue;
    }
    // Both shading values 0: a gradient one pixel long in x.
    const auto brushes = Named(ops, "GdipCreateLineBrushI");
    ASSERT_EQ(brushes.size(), 1u);
    EXPECT_EQ(brushes[0].args[2] - brushes[0].args[0], 1);
    EXPECT_EQ(brushes[0].args[3] - brushes[0].args[1], 0);
    EXPECT_EQ(Named(ops, "GdipDrawString").size(), c.mode <= 4 ? 1u : 0u) << "modes 5 and 6 show no text line";
  }
}

TEST_F(SeqPanel, HeaderButtonShapes) {
  auto m = Panel({{kDisplayMode, 3}});
  const auto ops = Paint(*m, 400, 200);
  const auto lines = Named(ops, "GdipDrawLineI");
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0].args, Args({313, 5, 319, 5}));
  EXPECT_EQ(lines[1].args, Args({324, 5, 330, 5}));
  EXPECT_EQ(lines[2].args, Args({327, 2, 327, 8}));
  EXPECT_EQ(lines[3].args, Args({379, 5, 385, 5}));
  EXPECT_EQ(lines[4].args, Args({390, 5, 396, 5}));
  const auto curves = Named(ops, "GdipDrawCurve2I");
  ASSERT_EQ(curves.size(), 4u);
  EXPECT_EQ(curves[0].args, Args({335, 5, 342, 1, 342, 9, 335, 5, 0}));
  EXPECT_EQ(curves[3].args, Args({368, 1, 375, 1, 371, 9, 368, 1, 0}));
}

TEST_F(SeqPanel, PlayMarkInBarAndNoteModes) {
  struct Case {
    int mode;
    int step;       // play step (leftmost 8)
    bool bar;       // a highlight bar over the column
    bool cellFill;  // a highlight fill of the note cell
  };
  // Column 2 shows step 10 (note 40 there); step 11 holds a rest.
  const Case cases[] = {{2, 10, true, false}, {1, 10, false, true}, {2, 11, true, false}, {1, 11, false, false}};
  for (const Case& c : cases) {
    auto m = Panel(
        {{kDisplayMode, c.mode}, {kDisplaySteps, 16}, {kLeftmost, 8}, {kHighlightRed, 200}, {kHighlightAlpha, 128}},
        {{0, Pattern({{10, {41}}})}});
    SendToPanel(*m, PlayPositionWord(0, c.step));
    m->SetPanelValue(kLeftmost, 8);
    const auto ops = Paint(*m, 320, 200);
    const uint32_t highlight_brush = Named(ops, "GdipCreateSolidFill")[2].created;  // background, text, highlight
    int bars = 0, cells = 0;
    const int x0 = (c.step - 8) * 20;
    for (const DrawOp& f : Named(ops, "GdipFillRectangleI")) {
      if (f.used.size() < 2 || f.used[1] != highlight_brush) continue;
      EXPECT_EQ(f.args[0], x0) << c.mode << " " << c.step;
      if (f.args[1] == 12)
        ++bars;
      else
        ++cells;
    }
    EXPECT_EQ(bars, c.bar ? 1 : 0) << c.mode << " " << c.step;
    EXPECT_EQ(cells, c.cellFill ? 1 : 0) << c.mode << " " << c.step;
  }
}

TEST_F(SeqPanel, TextLineAndEditText) {
  auto m = Panel({{kDisplayMode, 1}}, {{0, Pattern({{0, {61, 80, 30, 2 + 32 * 3}}})}});
  auto ops = Paint(*m, 400, 200);
  auto texts = Named(ops, "GdipDrawString");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, "Pat # 1 Step # 0  ") << "no hover cell yet: no note name";
  EXPECT_EQ(texts[0].args, Args({0, 0, 0, 0}));

  // PopUp mode while recording: the edit text of the edit step.
  auto p = Panel({{kDisplayMode, 0}}, {{0, Pattern({{0, {61, 80, 30, 2 + 32 * 3}}})}});
  SendToPanel(*p, 0xFF000001u);  // record mode Step: edit step 0
  ops = Paint(*p, 400, 200);
  texts = Named(ops, "GdipDrawString");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, "Pat # 1 Step # 1  C4 Vel: 80 Gate:  70 Chn:2 Out:4");
}

TEST_F(SeqPanel, GridLinesAndBoxes) {
  auto m = Panel(
      {{kDisplayMode, 1}, {kGridMode, 3}, {kDisplaySteps, 4}, {kDisplayNotes, 2}, {kGridRed, 50}, {kGridAlpha, 255}},
      {{0, Pattern({{0, {40}}})}});
  auto ops = Paint(*m, 100, 61);
  auto lines = Named(ops, "GdipDrawLineI");
  // Rows of (61 - 12 - 1) / 2 = 24: horizontal lines at 60, 36, 12; vertical at 0, 25, 50, 75 and 99.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0].args, Args({0, 60, 100, 60}));
  EXPECT_EQ(lines[2].args, Args({0, 12, 100, 12}));
  EXPECT_EQ(lines[4].args, Args({25, 12, 25, 61}));
  EXPECT_EQ(lines[7].args, Args({99, 12, 99, 61}));
  m->SetPanelValue(kGridMode, 4);
  ops = Paint(*m, 100, 61);
  EXPECT_TRUE(Named(ops, "GdipDrawLineI").empty());
  ASSERT_EQ(Named(ops, "GdipDrawRectangleI").size(), 1u);
  m->SetPanelValue(kGridRed, -1);  // grid off: no boxes
  ops = Paint(*m, 100, 61);
  EXPECT_TRUE(Named(ops, "GdipDrawRectangleI").empty());
}

// ---- The grid as it shows on the canvas ----
// A 480 x 300 panel with 16 columns of 30 pixels and 24 rows below the 12-pixel header; every
// expected pixel is worked out from the drawing rules: pixel centres on the gradient, straight
// "over" blending of the translucent highlight.
namespace picture {

constexpr int32_t kW = 480, kH = 300, kHeader = 12;
const float kColW = 480.0f / 16.0f;
const float kRowH = static_cast<float>(kH - kHeader - 1) / 24.0f;
int32_t X0(int32_t c) { return static_cast<int32_t>(static_cast<float>(c) * kColW); }
int32_t Y1(int32_t r) { return static_cast<int32_t>(static_cast<float>(kH) - static_cast<float>(r) * kRowH); }
int32_t Y0(int32_t r) { return static_cast<int32_t>(static_cast<float>(Y1(r)) - kRowH); }
int32_t Mid(int32_t r) { return (Y0(r) + Y1(r)) / 2; }
int32_t HorizontalLine(int32_t i) {
  return static_cast<int32_t>(static_cast<float>(kH - 1) - static_cast<float>(i) * kRowH);
}

struct Rgb {
  double r, g, b;
};
const Rgb kNote = {40, 160, 255};
const Rgb kShading = {120, 0, 255};
const Rgb kHighlight = {250, 250, 0};
const double kHighlightOpacity = 96.0 / 255.0;
const uint32_t kBackground = 0xFF180000u;
const uint32_t kGrid = 0xFF464646u;
const uint32_t kText = 0xFFFFFFFFu;

// The colour at pixel `offset` along a gradient of `length` pixels from the note colour to the
// shading colour, mirrored beyond its end.
Rgb Gradient(int32_t offset, int32_t length) {
  double t = std::fmod((offset + 0.5) / length, 2.0);
  if (t > 1.0) t = 2.0 - t;
  return {kNote.r + (kShading.r - kNote.r) * t, kNote.g + (kShading.g - kNote.g) * t,
          kNote.b + (kShading.b - kNote.b) * t};
}
Rgb Of(uint32_t argb) {
  return {static_cast<double>((argb >> 16) & 0xFF), static_cast<double>((argb >> 8) & 0xFF),
          static_cast<double>(argb & 0xFF)};
}
// The highlight blended over an opaque colour.
Rgb UnderHighlight(Rgb below) {
  const double a = kHighlightOpacity;
  return {kHighlight.r * a + below.r * (1 - a), kHighlight.g * a + below.g * (1 - a),
          kHighlight.b * a + below.b * (1 - a)};
}
// Opaque and within one step of the expected colour in every channel (the canvas rounds).
::testing::AssertionResult Near(uint32_t pixel, Rgb want) {
  const Rgb got = Of(pixel);
  if ((pixel >> 24) == 255 && std::fabs(got.r - want.r) <= 1.0 && std::fabs(got.g - want.g) <= 1.0 &&
      std::fabs(got.b - want.b) <= 1.0)
    return ::testing::AssertionSuccess();
  char text[96];
  std::snprintf(text, sizeof text, "pixel %08X, expected about %.1f %.1f %.1f", static_cast<unsigned>(pixel), want.r,
                want.g, want.b);
  return ::testing::AssertionFailure() << text;
}

// The pattern: step s holds kNotes[s] (-1 a rest); the bottom note follows the lowest, 48, so a
// note's row is note - 48. Step 4 (note 60, row 12) plays.
const int32_t kNotes[16] = {48, 52, 55, 55, 60, 59, -1, 52, 50, 53, 57, 62, 60, 57, 53, -1};
constexpr int32_t kPlayStep = 4;
int32_t RowOf(int32_t s) { return kNotes[s] - 48; }

}  // namespace picture

class SeqPicture : public SeqPanel {
 protected:
  std::unique_ptr<zqhost::Instance> Grid(int32_t mode, int32_t gridMode, int32_t shadingX, int32_t shadingY) {
    std::vector<std::pair<int, Step>> steps;
    for (int s = 0; s < 16; ++s) steps.push_back({s, {picture::kNotes[s] < 0 ? 129 : picture::kNotes[s] + 1}});
    std::vector<std::pair<int32_t, int32_t>> pins = {{kDisplayMode, mode},  {kGridMode, gridMode},
                                                     {kDisplaySteps, 16},   {kDisplayNotes, 24},
                                                     {kShadingX, shadingX}, {kShadingY, shadingY}};
    const auto colour = [&](int32_t red, int32_t alpha, int32_t r, int32_t g, int32_t b, int32_t a) {
      pins.insert(pins.end(), {{red, r}, {red + 1, g}, {red + 2, b}, {alpha, a}});
    };
    colour(kTextRed, kTextAlpha, 255, 255, 255, 255);
    colour(kBgRed, kBgAlpha, 24, 0, 0, 255);
    colour(kGridRed, kGridAlpha, 70, 70, 70, 255);
    colour(kNoteRed, kNoteAlpha, 40, 160, 255, 255);
    colour(kShadingRed, kShadingAlpha, 120, 0, 255, 255);
    colour(kHighlightRed, kHighlightAlpha, 250, 250, 0, 96);
    auto m = Panel(pins, {{0, Pattern(steps)}});
    SendToPanel(*m, PlayPositionWord(0, picture::kPlayStep));
    Paint(*m, picture::kW, picture::kH);
    return m;
  }
  uint32_t At(int32_t x, int32_t y) const { return canvas_->Pixel(x, y); }
};

// Note mode with horizontal and vertical lines; the gradient runs 15 pixels along x (50 % of a
// column) and is mirrored across the rest of the cell.
TEST_F(SeqPicture, NoteModeWithGridLines) {
  using namespace picture;
  auto m = Grid(3, 3, 50, 0);
  SavePng("seq_note_mode");
  // A column of rests shows the background between the lines, also above the grid.
  for (int32_t r = 0; r < 24; ++r) EXPECT_EQ(At(X0(6) + 15, Mid(r)), kBackground) << r;
  EXPECT_EQ(At(X0(6) + 15, 6), kBackground);
  // Vertical lines at every column's left edge and at the last pixel, from the header down.
  for (int32_t c = 0; c < 16; ++c) {
    EXPECT_EQ(At(X0(c), Mid(23)), kGrid) << c;
    EXPECT_EQ(At(X0(c) + 15, Mid(23)), kBackground) << c;
  }
  EXPECT_EQ(At(kW - 1, Mid(23)), kGrid);
  EXPECT_EQ(At(X0(6), kHeader), kGrid);
  EXPECT_EQ(At(X0(6), kHeader - 1), kBackground);
  // Horizontal lines: 25 of them, the lowest on the last pixel row.
  for (int32_t i = 0; i <= 24; ++i) EXPECT_EQ(At(X0(6) + 15, HorizontalLine(i)), kGrid) << i;
  EXPECT_EQ(HorizontalLine(0), kH - 1);
  // Each note cell starts its gradient afresh at its own left edge, in every row of the cell.
  for (int32_t s = 0; s < 16; ++s) {
    if (kNotes[s] < 0 || s == kPlayStep) continue;
    const int32_t r = RowOf(s);
    for (int32_t k = 1; k < 30; ++k) {
      EXPECT_TRUE(Near(At(X0(s) + k, Mid(r)), Gradient(k, 15))) << "step " << s << " +" << k;
      EXPECT_EQ(At(X0(s) + k, Y0(r) + 1), At(X0(s) + k, Mid(r))) << "step " << s << " +" << k;
    }
  }
  // The playing note: the translucent highlight over its painted cell; no bar in a note mode.
  for (int32_t k = 1; k < 30; ++k)
    EXPECT_TRUE(Near(At(X0(kPlayStep) + k, Mid(RowOf(kPlayStep))), UnderHighlight(Gradient(k, 15)))) << k;
  EXPECT_EQ(At(X0(kPlayStep) + 15, Mid(3)), kBackground);
  // The header: the text line at the left, the first minus button (w-87..w-81 on row 5).
  bool text = false;
  for (int32_t y = 0; y < kHeader; ++y)
    for (int32_t x = 0; x < 100; ++x) text = text || At(x, y) == kText;
  EXPECT_TRUE(text);
  EXPECT_EQ(At(kW - 84, 5), kText);
  EXPECT_EQ(At(kW - 84, 7), kBackground);
}

// Bar mode with boxes; the gradient runs 5 pixels down from each cell's top (50 % of a row).
TEST_F(SeqPicture, BarModeWithBoxes) {
  using namespace picture;
  auto m = Grid(2, 4, 0, 50);
  SavePng("seq_bar_mode");
  for (int32_t s = 0; s < 16; ++s) {
    if (kNotes[s] < 0) continue;
    const int32_t r = RowOf(s);
    const int32_t x0 = X0(s), y0 = Y0(r), y1 = Y1(r);
    // The box on the cell's outermost pixels (31 wide: it reaches the next column's first pixel).
    EXPECT_EQ(At(x0, Mid(r)), kGrid) << s;
    if (s == kPlayStep - 1) {
      // The play column, drawn after, lays its bar over this box's right edge.
      EXPECT_TRUE(Near(At(x0 + 30, Mid(r)), UnderHighlight(Of(kGrid)))) << s;
    } else {
      EXPECT_EQ(At(x0 + 30, Mid(r)), kGrid) << s;
    }
    EXPECT_EQ(At(x0 + 15, y0), kGrid) << s;
    EXPECT_EQ(At(x0 + 15, y1 - 1), kGrid) << s;
    // Inside, the gradient from the top: every pixel of a row alike, the playing cell too (a
    // cell is painted over its bar).
    for (int32_t y = y0 + 1; y < y1 - 1; ++y) {
      EXPECT_TRUE(Near(At(x0 + 15, y), Gradient(y - y0, 5))) << "step " << s << " y " << y;
      EXPECT_EQ(At(x0 + 1, y), At(x0 + 29, y)) << "step " << s << " y " << y;
    }
    if (s == kPlayStep) continue;
    EXPECT_EQ(At(x0 + 15, y0 - 1), kBackground) << s;
    if (r > 0) {
      EXPECT_EQ(At(x0 + 15, y1), kBackground) << s;
    }
  }
  // The play column's bar: from the header to the bottom, 31 pixels wide, the highlight blended
  // over the background.
  const Rgb bar = UnderHighlight(Of(kBackground));
  const int32_t x0 = X0(kPlayStep);
  for (int32_t y : {kHeader, Mid(3), Mid(20), kH - 1}) {
    EXPECT_TRUE(Near(At(x0 + 15, y), bar)) << y;
    EXPECT_TRUE(Near(At(x0, y), bar)) << y;
    EXPECT_TRUE(Near(At(x0 + 30, y), bar)) << y;
    EXPECT_EQ(At(x0 - 1, y), kBackground) << y;
    EXPECT_EQ(At(x0 + 31, y), kBackground) << y;
  }
  EXPECT_EQ(At(x0 + 15, kHeader - 1), kBackground);
}

}  // namespace
