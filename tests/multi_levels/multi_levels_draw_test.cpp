// ZQ_GUI_Multi_Levels_x16, painting: the scale, the bar extents, shading, label and colours for
// each renderer, checked on the portable backend's call record and canvas.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/level_store_text.h"
#include "module_test.h"
#include "platform/draw.h"

namespace {

using platform::DrawOp;
using zqhost::Instance;

enum : int32_t {
  kStore = 0,
  kBgRed = 17,
  kBarRed = 20,
  kBarGreen = 21,
  kTextRed = 23,
  kDisplayMode = 26,
  kMaximum = 28,
  kMinimum = 27,
  kStart = 30,
  kCount = 31,
  kName1 = 32,
  kLevelValue = 48,
  kEditMode = 49,
  kFxMode = 50,
  kShadingX = 58,
  kShadingY = 59,
};

int32_t Bits(float f) {
  int32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

std::string StoreText(const std::vector<float>& values, float minimum, float maximum) {
  zq::LevelStoreText s;
  for (int i = 0; i < 16; ++i)
    s.levels[i] = i < static_cast<int>(values.size()) ? values[static_cast<size_t>(i)] : 0.0f;
  s.minimum = minimum;
  s.maximum = maximum;
  char text[91];
  s.Pack(text);
  return std::string(text);
}

std::vector<DrawOp> Named(const std::vector<DrawOp>& ops, const std::string& name) {
  std::vector<DrawOp> out;
  for (const DrawOp& op : ops)
    if (op.name == name) out.push_back(op);
  return out;
}

std::vector<double> Args(std::initializer_list<double> a) { return std::vector<double>(a); }

class MultiLevelsDraw : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_GUI_Multi_Levels_x16"); }

  std::unique_ptr<Instance> Panel(const std::vector<std::pair<int32_t, int32_t>>& pins = {},
                                  const std::string& store = "") {
    auto m = std::make_unique<Instance>(*lib_);
    for (const auto& p : pins) m->SetPanelValue(p.first, p.second, false);
    if (!store.empty()) m->SetPanelText(kStore, store, false);
    m->Startup();
    // A new panel (limits 0) takes the Blend renderer; the renderer asked for is set after it.
    for (const auto& p : pins)
      if (p.first == kFxMode) m->SetPanelValue(kFxMode, p.second);
    return m;
  }
  // One paint into a fresh canvas; answers the calls it made.
  std::vector<DrawOp> Paint(Instance& m, int32_t w, int32_t h) {
    canvas_ = std::make_unique<platform::Canvas>(w, h, 0xFF808080u);
    platform::ClearDrawLog();
    const int32_t live = platform::LiveDrawObjects();
    m.PanelDraw(canvas_->Dc(), w, h);
    EXPECT_EQ(platform::LiveDrawObjects(), live) << "every drawing object is released within the paint";
    return platform::DrawLog();
  }
  void SavePng(const std::string& name) {
    const char* dir = std::getenv("ZQ_PNG_DIR");
    if (dir != nullptr) canvas_->WritePng(std::string(dir) + "/" + name + ".png");
  }
  std::unique_ptr<zqhost::Library> lib_;
  std::unique_ptr<platform::Canvas> canvas_;
};

// The zero line as GDI+ draws it: (0, zero) to (width, zero).
int32_t ZeroLine(const std::vector<DrawOp>& ops) {
  const auto lines = Named(ops, "GdipDrawLineI");
  EXPECT_EQ(lines.size(), 1u);
  return lines.empty() ? -1 : static_cast<int32_t>(lines[0].args[1]);
}

TEST_F(MultiLevelsDraw, ScaleFollowsTheLevelsAndTheLimits) {
  struct Case {
    std::vector<float> levels;
    float minimum_volts, maximum_volts;
    int32_t display_mode, edit_mode;
    int32_t height;
    int32_t zero;        // expected zero line
    float lower, scale;  // expected, to compute the first bar's top
  };
  const Case cases[] = {
      // All zero, maximum 10 V: lower 0, upper 1.0, scale = height, zero line at the bottom.
      {{0.0f}, -10.0f, 10.0f, 0, 0, 100, 100, 0.0f, 100.0f},
      // -0.5 to 0.3 with maximum 1.0 and height 150: range 1.5, scale 100, zero line 100.
      {{0.3f, -0.5f, 0.1f}, -10.0f, 10.0f, 0, 0, 150, 100, -0.5f, 100.0f},
      // Maximum 5 V with every level at most 0.5: upper 0.5.
      {{0.25f, 0.5f}, -10.0f, 5.0f, 0, 0, 100, 100, 0.0f, 200.0f},
      // ... and with one level at 0.8: upper 0.8.
      {{0.25f, 0.8f}, -10.0f, 5.0f, 0, 0, 100, 100, 0.0f, 100.0f / 0.8f},
      // Solid:Fix_Y, or Draw mode: exactly the limits, zero line at half the height (truncated).
      {{0.25f}, -10.0f, 10.0f, 4, 0, 101, 50, -1.0f, 101.0f / 2.0f},
      {{0.25f}, -10.0f, 10.0f, 0, 1, 101, 50, -1.0f, 101.0f / 2.0f},
      {{0.25f}, -10.0f, 10.0f, 6, 0, 100, 50, -1.0f, 50.0f},
  };
  for (const Case& c : cases) {
    auto m = Panel({{kMinimum, Bits(c.minimum_volts)},
                    {kMaximum, Bits(c.maximum_volts)},
                    {kDisplayMode, c.display_mode},
                    {kEditMode, c.edit_mode},
                    {kFxMode, 1},
                    {kCount, 16}},
                   StoreText(c.levels, c.minimum_volts * 0.1f, c.maximum_volts * 0.1f));
    const auto ops = Paint(*m, 160, c.height);
    const int32_t zero = ZeroLine(ops);
    EXPECT_EQ(zero, c.zero) << c.height << " " << c.display_mode;
    EXPECT_EQ(zero, static_cast<int32_t>(static_cast<float>(c.height) + c.lower * c.scale));
    const auto fills = Named(ops, "GdipFillRectangleI");
    ASSERT_EQ(fills.size(), 17u);  // background, sixteen bars
    // The first bar: from its top to the zero line.
    const int32_t top = static_cast<int32_t>(static_cast<float>(zero) - c.levels[0] * c.scale);
    EXPECT_EQ(fills[1].args[1], std::min(top, zero)) << c.levels[0];
    EXPECT_EQ(fills[1].args[3], std::abs(top - zero)) << c.levels[0];
    // A level of 0.0 has no height.
    EXPECT_EQ(fills[16].args[1], zero);
    EXPECT_EQ(fills[16].args[3], 0);
  }
}

TEST_F(MultiLevelsDraw, BarExtentsOfTheDisplayModesInEveryRenderer) {
  struct Case {
    int32_t display_mode;
    int32_t left, right;  // of display position 3 at width 160, count 16
  };
  const Case cases[] = {{0, 30, 41}, {1, 30, 39}, {2, 31, 38}, {4, 30, 41}, {5, 30, 39}, {6, 31, 38}};
  for (int32_t fx = 0; fx <= 2; ++fx) {
    for (const Case& c : cases) {
      auto m = Panel({{kDisplayMode, c.display_mode}, {kFxMode, fx}, {kCount, 16}},
                     StoreText({0.5f, 0.5f, 0.5f, 0.5f}, -1.0f, 1.0f));
      m->SetPanelValue(kFxMode, fx);
      const auto ops = Paint(*m, 160, 100);
      if (fx == 0) {
        const auto fills = Named(ops, "FillRect");
        ASSERT_EQ(fills.size(), 17u);
        EXPECT_EQ(fills[0].args, Args({0, 0, 161, 101})) << "background";
        EXPECT_EQ(fills[4].args[0], c.left) << c.display_mode;
        EXPECT_EQ(fills[4].args[2], c.right) << c.display_mode;
      } else {
        const auto fills = Named(ops, "GdipFillRectangleI");
        ASSERT_EQ(fills.size(), 17u);
        EXPECT_EQ(fills[0].args, Args({0, 0, 161, 101})) << "background";
        EXPECT_EQ(fills[4].args[0], c.left) << c.display_mode;
        EXPECT_EQ(fills[4].args[2], c.right - c.left) << c.display_mode;
      }
    }
  }
}

TEST_F(MultiLevelsDraw, PlainGdiRendererCalls) {
  auto m = Panel({{kFxMode, 0},
                  {kMinimum, Bits(-10.0f)},
                  {kMaximum, Bits(10.0f)},
                  {kCount, 4},
                  {kStart, 2},
                  {kBarRed, 64},
                  {kBarGreen, -1},
                  {kTextRed, 200}},
                 StoreText({0.0f, 0.0f, 0.5f, -0.25f}, -1.0f, 1.0f));
  m->PanelMouseDown(50, 10);  // needs a size first: ignored
  auto ops = Paint(*m, 160, 100);
  m->PanelMouseDown(50, 10);  // level 4 (index 3), shown
  m->PanelMouseUp(50, 10);
  ops = Paint(*m, 160, 100);
  // Scale: levels -0.25..0.5, maximum 1.0: lower -0.25, range 1.25, scale 80, zero line 80.
  const auto pens = Named(ops, "CreatePen");
  ASSERT_EQ(pens.size(), 1u);
  EXPECT_EQ(pens[0].args, Args({0, 1, 64 + 255 * 256}));  // -1 in a bar component acts as 255
  EXPECT_EQ(Named(ops, "MoveToEx")[0].args, Args({0, 80}));
  EXPECT_EQ(Named(ops, "LineTo")[0].args, Args({160, 80}));
  const auto fills = Named(ops, "FillRect");
  ASSERT_EQ(fills.size(), 5u);
  // Level 3 (0.5): top 80 - 40 = 40; level 4 (-0.25): top 100, below its bottom, passed as it is.
  EXPECT_EQ(fills[1].args, Args({0, 40, 41, 80}));
  EXPECT_EQ(fills[2].args, Args({40, 100, 81, 80}));
  const auto fonts = Named(ops, "CreateFontIndirectA");
  ASSERT_EQ(fonts.size(), 1u);
  EXPECT_EQ(fonts[0].args, Args({-10, 0, 0}));
  EXPECT_EQ(fonts[0].text, "Terminal");
  EXPECT_EQ(Named(ops, "SetTextColor")[0].args, Args({200 + 0 + 0}));
  EXPECT_EQ(Named(ops, "SetBkMode")[0].args, Args({1}));
  const auto aligns = Named(ops, "SetTextAlign");
  ASSERT_EQ(aligns.size(), 2u);
  EXPECT_EQ(aligns[0].args, Args({6}));
  EXPECT_EQ(aligns[1].args, Args({0}));
  const auto texts = Named(ops, "TextOutA");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].args, Args({80, 0}));
  EXPECT_EQ(texts[0].text, "Level 4: -2.5000");
  EXPECT_TRUE(Named(ops, "GdipCreateFromHDC").empty());
  // Pixels: the bar of level 3 (x 0..40, y 40..79) in the bar colour, above it the background.
  EXPECT_EQ(canvas_->Pixel(20, 60), 0xFF40FF00u);
  EXPECT_EQ(canvas_->Pixel(20, 30), 0xFF000000u);
  EXPECT_EQ(canvas_->Pixel(60, 90), 0xFF40FF00u) << "the negative bar below the zero line";
  SavePng("levels_gdi");
}

