// Test helpers: loading built deliverables and test modules through the test host.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "host/test_host.h"
#include "sdk/SEModule_base.h"

namespace zqtest {

// A built deliverable by name (ZQ_MODULE_DIR).
inline std::unique_ptr<zqhost::Library> LoadDeliverable(const std::string& name) {
  auto library = std::make_unique<zqhost::Library>(zqhost::Library::ModulePath(name));
  EXPECT_TRUE(library->ok()) << library->error();
  return library;
}

// A module the tests build for themselves (ZQ_TEST_MODULE_DIR).
inline std::unique_ptr<zqhost::Library> LoadTestModule(const std::string& name) {
  const char* dir = std::getenv("ZQ_TEST_MODULE_DIR");
  std::string base = dir != nullptr ? dir : "test_modules";
#if defined(_WIN32)
  auto library = std::make_unique<zqhost::Library>(base + "/" + name + ".dll");
#else
  auto library = std::make_unique<zqhost::Library>(base + "/" + name + ".so");
#endif
  EXPECT_TRUE(library->ok()) << library->error();
  return library;
}

// The names of every deliverable the build produced (ZQ_*, YOX_* in ZQ_MODULE_DIR), sorted.
inline std::vector<std::string> BuiltDeliverables() {
  const char* env = std::getenv("ZQ_MODULE_DIR");
  std::string dir = env != nullptr ? env : "modules";
#if defined(_WIN32)
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
  const std::string suffix = ".dll";
#else
  const std::string suffix = ".so";
#endif
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    if (file.rfind("ZQ_", 0) != 0 && file.rfind("YOX_", 0) != 0) continue;
    names.push_back(file.substr(0, file.size() - suffix.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string SourcePath(const std::string& relative) {
  const char* dir = std::getenv("ZQ_SOURCE_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + relative;
}

// A host that keeps calling a module for more than 2^31 samples (13.5 hours at 44.1 kHz): calls of
// kLongRunBlock samples (the instance's block size), 2^31 / kLongRunBlock + 4 of them, so that the
// last ones lie past 2^31 samples. Counts the calls that asked to sleep exactly once and all the
// sleep requests.
constexpr int32_t kLongRunBlock = 65536;
struct LongRun {
  int64_t calls = 0;
  int64_t callsAsking = 0;
  int64_t requests = 0;
};
// A module whose countdown counts calls, not samples, may be called with fewer samples per call
// (samplesPerCall): the same calls, without rendering 2^31 samples.
inline LongRun RunPastTwoToTheThirtyOneSamples(zqhost::Instance& m, int32_t samplesPerCall = kLongRunBlock) {
  LongRun run;
  run.calls = (int64_t{1} << 31) / kLongRunBlock + 4;
  for (int64_t i = 0; i < run.calls; ++i) {
    const size_t before = m.sleepClocks.size();
    m.RunBlock(samplesPerCall);
    const size_t asked = m.sleepClocks.size() - before;
    if (asked == 1) ++run.callsAsking;
    run.requests += static_cast<int64_t>(asked);
    if ((i & 255) == 0) m.ClearRecords();
  }
  return run;
}

// Process calls through the ProcessFunction that opcode 13's record holds, called on the module
// object the way a host that calls it itself does, in place of the record's process entry (the
// record is read again at every call: it follows the module's changes).
inline std::function<void(ModuleHostRecord*, int32_t, int32_t)> ThroughProcessRecord() {
  return [](ModuleHostRecord* r, int32_t offset, int32_t count) {
    const int32_t address = r->opcode(r, OP_PROCESS_RECORD, 0, 0, nullptr, 0.0f);
    ProcessFunction function;
    std::memcpy(&function, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof function);
    (static_cast<SEModule_base*>(r->object)->*function)(offset, count);
  };
}

// What a host sees of an audio side's run: every request in order, the statuses, MIDI words and
// sleep requests with their clocks, and the process-function changes.
struct HostView {
  std::vector<int32_t> requests;
  std::vector<std::tuple<int32_t, int32_t, uint32_t>> statuses;  // pin, status, clock
  std::vector<std::tuple<int32_t, uint32_t, uint32_t>> midi;     // pin, word, clock
  std::vector<uint32_t> sleeps;
  int32_t processChanges = 0;
  bool operator==(const HostView& o) const {
    return requests == o.requests && statuses == o.statuses && midi == o.midi && sleeps == o.sleeps &&
           processChanges == o.processChanges;
  }
};
inline HostView ViewOf(const zqhost::Instance& m) {
  HostView v;
  v.requests = m.requestLog;
  for (const auto& s : m.statuses) v.statuses.emplace_back(s.pin, s.status, s.clock);
  for (const auto& w : m.midiOut) v.midi.emplace_back(w.pin, w.word, w.clock);
  v.sleeps = m.sleepClocks;
  v.processChanges = m.processChanges;
  return v;
}

}  // namespace zqtest
