// The level panel: start-up defaults, pin changes, the store exchange and mouse editing.
#include "panels/multi_levels/multi_levels_panel.h"

#include <cmath>
#include <cstring>
#include <string>

#include "common/level_store_text.h"
#include "common/signal.h"
#include "platform/draw.h"
#include "platform/ticks.h"

namespace multi_levels {

namespace {

constexpr int32_t kKeyShift = MOUSE_SHIFT;
constexpr int32_t kKeyControl = MOUSE_CONTROL;

// Packs 0x00BBGGRR, the GDI order: (64, 0, 255) gives 0xFF0040. The top byte stays 0, so a real
// colour can never equal the -1 that stands for "off".
int32_t GdiColour(int32_t r, int32_t g, int32_t b) { return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16); }

// Packs 0xAARRGGBB, the GDI+ order, with red and blue the other way round from GdiColour. The
// casts keep an alpha above 127 from being shifted into a sign bit.
uint32_t BlendColour(int32_t a, int32_t r, int32_t g, int32_t b) {
  return (static_cast<uint32_t>(a & 0xFF) << 24) | (static_cast<uint32_t>(r & 0xFF) << 16) |
         (static_cast<uint32_t>(g & 0xFF) << 8) | static_cast<uint32_t>(b & 0xFF);
}

// The edit grid of 0.00001 units: round-to-nearest(v x 100000.0) x 0.00001. The product is formed
// in double, where it is exact, so a value half-way between two grid points in decimal (1.00015 V)
// rounds from its true position, not from a product already rounded to a float.
float OnEditGrid(float v) {
  // A float's 24 significant bits times a 17-bit factor fit into the 53 of a double. Example:
  // 0.123456 gives 12345.6, rounds to 12346 and comes back as 0.12346.
  const double scaled = static_cast<double>(v) * 100000.0;
  return static_cast<float>(zq::RoundTiesEvenWhole(scaled)) * 0.00001f;
}

}  // namespace

// One generator serves every panel in the process, created at the first call; Startup seeds it
// once through the seeded flag.
SharedRandom& ProcessRandom() {
  static SharedRandom random;
  return random;
}

GuiModule::GuiModule(seaudioMasterProc master, int32_t hostHandle) : SEGUI_base(master, hostHandle) {
  for (float& level : levels_) level = 0.0f;
  for (auto& name : names_) name[0] = '\0';
  PanelHostRequest(PR_CONSTRUCT_3, 200, 100);
  PanelHostRequest(PR_CONSTRUCT_4, 1, 0);
  // The token pairs this start with the shutdown in the destructor.
  gdiplus_token_ = platform::GdiplusStartup();
}

GuiModule::~GuiModule() { platform::GdiplusShutdown(gdiplus_token_); }

