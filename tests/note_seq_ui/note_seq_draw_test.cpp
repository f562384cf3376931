// The sequencer panel's painting: geometry, cells and gradients, background by mode, header
// buttons, play marks and the text line, on the portable backend's record.
#include <cmath>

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
  const Case cases[] = {{0, {0, 0, 320, 200}}, {1, {0, 0, 320, 200}}, {4, {0, 0, 320, 200}},
                        {5, {0, 12, 320, 188}}, {6, {0, 12, 320, 188}}};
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
    auto m = Panel({{kDisplayMode, c.mode}, {kDisplaySteps, 16}, {kLeftmost, 8}, {kHighlightRed, 200},
                    {kHighlightAlpha, 128}},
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
      if (f.args[1] == 12) ++bars;
      else ++cells;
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
  auto m = Panel({{kDisplayMode, 1}, {kGridMode, 3}, {kDisplaySteps, 4}, {kDisplayNotes, 2}, {kGridRed, 50},
                  {kGridAlpha, 255}},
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

TEST_F(SeqPanel, PicturesOfTheGrid) {
  std::vector<std::pair<int, Step>> steps;
  const int melody[16] = {48, 52, 55, 60, 59, 55, 52, 129, 50, 53, 57, 62, 60, 57, 53, 129};
  for (int s = 0; s < 16; ++s) steps.push_back({s, {melody[s] == 129 ? 129 : melody[s] + 1}});
  for (int mode : {3, 2}) {
    auto m = Panel({{kDisplayMode, mode}, {kGridMode, 3}, {kDisplaySteps, 16}, {kDisplayNotes, 24},
                    {kTextRed, 255}, {kTextAlpha, 255}, {kBgRed, 24}, {kBgAlpha, 255}, {kGridRed, 70},
                    {kGridAlpha, 255}, {kNoteRed, 40}, {kNoteAlpha, 255}, {kShadingRed, 120}, {kShadingAlpha, 255},
                    {kHighlightRed, 250}, {kHighlightAlpha, 96}},
                   {{0, Pattern(steps)}});
    m->SetPanelValue(kTextRed + 1, 255);
    m->SetPanelValue(kTextRed + 2, 255);
    m->SetPanelValue(kNoteRed + 1, 160);
    m->SetPanelValue(kNoteRed + 2, 255);
    m->SetPanelValue(kShadingRed + 2, 255);
    m->SetPanelValue(kHighlightRed + 1, 250);
    SendToPanel(*m, PlayPositionWord(0, 5));
    Paint(*m, 480, 300);
    m->PanelMouseMove(100, 150);
    Paint(*m, 480, 300);
    SavePng(mode == 3 ? "seq_note_mode" : "seq_bar_mode");
  }
}

}  // namespace
