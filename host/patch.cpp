// Patches: parsing, running and writing their results.
#include "host/patch.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "host/choice_list.h"
#include "host/output_file.h"
#include "host/test_host.h"

namespace zqhost {

namespace {

// Quotes count only at the start of a token: "Main Out" in quotes is one token, but a"b c" gives
// a"b and c". Quotes side by side give an empty token. A # outside quotes ends the line, even in
// the middle of a word.
std::vector<std::string> Tokenize(const std::string& line, int number) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    if (c == '"') {
      const size_t end = line.find('"', i + 1);
      if (end == std::string::npos) throw PatchError(number, "unterminated quote");
      tokens.push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' && line[end] != '#') ++end;
    tokens.push_back(line.substr(i, end - i));
    i = end;
  }
  return tokens;
}

// The whole text must be one finite number: "3x" fails on the rest, "1e999" on ERANGE and "inf" on
// isfinite. errno is cleared first because strtod sets it on failure but does not reset it.
double ParseNumber(const std::string& text, int line, const char* what) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
    throw PatchError(line, std::string("bad ") + what + " \"" + text + "\"");
  return v;
}

// The count includes the statement's own word, so "tempo 120" counts as 2.
void Expect(const std::vector<std::string>& t, size_t count, int line, const char* usage) {
  if (t.size() != count) throw PatchError(line, std::string("expected: ") + usage);
}

}  // namespace

// Reads the patch line by line and checks what the text alone can show: word counts, times, tempo
// and module names. A module must be named above the lines that use it. Pins and values are left
// to RenderPatch, which has the modules at hand; each entry carries its line number for the
// messages given there.
PatchText ParsePatch(const std::string& text) {
  PatchText patch;
  std::map<std::string, int> names;
  int number = 0;
  size_t start = 0;
  bool tempoSeen = false;
  // start may equal the size, so a last line without a newline, or an empty text, is still read
  // once.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    ++number;
    start = end + 1;
    const std::vector<std::string> t = Tokenize(line, number);
    if (t.empty()) {
      if (end == text.size()) break;
      continue;
    }
    const std::string& verb = t[0];
    auto known = [&](const std::string& module) {
      if (names.count(module) == 0) throw PatchError(number, "unknown module \"" + module + "\"");
    };
    if (verb == "module") {
      Expect(t, 3, number, "module NAME LIBRARY");
      if (names.count(t[1]) != 0) throw PatchError(number, "module \"" + t[1] + "\" is named twice");
      names[t[1]] = number;
      patch.modules.push_back(PatchModule{t[1], t[2], number});
    } else if (verb == "set") {
      Expect(t, 4, number, "set NAME PIN VALUE");
      known(t[1]);
      // Time 0.0 makes "set" the same as "at 0": both are applied before the modules start.
      patch.settings.push_back(PatchSetting{0.0, t[1], t[2], t[3], number});
    } else if (verb == "at") {
      Expect(t, 5, number, "at SECONDS NAME PIN VALUE");
      const double when = ParseNumber(t[1], number, "time");
      if (when < 0.0) throw PatchError(number, "a time cannot be negative");
      known(t[2]);
      patch.settings.push_back(PatchSetting{when, t[2], t[3], t[4], number});
    } else if (verb == "connect") {
      Expect(t, 5, number, "connect NAME PIN NAME PIN");
      known(t[1]);
      known(t[3]);
      patch.wires.push_back(PatchWire{t[1], t[2], t[3], t[4], number});
    } else if (verb == "output") {
      Expect(t, 3, number, "output NAME PIN");
      known(t[1]);
      patch.outputs.push_back(PatchTap{t[1], t[2], number});
    } else if (verb == "midi") {
      Expect(t, 3, number, "midi NAME PIN");
      known(t[1]);
      patch.midi.push_back(PatchTap{t[1], t[2], number});
    } else if (verb == "tempo") {
      Expect(t, 2, number, "tempo BPM");
      if (tempoSeen) throw PatchError(number, "tempo is given twice");
      tempoSeen = true;
      patch.tempo = ParseNumber(t[1], number, "tempo");
      if (patch.tempo <= 0.0 || patch.tempo > 1000.0) throw PatchError(number, "tempo must lie in (0, 1000]");
    } else {
      throw PatchError(number, "unknown statement \"" + verb + "\"");
    }
    if (end == text.size()) break;
  }
  if (patch.modules.empty()) throw PatchError(0, "the patch names no module");
  if (patch.outputs.empty()) throw PatchError(0, "the patch names no output");
  return patch;
}