TEST_F(MultiLevelsDraw, GdiplusRendererCallsAndShading) {
  struct Case {
    int32_t shading_x, shading_y;
    int32_t fx;
    platform::DrawPoint p1, p2;  // gradient of the bar at display position 3 (left 30, top 25)
  };
  const Case cases[] = {
      {65, 0, 1, {30, 25}, {36, 25}},   // 65 % of the bar width 10: 6 from each bar's left
      {1050, 0, 1, {0, 25}, {80, 25}},  // across the panel from x 0: half the width
      {0, 40, 2, {30, 25}, {30, 65}},   // 40 % of the height 100, along y only
      {0, 1025, 2, {30, 0}, {30, 25}},  // from the panel's top edge
  };
  for (const Case& c : cases) {
    auto m = Panel({{kFxMode, c.fx}, {kDisplayMode, 4}}, StoreText({0.5f, 0.5f, 0.5f, 0.5f}, -1.0f, 1.0f));
    m->SetPanelValue(kShadingX, c.shading_x);
    m->SetPanelValue(kShadingY, c.shading_y);
    const auto ops = Paint(*m, 160, 100);
    const auto brushes = Named(ops, "GdipCreateLineBrushI");
    ASSERT_EQ(brushes.size(), 16u);
    EXPECT_EQ(brushes[3].args,
              Args({static_cast<double>(c.p1.x), static_cast<double>(c.p1.y), static_cast<double>(c.p2.x),
                    static_cast<double>(c.p2.y), 0xFF400000u, 0xFFFF0000u, 0}))
        << c.shading_x << " " << c.shading_y;
    const auto wraps = Named(ops, "GdipSetLineWrapMode");
    ASSERT_EQ(wraps.size(), 16u);
    EXPECT_EQ(wraps[3].args, Args({1}));
    const auto smoothing = Named(ops, "GdipSetSmoothingMode");
    if (c.fx == 2) {
      ASSERT_EQ(smoothing.size(), 1u) << "no label: only the high-quality setting";
      EXPECT_EQ(smoothing[0].args, Args({4}));
      EXPECT_EQ(Named(ops, "GdipSetPixelOffsetMode")[0].args, Args({2}));
      EXPECT_EQ(Named(ops, "GdipSetInterpolationMode")[0].args, Args({7}));
    } else {
      EXPECT_TRUE(smoothing.empty());
    }
    const auto pens = Named(ops, "GdipCreatePen1");
    ASSERT_EQ(pens.size(), 1u);
    EXPECT_EQ(pens[0].args, Args({0xFF400000u, 1.0, 0}));
    EXPECT_EQ(Named(ops, "GdipCreateSolidFill")[0].args, Args({0xFF000000u}));
  }
}

