// The benchmarks' host: the callback, the timed loops and the idle-call reference.
#include "bench/bench_host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zqbench {

namespace {

// Shared by every timed loop in this file: the clock, the request counters and the timing flag
// that Callback tests on each request.
HostState g_host;

}  // namespace

HostState& Host() { return g_host; }

// While timing is set, the frequent requests are counted and answered right here, which keeps the
// full host's work out of the measurement. Otherwise everything goes to zqhost::HostCallback.
int32_t Callback(void* record, int32_t request, int32_t index, int32_t value, void* pointer, float opt) {
  if (g_host.timing) {
    switch (request) {
      case HR_SLEEP: ++g_host.sleeps; return 0;
      case HR_SAMPLE_TIME: return static_cast<int32_t>(g_host.clock);
      case HR_BUFFER_TIME: return static_cast<int32_t>(g_host.bufferTime);
      case HR_PIN_STATUS: ++g_host.statuses; return 0;
      case HR_SEND_MIDI: ++g_host.midiWords; return 0;
      case HR_TIME_INFO:
        return static_cast<int32_t>(reinterpret_cast<uintptr_t>(zqhost::HostEnvironment::Get().TimeInfo()));
      // Leaves the switch, so the request is counted and still reaches the full host below.
      default: ++g_host.passedOn; break;
    }
  }
  return zqhost::HostCallback(record, request, index, value, pointer, opt);
}

zqhost::InstanceOptions Options(int32_t blockSize, float sampleRate) {
  zqhost::InstanceOptions options;
  options.panel = false;
  options.master = &Callback;
  options.blockSize = blockSize;
  options.sampleRate = sampleRate;
  return options;
}

// The clock moves only after the call, so the module sees its buffer's start time. With count 256
// and a clock of 0, calls start at 0, 256 and 512. The entry is passed by value and stays the same
// for all n calls.
void RunCalls(ProcessEntry entry, void* object, int64_t n, int32_t count) {
  const uint32_t step = static_cast<uint32_t>(count);
  for (int64_t i = 0; i < n; ++i) {
    g_host.bufferTime = g_host.clock;
    entry(object, 0, count);
    g_host.clock += step;
  }
}

// All records run at the same clock, which advances once per block, not once per module. Each
// process pointer is read again for every call, so a module that switches function is followed at
// once.
void RunPatchBlocks(const std::vector<ModuleHostRecord*>& records, int64_t n, int32_t count) {
  const uint32_t step = static_cast<uint32_t>(count);
  for (int64_t i = 0; i < n; ++i) {
    g_host.bufferTime = g_host.clock;
    for (ModuleHostRecord* r : records) r->process(r->object, 0, count);
    g_host.clock += step;
  }
}

Direct::Direct(zqhost::Instance& instance) : record_(instance.record()), clock_(instance.clock()) {
  if (record_ == nullptr) {
    std::fprintf(stderr, "the module made no audio object\n");
    std::exit(1);
  }
}

// The instance's own time is loaded into the shared clock and saved afterwards, so several Direct
// objects can take turns without disturbing each other's time. Three calls of 64 from 1000 leave
// clock_ at 1192.
void Direct::Calls(int64_t n, int32_t count) {
  g_host.clock = clock_;
  g_host.timing = true;
  RunCalls(record_->process, record_->object, n, count);
  g_host.timing = false;
  clock_ = g_host.clock;
}

// Delivered at the current clock without advancing it. The pin index travels in pointerValue, the
// new value in intValue.
void Direct::Event(int32_t type, int32_t pin, int32_t value) {
  HostEvent e;
  std::memset(&e, 0, sizeof e);
  e.time_stamp = clock_;
  e.eventType = type;
  e.intValue = value;
  e.pointerValue = reinterpret_cast<void*>(static_cast<intptr_t>(pin));
  g_host.clock = g_host.bufferTime = clock_;
  g_host.timing = true;
  record_->event(record_->object, &e);
  g_host.timing = false;
}

Work Direct::PerSample(const std::string& name, int32_t count) {
  Work w;
  w.name = name;
  // Captures this, so the Direct object must outlive the returned Work.
  w.run = [this, count](int64_t n) { Calls(n, count); };
  // One iteration is one call of count samples, so dividing by count gives a cost per sample.
  w.perIteration = count;
  return w;
}

Work Direct::PerCall(const std::string& name, int32_t count) {
  Work w = PerSample(name, count);
  w.perIteration = 1.0;
  return w;
}

namespace {

struct BareObject {
  void* record;
  seaudioMasterProc master;
};

// Asks for sleep and does nothing else, which leaves just the cost of the call and one callback.
void BareProcess(void* object, int32_t, int32_t) {
  BareObject* o = static_cast<BareObject*>(object);
  o->master(o->record, HR_SLEEP, 0, 0, nullptr, 0.0f);
}

// The entry as a host holds it: read from memory at every call, never known to the compiler.
ProcessEntry volatile g_bare_entry = &BareProcess;

}  // namespace

Work BareIdleCall(const std::string& name) {
  // Static, because the Work runs after this function has returned and still uses both objects.
  static ModuleHostRecord record;
  static BareObject object = {&record, &Callback};
  Work w;
  w.name = name;
  w.run = [](int64_t n) {
    g_host.timing = true;
    RunCalls(g_bare_entry, &object, n, 64);
    g_host.timing = false;
  };
  return w;
}

std::string UniqueName(const std::string& base, const std::string& extension) {
  // Initialised once, on the first call, so all names made in one process share the number; equal
  // base and extension give equal names.
  static const unsigned long long run =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  return base + "_" + std::to_string(run) + extension;
}

// Exits the process when loading fails, so a returned library has passed ok().
std::unique_ptr<zqhost::Library> LoadModule(const std::string& name) {
  auto library = std::make_unique<zqhost::Library>(zqhost::Library::ModulePath(name));
  if (!library->ok()) {
    std::fprintf(stderr, "cannot load %s: %s (set ZQ_MODULE_DIR)\n", name.c_str(), library->error().c_str());
    std::exit(1);
  }
  return library;
}

}  // namespace zqbench