namespace {

// Members are destroyed in reverse order, so the instance goes before the library it was made
// from. Keep this order.
struct Loaded {
  std::unique_ptr<Library> library;
  std::unique_ptr<Instance> instance;
};

// The reference points into the instance's own pin list. RenderPatch holds on to such references
// for timed settings until the render ends.
const PinInfo& FindPin(Instance& instance, const std::string& module, const std::string& pin, int line) {
  const int32_t index = instance.Pin(pin);
  if (index < 0) throw PatchError(line, "module \"" + module + "\" has no pin \"" + pin + "\"");
  return instance.pins()[static_cast<size_t>(index)];
}

// A value for a float: refused when a float cannot hold it (it would become infinite).
float ToFloat(double v, const std::string& value, int line) {
  // Checked before the cast, as converting a double beyond a float's range is undefined in C++.
  if (!(std::fabs(v) <= static_cast<double>(FLT_MAX)))
    throw PatchError(line, "value \"" + value + "\" lies beyond a float's range");
  return static_cast<float>(v);
}

// Turns the text into the pin's type and sets it. RenderPatch passes notify as false for settings
// made before Startup and as true for those made during the run.
void Apply(Instance& instance, const PinInfo& pin, const std::string& value, int line, bool notify) {
  switch (pin.type) {
    case DT_FSAMPLE:
      // The patch writes these values ten times as large as the pin holds them: "5" sets 0.5.
      instance.SetFloat(pin.index, ToFloat(ParseNumber(value, line, "value") * 0.1, value, line), notify);
      return;
    case DT_REAL: instance.SetFloat(pin.index, ToFloat(ParseNumber(value, line, "value"), value, line), notify); return;
    case DT_WHOLE: {
      const double v = ParseNumber(value, line, "value");
      // The range is checked before the cast, which would be undefined outside it. "1e3" passes as
      // 1000, "2.5" does not.
      if (v < -2147483648.0 || v > 2147483647.0 || v != std::floor(v))
        throw PatchError(line, "pin \"" + pin.name + "\" takes a whole number from -2147483648 to 2147483647, not \"" +
                                   value + "\"");
      instance.SetInt(pin.index, static_cast<int32_t>(v), notify);
      return;
    }
    case DT_SWITCH: {
      std::string v = value;
      // tolower needs an unsigned char value; a negative char would be out of its range.
      for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (v == "on" || v == "true" || v == "1")
        instance.SetBool(pin.index, true, notify);
      else if (v == "off" || v == "false" || v == "0")
        instance.SetBool(pin.index, false, notify);
      else
        throw PatchError(line, "a switch takes on or off, not \"" + value + "\"");
      return;
    }
    case DT_CHOICE: {
      // Names go before numbers: with the list "1=5,2=6" the value "1" sets 5. The comparison is
      // exact, including case.
      for (const ChoiceItem& item : ParseChoiceList(pin.extraText))
        if (item.name == value) {
          instance.SetInt(pin.index, item.value, notify);
          return;
        }
      // A number need not be in the list; any whole one within 16 bits is passed on. An unknown
      // name fails here as a bad choice.
      const double v = ParseNumber(value, line, "choice");
      if (v < -32768.0 || v > 32767.0 || v != std::floor(v)) throw PatchError(line, "bad choice \"" + value + "\"");
      instance.SetInt(pin.index, static_cast<int32_t>(v), notify);
      return;
    }
    case DT_STRING: instance.SetText(pin.index, value, notify); return;
    default: throw PatchError(line, "pin \"" + pin.name + "\" takes no value");
  }
}

// A name with a slash of either kind is taken as a path and used unchanged. Otherwise "gain" with
// the folder "build" becomes "build/gain.so", or ".dll" on Windows.
std::string LibraryPath(const std::string& library, const std::string& moduleDir) {
  if (library.find('/') != std::string::npos || library.find('\\') != std::string::npos) return library;
#if defined(_WIN32)
  return moduleDir + "/" + library + ".dll";
#else
  return moduleDir + "/" + library + ".so";
#endif
}

}  // namespace

