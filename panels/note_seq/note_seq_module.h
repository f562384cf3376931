// The note sequencer's audio side: 64 patterns played by eight engines as MIDI, step recording
// from MIDI in, and the words that keep the panel informed.
#pragma once

#include <cstdint>

#include "panels/note_seq/note_pattern.h"
#include "panels/note_seq/note_seq_pins.h"
#include "sdk/SEModule_base.h"

namespace noteseq {

// Samples per hundredth of a beat at 1 BPM: the sample rate times 0.06, one value per process,
// written by every instance's Startup (instances of one process share one sample rate).
extern float gateRateFactor;

class Module : public SEModule_base {
 public:
  Module(seaudioMasterProc master, int32_t hostHandle);

  bool DescribePin(int32_t index, SEPinProperties* properties) override;
  void Startup() override;
  void OnPinStatus(SEPin* pin) override;
  void OnMidi(SEPin* pin, uint32_t word) override;

  // The audio side's copy of the patterns (tests and the bench read it through the library only).
  const PatternBank& patterns() const { return patterns_; }

 private:
  struct EngineInputs {
    int16_t pattern = 0;
    int16_t output = 0;
    int16_t transpose = 0;
    int16_t index = 0;
    float* adjust = nullptr;
  };

  void copyStoreTextToPattern(int32_t p);
  void playStep(int32_t engine);
  void sendHighlightWord();
  void recordNote(uint32_t word);
  // The "Highlight Sequencer #" engine, or -1 when off or out of range.
  int32_t highlightedEngine() const;

  PatternBank patterns_;
  const char* store_text_[kPatternCount] = {};
  float* tempo_buffer_ = nullptr;
  EngineInputs engines_[kEngineCount];
  int16_t active_ = 0;
  int16_t record_mode_ = -1;
  int16_t record_engine_ = 0;
  int16_t rest_note_ = 0;
  int16_t highlight_ = -1;

  SEPin* tempo_pin_ = nullptr;
  SEPin* adjust_pins_[kEngineCount] = {};
  SEPin* out_pins_[kEngineCount] = {};
};

}  // namespace noteseq
