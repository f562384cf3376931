// ZQ_GUI_Midi_Multi_Trigger24: pin layout and the trigger messages shared by its two sides.
#pragma once

#include <cstdint>

#include "sdk/SEGUI_base.h"

namespace multi_trigger {

constexpr int32_t kSlots = 25;

enum PinIndex : int32_t {
  PN_MIDI_IN = 0,
  PN_THROUGH = 1,
  PN_MIDI_OUT = 2,
  PN_NOTE_SHIFT = 3,
  PN_FIRST_SLOT = 4,  // note, velocity, channel for each slot
  PN_ANIMATION = 79,  // 25 panel-only animation pins
  PN_COUNT = PN_ANIMATION + kSlots,
};
inline int32_t NotePin(int32_t slot) { return PN_FIRST_SLOT + 3 * slot; }
inline int32_t VelocityPin(int32_t slot) { return PN_FIRST_SLOT + 3 * slot + 1; }
inline int32_t ChannelPin(int32_t slot) { return PN_FIRST_SLOT + 3 * slot + 2; }
inline int32_t AnimationPin(int32_t slot) { return PN_ANIMATION + slot; }

// Trigger messages: slot + kind << 16, or -1 for every animation off (audio side to panel).
enum : int32_t { kPress = 1, kRelease = 2, kAllOff = -1 };
inline int32_t TriggerMessage(int32_t slot, int32_t kind) { return slot + (kind << 16); }
inline int32_t MessageSlot(int32_t value) { return value & 0x7F; }
inline int32_t MessageKind(int32_t value) { return value >> 16; }  // arithmetic: -1 stays -1

// The panel side: owns the animation pins.
class GuiModule : public SEGUI_base {
 public:
  GuiModule(seaudioMasterProc master, int32_t hostHandle) : SEGUI_base(master, hostHandle) {}
  void OnModuleMessage(int32_t value, int32_t index, void* pointer) override;
  void OnPinChange(int32_t index) override;

 private:
  int32_t writing_ = 0;  // 1 while the panel writes its own animation pins
};

}  // namespace multi_trigger