TEST_F(MultiLevelsDraw, GradientWithoutLengthIsDrawnSolid) {
  // Shading X and Y both 0 (set after start-up), and a bar too narrow for 65 %: no gradient.
  struct Case {
    int32_t shading_x, shading_y, width;
  };
  const Case cases[] = {{0, 0, 160}, {65, 0, 16}};
  for (const Case& c : cases) {
    auto m = Panel({{kFxMode, 1}, {kDisplayMode, 4}}, StoreText({0.5f}, -1.0f, 1.0f));
    m->SetPanelValue(kShadingX, c.shading_x);
    m->SetPanelValue(kShadingY, c.shading_y);
    const auto ops = Paint(*m, c.width, 100);
    EXPECT_TRUE(Named(ops, "GdipCreateLineBrushI").empty());
    const auto solids = Named(ops, "GdipCreateSolidFill");
    ASSERT_EQ(solids.size(), 17u);  // background and one per bar
    EXPECT_EQ(solids[1].args, Args({0xFF400000u}));
    EXPECT_EQ(canvas_->Pixel(0, 30), 0xFF400000u) << "the bar is visible";
  }
}

TEST_F(MultiLevelsDraw, LabelsAreDrawnAsPlainText) {
  struct Case {
    std::string name;
    float level;
    std::string label;
  };
  const Case cases[] = {
      {"", 0.25f, "Level 3: 2.5000"},
      {"50%", 0.25f, "50% 2.5000"},
      {"%s%n%x%%", -0.125f, "%s%n%x%% -1.2500"},
      {std::string(300, 'x'), 0.5f, std::string(127 - 7, 'x') + " 5.0000"},  // cut so the value shows
  };
  for (int32_t fx = 0; fx <= 1; ++fx) {
    for (const Case& c : cases) {
      auto m = Panel({{kFxMode, fx}}, StoreText({}, -1.0f, 1.0f));
      m->SetPanelText(kName1 + 2, c.name);
      Paint(*m, 160, 100);
      m->PanelMouseDown(25, 50);
      m->PanelMouseUp(25, 50);
      m->SetPanelValue(kLevelValue, Bits(c.level * 10.0f));
      const auto ops = Paint(*m, 160, 100);
      const auto texts = Named(ops, fx == 0 ? "TextOutA" : "GdipDrawString");
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0].text, c.label) << fx;
      if (fx == 1) {
        EXPECT_EQ(texts[0].args, Args({0, 0, 160, 0}));
        const auto families = Named(ops, "GdipCreateFontFamilyFromName");
        ASSERT_EQ(families.size(), 1u);
        EXPECT_EQ(families[0].text, "Arial");
        EXPECT_EQ(Named(ops, "GdipCreateFont")[0].args, Args({10.0, 0, 2}));
        EXPECT_EQ(Named(ops, "GdipSetStringFormatAlign")[0].args, Args({1}));
        const auto smoothing = Named(ops, "GdipSetSmoothingMode");
        ASSERT_EQ(smoothing.size(), 1u);
        EXPECT_EQ(smoothing[0].args, Args({0}));
      }
    }
  }
}