// Loads the modules, wires them, applies the settings of time 0 and finds the taps before the sink
// hears anything, so a wrong name or pin is reported before Begin. The value of a later setting is
// read only when its time comes, so PatchError can still be thrown between blocks, after the sink
// has received samples.
void RenderPatch(const PatchText& patch, const RenderOptions& options, RenderSink& sink) {
  // Written as a negated range so that NaN is refused too, since every comparison with it is
  // false.
  if (!(options.seconds > 0.0 && options.seconds <= 3600.0)) throw PatchError(0, "seconds must lie in (0, 3600]");
  if (!(options.rate >= 1000.0f && options.rate <= 384000.0f)) throw PatchError(0, "rate must lie in [1000, 384000]");
  if (options.block < 1 || options.block > 8192) throw PatchError(0, "block must lie in [1, 8192]");
  // At most 3600 x 384000 = 1382400000 frames, which fits the 32-bit count given to the sink. Very
  // short renders can round to nothing: 0.0001 s at 1000 Hz is 0.1 frame and gives 0.
  const int64_t total = static_cast<int64_t>(std::llround(options.seconds * static_cast<double>(options.rate)));
  if (total < 1) throw PatchError(0, "seconds x rate gives no frame to render");

  // Set before the first module is made, so the patch's tempo is in place when the modules are
  // created.
  HostEnvironment::Get().SetTempo(patch.tempo);
  std::map<std::string, Loaded> modules;
  // The map is sorted by name; this list keeps the order of the patch, in which modules are wired
  // up, cleared and shut down. Its pointers are borrowed from the map.
  std::vector<Instance*> order;
  for (const PatchModule& m : patch.modules) {
    Loaded loaded;
    loaded.library = std::make_unique<Library>(LibraryPath(m.library, options.moduleDir));
    if (!loaded.library->ok()) throw PatchError(m.line, loaded.library->error());
    InstanceOptions o;
    o.sampleRate = options.rate;
    o.blockSize = options.block;
    o.master = options.master;
    loaded.instance = std::make_unique<Instance>(*loaded.library, o);
    if (!loaded.instance->created()) throw PatchError(m.line, "\"" + m.library + "\" made no module");
    // Taken before the move below, which hands over the pointers but leaves the instance at its
    // address.
    order.push_back(loaded.instance.get());
    modules[m.name] = std::move(loaded);
  }
  Patch wiring;
  for (Instance* i : order) wiring.Add(i);
  for (const PatchWire& w : patch.wires) {
    // ParsePatch has checked that the name exists. For an unknown one, [] would add an empty entry
    // whose instance is null, so a PatchText built by hand must keep the same rule.
    Instance& from = *modules[w.fromModule].instance;
    Instance& to = *modules[w.toModule].instance;
    const PinInfo& out = FindPin(from, w.fromModule, w.fromPin, w.line);
    const PinInfo& in = FindPin(to, w.toModule, w.toPin, w.line);
    if (!out.IsOutput()) throw PatchError(w.line, "\"" + w.fromPin + "\" is not an output");
    if (in.IsOutput()) throw PatchError(w.line, "\"" + w.toPin + "\" is not an input");
    // An input takes one wire at most, while an output may feed several inputs.
    if (to.Connected(in.index)) throw PatchError(w.line, "\"" + w.toPin + "\" is already wired");
    if (out.type != in.type) throw PatchError(w.line, "the two pins carry different kinds of data");
    wiring.Connect(&from, out.index, &to, in.index);
  }
  struct Timed {
    double time;
    Instance* instance;
    // Points into the instance's pin list, which must therefore stay as it is until the render
    // ends.
    const PinInfo* pin;
    std::string value;
    int line;
  };
  std::vector<Timed> timed;
  for (const PatchSetting& s : patch.settings) {
    Instance& instance = *modules[s.module].instance;
    const PinInfo& pin = FindPin(instance, s.module, s.pin, s.line);
    if (pin.IsOutput()) throw PatchError(s.line, "\"" + s.pin + "\" is an output");
    // Works only because all wires were connected above; the settings have to come after them.
    if (instance.Connected(pin.index))
      throw PatchError(s.line, "\"" + s.pin + "\" is wired; its value comes from the wire");
    if (s.time == 0.0)
      Apply(instance, pin, s.value, s.line, false);
    else
      timed.push_back(Timed{s.time, &instance, &pin, s.value, s.line});
  }
  // Stable, so settings with the same time keep the order of their lines.
  std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.time < b.time; });
  // The order of the output statements is the order of the channels: the first one becomes channel
  // 0.
  std::vector<std::pair<Instance*, int32_t>> taps;
  for (const PatchTap& t : patch.outputs) {
    Instance& instance = *modules[t.module].instance;
    const PinInfo& pin = FindPin(instance, t.module, t.pin, t.line);
    if (!pin.IsOutput() || pin.type != DT_FSAMPLE) throw PatchError(t.line, "\"" + t.pin + "\" is not an audio output");
    taps.emplace_back(&instance, pin.index);
  }
  std::vector<std::pair<Instance*, int32_t>> midiTaps;
  for (const PatchTap& t : patch.midi) {
    Instance& instance = *modules[t.module].instance;
    const PinInfo& pin = FindPin(instance, t.module, t.pin, t.line);
    if (!pin.IsOutput() || pin.type != DT_MIDI_WORDS)
      throw PatchError(t.line, "\"" + t.pin + "\" is not a MIDI output");
    midiTaps.emplace_back(&instance, pin.index);
  }

  sink.Begin(static_cast<int32_t>(taps.size()), static_cast<int32_t>(total));

  // MIDI words wait here until no later block can send one that goes before them: a module
  // sends for the current clock or later, so every word before the next block's clock is final.
  struct WaitingWord {
    uint32_t clock;
    // The index into midiTaps: at the same clock, the tap named first in the patch goes first.
    size_t tap;
    // A running number over the whole render, which keeps words of one tap and one clock in the
    // order they were sent.
    uint64_t order;
    uint32_t word;
  };
  std::vector<WaitingWord> waiting;
  std::vector<RenderResult::MidiEvent> ready;
  uint64_t sent = 0;
  // Hands the sink the words with a clock below before, or all of them at the end, in the order of
  // clock, tap and sending. After a first block of 64 frames, a word at clock 63 goes out and one
  // at clock 64 waits.
  auto passOn = [&](bool all, uint32_t before) {
    const auto end =
        std::partition(waiting.begin(), waiting.end(), [&](const WaitingWord& w) { return all || w.clock < before; });
    if (end == waiting.begin()) return;
    // partition does not keep the order of its elements, so the running number has to settle the
    // last ties.
    std::sort(waiting.begin(), end, [](const WaitingWord& a, const WaitingWord& b) {
      if (a.clock != b.clock) return a.clock < b.clock;
      if (a.tap != b.tap) return a.tap < b.tap;
      return a.order < b.order;
    });
    // One vector serves all calls, so its memory is reused from block to block.
    ready.clear();
    for (auto it = waiting.begin(); it != end; ++it) ready.push_back(RenderResult::MidiEvent{it->clock, it->word});
    waiting.erase(waiting.begin(), end);
    sink.Midi(ready.data(), ready.size());
  };

  // Sized for a full block; a shorter last block uses only the front.
  std::vector<float> frames(static_cast<size_t>(options.block) * taps.size());
  wiring.Startup();
  size_t next = 0;
  for (int64_t done = 0; done < total;) {
    // The last block takes what is left: 100 frames in blocks of 64 run as 64 and 36.
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(options.block, total - done));
    const double blockEnd = static_cast<double>(done + count) / static_cast<double>(options.rate);
    // A setting takes effect at the start of the block that contains its time, so up to one block
    // early. At 1000 Hz with blocks of 100, one for 0.25 s is applied before frame 200. Settings
    // at or after the end of the render are not applied, and their values are not checked.
    for (; next < timed.size() && timed[next].time < blockEnd; ++next) {
      Apply(*timed[next].instance, *timed[next].pin, timed[next].value, timed[next].line, true);
    }
    wiring.RunBlock(count);
    // Frame by frame, with one sample per tap: two taps A and B give A0 B0 A1 B1.
    float* out = frames.data();
    for (int32_t i = 0; i < count; ++i)
      for (auto& tap : taps) *out++ = tap.first->Sample(tap.second, i);
    sink.Samples(frames.data(), count);
    done += count;
    // The record of an instance can hold words of several pins, so each tap picks out its own.
    for (size_t t = 0; t < midiTaps.size(); ++t)
      for (const MidiRecord& r : midiTaps[t].first->midiOut)
        if (r.pin == midiTaps[t].second) waiting.push_back(WaitingWord{r.clock, t, sent++, r.word});
    // What the host records of each call would grow with the render's length.
    for (Instance* i : order) i->ClearRecords();
    passOn(false, static_cast<uint32_t>(done));
  }
  // Sends what is left, including words whose clock lies at or after the end of the render.
  passOn(true, 0);
  // Called while the modules are still running, so the callback can look at their final state.
  if (options.afterLastBlock) options.afterLastBlock(order);
  for (Instance* i : order) i->Shutdown();
}

