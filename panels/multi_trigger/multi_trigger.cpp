// ZQ_GUI_Midi_Multi_Trigger24 audio side: 25 note slots between MIDI and the panel's animation pins.
#include <cstring>
#include <string>

#include "common/midi_word.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/note_names.h"
#include "common/number_list.h"
#include "common/numbered_names.h"
#include "common/pin_binding.h"
#include "common/signal.h"
#include "multi_trigger.h"

namespace multi_trigger {
namespace {

constexpr int32_t kNoteOff = -1;           // a slot note of "Off"
constexpr int32_t kShiftLimit = 24;        // "GUI Note Shift": two octaves either way
constexpr uint32_t kReleaseVelocity = 64;  // MIDI's velocity for a key that senses none
constexpr int32_t kMaxVelocity = 127;

// The list texts the pin rows point to, built once.
struct PinLists {
  PinLists() {
    shift = "-24=-24";
    for (int32_t s = -kShiftLimit + 1; s <= kShiftLimit; ++s) shift += "," + std::to_string(s);
    note = std::string("Off=-1,C-1=0") + std::strchr(zq::NoteNameList(), ',');
  }
  std::string shift, note;
  const zq::NumberListText<kMaxVelocity> velocity;
};

const zq::Description kDescription = {
    "ZQ_GUI_Midi_Multi_Trigger24", "GUI_Midi_Multi_Trigger_24_ZQ2010",
    "GUI Midi Multi Trigger\nVer:3.00\n"
    "Lights panel images from incoming MIDI notes, and plays MIDI notes when those images are "
    "pressed on the panel."};

class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE_BUILT(Module, PinTable);

  void Startup() override {
    SEModule_base::Startup();
    midi_out_ = PinAt(PN_MIDI_OUT);
    ChangeProcessFunction(&Module::processSleepOnly);
  }

  void OnMidi(SEPin*, uint32_t received) override {
    const uint32_t word = zq::WellFormedMidiWord(received);
    const uint32_t clock = SampleClock();
    if (through_ == 1 && midi_out_ != nullptr) midi_out_->SendMidi(clock, word);
    const uint32_t low = word & 0xFFF0u;  // controller and number, any channel
    if (low == (zq::kMidiController | (zq::kAllNotesOff << 8)) ||
        low == (zq::kMidiController | (zq::kAllSoundOff << 8))) {
      SendPanelMessage(kAllOff, 0, nullptr);
      return;
    }
    const uint32_t type = zq::MidiType(word);
    if (type != zq::kMidiNoteOff && type != zq::kMidiNoteOn) return;
    const int32_t note = static_cast<int32_t>((word >> 8) & 0x7Fu);
    const int32_t channel = static_cast<int32_t>(zq::MidiChannel(word));
    for (int32_t slot = 0; slot < kSlots; ++slot) {
      if (SlotNote(slot) != note || channels_[slot] != channel) continue;
      const bool press = type == zq::kMidiNoteOn && ((word >> 16) & 0x7Fu) != 0;
      SendPanelMessage(TriggerMessage(slot, press ? kPress : kRelease), 0, nullptr);
      return;  // only the first matching slot reacts
    }
  }

  void OnPanelMessage(int32_t value, int32_t, void*) override {
    const int32_t slot = MessageSlot(value);
    if (slot >= kSlots || midi_out_ == nullptr) return;
    const int32_t kind = MessageKind(value);
    if (kind == kRelease && sounding_off_[slot] != 0) {
      // The note-off of the note the press sent, whatever the slot's settings are now.
      midi_out_->SendMidi(SampleClock(), sounding_off_[slot]);
      sounding_off_[slot] = 0;
      return;
    }
    const int32_t n = SlotNote(slot);
    if (n < 0) return;
    const int32_t channel = channels_[slot];
    if (channel < 0 || channel > 15) return;
    const uint32_t c = static_cast<uint32_t>(channel), note = static_cast<uint32_t>(n);
    const uint32_t off = zq::MakeMidiWord(zq::kMidiNoteOff, c, note, kReleaseVelocity);
    switch (kind) {
      case kPress: {
        // Clamped so that no velocity reaches past its data byte or reads as a note-off.
        const uint32_t velocity = static_cast<uint32_t>(zq::ClampInt(velocities_[slot], 1, kMaxVelocity));
        // A press again before the release, after the note or channel changed: the earlier
        // note ends first, since its release will not come.
        if (sounding_off_[slot] != 0 && sounding_off_[slot] != off)
          midi_out_->SendMidi(SampleClock(), sounding_off_[slot]);
        midi_out_->SendMidi(SampleClock(), zq::MakeMidiWord(zq::kMidiNoteOn, c, note, velocity));
        sounding_off_[slot] = off;
        break;
      }
      case kRelease: midi_out_->SendMidi(SampleClock(), off); break;
      default: break;
    }
  }

