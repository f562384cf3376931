// ZQ_GUI_Multi_Levels_x16: sixteen levels drawn on a panel, sent out as sixteen constant voltages.
// The audio side unpacks the levels from the hidden "Data_Store" text the panel writes.
#include <cstring>

#include "common/level_store_text.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/numbered_names.h"
#include "common/pin_binding.h"
#include "common/signal.h"
#include "common/sleep_countdown.h"
#include "panels/multi_levels/multi_levels_panel.h"
#include "panels/multi_levels/multi_levels_pins.h"

namespace multi_levels {
namespace {

const zq::Description kDescription = {
    "ZQ_GUI_Multi_Levels_x16",
    "GUI_Multi_Levels_16_Stage_ZQ2007",
    "Multi Level Setting by GUI\n"
    "Ver:2.90\n"
    "Drag the bars to set sixteen levels; each is sent out as a constant voltage.\n"
    "Hold Shift+Ctrl and click with the left mouse button to give every level a random value.\n"
    "Set \"Shading X%\" or \"Shading Y%\" to 1000 plus a percentage to spread the shading over the "
    "whole panel instead of over each bar.",
    kInterfaceVersion,
    zq::ReplaceFlags(0x240),
    zq::ReplaceFlags(0x180)};

class Module : public SEModule_base {
 public:
  Module(seaudioMasterProc master, int32_t hostHandle) : SEModule_base(master, hostHandle) {
    std::memset(outputs_, 0, sizeof outputs_);
    std::memset(out_pins_, 0, sizeof out_pins_);
    ClearLevels();
  }

  bool DescribePin(int32_t index, SEPinProperties* properties) override {
    return zq::DescribeBound(zq::PinTableAtFirstUse<PinTable>().rows, *this, index, properties);
  }

  void Startup() override {
    SEModule_base::Startup();
    reload_ = CurrentBlockSize();
    for (int32_t n = 0; n < kLevels; ++n) out_pins_[n] = PinAt(PN_LEVEL_FIRST + n);
    ChangeProcessFunction(&Module::processLevelOutputs);
    ClearLevels();
    active_ = false;
  }

  void OnPinStatus(SEPin* pin) override {
    if (pin == nullptr) return;
    if (pin->getIndex() == PN_DATA_STORE) {
      if (store_text_ == nullptr) return;
      unpackLevels(store_text_);
      active_ = true;
      for (int32_t n = 0; n < kLevels; ++n) {
        // An output is announced when its level differs from the one it settled at, and also
        // when it was written during this period and its level has come back: its buffer then
        // holds a value the level no longer has.
        const uint32_t level = zq::LoadBits(&levels_[n]);
        const bool changed = level != zq::LoadBits(&settled_[n]);
        if (changed || (written_[n] && level != written_bits_[n])) {
          if (out_pins_[n] != nullptr) out_pins_[n]->SendStatus(PIN_ONE_CHANGE);
        }
      }
    }
    countdown_.Restart(reload_);
  }

  void OnPanelMessage(int32_t, int32_t, void*) override {}

  // Writes the changed outputs through a writing period, then asks once to sleep and does nothing
  // until the next "Data_Store" event.
  void processLevelOutputs(int32_t offset, int32_t count) {
    if (!active_) return;
    for (int32_t n = 0; n < kLevels; ++n) {
      const uint32_t level = zq::LoadBits(&levels_[n]);
      if (level == zq::LoadBits(&settled_[n]) && !written_[n]) continue;
      float* buffer = outputs_[n];
      if (buffer == nullptr) continue;
      float* out = buffer + offset;
      for (int32_t i = 0; i < count; ++i) zq::StoreBits(out + i, level);
      written_[n] = true;
      written_bits_[n] = level;
    }
    if (countdown_.CountDown(count)) {
      HostRequest(HR_SLEEP);
      active_ = false;
      for (int32_t n = 0; n < kLevels; ++n) {
        std::memcpy(&settled_[n], &levels_[n], sizeof(float));
        written_[n] = false;
      }
    }
  }

 private:
  void ClearLevels() {
    for (int32_t n = 0; n < kLevels; ++n) {
      levels_[n] = 0.0f;
      settled_[n] = 0.0f;
      written_[n] = false;
      written_bits_[n] = 0;
    }
  }

  // Levels 1 to 16 from the first 80 bytes of the store; a text too short for a level gives 0.0.
  void unpackLevels(const char* text) {
    size_t length = 0;
    while (length < zq::LevelStoreText::kLevelsLength && text[length] != '\0') ++length;
    zq::LevelStoreText store;
    for (int32_t n = 0; n < kLevels; ++n) store.levels[n] = 0.0f;
    store.minimum = store.maximum = 0.0f;
    store.Unpack(text, length);
    std::memcpy(levels_, store.levels, sizeof levels_);
  }

