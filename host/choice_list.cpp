// Reading a choice pin's list text.
#include "host/choice_list.h"

#include <cstdlib>

namespace zqhost {

// "Off,Low=5,High" gives Off 0, Low 5 and High 6. The last "=" splits the item, and only when a
// whole decimal number follows it; otherwise, as in "a=b", the text stays the name. "a," ends in
// an item with an empty name.
std::vector<ChoiceItem> ParseChoiceList(const std::string& text) {
  std::vector<ChoiceItem> items;
  if (text.empty()) return items;
  int32_t next = 0;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    const size_t eq = item.rfind('=');
    if (eq != std::string::npos) {
      const std::string number = item.substr(eq + 1);
      char* stop = nullptr;
      const long v = std::strtol(number.c_str(), &stop, 10);
      if (stop != number.c_str() && *stop == '\0') {
        next = static_cast<int32_t>(v);
        item = item.substr(0, eq);
      }
    }
    items.push_back(ChoiceItem{item, next});
    ++next;
    if (end == text.size()) break;
    start = end + 1;
  }
  return items;
}

}  // namespace zqhost