void GuiModule::Startup(bool indexFlag) {
  SEGUI_base::Startup(indexFlag);
  SharedRandom& random = ProcessRandom();
  if (!random.seeded) {
    random.seeded = true;
    random.state.SeedFromTicks(platform::TickCount());
  }

  // While this is 1, OnPinChange returns at once, so the pin writes below cause no handler to run
  // on half-read settings. It also means each default has to be set in both the pin and its
  // variable.
  pin_guard_ = 1;
  // Background and text components are read unmasked because -1 switches them off; the bar and
  // shading components have no such state and are cut to 8 bits.
  bg_red_ = PinInt(PN_BG_RED);
  bg_green_ = PinInt(PN_BG_GREEN);
  bg_blue_ = PinInt(PN_BG_BLUE);
  text_red_ = PinInt(PN_TEXT_RED);
  text_green_ = PinInt(PN_TEXT_GREEN);
  text_blue_ = PinInt(PN_TEXT_BLUE);
  bar_red_ = PinInt(PN_BAR_RED) & 0xFF;
  bar_green_ = PinInt(PN_BAR_GREEN) & 0xFF;
  bar_blue_ = PinInt(PN_BAR_BLUE) & 0xFF;
  render_mode_ = PinInt(PN_FX_MODE);
  bg_alpha_ = PinInt(PN_BG_ALPHA) & 0xFF;
  bar_alpha_ = PinInt(PN_BAR_ALPHA) & 0xFF;
  text_alpha_ = PinInt(PN_TEXT_ALPHA) & 0xFF;
  shading_red_ = PinInt(PN_SHADING_RED) & 0xFF;
  shading_green_ = PinInt(PN_SHADING_GREEN) & 0xFF;
  shading_blue_ = PinInt(PN_SHADING_BLUE) & 0xFF;
  shading_alpha_ = PinInt(PN_SHADING_ALPHA) & 0xFF;
  shading_x_ = PinInt(PN_SHADING_X);
  shading_y_ = PinInt(PN_SHADING_Y);
  // Two zero lengths would give a gradient without extent, so shading starts at 65 % of a bar's
  // width.
  if (shading_x_ == 0 && shading_y_ == 0) {
    shading_x_ = 65;
    SetPinInt(PN_SHADING_X, 65);
  }

  // The limit pins are in volts, the variables in units of 10 V: a pin value of 5 becomes 0.5.
  minimum_ = PinFloat(PN_MINIMUM) * 0.1f;
  maximum_ = PinFloat(PN_MAXIMUM) * 0.1f;
  if (minimum_ == 0.0f && maximum_ == 0.0f) {
    // A module just placed: the panel's defaults.
    SetPinFloat(PN_MINIMUM, -10.0f);
    SetPinFloat(PN_MAXIMUM, 10.0f);
    maximum_ = 1.0f;
    minimum_ = -1.0f;
    bar_red_ = 64;
    SetPinInt(PN_BAR_RED, 64);
    shading_red_ = 255;
    SetPinInt(PN_SHADING_RED, 255);
    text_red_ = text_green_ = text_blue_ = 255;
    SetPinInt(PN_TEXT_RED, 255);
    SetPinInt(PN_TEXT_GREEN, 255);
    SetPinInt(PN_TEXT_BLUE, 255);
    text_alpha_ = bar_alpha_ = bg_alpha_ = shading_alpha_ = 255;
    SetPinInt(PN_TEXT_ALPHA, 255);
    SetPinInt(PN_BAR_ALPHA, 255);
    SetPinInt(PN_BG_ALPHA, 255);
    SetPinInt(PN_SHADING_ALPHA, 255);
    render_mode_ = 1;
    SetPinInt(PN_FX_MODE, 1);
  }
  // The packed colours are derived only now, after the defaults may have replaced their
  // components.
  UpdateBars();
  UpdateBackground();
  UpdateText();
  UpdateShading();

  display_mode_ = PinInt(PN_DISPLAY_MODE);
  edit_mode_ = PinInt(PN_EDIT_MODE);
  SetResolution(PinInt(PN_RESOLUTION));
  for (int32_t n = 0; n < kLevels; ++n) ReadName(n);
  const int32_t start = PinInt(PN_START);
  const int32_t count = PinInt(PN_COUNT);
  start_ = zq::ClampInt(start, 0, kLevels - 1);
  count_ = zq::ClampInt(count, 0, kLevels);

  pin_guard_ = 0;
  // Written with the guard already off, so that the pin change brings the 16 into count_ through
  // SetCount.
  if (count == 0) SetPinInt(PN_COUNT, 16);
  // Must follow the reading of the limits, which stay in force when the store is empty, too short
  // or holds no valid range.
  readLevelStore();
  store_pending_ = 0;
}

// ---- Derived values ----

void GuiModule::ReadName(int32_t n) {
  // Copied with bounds; a longer name is cut at the capacity.
  PanelPinAt(PN_NAME_FIRST + n).GetPinText(names_[n], kNameCapacity);
  // Guarantees a terminated name for the string functions in FormatLabel.
  names_[n][kNameCapacity - 1] = '\0';
}

// The factor scales a drag in Single mode: 1 moves a level by one pixel's worth per pixel, 0.05 by
// a twentieth. MouseMove replaces it with a fixed step when the resolution is 2.
void GuiModule::SetResolution(int32_t resolution) {
  edit_resolution_ = resolution;
  resolution_factor_ = resolution == 0 ? 1.0f : 0.05f;
}

