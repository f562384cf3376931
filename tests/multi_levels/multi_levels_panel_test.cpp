// ZQ_GUI_Multi_Levels_x16, panel side: start-up defaults, pin changes, the store exchange and
// mouse editing, through the test host.
#include <cmath>
#include <cstring>
#include <string>

#include "common/level_store_text.h"
#include "module_test.h"

namespace {

using zqhost::Instance;
using zqhost::InstanceOptions;

enum : int32_t {
  kStore = 0,
  kBgRed = 17,
  kBarRed = 20,
  kTextRed = 23,
  kTextGreen = 24,
  kTextBlue = 25,
  kDisplayMode = 26,
  kMinimum = 27,
  kMaximum = 28,
  kResolution = 29,
  kStart = 30,
  kCount = 31,
  kName1 = 32,
  kLevelValue = 48,
  kEditMode = 49,
  kFxMode = 50,
  kBgAlpha = 51,
  kBarAlpha = 52,
  kTextAlpha = 53,
  kShadingRed = 54,
  kShadingAlpha = 57,
  kShadingX = 58,
  kShadingY = 59,
};

int32_t Bits(float f) {
  int32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
float Float(int32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

std::string StoreText(const float (&levels)[16], float minimum, float maximum) {
  zq::LevelStoreText s;
  std::memcpy(s.levels, levels, sizeof s.levels);
  s.minimum = minimum;
  s.maximum = maximum;
  char text[91];
  s.Pack(text);
  return std::string(text);
}

zq::LevelStoreText Unpacked(const std::string& text) {
  zq::LevelStoreText s;
  std::memset(&s, 0, sizeof s);
  EXPECT_EQ(text.size(), 90u);
  s.Unpack(text.data(), text.size());
  return s;
}

// The edit grid: round-to-nearest of the exact v x 100000, then x 0.00001 in single precision.
float Grid(float v) { return static_cast<float>(std::nearbyint(static_cast<long double>(v) * 100000.0L)) * 0.00001f; }
// A "Level Value" write read back by the panel: (v x 10) x 0.1.
float ThroughLevelValue(float v) { return (v * 10.0f) * 0.1f; }

class MultiLevelsPanel : public ::testing::Test {
 protected:
  static constexpr int32_t kWidth = 160;
  static constexpr int32_t kHeight = 100;

  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_GUI_Multi_Levels_x16"); }

  // A panel started with the given pin values already set (as a stored patch would hold them).
  std::unique_ptr<Instance> Panel(const std::vector<std::pair<int32_t, int32_t>>& pins = {},
                                  const std::string& store = "") {
    auto m = std::make_unique<Instance>(*lib_);
    for (const auto& p : pins) m->SetPanelValue(p.first, p.second, false);
    if (!store.empty()) m->SetPanelText(kStore, store, false);
    m->Startup();
    return m;
  }
  // Paints (which writes a pending store) and answers the store's contents.
  zq::LevelStoreText Paint(Instance& m, int32_t width = kWidth, int32_t height = kHeight) {
    m.PanelDraw(0, width, height);
    return Unpacked(m.PanelText(kStore));
  }
  std::unique_ptr<zqhost::Library> lib_;
};

TEST_F(MultiLevelsPanel, NewPanelTakesItsDefaultsAndWritesAFreshStore) {
  auto m = Panel();
  EXPECT_EQ(m->panelRequests[PR_CONSTRUCT_3], 1);
  EXPECT_EQ(m->panelRequests[PR_CONSTRUCT_4], 1);
  EXPECT_EQ(Float(m->PanelValue(kMinimum)), -10.0f);
  EXPECT_EQ(Float(m->PanelValue(kMaximum)), 10.0f);
  const std::pair<int32_t, int32_t> expected[] = {
      {kBarRed, 64},     {kShadingRed, 255}, {kTextRed, 255}, {kTextGreen, 255},    {kTextBlue, 255},
      {kTextAlpha, 255}, {kBarAlpha, 255},   {kBgAlpha, 255}, {kShadingAlpha, 255}, {kFxMode, 1},
      {kShadingX, 65},   {kShadingY, 0},     {kCount, 16},    {kBgRed, 0},
  };
  for (const auto& e : expected) EXPECT_EQ(m->PanelValue(e.first), e.second) << "pin " << e.first;
  std::string store(80, '\x01');
  store += std::string("\x01\x01\x01\x7D\x0C\x01\x01\x01\x7D\x04", 10);
  EXPECT_EQ(m->PanelText(kStore), store);
  EXPECT_GE(m->repaints, 1);
}

TEST_F(MultiLevelsPanel, StoredPatchKeepsItsSettings) {
  float levels[16] = {};
  levels[6] = 0.25f;
  const std::string store = StoreText(levels, -0.5f, 0.5f);
  auto m = Panel({{kMinimum, Bits(-5.0f)}, {kMaximum, Bits(5.0f)}, {kBarRed, 10}, {kCount, 8}, {kShadingY, 30}}, store);
  EXPECT_EQ(m->PanelValue(kBarRed), 10);
  EXPECT_EQ(m->PanelValue(kShadingX), 0) << "shading X is set to 65 only when both are 0";
  EXPECT_EQ(m->PanelValue(kCount), 8);
  EXPECT_EQ(m->PanelText(kStore), store) << "an existing store is read, not rewritten";
  EXPECT_EQ(Float(m->PanelValue(kMinimum)), -5.0f);
  const zq::LevelStoreText s = Paint(*m);
  EXPECT_EQ(s.levels[6], 0.25f);
}

TEST_F(MultiLevelsPanel, CrossingLimitsAreRefusedAndWrittenBack) {
  struct Case {
    int32_t pin;
    float value;
    float minimum, maximum;  // expected, in volts
  };
  const Case cases[] = {
      {kMinimum, 10.0f, -10.0f, 10.0f},                                             // not below the maximum
      {kMinimum, 12.0f, -10.0f, 10.0f},         {kMaximum, -10.0f, -10.0f, 10.0f},  // not above the minimum
      {kMinimum, std::nanf(""), -10.0f, 10.0f}, {kMinimum, -2.0f, -2.0f, 10.0f},    // accepted
      {kMaximum, 4.0f, -10.0f, 4.0f},
  };
  for (const Case& c : cases) {
    auto m = Panel();
    m->SetPanelValue(c.pin, Bits(c.value));
    EXPECT_EQ(Float(m->PanelValue(kMinimum)), c.minimum) << c.pin << " " << c.value;
    EXPECT_EQ(Float(m->PanelValue(kMaximum)), c.maximum) << c.pin << " " << c.value;
    const zq::LevelStoreText s = Paint(*m);
    EXPECT_EQ(s.minimum, c.minimum * 0.1f) << c.pin << " " << c.value;
    EXPECT_EQ(s.maximum, c.maximum * 0.1f) << c.pin << " " << c.value;
  }
}

TEST_F(MultiLevelsPanel, RefusalEndsWhenTheLimitsAlreadyTouch) {
  // Limits equal from the start (a patch's pins): the refused value's write-back is taken as it
  // is instead of being refused again and again.
  auto m = Panel({{kMinimum, Bits(5.0f)}, {kMaximum, Bits(5.0f)}});
  m->SetPanelValue(kMinimum, Bits(7.0f));
  EXPECT_EQ(Float(m->PanelValue(kMinimum)), 5.0f);
  m->SetPanelValue(kMaximum, Bits(1.0f));
  EXPECT_EQ(Float(m->PanelValue(kMaximum)), 5.0f);
}

TEST_F(MultiLevelsPanel, StartIsPulledBackAndCountClamped) {
  struct Case {
    int32_t start, count;
    int32_t expected_start;
  };
  const Case cases[] = {{8, 12, 4}, {15, 16, 0}, {3, 10, 3}, {15, 1, 15}, {0, 16, 0}, {12, 40, 0}, {-3, 4, -3}};
  for (const Case& c : cases) {
    auto m = Panel();
    m->SetPanelValue(kCount, c.count);
    m->SetPanelValue(kStart, c.start);
    EXPECT_EQ(m->PanelValue(kStart), c.expected_start) << c.start << " " << c.count;
  }
}

TEST_F(MultiLevelsPanel, LevelValueSetsTheShownLevelWithinTheLimits) {
  auto m = Panel();
  Paint(*m);
  // No level shown yet: ignored, no repaint.
  const int32_t repaints = m->repaints;
  m->SetPanelValue(kLevelValue, Bits(3.0f));
  EXPECT_EQ(m->repaints, repaints);
  zq::LevelStoreText s = Paint(*m);
  for (float l : s.levels) EXPECT_EQ(l, 0.0f);

  m->PanelMouseDown(25, 50);  // level 3 (columns of 10 pixels)
  m->PanelMouseUp(25, 50);
  struct Case {
    float volts;
    float level;
    float written_back;  // the value "Level Value" holds afterwards
  };
  const Case cases[] = {
      {12.0f, 1.0f, 10.0f},
      {-30.0f, -1.0f, -10.0f},
      {2.5f, 2.5f * 0.1f, 2.5f},
      {std::numeric_limits<float>::infinity(), 1.0f, 10.0f},
  };
  for (const Case& c : cases) {
    m->SetPanelValue(kLevelValue, Bits(c.volts));
    EXPECT_EQ(Float(m->PanelValue(kLevelValue)), c.written_back) << c.volts;
    s = Paint(*m);
    EXPECT_EQ(s.levels[2], c.level) << c.volts;
    EXPECT_EQ(s.levels[1], 0.0f);
  }
}

// Limits that do not come back unchanged through volts ((m x 10) x 0.1 is one step below m): a
// limited "Level Value" still leaves the level at the limit itself, the value a patch then stores.
TEST_F(MultiLevelsPanel, LimitedLevelValueEndsAtTheLimitItself) {
  const float limit = Float(0x3F4CCCD4);  // 0.800000429
  ASSERT_LT(ThroughLevelValue(limit), limit);
  ASSERT_GT(ThroughLevelValue(-limit), -limit);
  const float zero[16] = {};
  auto m = Panel({}, StoreText(zero, -limit, limit));
  Paint(*m);
  m->PanelMouseDown(25, 50);  // level 3
  m->PanelMouseUp(25, 50);
  const struct {
    float volts;
    float level;
  } cases[] = {{12.0f, limit}, {-30.0f, -limit}, {5.0f, 5.0f * 0.1f}};
  for (const auto& c : cases) {
    m->SetPanelValue(kLevelValue, Bits(c.volts));
    const zq::LevelStoreText s = Paint(*m);
    EXPECT_EQ(s.levels[2], c.level) << c.volts;
    EXPECT_EQ(s.minimum, -limit);
    EXPECT_EQ(s.maximum, limit);
  }
}

TEST_F(MultiLevelsPanel, SingleModeDragSteps) {
  // Display mode Solid:Fix_Y: the scale spans the limits, -1.0 to 1.0 (range 2.0 over 100 pixels).
  struct Case {
    int32_t resolution;
    int32_t keys;
    int32_t pixels_up;
    float step;  // the step before it is put on the edit grid
  };
  const Case cases[] = {
      {0, 0, 1, 2.0f / 100.0f},                    // Normal: 0.02
      {0, MOUSE_CONTROL, 1, 0.00001f},             // Ctrl: the finest step
      {0, MOUSE_SHIFT, 1, 2.0f / 100.0f * 0.05f},  // Shift: 0.001
      {1, 0, 1, 2.0f / 100.0f * 0.05f},            // High
      {2, 0, 1, 0.00001f},                         // Ultra
      {0, 0, 3, 2.0f / 100.0f},
      {0, 0, -2, 2.0f / 100.0f},  // down lowers the level
  };
  EXPECT_NEAR(Grid(2.0f / 100.0f), 0.02f, 1e-9f);
  EXPECT_NEAR(Grid(2.0f / 100.0f * 0.05f), 0.001f, 1e-9f);
  for (const Case& c : cases) {
    auto m = Panel({{kDisplayMode, 4}, {kResolution, c.resolution}});
    Paint(*m);
    m->PanelMouseDown(55, 50);  // level 6
    EXPECT_TRUE(m->mouseCaptured);
    m->PanelMouseMove(55, 50 - c.pixels_up, MOUSE_LEFT | c.keys);
    const float step = Grid(c.step);
    const float v = Grid(0.0f - static_cast<float>(-c.pixels_up) * step);
    const zq::LevelStoreText s = Paint(*m);
    EXPECT_EQ(s.levels[5], ThroughLevelValue(v)) << c.resolution << " " << c.keys << " " << c.pixels_up;
    EXPECT_NEAR(s.levels[5], c.pixels_up * c.step, 1e-6f);
    EXPECT_EQ(Float(m->PanelValue(kLevelValue)), v * 10.0f);
    m->PanelMouseUp(55, 50 - c.pixels_up);
    EXPECT_FALSE(m->mouseCaptured);
  }
}

// Levels typed half-way between two grid points (x.xxxx5 V): the grid rounds the exact product with
// 100000, which lies a little off the half, not a float product that lands on it.
TEST_F(MultiLevelsPanel, EditGridRoundsTheExactProduct) {
  const float volts[] = {1.00015f, 1.00045f, 1.00075f};
  for (float typed : volts) {
    auto m = Panel({{kResolution, 2}});
    Paint(*m);
    m->PanelMouseDown(55, 50);  // level 6 shown
    m->SetPanelValue(kLevelValue, Bits(typed));
    const float level = Paint(*m).levels[5];
    ASSERT_EQ(level, typed * 0.1f);
    const long double exact = static_cast<long double>(level) * 100000.0L;
    ASSERT_NE(std::nearbyint(exact), std::nearbyint(level * 100000.0f)) << typed;  // a case that tells
    m->PanelMouseMove(55, 50, MOUSE_LEFT);  // no movement: the level is put on the grid
    const float v = static_cast<float>(std::nearbyint(exact)) * 0.00001f;
    EXPECT_EQ(Float(m->PanelValue(kLevelValue)), v * 10.0f) << typed;
    EXPECT_EQ(Paint(*m).levels[5], ThroughLevelValue(v)) << typed;
    m->PanelMouseUp(55, 50);
  }
}

TEST_F(MultiLevelsPanel, SingleModeDragStopsAtTheLimits) {
  auto m = Panel({{kDisplayMode, 4}});
  Paint(*m);
  m->PanelMouseDown(5, 50);
  m->PanelMouseMove(5, -1000);  // 1050 pixels up: 21.0 above, limited to the maximum
  zq::LevelStoreText s = Paint(*m);
  EXPECT_EQ(s.levels[0], 1.0f);
  m->PanelMouseMove(5, 100000);
  s = Paint(*m);
  EXPECT_EQ(s.levels[0], -1.0f);
  m->PanelMouseUp(5, 0);
  // After the release a move edits nothing.
  m->PanelMouseMove(5, 50);
  EXPECT_EQ(Paint(*m).levels[0], -1.0f);
}

TEST_F(MultiLevelsPanel, DrawModePressAndDrag) {
  auto m = Panel({{kEditMode, 1}});
  Paint(*m);                  // Draw mode: the scale spans -1.0 to 1.0
  m->PanelMouseDown(15, 25);  // level 2: 2.0 / 100 x 75 - 1.0
  const float pressed = 2.0f / 100.0f * 75.0f + -1.0f;
  zq::LevelStoreText s = Paint(*m);
  EXPECT_EQ(s.levels[1], ThroughLevelValue(pressed));
  // The drag sets the level under the pointer, limited to the range; x is limited to the panel.
  m->PanelMouseMove(200, -50);
  s = Paint(*m);
  EXPECT_EQ(s.levels[15], 1.0f);
  m->PanelMouseMove(-20, 150);
  s = Paint(*m);
  EXPECT_EQ(s.levels[0], -1.0f);
  m->PanelMouseMove(95, 50);
  s = Paint(*m);
  EXPECT_EQ(s.levels[9], ThroughLevelValue(2.0f / 100.0f * 50.0f - 1.0f));
  m->PanelMouseUp(95, 50);
}

TEST_F(MultiLevelsPanel, MouseIndexStaysWithinTheDisplayedLevels) {
  struct Case {
    int32_t x;
    int32_t index;
  };
  // Levels 5 to 8 displayed (start 4, count 4) on 160 pixels: 40 pixels per level.
  const Case cases[] = {{0, 4}, {39, 4}, {40, 5}, {159, 7}, {-100, 4}, {5000, 7}, {-2147483647, 4}};
  for (const Case& c : cases) {
    auto m = Panel({{kStart, 4}, {kCount, 4}, {kEditMode, 1}});
    Paint(*m);
    m->PanelMouseDown(c.x, 0);  // Draw mode at the top: the maximum
    const zq::LevelStoreText s = Paint(*m);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s.levels[i], i == c.index ? 1.0f : 0.0f) << c.x << " " << i;
  }
}

TEST_F(MultiLevelsPanel, NothingDisplayedEditsNothing) {
  auto m = Panel();
  m->SetPanelValue(kCount, 0);
  Paint(*m);
  m->PanelMouseDown(50, 10);
  EXPECT_FALSE(m->mouseCaptured);
  m->PanelMouseMove(50, 0);
  const zq::LevelStoreText s = Paint(*m);
  for (float l : s.levels) EXPECT_EQ(l, 0.0f);
  EXPECT_EQ(Float(m->PanelValue(kLevelValue)), 0.0f);
}

TEST_F(MultiLevelsPanel, ShiftCtrlRandomisesWithinTheLimitsAndKeepsTheSelection) {
  auto m = Panel({{kMinimum, Bits(-2.0f)}, {kMaximum, Bits(6.0f)}});
  Paint(*m);
  m->PanelMouseDown(10, 10, MOUSE_LEFT | MOUSE_SHIFT | MOUSE_CONTROL);
  EXPECT_FALSE(m->mouseCaptured);
  EXPECT_EQ(m->panelRequests[PR_CAPTURE_MOUSE], 0);
  EXPECT_EQ(Float(m->PanelValue(kLevelValue)), 0.0f) << "no Level Value write";
  const zq::LevelStoreText s = Paint(*m);
  int distinct = 0;
  for (int i = 0; i < 16; ++i) {
    EXPECT_GE(s.levels[i], -0.2f);
    EXPECT_LE(s.levels[i], 0.6f);
    if (i > 0 && s.levels[i] != s.levels[i - 1]) ++distinct;
  }
  EXPECT_GT(distinct, 10);
  // No level was selected, so "Level Value" still changes nothing.
  m->SetPanelValue(kLevelValue, Bits(1.0f));
  const zq::LevelStoreText t = Paint(*m);
  EXPECT_EQ(std::memcmp(t.levels, s.levels, sizeof s.levels), 0);
}

TEST_F(MultiLevelsPanel, StoreFromTheHostReplacesLevelsAndClearsTheSelection) {
  auto m = Panel();
  Paint(*m);
  m->PanelMouseDown(25, 50);
  m->PanelMouseUp(25, 50);
  m->SetPanelValue(kLevelValue, Bits(5.0f));
  // The panel's own store write does not read the store back: the selection stays.
  Paint(*m);
  m->SetPanelValue(kLevelValue, Bits(6.0f));
  EXPECT_EQ(Paint(*m).levels[2], 0.6f);

  float levels[16];
  for (int i = 0; i < 16; ++i) levels[i] = 0.05f * static_cast<float>(i);
  m->SetPanelText(kStore, StoreText(levels, -0.3f, 0.9f));
  EXPECT_EQ(Float(m->PanelValue(kMinimum)), -0.3f * 10.0f);
  EXPECT_EQ(Float(m->PanelValue(kMaximum)), 0.9f * 10.0f);
  m->SetPanelValue(kLevelValue, Bits(1.0f));  // selection cleared: ignored
  const std::string written = m->PanelText(kStore);
  Paint(*m);
  EXPECT_EQ(m->PanelText(kStore), written) << "nothing pending, nothing written";
  const zq::LevelStoreText s = Unpacked(written);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.levels[i], levels[i]);
}

TEST_F(MultiLevelsPanel, ShortOrInvalidStoreTexts) {
  float levels[16];
  for (int i = 0; i < 16; ++i) levels[i] = 0.5f;
  const std::string full = StoreText(levels, -0.25f, 0.75f);
  struct Case {
    std::string text;
    int whole_levels;
    float minimum, maximum;  // expected internal limits
  };
  const Case cases[] = {
      {full.substr(0, 1), 0, -1.0f, 1.0f},
      {full.substr(0, 42), 8, -1.0f, 1.0f},
      {full.substr(0, 85), 16, -0.25f, 1.0f},  // minimum present, maximum missing: the maximum is kept
      {full, 16, -0.25f, 0.75f},
      {StoreText(levels, 0.75f, -0.25f), 16, -1.0f, 1.0f},  // crossed limits are not taken
  };
  for (const Case& c : cases) {
    auto m = Panel();
    m->SetPanelText(kStore, c.text);
    m->PanelDraw(0, kWidth, kHeight);
    m->PanelMouseDown(5, 50);  // an edit, so the next paint writes the store
    m->PanelMouseUp(5, 50);
    m->SetPanelValue(kLevelValue, Bits(5.0f));
    const zq::LevelStoreText s = Paint(*m);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(s.levels[i], i < c.whole_levels ? 0.5f : 0.0f) << c.text.size() << " " << i;
    EXPECT_EQ(s.minimum, c.minimum) << c.text.size();
    EXPECT_EQ(s.maximum, c.maximum) << c.text.size();
  }
}

}  // namespace
