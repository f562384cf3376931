// The names of a repeated group of pins that carry their number ("Level 1", "1: Level Name",
// "2 Switch (Animation)"): text before the number, the number in decimal, text after it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq {

// Count names numbered from first up, each in Capacity bytes (terminator included; a longer name
// is cut). Built once, at the pin table's first use, and kept for the library's life.
template <int32_t Count, size_t Capacity>
class NumberedNames {
 public:
  NumberedNames(const char* before, int32_t first, const char* after) {
    for (int32_t i = 0; i < Count; ++i) Write(names_[i], before, first + i, after);
  }
  NumberedNames(const NumberedNames&) = delete;  // the pin rows point into this storage
  NumberedNames& operator=(const NumberedNames&) = delete;

  const char* operator[](int32_t i) const { return names_[i]; }

 private:
  static void Write(char* out, const char* before, int32_t number, const char* after) {
    char digits[12];
    int32_t n = 0;
    uint32_t magnitude = number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10u);
      magnitude /= 10u;
    } while (magnitude != 0u);
    if (number < 0) digits[n++] = '-';
    size_t used = 0;
    const auto put = [&](char c) {
      if (used + 1 < Capacity) out[used++] = c;
    };
    for (const char* p = before; *p != '\0'; ++p) put(*p);
    while (n > 0) put(digits[--n]);
    for (const char* p = after; *p != '\0'; ++p) put(*p);
    out[used] = '\0';
  }

  char names_[Count][Capacity];
};

}  // namespace zq
