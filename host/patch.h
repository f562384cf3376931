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
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/se_types.h"

namespace zqhost {

class Instance;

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
  // The callback the modules get in place of the test host's own (null: HostCallback).
  seaudioMasterProc master = nullptr;
  // Called after the last block, before the modules shut down, with the instances in patch
  // order (a benchmark times their process entries there).
  std::function<void(const std::vector<Instance*>&)> afterLastBlock;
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

// Where a render goes as it runs. A sink reports a failure by throwing (OutputError for files).
class RenderSink {
 public:
  virtual ~RenderSink() = default;
  // Once, before the first block: the channels (one per output) and the frames to come.
  virtual void Begin(int32_t channels, int32_t frames) = 0;
  // The next frames, interleaved.
  virtual void Samples(const float* interleaved, int32_t frames) = 0;
  // The next MIDI words of the midi taps in clock order (at one clock: the taps in file order,
  // each in the order sent). A word is passed on once no later block can send one before it.
  virtual void Midi(const RenderResult::MidiEvent* events, size_t count) = 0;
};

// A file that could not be written.
class OutputError : public std::runtime_error {
 public:
  explicit OutputError(const std::string& message) : std::runtime_error(message) {}
};

// Loads the modules, applies the settings and wires, runs the patch block by block into sink;
// throws PatchError (line 0 for errors not tied to a line) and passes on what the sink throws.
void RenderPatch(const PatchText& patch, const RenderOptions& options, RenderSink& sink);
// The same, the whole render held in memory (short renders in tests).
RenderResult RenderPatch(const PatchText& patch, const RenderOptions& options);

class OutputFile;

// A 32-bit float WAV file written as the samples come; its sizes are known before the first.
// Each call answers false once the file has failed; error() then says why.
class WavWriter {
 public:
  // Checks that a WAV file holds frames of channels at rate (whole hertz, at most 4 GiB in all)
  // and writes the header.
  bool Begin(OutputFile& file, int32_t channels, int64_t frames, float rate);
  bool Samples(const float* interleaved, size_t count);  // the next count samples
  bool End();                                            // checks that every frame came
  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& why);
  OutputFile* file_ = nullptr;
  uint64_t expected_ = 0, written_ = 0;
  std::vector<uint8_t> bytes_;
  std::string error_;
};

// A format-0 Standard MIDI File of the channel messages among the words, written as they come.
class MidiWriter {
 public:
  bool Begin(OutputFile& file, float rate, double tempo);
  bool Events(const RenderResult::MidiEvent* events, size_t count);  // in clock order
  bool End();                                                        // the end of the track and the track's length
  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& why);
  OutputFile* file_ = nullptr;
  float rate_ = 44100.0f;
  double tempo_ = 120.0;
  uint64_t last_tick_ = 0;
  std::vector<uint8_t> bytes_;
  std::string error_;
};

// Writes a 32-bit float WAV file (through a temporary file, so nothing is left half written).
bool WriteWav(const std::string& path, const RenderResult& result, float rate, std::string* error);
// Writes a format-0 Standard MIDI File of the recorded words.
bool WriteMidiFile(const std::string& path, const RenderResult& result, float rate, double tempo, std::string* error);

}  // namespace zqhost
