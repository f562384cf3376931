// Portable backend of the panel drawing calls: every call is recorded, and calls on a Canvas's
// device context are rasterised into its pixels.
#include "platform/draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace platform {

namespace {

// ---- The built-in font: 5 x 7 glyphs for the bytes 0x20 to 0x7E, one byte per column, bit 0 at
// the top. Other bytes draw as a hollow box.
const uint8_t kGlyphs[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x14, 0x08, 0x3E, 0x08, 0x14}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x08, 0x14, 0x22, 0x41, 0x00}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x00, 0x41, 0x22, 0x14, 0x08}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x09, 0x01},
    {0x3E, 0x41, 0x49, 0x49, 0x7A}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x0C, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x3F, 0x40, 0x38, 0x40, 0x3F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x07, 0x08, 0x70, 0x08, 0x07}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x7F, 0x41, 0x41, 0x00},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x00, 0x41, 0x41, 0x7F, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x0C, 0x52, 0x52, 0x52, 0x3E},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x7F, 0x10, 0x28, 0x44, 0x00}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x08, 0x04, 0x08, 0x10, 0x08},
};
const uint8_t kBoxGlyph[5] = {0x7F, 0x41, 0x41, 0x41, 0x7F};

int32_t GlyphScale(float size) {
  const float s = std::fabs(size);
  if (!(s < 1000.0f)) return 1;
  return std::max(1, static_cast<int32_t>(s / 10.0f + 0.5f));
}

enum class Kind { kGraphics, kSolid, kLinear, kPen, kFamily, kFont, kFormat, kGdiBrush, kGdiPen, kGdiFont };

struct Object {
  Kind kind;
  DeviceContext dc = 0;  // graphics: its context
  Argb colour1 = 0;      // brushes and pens (GDI objects hold their colour as ARGB too)
  Argb colour2 = 0;
  DrawPoint p1 = {0, 0};
  DrawPoint p2 = {0, 0};
  int32_t wrap = 0;
  float size = 10.0f;  // fonts: pixel size
  int32_t align = 0;   // string formats
};

// GDI state of one device context.
struct DcState {
  GdiObject pen;
  GdiObject font;
  DrawPoint position = {0, 0};
  ColorRef textColour = 0;
  int32_t bkMode = 2;
  int32_t textAlign = 0;
};

constexpr GdiObject kStockPen = 0xFFFF0001u;   // black, one pixel
constexpr GdiObject kStockFont = 0xFFFF0002u;  // the system font
constexpr size_t kLogLimit = 4u << 20;

struct State {
  std::recursive_mutex mutex;
  std::map<DeviceContext, Canvas*> canvases;
  std::map<DeviceContext, DcState> dcs;
  std::map<uint32_t, Object> objects;
  std::vector<DrawOp> log;
  uint32_t next_id = 1;
  DeviceContext next_dc = 0x5000;
  int32_t clients = 0;
  uintptr_t next_token = 0x7100;
};

State& S() {
  static State* state = new State;  // never destroyed: canvases may outlive static teardown
  return *state;
}

uint32_t NewObject(const Object& object) {
  State& s = S();
  uint32_t id = s.next_id++;
  if (s.next_id >= 0xFFFF0000u) s.next_id = 1;
  s.objects[id] = object;
  return id;
}

Object* Find(uint32_t id, std::initializer_list<Kind> kinds) {
  auto it = S().objects.find(id);
  if (it == S().objects.end()) return nullptr;
  for (Kind k : kinds)
    if (it->second.kind == k) return &it->second;
  return nullptr;
}

template <class T>
uint32_t IdOf(const T* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
template <class T>
T* HandleOf(uint32_t id) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(id));
}

void Record(DrawOp op) {
  State& s = S();
  if (s.log.size() < kLogLimit) s.log.push_back(std::move(op));
}

Canvas* CanvasOf(DeviceContext dc) {
  auto it = S().canvases.find(dc);
  return it != S().canvases.end() ? it->second : nullptr;
}

Canvas* CanvasOfGraphics(const GpGraphics* graphics) {
  Object* g = Find(IdOf(graphics), {Kind::kGraphics});
  return g != nullptr ? CanvasOf(g->dc) : nullptr;
}

DeviceContext DcOfGraphics(const GpGraphics* graphics) {
  Object* g = Find(IdOf(graphics), {Kind::kGraphics});
  return g != nullptr ? g->dc : 0;
}