void GuiModule::UpdateBackground() {
  // One component at -1 is enough to switch the background off. Both renderers test bg_colour_ for
  // this, not the blend value.
  const bool off = bg_red_ == -1 || bg_green_ == -1 || bg_blue_ == -1;
  bg_colour_ = off ? -1 : GdiColour(bg_red_, bg_green_, bg_blue_);
  bg_blend_ = off ? 0u : BlendColour(bg_alpha_, bg_red_, bg_green_, bg_blue_);
}

void GuiModule::UpdateBars() {
  bar_colour_ = GdiColour(bar_red_, bar_green_, bar_blue_);
  bar_blend_ = BlendColour(bar_alpha_, bar_red_, bar_green_, bar_blue_);
}

void GuiModule::UpdateText() {
  const bool off = text_red_ == -1 || text_green_ == -1 || text_blue_ == -1;
  text_colour_ = off ? -1 : GdiColour(text_red_, text_green_, text_blue_);
  text_blend_ = off ? 0u : BlendColour(text_alpha_, text_red_, text_green_, text_blue_);
}

void GuiModule::UpdateShading() {
  shading_blend_ = BlendColour(shading_alpha_, shading_red_, shading_green_, shading_blue_);
}

int32_t GuiModule::ShownCount() const { return zq::ClampInt(count_, 0, kLevels); }
// Keeps the displayed run inside the sixteen levels even before the start pin has been corrected:
// a start of 12 with 8 shown gives 8.
int32_t GuiModule::ShownStart() const { return zq::ClampInt(start_, 0, kLevels - ShownCount()); }

// Needs a positive width and at least one shown level, which the mouse handlers check first.
// Example: width 320, 8 shown from index 4, x = 100: 100 / 40 + 4 = 6.5, so index 6. The clamp
// catches positions outside the panel.
int32_t GuiModule::IndexAt(float x) const {
  const int32_t count = ShownCount();
  const int32_t start = ShownStart();
  const float column = static_cast<float>(width_) / static_cast<float>(count);
  const int32_t index = zq::TruncateToInt(x / column + static_cast<float>(start));
  return zq::ClampInt(index, start, start + count - 1);
}

float GuiModule::Limited(float v) const {
  if (v > maximum_) return maximum_;
  if (v < minimum_) return minimum_;
  return v;
}

void GuiModule::RepaintStep() {
  // Only the first call after a painting reaches the host; DrawPanel resets the counter, so a
  // burst of changes asks for one repaint.
  if (repaint_counter_++ == 0) PanelHostRequest(PR_REPAINT);
}

void GuiModule::SetStart(int32_t value) {
  start_ = zq::ClampInt(value, 0, kLevels - 1);
  PullStartBack();
}

void GuiModule::SetCount(int32_t value) {
  count_ = zq::ClampInt(value, 0, kLevels);
  PullStartBack();
}

void GuiModule::PullStartBack() {
  // Only the pin is written; start_ follows when that change arrives in SetStart. With start 12
  // and count 8 the pin gets 8, and as 8 + 8 no longer exceeds 16 the exchange ends there.
  if (start_ + count_ > kLevels) SetPinInt(PN_START, kLevels - count_);
}

// ---- Pin changes ----

