// The level panel's painting: background, zero line, one bar per displayed level and the label of
// the shown level, with plain GDI (render mode 0) or GDI+ (1, and 2 with high-quality rendering).
// Painting also writes a pending store.
#include <cstdio>
#include <cstring>

#include "common/signal.h"
#include "panels/multi_levels/multi_levels_panel.h"
#include "platform/draw.h"

namespace multi_levels {

namespace {

// Pixel coordinates are kept within a range every drawing layer takes without overflow.
constexpr int32_t kCoordinateLimit = 1 << 24;

// Takes 64 bits so that products can be formed wide and limited before they are narrowed. 1 << 24
// is also exact as a float, which keeps the comparisons in BarTop exact.
int32_t ClampCoordinate(int64_t v) {
  return static_cast<int32_t>(v < -kCoordinateLimit ? -kCoordinateLimit
                                                    : (v > kCoordinateLimit ? kCoordinateLimit : v));
}

}  // namespace

// Sets the vertical mapping that BarExtent's callers, BarTop and the mouse handlers share: range_,
// scale_ (pixels per level unit), lower_ and zero_line_. Mouse editing therefore works with the
// scale of the last painting.
void GuiModule::ComputeScale() {
  // Draw editing and the Fix_Y display modes (4 and up) keep the axis on the limits, so it does
  // not move while levels change.
  if (edit_mode_ == 1 || display_mode_ >= 4) {
    lower_ = minimum_;
    upper_ = maximum_;
  } else {
    // Starting both ends at 0 keeps the zero line inside the range. All sixteen levels count here,
    // including those not displayed.
    lower_ = upper_ = 0.0f;
    for (float level : levels_) {
      if (level > upper_)
        upper_ = level;
      else if (level < lower_)
        lower_ = level;
    }
    // Small levels must not fill the whole height: the top is at least 1.0 (10 V), or the maximum
    // when that is lower. With a maximum of 0.5 and a highest level of 0.2, upper_ becomes 0.5.
    if (maximum_ >= 1.0f) {
      if (upper_ < 1.0f) upper_ = 1.0f;
    } else if (upper_ < maximum_) {
      upper_ = maximum_;
    }
  }
  range_ = upper_ - lower_;
  // An empty range would divide by zero, so it gets a scale of 1.
  scale_ = range_ == 0.0f ? 1.0f : static_cast<float>(height_) / range_;
  // Example: height 200 and a range of -1 to 1 give scale 100 and a zero line at 200 - 100 = 100.
  zero_line_ = ClampCoordinate(zq::TruncateToInt(static_cast<float>(height_) + lower_ * scale_));
}

// Example: a panel 200 wide with 16 bars has columns of 12.5; position 3 gives x0 = 37, bar = 12
// and gap = 2. Mode 0 then spans 37 to 50, mode 1 spans 37 to 49 and mode 2 spans 39 to 46.
void GuiModule::BarExtent(int32_t position, float columnWidth, int32_t* left, int32_t* right) const {
  const int32_t x0 = zq::TruncateToInt(static_cast<float>(position) * columnWidth);
  const int32_t bar = zq::TruncateToInt(columnWidth);
  const int32_t gap = bar / 6;
  // The low two bits hold the gap style; bit 2 is the Fix_Y choice that ComputeScale uses, so mode
  // 5 draws its bars like mode 1.
  switch (display_mode_ & 3) {
    case 1:
      *left = x0;
      *right = zq::TruncateToInt(static_cast<float>(position + 1) * columnWidth - 1.0f);
      break;
    case 2:
      *left = x0 + gap;
      *right = x0 + bar - gap - 1;
      break;
    default:  // 0, and 3 which no list entry gives
      *left = x0;
      *right = x0 + bar + 1;
      break;
  }
}

// Pixel rows grow downwards: with the zero line at 100 and scale 100, level 0.25 gives 75 and
// level -0.25 gives 125, below the line.
int32_t GuiModule::BarTop(int32_t level) const {
  const float top = static_cast<float>(zero_line_) - levels_[level] * scale_;
  // A level that does not fit the integers (or is not a number) draws to the edge of the range.
  if (!(top > -static_cast<float>(kCoordinateLimit))) return top > 0.0f ? kCoordinateLimit : -kCoordinateLimit;
  if (!(top < static_cast<float>(kCoordinateLimit))) return kCoordinateLimit;
  return zq::TruncateToInt(top);
}

// The shown level's name as plain text and its value in volts, or "Level n: value"; a name too
// long for the label is cut so that the value always shows.
void GuiModule::FormatLabel(char* label) const {
  // Levels are kept in units of 10 V, so 0.5 is shown as 5.0000.
  const double volts = static_cast<double>(levels_[shown_index_] * 10.0f);
  const char* name = names_[shown_index_];
  if (name[0] == '\0') {
    std::snprintf(label, kLabelCapacity, "Level %1.0f: %3.4f", static_cast<double>(shown_index_ + 1), volts);
    return;
  }
  char value[kLabelCapacity];
  std::snprintf(value, sizeof value, " %3.4f", volts);
  const size_t value_length = std::strlen(value);
  size_t name_length = std::strlen(name);
  // Room for the name is what the value and the terminating zero leave over; the test keeps the
  // unsigned subtraction from wrapping.
  const size_t room = kLabelCapacity - 1 > value_length ? kLabelCapacity - 1 - value_length : 0;
  if (name_length > room) name_length = room;
  std::memcpy(label, name, name_length);
  std::memcpy(label + name_length, value, value_length + 1);  // fits: name_length <= room
}

// The order matters: the size feeds ComputeScale, and its results feed both renderers.
void GuiModule::DrawPanel(int32_t deviceContext, PanelArea* area) {
  // Cleared even without an area, so that the next RepaintStep asks the host for a painting again.
  repaint_counter_ = 0;
  if (area == nullptr) return;
  width_ = area->width;
  height_ = area->height;
  ComputeScale();
  const int32_t count = ShownCount();
  const int32_t start = ShownStart();
  if (render_mode_ == 0)
    DrawGdi(deviceContext, count, start);
  else
    DrawGdiplus(deviceContext, count, start);
  // Edits only mark the store with 2; writing it here folds several mouse moves between two
  // paintings into one text update. Without an area the mark stays for the next painting.
  if (store_pending_ == 2) writeLevelStore();
  store_pending_ = 0;
}

void GuiModule::DrawGdi(int32_t dc, int32_t count, int32_t start) {
  const int32_t w = ClampCoordinate(width_), h = ClampCoordinate(height_);
  if (bg_colour_ != -1) {
    const platform::GdiObject brush = platform::CreateSolidBrush(static_cast<platform::ColorRef>(bg_colour_));
    // FillRect leaves out the right and bottom edges, so the extra pixel makes the fill reach
    // column w and row h.
    const platform::DrawRect rect = {0, 0, w + 1, h + 1};
    platform::FillRect(dc, &rect, brush);
    platform::DeleteObject(brush);
  }

  const platform::GdiObject pen =
      platform::CreatePen(platform::kPenSolid, 1, static_cast<platform::ColorRef>(bar_colour_));
  const platform::GdiObject previous_pen = platform::SelectObject(dc, pen);
  platform::MoveToEx(dc, 0, zero_line_);
  platform::LineTo(dc, w, zero_line_);
  // The old pen goes back first, because GDI objects must not be deleted while selected into a
  // device context.
  platform::SelectObject(dc, previous_pen);
  platform::DeleteObject(pen);

  const platform::GdiObject bars = platform::CreateSolidBrush(static_cast<platform::ColorRef>(bar_colour_));
  const float column = count > 0 ? static_cast<float>(width_) / static_cast<float>(count) : 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    int32_t left, right;
    BarExtent(i, column, &left, &right);
    // Passed as they are: for a negative level the top lies below the bottom.
    const platform::DrawRect rect = {left, BarTop(start + i), right, zero_line_};
    platform::FillRect(dc, &rect, bars);
  }
  platform::DeleteObject(bars);

