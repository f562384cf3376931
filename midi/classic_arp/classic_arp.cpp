// ZQ_Classic_Arp: the keys held on one MIDI channel played as a tempo-driven arpeggio; other MIDI
// passes through; a transpose channel shifts the arpeggio.
#include <cmath>
#include <cstring>

#include "common/gui_module.h"
#include "common/midi_word.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/pin_binding.h"
#include "common/sample_rate.h"
#include "common/signal.h"

namespace {

enum PinIndex : int32_t {
  PN_MIDI_IN = 0,
  PN_CHANNEL,
  PN_BPM,
  PN_BEAT_RATIO,
  PN_PLAY_MODE,
  PN_ARP_MODE,
  PN_OCT_RANGE,
  PN_VELOCITY_MODE,
  PN_HOLD,
  PN_GATE,
  PN_MIDI_OUT,
  PN_TRANSPOSE_CHANNEL,
  PN_TRANSPOSE_MODE,
  PN_MONO,
  PN_STATUS_OUT,
  PN_COUNT
};

// The values of the mode pins, as their lists give them. A value outside a list (a patch not
// written by the editor) is kept as it came: it matches none of the named ones.
enum class ArpMode : int16_t { kOff = 0, kUp = 1, kDown = 2, kUpDown = 3, kDownUp = 4, kUpDown2 = 5, kDownUp2 = 6 };
enum class VelocityMode : int16_t { kNote = 0, kConstant = 1 };
enum class TransposeMode : int16_t { kFree = 0, kReset = 1 };
enum class MonoMode : int16_t { kOff = 0, kOn = 1 };
enum : int16_t { kStatusOff = 0, kStatusOn = 1 };  // "Arp_Status>": "Arp_Off,Arp_On"

constexpr uint8_t kEmpty = 255;           // a table entry for a note that is not there (no note number is 255)
constexpr int32_t kMaxOctaveSpan = 36;    // "Oct Range" 4, the list's last: three octaves above the first
constexpr int32_t kOctave = 12;           // semitones
constexpr int32_t kTransposeCentre = 60;  // a transpose note of middle C shifts by nothing
constexpr double kMinStepPeriod = 100.0;  // samples; also before the first tempo event
// Longest period kept (about 290 days at 44100 Hz): a tempo of 0 or a vanishing ratio means that no
// further step falls due, while the step times stay finite and exact to the sample, so the grid
// picks up again when the tempo returns.
constexpr double kMaxStepPeriod = 1099511627776.0;  // 2^40 samples
constexpr int32_t kTableSize = 128;                 // one entry per MIDI note number
constexpr double kClockCycle = 4294967296.0;        // the 32-bit sample clock's cycle, in samples

const zq::Description kDescription = {
    "ZQ_Classic_Arp", "Classic_Arp_ZQ2003aMid",
    "Classic Arpeggio\nVer:2.90\n"
    "Place it after the MIDI input and before the MIDI to CV module (and before Note_Memory).\n"
    "One MIDI channel is arpeggiated; all other MIDI passes through.\n"
    "Tempo: the BPM input scaled by the beat ratio. Play mode: on the beat.\n"
    "Arp modes: Off, Up, Down, Up+Down, Down+Up, and Up+Down:2 / Down+Up:2, which repeat the "
    "turning notes. Octave range 1 to 4.\n"
    "Velocity: per note, or constant (the first note's). Hold: on or off.\n"
    "Note gate: a percentage of the step.\n"
    "Notes on the transpose channel transpose the arpeggio (middle C = no change) and are not "
    "passed through. Transpose mode Free keeps the arpeggio running; Reset restarts it on each "
    "transpose note.\n"
    "Mono Mode must match the MIDI to CV module's mode, so that mono play with gates above 100% "
    "works.\n"
    "Arp_Status> can drive other modules."};

bool IsTwoWay(ArpMode mode) { return mode >= ArpMode::kUpDown && mode <= ArpMode::kDownUp2; }
// The two-way modes that sound their turning notes twice.
bool RepeatsTurn(ArpMode mode) { return mode == ArpMode::kUpDown2 || mode == ArpMode::kDownUp2; }
// Odd modes start upward, even ones (OFF included) downward from the top octave of the range.
bool StartsUpward(ArpMode mode) { return (static_cast<int32_t>(mode) & 1) != 0; }

// Samples from a note-on to its note-off, truncated; never negative (a gate of 0 or less, or one
// that does not compare, ends the note at its own clock). Kept in double: a vanishing tempo's gate
// does not fit 32 bits; the send clock is bounded where the note-off is scheduled.
double GateLength(double period, float fraction) {
  const double g = period * static_cast<double>(fraction);
  if (!(g > 0.0)) return 0.0;
  return std::trunc(g);
}

class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE(Module, PN_COUNT);