namespace {

// Holds a whole render in memory.
class CollectingSink : public RenderSink {
 public:
  // Only the pointer is kept; the result must outlive the sink.
  explicit CollectingSink(RenderResult* result) : result_(result) {}
  void Begin(int32_t channels, int32_t frames) override {
    // Samples relies on this count to turn frames into floats, so Begin has to come first.
    result_->channels = channels;
    result_->frames = frames;
    result_->samples.reserve(static_cast<size_t>(frames) * static_cast<size_t>(channels));
  }
  void Samples(const float* interleaved, int32_t frames) override {
    result_->samples.insert(result_->samples.end(), interleaved,
                            interleaved + static_cast<size_t>(frames) * static_cast<size_t>(result_->channels));
  }
  void Midi(const RenderResult::MidiEvent* events, size_t count) override {
    result_->midi.insert(result_->midi.end(), events, events + count);
  }

 private:
  RenderResult* result_;
};

}  // namespace

// Memory grows with the length: 60 s of two channels at 48000 Hz take 5760000 floats, about 23 MB.
// A caller with long renders can pass a sink of its own to the other overload.
RenderResult RenderPatch(const PatchText& patch, const RenderOptions& options) {
  RenderResult result;
  CollectingSink sink(&result);
  RenderPatch(patch, options, sink);
  return result;
}

