// zqhost: the command-line front end of the test host.
//   zqhost describe LIBRARY...   prints each module's description and pin table
#include <cstdio>
#include <cstring>
#include <string>

#include "host/test_host.h"

namespace {

const char* DirectionName(int32_t d) {
  switch (d) {
    case DR_INPUT: return "in";
    case DR_OUT: return "out";
    case DR_SPECIAL: return "special";
    default: return "?";
  }
}

const char* TypeName(int32_t t) {
  switch (t) {
    case DT_CHOICE: return "enum";
    case DT_STRING: return "text";
    case DT_MIDI_WORDS: return "midi";
    case DT_SWITCH: return "bool";
    case DT_FSAMPLE: return "audio";
    case DT_REAL: return "float";
    case DT_WHOLE: return "int";
    default: return "?";
  }
}

const char* Text(const char* s) { return s != nullptr ? s : ""; }

int Describe(const std::string& path) {
  zqhost::Library library(path);
  if (!library.ok()) {
    std::fprintf(stderr, "zqhost: %s\n", library.error().c_str());
    return 1;
  }
  ModuleDescription d;
  std::memset(&d, 0, sizeof d);
  if (library.GetModuleProperties(0, &d) == 0) {
    std::fprintf(stderr, "zqhost: %s: getModuleProperties(0) answered 0\n", path.c_str());
    return 1;
  }
  ModuleHostRecord* record = static_cast<ModuleHostRecord*>(library.MakeModule(0, 1, nullptr, 0));
  if (record == nullptr || record->magic != kModuleRecordMagic) {
    std::fprintf(stderr, "zqhost: %s: makeModule gave no audio object\n", path.c_str());
    return 1;
  }
  std::printf("module     %s\n", Text(d.moduleName));
  std::printf("identifier %s\n", Text(d.moduleId));
  std::printf("interface  %d\n", d.interfaceVersion);
  std::printf("flags      module 0x%X panel 0x%X\n", static_cast<unsigned>(d.moduleFlags),
              static_cast<unsigned>(d.panelFlags));
  std::printf("about\n");
  std::string about = Text(d.aboutText);
  size_t start = 0;
  while (start <= about.size()) {
    size_t end = about.find_first_of("\r\n", start);
    if (end == std::string::npos) end = about.size();
    std::printf("  | %s\n", about.substr(start, end - start).c_str());
    if (end == about.size()) break;
    start = end + 1;
    if (start < about.size() && about[end] == '\r' && about[start] == '\n') ++start;
  }
  const std::vector<zqhost::PinInfo> pins = zqhost::DescribePins(record);
  std::printf("pins       %u\n", static_cast<unsigned>(pins.size()));
  std::printf("  %-4s %-32s %-7s %-5s %-8s %-10s %s\n", "#", "name", "dir", "type", "flags", "default", "list/extra");
  for (const zqhost::PinInfo& p : pins) {
    std::printf("  %-4d %-32s %-7s %-5s %-8X %-10s %s\n", p.index, p.name.c_str(), DirectionName(p.direction),
                TypeName(p.type), static_cast<unsigned>(p.flags), p.defaultText.c_str(), p.extraText.c_str());
  }
  record->opcode(record, OP_SHUTDOWN, 0, 0, nullptr, 0.0f);
  return 0;
}

void Usage() {
  std::fprintf(stderr, "usage: zqhost describe LIBRARY...\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  const std::string command = argv[1];
  if (command == "describe") {
    if (argc < 3) {
      Usage();
      return 2;
    }
    int status = 0;
    for (int i = 2; i < argc; ++i) {
      if (i > 2) std::printf("\n");
      if (Describe(argv[i]) != 0) status = 1;
    }
    return status;
  }
  Usage();
  return 2;
}
