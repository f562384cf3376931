// zqhost: the command-line front end of the test host.
//   zqhost describe LIBRARY...   prints each module's description and pin table
//   zqhost render PATCH -o OUT   runs a patch offline into a WAV file (and a MIDI file)
//   zqhost panel LIBRARY ...      draws a module's panel into a PNG (portable backend)
#include <cfloat>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "host/choice_list.h"
#include "host/output_file.h"
#include "host/patch.h"
#include "host/render_progress.h"
#include "host/test_host.h"
#if !defined(_WIN32)
#include "platform/draw.h"
#endif

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

// Runs one of three jobs from the command line; the exit status is 0 for success, 1 for a failed
// job and 2 for arguments it cannot use. Describe loads a library, makes one module and prints
// what it reports. Render checks options, patch and output names, then has the render push samples
// and MIDI events through FileSink into temporary files, which take their final names only once
// complete. Panel sets pin values on a module instance, starts it and paints it into a PNG. Render
// shares g_temporaries with a signal handler, so names are registered after the files open and
// forgotten after they are committed or discarded.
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

// Stands in an empty string for null, because both a %s conversion and a std::string built from
// null are undefined.
const char* Text(const char* s) { return s != nullptr ? s : ""; }

// Returns 0 on success and 1 on failure. Nothing goes to stdout until the description and the
// module record are both in hand, so a failing library leaves only an error on stderr.
int Describe(const std::string& path) {
  zqhost::Library library(path);
  if (!library.ok()) {
    std::fprintf(stderr, "zqhost: %s\n", library.error().c_str());
    return 1;
  }
  ModuleDescription d;
  // Cleared first, so a field the library leaves unset reads as 0 or null, which Text() prints as
  // empty.
  std::memset(&d, 0, sizeof d);
  if (library.GetModuleProperties(0, &d) == 0) {
    std::fprintf(stderr, "zqhost: %s: getModuleProperties(0) answered 0\n", path.c_str());
    return 1;
  }
  ModuleHostRecord* record = static_cast<ModuleHostRecord*>(library.MakeModule(0, 1, nullptr, 0));
  // The magic number is compared before any other field or the opcode entry is used; the null test
  // has to come first.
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
  // Prints one row per line of the text. The test is <= so that an empty text, or one ending in a
  // line break, still gives a last empty row. For "A\r\nB": end is 1 and "A" is printed, start
  // moves to 3, "B" is printed, and end equal to the size (4) stops the loop.
  while (start <= about.size()) {
    size_t end = about.find_first_of("\r\n", start);
    if (end == std::string::npos) end = about.size();
    std::printf("  | %s\n", about.substr(start, end - start).c_str());
    if (end == about.size()) break;
    start = end + 1;
    // A CR directly followed by LF is one line break; without this step it would print an extra
    // empty row.
    if (start < about.size() && about[end] == '\r' && about[start] == '\n') ++start;
  }
  const std::vector<zqhost::PinInfo> pins = zqhost::DescribePins(record);
  std::printf("pins       %u\n", static_cast<unsigned>(pins.size()));
  std::printf("  %-4s %-32s %-7s %-5s %-8s %-10s %s\n", "#", "name", "dir", "type", "flags", "default", "list/extra");
  for (const zqhost::PinInfo& p : pins) {
    std::printf("  %-4d %-32s %-7s %-5s %-8X %-10s %s\n", p.index, p.name.c_str(), DirectionName(p.direction),
                TypeName(p.type), static_cast<unsigned>(p.flags), p.defaultText.c_str(), p.extraText.c_str());
  }
  // Shutdown comes after the pins have been read from the record, and the record is not used
  // again.
  record->opcode(record, OP_SHUTDOWN, 0, 0, nullptr, 0.0f);
  return 0;
}

void Usage() {
  std::fprintf(stderr,
               "usage: zqhost describe LIBRARY...\n"
               "       zqhost render PATCH -o OUT.wav [--seconds S] [--rate R] [--block B] [--midi OUT.mid]\n"
               "                     [--modules DIR]\n"
               "       zqhost panel LIBRARY --width W --height H [--pin NAME=VALUE ...] [--pins FILE] -o OUT.png\n");
}