Argb GdiToArgb(ColorRef c) { return 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu); }

uint8_t Lerp(uint32_t a, uint32_t b, double t) {
  const double v = static_cast<double>(a) + (static_cast<double>(b) - static_cast<double>(a)) * t;
  return static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::floor(v + 0.5))));
}

// The colour a brush paints at the centre of pixel (x, y).
Argb BrushColourAt(const Object& brush, int32_t x, int32_t y) {
  if (brush.kind != Kind::kLinear) return brush.colour1;
  const double dx = brush.p2.x - brush.p1.x, dy = brush.p2.y - brush.p1.y;
  const double length2 = dx * dx + dy * dy;
  if (length2 <= 0.0) return brush.colour1;
  double t = ((x + 0.5 - brush.p1.x) * dx + (y + 0.5 - brush.p1.y) * dy) / length2;
  if (brush.wrap == kWrapTileFlipX) {
    t = std::fmod(t, 2.0);
    if (t < 0.0) t += 2.0;
    if (t > 1.0) t = 2.0 - t;
  } else {
    t -= std::floor(t);
  }
  const Argb a = brush.colour1, b = brush.colour2;
  return (static_cast<Argb>(Lerp(a >> 24, b >> 24, t)) << 24) |
         (static_cast<Argb>(Lerp((a >> 16) & 0xFF, (b >> 16) & 0xFF, t)) << 16) |
         (static_cast<Argb>(Lerp((a >> 8) & 0xFF, (b >> 8) & 0xFF, t)) << 8) | Lerp(a & 0xFF, b & 0xFF, t);
}

void FillSpan(Canvas* canvas, const Object& brush, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  // [x0, x1) x [y0, y1), clipped to the canvas
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, canvas->Width());
  y1 = std::min<int64_t>(y1, canvas->Height());
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x)
      canvas->BlendPixel(static_cast<int32_t>(x), static_cast<int32_t>(y),
                         BrushColourAt(brush, static_cast<int32_t>(x), static_cast<int32_t>(y)));
}

void Line(Canvas* canvas, Argb colour, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool lastPixel) {
  if (canvas == nullptr) return;
  int64_t x = x0, y = y0;
  const int64_t dx = std::llabs(static_cast<int64_t>(x1) - x0), sx = x0 < x1 ? 1 : -1;
  const int64_t dy = -std::llabs(static_cast<int64_t>(y1) - y0), sy = y0 < y1 ? 1 : -1;
  int64_t err = dx + dy;
  // Lines far outside the canvas are clipped by the pixel writes; bound the walk all the same.
  const int64_t steps = std::max(dx, -dy);
  if (steps > (int64_t{1} << 16)) return;
  for (;;) {
    const bool last = x == x1 && y == y1;
    if (!last || lastPixel) canvas->BlendPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), colour);
    if (last) break;
    const int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void Glyphs(Canvas* canvas, const std::string& text, int32_t x, int32_t y, int32_t scale, Argb colour) {
  if (canvas == nullptr) return;
  for (unsigned char c : text) {
    const uint8_t* glyph = (c >= 0x20 && c <= 0x7E) ? kGlyphs[c - 0x20] : kBoxGlyph;
    for (int32_t col = 0; col < 5; ++col)
      for (int32_t row = 0; row < 7; ++row)
        if ((glyph[col] >> row) & 1)
          for (int32_t a = 0; a < scale; ++a)
            for (int32_t b = 0; b < scale; ++b) canvas->BlendPixel(x + col * scale + a, y + row * scale + b, colour);
    x += 6 * scale;
  }
}

uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc = 0) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    ready = true;
  }
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  Put32(out, Crc32(body.data(), body.size()));
}

}  // namespace

// ---- Canvas ----

Canvas::Canvas(int32_t width, int32_t height, uint32_t argb)
    : width_(std::max(0, std::min(width, 8192))),
      height_(std::max(0, std::min(height, 8192))),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_), argb) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  dc_ = S().next_dc;
  S().next_dc += 4;
  S().canvases[dc_] = this;
  DcState state;
  state.pen = kStockPen;
  state.font = kStockFont;
  S().dcs[dc_] = state;
}

Canvas::~Canvas() {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  S().canvases.erase(dc_);
  S().dcs.erase(dc_);
}

