// The list text of a choice pin whose items are the numbers 1 to last: "1=1,2,3,...,last", the
// first item naming its value so that item n has the value n; optionally after items of its own
// ("Off,1=1,2,...", where "Off" takes the value 0).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq {

template <int32_t Last>
class NumberListText {
  static_assert(Last >= 1 && Last <= 9999, "numbers of up to four digits");

 public:
  explicit NumberListText(const char* before = "") {
    for (const char* p = before; *p != '\0' && used_ + 1 < kCapacity; ++p) text_[used_++] = *p;
    Put("1=1");
    for (int32_t n = 2; n <= Last; ++n) {
      Put(",");
      char digits[4];
      int32_t count = 0;
      for (int32_t v = n; v != 0; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
      while (count > 0) PutChar(digits[--count]);
    }
    text_[used_] = '\0';
  }
  NumberListText(const NumberListText&) = delete;  // pin rows point into this storage
  NumberListText& operator=(const NumberListText&) = delete;

  const char* text() const { return text_; }

 private:
  static constexpr size_t kCapacity = 5 * static_cast<size_t>(Last) + 48;  // items and what goes before

  void PutChar(char c) {
    if (used_ + 1 < kCapacity) text_[used_++] = c;
  }
  void Put(const char* s) {
    while (*s != '\0') PutChar(*s++);
  }

  char text_[kCapacity];
  size_t used_ = 0;
};

}  // namespace zq
