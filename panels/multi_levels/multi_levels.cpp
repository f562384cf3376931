// ZQ_GUI_Multi_Levels_x16: sixteen levels drawn on a panel, sent out as sixteen constant voltages.
// The audio side unpacks the levels from the hidden "Data_Store" text the panel writes.
#include <cstdio>
#include <cstring>

#include "common/level_store_text.h"
#include "common/module_exports.h"
#include "common/pin_table.h"
#include "common/signal.h"
#include "panels/multi_levels/multi_levels_panel.h"
#include "panels/multi_levels/multi_levels_pins.h"

namespace multi_levels {
namespace {

// Pin rows; the numbered names (pins 1-16, 32-47) are filled in once, on first use.
struct PinTable {
  char levelNames[kLevels][24];
  char nameNames[kLevels][24];
  zq::PinRow rows[PN_PIN_COUNT];

  PinTable() {
    const zq::PinRow fixed[] = {
        {"Data_Store", DR_INPUT, DT_STRING, "", "", kHiddenStoreFlags},
    };
    rows[PN_DATA_STORE] = fixed[0];
    for (int32_t n = 0; n < kLevels; ++n) {
      std::snprintf(levelNames[n], sizeof levelNames[n], "Level %0.0f", static_cast<double>(PN_LEVEL_FIRST + n));
      std::snprintf(nameNames[n], sizeof nameNames[n], "%0.0f: Level Name", static_cast<double>(n + 1));
      rows[PN_LEVEL_FIRST + n] = {levelNames[n], DR_OUT, DT_FSAMPLE, "", "", 0};
      rows[PN_NAME_FIRST + n] = {nameNames[n], DR_SPECIAL, DT_STRING, "", "", IO_UI_COMMUNICATION};
    }
    const int32_t ui = IO_UI_COMMUNICATION;
    rows[PN_BG_RED] = {"Background Red", DR_INPUT, DT_WHOLE, "", "", ui};
    rows[PN_BG_GREEN] = {"Background Green", DR_INPUT, DT_WHOLE, "", "", ui};
    rows[PN_BG_BLUE] = {"Background Blue", DR_INPUT, DT_WHOLE, "", "", ui};
    rows[PN_BAR_RED] = {"Level Bars Red", DR_INPUT, DT_WHOLE, "", "", ui};
    rows[PN_BAR_GREEN] = {"Level Bars Green", DR_INPUT, DT_WHOLE, "", "", ui};
    rows[PN_BAR_BLUE] = {"Level Bars Blue", DR_INPUT, DT_WHOLE, "", "", ui};
    rows[PN_TEXT_RED] = {"Text Red", DR_INPUT, DT_WHOLE, "", "", ui};
    rows[PN_TEXT_GREEN] = {"Text Green", DR_INPUT, DT_WHOLE, "", "", ui};
    rows[PN_TEXT_BLUE] = {"Text Blue", DR_INPUT, DT_WHOLE, "", "", ui};
    rows[PN_DISPLAY_MODE] = {"Display Mode", DR_INPUT, DT_CHOICE, "",
                             "Solid,Gap 1,Gap 2,Solid:Fix_Y=4,Gap 1:Fix_Y,Gap2:Fix_Y", ui};
    rows[PN_MINIMUM] = {"Minimum Level", DR_INPUT, DT_REAL, "", "", ui};
    rows[PN_MAXIMUM] = {"Maximum Level", DR_INPUT, DT_REAL, "", "", ui};
    rows[PN_RESOLUTION] = {"Edit Resolution (Single)", DR_INPUT, DT_CHOICE, "", "Normal,High,Ultra", ui};
    rows[PN_START] = {"Display Start Level #", DR_INPUT, DT_CHOICE, "", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", ui};
    rows[PN_COUNT] = {"# Levels Displayed", DR_INPUT, DT_CHOICE, "", "1=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", ui};
    rows[PN_LEVEL_VALUE] = {"Level Value", DR_INPUT, DT_REAL, "", "", ui};
    rows[PN_EDIT_MODE] = {"Edit Mode", DR_INPUT, DT_CHOICE, "", "Single,Draw", ui};
    rows[PN_FX_MODE] = {"GUI_FX_Mode", DR_INPUT, DT_CHOICE, "", "OFF,Blend,Blend+Smooth", ui};
    rows[PN_BG_ALPHA] = {"Background Alpha (blend)", DR_INPUT, DT_WHOLE, "", "", ui};
    rows[PN_BAR_ALPHA] = {"Level Bars Alpha (blend)", DR_INPUT, DT_WHOLE, "", "", ui};
    rows[PN_TEXT_ALPHA] = {"Text Alpha (blend)", DR_INPUT, DT_WHOLE, "", "", ui};
    rows[PN_SHADING_RED] = {"Shading Red", DR_INPUT, DT_WHOLE, "", "", ui};
    rows[PN_SHADING_GREEN] = {"Shading Green", DR_INPUT, DT_WHOLE, "", "", ui};
    rows[PN_SHADING_BLUE] = {"Shading Blue", DR_INPUT, DT_WHOLE, "", "", ui};
    rows[PN_SHADING_ALPHA] = {"Shading Alpha (blend)", DR_INPUT, DT_WHOLE, "", "", ui};
    rows[PN_SHADING_X] = {"Shading X%", DR_INPUT, DT_WHOLE, "", "", ui};
    rows[PN_SHADING_Y] = {"Shading Y%", DR_INPUT, DT_WHOLE, "", "", ui};
  }
};

const PinTable& Pins() {
  static const PinTable table;
  return table;
}

void fillDescription(ModuleDescription* d) {
  d->moduleName = "ZQ_GUI_Multi_Levels_x16";
  d->moduleId = "GUI_Multi_Levels_16_Stage_ZQ2007";
  d->aboutText =
      "Multi Level Setting by GUI\n"
      "Ver:2.90\n"
      "Drag the bars to set sixteen levels; each is sent out as a constant voltage.\n"
      "Hold Shift+Ctrl and click with the left mouse button to give every level a random value.\n"
      "Set \"Shading X%\" or \"Shading Y%\" to 1000 plus a percentage to spread the shading over the "
      "whole panel instead of over each bar.";
  d->moduleFlags = 0x240;
  d->panelFlags = 0x180;
  d->interfaceVersion = kInterfaceVersion;
}

class Module : public SEModule_base {
 public:
  Module(seaudioMasterProc master, int32_t hostHandle) : SEModule_base(master, hostHandle) {
    std::memset(outputs_, 0, sizeof outputs_);
    std::memset(out_pins_, 0, sizeof out_pins_);
    ClearLevels();
  }