// Names of any length or content are copied with bounds and drawn as plain text; a label is at
// most 127 characters, cut in the name so that the whole value shows.
TEST_F(MultiLevelsDraw, LevelNamesAreCopiedWithBounds) {
  std::string conversions;  // 5000 characters of printf conversions
  while (conversions.size() < 5000) conversions += "%s%n%x 50%";
  conversions.resize(5000);
  const std::string long_name(5000, 'n');
  const auto label = [&](Instance& m, int32_t fx) {
    const auto texts = Named(Paint(m, 160, 100), fx == 0 ? "TextOutA" : "GdipDrawString");
    EXPECT_EQ(texts.size(), 1u);
    return texts.empty() ? std::string() : texts[0].text;
  };
  struct Case {
    std::string name;
    float level;
    std::string label;
  };
  const Case cases[] = {
      {long_name, 0.5f, std::string(120, 'n') + " 5.0000"},
      {long_name, -1.0f, std::string(118, 'n') + " -10.0000"},  // a longer value leaves less of the name
      {conversions, 0.25f, conversions.substr(0, 120) + " 2.5000"},
      {std::string(120, 'x'), 0.5f, std::string(120, 'x') + " 5.0000"},  // exactly 127: nothing cut
      {std::string(121, 'x'), 0.5f, std::string(120, 'x') + " 5.0000"},
  };
  for (int32_t fx = 0; fx <= 1; ++fx) {
    for (const Case& c : cases) {
      auto m = Panel({{kFxMode, fx}}, StoreText({}, -1.0f, 1.0f));
      m->SetPanelText(kName1 + 2, c.name);
      Paint(*m, 160, 100);
      m->PanelMouseDown(25, 50);  // level 3 shown
      m->PanelMouseUp(25, 50);
      m->SetPanelValue(kLevelValue, Bits(c.level * 10.0f));
      const std::string text = label(*m, fx);
      EXPECT_LE(text.size(), 127u);
      EXPECT_EQ(text, c.label) << fx << " " << c.name.size();
    }

    // Names of the other levels, set while level 3 (unnamed) is shown, stay with their levels:
    // neither the shown level, its value nor its label changes.
    auto m = Panel({{kFxMode, fx}}, StoreText({}, -1.0f, 1.0f));
    Paint(*m, 160, 100);
    m->PanelMouseDown(25, 50);
    m->PanelMouseUp(25, 50);
    m->SetPanelValue(kLevelValue, Bits(2.5f));
    m->SetPanelText(kName1 + 1, long_name);
    m->SetPanelText(kName1 + 3, conversions);
    m->SetPanelText(kName1 + 15, long_name);  // the last name, beside the panel's other state
    EXPECT_EQ(label(*m, fx), "Level 3: 2.5000") << fx;
    // Each named level shows its own name once shown.
    m->PanelMouseDown(35, 50);  // level 4
    m->PanelMouseUp(35, 50);
    EXPECT_EQ(label(*m, fx), conversions.substr(0, 120) + " 0.0000") << fx;
    m->PanelMouseDown(155, 50);  // level 16
    m->PanelMouseUp(155, 50);
    EXPECT_EQ(label(*m, fx), std::string(120, 'n') + " 0.0000") << fx;
    // A name changed while shown replaces the old one whole, and an emptied name gives the number.
    m->SetPanelText(kName1 + 15, "Cutoff");
    EXPECT_EQ(label(*m, fx), "Cutoff 0.0000") << fx;
    m->SetPanelText(kName1 + 15, "");
    EXPECT_EQ(label(*m, fx), "Level 16: 0.0000") << fx;
    m->PanelMouseDown(15, 50);  // level 2
    m->PanelMouseUp(15, 50);
    EXPECT_EQ(label(*m, fx), std::string(120, 'n') + " 0.0000") << fx;
  }
}

