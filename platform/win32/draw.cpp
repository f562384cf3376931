// Win32 backend of the panel drawing calls: the GDI+ flat API (gdiplus.dll), GDI and USER32.
#include "platform/draw.h"

#include <windows.h>

namespace {

// The flat API entry points of gdiplus.dll, as the library exports them.
struct GdiplusStartupInput {
  UINT32 version;
  void* debugEventCallback;
  BOOL suppressBackgroundThread;
  BOOL suppressExternalCodecs;
};
// Handed to the library as raw memory, also in arrays, so it must stay two INTs in this order.
struct GpPointI {
  INT x;
  INT y;
};
struct GpRectF {
  float x;
  float y;
  float width;
  float height;
};

extern "C" {
// The int results are status codes, with 0 for success, and new objects come back through the last
// parameter. The wrappers in namespace platform bear the same names, so they must call these with
// a leading "::" or they would find themselves instead.
int WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output);
void WINAPI GdiplusShutdown(ULONG_PTR token);
int WINAPI GdipCreateFromHDC(HDC dc, void** graphics);
int WINAPI GdipDeleteGraphics(void* graphics);
int WINAPI GdipSetSmoothingMode(void* graphics, int mode);
int WINAPI GdipSetPixelOffsetMode(void* graphics, int mode);
int WINAPI GdipSetInterpolationMode(void* graphics, int mode);
int WINAPI GdipCreateSolidFill(DWORD argb, void** brush);
int WINAPI GdipCreateLineBrushI(const GpPointI* p1, const GpPointI* p2, DWORD c1, DWORD c2, int wrap, void** brush);
int WINAPI GdipSetLineWrapMode(void* brush, int wrap);
int WINAPI GdipDeleteBrush(void* brush);
int WINAPI GdipCreatePen1(DWORD argb, float width, int unit, void** pen);
int WINAPI GdipDeletePen(void* pen);
int WINAPI GdipFillRectangleI(void* graphics, void* brush, INT x, INT y, INT width, INT height);
int WINAPI GdipDrawRectangleI(void* graphics, void* pen, INT x, INT y, INT width, INT height);
int WINAPI GdipDrawLineI(void* graphics, void* pen, INT x1, INT y1, INT x2, INT y2);
int WINAPI GdipDrawCurve2I(void* graphics, void* pen, const GpPointI* points, INT count, float tension);
int WINAPI GdipCreateFontFamilyFromName(const WCHAR* name, void* collection, void** family);
int WINAPI GdipDeleteFontFamily(void* family);
int WINAPI GdipCreateFont(const void* family, float size, INT style, int unit, void** font);
int WINAPI GdipDeleteFont(void* font);
int WINAPI GdipCreateStringFormat(INT flags, WORD language, void** format);
int WINAPI GdipSetStringFormatAlign(void* format, int align);
int WINAPI GdipDeleteStringFormat(void* format);
int WINAPI GdipDrawString(void* graphics, const WCHAR* text, INT length, const void* font, const GpRectF* layout,
                          const void* format, const void* brush);
}

HDC Hdc(platform::DeviceContext dc) { return reinterpret_cast<HDC>(static_cast<intptr_t>(dc)); }

// Widens a byte text through the ANSI code page into buffer (capacity units, terminated).
int Widen(const char* text, WCHAR* buffer, int capacity) {
  if (text == nullptr || capacity <= 0) return 0;
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, capacity);
  if (n <= 0) {
    // Too long for the buffer: widen the part that fits.
    int length = 0;
    while (text[length] != '\0' && length < capacity - 1) ++length;
    // An explicit length writes no terminator, hence the one unit kept free and the zero stored
    // below. One byte yields at most one unit, so with a capacity of 64 the first 63 bytes always
    // fit.
    n = MultiByteToWideChar(CP_ACP, 0, text, length, buffer, capacity - 1);
    if (n < 0) n = 0;
    buffer[n] = 0;
    return n;
  }
  // The count included the terminator: "Abc" gives 4, and 3 is returned.
  return n - 1;
}

}  // namespace

