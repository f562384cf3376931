// zqhost: the command-line front end of the test host.
//   zqhost describe LIBRARY...   prints each module's description and pin table
//   zqhost panel LIBRARY ...      draws a module's panel into a PNG (portable backend)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "host/choice_list.h"
#include "host/patch.h"
#include "host/test_host.h"
#if !defined(_WIN32)
#include "platform/draw.h"
#endif

#if !defined(_WIN32)
#include <unistd.h>
#endif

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
  std::fprintf(stderr,
               "usage: zqhost describe LIBRARY...\n"
               "       zqhost render PATCH -o OUT.wav [--seconds S] [--rate R] [--block B] [--midi OUT.mid]\n"
               "                     [--modules DIR]\n"
               "       zqhost panel LIBRARY --width W --height H [--pin NAME=VALUE ...] -o OUT.png\n");
}

// The built modules beside this program (../modules), unless ZQ_MODULE_DIR or --modules says.
std::string DefaultModuleDir(const char* argv0) {
  const char* env = std::getenv("ZQ_MODULE_DIR");
  if (env != nullptr) return env;
  std::string self = argv0;
#if !defined(_WIN32)
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) self.assign(buffer, static_cast<size_t>(n));
#endif
  const size_t slash = self.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
  return dir + "/../modules";
}

bool ParseOption(const char* text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text, &end);
  return end != text && *end == '\0';
}

int Render(int argc, char** argv) {
  std::string patchPath, wavPath, midiPath;
  zqhost::RenderOptions options;
  options.moduleDir = DefaultModuleDir(argv[0]);
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](double* out) {
      if (i + 1 >= argc || !ParseOption(argv[i + 1], out)) {
        std::fprintf(stderr, "zqhost: %s needs a number\n", a.c_str());
        return false;
      }
      ++i;
      return true;
    };
    double v = 0.0;
    if (a == "-o" && i + 1 < argc) {
      wavPath = argv[++i];
    } else if (a == "--midi" && i + 1 < argc) {
      midiPath = argv[++i];
    } else if (a == "--modules" && i + 1 < argc) {
      options.moduleDir = argv[++i];
    } else if (a == "--seconds") {
      if (!value(&v)) return 2;
      options.seconds = v;
    } else if (a == "--rate") {
      if (!value(&v)) return 2;
      options.rate = static_cast<float>(v);
    } else if (a == "--block") {
      if (!value(&v)) return 2;
      options.block = static_cast<int32_t>(v);
    } else if (patchPath.empty() && !a.empty() && a[0] != '-') {
      patchPath = a;
    } else {
      Usage();
      return 2;
    }
  }
  if (patchPath.empty() || wavPath.empty()) {
    Usage();
    return 2;
  }
  std::ifstream in(patchPath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zqhost: cannot read %s\n", patchPath.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  zqhost::PatchText patch;
  zqhost::RenderResult result;
  try {
    patch = zqhost::ParsePatch(text.str());
    if (!patch.midi.empty() && midiPath.empty()) {
      midiPath = wavPath;
      const size_t dot = midiPath.rfind('.');
      if (dot != std::string::npos && midiPath.find('/', dot) == std::string::npos) midiPath.erase(dot);
      midiPath += ".mid";
    }
    result = zqhost::RenderPatch(patch, options);
  } catch (const zqhost::PatchError& e) {
    if (e.line() > 0)
      std::fprintf(stderr, "%s:%d: %s\n", patchPath.c_str(), e.line(), e.what());
    else
      std::fprintf(stderr, "%s: %s\n", patchPath.c_str(), e.what());
    return 1;
  }
  std::string error;
  if (!zqhost::WriteWav(wavPath, result, options.rate, &error)) {
    std::fprintf(stderr, "zqhost: %s\n", error.c_str());
    return 1;
  }
  if (!patch.midi.empty() && !zqhost::WriteMidiFile(midiPath, result, options.rate, patch.tempo, &error)) {
    std::remove(wavPath.c_str());
    std::fprintf(stderr, "zqhost: %s\n", error.c_str());
    return 1;
  }
  std::printf("wrote %s: %d channel(s), %d frames at %.0f Hz", wavPath.c_str(), result.channels, result.frames,
              static_cast<double>(options.rate));
  if (!patch.midi.empty()) std::printf("; %s: %u MIDI events", midiPath.c_str(), static_cast<unsigned>(result.midi.size()));
  std::printf("\n");
  return 0;
}


