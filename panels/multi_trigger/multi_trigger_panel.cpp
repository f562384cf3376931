// ZQ_GUI_Midi_Multi_Trigger24 panel side: animation pins lit by incoming notes, presses sent as notes.
#include "multi_trigger.h"

namespace multi_trigger {

void GuiModule::OnModuleMessage(int32_t value, int32_t, void*) {
  writing_ = 1;
  const int32_t kind = MessageKind(value);
  if (kind == kAllOff) {
    for (int32_t slot = 0; slot < kSlots; ++slot) PanelPinAt(AnimationPin(slot)).SetPinFloat(0.0f);
  } else {
    const int32_t slot = MessageSlot(value);
    if (slot < kSlots) {
      if (kind == kPress) PanelPinAt(AnimationPin(slot)).SetPinFloat(1.0f);
      if (kind == kRelease) PanelPinAt(AnimationPin(slot)).SetPinFloat(0.0f);
    }
  }
  writing_ = 0;
}

void GuiModule::OnPinChange(int32_t index) {
  if (writing_ != 0) return;
  if (index < PN_ANIMATION || index >= PN_COUNT) return;
  const float value = PanelPinAt(index).GetPinFloat();
  const int32_t slot = index - PN_ANIMATION;
  // Above 0.5 is a press; 0.5, anything below and a value that does not compare release.
  SendToModule(TriggerMessage(slot, value > 0.5f ? kPress : kRelease), 0, nullptr);
}

}  // namespace multi_trigger
