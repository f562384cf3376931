// Patches: a small text file naming modules, their pin values and wires, run offline.
//
//   # comment                      one statement per line; quote names that hold spaces
//   module NAME LIBRARY            LIBRARY: a deliverable's name or a path to a library
//   set NAME "PIN" VALUE           a value before the patch starts
//   at SECONDS NAME "PIN" VALUE    a value that changes at a time (applied at the block it falls in)
//   connect NAME "PIN" NAME "PIN"  an output feeds an input
//   output NAME "PIN"              one channel of the WAV file, in order
//   midi NAME "PIN"                the MIDI sent on this output goes to the MIDI file
//   tempo BPM                      the host's tempo
//
// Values: audio pins in volts ("5" is 0.5 in the buffer, as in pin defaults), choice pins by
// number or by list item, switches as on/off/true/false/1/0, text pins as the (quoted) text.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zqhost {

class PatchError : public std::runtime_error {
 public:
  PatchError(int line, const std::string& message) : std::runtime_error(message), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

struct PatchModule {
  std::string name;
  std::string library;
  int line = 0;
};
struct PatchSetting {
  double time = 0.0;  // seconds; 0 for "set"
  std::string module;
  std::string pin;
  std::string value;
  int line = 0;
};
struct PatchWire {
  std::string fromModule, fromPin, toModule, toPin;
  int line = 0;
};
struct PatchTap {
  std::string module, pin;
  int line = 0;
};

struct PatchText {
  std::vector<PatchModule> modules;
  std::vector<PatchSetting> settings;  // "set" and "at", in file order
  std::vector<PatchWire> wires;
  std::vector<PatchTap> outputs;
  std::vector<PatchTap> midi;
  double tempo = 120.0;
};

// Parses a patch; throws PatchError with the line at fault.
PatchText ParsePatch(const std::string& text);

struct RenderOptions {
  double seconds = 4.0;
  float rate = 44100.0f;
  int32_t block = 256;
  std::string moduleDir;  // where deliverable names are looked up
};

struct RenderResult {
  int32_t channels = 0;
  int32_t frames = 0;
  std::vector<float> samples;  // interleaved
  struct MidiEvent {
    uint32_t clock;
    uint32_t word;
  };
  std::vector<MidiEvent> midi;  // in clock order
};

// Loads the modules, applies the settings and wires, runs the patch; throws PatchError (line 0
// for errors not tied to a line).
RenderResult RenderPatch(const PatchText& patch, const RenderOptions& options);

// Writes a 32-bit float WAV file (through a temporary file, so nothing is left half written).
bool WriteWav(const std::string& path, const RenderResult& result, float rate, std::string* error);
// Writes a format-0 Standard MIDI File of the recorded words.
bool WriteMidiFile(const std::string& path, const RenderResult& result, float rate, double tempo,
                   std::string* error);

}  // namespace zqhost