void GuiModule::OnPinChange(int32_t index) {
  if (pin_guard_ == 1) return;
  switch (index) {
    case PN_DATA_STORE: readLevelStore(); break;
    case PN_BG_RED:
      bg_red_ = PinInt(index);
      UpdateBackground();
      break;
    case PN_BG_GREEN:
      bg_green_ = PinInt(index);
      UpdateBackground();
      break;
    case PN_BG_BLUE:
      bg_blue_ = PinInt(index);
      UpdateBackground();
      break;
    case PN_BG_ALPHA:
      bg_alpha_ = PinInt(index) & 0xFF;
      UpdateBackground();
      break;
    case PN_BAR_RED:
      bar_red_ = PinInt(index) & 0xFF;
      UpdateBars();
      break;
    case PN_BAR_GREEN:
      bar_green_ = PinInt(index) & 0xFF;
      UpdateBars();
      break;
    case PN_BAR_BLUE:
      bar_blue_ = PinInt(index) & 0xFF;
      UpdateBars();
      break;
    case PN_BAR_ALPHA:
      bar_alpha_ = PinInt(index) & 0xFF;
      UpdateBars();
      break;
    case PN_TEXT_RED:
      text_red_ = PinInt(index);
      UpdateText();
      break;
    case PN_TEXT_GREEN:
      text_green_ = PinInt(index);
      UpdateText();
      break;
    case PN_TEXT_BLUE:
      text_blue_ = PinInt(index);
      UpdateText();
      break;
    case PN_TEXT_ALPHA:
      text_alpha_ = PinInt(index) & 0xFF;
      UpdateText();
      break;
    case PN_SHADING_RED:
      shading_red_ = PinInt(index) & 0xFF;
      UpdateShading();
      break;
    case PN_SHADING_GREEN:
      shading_green_ = PinInt(index) & 0xFF;
      UpdateShading();
      break;
    case PN_SHADING_BLUE:
      shading_blue_ = PinInt(index) & 0xFF;
      UpdateShading();
      break;
    case PN_SHADING_ALPHA:
      shading_alpha_ = PinInt(index) & 0xFF;
      UpdateShading();
      break;
    case PN_SHADING_X: shading_x_ = PinInt(index); break;
    case PN_SHADING_Y: shading_y_ = PinInt(index); break;
    case PN_DISPLAY_MODE: display_mode_ = PinInt(index); break;
    case PN_EDIT_MODE: edit_mode_ = PinInt(index); break;
    case PN_FX_MODE: render_mode_ = PinInt(index); break;
    case PN_RESOLUTION: SetResolution(PinInt(index)); break;
    case PN_MINIMUM:
    case PN_MAXIMUM:
      // Set while readLevelStore writes the limit pins itself; those values are already in place
      // and must not mark the store as changed.
      if (limit_guard_ != 0) return;
      OnLimitChange(index);
      break;
    case PN_START: SetStart(PinInt(index)); break;
    case PN_COUNT: SetCount(PinInt(index)); break;
    case PN_LEVEL_VALUE:
      // Without a shown level there is no element to write, and -1 must not be used as an index.
      if (shown_index_ == -1) return;
      OnLevelValue();
      break;
    default:
      if (index >= PN_NAME_FIRST && index <= PN_NAME_LAST) {
        ReadName(index - PN_NAME_FIRST);
        break;
      }
      // Pins not handled here leave without a repaint.
      return;
  }
  RepaintStep();
}

// A new minimum must stay below the maximum and a new maximum above the minimum; a value that
// would cross is refused by writing the previous one back.
void GuiModule::OnLimitChange(int32_t pin) {
  const bool isMinimum = pin == PN_MINIMUM;
  float& limit = isMinimum ? minimum_ : maximum_;
  const float previous = limit;
  limit = PinFloat(pin) * 0.1f;
  // The limits are part of the store text, so a new limit has to be saved too. Levels already
  // outside it stay as they are until they are edited.
  store_pending_ = 2;
  if (restoring_limit_ != 0) return;  // the write-back of a refused value: taken as it is
  // Whichever limit moved, the pair is refused when the minimum is not below the maximum (NaN too).
  const bool crossed = !(minimum_ < maximum_);
  if (!crossed) return;
  // The write-back enters this method again through OnPinChange; the flag ends that inner call
  // early. Example: with limits of -10 V and 10 V, a minimum of 12 V gives 1.2, which is not below
  // 1.0, and -10 is written back.
  restoring_limit_ = 1;
  SetPinFloat(pin, previous * 10.0f);
  restoring_limit_ = 0;
  // Restores the exact value, since the inner call read it back through volts and may have rounded
  // it.
  limit = previous;
}