  const char* store_text_ = nullptr;
  float* outputs_[kLevels];
  SEPin* out_pins_[kLevels];
  float levels_[kLevels];
  float settled_[kLevels];
  bool written_[kLevels];           // written during the current period
  uint32_t written_bits_[kLevels];  // the value last written
  int32_t reload_ = 1024;
  zq::SleepCountdown countdown_;  // through the writing period
  bool active_ = false;           // in a writing period

  // The pin rows, built at first use with the numbered names of pins 1-16 and 32-47; the panel's
  // pins have no variable on this side.
  struct PinTable {
    zq::NumberedNames<kLevels, 24> level_names{"Level ", PN_LEVEL_FIRST, ""};
    zq::NumberedNames<kLevels, 24> name_names{"", 1, ": Level Name"};
    zq::BoundPin<Module> rows[PN_PIN_COUNT];
    PinTable();
  };
};

Module::PinTable::PinTable() {
  const auto panel = [](const char* name, int32_t type, const char* list) {
    return zq::Unbound<Module>(name, DR_INPUT, type, "", list, IO_UI_COMMUNICATION);
  };
  rows[PN_DATA_STORE] = zq::Bind<DT_STRING, &Module::store_text_>("Data_Store", DR_INPUT, "", "", kHiddenStoreFlags);
  for (int32_t n = 0; n < kLevels; ++n) {
    rows[PN_LEVEL_FIRST + n] = zq::BindElement<DT_FSAMPLE, &Module::outputs_>(n, level_names[n], DR_OUT, "", "");
    rows[PN_NAME_FIRST + n] = zq::Unbound<Module>(name_names[n], DR_SPECIAL, DT_STRING, "", "", IO_UI_COMMUNICATION);
  }
  rows[PN_BG_RED] = panel("Background Red", DT_WHOLE, "");
  rows[PN_BG_GREEN] = panel("Background Green", DT_WHOLE, "");
  rows[PN_BG_BLUE] = panel("Background Blue", DT_WHOLE, "");
  rows[PN_BAR_RED] = panel("Level Bars Red", DT_WHOLE, "");
  rows[PN_BAR_GREEN] = panel("Level Bars Green", DT_WHOLE, "");
  rows[PN_BAR_BLUE] = panel("Level Bars Blue", DT_WHOLE, "");
  rows[PN_TEXT_RED] = panel("Text Red", DT_WHOLE, "");
  rows[PN_TEXT_GREEN] = panel("Text Green", DT_WHOLE, "");
  rows[PN_TEXT_BLUE] = panel("Text Blue", DT_WHOLE, "");
  rows[PN_DISPLAY_MODE] = panel("Display Mode", DT_CHOICE, "Solid,Gap 1,Gap 2,Solid:Fix_Y=4,Gap 1:Fix_Y,Gap2:Fix_Y");
  rows[PN_MINIMUM] = panel("Minimum Level", DT_REAL, "");
  rows[PN_MAXIMUM] = panel("Maximum Level", DT_REAL, "");
  rows[PN_RESOLUTION] = panel("Edit Resolution (Single)", DT_CHOICE, "Normal,High,Ultra");
  rows[PN_START] = panel("Display Start Level #", DT_CHOICE, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
  rows[PN_COUNT] = panel("# Levels Displayed", DT_CHOICE, "1=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
  rows[PN_LEVEL_VALUE] = panel("Level Value", DT_REAL, "");
  rows[PN_EDIT_MODE] = panel("Edit Mode", DT_CHOICE, "Single,Draw");
  rows[PN_FX_MODE] = panel("GUI_FX_Mode", DT_CHOICE, "OFF,Blend,Blend+Smooth");
  rows[PN_BG_ALPHA] = panel("Background Alpha (blend)", DT_WHOLE, "");
  rows[PN_BAR_ALPHA] = panel("Level Bars Alpha (blend)", DT_WHOLE, "");
  rows[PN_TEXT_ALPHA] = panel("Text Alpha (blend)", DT_WHOLE, "");
  rows[PN_SHADING_RED] = panel("Shading Red", DT_WHOLE, "");
  rows[PN_SHADING_GREEN] = panel("Shading Green", DT_WHOLE, "");
  rows[PN_SHADING_BLUE] = panel("Shading Blue", DT_WHOLE, "");
  rows[PN_SHADING_ALPHA] = panel("Shading Alpha (blend)", DT_WHOLE, "");
  rows[PN_SHADING_X] = panel("Shading X%", DT_WHOLE, "");
  rows[PN_SHADING_Y] = panel("Shading Y%", DT_WHOLE, "");
}

}  // namespace
}  // namespace multi_levels

ZQ_MODULE_EXPORTS(multi_levels::Module, multi_levels::GuiModule, multi_levels::kDescription)