uint32_t Canvas::Pixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

void Canvas::SetPixel(int32_t x, int32_t y, uint32_t argb) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] = argb;
}

void Canvas::BlendPixel(int32_t x, int32_t y, uint32_t argb) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint32_t& d = pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
  const uint32_t a = argb >> 24;
  if (a == 255) {
    d = argb;
    return;
  }
  if (a == 0) return;
  const uint32_t da = d >> 24;
  const uint32_t oa = a + da * (255 - a) / 255;
  auto mix = [&](int shift) {
    const uint32_t s = (argb >> shift) & 0xFF, t = (d >> shift) & 0xFF;
    return ((s * a + t * da * (255 - a) / 255) / (oa != 0 ? oa : 1)) & 0xFF;
  };
  d = (oa << 24) | (mix(16) << 16) | (mix(8) << 8) | mix(0);
}

void Canvas::Clear(uint32_t argb) { std::fill(pixels_.begin(), pixels_.end(), argb); }

bool Canvas::WritePng(const std::string& path) const {
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(height_) * (static_cast<size_t>(width_) * 4 + 1));
  for (int32_t y = 0; y < height_; ++y) {
    raw.push_back(0);
    for (int32_t x = 0; x < width_; ++x) {
      const uint32_t p = Pixel(x, y);
      raw.push_back(static_cast<uint8_t>(p >> 16));
      raw.push_back(static_cast<uint8_t>(p >> 8));
      raw.push_back(static_cast<uint8_t>(p));
      raw.push_back(static_cast<uint8_t>(p >> 24));
    }
  }
  // zlib stream of stored blocks
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t pos = 0;
  do {
    const size_t n = std::min<size_t>(65535, raw.size() - pos);
    const bool final = pos + n == raw.size();
    z.push_back(final ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
             raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < raw.size());
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Put32(z, (b << 16) | a);

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  Put32(ihdr, static_cast<uint32_t>(width_));
  Put32(ihdr, static_cast<uint32_t>(height_));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  Chunk(out, "IHDR", ihdr);
  Chunk(out, "IDAT", z);
  Chunk(out, "IEND", {});
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<DrawOp> DrawLog() {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  return S().log;
}

void ClearDrawLog() {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  S().log.clear();
}

int32_t LiveDrawObjects() {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  return static_cast<int32_t>(S().objects.size());
}

int32_t LiveGdiplusClients() {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  return S().clients;
}

int32_t BuiltinTextWidth(const std::string& text, float size) {
  return static_cast<int32_t>(text.size()) * 6 * GlyphScale(size);
}

// ---- GDI+ ----

#define ZQ_LOCK std::lock_guard<std::recursive_mutex> lock(S().mutex)

uintptr_t GdiplusStartup() {
  ZQ_LOCK;
  ++S().clients;
  const uintptr_t token = S().next_token++;
  Record({"GdiplusStartup", {}, "", 0, {}, 0});
  return token;
}

void GdiplusShutdown(uintptr_t token) {
  ZQ_LOCK;
  if (token != 0 && S().clients > 0) --S().clients;
  Record({"GdiplusShutdown", {static_cast<double>(token)}, "", 0, {}, 0});
}

GpGraphics* GdipCreateFromHDC(DeviceContext dc) {
  ZQ_LOCK;
  uint32_t id = 0;
  if (CanvasOf(dc) != nullptr) {
    Object g{Kind::kGraphics};
    g.dc = dc;
    id = NewObject(g);
  }
  Record({"GdipCreateFromHDC", {}, "", id, {}, dc});
  return HandleOf<GpGraphics>(id);
}

void GdipDeleteGraphics(GpGraphics* graphics) {
  ZQ_LOCK;
  const uint32_t id = IdOf(graphics);
  Record({"GdipDeleteGraphics", {}, "", 0, {id}, DcOfGraphics(graphics)});
  if (Find(id, {Kind::kGraphics}) != nullptr) S().objects.erase(id);
}

static void GraphicsMode(const char* name, GpGraphics* graphics, int32_t mode) {
  ZQ_LOCK;
  Record({name, {static_cast<double>(mode)}, "", 0, {IdOf(graphics)}, DcOfGraphics(graphics)});
}

void GdipSetSmoothingMode(GpGraphics* graphics, int32_t mode) { GraphicsMode("GdipSetSmoothingMode", graphics, mode); }
void GdipSetPixelOffsetMode(GpGraphics* graphics, int32_t mode) {
  GraphicsMode("GdipSetPixelOffsetMode", graphics, mode);
}
void GdipSetInterpolationMode(GpGraphics* graphics, int32_t mode) {
  GraphicsMode("GdipSetInterpolationMode", graphics, mode);
}

GpBrush* GdipCreateSolidFill(Argb colour) {
  ZQ_LOCK;
  Object b{Kind::kSolid};
  b.colour1 = colour;
  const uint32_t id = NewObject(b);
  Record({"GdipCreateSolidFill", {static_cast<double>(colour)}, "", id, {}, 0});
  return HandleOf<GpBrush>(id);
}

GpBrush* GdipCreateLineBrushI(DrawPoint p1, DrawPoint p2, Argb colour1, Argb colour2, int32_t wrapMode) {
  ZQ_LOCK;
  uint32_t id = 0;
  if (p1.x != p2.x || p1.y != p2.y) {
    Object b{Kind::kLinear};
    b.p1 = p1;
    b.p2 = p2;
    b.colour1 = colour1;
    b.colour2 = colour2;
    b.wrap = wrapMode;
    id = NewObject(b);
  }
  Record({"GdipCreateLineBrushI",
          {static_cast<double>(p1.x), static_cast<double>(p1.y), static_cast<double>(p2.x), static_cast<double>(p2.y),
           static_cast<double>(colour1), static_cast<double>(colour2), static_cast<double>(wrapMode)},
          "",
          id,
          {},
          0});
  return HandleOf<GpBrush>(id);
}

void GdipSetLineWrapMode(GpBrush* brush, int32_t wrapMode) {
  ZQ_LOCK;
  Object* b = Find(IdOf(brush), {Kind::kLinear});
  if (b != nullptr) b->wrap = wrapMode;
  Record({"GdipSetLineWrapMode", {static_cast<double>(wrapMode)}, "", 0, {IdOf(brush)}, 0});
}

void GdipDeleteBrush(GpBrush* brush) {
  ZQ_LOCK;
  const uint32_t id = IdOf(brush);
  Record({"GdipDeleteBrush", {}, "", 0, {id}, 0});
  if (Find(id, {Kind::kSolid, Kind::kLinear}) != nullptr) S().objects.erase(id);
}

GpPen* GdipCreatePen1(Argb colour, float width, int32_t unit) {
  ZQ_LOCK;
  Object p{Kind::kPen};
  p.colour1 = colour;
  p.size = width;
  const uint32_t id = NewObject(p);
  Record({"GdipCreatePen1",
          {static_cast<double>(colour), static_cast<double>(width), static_cast<double>(unit)},
          "",
          id,
          {},
          0});
  return HandleOf<GpPen>(id);
}

void GdipDeletePen(GpPen* pen) {
  ZQ_LOCK;
  const uint32_t id = IdOf(pen);
  Record({"GdipDeletePen", {}, "", 0, {id}, 0});
  if (Find(id, {Kind::kPen}) != nullptr) S().objects.erase(id);
}

void GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, int32_t x, int32_t y, int32_t width, int32_t height) {
  ZQ_LOCK;
  Record({"GdipFillRectangleI",
          {static_cast<double>(x), static_cast<double>(y), static_cast<double>(width), static_cast<double>(height)},
          "",
          0,
          {IdOf(graphics), IdOf(brush)},
          DcOfGraphics(graphics)});
  Canvas* canvas = CanvasOfGraphics(graphics);
  Object* b = Find(IdOf(brush), {Kind::kSolid, Kind::kLinear});
  if (canvas == nullptr || b == nullptr || width <= 0 || height <= 0) return;
  FillSpan(canvas, *b, x, y, static_cast<int64_t>(x) + width, static_cast<int64_t>(y) + height);
}