  void Startup() override {
    SEModule_base::Startup();
    zq::ProcessSampleRate().Write(CurrentSampleRate());
    std::memset(held_key_, kEmpty, sizeof held_key_);
    std::memset(arp_note_, kEmpty, sizeof arp_note_);
    position_ = 0;
    direction_ = start_direction_ = 1;
    octave_offset_ = start_octave_offset_ = 0;
    lowest_ = 0;
    highest_ = 127;
    held_keys_ = 0;
    arpeggio_notes_ = 0;
    transpose_ = 0;
    running_ = 0;
    step_period_ = kMinStepPeriod;  // until the first tempo event
    last_step_time_ = 0.0;
    step_clock_ = 0;
    pending_clock_ = 0;
    pending_off_ = 0;
    mono_ = zq::ChoiceValue(MonoMode::kOff);
    status_ = kStatusOff;
    midi_out_ = PinAt(PN_MIDI_OUT);
    status_pin_ = PinAt(PN_STATUS_OUT);
    ChangeProcessFunction(&Module::processArpeggio);
    if (status_pin_ != nullptr) status_pin_->SendStatus(PIN_ONE_CHANGE);
  }

  void OnPinStatus(SEPin* pin) override {
    const int32_t index = pin->getIndex();
    const bool streams = pin->getStatus() == PIN_STREAMING;
    switch (index) {
      case PN_BPM: streaming_[0] = streams; break;
      case PN_BEAT_RATIO: streaming_[1] = streams; break;
      case PN_GATE: streaming_[2] = streams; break;
      case PN_PLAY_MODE: SendAllNotesOff(); break;
      case PN_ARP_MODE: OnArpMode(); break;
      case PN_OCT_RANGE:
        octave_span_ = zq::ClampInt(oct_range_, 0, kMaxOctaveSpan);
        start_octave_offset_ = StartsUpward(mode()) ? 0 : octave_span_;
        break;
      case PN_HOLD:
        if (hold_ == 0 && held_keys_ == 0) {
          running_ = 0;
          if (mono() == MonoMode::kOn) FlushPendingNoteOff();
        }
        break;
      default: break;
    }
    streaming_count_ = streaming_[0] + streaming_[1] + streaming_[2];
    const SEPin* bpm = PinAt(PN_BPM);
    const SEPin* ratio = PinAt(PN_BEAT_RATIO);
    const SEPin* gate = PinAt(PN_GATE);
    if (bpm != nullptr && ratio != nullptr && gate != nullptr)
      SetTiming(bpm->CurrentSample(), ratio->CurrentSample(), gate->CurrentSample());
  }

  void OnMidi(SEPin*, uint32_t received) override {
    const uint32_t word = zq::WellFormedMidiWord(received);
    const int32_t c = static_cast<int32_t>(zq::MidiChannel(word));
    const uint32_t t = zq::MidiType(word);
    const uint32_t d1 = (word >> 8) & 0x7Fu;  // note numbers index the tables: seven bits only, as received
    const uint32_t d2 = (word >> 16) & 0x7Fu;
    if (c == transpose_channel_) {
      if (t == zq::kMidiNoteOn && d2 != 0) {
        transpose_ = static_cast<int32_t>(d1) - kTransposeCentre;
        if (static_cast<TransposeMode>(transpose_mode_) == TransposeMode::kReset) {
          octave_offset_ = start_octave_offset_;
          direction_ = start_direction_;
          position_ = direction_ > 0 ? lowest_ : highest_;
        }
      }
      return;  // the transpose channel is not passed on
    }
    if (mode() == ArpMode::kOff || t > zq::kMidiNoteOn || c != channel_) {
      Send(SampleClock(), word);
      const uint32_t status = word & 0xFFu;
      const uint32_t data1 = (word >> 8) & 0xFFu;
      if (c == channel_ && status == (zq::kMidiController | static_cast<uint32_t>(c)) &&
          (data1 == zq::kAllNotesOff || data1 == zq::kAllSoundOff))
        ClearKeys();
      return;
    }
    if ((word & 0xFFu) < 0x80u) return;
    if (t == zq::kMidiNoteOn && d2 != 0)
      KeyPress(static_cast<int32_t>(d1), static_cast<int32_t>(d2));
    else
      KeyRelease(static_cast<int32_t>(d1));
  }

