// ZQ_GUI_Midi_Multi_Trigger24 audio side: 25 note slots between MIDI and the panel's animation pins.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/midi_word.h"
#include "common/module_exports.h"
#include "common/note_names.h"
#include "common/pin_table.h"
#include "common/signal.h"
#include "multi_trigger.h"

namespace multi_trigger {
namespace {

constexpr int32_t kNoteOff = -1;  // a slot note of "Off"
constexpr int32_t kShiftLimit = 24;
constexpr uint32_t kReleaseVelocity = 64u << 16;

// The generated names and list texts, built once.
class PinTable {
 public:
  PinTable() {
    shift_list_ = "-24=-24";
    for (int32_t s = -kShiftLimit + 1; s <= kShiftLimit; ++s) shift_list_ += "," + std::to_string(s);
    const char* names = zq::NoteNameList();
    note_list_ = std::string("Off=-1,C-1=0") + std::strchr(names, ',');
    velocity_list_ = "1=1";
    for (int32_t v = 2; v <= 127; ++v) velocity_list_ += "," + std::to_string(v);

    rows_[PN_MIDI_IN] = {"MIDI In", DR_INPUT, DT_MIDI_WORDS, "", "", 0};
    rows_[PN_THROUGH] = {"Midi Through? (in->out)", DR_INPUT, DT_CHOICE, "1", "OFF,ON", 0};
    rows_[PN_MIDI_OUT] = {"Midi Out", DR_OUT, DT_MIDI_WORDS, "", "", 0};
    rows_[PN_NOTE_SHIFT] = {"GUI Note Shift", DR_INPUT, DT_CHOICE, "0", shift_list_.c_str(), IO_HOST_OPTION};
    for (int32_t k = 0; k < kSlots; ++k) {
      std::snprintf(names_[k][0], sizeof names_[k][0], "%d: Midi Note", k + 1);
      std::snprintf(names_[k][1], sizeof names_[k][1], "%d: Velocity", k + 1);
      std::snprintf(names_[k][2], sizeof names_[k][2], "%d: Channel", k + 1);
      std::snprintf(names_[k][3], sizeof names_[k][3], "%d: Note Trigger (animation)", k + 1);
      rows_[NotePin(k)] = {names_[k][0], DR_INPUT, DT_CHOICE, "-1", note_list_.c_str(), IO_HOST_OPTION};
      rows_[VelocityPin(k)] = {names_[k][1], DR_INPUT, DT_CHOICE, "90", velocity_list_.c_str(), IO_HOST_OPTION};
      rows_[ChannelPin(k)] = {names_[k][2], DR_INPUT, DT_CHOICE, "0", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
                              IO_HOST_OPTION};
      rows_[AnimationPin(k)] = {names_[k][3], DR_INPUT, DT_REAL, "", "", IO_UI_COMMUNICATION};
    }
  }
  const zq::PinRow* rows() const { return rows_; }

 private:
  std::string shift_list_, note_list_, velocity_list_;
  char names_[kSlots][4][32];
  zq::PinRow rows_[PN_COUNT];
};

const PinTable& Pins() {
  static const PinTable table;
  return table;
}

void fillDescription(ModuleDescription* d) {
  d->moduleName = "ZQ_GUI_Midi_Multi_Trigger24";
  d->moduleId = "GUI_Midi_Multi_Trigger_24_ZQ2010";
  d->aboutText =
      "GUI Midi Multi Trigger\nVer:3.00\n"
      "Lights panel images from incoming MIDI notes, and plays MIDI notes when those images are "
      "pressed on the panel.";
  d->interfaceVersion = kInterfaceVersion;
}

class Module : public SEModule_base {
 public:
  Module(seaudioMasterProc master, int32_t hostHandle) : SEModule_base(master, hostHandle) {}

  bool DescribePin(int32_t index, SEPinProperties* properties) override {
    return zq::DescribeFromTable(Pins().rows(), PN_COUNT, index, VariableOf(index), properties);
  }

  void Startup() override {
    SEModule_base::Startup();
    midi_out_ = PinAt(PN_MIDI_OUT);
    ChangeProcessFunction(&Module::processSleepOnly);
  }

  void OnMidi(SEPin*, uint32_t received) override {
    const uint32_t word = zq::WellFormedMidiWord(received);
    const uint32_t clock = SampleClock();
    if (through_ == 1 && midi_out_ != nullptr) midi_out_->SendMidi(clock, word);
    const uint32_t low = word & 0xFFF0u;
    if (low == 0x7BB0u || low == 0x78B0u) {  // all notes off / all sound off, any channel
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
    const uint32_t base = static_cast<uint32_t>(channel) + static_cast<uint32_t>(n) * 256u;
    switch (kind) {
      case kPress: {
        // Clamped so that no velocity reaches past its data byte or reads as a note-off.
        const uint32_t velocity = static_cast<uint32_t>(zq::ClampInt(velocities_[slot], 1, 127));
        const uint32_t off = 0x80u + base + kReleaseVelocity;
        // A press again before the release, after the note or channel changed: the earlier
        // note ends first, since its release will not come.
        if (sounding_off_[slot] != 0 && sounding_off_[slot] != off)
          midi_out_->SendMidi(SampleClock(), sounding_off_[slot]);
        midi_out_->SendMidi(SampleClock(), 0x90u + base + velocity * 65536u);
        sounding_off_[slot] = off;
        break;
      }
      case kRelease:
        midi_out_->SendMidi(SampleClock(), 0x80u + base + kReleaseVelocity);
        break;
      default:
        break;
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

  void* VariableOf(int32_t index) {
    if (index == PN_THROUGH) return &through_;
    if (index == PN_NOTE_SHIFT) return &note_shift_;
    if (index >= PN_FIRST_SLOT && index < PN_ANIMATION) {
      const int32_t slot = (index - PN_FIRST_SLOT) / 3;
      switch ((index - PN_FIRST_SLOT) % 3) {
        case 0: return &notes_[slot];
        case 1: return &velocities_[slot];
        default: return &channels_[slot];
      }
    }
    return nullptr;
  }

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

}  // namespace
}  // namespace multi_trigger

ZQ_MODULE_EXPORTS(multi_trigger::Module, multi_trigger::GuiModule, multi_trigger::fillDescription)
