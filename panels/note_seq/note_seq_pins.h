// Pin numbers of the note sequencer, the same on its audio side and its panel.
#pragma once

#include <cstdint>
#include <string>

namespace noteseq {

constexpr int32_t kEngineCount = 8;
constexpr int32_t kEnginePinCount = 5;

enum PinIndex : int32_t {
  PN_STORE0 = 0,  // "ES" 0..63: pin p holds pattern p
  PN_TEMPO = 64,
  PN_ENGINE0 = 65,  // engine k (0..7) owns PN_ENGINE0 + 5k .. + 4
  PN_ACTIVE = 105,
  PN_MIDI_OUT0 = 106,  // "MIDI Out1" .. "MIDI Out8"
  PN_RECORD_MODE = 114,
  PN_RECORD_ENGINE = 115,
  PN_MIDI_IN = 116,
  PN_REST_NOTE = 117,
  PN_HIGHLIGHT = 118,
  PN_POPUP_MODE = 119,  // 119..151 exist on the panel only
  PN_DISPLAY_MODE = 120,
  PN_GRID_MODE = 121,
  PN_LEFTMOST_STEP = 122,
  PN_DISPLAY_STEPS = 123,
  PN_BOTTOM_NOTE = 124,
  PN_DISPLAY_NOTES = 125,
  PN_COLOUR0 = 126,  // "Text Red" .. "Shading Alpha (blend)": 126..149
  PN_SHADING_X = 150,
  PN_SHADING_Y = 151,
  PN_COUNT = 152,
};

enum EnginePin : int32_t { EP_PATTERN = 0, EP_OUTPUT = 1, EP_TRANSPOSE = 2, EP_ADJUST = 3, EP_INDEX = 4 };

constexpr int32_t EnginePinIndex(int32_t engine, EnginePin which) {
  return PN_ENGINE0 + kEnginePinCount * engine + which;
}

// "head,from,from + 1,...,to" (with no comma in front when head is empty): the counting lists of
// the pins and of the panel's menus.
std::string CountingList(const char* head, int32_t from, int32_t to);

}  // namespace noteseq
