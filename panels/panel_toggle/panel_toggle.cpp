// ZQ_GUI_Panel_Toggle4 audio side: four panel switches; the audio side has no pins of its own and sleeps.
#include <cstdio>

#include "common/module_exports.h"
#include "common/pin_table.h"
#include "panel_toggle.h"

namespace panel_toggle {
namespace {

class PinTable {
 public:
  PinTable() {
    for (int32_t n = 0; n < kSwitches; ++n) {
      std::snprintf(names_[n][0], sizeof names_[n][0], "%d Switch (Animation)", n + 1);
      std::snprintf(names_[n][1], sizeof names_[n][1], "A Controls on Parent %d", n + 1);
      std::snprintf(names_[n][2], sizeof names_[n][2], "B Controls on Parent %d", n + 1);
      const int32_t p = SwitchPin(n);
      rows_[p + kSwitchPin] = {names_[n][0], DR_INPUT, DT_REAL, nullptr, nullptr, IO_PATCH_STORE | IO_UI_COMMUNICATION};
      rows_[p + kAOut] = {names_[n][1], DR_OUT, DT_SWITCH, nullptr, nullptr, IO_UI_COMMUNICATION};
      rows_[p + kBOut] = {names_[n][2], DR_OUT, DT_SWITCH, nullptr, nullptr, IO_UI_COMMUNICATION};
      rows_[p + kAIn] = {names_[n][1], DR_INPUT, DT_SWITCH, nullptr, nullptr, IO_UI_COMMUNICATION};
      rows_[p + kBIn] = {names_[n][2], DR_INPUT, DT_SWITCH, nullptr, nullptr, IO_UI_COMMUNICATION};
    }
  }
  const zq::PinRow* rows() const { return rows_; }

 private:
  char names_[kSwitches][3][32];
  zq::PinRow rows_[kPinCount];
};

const PinTable& Pins() {
  static const PinTable table;
  return table;
}

void fillDescription(ModuleDescription* d) {
  d->moduleName = "ZQ_GUI_Panel_Toggle4";
  d->moduleId = "GUI_Panel_Toggle_4_ZQ2010";
  d->aboutText =
      "GUI Panel Toggle\nVer:2.90\n"
      "Custom images switch panels: each image toggles between two sub-panels through its A and B "
      "outputs.\nUse a bitmap holding two images and set it as stepped.";
  d->interfaceVersion = kInterfaceVersion;
}

class Module : public SEModule_base {
 public:
  Module(seaudioMasterProc master, int32_t hostHandle) : SEModule_base(master, hostHandle) {}

  bool DescribePin(int32_t index, SEPinProperties* properties) override {
    return zq::DescribeFromTable(Pins().rows(), kPinCount, index, nullptr, properties);
  }
  void Startup() override {
    SEModule_base::Startup();
    ChangeProcessFunction(&Module::processSleepOnly);
  }
  void Shutdown() override {}
};

}  // namespace
}  // namespace panel_toggle

ZQ_MODULE_EXPORTS(panel_toggle::Module, panel_toggle::GuiModule, panel_toggle::fillDescription)