void GdipDrawRectangleI(GpGraphics* graphics, GpPen* pen, int32_t x, int32_t y, int32_t width, int32_t height) {
  ZQ_LOCK;
  Record({"GdipDrawRectangleI",
          {static_cast<double>(x), static_cast<double>(y), static_cast<double>(width), static_cast<double>(height)},
          "",
          0,
          {IdOf(graphics), IdOf(pen)},
          DcOfGraphics(graphics)});
  Canvas* canvas = CanvasOfGraphics(graphics);
  Object* p = Find(IdOf(pen), {Kind::kPen});
  if (canvas == nullptr || p == nullptr || width < 0 || height < 0) return;
  const int32_t r = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(x) + width, INT32_MAX));
  const int32_t b = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(y) + height, INT32_MAX));
  Line(canvas, p->colour1, x, y, r, y, false);
  Line(canvas, p->colour1, r, y, r, b, false);
  Line(canvas, p->colour1, r, b, x, b, false);
  Line(canvas, p->colour1, x, b, x, y, false);
}

void GdipDrawLineI(GpGraphics* graphics, GpPen* pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  ZQ_LOCK;
  Record({"GdipDrawLineI",
          {static_cast<double>(x1), static_cast<double>(y1), static_cast<double>(x2), static_cast<double>(y2)},
          "",
          0,
          {IdOf(graphics), IdOf(pen)},
          DcOfGraphics(graphics)});
  Object* p = Find(IdOf(pen), {Kind::kPen});
  if (p != nullptr) Line(CanvasOfGraphics(graphics), p->colour1, x1, y1, x2, y2, true);
}