namespace {

// Low byte first, as WAV wants it. Bits above the sixteenth are dropped.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFFu);
  Put16(b, v >> 16);
}
// High byte first, as MIDI files want it.
void PutBE32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
// Seven bits per byte, highest group first, with the top bit set on all bytes but the last. The
// groups are found lowest first and then written backwards: 480 gives 0x60 and then 0x83, stored
// as 83 60. Five bytes hold any 32-bit value.
void PutVarLen(std::vector<uint8_t>& b, uint32_t v) {
  uint8_t bytes[5];
  int n = 0;
  bytes[n++] = static_cast<uint8_t>(v & 0x7F);
  while ((v >>= 7) != 0) bytes[n++] = static_cast<uint8_t>((v & 0x7F) | 0x80);
  while (n > 0) b.push_back(bytes[--n]);
}

std::string Cannot(const OutputFile& file, const std::string& why) {
  return "cannot write " + file.path() + ": " + why;
}

// 58 bytes: the RIFF header, the fmt chunk, the fact chunk and the head of the data chunk. It must
// match what Begin writes.
constexpr uint32_t kWavHeaderBytes = 12 + (8 + 18) + (8 + 4) + 8;
// Ticks per quarter note.
constexpr uint32_t kMidiDivision = 480;
constexpr uint32_t kMidiLargestDelta = 0x0FFFFFFF;  // four bytes of a variable-length quantity
// 14 bytes of file header and 8 of track header; the track's contents start here, and its length
// field is the four bytes before.
constexpr size_t kMidiTrackStart = 22;

}  // namespace

