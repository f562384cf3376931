// Fuzz target: zqhost's patch-file parser on any text. It either answers a patch in which every
// statement names a declared module, names each module once and keeps its numbers in range, or
// refuses with a PatchError on a line of the text; nothing else may leave it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "host/patch.h"

namespace {

int CountLines(const std::string& text) {
  int lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int lines = CountLines(text);
  zqhost::PatchText patch;
  try {
    patch = zqhost::ParsePatch(text);
  } catch (const zqhost::PatchError& e) {
    Check(e.line() >= 0 && e.line() <= lines);
    Check(e.what() != nullptr && e.what()[0] != '\0');
    return 0;
  }
  Check(!patch.modules.empty() && !patch.outputs.empty());
  Check(patch.tempo > 0.0 && patch.tempo <= 1000.0);
  std::set<std::string> names;
  for (const zqhost::PatchModule& m : patch.modules) {
    Check(names.insert(m.name).second);
    Check(m.line >= 1 && m.line <= lines);
  }
  for (const zqhost::PatchSetting& s : patch.settings) {
    Check(names.count(s.module) == 1 && s.line >= 1 && s.line <= lines);
    Check(std::isfinite(s.time) && s.time >= 0.0);
  }
  for (const zqhost::PatchWire& w : patch.wires)
    Check(names.count(w.fromModule) == 1 && names.count(w.toModule) == 1 && w.line >= 1 && w.line <= lines);
  for (const zqhost::PatchTap& t : patch.outputs) Check(names.count(t.module) == 1 && t.line >= 1 && t.line <= lines);
  for (const zqhost::PatchTap& t : patch.midi) Check(names.count(t.module) == 1 && t.line >= 1 && t.line <= lines);
  return 0;
}
