// ZQ_GUI_Panel_Toggle4 audio side: four panel switches; the audio side has no pins of its own and sleeps.
#include "panel_toggle.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/numbered_names.h"
#include "common/pin_binding.h"

namespace panel_toggle {
namespace {

const zq::Description kDescription = {
    "ZQ_GUI_Panel_Toggle4", "GUI_Panel_Toggle_4_ZQ2010",
    "GUI Panel Toggle\nVer:2.90\n"
    "Custom images switch panels: each image toggles between two sub-panels through its A and B "
    "outputs.\nUse a bitmap holding two images and set it as stepped."};

class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE_BUILT(Module, PinTable);
  void Startup() override {
    SEModule_base::Startup();
    ChangeProcessFunction(&Module::processSleepOnly);
  }
  void Shutdown() override {}

 private:
  // Every pin is a panel pin without an audio-side variable; the numbered names are built at the
  // table's first use.
  struct PinTable {
    zq::NumberedNames<kSwitches, 32> switch_names{"", 1, " Switch (Animation)"};
    zq::NumberedNames<kSwitches, 32> a_names{"A Controls on Parent ", 1, ""};
    zq::NumberedNames<kSwitches, 32> b_names{"B Controls on Parent ", 1, ""};
    zq::BoundPin<Module> rows[kPinCount];
    PinTable();
  };
};

Module::PinTable::PinTable() {
  const int32_t ui = IO_UI_COMMUNICATION;
  for (int32_t n = 0; n < kSwitches; ++n) {
    zq::BoundPin<Module>* group = rows + SwitchPin(n);
    group[kSwitchPin] = zq::Unbound<Module>(switch_names[n], DR_INPUT, DT_REAL, nullptr, nullptr, IO_PATCH_STORE | ui);
    group[kAOut] = zq::Unbound<Module>(a_names[n], DR_OUT, DT_SWITCH, nullptr, nullptr, ui);
    group[kBOut] = zq::Unbound<Module>(b_names[n], DR_OUT, DT_SWITCH, nullptr, nullptr, ui);
    group[kAIn] = zq::Unbound<Module>(a_names[n], DR_INPUT, DT_SWITCH, nullptr, nullptr, ui);
    group[kBIn] = zq::Unbound<Module>(b_names[n], DR_INPUT, DT_SWITCH, nullptr, nullptr, ui);
  }
}

}  // namespace
}  // namespace panel_toggle

ZQ_MODULE_EXPORTS(panel_toggle::Module, panel_toggle::GuiModule, panel_toggle::kDescription)
