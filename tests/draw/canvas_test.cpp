// The portable drawing backend: the call record, the rasterised fills, lines and text, and PNG output.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/draw.h"

namespace {

using namespace platform;

TEST(DrawCanvas, SolidAndBlendedFillsAreClippedToTheCanvas) {
  Canvas canvas(8, 6, 0xFF000000u);
  // Clearing after the canvas is made lets the indexes below count from this test's own calls: 0
  // is the graphics, 1 and 2 the brushes, 3 to 5 the fills.
  ClearDrawLog();
  GpGraphics* g = GdipCreateFromHDC(canvas.Dc());
  ASSERT_NE(g, nullptr);
  GpBrush* red = GdipCreateSolidFill(0xFFFF0000u);
  GpBrush* half_white = GdipCreateSolidFill(0x80FFFFFFu);
  GdipFillRectangleI(g, red, -5, -5, 8, 8);  // covers x 0..2, y 0..2
  GdipFillRectangleI(g, half_white, 2, 2, 100, 100);
  GdipFillRectangleI(g, red, 5, 0, 0, 5);  // empty
  EXPECT_EQ(canvas.Pixel(0, 0), 0xFFFF0000u);
  // Alpha 0x80 is 128 of 255, so white adds 128 to a channel at 0 and leaves one at 255 alone: red
  // keeps FF while green and blue become 80.
  EXPECT_EQ(canvas.Pixel(2, 2), 0xFFFF8080u) << "half white over red";
  EXPECT_EQ(canvas.Pixel(3, 3), 0xFF808080u) << "half white over black";
  EXPECT_EQ(canvas.Pixel(7, 5), 0xFF808080u);
  EXPECT_EQ(canvas.Pixel(5, 0), 0xFF000000u);
  EXPECT_EQ(canvas.Pixel(8, 0), 0u) << "outside the canvas";
  const auto log = DrawLog();
  // The empty fill is recorded too, although it paints nothing.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[3].name, "GdipFillRectangleI");
  // The record keeps the arguments as passed, not the clipped rectangle.
  EXPECT_EQ(log[3].args, (std::vector<double>{-5, -5, 8, 8}));
  EXPECT_EQ(log[3].dc, canvas.Dc());
  ASSERT_EQ(log[3].used.size(), 2u);
  EXPECT_EQ(log[3].used[1], log[1].created) << "the fill names the brush it used";
  GdipDeleteBrush(red);
  GdipDeleteBrush(half_white);
  GdipDeleteGraphics(g);
}

TEST(DrawCanvas, LinearGradientTilesMirroredAndRefusesZeroLength) {
  Canvas canvas(12, 1, 0xFF000000u);
  GpGraphics* g = GdipCreateFromHDC(canvas.Dc());
  // Equal end points give the gradient no direction, so no brush is made and there is nothing to
  // delete.
  EXPECT_EQ(GdipCreateLineBrushI({3, 0}, {3, 0}, 0xFF000000u, 0xFFFFFFFFu, kWrapTile), nullptr);
  GpBrush* b = GdipCreateLineBrushI({0, 0}, {4, 0}, 0xFF000000u, 0xFF0000FFu, kWrapTile);
  ASSERT_NE(b, nullptr);
  GdipSetLineWrapMode(b, kWrapTileFlipX);
  GdipFillRectangleI(g, b, 0, 0, 12, 1);
  // Pixel centres 0.5, 1.5, ... along a 4-pixel gradient: up over 0..3, back down over 4..7.
  const uint32_t blue[12] = {32, 96, 159, 223, 223, 159, 96, 32, 32, 96, 159, 223};
  // Each value is the centre's share of 255, rounded: 0.5 / 4 gives 31.9 and so 32, 2.5 / 4 gives
  // 159.4 and so 159. Plain tiling would jump back to 32 at x = 4 instead of repeating 223.
  for (int x = 0; x < 12; ++x) EXPECT_EQ(canvas.Pixel(x, 0), 0xFF000000u | blue[x]) << x;
  GdipDeleteBrush(b);
  GdipDeleteGraphics(g);
}

TEST(DrawCanvas, LinesAndGdiState) {
  Canvas canvas(10, 10, 0xFF000000u);
  GpGraphics* g = GdipCreateFromHDC(canvas.Dc());
  GpPen* pen = GdipCreatePen1(0xFF00FF00u, 1.0f, kUnitWorld);
  GdipDrawLineI(g, pen, 1, 1, 4, 1);  // both ends drawn
  EXPECT_EQ(canvas.Pixel(1, 1), 0xFF00FF00u);
  EXPECT_EQ(canvas.Pixel(4, 1), 0xFF00FF00u);
  EXPECT_EQ(canvas.Pixel(5, 1), 0xFF000000u);

  // GDI colours are 0x00BBGGRR while Pixel answers 0xAARRGGBB, so the same red reads FF0000 below.
  const GdiObject gdiPen = CreatePen(kPenSolid, 1, 0x0000FF);  // GDI colour: red
  const GdiObject old = SelectObject(canvas.Dc(), gdiPen);
  MoveToEx(canvas.Dc(), 0, 5);
  LineTo(canvas.Dc(), 3, 5);  // the end point is left out, as GDI does
  EXPECT_EQ(canvas.Pixel(2, 5), 0xFFFF0000u);
  EXPECT_EQ(canvas.Pixel(3, 5), 0xFF000000u);
  // Putting the old pen back returns the one selected until now, and it has to happen before the
  // delete, as a selected object must not be deleted.
  EXPECT_EQ(SelectObject(canvas.Dc(), old), gdiPen);
  DeleteObject(gdiPen);

  const GdiObject brush = CreateSolidBrush(0xFF0000);  // blue
  // Top 9 lies below bottom 7. The fill swaps them and covers y 7 and 8, with x 6 and 7, since the
  // right and bottom edges are left out.
  const DrawRect upside_down = {6, 9, 8, 7};
  FillRect(canvas.Dc(), &upside_down, brush);
  EXPECT_EQ(canvas.Pixel(6, 7), 0xFF0000FFu);
  EXPECT_EQ(canvas.Pixel(7, 8), 0xFF0000FFu);
  EXPECT_EQ(canvas.Pixel(8, 8), 0xFF000000u);
  DeleteObject(brush);
  GdipDeletePen(pen);
  GdipDeleteGraphics(g);
}

TEST(DrawCanvas, TextIsPlacedByAlignment) {
  Canvas canvas(60, 12, 0xFF000000u);
  SetTextColor(canvas.Dc(), 0xFFFFFF);
  SetTextAlign(canvas.Dc(), kTextAlignCenterTop);
  TextOutA(canvas.Dc(), 30, 0, "II", 2);  // 12 pixels wide, centred: starts at 24
  // -1 stands for no white pixel found, so text that was never drawn fails both checks.
  int first = -1, last = -1;
  for (int x = 0; x < 60; ++x)
    for (int y = 0; y < 12; ++y)
      if (canvas.Pixel(x, y) == 0xFFFFFFFFu) {
        if (first < 0) first = x;
        last = x;
      }
  EXPECT_EQ(first, 25);  // the glyph "I" fills columns 1..3 of its cell
  // The second cell starts at 24 + 6 = 30, so its columns 1..3 end at 33.
  EXPECT_EQ(last, 33);
  EXPECT_EQ(BuiltinTextWidth("II", 10.0f), 12);
}

TEST(DrawCanvas, UnknownContextsAndObjectsAreIgnoredAndCounted) {
  // Counts are compared with this starting value, not with zero, so objects left alive elsewhere
  // do not matter.
  const int32_t live = LiveDrawObjects();
  EXPECT_EQ(GdipCreateFromHDC(0x1234), nullptr);
  GpBrush* b = GdipCreateSolidFill(0xFFFFFFFFu);
  GdipFillRectangleI(nullptr, b, 0, 0, 10, 10);
  const DrawRect r = {0, 0, 5, 5};
  FillRect(0x1234, &r, 77);
  LineTo(0x1234, 5, 5);
  // Only the brush was added: the refused graphics and the calls on unknown handles leave the
  // count alone.
  EXPECT_EQ(LiveDrawObjects(), live + 1);
  GdipDeleteBrush(b);
  GdipDeleteBrush(b);  // a second delete is ignored
  EXPECT_EQ(LiveDrawObjects(), live);
  const uintptr_t token = GdiplusStartup();
  EXPECT_NE(token, 0u);
  const int32_t clients = LiveGdiplusClients();
  GdiplusShutdown(token);
  EXPECT_EQ(LiveGdiplusClients(), clients - 1);
}

TEST(DrawCanvas, WritesAPng) {
  Canvas canvas(3, 2, 0xFF102030u);
  const std::string path = testing::TempDir() + "/canvas_test.png";
  ASSERT_TRUE(canvas.WritePng(path));
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, CRC 4), so the
  // fixed offsets read below are in range.
  ASSERT_GT(bytes.size(), 33u);
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(signature, signature + 8, bytes.begin()));
  EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
  // PNG stores sizes as four bytes, high byte first: width in bytes 16..19 and height in 20..23,
  // so a small size sits in the last one.
  EXPECT_EQ(bytes[19], 3);  // width
  EXPECT_EQ(bytes[23], 2);  // height
  // The file ends with the IEND type and its 4-byte CRC, so the type starts 8 bytes from the end.
  EXPECT_EQ(std::string(bytes.end() - 8, bytes.end() - 4), "IEND");
  std::remove(path.c_str());
  EXPECT_FALSE(canvas.WritePng("/nonexistent-dir/x.png"));
}

}  // namespace
