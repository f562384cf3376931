// The note sequencer's audio side. All work happens in the event handlers; every process call
// only asks to sleep.
#include "panels/note_seq/note_seq_module.h"

#include <cmath>

#include "common/midi_word.h"
#include "common/precision.h"

namespace noteseq {

float gateRateFactor = 44100.0f * 0.06f;

namespace {

constexpr float kVelocityScale = 1.265f;  // percent to a MIDI velocity byte
constexpr float kTenth = 0.1f;
// The tempo input's default, 120 BPM as volts: the beat that a tempo of 0 stands for.
constexpr float kDefaultTempo = 12.0f;

}  // namespace

Module::Module(seaudioMasterProc master, int32_t hostHandle) : SEModule_base(master, hostHandle) {
  // Until its store pin first carries text a pattern holds the default steps.
  patterns_.FillDefault();
}

bool Module::DescribePin(int32_t index, SEPinProperties* properties) {
  void* variable = nullptr;
  if (index >= PN_STORE0 && index < PN_STORE0 + kPatternCount) {
    variable = &store_text_[index - PN_STORE0];
  } else if (index == PN_TEMPO) {
    variable = &tempo_buffer_;
  } else if (index >= PN_ENGINE0 && index < PN_ENGINE0 + kEngineCount * kEnginePinCount) {
    EngineInputs& e = engines_[(index - PN_ENGINE0) / kEnginePinCount];
    switch ((index - PN_ENGINE0) % kEnginePinCount) {
      case EP_PATTERN: variable = &e.pattern; break;
      case EP_OUTPUT: variable = &e.output; break;
      case EP_TRANSPOSE: variable = &e.transpose; break;
      case EP_ADJUST: variable = &e.adjust; break;
      default: variable = &e.index; break;
    }
  } else {
    switch (index) {
      case PN_ACTIVE: variable = &active_; break;
      case PN_RECORD_MODE: variable = &record_mode_; break;
      case PN_RECORD_ENGINE: variable = &record_engine_; break;
      case PN_REST_NOTE: variable = &rest_note_; break;
      case PN_HIGHLIGHT: variable = &highlight_; break;
      default: break;
    }
  }
  return zq::DescribeFromTable(PinTable(), PN_COUNT, index, variable, properties);
}

void Module::Startup() {
  SEModule_base::Startup();
  gateRateFactor = CurrentSampleRate() * 0.06f;
  tempo_pin_ = PinAt(PN_TEMPO);
  for (int32_t k = 0; k < kEngineCount; ++k) {
    adjust_pins_[k] = PinAt(EnginePinIndex(k, EP_ADJUST));
    out_pins_[k] = PinAt(PN_MIDI_OUT0 + k);
  }
  ChangeProcessFunction(&SEModule_base::processSleepOnly);
  highlight_ = -1;
}

void Module::OnPinStatus(SEPin* pin) {
  const int32_t i = pin->getIndex();
  if (i >= PN_STORE0 && i < PN_STORE0 + kPatternCount) {
    copyStoreTextToPattern(i - PN_STORE0);
    return;
  }
  if (i >= PN_ENGINE0 && i < PN_ENGINE0 + kEngineCount * kEnginePinCount) {
    const int32_t engine = (i - PN_ENGINE0) / kEnginePinCount;
    const int32_t which = (i - PN_ENGINE0) % kEnginePinCount;
    if (which == EP_PATTERN) {
      if (highlight_ == engine) sendHighlightWord();
    } else if (which == EP_INDEX) {
      playStep(engine);
    }
    return;
  }
  if (i == PN_RECORD_MODE) {
    const int32_t mode = record_mode_ >= -1 && record_mode_ <= 2 ? record_mode_ : -1;
    SendPanelMessage(static_cast<int32_t>(RecordModeWord(mode)), 0, nullptr);
  } else if (i == PN_HIGHLIGHT) {
    sendHighlightWord();
  }
}

void Module::copyStoreTextToPattern(int32_t p) {
  if (!ValidPattern(p)) return;
  patterns_.patterns[p].FromStoreText(store_text_[p]);
}

int32_t Module::highlightedEngine() const {
  return highlight_ >= 0 && highlight_ < kEngineCount ? highlight_ : -1;
}

void Module::sendHighlightWord() {
  const int32_t h = highlightedEngine();
  if (h < 0) {
    SendPanelMessage(static_cast<int32_t>(kNoPositionWord), 0, nullptr);
    return;
  }
  const int32_t p = engines_[h].pattern;
  if (!ValidPattern(p)) return;  // OFF (or out of range): no word
  const int32_t s = engines_[h].index;
  const uint32_t word = ValidStep(s) ? PlayPositionWord(p, s) : kNoPositionWord;
  SendPanelMessage(static_cast<int32_t>(word), 0, nullptr);
}

void Module::playStep(int32_t engine) {
  const EngineInputs& e = engines_[engine];
  const int32_t p = e.pattern;
  if (p < 0) return;
  const int32_t s = e.index;
  if (active_ == 0) return;
  if (!ValidStep(s) || !ValidPattern(p)) return;
  if (highlight_ == engine) SendPanelMessage(static_cast<int32_t>(PlayPositionWord(p, s)), 0, nullptr);

  const NoteStep step = patterns_.patterns[p].steps[s];
  if (step.IsRest()) return;

  int32_t o = e.output;
  if (o == -1) o = step.Output();
  if (o < 0 || o >= kEngineCount) return;
  SEPin* out = out_pins_[o];
  if (out == nullptr) return;

  const float scaled = static_cast<float>(step.velocity) * kVelocityScale;
  const uint32_t vel = (static_cast<uint32_t>(static_cast<int32_t>(scaled)) + 1u) & 127u;
  const uint32_t note = static_cast<uint32_t>(step.note - 1 + e.transpose) & 127u;
  const uint32_t on = zq::kMidiNoteOn + step.StatusChannel() + note * 256u + vel * 65536u;

  const uint32_t t0 = SampleClock();
  out->SendMidi(t0, on);

  float tempo = tempo_pin_ != nullptr ? tempo_pin_->CurrentSample() : 0.0f;
  // A tempo of 0 (a tempo source that has no tempo yet, such as the host-tempo module without
  // time information) has no beat to measure a gate by: the gates are then timed at 120 BPM,
  // as the host-tempo module does, instead of holding every note for as long as a clock can.
  if (tempo == 0.0f) tempo = kDefaultTempo;
  const float adjust = adjust_pins_[engine] != nullptr ? adjust_pins_[engine]->CurrentSample() : 0.0f;
  const float q = gateRateFactor / tempo;
  float f;
  {
    zq::ExtendedPrecisionScope extended;
    f = static_cast<float>(static_cast<long double>(adjust) * static_cast<long double>(q) *
                           static_cast<long double>(kTenth));
  }
  const double t0d = static_cast<double>(t0);
  // A negative tempo or adjust, or a NaN, must not put the note-off before its note-on
  // (SendMidi would move it there anyway) nor leave the note hanging: it goes out with the
  // note-on. A note longer than the clock can carry ahead is held at the farthest clock it can.
  const double delay = std::trunc(t0d + static_cast<double>(GateLength(step.gate)) * static_cast<double>(f)) - t0d;
  out->SendMidi(zq::SendClockAfter(t0, delay), zq::NoteOffFromNoteOn(on));
}

void Module::OnMidi(SEPin* pin, uint32_t word) {
  if (!zq::IsNoteOn(word)) return;
  recordNote(word);
}

void Module::recordNote(uint32_t word) {
  const int32_t mode = record_mode_;
  if (mode < 0 || mode > 2) return;
  uint32_t w = word & 0x7F7F7Fu;
  if (static_cast<int32_t>((w >> 8) & 127u) == rest_note_) w = (w & 0xFF00FFu) + kRecordedRestNote * 256u;
  const int32_t e = record_engine_;
  if (e >= 0 && e < kEngineCount && mode != 0) {
    int32_t g = engines_[e].index;
    if (g == -1) g = 0;
    // A position the code cannot carry drops the note (it would read as another word).
    if (!ValidStep(g)) return;
    const uint32_t code = (mode == 1 ? kRecordCodePosition : kRecordCodeNext) + static_cast<uint32_t>(g);
    w |= code << 24;
  }
  SendPanelMessage(static_cast<int32_t>(w), 0, nullptr);
}

}  // namespace noteseq