  void processArpeggio(int32_t offset, int32_t count) {
    if (running_ == 0) {
      HostRequest(HR_SLEEP, 0, 0, nullptr);
      SleepUntilWoken(IdleCalls::kEvery);  // only a key or a pin event starts it again
      return;
    }
    if (streaming_count_ != 0) SetTiming(bpm_[offset], beat_ratio_[offset], gate_[offset]);
    const uint32_t now_clock = SampleClock();
    const double now = static_cast<double>(now_clock);
    const double end = now + static_cast<double>(count);
    // The last step time is never later than the current clock, unless the 32-bit clock wrapped
    // since the last call: the grid is carried over the wrap.
    if (last_step_time_ > now) last_step_time_ -= kClockCycle;
    while (end - last_step_time_ >= step_period_) {
      // A step that fell due before this call (the tempo rose) is played now, once, and the
      // step grid restarts from here: no burst of overdue notes at one clock.
      if (last_step_time_ + step_period_ < now) last_step_time_ = now - step_period_;
      int32_t selected;
      if (!SelectNote(&selected)) break;
      position_ += direction_;
      last_step_time_ += step_period_;
      step_clock_ = static_cast<uint32_t>(static_cast<int64_t>(last_step_time_));
      if (static_cast<int32_t>(step_clock_ - now_clock) < 0) step_clock_ = now_clock;
      const uint32_t note = static_cast<uint32_t>(selected + octave_offset_ + transpose_) & 0x7Fu;
      const int32_t velocity_byte = static_cast<VelocityMode>(velocity_mode_) == VelocityMode::kConstant
                                        ? first_velocity_
                                        : key_velocity_[selected];
      const uint32_t velocity = static_cast<uint32_t>(velocity_byte) & 0x7Fu;
      const uint32_t channel = static_cast<uint32_t>(channel_) & 0x0Fu;
      const uint32_t on = zq::kMidiNoteOn | channel | (note << 8) | (velocity << 16);
      Send(step_clock_, on);
      pending_off_ = zq::NoteOffFromNoteOn(on);
      pending_clock_ = zq::SendClockAfter(now_clock, static_cast<double>(step_clock_ - now_clock) + gate_length_);
      pending_valid_ = true;
      if (mono() == MonoMode::kOn && gate_fraction_ >= 1.0f) {
        held_back_ = true;  // the next note simply follows; the last goes out when the arpeggio stops
      } else {
        held_back_ = false;
        Send(pending_clock_, pending_off_);
      }
    }
  }

 private:
  void Send(uint32_t clock, uint32_t word) {
    if (midi_out_ != nullptr) midi_out_->SendMidi(clock, word);
  }

  // Controller 123 (all notes off) with the value 0 on the arpeggio channel.
  void SendAllNotesOff() {
    Send(SampleClock(), zq::MakeMidiWord(zq::kMidiController, static_cast<uint32_t>(channel_), zq::kAllNotesOff, 0));
  }

  void SetTiming(float bpm, float ratio, float gate_percent) {
    gate_fraction_ = gate_percent * 0.1f;  // percent arrives as volts: 50 % is 5.0, a fraction of 0.5
    double period = zq::ProcessSampleRate().per_minute() / static_cast<double>(bpm) * static_cast<double>(ratio);
    // Too short (zero or negative tempos and ratios included) or not a number: the minimum. A tempo
    // of 0 gives an unbounded period, held at the longest one: no further step falls due.
    if (!(period >= kMinStepPeriod)) period = kMinStepPeriod;
    if (period > kMaxStepPeriod) period = kMaxStepPeriod;
    step_period_ = period;
    gate_length_ = GateLength(period, gate_fraction_);
  }

  void OnArpMode() {
    const int32_t previous = status_;
    if (mode() == ArpMode::kOff) {
      held_keys_ = 0;
      arpeggio_notes_ = 0;
      running_ = 0;
      std::memset(held_key_, kEmpty, sizeof held_key_);
      std::memset(arp_note_, kEmpty, sizeof arp_note_);
      status_ = kStatusOff;
    } else {
      status_ = kStatusOn;
    }
    if (status_pin_ != nullptr) status_pin_->SendStatus(PIN_ONE_CHANGE);
    if (status_ != previous) SendAllNotesOff();
    if (StartsUpward(mode())) {
      direction_ = start_direction_ = 1;
      start_octave_offset_ = 0;
    } else {
      direction_ = start_direction_ = -1;
      start_octave_offset_ = octave_span_;
    }
  }