void GuiModule::OnLevelValue() {
  float v = PinFloat(PN_LEVEL_VALUE) * 0.1f;
  const bool below = v < minimum_;
  const bool above = !below && v > maximum_;
  if (below) v = minimum_;
  if (above) v = maximum_;
  // The limited value is written back once; the change that follows sets the level from it
  // (not limited and written back a second time). The level then ends at the limit itself,
  // not at the limit taken through volts and back.
  if ((below || above) && level_value_depth_ == 0) {
    // Example: 15 V with a maximum of 10 V makes v 1.0 and writes 10 to the pin; the inner call
    // sees a depth of 1 and writes nothing back.
    ++level_value_depth_;
    SetPinFloat(PN_LEVEL_VALUE, v * 10.0f);
    --level_value_depth_;
  }
  levels_[shown_index_] = v;
  store_pending_ = 2;
}

// ---- Store exchange ----

void GuiModule::readLevelStore() {
  const std::string text = PanelPinAt(PN_DATA_STORE).GetPinText();
  // An empty store is filled at once with zero levels and the current limits, without waiting for
  // a painting.
  if (text.empty()) {
    for (float& level : levels_) level = 0.0f;
    drag_index_ = shown_index_ = -1;
    writeLevelStore();
    return;
  }
  if (store_guard_ != 0) return;
  // A store shorter than a full one gives 0.0 for the levels it does not reach and leaves the
  // limits as they are; limits that are not a valid range are not taken either.
  zq::LevelStoreText store;
  for (float& level : store.levels) level = 0.0f;
  store.minimum = minimum_;
  store.maximum = maximum_;
  size_t length = 0;
  while (length < text.size() && text[length] != '\0') ++length;
  store.Unpack(text.data(), length);
  std::memcpy(levels_, store.levels, sizeof levels_);
  if (std::isfinite(store.minimum) && std::isfinite(store.maximum) && store.minimum < store.maximum) {
    minimum_ = store.minimum;
    maximum_ = store.maximum;
  }
  // Levels and store now agree; an edit that was still waiting to be written is replaced by what
  // was read.
  store_pending_ = 0;
  limit_guard_ = 1;
  SetPinFloat(PN_MINIMUM, minimum_ * 10.0f);
  SetPinFloat(PN_MAXIMUM, maximum_ * 10.0f);
  limit_guard_ = 0;
  // Hides the label and ends a drag in Single mode, because the levels it referred to have been
  // replaced.
  drag_index_ = shown_index_ = -1;
  RepaintStep();
}

void GuiModule::writeLevelStore() {
  zq::LevelStoreText store;
  std::memcpy(store.levels, levels_, sizeof levels_);
  store.minimum = minimum_;
  store.maximum = maximum_;
  char text[zq::LevelStoreText::kLength + 1];
  store.Pack(text);
  // Keeps the panel from reading back its own text, which would clear shown_index_ and drag_index_
  // in the middle of an edit.
  store_guard_ = 1;
  pin_guard_ = 1;
  PanelPinAt(PN_DATA_STORE).SetPinText(text);
  // Ends at 0 whatever it was before, so a call from within a guarded stretch would lift that
  // guard as well.
  pin_guard_ = 0;
  store_guard_ = 0;
}

// ---- Mouse ----

void GuiModule::Randomise() {
  zq::XorAddRandom& random = ProcessRandom().state;
  for (float& level : levels_) {
    const float r = random.Draw01();
    // Maps the draw onto the limits: from -1 to 1, a draw of 0.25 gives -0.5. Levels that are not
    // displayed are changed too.
    level = minimum_ + (maximum_ - minimum_) * r;
  }
  store_pending_ = 2;
  RepaintStep();
}