// Keeps the first message. An empty reason means that the output file failed and its own message
// is taken.
bool WavWriter::Fail(const std::string& why) {
  if (error_.empty()) error_ = why.empty() ? file_->error() : Cannot(*file_, why);
  return false;
}

// Writes the complete header up front from the announced frame count, so nothing needs patching
// later. The size limits are therefore checked before the first byte, and End checks that the
// samples matched.
bool WavWriter::Begin(OutputFile& file, int32_t channels, int64_t frames, float rate) {
  file_ = &file;
  written_ = expected_ = 0;
  error_.clear();
  // The bytes per frame go into a 16-bit field: 16383 channels make 65532, while 16384 would make
  // 65536.
  if (channels < 1 || channels > 0xFFFF / 4) return Fail("a WAV file holds 1 to 16383 channels");
  if (frames < 0) return Fail("no frames");
  const double hz = static_cast<double>(rate);
  // The header stores the rate as a whole number, so 44100.5 is refused and not rounded. NaN fails
  // the first test.
  if (!(hz >= 1.0 && hz <= 4294967295.0) || hz != std::floor(hz))
    return Fail("a WAV file holds a whole number of hertz, not " + std::to_string(hz));
  const uint64_t sampleRate = static_cast<uint64_t>(hz);
  const uint64_t frameBytes = static_cast<uint64_t>(channels) * 4u;
  if (sampleRate * frameBytes > 0xFFFFFFFFu) return Fail("too many bytes per second for a WAV file");
  const uint64_t dataBytes = static_cast<uint64_t>(frames) * frameBytes;
  // The RIFF size counts everything after its own first 8 bytes, so 50 header bytes come off the
  // 32-bit limit and 4294967245 are left for the data.
  const uint64_t largestData = 0xFFFFFFFFu - (kWavHeaderBytes - 8);
  if (dataBytes > largestData) {
    // For stereo this is 4294967245 / 8 = 536870905 frames, about 11184.8 s at 48000 Hz.
    const uint64_t largestFrames = largestData / frameBytes;
    char why[240];
    std::snprintf(why, sizeof why,
                  "a WAV file holds at most 4 GiB, and %lld frames of %d channel(s) are %llu bytes "
                  "(at most %llu frames: %.1f s at %.0f Hz)",
                  static_cast<long long>(frames), static_cast<int>(channels),
                  static_cast<unsigned long long>(dataBytes + kWavHeaderBytes),
                  static_cast<unsigned long long>(largestFrames), static_cast<double>(largestFrames) / hz, hz);
    return Fail(why);
  }
  // Counted in single samples, not frames, like the count that Samples takes.
  expected_ = static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels);
  std::vector<uint8_t> b;
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // 100 stereo frames are 800 bytes of data, so 850 is stored here.
  Put32(b, static_cast<uint32_t>(kWavHeaderBytes - 8 + dataBytes));
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  // Two bytes more than the plain PCM form: a format other than PCM also has an extension size,
  // which is the 0 written last in this chunk.
  Put32(b, 18);
  Put16(b, 3);  // IEEE float
  Put16(b, static_cast<uint32_t>(channels));
  Put32(b, static_cast<uint32_t>(sampleRate));
  Put32(b, static_cast<uint32_t>(sampleRate * frameBytes));
  Put16(b, static_cast<uint32_t>(frameBytes));
  Put16(b, 32);
  Put16(b, 0);
  b.insert(b.end(), {'f', 'a', 'c', 't'});
  Put32(b, 4);
  // The fact chunk goes with formats other than PCM and holds the samples per channel, so it is
  // the frame count and not the total.
  Put32(b, static_cast<uint32_t>(frames));
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  // Always a multiple of 4, so the pad byte that RIFF asks for after an odd chunk is not needed.
  Put32(b, static_cast<uint32_t>(dataBytes));
  // Fail returns false, so the right side only records the file's message.
  return file.Write(b.data(), b.size()) || Fail("");
}

