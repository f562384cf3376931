// ZQ_GUI_Panel_Toggle4: pin layout and the panel class (all the work happens on the panel side).
#pragma once

#include <cstdint>

#include "sdk/SEGUI_base.h"

namespace panel_toggle {

constexpr int32_t kSwitches = 4;
constexpr int32_t kPinsPerSwitch = 5;
constexpr int32_t kPinCount = kSwitches * kPinsPerSwitch;

// Offsets inside one switch's group of five pins.
enum : int32_t { kSwitchPin = 0, kAOut = 1, kBOut = 2, kAIn = 3, kBIn = 4 };
inline int32_t SwitchPin(int32_t n) { return kPinsPerSwitch * n; }  // n = 0..3

class GuiModule : public SEGUI_base {
 public:
  GuiModule(seaudioMasterProc master, int32_t hostHandle) : SEGUI_base(master, hostHandle) {}
  ~GuiModule() override;
  void Startup(bool indexFlag) override;
  void OnPinChange(int32_t index) override;

 private:
  void ApplySwitch(int32_t pin, float x);
  int32_t writing_ = 0;  // 1 while the panel writes its own pins
};

}  // namespace panel_toggle