// The built modules beside this program (../modules), unless ZQ_MODULE_DIR or --modules says.
std::string DefaultModuleDir(const char* argv0) {
  // The environment wins over the path worked out below; Render in turn replaces this result when
  // --modules is given.
  const char* env = std::getenv("ZQ_MODULE_DIR");
  if (env != nullptr) return env;
  std::string self = argv0;
#if !defined(_WIN32)
  char buffer[4096];
  // readlink does not terminate what it writes, so the string is built from the returned length.
  // On failure n is not positive and argv[0] stays in use.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) self.assign(buffer, static_cast<size_t>(n));
#endif
  // Either slash style ends the directory part: "/opt/bin/zqhost" gives "/opt/bin/../modules", and
  // a bare "zqhost" gives "./../modules".
  const size_t slash = self.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
  return dir + "/../modules";
}

// strtod stops at the first character it cannot use: end still at text means no number was found,
// and anything but the terminator at end means trailing characters, so "" and "12x" both fail.
// *out is written even then, so callers use it only on true. "inf" and "nan" do parse, which is
// why callers add their own range tests.
bool ParseOption(const char* text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text, &end);
  return end != text && *end == '\0';
}

// A render option's number: the whole text, finite, within [low, high] and, for counts, whole.
bool RenderOption(const std::string& option, const char* text, double low, double high, bool whole, const char* meaning,
                  double* out) {
  // Parsed into a local so that a refused text leaves the caller's value as it was.
  double v = 0.0;
  if (ParseOption(text, &v) && std::isfinite(v) && v >= low && v <= high && (!whole || v == std::floor(v))) {
    *out = v;
    return true;
  }
  std::fprintf(stderr, "zqhost: %s takes %s, not \"%s\"\n", option.c_str(), meaning, text);
  return false;
}

#if !defined(_WIN32)
// The temporary files of a render, removed if the user interrupts it.
char g_temporaries[2][4096];

// Uses only unlink, signal and raise, which POSIX permits inside a signal handler; that is also
// why the names sit in fixed arrays and not in std::string. Restoring the default action and
// raising the signal again makes the process end by that signal, so its parent sees an
// interruption and not a normal exit.
void RemoveTemporaries(int signal) {
  for (char* name : g_temporaries)
    if (name[0] != '\0') ::unlink(name);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Called once the files are open. A null b, for a render without MIDI, leaves the second slot
// empty, and the handler skips empty slots.
void WatchTemporaries(const zqhost::OutputFile* a, const zqhost::OutputFile* b) {
  const zqhost::OutputFile* files[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    g_temporaries[i][0] = '\0';
    // The name and its terminator must fit the slot, so at most 4095 characters are copied; a
    // longer name leaves the slot empty instead of cut short, since a cut name could be another
    // file's.
    if (files[i] != nullptr && files[i]->temporary().size() < sizeof g_temporaries[i])
      std::memcpy(g_temporaries[i], files[i]->temporary().c_str(), files[i]->temporary().size() + 1);
  }
  // Installed last, so the handler cannot run while the names are still being copied.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemoveTemporaries);
}

// The reverse order of WatchTemporaries: the default actions return first, so the handler never
// sees a half-cleared list.
void ForgetTemporaries() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
  for (char* name : g_temporaries) name[0] = '\0';
}
#else
void WatchTemporaries(const zqhost::OutputFile*, const zqhost::OutputFile*) {}
void ForgetTemporaries() {}
#endif

// Streams a render into its WAV file and, with midi taps, its MIDI file.
class FileSink : public zqhost::RenderSink {
 public:
  // The sink keeps references and pointers and owns none of the objects, so the files and the
  // progress display must outlive it. A null midi means events are counted but not written; a null
  // progress means no display.
  FileSink(zqhost::OutputFile& wav, zqhost::OutputFile* midi, float rate, double tempo,
           zqhost::RenderProgress* progress)
      : wav_(wav), midi_(midi), rate_(rate), tempo_(tempo), progress_(progress) {}