TEST_F(MultiLevelsDraw, ColoursSwitchedOff) {
  struct Case {
    int32_t pin;
    bool background, label;
  };
  const Case cases[] = {{kBgRed, false, true}, {kBgRed + 2, false, true}, {kTextRed + 1, true, false}};
  for (int32_t fx = 0; fx <= 2; ++fx) {
    for (const Case& c : cases) {
      auto m = Panel({{kFxMode, fx}});
      m->SetPanelValue(kFxMode, fx);
      m->SetPanelValue(c.pin, -1);
      Paint(*m, 160, 100);
      m->PanelMouseDown(25, 50);
      m->PanelMouseUp(25, 50);
      const auto ops = Paint(*m, 160, 100);
      const size_t fills = Named(ops, fx == 0 ? "FillRect" : "GdipFillRectangleI").size();
      EXPECT_EQ(fills, c.background ? 17u : 16u) << fx << " " << c.pin;
      const size_t labels = Named(ops, fx == 0 ? "TextOutA" : "GdipDrawString").size();
      EXPECT_EQ(labels, c.label ? 1u : 0u) << fx << " " << c.pin;
      if (c.background) continue;
      EXPECT_EQ(canvas_->Pixel(150, 5), 0xFF808080u) << "the canvas shows through";
    }
  }
}