bool WavWriter::Samples(const float* interleaved, size_t count) {
  if (file_ == nullptr || !error_.empty()) return false;
  // written_ never exceeds expected_, so the subtraction cannot wrap around. Too many samples are
  // refused whole, with nothing of this call written.
  if (count > expected_ - written_) return Fail("more samples than the frames announced");
  bytes_.clear();
  for (size_t i = 0; i < count; ++i) {
    uint32_t bits;
    // Copies the bit pattern, and Put32 then fixes the byte order whatever the machine's own is:
    // 1.0 becomes 00 00 80 3F.
    std::memcpy(&bits, interleaved + i, sizeof bits);
    Put32(bytes_, bits);
  }
  written_ += count;
  return file_->Write(bytes_.data(), bytes_.size()) || Fail("");
}

// Writes nothing. It makes sure that the sizes already in the header are true, so a render that
// stopped early is not accepted.
bool WavWriter::End() {
  if (file_ == nullptr || !error_.empty()) return false;
  if (written_ != expected_) return Fail("the samples do not fill the frames announced");
  return true;
}

bool MidiWriter::Fail(const std::string& why) {
  if (error_.empty()) error_ = why.empty() ? file_->error() : Cannot(*file_, why);
  return false;
}

// Keeps the rate and the tempo, with which Events turns clocks into ticks, and writes the headers
// with an empty track length for End to fill in.
bool MidiWriter::Begin(OutputFile& file, float rate, double tempo) {
  file_ = &file;
  rate_ = rate;
  tempo_ = tempo;
  last_tick_ = 0;
  error_.clear();
  // The tempo meta event holds microseconds per quarter note in three bytes.
  const double micros = 60000000.0 / tempo;
  // 120 BPM gives 500000. The bounds are those that still round to 1 and to 0xFFFFFF, the least
  // and the most that are written; NaN fails as well.
  if (!(micros >= 0.5 && micros < 16777215.5))
    return Fail("a MIDI file holds tempos from 3.58 BPM, not " + std::to_string(tempo));
  const uint32_t microsPerQuarter = static_cast<uint32_t>(std::lround(micros));
  std::vector<uint8_t> b = {'M', 'T', 'h', 'd'};
  PutBE32(b, 6);
  // Format 0 with one track, then the ticks per quarter note: 480 is 01 E0.
  b.insert(b.end(), {0x00, 0x00, 0x00, 0x01, static_cast<uint8_t>(kMidiDivision >> 8),
                     static_cast<uint8_t>(kMidiDivision & 0xFF)});
  b.insert(b.end(), {'M', 'T', 'r', 'k'});
  PutBE32(b, 0);  // the track's length, written at the end
  // At delta 0, the meta event 0x51 with its 3 bytes: 500000 is 07 A1 20.
  b.insert(b.end(), {0x00, 0xFF, 0x51, 0x03, static_cast<uint8_t>(microsPerQuarter >> 16),
                     static_cast<uint8_t>(microsPerQuarter >> 8), static_cast<uint8_t>(microsPerQuarter)});
  return file.Write(b.data(), b.size()) || Fail("");
}

