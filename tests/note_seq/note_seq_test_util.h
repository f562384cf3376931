// Helpers of the note sequencer tests: pin numbers, step texts, loading the deliverable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "module_test.h"

namespace seqtest {

// Numbers the pins the tests drive and converts between steps and store text. PatternText packs 64
// steps into 256 bytes, four to a step in the field order of Step. StepOf unpacks one step again,
// so that a test can compare it with an expected Step.
constexpr int32_t kTempo = 64;
constexpr int32_t kActive = 105;
constexpr int32_t kOut1 = 106;
constexpr int32_t kRecordMode = 114;
constexpr int32_t kRecordEngine = 115;
constexpr int32_t kMidiIn = 116;
constexpr int32_t kRestNote = 117;
constexpr int32_t kHighlight = 118;
constexpr int32_t kPopupMode = 119;
constexpr int32_t kDisplayMode = 120;
constexpr int32_t kGridMode = 121;
constexpr int32_t kLeftmost = 122;
constexpr int32_t kDisplaySteps = 123;
constexpr int32_t kBottomNote = 124;
constexpr int32_t kDisplayNotes = 125;
constexpr int32_t kShadingX = 150;
constexpr int32_t kShadingY = 151;

// The function below shares this name and hides the type from there on; the unscoped enumerators
// stay usable directly. Five pins per engine put engine 7's kIndex at 65 + 35 + 4 = 104, just
// below kActive.
enum EnginePin { kPattern = 0, kMidiOutput = 1, kTranspose = 2, kAdjust = 3, kIndex = 4 };
// Engine e counts from 0 ("1: ..." is engine 0).
inline int32_t EnginePin(int32_t e, EnginePin which) { return 65 + 5 * e + which; }

struct Step {
  uint8_t note, velocity, gate, channelOutput;
};
constexpr Step kDefault = {129, 100, 26, 1};

// A store text of 64 steps: the given ones first, then default steps.
inline std::string PatternText(const std::vector<Step>& steps) {
  std::string text;
  for (int32_t i = 0; i < 64; ++i) {
    const Step s = i < static_cast<int32_t>(steps.size()) ? steps[static_cast<size_t>(i)] : kDefault;
    text.push_back(static_cast<char>(s.note));
    text.push_back(static_cast<char>(s.velocity));
    text.push_back(static_cast<char>(s.gate));
    text.push_back(static_cast<char>(s.channelOutput));
  }
  return text;
}

// A text too short to hold step s gives an all-zero Step, which differs from kDefault, instead of
// a read past the end.
inline Step StepOf(const std::string& text, int32_t s) {
  const size_t i = static_cast<size_t>(s) * 4;
  if (text.size() < i + 4) return Step{0, 0, 0, 0};
  return Step{static_cast<uint8_t>(text[i]), static_cast<uint8_t>(text[i + 1]), static_cast<uint8_t>(text[i + 2]),
              static_cast<uint8_t>(text[i + 3])};
}

inline bool operator==(const Step& a, const Step& b) {
  return a.note == b.note && a.velocity == b.velocity && a.gate == b.gate && a.channelOutput == b.channelOutput;
}

}  // namespace seqtest