TEST_F(MultiLevelsDraw, NothingDisplayedDrawsNoBars) {
  for (int32_t fx = 0; fx <= 1; ++fx) {
    auto m = Panel({{kFxMode, fx}});
    m->SetPanelValue(kFxMode, fx);
    m->SetPanelValue(kCount, 0);
    const auto ops = Paint(*m, 160, 100);
    EXPECT_EQ(Named(ops, fx == 0 ? "FillRect" : "GdipFillRectangleI").size(), 1u) << "background only";
    EXPECT_TRUE(Named(ops, "GdipCreateLineBrushI").empty());
  }
}

TEST_F(MultiLevelsDraw, PendingStoreIsWrittenOncePerPaint) {
  auto m = Panel();
  Paint(*m, 160, 100);
  m->PanelMouseDown(5, 50);
  m->PanelMouseMove(5, 40);
  m->PanelMouseMove(5, 30);
  m->PanelMouseUp(5, 30);
  const int32_t before = m->panelRequests[PR_SET_PIN_TEXT];
  Paint(*m, 160, 100);
  EXPECT_EQ(m->panelRequests[PR_SET_PIN_TEXT], before + 1);
  Paint(*m, 160, 100);
  EXPECT_EQ(m->panelRequests[PR_SET_PIN_TEXT], before + 1) << "no edit, no write";
}