  void ClearKeys() {
    std::memset(held_key_, kEmpty, sizeof held_key_);
    std::memset(arp_note_, kEmpty, sizeof arp_note_);
    held_keys_ = 0;
    arpeggio_notes_ = 0;
    running_ = 0;
  }

  void KeyPress(int32_t n, int32_t v) {
    if (held_key_[n] != kEmpty) return;
    held_key_[n] = static_cast<uint8_t>(n);
    arpeggio_notes_ += 1;
    held_keys_ += 1;
    if (held_keys_ == 1) {
      position_ = lowest_ = highest_ = n;
      first_velocity_ = v;
      octave_offset_ = start_octave_offset_;
      if (running_ == 0) last_step_time_ = -1.0;
      direction_ = start_direction_;
      arpeggio_notes_ = 1;
      running_ = 1;
      std::memset(arp_note_, kEmpty, sizeof arp_note_);
    }
    arp_note_[n] = static_cast<uint8_t>(n);
    key_velocity_[n] = static_cast<uint8_t>(v);
    if (n > highest_) highest_ = n;
    if (n < lowest_) lowest_ = n;
    if (last_step_time_ == -1.0) last_step_time_ = static_cast<double>(SampleClock()) - step_period_;
  }

  void KeyRelease(int32_t n) {
    if (held_key_[n] == kEmpty) return;
    held_key_[n] = kEmpty;
    if (held_keys_ > 0) held_keys_ -= 1;
    if (hold_ != 0) return;  // the note stays in the arpeggio
    arp_note_[n] = kEmpty;
    arpeggio_notes_ = held_keys_;
    if (held_keys_ == 0) {
      running_ = 0;
      if (mono() == MonoMode::kOn) FlushPendingNoteOff();
    }
    if (n == highest_) {
      int32_t h = 0;
      for (int32_t k = n - 1; k >= 0; --k)
        if (arp_note_[k] != kEmpty) {
          h = k;
          break;
        }
      highest_ = h;
    } else if (n == lowest_) {
      int32_t l = 127;
      for (int32_t k = n + 1; k < kTableSize; ++k)
        if (arp_note_[k] != kEmpty) {
          l = k;
          break;
        }
      lowest_ = l;
    }
  }

  // When the arpeggio stops in mono mode: the last step's note-off goes out. One that was held back
  // is sent even when its clock has passed (at the current clock), so that no note hangs.
  void FlushPendingNoteOff() {
    if (!pending_valid_) return;
    const uint32_t now = SampleClock();
    const bool passed = static_cast<int32_t>(pending_clock_ - now) < 0;
    if (held_back_) {
      Send(passed ? now : pending_clock_, pending_off_);
      held_back_ = false;
    } else if (!passed) {
      Send(pending_clock_, pending_off_);
    }
  }

  // Finds the next note of the arpeggio from position, octave offset and direction.
  bool SelectNote(int32_t* selected) {
    int32_t p = position_, o = octave_offset_, d = direction_;
    const int32_t span = octave_span_, low = lowest_, high = highest_;
    const bool two_way = IsTwoWay(mode()) && (span != 0 || arpeggio_notes_ > 1);
    const bool repeat_turn = RepeatsTurn(mode());
    // Every path below ends within a few passes over the range while a note is in the table; the
    // bound only keeps a table emptied by some unforeseen order of events from stalling the thread.
    for (int32_t guard = 0; guard < 64 * kTableSize; ++guard) {
      if (p > high) {
        o += kOctave;
        if (o <= span) {
          p = low;
        } else if (two_way) {
          p = high;
          o = span;
          d = -1;
          if (!repeat_turn) {
            p += d;
            continue;
          }
        } else {
          o = 0;
          p = low;
        }
      } else if (p < low) {
        o -= kOctave;
        if (o >= 0) {
          p = high;
        } else if (two_way) {
          p = low;
          o = 0;
          d = 1;
          if (!repeat_turn) {
            p += d;
            continue;
          }
        } else {
          o = span;
          p = high;
        }
      }
      if (p < 0 || p >= kTableSize || arp_note_[p] == kEmpty) {
        p += d;
        continue;
      }
      position_ = p;
      octave_offset_ = o;
      direction_ = d;
      *selected = p;
      return true;
    }
    return false;
  }