void GdipDrawCurve2I(GpGraphics* graphics, GpPen* pen, const DrawPoint* points, int32_t count, float tension) {
  ZQ_LOCK;
  DrawOp op{"GdipDrawCurve2I", {}, "", 0, {IdOf(graphics), IdOf(pen)}, DcOfGraphics(graphics)};
  const int32_t n = points != nullptr ? std::max(0, std::min(count, 1024)) : 0;
  for (int32_t i = 0; i < n; ++i) {
    op.args.push_back(points[i].x);
    op.args.push_back(points[i].y);
  }
  op.args.push_back(tension);
  Record(op);
  Object* p = Find(IdOf(pen), {Kind::kPen});
  if (p == nullptr) return;
  // Straight segments: the curve as drawn with tension 0.
  for (int32_t i = 1; i < n; ++i)
    Line(CanvasOfGraphics(graphics), p->colour1, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, true);
}

GpFontFamily* GdipCreateFontFamilyFromName(const char* name) {
  ZQ_LOCK;
  const uint32_t id = NewObject(Object{Kind::kFamily});
  Record({"GdipCreateFontFamilyFromName", {}, name != nullptr ? name : "", id, {}, 0});
  return HandleOf<GpFontFamily>(id);
}

void GdipDeleteFontFamily(GpFontFamily* family) {
  ZQ_LOCK;
  const uint32_t id = IdOf(family);
  Record({"GdipDeleteFontFamily", {}, "", 0, {id}, 0});
  if (Find(id, {Kind::kFamily}) != nullptr) S().objects.erase(id);
}

GpFont* GdipCreateFont(GpFontFamily* family, float size, int32_t style, int32_t unit) {
  ZQ_LOCK;
  uint32_t id = 0;
  if (Find(IdOf(family), {Kind::kFamily}) != nullptr) {
    Object f{Kind::kFont};
    f.size = size;
    id = NewObject(f);
  }
  Record({"GdipCreateFont",
          {static_cast<double>(size), static_cast<double>(style), static_cast<double>(unit)},
          "",
          id,
          {IdOf(family)},
          0});
  return HandleOf<GpFont>(id);
}

void GdipDeleteFont(GpFont* font) {
  ZQ_LOCK;
  const uint32_t id = IdOf(font);
  Record({"GdipDeleteFont", {}, "", 0, {id}, 0});
  if (Find(id, {Kind::kFont}) != nullptr) S().objects.erase(id);
}

GpStringFormat* GdipCreateStringFormat(int32_t flags, int32_t language) {
  ZQ_LOCK;
  const uint32_t id = NewObject(Object{Kind::kFormat});
  Record({"GdipCreateStringFormat", {static_cast<double>(flags), static_cast<double>(language)}, "", id, {}, 0});
  return HandleOf<GpStringFormat>(id);
}

void GdipSetStringFormatAlign(GpStringFormat* format, int32_t align) {
  ZQ_LOCK;
  Object* f = Find(IdOf(format), {Kind::kFormat});
  if (f != nullptr) f->align = align;
  Record({"GdipSetStringFormatAlign", {static_cast<double>(align)}, "", 0, {IdOf(format)}, 0});
}