#if !defined(_WIN32)
// Sets a pin as a stored patch would hold it: a number (a choice also by its list name) or a text.
bool SetPinFromText(zqhost::Instance& m, const std::string& assignment) {
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos) return false;
  const std::string name = assignment.substr(0, eq), value = assignment.substr(eq + 1);
  const int32_t pin = m.Pin(name);
  if (pin < 0) {
    std::fprintf(stderr, "zqhost: no pin named \"%s\"\n", name.c_str());
    return false;
  }
  const zqhost::PinInfo& info = m.pins()[static_cast<size_t>(pin)];
  switch (info.type) {
    case DT_STRING:
      m.SetPanelText(pin, value, false);
      return true;
    case DT_REAL: {
      const float f = zqhost::ParseFloat(value);
      int32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      m.SetPanelValue(pin, bits, false);
      return true;
    }
    case DT_CHOICE:
      for (const zqhost::ChoiceItem& item : zqhost::ParseChoiceList(info.extraText)) {
        if (item.name == value) {
          m.SetPanelValue(pin, item.value, false);
          return true;
        }
      }
      m.SetPanelValue(pin, zqhost::ParseInt(value), false);
      return true;
    default:
      m.SetPanelValue(pin, zqhost::ParseInt(value), false);
      return true;
  }
}
#endif

int Panel(int argc, char** argv) {
  std::string library_path, png_path;
  double width = 0.0, height = 0.0;
  std::vector<std::string> assignments;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--width" || a == "--height") && i + 1 < argc) {
      if (!ParseOption(argv[++i], a == "--width" ? &width : &height)) {
        std::fprintf(stderr, "zqhost: %s needs a number\n", a.c_str());
        return 2;
      }
    } else if (a == "--pin" && i + 1 < argc) {
      assignments.push_back(argv[++i]);
    } else if (a == "-o" && i + 1 < argc) {
      png_path = argv[++i];
    } else if (library_path.empty() && !a.empty() && a[0] != '-') {
      library_path = a;
    } else {
      Usage();
      return 2;
    }
  }
  if (library_path.empty() || png_path.empty() || !(width >= 1.0 && width <= 4096.0) ||
      !(height >= 1.0 && height <= 4096.0)) {
    Usage();
    return 2;
  }
#if defined(_WIN32)
  std::fprintf(stderr, "zqhost: panel drawing needs the portable backend (the Linux build)\n");
  return 1;
#else
  zqhost::Library library(library_path);
  if (!library.ok()) {
    std::fprintf(stderr, "zqhost: %s\n", library.error().c_str());
    return 1;
  }
  zqhost::Instance m(library);
  if (!m.created() || !m.HasPanel()) {
    std::fprintf(stderr, "zqhost: %s: the module has no panel\n", library_path.c_str());
    return 1;
  }
  for (const std::string& assignment : assignments) {
    if (!SetPinFromText(m, assignment)) return 2;
  }
  m.Startup();
  const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  platform::Canvas canvas(w, h, 0xFF000000u);
  m.PanelDraw(canvas.Dc(), w, h);
  m.PumpPanel();
  m.PanelDraw(canvas.Dc(), w, h);  // after the pin changes the first paint may have caused
  if (!canvas.WritePng(png_path)) {
    std::fprintf(stderr, "zqhost: cannot write %s\n", png_path.c_str());
    return 1;
  }
  std::printf("wrote %s: %dx%d\n", png_path.c_str(), w, h);
  return 0;
#endif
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
  if (command == "render") return Render(argc, argv);
  if (command == "panel") return Panel(argc, argv);
  Usage();
  return 2;
}
