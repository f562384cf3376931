// The host the benchmarks time modules with. The test host makes a module and sets it up (pins,
// values, events); the timed loops then call the module's record entries directly, as a host
// does, and the callback answers the requests of a process call itself: the clock and the buffer
// time from the loop, the time information record, sleep, status and MIDI requests only counted.
// Every other request, and every request outside a timed loop, goes on to the test host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "host/test_host.h"
#include "sdk/se_types.h"

namespace zqbench {

struct HostState {
  uint32_t clock = 0;       // HR_SAMPLE_TIME
  uint32_t bufferTime = 0;  // HR_BUFFER_TIME
  bool timing = false;      // inside a timed loop: the requests above are answered here
  uint64_t sleeps = 0;
  uint64_t statuses = 0;
  uint64_t midiWords = 0;
  uint64_t passedOn = 0;  // other requests inside a timed loop, passed on to the test host
};

HostState& Host();

// The callback every benchmarked module gets.
int32_t Callback(void* record, int32_t request, int32_t index, int32_t value, void* pointer, float opt);

// Test-host options with that callback and no panel object.
zqhost::InstanceOptions Options(int32_t blockSize = 1024, float sampleRate = 44100.0f);

// n calls of entry(object, 0, count), each a new buffer: the buffer time is the clock at the call
// and the clock moves on by count after it.
void RunCalls(ProcessEntry entry, void* object, int64_t n, int32_t count);

// n blocks of a patch: each record's process entry in turn, all at one clock, then the clock
// moves on by count.
void RunPatchBlocks(const std::vector<ModuleHostRecord*>& records, int64_t n, int32_t count);

// A module the test host has set up, from now on driven through its record's entries. Its clock
// goes on from the test host's; the instance is not run through the test host again.
class Direct {
 public:
  explicit Direct(zqhost::Instance& instance);

  // n process calls of count samples each, each a new buffer.
  void Calls(int64_t n, int32_t count);
  // A status or MIDI event through the record's event entry at the current clock, as a new
  // buffer begins (an input's value is read at buffer position 0).
  void Event(int32_t type, int32_t pin, int32_t value);
  void Status(int32_t pin, int32_t status) { Event(EV_PIN_STATUS, pin, status); }
  void Midi(int32_t pin, uint32_t word) { Event(EV_MIDI, pin, static_cast<int32_t>(word)); }

  // Work of n calls of count samples; one iteration covers count samples, or one call.
  Work PerSample(const std::string& name, int32_t count);
  Work PerCall(const std::string& name, int32_t count);

  ModuleHostRecord* record() const { return record_; }
  uint32_t clock() const { return clock_; }

 private:
  ModuleHostRecord* record_;
  uint32_t clock_;
};

// The reference of an idle call: a call through a function pointer to a function that calls the
// callback once with the sleep request, as a module with nothing to do would at the least.
Work BareIdleCall(const std::string& name = "bare call + one callback");

// A name for a temporary file that no other run uses at the same time: base, a number of this
// run, then extension.
std::string UniqueName(const std::string& base, const std::string& extension);

// A deliverable loaded from ZQ_MODULE_DIR; exits with a message when it cannot be.
std::unique_ptr<zqhost::Library> LoadModule(const std::string& name);

}  // namespace zqbench
