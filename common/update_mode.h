// When a process function reads a group of settings again after an event: not at all, at the next
// call only, or at every call while one of their inputs streams.
#pragma once

#include <cstdint>

namespace zq {

enum class UpdateMode : int32_t { kNone = 0, kOnce = 1, kEveryCall = 2 };

// The mode an event leaves: every call while an input of the group streams, else the next call.
inline UpdateMode UpdateAfterEvent(bool streaming) { return streaming ? UpdateMode::kEveryCall : UpdateMode::kOnce; }

// At the start of a call: true when the settings are to be read in this call; a kOnce update is used
// up by it.
inline bool TakeUpdate(UpdateMode& mode) {
  if (mode == UpdateMode::kNone) return false;
  if (mode == UpdateMode::kOnce) mode = UpdateMode::kNone;
  return true;
}

}  // namespace zq
