// YOX_MIDI_to_KBD: the notes of one octave as twelve key levels (for keyboard graphics); MIDI passes on.
#include <cstdint>

#include "common/midi_word.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/pin_binding.h"
#include "common/sleep_countdown.h"

namespace {

// Shows which keys of a chosen octave are held, as twelve constant levels, and forwards the
// incoming MIDI. OnMidi updates the levels in keys_, restarts the countdown and announces the key
// pins; processKeyOutputs copies the levels to the buffers until the countdown runs out and then
// asks for sleep. Levels stay in keys_ during sleep, so a held key keeps its state.
constexpr int32_t kKeyCount = 12;
constexpr int32_t kAwakeCalls = 10;  // process calls of output after a note or controller

// The key pins are consecutive, so key k is pin PN_FIRST_KEY + k.
enum PinIndex : int32_t { PN_OCTAVE = 0, PN_MIDI_IN, PN_MIDI_OUT, PN_FIRST_KEY, PN_COUNT = PN_FIRST_KEY + kKeyCount };

const zq::Description kDescription = {
    "YOX_MIDI_to_KBD", "YOX_MIDI_to_KBD",
    "YOX_MIDI_to_KBD v1.3\n"
    "Turns MIDI note data into 10 V note-on and note-off levels, one output per key of the chosen\n"
    "octave, for animating custom keyboard graphics over a range of ten octaves.",
    kInterfaceVersionOld};

class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE(Module, PN_COUNT);

  // The process function set here stays installed; later activity is controlled by the countdown
  // alone.
  void Startup() override {
    for (float& k : keys_) k = 0.0f;
    countdown_.Expire();
    SEModule_base::Startup();
    out_pin_ = PinAt(PN_MIDI_OUT);
    ChangeProcessFunction(&Module::processKeyOutputs);
  }

  // "Octave" is read whenever a note arrives.
  void OnPinStatus(SEPin*) override {}

  void OnMidi(SEPin* pin, uint32_t word) override {
    if (pin == nullptr || pin->getIndex() != PN_MIDI_IN) return;
    const uint32_t clock = SampleClock();
    const uint32_t type = zq::MidiType(word);
    if (type == 0xF0u) {  // system messages pass unchanged and wake nothing
      if (out_pin_ != nullptr) out_pin_->SendMidi(clock, word);
      return;
    }
    // Every other word travels on with only its status byte and two data bytes.
    word &= 0x00FFFFFFu;
    // octave_ serves as the lowest note number, not as an octave count: the list maps item 3 to
    // 36, so note 40 gives key 4, the E. The channel is not checked, so notes of all channels act.
    const int32_t key = static_cast<int32_t>(zq::MidiData1(word)) - octave_;
    const bool inOctave = key >= 0 && key < kKeyCount;
    bool touchesKeys = true;
    switch (type) {
      case zq::kMidiNoteOff:
        if (inOctave) keys_[key] = 0.0f;
        break;
      case zq::kMidiNoteOn:
        // By MIDI convention a note-on with velocity 0 is a release. Other velocities give the
        // same full level of 1.0, which is 10 V.
        if (inOctave) keys_[key] = zq::MidiData2(word) != 0 ? 1.0f : 0.0f;
        break;
      case zq::kMidiController:
        // Other controllers change no level, but touchesKeys stays true for them, so they wake the
        // outputs as well. The same goes for notes outside the octave.
        if (zq::MidiData1(word) == zq::kAllNotesOff)
          for (float& k : keys_) k = 0.0f;
        break;
      default: touchesKeys = false; break;
    }
    if (touchesKeys) {
      countdown_.Restart(kAwakeCalls);
      for (int32_t k = 0; k < kKeyCount; ++k) {
        SEPin* keyPin = PinAt(PN_FIRST_KEY + k);
        if (keyPin != nullptr) keyPin->SendStatus(PIN_ONE_CHANGE);
      }
    }
    // The clock was taken on entry, so the forwarded word keeps the time at which it arrived.
    if (out_pin_ != nullptr) out_pin_->SendMidi(clock, word);
  }

  void processKeyOutputs(int32_t offset, int32_t count) {
    const bool run_out = countdown_.CountDown(1);  // the countdown counts calls
    for (int32_t k = 0; k < kKeyCount; ++k) {
      float* out = key_buffers_[k];
      // A key without a buffer is skipped, while the countdown above has already been advanced
      // once for the whole call.
      if (out == nullptr) continue;
      out += offset;
      const float level = keys_[k];
      for (int32_t i = 0; i < count; ++i) out[i] = level;
    }
    // Sleep is requested after the loop so that the last call still delivers its levels.
    if (run_out) HostRequest(HR_SLEEP, 0, 0, nullptr);
  }

 private:
  int16_t octave_ = 3;
  float* key_buffers_[kKeyCount] = {};
  float keys_[kKeyCount] = {};
  zq::SleepCountdown countdown_;
  SEPin* out_pin_ = nullptr;
};

// Rows must follow PinIndex, and a key's element number is its distance in semitones from C,
// matching the index computed in OnMidi.
const zq::BoundPin<Module> Module::kPins[PN_COUNT] = {
    zq::Bind<DT_CHOICE, &Module::octave_>("Octave", DR_INPUT, "3", "0=0,1=12,2=24,3=36,4=48,5=60,6=72,7=84,8=96,9=108"),
    zq::Unbound<Module>("MIDI In", DR_INPUT, DT_MIDI_WORDS, "", ""),
    zq::Unbound<Module>("MIDI Out", DR_OUT, DT_MIDI_WORDS, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::key_buffers_>(0, "C", DR_OUT, "0", ""),
    zq::BindElement<DT_FSAMPLE, &Module::key_buffers_>(1, "C#", DR_OUT, "0", ""),
    zq::BindElement<DT_FSAMPLE, &Module::key_buffers_>(2, "D", DR_OUT, "0", ""),
    zq::BindElement<DT_FSAMPLE, &Module::key_buffers_>(3, "D#", DR_OUT, "0", ""),
    zq::BindElement<DT_FSAMPLE, &Module::key_buffers_>(4, "E", DR_OUT, "0", ""),
    zq::BindElement<DT_FSAMPLE, &Module::key_buffers_>(5, "F", DR_OUT, "0", ""),
    zq::BindElement<DT_FSAMPLE, &Module::key_buffers_>(6, "F#", DR_OUT, "0", ""),
    zq::BindElement<DT_FSAMPLE, &Module::key_buffers_>(7, "G", DR_OUT, "0", ""),
    zq::BindElement<DT_FSAMPLE, &Module::key_buffers_>(8, "G#", DR_OUT, "0", ""),
    zq::BindElement<DT_FSAMPLE, &Module::key_buffers_>(9, "A", DR_OUT, "0", ""),
    zq::BindElement<DT_FSAMPLE, &Module::key_buffers_>(10, "A#", DR_OUT, "0", ""),
    zq::BindElement<DT_FSAMPLE, &Module::key_buffers_>(11, "B", DR_OUT, "0", ""),
};

}  // namespace

ZQ_MODULE_EXPORTS_AUDIO_ONLY(Module, kDescription)