TEST_F(MultiLevelsDraw, PicturesOfTheThreeRenderers) {
  const std::vector<float> levels = {0.9f,  0.7f,  0.5f, 0.3f, 0.1f, -0.1f, -0.3f, -0.5f,
                                     -0.7f, -0.9f, 0.2f, 0.4f, 0.6f, 0.8f,  1.0f,  0.0f};
  const char* names[] = {"levels_fx0", "levels_fx1", "levels_fx2"};
  for (int32_t fx = 0; fx <= 2; ++fx) {
    auto m = Panel({{kFxMode, fx}, {kDisplayMode, fx == 0 ? 2 : 4}}, StoreText(levels, -1.0f, 1.0f));
    m->SetPanelValue(kFxMode, fx);
    m->SetPanelText(kName1 + 4, "Cutoff 50%");
    Paint(*m, 320, 160);
    m->PanelMouseDown(90, 70);
    m->PanelMouseUp(90, 70);
    Paint(*m, 320, 160);
    SavePng(names[fx]);
    // The label is drawn: text pixels in the top rows, in the text colour.
    int32_t lit = 0;
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 100; x < 220; ++x)
        if (canvas_->Pixel(x, y) == 0xFFFFFFFFu) ++lit;
    EXPECT_GT(lit, 30) << fx;
  }
}

TEST_F(MultiLevelsDraw, HostileSettingsAndPointerPositions) {
  const int32_t ints[] = {INT32_MIN, -1000000, -1, 0, 1, 999, 1000, 1050, 65535, INT32_MAX};
  const float floats[] = {std::nanf(""), -std::numeric_limits<float>::infinity(), -1e30f, -0.0f, 0.0f,
                          3e38f,         std::numeric_limits<float>::infinity()};
  const int32_t sizes[][2] = {{0, 0}, {1, 1}, {-5, -5}, {100000, 3}, {3, 2000000000}, {160, 100}};
  const int32_t points[][2] = {{0, 0}, {-1, -1}, {INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MIN}, {80, 50}};
  int round = 0;
  for (int32_t v : ints) {
    auto m = Panel();
    const float f = floats[round % 7];
    for (int32_t pin = 17; pin <= 59; ++pin) {
      if (pin == kMinimum || pin == kMaximum || pin == kLevelValue) {
        m->SetPanelValue(pin, Bits(f));
      } else if (pin >= kName1 && pin < kName1 + 16) {
        m->SetPanelText(pin, std::string(static_cast<size_t>(round * 40), '%'));
      } else {
        m->SetPanelValue(pin, v);
      }
    }
    float bad[16];
    for (int i = 0; i < 16; ++i) bad[i] = floats[(i + round) % 7];
    zq::LevelStoreText s;
    std::memcpy(s.levels, bad, sizeof bad);
    s.minimum = f;
    s.maximum = floats[(round + 3) % 7];
    char text[91];
    s.Pack(text);
    m->SetPanelText(kStore, text);
    for (int32_t fx : {0, 1, 2, v}) {
      m->SetPanelValue(kFxMode, fx);
      for (const auto& size : sizes) {
        platform::Canvas canvas(64, 64);
        m->PanelDraw(canvas.Dc(), size[0], size[1]);
        for (const auto& p : points) {
          for (int32_t keys : {int32_t{MOUSE_LEFT}, MOUSE_LEFT | MOUSE_SHIFT, MOUSE_LEFT | MOUSE_CONTROL,
                               MOUSE_LEFT | MOUSE_SHIFT | MOUSE_CONTROL}) {
            m->PanelMouseDown(p[0], p[1], keys);
            m->PanelMouseMove(p[1], p[0], keys);
            m->PanelMouseUp(p[0], p[1], keys);
          }
        }
        m->PanelDraw(canvas.Dc(), size[0], size[1]);
        EXPECT_EQ(m->PanelText(kStore).size(), 90u);
      }
    }
    ++round;
  }
  EXPECT_EQ(platform::LiveDrawObjects(), 0);
}

}  // namespace