namespace platform {

// Has to succeed before other GDI+ calls are made. The token goes to GdiplusShutdown after the
// GDI+ objects have been deleted; 0 means failure.
uintptr_t GdiplusStartup() {
  // Version 1, no debug callback, nothing suppressed. Because the background thread isn't
  // suppressed, the output argument may be null in the call below.
  GdiplusStartupInput input = {1, nullptr, FALSE, FALSE};
  ULONG_PTR token = 0;
  if (::GdiplusStartup(&token, &input, nullptr) != 0) return 0;
  return token;
}

void GdiplusShutdown(uintptr_t token) {
  // A failed startup returned 0, so its result can be passed here without a check.
  if (token != 0) ::GdiplusShutdown(token);
}

// Null on failure. The setters, drawing calls and deleters below ignore a null object, so after a
// failed creation the drawing is left out and callers needn't test each step.
GpGraphics* GdipCreateFromHDC(DeviceContext dc) {
  void* g = nullptr;
  if (::GdipCreateFromHDC(Hdc(dc), &g) != 0) return nullptr;
  return static_cast<GpGraphics*>(g);
}

void GdipDeleteGraphics(GpGraphics* graphics) {
  if (graphics != nullptr) ::GdipDeleteGraphics(graphics);
}

// The mode goes through unchanged, here and in the two setters below, so callers must pass GDI+'s
// own enumeration values.
void GdipSetSmoothingMode(GpGraphics* graphics, int32_t mode) {
  if (graphics != nullptr) ::GdipSetSmoothingMode(graphics, mode);
}

void GdipSetPixelOffsetMode(GpGraphics* graphics, int32_t mode) {
  if (graphics != nullptr) ::GdipSetPixelOffsetMode(graphics, mode);
}

void GdipSetInterpolationMode(GpGraphics* graphics, int32_t mode) {
  if (graphics != nullptr) ::GdipSetInterpolationMode(graphics, mode);
}

// GDI+ colours hold alpha in the top byte and then red, green, blue, whereas the GDI calls further
// down take a ColorRef with red in the lowest byte. Opaque red is 0xFFFF0000 here and 0x000000FF
// there.
GpBrush* GdipCreateSolidFill(Argb colour) {
  void* b = nullptr;
  if (::GdipCreateSolidFill(colour, &b) != 0) return nullptr;
  return static_cast<GpBrush*>(b);
}

GpBrush* GdipCreateLineBrushI(DrawPoint p1, DrawPoint p2, Argb colour1, Argb colour2, int32_t wrapMode) {
  // Two equal points give a gradient no direction. The null brush makes a later fill do nothing.
  if (p1.x == p2.x && p1.y == p2.y) return nullptr;
  const GpPointI a = {p1.x, p1.y}, b = {p2.x, p2.y};
  void* brush = nullptr;
  if (::GdipCreateLineBrushI(&a, &b, colour1, colour2, wrapMode, &brush) != 0) return nullptr;
  return static_cast<GpBrush*>(brush);
}

void GdipSetLineWrapMode(GpBrush* brush, int32_t wrapMode) {
  if (brush != nullptr) ::GdipSetLineWrapMode(brush, wrapMode);
}

void GdipDeleteBrush(GpBrush* brush) {
  if (brush != nullptr) ::GdipDeleteBrush(brush);
}

GpPen* GdipCreatePen1(Argb colour, float width, int32_t unit) {
  void* p = nullptr;
  if (::GdipCreatePen1(colour, width, unit, &p) != 0) return nullptr;
  return static_cast<GpPen*>(p);
}

void GdipDeletePen(GpPen* pen) {
  if (pen != nullptr) ::GdipDeletePen(pen);
}

void GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (graphics != nullptr && brush != nullptr) ::GdipFillRectangleI(graphics, brush, x, y, width, height);
}

void GdipDrawRectangleI(GpGraphics* graphics, GpPen* pen, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (graphics != nullptr && pen != nullptr) ::GdipDrawRectangleI(graphics, pen, x, y, width, height);
}

void GdipDrawLineI(GpGraphics* graphics, GpPen* pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (graphics != nullptr && pen != nullptr) ::GdipDrawLineI(graphics, pen, x1, y1, x2, y2);
}

void GdipDrawCurve2I(GpGraphics* graphics, GpPen* pen, const DrawPoint* points, int32_t count, float tension) {
  // A curve needs at least two points.
  if (graphics == nullptr || pen == nullptr || points == nullptr || count < 2) return;
  GpPointI buffer[64];
  // The stack buffer sets the limit: with a count of 100, n is 64 and the curve ends at the 64th
  // point.
  const int32_t n = count < 64 ? count : 64;
  // Copied field by field, so DrawPoint needn't have the memory layout of GpPointI.
  for (int32_t i = 0; i < n; ++i) buffer[i] = GpPointI{points[i].x, points[i].y};
  ::GdipDrawCurve2I(graphics, pen, buffer, n, tension);
}

GpFontFamily* GdipCreateFontFamilyFromName(const char* name) {
  WCHAR wide[64];
  Widen(name, wide, 64);
  void* f = nullptr;
  // The null collection means the fonts installed on the system. The name was cut to 63 units at
  // most.
  if (::GdipCreateFontFamilyFromName(wide, nullptr, &f) != 0) return nullptr;
  return static_cast<GpFontFamily*>(f);
}

void GdipDeleteFontFamily(GpFontFamily* family) {
  if (family != nullptr) ::GdipDeleteFontFamily(family);
}

