// NoteNameList: the names of the MIDI notes 0..127 ("C-1" .. "G9") and the list text built from them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zq {

constexpr int32_t kMidiNoteCount = 128;

// The name of MIDI note n (0..127) into out (at least 5 bytes); "" outside the range.
inline void NoteName(int32_t n, char* out) {
  static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  if (n < 0 || n >= kMidiNoteCount) {
    out[0] = '\0';
    return;
  }
  std::snprintf(out, 8, "%s%d", kNames[n % 12], n / 12 - 1);
}

// "C-1,C#-1,...,G9": built once on first use.
inline const char* NoteNameList() {
  struct Builder {
    char text[kMidiNoteCount * 5 + 1];
    Builder() {
      size_t used = 0;
      for (int32_t n = 0; n < kMidiNoteCount; ++n) {
        char name[8];
        NoteName(n, name);
        if (n > 0) text[used++] = ',';
        const size_t len = std::strlen(name);
        std::memcpy(text + used, name, len);
        used += len;
      }
      text[used] = '\0';
    }
  };
  static const Builder list;
  return list.text;
}

}  // namespace zq