  ArpMode mode() const { return static_cast<ArpMode>(arp_mode_); }
  MonoMode mono() const { return static_cast<MonoMode>(mono_); }

  // Pin variables.
  int16_t channel_ = 0;
  float* bpm_ = nullptr;
  float* beat_ratio_ = nullptr;
  int16_t play_mode_ = 0;
  int16_t arp_mode_ = zq::ChoiceValue(ArpMode::kOff);
  int16_t oct_range_ = 0;
  int16_t velocity_mode_ = zq::ChoiceValue(VelocityMode::kNote);
  int16_t hold_ = 0;
  float* gate_ = nullptr;
  int16_t transpose_channel_ = 15;
  int16_t transpose_mode_ = zq::ChoiceValue(TransposeMode::kFree);
  int16_t mono_ = zq::ChoiceValue(MonoMode::kOff);
  int16_t status_ = kStatusOff;
  SEPin* midi_out_ = nullptr;
  SEPin* status_pin_ = nullptr;

  uint8_t held_key_[kTableSize];
  uint8_t arp_note_[kTableSize];
  uint8_t key_velocity_[kTableSize] = {};

  int32_t position_ = 0;
  int32_t direction_ = 1, start_direction_ = 1;
  int32_t octave_offset_ = 0, start_octave_offset_ = 0;
  int32_t octave_span_ = 0;
  int32_t lowest_ = 0, highest_ = 127;
  int32_t held_keys_ = 0;
  int32_t arpeggio_notes_ = 0;
  int32_t first_velocity_ = 0;
  int32_t transpose_ = 0;
  int32_t running_ = 0;
  double step_period_ = kMinStepPeriod;
  double last_step_time_ = 0.0;
  uint32_t step_clock_ = 0;
  double gate_length_ = 0.0;
  uint32_t pending_clock_ = 0;
  uint32_t pending_off_ = 0;
  bool pending_valid_ = false;  // a step has set the pending note-off
  bool held_back_ = false;      // the pending note-off was held back (mono, gate of 100% or more)
  float gate_fraction_ = 0.0f;
  int32_t streaming_[3] = {};
  int32_t streaming_count_ = 0;
};

const zq::BoundPin<Module> Module::kPins[PN_COUNT] = {
    zq::Unbound<Module>("MIDI In", DR_INPUT, DT_MIDI_WORDS, "", ""),
    zq::Bind<DT_CHOICE, &Module::channel_>("Channel (1-16)", DR_INPUT, "0", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"),
    zq::Bind<DT_FSAMPLE, &Module::bpm_>("BPM Tempo", DR_INPUT, "120.0", "240,30,240,30"),
    zq::Bind<DT_FSAMPLE, &Module::beat_ratio_>("Beat Ratio", DR_INPUT, "1.0", "4,0.05,4,0.05"),
    zq::Bind<DT_CHOICE, &Module::play_mode_>("Play Mode", DR_INPUT, "0", "On Beat"),
    zq::Bind<DT_CHOICE, &Module::arp_mode_>("Arp Mode", DR_INPUT, "0",
                                            "OFF,Up,Down,Up+Down,Down+Up,Up+Down:2,Down+Up:2"),
    zq::Bind<DT_CHOICE, &Module::oct_range_>("Oct Range", DR_INPUT, "0", "1=0,2=12,3=24,4=36"),
    zq::Bind<DT_CHOICE, &Module::velocity_mode_>("Velocity Mode", DR_INPUT, "0", "Note,Constant"),
    zq::Bind<DT_CHOICE, &Module::hold_>("Arp Hold", DR_INPUT, "0", "OFF,ON"),
    zq::Bind<DT_FSAMPLE, &Module::gate_>("Note Gate: %", DR_INPUT, "50", "105,5,105,5"),
    zq::Unbound<Module>("MIDI Out", DR_OUT, DT_MIDI_WORDS, "", ""),
    zq::Bind<DT_CHOICE, &Module::transpose_channel_>("Transpose Channel (1-16)", DR_INPUT, "15",
                                                     "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,OFF=255"),
    zq::Bind<DT_CHOICE, &Module::transpose_mode_>("Transpose Mode", DR_INPUT, "0", "Free,Reset"),
    zq::Bind<DT_CHOICE, &Module::mono_>("Mono Mode", DR_INPUT, "0", "On=1,Off=0"),
    zq::Bind<DT_CHOICE, &Module::status_>("Arp_Status>", DR_OUT, "0", "Arp_Off,Arp_On"),
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, kDescription)