void GdipDeleteStringFormat(GpStringFormat* format) {
  ZQ_LOCK;
  const uint32_t id = IdOf(format);
  Record({"GdipDeleteStringFormat", {}, "", 0, {id}, 0});
  if (Find(id, {Kind::kFormat}) != nullptr) S().objects.erase(id);
}

void GdipDrawString(GpGraphics* graphics, const char* text, const GpFont* font, DrawRectF layout,
                    const GpStringFormat* format, const GpBrush* brush) {
  ZQ_LOCK;
  const std::string s = text != nullptr ? text : "";
  Record({"GdipDrawString",
          {static_cast<double>(layout.x), static_cast<double>(layout.y), static_cast<double>(layout.width),
           static_cast<double>(layout.height)},
          s,
          0,
          {IdOf(graphics), IdOf(font), IdOf(format), IdOf(brush)},
          DcOfGraphics(graphics)});
  Canvas* canvas = CanvasOfGraphics(graphics);
  Object* f = Find(IdOf(font), {Kind::kFont});
  Object* b = Find(IdOf(brush), {Kind::kSolid, Kind::kLinear});
  if (canvas == nullptr || f == nullptr || b == nullptr) return;
  Object* fmt = Find(IdOf(format), {Kind::kFormat});
  const int32_t scale = GlyphScale(f->size);
  const int32_t width = BuiltinTextWidth(s, f->size);
  double x = layout.x;
  if (fmt != nullptr && fmt->align == kStringAlignCenter)
    x = static_cast<double>(layout.x) + static_cast<double>(layout.width - static_cast<float>(width)) / 2.0;
  Glyphs(canvas, s, static_cast<int32_t>(std::floor(x)), static_cast<int32_t>(std::floor(layout.y)) + scale, scale,
         b->colour1);
}

// ---- Plain GDI ----

GdiObject CreateSolidBrush(ColorRef colour) {
  ZQ_LOCK;
  Object b{Kind::kGdiBrush};
  b.colour1 = GdiToArgb(colour);
  const uint32_t id = NewObject(b);
  Record({"CreateSolidBrush", {static_cast<double>(colour)}, "", id, {}, 0});
  return id;
}

GdiObject CreatePen(int32_t style, int32_t width, ColorRef colour) {
  ZQ_LOCK;
  Object p{Kind::kGdiPen};
  p.colour1 = GdiToArgb(colour);
  const uint32_t id = NewObject(p);
  Record({"CreatePen",
          {static_cast<double>(style), static_cast<double>(width), static_cast<double>(colour)},
          "",
          id,
          {},
          0});
  return id;
}

GdiObject CreateFontIndirectA(const LogFontA* font) {
  ZQ_LOCK;
  if (font == nullptr) {
    Record({"CreateFontIndirectA", {}, "", 0, {}, 0});
    return 0;
  }
  char face[33];
  std::memcpy(face, font->faceName, 32);
  face[32] = '\0';
  Object f{Kind::kGdiFont};
  f.size = static_cast<float>(font->height < 0 ? -static_cast<int64_t>(font->height) : font->height);
  const uint32_t id = NewObject(f);
  Record({"CreateFontIndirectA",
          {static_cast<double>(font->height), static_cast<double>(font->width), static_cast<double>(font->weight)},
          face,
          id,
          {},
          0});
  return id;
}

GdiObject SelectObject(DeviceContext dc, GdiObject object) {
  ZQ_LOCK;
  const uint32_t id = static_cast<uint32_t>(object);
  Record({"SelectObject", {}, "", 0, {id}, dc});
  auto it = S().dcs.find(dc);
  if (it == S().dcs.end()) return 0;
  if (object == kStockPen || Find(id, {Kind::kGdiPen}) != nullptr) {
    const GdiObject previous = it->second.pen;
    it->second.pen = object;
    return previous;
  }
  if (object == kStockFont || Find(id, {Kind::kGdiFont}) != nullptr) {
    const GdiObject previous = it->second.font;
    it->second.font = object;
    return previous;
  }
  return 0;
}

void DeleteObject(GdiObject object) {
  ZQ_LOCK;
  const uint32_t id = static_cast<uint32_t>(object);
  Record({"DeleteObject", {}, "", 0, {id}, 0});
  if (Find(id, {Kind::kGdiBrush, Kind::kGdiPen, Kind::kGdiFont}) != nullptr) S().objects.erase(id);
}

