// The list text of a choice pin whose items are the numbers first (1 unless said) to last:
// "1=1,2,3,...,last", the first item naming its value so that each item's value is its number;
// optionally after items of its own ("Off,1=1,2,...", where "Off" takes the value 0).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq {

template <int32_t Last, int32_t First = 1>
class NumberListText {
  static_assert(First >= 0 && First <= Last && Last <= 9999, "numbers of up to four digits, first to last");

 public:
  explicit NumberListText(const char* before = "") {
    for (const char* p = before; *p != '\0' && used_ + 1 < kCapacity; ++p) text_[used_++] = *p;
    PutNumber(First);
    PutChar('=');
    PutNumber(First);
    for (int32_t n = First + 1; n <= Last; ++n) {
      PutChar(',');
      PutNumber(n);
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
  void PutNumber(int32_t n) {
    char digits[4];
    int32_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    while (count > 0) PutChar(digits[--count]);
  }

  char text_[kCapacity];
  size_t used_ = 0;
};

}  // namespace zq
