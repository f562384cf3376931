// Patches: parsing, running and writing their results.
#include "host/patch.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "host/choice_list.h"
#include "host/test_host.h"

namespace zqhost {

namespace {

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

double ParseNumber(const std::string& text, int line, const char* what) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
    throw PatchError(line, std::string("bad ") + what + " \"" + text + "\"");
  return v;
}

void Expect(const std::vector<std::string>& t, size_t count, int line, const char* usage) {
  if (t.size() != count) throw PatchError(line, std::string("expected: ") + usage);
}

}  // namespace

PatchText ParsePatch(const std::string& text) {
  PatchText patch;
  std::map<std::string, int> names;
  int number = 0;
  size_t start = 0;
  bool tempoSeen = false;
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

struct Loaded {
  std::unique_ptr<Library> library;
  std::unique_ptr<Instance> instance;
};

const PinInfo& FindPin(Instance& instance, const std::string& module, const std::string& pin, int line) {
  const int32_t index = instance.Pin(pin);
  if (index < 0) throw PatchError(line, "module \"" + module + "\" has no pin \"" + pin + "\"");
  return instance.pins()[static_cast<size_t>(index)];
}

void Apply(Instance& instance, const PinInfo& pin, const std::string& value, int line, bool notify) {
  switch (pin.type) {
    case DT_FSAMPLE:
      instance.SetFloat(pin.index, static_cast<float>(ParseNumber(value, line, "value") * 0.1), notify);
      return;
    case DT_REAL:
      instance.SetFloat(pin.index, static_cast<float>(ParseNumber(value, line, "value")), notify);
      return;
    case DT_WHOLE:
      instance.SetInt(pin.index, static_cast<int32_t>(ParseNumber(value, line, "value")), notify);
      return;
    case DT_SWITCH: {
      std::string v = value;
      for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (v == "on" || v == "true" || v == "1") instance.SetBool(pin.index, true, notify);
      else if (v == "off" || v == "false" || v == "0") instance.SetBool(pin.index, false, notify);
      else throw PatchError(line, "a switch takes on or off, not \"" + value + "\"");
      return;
    }
    case DT_CHOICE: {
      for (const ChoiceItem& item : ParseChoiceList(pin.extraText))
        if (item.name == value) {
          instance.SetInt(pin.index, item.value, notify);
          return;
        }
      const double v = ParseNumber(value, line, "choice");
      if (v < -32768.0 || v > 32767.0 || v != std::floor(v)) throw PatchError(line, "bad choice \"" + value + "\"");
      instance.SetInt(pin.index, static_cast<int32_t>(v), notify);
      return;
    }
    case DT_STRING:
      instance.SetText(pin.index, value, notify);
      return;
    default:
      throw PatchError(line, "pin \"" + pin.name + "\" takes no value");
  }
}

std::string LibraryPath(const std::string& library, const std::string& moduleDir) {
  if (library.find('/') != std::string::npos || library.find('\\') != std::string::npos) return library;
#if defined(_WIN32)
  return moduleDir + "/" + library + ".dll";
#else
  return moduleDir + "/" + library + ".so";
#endif
}

}  // namespace

RenderResult RenderPatch(const PatchText& patch, const RenderOptions& options) {
  if (!(options.seconds > 0.0 && options.seconds <= 3600.0)) throw PatchError(0, "seconds must lie in (0, 3600]");
  if (!(options.rate >= 1000.0f && options.rate <= 384000.0f)) throw PatchError(0, "rate must lie in [1000, 384000]");
  if (options.block < 1 || options.block > 8192) throw PatchError(0, "block must lie in [1, 8192]");

  HostEnvironment::Get().SetTempo(patch.tempo);
  std::map<std::string, Loaded> modules;
  std::vector<Instance*> order;
  for (const PatchModule& m : patch.modules) {
    Loaded loaded;
    loaded.library = std::make_unique<Library>(LibraryPath(m.library, options.moduleDir));
    if (!loaded.library->ok()) throw PatchError(m.line, loaded.library->error());
    InstanceOptions o;
    o.sampleRate = options.rate;
    o.blockSize = options.block;
    loaded.instance = std::make_unique<Instance>(*loaded.library, o);
    if (!loaded.instance->created()) throw PatchError(m.line, "\"" + m.library + "\" made no module");
    order.push_back(loaded.instance.get());
    modules[m.name] = std::move(loaded);
  }
  Patch wiring;
  for (Instance* i : order) wiring.Add(i);
  for (const PatchWire& w : patch.wires) {
    Instance& from = *modules[w.fromModule].instance;
    Instance& to = *modules[w.toModule].instance;
    const PinInfo& out = FindPin(from, w.fromModule, w.fromPin, w.line);
    const PinInfo& in = FindPin(to, w.toModule, w.toPin, w.line);
    if (!out.IsOutput()) throw PatchError(w.line, "\"" + w.fromPin + "\" is not an output");
    if (in.IsOutput()) throw PatchError(w.line, "\"" + w.toPin + "\" is not an input");
    if (to.Connected(in.index)) throw PatchError(w.line, "\"" + w.toPin + "\" is already wired");
    if (out.type != in.type) throw PatchError(w.line, "the two pins carry different kinds of data");
    wiring.Connect(&from, out.index, &to, in.index);
  }
  struct Timed {
    double time;
    Instance* instance;
    const PinInfo* pin;
    std::string value;
    int line;
  };
  std::vector<Timed> timed;
  for (const PatchSetting& s : patch.settings) {
    Instance& instance = *modules[s.module].instance;
    const PinInfo& pin = FindPin(instance, s.module, s.pin, s.line);
    if (pin.IsOutput()) throw PatchError(s.line, "\"" + s.pin + "\" is an output");
    if (instance.Connected(pin.index)) throw PatchError(s.line, "\"" + s.pin + "\" is wired; its value comes from the wire");
    if (s.time == 0.0) Apply(instance, pin, s.value, s.line, false);
    else timed.push_back(Timed{s.time, &instance, &pin, s.value, s.line});
  }
  std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.time < b.time; });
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
    if (!pin.IsOutput() || pin.type != DT_MIDI_WORDS) throw PatchError(t.line, "\"" + t.pin + "\" is not a MIDI output");
    midiTaps.emplace_back(&instance, pin.index);
  }

  RenderResult result;
  result.channels = static_cast<int32_t>(taps.size());
  const int64_t total = static_cast<int64_t>(std::llround(options.seconds * options.rate));
  result.frames = static_cast<int32_t>(total);
  result.samples.reserve(static_cast<size_t>(total) * taps.size());
  wiring.Startup();
  size_t next = 0;
  for (int64_t done = 0; done < total;) {
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(options.block, total - done));
    const double blockEnd = static_cast<double>(done + count) / options.rate;
    for (; next < timed.size() && timed[next].time < blockEnd; ++next) {
      Apply(*timed[next].instance, *timed[next].pin, timed[next].value, timed[next].line, true);
    }
    wiring.RunBlock(count);
    for (int32_t i = 0; i < count; ++i)
      for (auto& tap : taps) result.samples.push_back(tap.first->Sample(tap.second, i));
    done += count;
  }
  for (auto& tap : midiTaps)
    for (const MidiRecord& r : tap.first->midiOut)
      if (r.pin == tap.second) result.midi.push_back(RenderResult::MidiEvent{r.clock, r.word});
  std::stable_sort(result.midi.begin(), result.midi.end(),
                   [](const RenderResult::MidiEvent& a, const RenderResult::MidiEvent& b) { return a.clock < b.clock; });
  for (Instance* i : order) i->Shutdown();
  return result;
}

