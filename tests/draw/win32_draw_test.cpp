// The Win32 drawing backend on a real memory device context (run under Wine in the cross build):
// GDI+ and GDI calls reach the pixels, and the level panel paints through them.
#include <windows.h>

#include <cstring>
#include <string>

#include "common/level_store_text.h"
#include "module_test.h"
#include "platform/draw.h"

namespace {

// A 32-bit top-down DIB selected into a memory context.
class MemoryDc {
 public:
  MemoryDc(int w, int h) : w_(w), h_(h) {
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    old_ = SelectObject(dc_, bitmap_);
  }
  ~MemoryDc() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  platform::DeviceContext Dc() const { return static_cast<platform::DeviceContext>(reinterpret_cast<intptr_t>(dc_)); }
  uint32_t Rgb(int x, int y) const {
    GdiFlush();
    return bits_[y * w_ + x] & 0x00FFFFFFu;
  }
  bool Ok() const { return dc_ != nullptr && bitmap_ != nullptr && bits_ != nullptr; }

 private:
  int w_, h_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  uint32_t* bits_ = nullptr;
};

TEST(Win32Draw, GdiplusAndGdiReachThePixels) {
  const uintptr_t token = platform::GdiplusStartup();
  ASSERT_NE(token, 0u);
  MemoryDc mem(40, 20);
  ASSERT_TRUE(mem.Ok());
  platform::GpGraphics* g = platform::GdipCreateFromHDC(mem.Dc());
  ASSERT_NE(g, nullptr);
  platform::GpBrush* red = platform::GdipCreateSolidFill(0xFFFF0000u);
  platform::GdipFillRectangleI(g, red, 0, 0, 20, 20);
  platform::GdipDeleteBrush(red);
  EXPECT_EQ(platform::GdipCreateLineBrushI({1, 1}, {1, 1}, 0xFF000000u, 0xFFFFFFFFu, platform::kWrapTile), nullptr);
  platform::GdipDeleteGraphics(g);
  EXPECT_EQ(mem.Rgb(5, 5), 0xFF0000u);

  const platform::GdiObject blue = platform::CreateSolidBrush(0xFF0000);  // GDI colour order
  const platform::DrawRect rect = {20, 0, 40, 20};
  platform::FillRect(mem.Dc(), &rect, blue);
  platform::DeleteObject(blue);
  EXPECT_EQ(mem.Rgb(30, 10), 0x0000FFu);
  platform::GdiplusShutdown(token);
}

TEST(Win32Draw, LevelPanelPaintsItsBarsInEveryRenderer) {
  auto lib = zqtest::LoadDeliverable("ZQ_GUI_Multi_Levels_x16");
  for (int32_t fx = 0; fx <= 2; ++fx) {
    zqhost::Instance m(*lib);
    zq::LevelStoreText s;
    for (float& l : s.levels) l = 0.5f;
    s.minimum = -1.0f;
    s.maximum = 1.0f;
    char text[91];
    s.Pack(text);
    const float lo = -10.0f, hi = 10.0f;
    int32_t bits;
    std::memcpy(&bits, &lo, 4);
    m.SetPanelValue(27, bits, false);
    std::memcpy(&bits, &hi, 4);
    m.SetPanelValue(28, bits, false);
    m.SetPanelValue(20, 200, false);  // bar red
    m.SetPanelValue(52, 255, false);
    m.SetPanelValue(51, 255, false);
    m.SetPanelValue(26, 4, false);  // Solid:Fix_Y: -1..1 over the height
    m.SetPanelValue(50, fx, false);
    m.SetPanelValue(58, 0, false);
    m.SetPanelValue(59, 0, false);
    m.SetPanelText(0, text, false);
    m.Startup();
    m.SetPanelValue(58, 0);
    m.SetPanelValue(59, 0);  // solid bars
    MemoryDc mem(160, 100);
    ASSERT_TRUE(mem.Ok());
    m.PanelDraw(mem.Dc(), 160, 100);
    // Level 0.5 on a -1..1 scale of 100 pixels: bars from y 25 to the zero line at 50.
    EXPECT_EQ(mem.Rgb(5, 40), 0xC80000u) << fx;  // bar red 200 (the DIB word reads 0x00RRGGBB)
    EXPECT_EQ(mem.Rgb(5, 10), 0u) << fx;         // the black background above the bar
  }
}

TEST(Win32Draw, SequencerPanelPaintsANoteCell) {
  auto lib = zqtest::LoadDeliverable("ZQ_GUI_Midi_64_Note_Seq2");
  zqhost::Instance m(*lib);
  std::string pattern;
  for (int step = 0; step < 64; ++step) pattern += std::string("\x81\x64\x1A\x01", 4);
  pattern[0] = static_cast<char>(61);  // step 1: C4
  m.SetPanelText(0, pattern, false);
  const std::pair<int32_t, int32_t> pins[] = {{120, 1},   {123, 16},  {125, 24},  {136, 200},
                                              {144, 255}, {147, 200}, {149, 255}, {142, 255}};
  for (const auto& p : pins) m.SetPanelValue(p.first, p.second, false);
  m.Startup();
  MemoryDc mem(160, 100);
  ASSERT_TRUE(mem.Ok());
  m.PanelDraw(mem.Dc(), 160, 100);
  // Column 0 (10 pixels), row 0 (the lowest note is the bottom row): y 96 to 100.
  EXPECT_EQ(mem.Rgb(3, 98), 0x00C800u);
  EXPECT_EQ(mem.Rgb(30, 98), 0u) << "the black background beside it";
}

}  // namespace
