// The note sequencer's audio side: 64 patterns played by eight engines as MIDI, step recording
// from MIDI in, and the words that keep the panel informed.
#pragma once

#include <cstdint>

#include "common/pin_binding.h"
#include "panels/note_seq/note_pattern.h"
#include "panels/note_seq/note_seq_pins.h"
#include "sdk/SEModule_base.h"

namespace noteseq {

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
  // The pin rows bound to the variables below (note_seq_pins.cpp).
  static const zq::BoundPin<Module>* Pins();

  void copyStoreTextToPattern(int32_t p);
  void PlayStep(int32_t engine);
  void SendHighlightWord();
  void RecordNote(uint32_t word);
  // The "Highlight Sequencer #" engine, or -1 when off or out of range.
  int32_t HighlightedEngine() const;

  PatternBank patterns_;
  const char* store_text_[kPatternCount] = {};
  float* tempo_buffer_ = nullptr;
  // Each engine's inputs, engine k at index k.
  int16_t engine_pattern_[kEngineCount] = {};
  int16_t engine_output_[kEngineCount] = {};
  int16_t engine_transpose_[kEngineCount] = {};
  int16_t engine_index_[kEngineCount] = {};
  float* engine_adjust_[kEngineCount] = {};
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