  // Must come before Samples, which needs channels_ to size its data. Failures are thrown because
  // the callback returns nothing; Render catches them and prints the message. The clock starts
  // here, so work done before this call does not count as render time.
  void Begin(int32_t channels, int32_t frames) override {
    channels_ = channels;
    frames_ = frames;
    if (!wav_writer_.Begin(wav_, channels, frames, rate_)) throw zqhost::OutputError(wav_writer_.error());
    if (midi_ != nullptr && !midi_writer_.Begin(*midi_, rate_, tempo_)) throw zqhost::OutputError(midi_writer_.error());
    start_ = std::chrono::steady_clock::now();
  }
  // frames counts per channel while the writer takes single values: 512 frames of 2 channels are
  // 1024 floats. Both factors are widened before the multiplication. done_ sums the frames of
  // successive calls for the progress display.
  void Samples(const float* interleaved, int32_t frames) override {
    if (!wav_writer_.Samples(interleaved, static_cast<size_t>(frames) * static_cast<size_t>(channels_)))
      throw zqhost::OutputError(wav_writer_.error());
    done_ += frames;
    if (progress_ != nullptr)
      progress_->Update(done_, std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
  }
  void Midi(const zqhost::RenderResult::MidiEvent* events, size_t count) override {
    events_ += count;
    if (midi_ != nullptr && !midi_writer_.Events(events, count)) throw zqhost::OutputError(midi_writer_.error());
  }
  // Ends both files and has them reach the disk; nothing is in place yet.
  bool Finish(std::string* error) {
    // Each writer is ended before the file beneath it is finished. The first failure stops the
    // sequence and its message is passed on, so true means that every step succeeded.
    if (!wav_writer_.End()) return Fail(wav_writer_.error(), error);
    if (midi_ != nullptr && !midi_writer_.End()) return Fail(midi_writer_.error(), error);
    if (!wav_.Finish()) return Fail(wav_.error(), error);
    if (midi_ != nullptr && !midi_->Finish()) return Fail(midi_->error(), error);
    return true;
  }
  // These hold their values from Begin onwards and are zero before it; Render reads them for its
  // closing line.
  int32_t channels() const { return channels_; }
  int32_t frames() const { return frames_; }
  uint64_t events() const { return events_; }

 private:
  static bool Fail(const std::string& message, std::string* error) {
    *error = message;
    return false;
  }
  zqhost::OutputFile& wav_;
  zqhost::OutputFile* midi_;
  float rate_;
  double tempo_;
  zqhost::RenderProgress* progress_;
  zqhost::WavWriter wav_writer_;
  zqhost::MidiWriter midi_writer_;
  int32_t channels_ = 0, frames_ = 0;
  int64_t done_ = 0;
  uint64_t events_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// Returns 2 for bad arguments and 1 for a failed read, parse, output check or render. Options not
// named on the command line keep the defaults of RenderOptions.
int Render(int argc, char** argv) {
  std::string patchPath, wavPath, midiPath, secondsText = "4";
  zqhost::RenderOptions options;
  options.moduleDir = DefaultModuleDir(argv[0]);
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool numeric = a == "--seconds" || a == "--rate" || a == "--block";
    // Checked once here, so the numeric branches below can step to the next argument
    // unconditionally. The other options test for themselves and, when last on the line, fall
    // through to the usage text.
    if (numeric && i + 1 >= argc) {
      std::fprintf(stderr, "zqhost: %s needs a number\n", a.c_str());
      return 2;
    }
    double v = 0.0;
    if (a == "-o" && i + 1 < argc) {
      wavPath = argv[++i];
    } else if (a == "--midi" && i + 1 < argc) {
      midiPath = argv[++i];
    } else if (a == "--modules" && i + 1 < argc) {
      options.moduleDir = argv[++i];
    } else if (a == "--seconds") {
      secondsText = argv[++i];
      const char* meaning = "a number of seconds in (0, 3600]";
      if (!RenderOption(a, argv[i], 0.0, 3600.0, false, meaning, &v)) return 2;
      // RenderOption includes its lower bound, so a zero passes it and has to be refused
      // separately.
      if (v == 0.0) {
        std::fprintf(stderr, "zqhost: --seconds takes %s, not \"%s\"\n", meaning, argv[i]);
        return 2;
      }
      options.seconds = v;
    } else if (a == "--rate") {
      if (!RenderOption(a, argv[++i], 1000.0, 384000.0, true, "a whole number of hertz from 1000 to 384000", &v))
        return 2;
      options.rate = static_cast<float>(v);
    } else if (a == "--block") {
      if (!RenderOption(a, argv[++i], 1.0, 8192.0, true, "a whole number of frames from 1 to 8192", &v)) return 2;
      options.block = static_cast<int32_t>(v);
    } else if (patchPath.empty() && !a.empty() && a[0] != '-') {
      // The first word without a dash is the patch; a second one finds patchPath filled and ends
      // in the usage text.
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
  // Worked out after the loop because --seconds and --rate may come in either order. 4 seconds at
  // 44100 Hz are 176400 frames; 0.0001 seconds at 1000 Hz are 0.1 frames, which rounds to 0 and is
  // refused.
  const int64_t total = std::llround(options.seconds * static_cast<double>(options.rate));
  if (total < 1) {
    std::fprintf(stderr, "zqhost: --seconds %s is less than one frame at %.0f Hz\n", secondsText.c_str(),
                 static_cast<double>(options.rate));
    return 2;
  }
  std::ifstream in(patchPath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zqhost: cannot read %s\n", patchPath.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  // "PATCH:LINE: message", or "PATCH: message" for errors not tied to a line.
  auto patchMessage = [&](const zqhost::PatchError& e) {
    return patchPath + (e.line() > 0 ? ":" + std::to_string(e.line()) : std::string()) + ": " + e.what();
  };
  zqhost::PatchText patch;
  try {
    patch = zqhost::ParsePatch(text.str());
  } catch (const zqhost::PatchError& e) {
    std::fprintf(stderr, "%s\n", patchMessage(e).c_str());
    return 1;
  }
  // The patch decides whether there is a MIDI file; --midi only names it.
  const bool withMidi = !patch.midi.empty();
  const bool midiNamed = !midiPath.empty();
  if (withMidi && !midiNamed) {
    midiPath = wavPath;
    // The extension goes only if the last dot lies in the file name: "out/take.1.wav" gives
    // "out/take.1.mid", while "out.d/take" has a slash after its dot and gives "out.d/take.mid". A
    // WAV path ending in ".mid" yields itself, which the comparison with the WAV below catches.
    const size_t dot = midiPath.rfind('.');
    if (dot != std::string::npos && midiPath.find('/', dot) == std::string::npos) midiPath.erase(dot);
    midiPath += ".mid";
  }

  // Every output is checked before the render: a regular file or a new name, neither the
  // patch nor the other output.
  std::string error;
  zqhost::FileIdentity patchFile;
  zqhost::OutputFile wav, midi;
  // The chain stops at the first failure, so error holds that step's message.
  if (!zqhost::IdentifyExisting(patchPath, &patchFile, &error) || !wav.Prepare(wavPath, &error) ||
      (withMidi && !midi.Prepare(midiPath, &error))) {
    std::fprintf(stderr, "zqhost: %s\n", error.c_str());
    return 1;
  }
  if (zqhost::SameFile(wav.identity(), patchFile) || (withMidi && zqhost::SameFile(midi.identity(), patchFile))) {
    std::fprintf(stderr, "zqhost: %s is the patch itself; refusing to write over it\n",
                 zqhost::SameFile(wav.identity(), patchFile) ? wavPath.c_str() : midiPath.c_str());
    return 1;
  }
  if (withMidi && zqhost::SameFile(wav.identity(), midi.identity())) {
    if (midiNamed)
      std::fprintf(stderr, "zqhost: %s and %s are the same file; the WAV and the MIDI file need a name each\n",
                   wavPath.c_str(), midiPath.c_str());
    else
      std::fprintf(stderr, "zqhost: the MIDI file would be %s, the same file as the WAV; name it with --midi\n",
                   midiPath.c_str());
    return 1;
  }
  if (!wav.Open(&error) || (withMidi && !midi.Open(&error))) {
    std::fprintf(stderr, "zqhost: %s\n", error.c_str());
    return 1;
  }
  // From here until ForgetTemporaries an interrupt removes the temporary files.
  WatchTemporaries(&wav, withMidi ? &midi : nullptr);

  std::unique_ptr<zqhost::RenderProgress> progress;
#if !defined(_WIN32)
  // Only for a terminal, so redirected error output holds messages alone. With progress null, the
  // sink and the code below skip the display.
  if (::isatty(STDERR_FILENO)) progress = std::make_unique<zqhost::RenderProgress>(stderr, total, options.rate);
#endif
  FileSink sink(wav, withMidi ? &midi : nullptr, options.rate, patch.tempo, progress.get());
  std::string failure;  // the message of a failed render, as printed
  // Every handler only fills failure, so the clean-up below exists once. The specific types must
  // precede std::exception, which would otherwise take bad_alloc too; a PatchError also gets the
  // patch path and line.
  try {
    zqhost::RenderPatch(patch, options, sink);
    if (!sink.Finish(&error)) failure = "zqhost: " + error;
  } catch (const zqhost::PatchError& e) {
    failure = patchMessage(e);
  } catch (const zqhost::OutputError& e) {
    failure = std::string("zqhost: ") + e.what();
  } catch (const std::bad_alloc&) {
    failure = "zqhost: out of memory";
  } catch (const std::exception& e) {
    failure = std::string("zqhost: ") + e.what();
  }
  // The progress display is closed before a message is printed to the same stream.
  if (progress) progress->Finish(failure.empty());
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    // The files are discarded before the names are forgotten, so an interrupt in between still
    // finds them listed.
    wav.Discard();
    midi.Discard();
    ForgetTemporaries();
    return 1;
  }
  // Both files are complete: only now do they take the place of what was there.
  const bool wavInPlace = wav.Commit();
  // The MIDI file is committed only if the WAV was, and a render without one counts as in place.
  const bool midiInPlace = wavInPlace && (!withMidi || midi.Commit());
  // Matters when the WAV commit failed: the finished MIDI temporary was then never committed.
  midi.Discard();
  ForgetTemporaries();
  if (!wavInPlace) {
    std::fprintf(stderr, "zqhost: %s\n", wav.error().c_str());
    return 1;
  }
  // The WAV already has its final name here, so the message says it was written although the
  // status is 1.
  if (!midiInPlace) {
    std::fprintf(stderr, "zqhost: wrote %s, but %s\n", wavPath.c_str(), midi.error().c_str());
    return 1;
  }
  std::printf("wrote %s: %d channel(s), %d frames at %.0f Hz", wavPath.c_str(), sink.channels(), sink.frames(),
              static_cast<double>(options.rate));
  if (withMidi) std::printf("; %s: %llu MIDI events", midiPath.c_str(), static_cast<unsigned long long>(sink.events()));
  std::printf("\n");
  return 0;
}

#if !defined(_WIN32)
// A number that is the whole text.
bool WholeText(const std::string& text, double* out) { return ParseOption(text.c_str(), out); }

// Sets a panel pin as a stored patch would hold it: a number (a choice also by its list name) or a
// text. A value the pin cannot hold as written is refused, never changed.
bool SetPinFromText(zqhost::Instance& m, const std::string& assignment, const std::string& where) {
  // Split at the first equals sign, so a value may contain more of them: "A=b=c" sets pin "A" to
  // "b=c".
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos) {
    std::fprintf(stderr, "zqhost: %s: \"%s\" is not NAME=VALUE\n", where.c_str(), assignment.c_str());
    return false;
  }
  const std::string name = assignment.substr(0, eq), value = assignment.substr(eq + 1);
  const int32_t pin = m.Pin(name);
  // A negative index means the name is unknown, and it must be refused before it is used to index
  // pins().
  if (pin < 0) {
    std::fprintf(stderr, "zqhost: %s: no pin named \"%s\"\n", where.c_str(), name.c_str());
    return false;
  }
  const zqhost::PinInfo& info = m.pins()[static_cast<size_t>(pin)];
  double v = 0.0;
  // Each accepted value returns from its case; a break leads to the shared refusal at the end.
  switch (info.type) {
    case DT_STRING: m.SetPanelText(pin, value, false); return true;
    case DT_REAL:
    case DT_FSAMPLE: {
      // Written as a negated comparison so that NaN, for which every comparison is false, is
      // refused along with infinities and values too large for a float.
      if (!WholeText(value, &v) || !(std::fabs(v) <= static_cast<double>(FLT_MAX))) break;
      const float f = static_cast<float>(v);
      int32_t bits;
      // The panel takes 32-bit integers, so a float travels as its bit pattern: 1.0 is sent as
      // 0x3F800000. memcpy avoids reading the float through an integer pointer, which the aliasing
      // rules forbid.
      std::memcpy(&bits, &f, sizeof bits);
      m.SetPanelValue(pin, bits, false);
      return true;
    }
    case DT_CHOICE:
      // List names are tried before numbers, so an item whose name looks like a number is matched
      // by name.
      for (const zqhost::ChoiceItem& item : zqhost::ParseChoiceList(info.extraText)) {
        if (item.name == value) {
          m.SetPanelValue(pin, item.value, false);
          return true;
        }
      }
      // A plain number must be whole and fit 16 signed bits: -32768 passes, 32768 and 1.5 do not.
      if (!WholeText(value, &v) || !(v >= -32768.0 && v <= 32767.0) || v != std::floor(v)) break;
      m.SetPanelValue(pin, static_cast<int32_t>(v), false);
      return true;
    case DT_SWITCH:
      if (value == "on" || value == "true" || value == "1") {
        m.SetPanelValue(pin, 1, false);
        return true;
      }
      if (value == "off" || value == "false" || value == "0") {
        m.SetPanelValue(pin, 0, false);
        return true;
      }
      break;
    default:
      // A double holds both limits exactly, so any value that passes converts to int32_t without
      // overflow.
      if (!WholeText(value, &v) || !(v >= -2147483648.0 && v <= 2147483647.0) || v != std::floor(v)) break;
      m.SetPanelValue(pin, static_cast<int32_t>(v), false);
      return true;
  }
  std::fprintf(stderr, "zqhost: %s: pin \"%s\" cannot hold \"%s\"\n", where.c_str(), name.c_str(), value.c_str());
  return false;
}

// One hexadecimal digit's value, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A pin-values file: one NAME=VALUE a line, # comments and blank lines skipped; in a value \xHH is
// the byte HH and \\ a backslash (store texts hold bytes that no line can).
bool ReadPinFile(const std::string& path, std::vector<std::pair<std::string, std::string>>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zqhost: cannot read %s\n", path.c_str());
    return false;
  }
  std::string line;
  // Skipped lines are counted too, so the numbers in messages match the file.
  for (int number = 1; std::getline(in, line); ++number) {
    // The file is opened in binary and getline removes only the LF, so the CR of a CRLF ending is
    // taken off here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    // Only a # that is the first non-blank character starts a comment; later ones belong to the
    // text.
    if (first == std::string::npos || line[first] == '#') continue;
    std::string text;
    // Starts at the first non-blank character, so indentation is dropped while trailing blanks
    // stay part of the value.
    for (size_t i = first; i < line.size(); ++i) {
      if (line[i] != '\\') {
        text += line[i];
      } else if (i + 1 < line.size() && line[i + 1] == '\\') {
        text += '\\';
        ++i;
      } else if (i + 3 < line.size() && line[i + 1] == 'x' && HexDigit(line[i + 2]) >= 0 &&
                 HexDigit(line[i + 3]) >= 0 && (HexDigit(line[i + 2]) | HexDigit(line[i + 3])) != 0) {
        // "\x41" gives 4 * 16 + 1 = 65, the letter A. The condition has checked that both digits
        // exist and are not both zero, so no NUL byte enters the text.
        text += static_cast<char>(HexDigit(line[i + 2]) * 16 + HexDigit(line[i + 3]));
        // Passes the x and both digits; the loop's own step passes the backslash.
        i += 3;
      } else {
        std::fprintf(stderr, "zqhost: %s:%d: a backslash starts \\xHH (not 00) or \\\\\n", path.c_str(), number);
        return false;
      }
    }
    // The line is not checked for NAME=VALUE here; the stored "path:number" lets SetPinFromText
    // name the place if it refuses it.
    out->emplace_back(text, path + ":" + std::to_string(number));
  }
  return true;
}
#endif

int Panel(int argc, char** argv) {
  std::string library_path, png_path;
  // Zero lies outside the permitted 1 to 4096, so a size that was never given is caught by the
  // range test after the loop.
  double width = 0.0, height = 0.0;
  std::vector<std::pair<std::string, std::string>> assignments;  // NAME=VALUE and where it came from
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--width" || a == "--height") && i + 1 < argc) {
      if (!RenderOption(a, argv[++i], 1.0, 4096.0, true, "a whole number of pixels from 1 to 4096",
                        a == "--width" ? &width : &height))
        return 2;
    } else if (a == "--pin" && i + 1 < argc) {
      // --pin and --pins add to the same list in command-line order, and the values are applied in
      // that order.
      assignments.emplace_back(argv[i + 1], "--pin");
      ++i;
    } else if (a == "--pins" && i + 1 < argc) {
#if !defined(_WIN32)
      if (!ReadPinFile(argv[++i], &assignments)) return 2;
#else
      ++i;
#endif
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
  // Declared after library and therefore destroyed before it, so the library outlives the instance
  // made from it.
  zqhost::Instance m(library);
  if (!m.created() || !m.HasPanel()) {
    std::fprintf(stderr, "zqhost: %s: the module has no panel\n", library_path.c_str());
    return 1;
  }
  // Values are set before Startup, so the module starts with them already in place. The first
  // refused one ends the run before anything is drawn.
  for (const auto& assignment : assignments) {
    if (!SetPinFromText(m, assignment.first, assignment.second)) return 2;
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
    // A library that fails does not stop the ones after it, but one failure is enough to make the
    // exit status 1.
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