  if (shown_index_ >= 0 && shown_index_ < kLevels && text_colour_ != -1) {
    char label[kLabelCapacity];
    FormatLabel(label);
    platform::LogFontA logFont;
    std::memset(&logFont, 0, sizeof logFont);
    // A negative height asks GDI for a character height of 10 pixels rather than a cell height.
    logFont.height = -10;
    std::memcpy(logFont.faceName, "Terminal", sizeof "Terminal");
    const platform::GdiObject font = platform::CreateFontIndirectA(&logFont);
    const platform::GdiObject previous_font = platform::SelectObject(dc, font);
    platform::SetTextColor(dc, static_cast<platform::ColorRef>(text_colour_));
    platform::SetBkMode(dc, platform::kBkTransparent);
    platform::SetTextAlign(dc, platform::kTextAlignCenterTop);
    platform::TextOutA(dc, w / 2, 0, label, static_cast<int32_t>(std::strlen(label)));
    platform::SelectObject(dc, previous_font);
    platform::DeleteObject(font);
    // The alignment belongs to the device context and would otherwise still be centred for
    // whatever is drawn there next.
    platform::SetTextAlign(dc, platform::kTextAlignLeftTop);
  }
}

void GuiModule::DrawGdiplus(int32_t dc, int32_t count, int32_t start) {
  const int32_t w = ClampCoordinate(width_), h = ClampCoordinate(height_);
  platform::GpGraphics* graphics = platform::GdipCreateFromHDC(dc);
  if (render_mode_ > 1) {
    platform::GdipSetSmoothingMode(graphics, platform::kSmoothingAntiAlias);
    platform::GdipSetPixelOffsetMode(graphics, platform::kPixelOffsetHighQuality);
    platform::GdipSetInterpolationMode(graphics, platform::kInterpolationHighQualityBicubic);
  }
  if (bg_colour_ != -1) {
    platform::GpBrush* brush = platform::GdipCreateSolidFill(bg_blend_);
    platform::GdipFillRectangleI(graphics, brush, 0, 0, w + 1, h + 1);
    platform::GdipDeleteBrush(brush);
  }
  platform::GpPen* pen = platform::GdipCreatePen1(bar_blend_, 1.0f, platform::kUnitWorld);
  platform::GdipDrawLineI(graphics, pen, 0, zero_line_, w, zero_line_);

  const float column = count > 0 ? static_cast<float>(width_) / static_cast<float>(count) : 0.0f;
  // Held in 64 bits so that the percentage products below cannot overflow before they are clamped.
  const int64_t bar = zq::TruncateToInt(column);
  // Below 1000 the gradient's x length is a percentage of one bar, from 1000 on a percentage of
  // the panel. With a width of 320 and 16 bars, 65 gives 20 * 65 / 100 = 13 pixels and 1050 gives
  // 160.
  const int32_t sx = ClampCoordinate(shading_x_ < 1000 ? bar * shading_x_ / 100
                                                       : (static_cast<int64_t>(shading_x_) - 1000) * width_ / 100);
  // The y length is a percentage of the panel height in both ranges; the choice at 1000 only
  // changes where the gradient starts.
  const int32_t sy = ClampCoordinate(shading_y_ < 1000 ? static_cast<int64_t>(height_) * shading_y_ / 100
                                                       : (static_cast<int64_t>(shading_y_) - 1000) * height_ / 100);
  for (int32_t i = 0; i < count; ++i) {
    int32_t left, right;
    BarExtent(i, column, &left, &right);
    const int32_t top = BarTop(start + i);
    platform::DrawPoint p1 = {left, top};
    // A shading spread over the panel starts at the panel's edge for every bar, so the bars show
    // parts of one common gradient instead of each starting its own.
    if (shading_x_ >= 1000) p1.x = 0;
    if (shading_y_ >= 1000) p1.y = 0;
    const platform::DrawPoint p2 = {p1.x + sx, p1.y + sy};
    // A gradient without length cannot be made: such a bar is filled with its own colour.
    platform::GpBrush* brush = nullptr;
    if (sx != 0 || sy != 0) {
      brush = platform::GdipCreateLineBrushI(p1, p2, bar_blend_, shading_blend_, platform::kWrapTile);
      // Beyond its length the gradient repeats mirrored, so the colours run back instead of
      // jumping at each seam.
      platform::GdipSetLineWrapMode(brush, platform::kWrapTileFlipX);
    }
    if (brush == nullptr) brush = platform::GdipCreateSolidFill(bar_blend_);
    // GDI+ takes a corner and a size, so the upper edge and a positive height are worked out for
    // both signs. With the zero line at 100, a top of 125 gives y = 100 and height 25.
    const int32_t y = top < zero_line_ ? top : zero_line_;
    const int32_t height = top < zero_line_ ? zero_line_ - top : top - zero_line_;
    platform::GdipFillRectangleI(graphics, brush, left, y, right - left, height);
    platform::GdipDeleteBrush(brush);
  }

  if (shown_index_ >= 0 && shown_index_ < kLevels && text_colour_ != -1) {
    char label[kLabelCapacity];
    FormatLabel(label);
    // The quality settings made for the bars are undone before the label is drawn.
    platform::GdipSetSmoothingMode(graphics, platform::kSmoothingDefault);
    platform::GdipSetPixelOffsetMode(graphics, platform::kPixelOffsetDefault);
    platform::GdipSetInterpolationMode(graphics, platform::kInterpolationDefault);
    platform::GpFontFamily* family = platform::GdipCreateFontFamilyFromName("Arial");
    platform::GpFont* font = platform::GdipCreateFont(family, 10.0f, platform::kFontStyleRegular, platform::kUnitPixel);
    platform::GpStringFormat* format = platform::GdipCreateStringFormat(0, 0);
    platform::GdipSetStringFormatAlign(format, platform::kStringAlignCenter);
    platform::GpBrush* brush = platform::GdipCreateSolidFill(text_blend_);
    // The width centres the text over the panel; a height of 0 sets no lower bound for it.
    const platform::DrawRectF layout = {0.0f, 0.0f, static_cast<float>(width_), 0.0f};
    platform::GdipDrawString(graphics, label, font, layout, format, brush);
    platform::GdipDeleteBrush(brush);
    platform::GdipDeleteStringFormat(format);
    platform::GdipDeleteFont(font);
    platform::GdipDeleteFontFamily(family);
  }
  platform::GdipDeletePen(pen);
  platform::GdipDeleteGraphics(graphics);
}

}  // namespace multi_levels