void GuiModule::MouseDown(int32_t keyFlags, PanelPoint* point) {
  if (point == nullptr) return;
  // Both keys have to be down. The mouse is not captured in this case, so moving on does not edit
  // anything.
  if ((keyFlags & (kKeyShift | kKeyControl)) == (kKeyShift | kKeyControl)) {
    Randomise();
    return;
  }
  // No level is under the pointer while nothing is displayed or the panel has no size yet.
  if (ShownCount() == 0 || width_ <= 0 || height_ <= 0) return;
  const int32_t index = IndexAt(static_cast<float>(point->x));
  drag_index_ = shown_index_ = index;
  // The starting point for the first relative step in MouseMove.
  last_x_ = point->x;
  last_y_ = point->y;
  PanelHostRequest(PR_CAPTURE_MOUSE, 0, 0, point);
  if (edit_mode_ == 1) {
    const float h = static_cast<float>(height_);
    // The inverse of the drawing scale: with height 200, range 2 and lower_ -1, y = 50 gives 0.01
    // * 150 - 1 = 0.5. It is not limited here; the pin change caused below does that in
    // OnLevelValue.
    levels_[index] = range_ / h * static_cast<float>(static_cast<int64_t>(height_) - point->y) + lower_;
    store_pending_ = 2;
  }
  SetPinFloat(PN_LEVEL_VALUE, levels_[shown_index_] * 10.0f);
  PanelHostRequest(PR_REPAINT);
}

void GuiModule::MouseMove(int32_t keyFlags, PanelPoint* point) {
  if (point == nullptr) return;
  if (PanelHostRequest(PR_MOUSE_CAPTURED, 0, 0, point) == 0) return;
  if (ShownCount() == 0 || width_ <= 0 || height_ <= 0) return;
  const float h = static_cast<float>(height_);
  float factor = resolution_factor_;
  int32_t resolution = edit_resolution_;
  // The keys act on local copies, so the chosen resolution returns when they are released. With
  // both held, Control decides, because resolution 2 ignores the factor.
  if ((keyFlags & kKeyControl) != 0) resolution = 2;
  if ((keyFlags & kKeyShift) != 0) factor = 0.05f;

  if (edit_mode_ == 1) {
    // A captured pointer may leave the panel; the outermost displayed level is then the one drawn.
    const int32_t x = zq::ClampInt(point->x, 0, width_ - 1);
    const int32_t index = IndexAt(static_cast<float>(x));
    drag_index_ = shown_index_ = index;
    const float v = Limited(range_ / h * static_cast<float>(static_cast<int64_t>(height_) - point->y) + lower_);
    levels_[index] = v;
    last_x_ = point->x;
    last_y_ = point->y;
    store_pending_ = 2;
    SetPinFloat(PN_LEVEL_VALUE, v * 10.0f);
    RepaintStep();
    return;
  }

  float step;
  // The level change per pixel. With range 2 and height 200 it is 0.01 (0.1 V) at Normal and
  // 0.0005 at High; Ultra always uses 0.00001 (0.1 mV), whatever the panel's size.
  if (resolution == 2)
    step = 0.00001f;
  else if (range_ != 0.0f)
    step = range_ / h * factor;
  else
    step = 1.0f;
  step = OnEditGrid(step);
  // The index is -1 when a store was read during the drag; the rest of that drag then does
  // nothing.
  if (drag_index_ < 0 || drag_index_ >= kLevels) return;
  const float moved = static_cast<float>(static_cast<int64_t>(point->y) - last_y_);
  // Pixel rows grow downwards, so moving down lowers the level: 10 pixels at a step of 0.01 take
  // off 0.1.
  float v = Limited(levels_[drag_index_] - moved * step);
  v = OnEditGrid(v);
  levels_[drag_index_] = v;
  last_x_ = point->x;
  // Each move counts from the previous one, even when the level stopped at a limit, so turning
  // back takes effect at once.
  last_y_ = point->y;
  store_pending_ = 2;
  SetPinFloat(PN_LEVEL_VALUE, v * 10.0f);
  RepaintStep();
}

void GuiModule::MouseUp(int32_t, PanelPoint* point) {
  if (PanelHostRequest(PR_MOUSE_CAPTURED, 0, 0, point) == 0) return;
  PanelHostRequest(PR_RELEASE_MOUSE, 0, 0, point);
  // shown_index_ is left alone, so the label stays visible and the "Level Value" pin still edits
  // that level.
  drag_index_ = -1;
}

}  // namespace multi_levels
