// ZQ_GUI_Panel_Toggle4 panel side: each switch value drives its complementary A and B pins.
#include <cstring>

#include "panel_toggle.h"

namespace panel_toggle {

// Sent before the panel object goes away; its answer is not used.
GuiModule::~GuiModule() { PanelHostRequest(PR_DESTRUCT_22, 0, 0, nullptr); }

// B is "0.5 or more"; A is its complement, so a value that does not compare gives A true, B false.
void GuiModule::ApplySwitch(int32_t pin, float x) {
  const bool b = x >= 0.5f;
  const int32_t a = b ? 0 : 1;
  const int32_t bv = b ? 1 : 0;
  // Always in this order: A out, A in, B out, B in.
  PanelPinAt(pin + kAOut).SetPinInt(a);
  PanelPinAt(pin + kAIn).SetPinInt(a);
  PanelPinAt(pin + kBOut).SetPinInt(bv);
  PanelPinAt(pin + kBIn).SetPinInt(bv);
}

void GuiModule::Startup(bool indexFlag) {
  SEGUI_base::Startup(indexFlag);
  writing_ = 1;
  for (int32_t n = 0; n < kSwitches; ++n) {
    const int32_t pin = SwitchPin(n);
    // The stored value is read and written back as its bit pattern, so it returns unchanged.
    const int32_t bits = PanelPinAt(pin).GetPinInt();
    float x;
    std::memcpy(&x, &bits, sizeof x);
    PanelPinAt(pin).SetPinFloat(1.1f);  // a different value first, so the host sees a change
    PanelPinAt(pin).SetPinFloat(x);
    ApplySwitch(pin, x);
  }
  writing_ = 0;
}

void GuiModule::OnPinChange(int32_t index) {
  if (writing_ != 0) return;
  if (index < 0 || index >= kPinCount || index % kPinsPerSwitch != kSwitchPin) return;
  writing_ = 1;
  ApplySwitch(index, PanelPinAt(index).GetPinFloat());
  writing_ = 0;
}

}  // namespace panel_toggle
