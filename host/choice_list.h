// Reading a choice pin's list text: comma-separated items numbered from 0, where "name=N" sets
// the number of that item and the items after it count on from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zqhost {

struct ChoiceItem {
  std::string name;
  int32_t value;
};

std::vector<ChoiceItem> ParseChoiceList(const std::string& text);

}  // namespace zqhost