// May be called once per batch, because last_tick_ carries over. The events are expected in clock
// order, as RenderPatch sends them.
bool MidiWriter::Events(const RenderResult::MidiEvent* events, size_t count) {
  if (file_ == nullptr || !error_.empty()) return false;
  bytes_.clear();
  for (size_t i = 0; i < count; ++i) {
    const RenderResult::MidiEvent& e = events[i];
    // The status is in the lowest byte of the word, followed by the two data bytes.
    const uint32_t status = e.word & 0xFFu;
    // Skipped words leave last_tick_ alone, so the next delta still counts from the last event
    // written.
    if (status < 0x80 || status >= 0xF0) continue;  // channel messages only
    const uint32_t type = status & 0xF0u;
    // Worked out from the absolute clock and not by adding up deltas, so rounding errors do not
    // build up. Clock 24000 at 48000 Hz and 120 BPM is 0.5 s, one quarter note, so tick 480.
    const uint64_t tick = static_cast<uint64_t>(
        std::llround(static_cast<double>(e.clock) / static_cast<double>(rate_) * tempo_ / 60.0 * kMidiDivision));
    // An event that lies before the last one gets delta 0, as a MIDI file cannot go back.
    const uint64_t delta = tick > last_tick_ ? tick - last_tick_ : 0;
    if (delta > kMidiLargestDelta)
      return Fail("a MIDI word lies further after the one before than a MIDI file can say");
    PutVarLen(bytes_, static_cast<uint32_t>(delta));
    last_tick_ = std::max(last_tick_, tick);
    bytes_.push_back(static_cast<uint8_t>(status));
    bytes_.push_back(static_cast<uint8_t>((e.word >> 8) & 0x7F));
    // Program change and channel pressure have a single data byte; a second one would be read as
    // the start of the next event.
    if (type != 0xC0 && type != 0xD0) bytes_.push_back(static_cast<uint8_t>((e.word >> 16) & 0x7F));
  }
  return file_->Write(bytes_.data(), bytes_.size()) || Fail("");
}

// Must come last and once: it adds the end-of-track event and then fills in the length that Begin
// left at 0.
bool MidiWriter::End() {
  if (file_ == nullptr || !error_.empty()) return false;
  const uint8_t end[] = {0x00, 0xFF, 0x2F, 0x00};
  if (!file_->Write(end, sizeof end)) return Fail("");
  // Includes the tempo event and the end event: a track without notes is 7 + 4 = 11 bytes long.
  const uint64_t length = file_->size() - kMidiTrackStart;
  if (length > 0xFFFFFFFFu) return Fail("the MIDI track is longer than 4 GiB");
  std::vector<uint8_t> b;
  PutBE32(b, static_cast<uint32_t>(length));
  return file_->WriteAt(kMidiTrackStart - 4, b.data(), b.size()) || Fail("");
}

namespace {

// A whole file written, finished and put in place, or nothing.
template <typename Fill>
bool WriteOne(const std::string& path, std::string* error, Fill fill) {
  // Every return before a successful Commit lets the destructor remove the temporary file.
  OutputFile file;
  if (!file.Prepare(path, error) || !file.Open(error)) return false;
  std::string why;
  // The writer's message is used and not the file's, since it also covers faults such as a tempo
  // out of range, which the file knows nothing of.
  if (!fill(file, &why)) {
    if (error != nullptr) *error = why;
    return false;
  }
  if (!file.Finish() || !file.Commit()) {
    if (error != nullptr) *error = file.error();
    return false;
  }
  return true;
}

}  // namespace

// The samples must number exactly channels x frames; Samples refuses more and End refuses fewer.
bool WriteWav(const std::string& path, const RenderResult& result, float rate, std::string* error) {
  return WriteOne(path, error, [&](OutputFile& file, std::string* why) {
    WavWriter wav;
    const bool ok = wav.Begin(file, result.channels, result.frames, rate) &&
                    wav.Samples(result.samples.data(), result.samples.size()) && wav.End();
    if (!ok) *why = wav.error();
    return ok;
  });
}

// Rate and tempo must be those of the render, or the clocks turn into the wrong ticks.
bool WriteMidiFile(const std::string& path, const RenderResult& result, float rate, double tempo, std::string* error) {
  return WriteOne(path, error, [&](OutputFile& file, std::string* why) {
    MidiWriter midi;
    const bool ok = midi.Begin(file, rate, tempo) && midi.Events(result.midi.data(), result.midi.size()) && midi.End();
    if (!ok) *why = midi.error();
    return ok;
  });
}

}  // namespace zqhost