GpFont* GdipCreateFont(GpFontFamily* family, float size, int32_t style, int32_t unit) {
  // Lets the result of a failed family lookup be passed straight in; the font is then null too,
  // and GdipDrawString skips it.
  if (family == nullptr) return nullptr;
  void* f = nullptr;
  if (::GdipCreateFont(family, size, style, unit, &f) != 0) return nullptr;
  return static_cast<GpFont*>(f);
}

void GdipDeleteFont(GpFont* font) {
  if (font != nullptr) ::GdipDeleteFont(font);
}

GpStringFormat* GdipCreateStringFormat(int32_t flags, int32_t language) {
  void* f = nullptr;
  // The language is a 16-bit LANGID, so only the low 16 bits of the argument count.
  if (::GdipCreateStringFormat(flags, static_cast<WORD>(language), &f) != 0) return nullptr;
  return static_cast<GpStringFormat*>(f);
}

void GdipSetStringFormatAlign(GpStringFormat* format, int32_t align) {
  if (format != nullptr) ::GdipSetStringFormatAlign(format, align);
}

void GdipDeleteStringFormat(GpStringFormat* format) {
  if (format != nullptr) ::GdipDeleteStringFormat(format);
}

void GdipDrawString(GpGraphics* graphics, const char* text, const GpFont* font, DrawRectF layout,
                    const GpStringFormat* format, const GpBrush* brush) {
  // The format isn't tested because GDI+ accepts null there and uses its default layout.
  if (graphics == nullptr || font == nullptr || brush == nullptr) return;
  WCHAR wide[512];
  // At most 511 units are drawn; longer text is cut by Widen. The explicit length n tells GDI+
  // where the text ends.
  const int n = Widen(text, wide, 512);
  const GpRectF rect = {layout.x, layout.y, layout.width, layout.height};
  ::GdipDrawString(graphics, wide, n, font, &rect, format, brush);
}

// This and the two creators below return 0 on failure, which SelectObject, FillRect and
// DeleteObject ignore. The caller owns the object and must release it with DeleteObject.
GdiObject CreateSolidBrush(ColorRef colour) { return reinterpret_cast<GdiObject>(::CreateSolidBrush(colour)); }

GdiObject CreatePen(int32_t style, int32_t width, ColorRef colour) {
  return reinterpret_cast<GdiObject>(::CreatePen(style, width, colour));
}

GdiObject CreateFontIndirectA(const LogFontA* font) {
  // The pointer is reinterpreted below, not converted, so LogFontA must match LOGFONTA. The
  // assertion catches a size difference but not swapped fields.
  static_assert(sizeof(LogFontA) == sizeof(LOGFONTA), "LOGFONTA layout");
  if (font == nullptr) return 0;
  return reinterpret_cast<GdiObject>(::CreateFontIndirectA(reinterpret_cast<const LOGFONTA*>(font)));
}

// Returns the object that was selected before. Select it back before deleting the new one, because
// GDI objects must not be deleted while a device context still uses them.
GdiObject SelectObject(DeviceContext dc, GdiObject object) {
  if (object == 0) return 0;
  HGDIOBJ previous = ::SelectObject(Hdc(dc), reinterpret_cast<HGDIOBJ>(object));
  // Folds GDI's second failure value into 0, so that handing the result back to SelectObject later
  // does nothing.
  if (previous == HGDI_ERROR) return 0;
  return reinterpret_cast<GdiObject>(previous);
}

void DeleteObject(GdiObject object) {
  if (object != 0) ::DeleteObject(reinterpret_cast<HGDIOBJ>(object));
}

// Sets the current position, from which LineTo draws; LineTo then moves it to its own end point,
// so consecutive calls form a connected line.
void MoveToEx(DeviceContext dc, int32_t x, int32_t y) { ::MoveToEx(Hdc(dc), x, y, nullptr); }
void LineTo(DeviceContext dc, int32_t x, int32_t y) { ::LineTo(Hdc(dc), x, y); }

void FillRect(DeviceContext dc, const DrawRect* rect, GdiObject brush) {
  if (rect == nullptr || brush == 0) return;
  // The right and bottom edges are exclusive: left 0 and right 10 fill columns 0 to 9.
  const RECT r = {rect->left, rect->top, rect->right, rect->bottom};
  ::FillRect(Hdc(dc), &r, reinterpret_cast<HBRUSH>(brush));
}

void SetTextColor(DeviceContext dc, ColorRef colour) { ::SetTextColor(Hdc(dc), colour); }
void SetBkMode(DeviceContext dc, int32_t mode) { ::SetBkMode(Hdc(dc), mode); }
void SetTextAlign(DeviceContext dc, int32_t align) { ::SetTextAlign(Hdc(dc), static_cast<UINT>(align)); }

// The length counts bytes and the text needs no terminator, so part of a longer string can be
// drawn.
void TextOutA(DeviceContext dc, int32_t x, int32_t y, const char* text, int32_t length) {
  if (text == nullptr || length <= 0) return;
  ::TextOutA(Hdc(dc), x, y, text, length);
}

}  // namespace platform
