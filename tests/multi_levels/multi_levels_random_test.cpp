// ZQ_GUI_Multi_Levels_x16: the process-wide generator behind Shift+Ctrl randomise, seeded once from
// the tick count by the first panel that starts. Alone in its executable, so that panel is the first.
#include <cstring>
#include <string>

#include "common/level_store_text.h"
#include "module_test.h"
#include "platform/ticks.h"

namespace {

using zqhost::Instance;

int32_t Bits(float f) {
  int32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

zq::LevelStoreText StoreOf(Instance& m) {
  m.PanelDraw(0, 160, 100);
  zq::LevelStoreText s;
  const std::string text = m.PanelText(0);
  EXPECT_EQ(text.size(), 90u);
  s.Unpack(text.data(), text.size());
  return s;
}

TEST(MultiLevelsRandom, SeededFromTheTickCountAndSharedByEveryPanel) {
  const uint32_t t = 0x12345678u;
  platform::SetTickCount(t);
  auto lib = zqtest::LoadDeliverable("ZQ_GUI_Multi_Levels_x16");

  // The reference generator, written out: m = t XOR (low 16 bits of t, bytes swapped) << 16.
  const uint32_t m = t ^ (0x7856u << 16);
  ASSERT_EQ(m, 0x6A625678u);
  uint32_t s0 = 0xAB89EFCDu + m, s1 = 0x45320167u + m;
  auto next_level = [&](float minimum, float maximum) {
    s1 ^= s0;
    s0 += s1;
    const double r = static_cast<double>(static_cast<int32_t>(s0)) / 4294967296.0 + 0.5;
    return minimum + (maximum - minimum) * static_cast<float>(r);
  };

  Instance a(*lib);
  a.Startup();
  a.PanelDraw(0, 160, 100);
  a.PanelMouseDown(10, 10, MOUSE_LEFT | MOUSE_SHIFT | MOUSE_CONTROL);
  zq::LevelStoreText s = StoreOf(a);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.levels[i], next_level(-1.0f, 1.0f)) << i;

  // A second panel, started at another tick count, draws on from the same state.
  platform::SetTickCount(0xCAFEF00Du);
  Instance b(*lib);
  b.SetPanelValue(27, Bits(2.0f), false);
  b.SetPanelValue(28, Bits(4.0f), false);
  b.Startup();
  b.PanelDraw(0, 160, 100);
  b.PanelMouseDown(10, 10, MOUSE_SHIFT | MOUSE_CONTROL);
  s = StoreOf(b);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.levels[i], next_level(0.2f, 0.4f)) << i;

  a.PanelMouseDown(10, 10, MOUSE_SHIFT | MOUSE_CONTROL);
  s = StoreOf(a);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.levels[i], next_level(-1.0f, 1.0f)) << i;
  platform::ClearTickCount();
}

}  // namespace