namespace {

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFFu);
  Put16(b, v >> 16);
}
void PutBE32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void PutVarLen(std::vector<uint8_t>& b, uint32_t v) {
  uint8_t bytes[5];
  int n = 0;
  bytes[n++] = static_cast<uint8_t>(v & 0x7F);
  while ((v >>= 7) != 0) bytes[n++] = static_cast<uint8_t>((v & 0x7F) | 0x80);
  while (n > 0) b.push_back(bytes[--n]);
}

bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  const std::string temporary = path + ".part";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) {
    if (error != nullptr) *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    if (error != nullptr) *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace

bool WriteWav(const std::string& path, const RenderResult& result, float rate, std::string* error) {
  std::vector<uint8_t> b;
  const uint32_t channels = static_cast<uint32_t>(result.channels);
  const uint32_t dataBytes = static_cast<uint32_t>(result.samples.size() * 4);
  const uint32_t sampleRate = static_cast<uint32_t>(std::lround(rate));
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  Put32(b, 4 + (8 + 18) + (8 + 4) + (8 + dataBytes));
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(b, 18);
  Put16(b, 3);  // IEEE float
  Put16(b, channels);
  Put32(b, sampleRate);
  Put32(b, sampleRate * channels * 4);
  Put16(b, channels * 4);
  Put16(b, 32);
  Put16(b, 0);
  b.insert(b.end(), {'f', 'a', 'c', 't'});
  Put32(b, 4);
  Put32(b, static_cast<uint32_t>(result.frames));
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  Put32(b, dataBytes);
  for (float s : result.samples) {
    uint32_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    Put32(b, bits);
  }
  return WriteWhole(path, b, error);
}

bool WriteMidiFile(const std::string& path, const RenderResult& result, float rate, double tempo, std::string* error) {
  constexpr uint32_t kDivision = 480;
  std::vector<uint8_t> track;
  // Tempo meta event.
  const uint32_t microsPerQuarter = static_cast<uint32_t>(std::lround(60000000.0 / tempo));
  track.insert(track.end(), {0x00, 0xFF, 0x51, 0x03, static_cast<uint8_t>(microsPerQuarter >> 16),
                             static_cast<uint8_t>(microsPerQuarter >> 8), static_cast<uint8_t>(microsPerQuarter)});
  uint64_t lastTick = 0;
  for (const RenderResult::MidiEvent& e : result.midi) {
    const uint32_t status = e.word & 0xFFu;
    if (status < 0x80 || status >= 0xF0) continue;  // channel messages only
    const uint32_t type = status & 0xF0u;
    const uint64_t tick = static_cast<uint64_t>(std::llround(static_cast<double>(e.clock) / rate * tempo / 60.0 * kDivision));
    PutVarLen(track, static_cast<uint32_t>(tick > lastTick ? tick - lastTick : 0));
    lastTick = std::max(lastTick, tick);
    track.push_back(static_cast<uint8_t>(status));
    track.push_back(static_cast<uint8_t>((e.word >> 8) & 0x7F));
    if (type != 0xC0 && type != 0xD0) track.push_back(static_cast<uint8_t>((e.word >> 16) & 0x7F));
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> b = {'M', 'T', 'h', 'd'};
  PutBE32(b, 6);
  b.insert(b.end(), {0x00, 0x00, 0x00, 0x01, static_cast<uint8_t>(kDivision >> 8), static_cast<uint8_t>(kDivision & 0xFF)});
  b.insert(b.end(), {'M', 'T', 'r', 'k'});
  PutBE32(b, static_cast<uint32_t>(track.size()));
  b.insert(b.end(), track.begin(), track.end());
  return WriteWhole(path, b, error);
}

}  // namespace zqhost