void MoveToEx(DeviceContext dc, int32_t x, int32_t y) {
  ZQ_LOCK;
  Record({"MoveToEx", {static_cast<double>(x), static_cast<double>(y)}, "", 0, {}, dc});
  auto it = S().dcs.find(dc);
  if (it != S().dcs.end()) it->second.position = {x, y};
}

void LineTo(DeviceContext dc, int32_t x, int32_t y) {
  ZQ_LOCK;
  auto it = S().dcs.find(dc);
  Record({"LineTo",
          {static_cast<double>(x), static_cast<double>(y)},
          "",
          0,
          {it != S().dcs.end() ? static_cast<uint32_t>(it->second.pen) : 0u},
          dc});
  if (it == S().dcs.end()) return;
  Argb colour = 0xFF000000u;
  if (it->second.pen != kStockPen) {
    Object* p = Find(static_cast<uint32_t>(it->second.pen), {Kind::kGdiPen});
    if (p == nullptr) return;
    colour = p->colour1;
  }
  Line(CanvasOf(dc), colour, it->second.position.x, it->second.position.y, x, y, false);  // GDI leaves the end out
  it->second.position = {x, y};
}

void FillRect(DeviceContext dc, const DrawRect* rect, GdiObject brush) {
  ZQ_LOCK;
  DrawOp op{"FillRect", {}, "", 0, {static_cast<uint32_t>(brush)}, dc};
  if (rect != nullptr)
    op.args = {static_cast<double>(rect->left), static_cast<double>(rect->top), static_cast<double>(rect->right),
               static_cast<double>(rect->bottom)};
  Record(op);
  Canvas* canvas = CanvasOf(dc);
  Object* b = Find(static_cast<uint32_t>(brush), {Kind::kGdiBrush});
  if (canvas == nullptr || b == nullptr || rect == nullptr) return;
  // A rectangle given upside down (top below bottom) is drawn over the same pixels.
  FillSpan(canvas, *b, std::min(rect->left, rect->right), std::min(rect->top, rect->bottom),
           std::max(rect->left, rect->right), std::max(rect->top, rect->bottom));
}

void SetTextColor(DeviceContext dc, ColorRef colour) {
  ZQ_LOCK;
  Record({"SetTextColor", {static_cast<double>(colour)}, "", 0, {}, dc});
  auto it = S().dcs.find(dc);
  if (it != S().dcs.end()) it->second.textColour = colour;
}

void SetBkMode(DeviceContext dc, int32_t mode) {
  ZQ_LOCK;
  Record({"SetBkMode", {static_cast<double>(mode)}, "", 0, {}, dc});
  auto it = S().dcs.find(dc);
  if (it != S().dcs.end()) it->second.bkMode = mode;
}

void SetTextAlign(DeviceContext dc, int32_t align) {
  ZQ_LOCK;
  Record({"SetTextAlign", {static_cast<double>(align)}, "", 0, {}, dc});
  auto it = S().dcs.find(dc);
  if (it != S().dcs.end()) it->second.textAlign = align;
}

void TextOutA(DeviceContext dc, int32_t x, int32_t y, const char* text, int32_t length) {
  ZQ_LOCK;
  const std::string s =
      (text != nullptr && length > 0) ? std::string(text, static_cast<size_t>(length)) : std::string();
  auto it = S().dcs.find(dc);
  Record({"TextOutA",
          {static_cast<double>(x), static_cast<double>(y)},
          s,
          0,
          {it != S().dcs.end() ? static_cast<uint32_t>(it->second.font) : 0u},
          dc});
  if (it == S().dcs.end()) return;
  float size = 10.0f;
  Object* f = Find(static_cast<uint32_t>(it->second.font), {Kind::kGdiFont});
  if (f != nullptr) size = f->size;
  const int32_t width = BuiltinTextWidth(s, size);
  int32_t left = x;
  if ((it->second.textAlign & 6) == 6)
    left = x - width / 2;
  else if ((it->second.textAlign & 6) == 2)
    left = x - width;
  Glyphs(CanvasOf(dc), s, left, y + 1, GlyphScale(size), GdiToArgb(it->second.textColour));
}

}  // namespace platform
