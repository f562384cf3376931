// Pin tables: one row per pin (name, direction, type, default, list text, flags).
#pragma once

#include <cstdint>

#include "sdk/se_types.h"

namespace zq {

struct PinRow {
  const char* name;
  int32_t direction;
  int32_t type;
  const char* defaultText;
  const char* extraText;
  int32_t flags;
};

// Fills properties from row index of the table; false past the last row.
inline bool DescribeFromTable(const PinRow* rows, int32_t count, int32_t index, void* valueAddress,
                              SEPinProperties* properties) {
  if (index < 0 || index >= count || properties == nullptr) return false;
  const PinRow& row = rows[index];
  properties->valueAddress = valueAddress;
  properties->direction = row.direction;
  properties->pinType = row.type;
  properties->pinName = row.name;
  properties->defaultText = row.defaultText;
  properties->extraText = row.extraText;
  properties->flags = row.flags;
  return true;
}

}  // namespace zq
