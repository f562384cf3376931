// ZQ_GUI_Multi_Levels_x16: pin numbers shared by the audio side and the panel.
#pragma once

#include <cstdint>

namespace multi_levels {

enum PinIndex : int32_t {
  PN_DATA_STORE = 0,
  PN_LEVEL_FIRST = 1,  // Level 1 .. Level 16 outputs: pins 1..16
  PN_LEVEL_LAST = 16,
  PN_BG_RED = 17,
  PN_BG_GREEN = 18,
  PN_BG_BLUE = 19,
  PN_BAR_RED = 20,
  PN_BAR_GREEN = 21,
  PN_BAR_BLUE = 22,
  PN_TEXT_RED = 23,
  PN_TEXT_GREEN = 24,
  PN_TEXT_BLUE = 25,
  PN_DISPLAY_MODE = 26,
  PN_MINIMUM = 27,
  PN_MAXIMUM = 28,
  PN_RESOLUTION = 29,
  PN_START = 30,
  PN_COUNT = 31,
  PN_NAME_FIRST = 32,  // "1: Level Name" .. "16: Level Name": pins 32..47
  PN_NAME_LAST = 47,
  PN_LEVEL_VALUE = 48,
  PN_EDIT_MODE = 49,
  PN_FX_MODE = 50,
  PN_BG_ALPHA = 51,
  PN_BAR_ALPHA = 52,
  PN_TEXT_ALPHA = 53,
  PN_SHADING_RED = 54,
  PN_SHADING_GREEN = 55,
  PN_SHADING_BLUE = 56,
  PN_SHADING_ALPHA = 57,
  PN_SHADING_X = 58,
  PN_SHADING_Y = 59,
  PN_PIN_COUNT = 60,
};

constexpr int32_t kLevels = 16;

}  // namespace multi_levels
