// The panel of ZQ_GUI_Multi_Levels_x16: the sixteen levels while the user edits them, the display
// settings from the panel pins, and the exchange with the "Data_Store" text.
#pragma once

#include <cstdint>

#include "common/xor_add_random.h"
#include "panels/multi_levels/multi_levels_pins.h"
#include "sdk/SEGUI_base.h"

namespace multi_levels {

// The generator shared by every level panel in the process, seeded by the first Startup.
struct SharedRandom {
  zq::XorAddRandom state{0xAB89EFCDu, 0x45320167u};
  bool seeded = false;
};
SharedRandom& ProcessRandom();

class GuiModule : public SEGUI_base {
 public:
  GuiModule(seaudioMasterProc master, int32_t hostHandle);
  ~GuiModule() override;

  void Startup(bool indexFlag) override;
  void DrawPanel(int32_t deviceContext, PanelArea* area) override;
  void MouseDown(int32_t keyFlags, PanelPoint* point) override;
  void MouseUp(int32_t keyFlags, PanelPoint* point) override;
  void MouseMove(int32_t keyFlags, PanelPoint* point) override;
  void OnModuleMessage(int32_t, int32_t, void*) override {}
  void OnPinChange(int32_t index) override;

  static constexpr int32_t kNameCapacity = 128;
  static constexpr int32_t kLabelCapacity = 128;  // at most 127 characters

 private:
  // ---- Store exchange ----
  void readLevelStore();
  void writeLevelStore();

  // ---- Pins and derived values ----
  int32_t PinInt(int32_t pin) { return PanelPinAt(pin).GetPinInt(); }
  float PinFloat(int32_t pin) { return PanelPinAt(pin).GetPinFloat(); }
  void SetPinInt(int32_t pin, int32_t v) { PanelPinAt(pin).SetPinInt(v); }
  void SetPinFloat(int32_t pin, float v) { PanelPinAt(pin).SetPinFloat(v); }
  void ReadName(int32_t n);
  void SetResolution(int32_t resolution);
  void UpdateBackground();
  void UpdateBars();
  void UpdateText();
  void UpdateShading();
  void SetStart(int32_t value);
  void SetCount(int32_t value);
  void PullStartBack();
  void OnLimitChange(int32_t pin);
  void OnLevelValue();
  void RepaintStep();
  void Randomise();
  // The displayed levels with start and count clamped together: count 0..16, start 0..16-count.
  int32_t ShownCount() const;
  int32_t ShownStart() const;
  // The level index under x, within the displayed levels.
  int32_t IndexAt(float x) const;
  float Limited(float v) const;

  // ---- Drawing ----
  void ComputeScale();
  void BarExtent(int32_t position, float columnWidth, int32_t* left, int32_t* right) const;
  int32_t BarTop(int32_t level) const;
  void FormatLabel(char* label) const;
  void DrawGdi(int32_t dc, int32_t shownCount, int32_t shownStart);
  void DrawGdiplus(int32_t dc, int32_t shownCount, int32_t shownStart);

  float levels_[kLevels];
  float minimum_ = 0.0f;
  float maximum_ = 0.0f;
  int32_t bg_red_ = 0, bg_green_ = 0, bg_blue_ = 0, bg_alpha_ = 0;
  int32_t bar_red_ = 0, bar_green_ = 0, bar_blue_ = 0, bar_alpha_ = 0;
  int32_t text_red_ = 0, text_green_ = 0, text_blue_ = 0, text_alpha_ = 0;
  int32_t shading_red_ = 0, shading_green_ = 0, shading_blue_ = 0, shading_alpha_ = 0;
  int32_t shading_x_ = 0, shading_y_ = 0;
  int32_t bg_colour_ = 0, text_colour_ = 0, bar_colour_ = 0;  // GDI colours, -1 off
  uint32_t bg_blend_ = 0xFF000000u, bar_blend_ = 0xFF000000u, shading_blend_ = 0xFF000000u, text_blend_ = 0xFF000000u;
  int32_t display_mode_ = 0;
  int32_t edit_mode_ = 0;
  int32_t edit_resolution_ = 0;
  float resolution_factor_ = 1.0f;
  int32_t render_mode_ = 0;
  int32_t start_ = 0;
  int32_t count_ = 0;
  char names_[kLevels][kNameCapacity];
  int32_t drag_index_ = -1;
  int32_t shown_index_ = -1;
  int32_t store_pending_ = 0;
  int32_t width_ = 0, height_ = 0;
  float lower_ = 0.0f, upper_ = 0.0f, range_ = 0.0f, scale_ = 1.0f;
  int32_t zero_line_ = 0;
  int32_t last_x_ = 0, last_y_ = 0;
  int32_t repaint_counter_ = 0;
  int32_t pin_guard_ = 0;
  uint8_t store_guard_ = 0;
  int32_t limit_guard_ = 0;
  int32_t restoring_limit_ = 0;    // set while a refused limit is written back
  int32_t level_value_depth_ = 0;  // nesting of "Level Value" changes
  uintptr_t gdiplus_token_ = 0;
};

}  // namespace multi_levels
