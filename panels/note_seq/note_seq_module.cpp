// The note sequencer's audio side. All work happens in the event handlers; every process call
// only asks to sleep.
#include "panels/note_seq/note_seq_module.h"

#include <cmath>

#include "common/midi_word.h"
#include "common/precision.h"
#include "common/sample_rate.h"

namespace noteseq {

namespace {

// A step's velocity percent (1..100) to a MIDI velocity byte: trunc(percent x 1.265) + 1, so that
// 100 % reaches 127 (126.5 truncated, plus one) and 1 % gives 2.
constexpr float kVelocityScale = 1.265f;
// The adjust inputs carry percent as volts (100 % arrives as 10.0): a tenth of it is the factor.
constexpr float kTenth = 0.1f;
// The tempo input's default, 120 BPM as volts: the beat that a tempo of 0 stands for.
constexpr float kDefaultTempo = 12.0f;

}  // namespace

Module::Module(seaudioMasterProc master, int32_t hostHandle) : SEModule_base(master, hostHandle) {
  // Until its store pin first carries text a pattern holds the default steps.
  patterns_.FillDefault();
}

bool Module::DescribePin(int32_t index, SEPinProperties* properties) {
  return zq::DescribeBound(Pins(), PN_COUNT, *this, index, properties);
}

void Module::Startup() {
  SEModule_base::Startup();
  zq::ProcessSampleRate().Write(CurrentSampleRate());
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
      if (highlight_ == engine) SendHighlightWord();
    } else if (which == EP_INDEX) {
      PlayStep(engine);
    }
    return;
  }
  if (i == PN_RECORD_MODE) {
    SendPanelMessage(static_cast<int32_t>(RecordModeWord(RecordModeOfPin(record_mode_))), 0, nullptr);
  } else if (i == PN_HIGHLIGHT) {
    SendHighlightWord();
  }
}

void Module::copyStoreTextToPattern(int32_t p) {
  if (!ValidPattern(p)) return;
  patterns_.patterns[p].FromStoreText(store_text_[p]);
}

int32_t Module::HighlightedEngine() const { return highlight_ >= 0 && highlight_ < kEngineCount ? highlight_ : -1; }

void Module::SendHighlightWord() {
  const int32_t h = HighlightedEngine();
  if (h < 0) {
    SendPanelMessage(static_cast<int32_t>(kNoPositionWord), 0, nullptr);
    return;
  }
  const int32_t p = engine_pattern_[h];
  if (!ValidPattern(p)) return;  // OFF (or out of range): no word
  const int32_t s = engine_index_[h];
  const uint32_t word = ValidStep(s) ? PlayPositionWord(p, s) : kNoPositionWord;
  SendPanelMessage(static_cast<int32_t>(word), 0, nullptr);
}

void Module::PlayStep(int32_t engine) {
  const int32_t p = engine_pattern_[engine];
  if (p < 0) return;
  const int32_t s = engine_index_[engine];
  if (active_ == 0) return;
  if (!ValidStep(s) || !ValidPattern(p)) return;
  if (highlight_ == engine) SendPanelMessage(static_cast<int32_t>(PlayPositionWord(p, s)), 0, nullptr);

  const NoteStep step = patterns_.patterns[p].steps[s];
  if (step.IsRest()) return;

  int32_t o = engine_output_[engine];
  if (o == -1) o = step.Output();  // "Pattern": the step's own output
  if (o < 0 || o >= kEngineCount) return;
  SEPin* out = out_pins_[o];
  if (out == nullptr) return;

  const float scaled = static_cast<float>(step.velocity) * kVelocityScale;
  const uint32_t vel = (static_cast<uint32_t>(static_cast<int32_t>(scaled)) + 1u) & 127u;
  const uint32_t note = static_cast<uint32_t>(step.note - 1 + engine_transpose_[engine]) & 127u;  // wraps
  const uint32_t on = zq::MakeMidiWord(zq::kMidiNoteOn, step.StatusChannel(), note, vel);

  const uint32_t t0 = SampleClock();
  out->SendMidi(t0, on);

  float tempo = tempo_pin_ != nullptr ? tempo_pin_->CurrentSample() : 0.0f;
  // A tempo of 0 (a tempo source that has no tempo yet, such as the host-tempo module without
  // time information) has no beat to measure a gate by: the gates are then timed at 120 BPM,
  // as the host-tempo module does, instead of holding every note for as long as a clock can.
  if (tempo == 0.0f) tempo = kDefaultTempo;
  const float adjust = adjust_pins_[engine] != nullptr ? adjust_pins_[engine]->CurrentSample() : 0.0f;
  const float q = zq::ProcessSampleRate().gate_rate_factor() / tempo;  // samples per hundredth of a beat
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

void Module::OnMidi(SEPin*, uint32_t word) {
  if (!zq::IsNoteOn(word)) return;
  RecordNote(word);
}

void Module::RecordNote(uint32_t word) {
  const RecordMode mode = RecordModeOfPin(record_mode_);
  if (mode == RecordMode::kOff) return;
  uint32_t w = word & 0x7F7F7Fu;  // every byte to seven bits: status 0x9n keeps 0x1n
  // The rest note is recorded as a rest: the note field becomes 128, a value no MIDI note has.
  if (static_cast<int32_t>((w >> 8) & 127u) == rest_note_) w = (w & 0xFF00FFu) + kRecordedRestNote * 256u;
  const int32_t e = record_engine_;
  if (e >= 0 && e < kEngineCount && mode != RecordMode::kStep) {
    int32_t g = engine_index_[e];
    if (g == -1) g = 0;  // an engine that has not played yet stands at step 0
    // A position the code cannot carry drops the note (it would read as another word).
    if (!ValidStep(g)) return;
    const uint32_t code =
        (mode == RecordMode::kPosition ? kRecordCodePosition : kRecordCodeNext) + static_cast<uint32_t>(g);
    w |= code << 24;
  }
  SendPanelMessage(static_cast<int32_t>(w), 0, nullptr);
}

}  // namespace noteseq