 private:
  // The slot's MIDI note (note plus shift), or -1 when the slot is silent: its note is Off or
  // the sum falls outside 0..127.
  int32_t SlotNote(int32_t slot) const {
    const int32_t note = notes_[slot];
    if (note == kNoteOff || note < 0 || note > 127) return -1;
    const int32_t n = note + note_shift_;
    return (n < 0 || n > 127) ? -1 : n;
  }

  // The pin rows, bound to this class's variables; names and lists are built at the first use.
  struct PinTable {
    PinTable();
    const PinLists lists;
    const zq::NumberedNames<kSlots, 32> note_names{"", 1, ": Midi Note"};
    const zq::NumberedNames<kSlots, 32> velocity_names{"", 1, ": Velocity"};
    const zq::NumberedNames<kSlots, 32> channel_names{"", 1, ": Channel"};
    const zq::NumberedNames<kSlots, 32> animation_names{"", 1, ": Note Trigger (animation)"};
    zq::BoundPin<Module> rows[PN_COUNT] = {};
  };

  SEPin* midi_out_ = nullptr;
  int16_t through_ = 1;
  int16_t note_shift_ = 0;
  int16_t channels_[kSlots] = {};
  int16_t notes_[kSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int16_t velocities_[kSlots] = {90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90,
                                 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90};
  // Per slot, the note-off word of the note its last press sent, until its release (0: none).
  uint32_t sounding_off_[kSlots] = {};
};

Module::PinTable::PinTable() {
  rows[PN_MIDI_IN] = zq::Unbound<Module>("MIDI In", DR_INPUT, DT_MIDI_WORDS, "", "");
  rows[PN_THROUGH] = zq::Bind<DT_CHOICE, &Module::through_>("Midi Through? (in->out)", DR_INPUT, "1", "OFF,ON");
  rows[PN_MIDI_OUT] = zq::Unbound<Module>("Midi Out", DR_OUT, DT_MIDI_WORDS, "", "");
  rows[PN_NOTE_SHIFT] =
      zq::Bind<DT_CHOICE, &Module::note_shift_>("GUI Note Shift", DR_INPUT, "0", lists.shift.c_str(), IO_HOST_OPTION);
  for (int32_t k = 0; k < kSlots; ++k) {
    rows[NotePin(k)] = zq::BindElement<DT_CHOICE, &Module::notes_>(k, note_names[k], DR_INPUT, "-1", lists.note.c_str(),
                                                                   IO_HOST_OPTION);
    rows[VelocityPin(k)] = zq::BindElement<DT_CHOICE, &Module::velocities_>(k, velocity_names[k], DR_INPUT, "90",
                                                                            lists.velocity.text(), IO_HOST_OPTION);
    rows[ChannelPin(k)] = zq::BindElement<DT_CHOICE, &Module::channels_>(
        k, channel_names[k], DR_INPUT, "0", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", IO_HOST_OPTION);
    rows[AnimationPin(k)] =
        zq::Unbound<Module>(animation_names[k], DR_INPUT, DT_REAL, "", "", IO_UI_COMMUNICATION);  // panel only
  }
}

}  // namespace
}  // namespace multi_trigger

ZQ_MODULE_EXPORTS(multi_trigger::Module, multi_trigger::GuiModule, multi_trigger::kDescription)
