// Drawing for panels: the GDI+ flat calls and the plain GDI calls the panels use, one to one.
// The Win32 backend calls the real libraries; the portable backend draws into a Canvas that a
// test creates and hands to the panel as its device context, and records every call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The device context as the host hands it to DrawPanel (an HDC on Windows).
typedef int32_t DeviceContext;

// 32-bit colours: GDI+ ARGB (alpha << 24 | red << 16 | green << 8 | blue) and the GDI colour
// (red | green << 8 | blue << 16).
typedef uint32_t Argb;
typedef uint32_t ColorRef;

struct DrawPoint {
  int32_t x;
  int32_t y;
};
struct DrawRectF {
  float x;
  float y;
  float width;
  float height;
};
// A GDI rectangle (RECT): right and bottom are exclusive.
struct DrawRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// ---- GDI+ -----------------------------------------------------------------------------------
// Opaque objects; a null object makes every call that uses it do nothing.
struct GpGraphics;
struct GpBrush;
struct GpPen;
struct GpFontFamily;
struct GpFont;
struct GpStringFormat;

enum : int32_t {
  kSmoothingDefault = 0,
  kSmoothingAntiAlias = 4,
  kPixelOffsetDefault = 0,
  kPixelOffsetHighQuality = 2,
  kInterpolationDefault = 0,
  kInterpolationHighQualityBicubic = 7,
  kWrapTile = 0,
  kWrapTileFlipX = 1,
  kUnitWorld = 0,
  kUnitPixel = 2,
  kFontStyleRegular = 0,
  kStringAlignNear = 0,
  kStringAlignCenter = 1,
};

// Starts the library for one client; answers the token (0 when it failed).
uintptr_t GdiplusStartup();
void GdiplusShutdown(uintptr_t token);

GpGraphics* GdipCreateFromHDC(DeviceContext dc);
void GdipDeleteGraphics(GpGraphics* graphics);
void GdipSetSmoothingMode(GpGraphics* graphics, int32_t mode);
void GdipSetPixelOffsetMode(GpGraphics* graphics, int32_t mode);
void GdipSetInterpolationMode(GpGraphics* graphics, int32_t mode);

GpBrush* GdipCreateSolidFill(Argb colour);
// A linear gradient from p1 in colour1 to p2 in colour2; null when p1 equals p2 (the library
// refuses a gradient without length).
GpBrush* GdipCreateLineBrushI(DrawPoint p1, DrawPoint p2, Argb colour1, Argb colour2, int32_t wrapMode);
void GdipSetLineWrapMode(GpBrush* brush, int32_t wrapMode);
void GdipDeleteBrush(GpBrush* brush);

GpPen* GdipCreatePen1(Argb colour, float width, int32_t unit);
void GdipDeletePen(GpPen* pen);

void GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, int32_t x, int32_t y, int32_t width, int32_t height);
void GdipDrawRectangleI(GpGraphics* graphics, GpPen* pen, int32_t x, int32_t y, int32_t width, int32_t height);
void GdipDrawLineI(GpGraphics* graphics, GpPen* pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// A cardinal spline through the points (closed back to the first by the caller's last point);
// tension 0 gives straight segments.
void GdipDrawCurve2I(GpGraphics* graphics, GpPen* pen, const DrawPoint* points, int32_t count, float tension);

// Font family by face name (ASCII), from the installed fonts.
GpFontFamily* GdipCreateFontFamilyFromName(const char* name);
void GdipDeleteFontFamily(GpFontFamily* family);
GpFont* GdipCreateFont(GpFontFamily* family, float size, int32_t style, int32_t unit);
void GdipDeleteFont(GpFont* font);
GpStringFormat* GdipCreateStringFormat(int32_t flags, int32_t language);
void GdipSetStringFormatAlign(GpStringFormat* format, int32_t align);
void GdipDeleteStringFormat(GpStringFormat* format);
// Draws a byte text (each byte widened to one UTF-16 unit as the ANSI code page maps it; no
// byte has a meaning of its own) into the layout rectangle; format may be null.
void GdipDrawString(GpGraphics* graphics, const char* text, const GpFont* font, DrawRectF layout,
                    const GpStringFormat* format, const GpBrush* brush);

// ---- Plain GDI ------------------------------------------------------------------------------
typedef uintptr_t GdiObject;  // a brush, pen or font; 0 is none

// The logical font record (LOGFONTA layout).
struct LogFontA {
  int32_t height;
  int32_t width;
  int32_t escapement;
  int32_t orientation;
  int32_t weight;
  uint8_t italic;
  uint8_t underline;
  uint8_t strikeOut;
  uint8_t charSet;
  uint8_t outPrecision;
  uint8_t clipPrecision;
  uint8_t quality;
  uint8_t pitchAndFamily;
  char faceName[32];
};
static_assert(sizeof(LogFontA) == 60, "LOGFONTA layout");

enum : int32_t {
  kPenSolid = 0,
  kBkTransparent = 1,
  kTextAlignLeftTop = 0,
  kTextAlignCenterTop = 6,
};

GdiObject CreateSolidBrush(ColorRef colour);
GdiObject CreatePen(int32_t style, int32_t width, ColorRef colour);
GdiObject CreateFontIndirectA(const LogFontA* font);
// Selects a pen or font into the context; answers the one it replaces.
GdiObject SelectObject(DeviceContext dc, GdiObject object);
void DeleteObject(GdiObject object);
void MoveToEx(DeviceContext dc, int32_t x, int32_t y);
void LineTo(DeviceContext dc, int32_t x, int32_t y);
void FillRect(DeviceContext dc, const DrawRect* rect, GdiObject brush);
void SetTextColor(DeviceContext dc, ColorRef colour);
void SetBkMode(DeviceContext dc, int32_t mode);
void SetTextAlign(DeviceContext dc, int32_t align);
// Draws length bytes of text (not terminated) at (x, y) with the selected font.
void TextOutA(DeviceContext dc, int32_t x, int32_t y, const char* text, int32_t length);

#if !defined(_WIN32)
// ---- Portable backend only: the canvas tests draw into and the record of every call. --------

// One recorded call: its name as above, its numeric arguments in call order (colours, points,
// sizes, modes; object handles left out), its text argument, the object it created and the
// objects it used (graphics, brush, pen, font...), by object id.
struct DrawOp {
  std::string name;
  std::vector<double> args;
  std::string text;
  uint32_t created = 0;
  std::vector<uint32_t> used;
  DeviceContext dc = 0;  // the context it drew on, 0 when none
};

// An RGBA canvas. Fills and lines are rasterised (alpha blended, anti-aliasing ignored), text in a
// small built-in font. Its Dc() is what a test passes as the device context.
class Canvas {
 public:
  Canvas(int32_t width, int32_t height, uint32_t argb = 0xFF000000u);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  DeviceContext Dc() const { return dc_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // The pixel as ARGB; 0 outside the canvas.
  uint32_t Pixel(int32_t x, int32_t y) const;
  void SetPixel(int32_t x, int32_t y, uint32_t argb);
  void BlendPixel(int32_t x, int32_t y, uint32_t argb);
  void Clear(uint32_t argb);
  // Writes the canvas as an RGBA PNG file; false when the file cannot be written.
  bool WritePng(const std::string& path) const;

 private:
  DeviceContext dc_;
  int32_t width_;
  int32_t height_;
  std::vector<uint32_t> pixels_;
};

// The calls recorded since the last ClearDrawLog, in order.
std::vector<DrawOp> DrawLog();
void ClearDrawLog();
// Objects (graphics, brushes, pens, fonts, families, formats, GDI objects) created and not yet
// deleted, and GDI+ clients started and not yet shut down.
int32_t LiveDrawObjects();
int32_t LiveGdiplusClients();
// The pixel width and height of a text in the built-in font (size in pixels).
int32_t BuiltinTextWidth(const std::string& text, float size);
#endif

}  // namespace platform