  bool DescribePin(int32_t index, SEPinProperties* properties) override {
    void* variable = nullptr;
    if (index == PN_DATA_STORE) variable = &store_text_;
    else if (index >= PN_LEVEL_FIRST && index <= PN_LEVEL_LAST) variable = &outputs_[index - PN_LEVEL_FIRST];
    return zq::DescribeFromTable(Pins().rows, PN_PIN_COUNT, index, variable, properties);
  }

  void Startup() override {
    SEModule_base::Startup();
    reload_ = CurrentBlockSize();
    for (int32_t n = 0; n < kLevels; ++n) out_pins_[n] = PinAt(PN_LEVEL_FIRST + n);
    ChangeProcessFunction(&Module::processLevelOutputs);
    ClearLevels();
    active_ = 0;
  }

  void OnPinStatus(SEPin* pin) override {
    if (pin == nullptr) return;
    if (pin->getIndex() == PN_DATA_STORE) {
      if (store_text_ == nullptr) return;
      unpackLevels(store_text_);
      active_ = -1;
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
    countdown_ = reload_;
  }

  void OnPanelMessage(int32_t, int32_t, void*) override {}

  void processLevelOutputs(int32_t offset, int32_t count) {
    if (active_ == 0) return;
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
    countdown_ -= count;
    if (countdown_ <= 0) {
      HostRequest(HR_SLEEP);
      active_ = 0;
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
  int32_t countdown_ = 0;
  int32_t active_ = 0;
};

}  // namespace
}  // namespace multi_levels

ZQ_MODULE_EXPORTS(multi_levels::Module, multi_levels::GuiModule, multi_levels::fillDescription)
