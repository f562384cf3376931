// Every deliverable DLL loaded and freed again and again in one process, as a host does that
// rescans its module folder or opens patch after patch: 500 cycles of each (10,500 for the pack)
// leave the process's TLS indexes, open handles, committed memory and heap where they were. Run
// under Wine in the cross build, beside other tests in the same prefix: the handles counted are
// this process's own, counted without disturbing the processes that start beside it.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "heap_in_use.h"
#include "module_test.h"

namespace {

constexpr int kCyclesPerLibrary = 500;
constexpr int kWarmUpCycles = 3;
// Heap pages the test's own bookkeeping may commit in passing (the heap commits in steps of
// 64 KiB). The runtime's smallest per-load leak was 18,944 bytes.
constexpr size_t kCommittedSlack = 64 * 1024;
// Heap bytes the test's own bookkeeping may hold in passing, counted block by block: a leak of
// 8 bytes a cycle is more over 500 cycles.
constexpr size_t kHeapSlack = 2048;
// The host number every started instance gets: a library whose instances name shared blocks
// after it finds the same ones each time, so the host's blocks do not grow with the cycles.
constexpr int32_t kHostNumber = 0x5A0;

// TlsAlloc answers the lowest free index, so a cycle that keeps an index moves it up for good.
DWORD LowestFreeTlsIndex() {
  const DWORD index = TlsAlloc();
  if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
  return index;
}

// Handle values are multiples of 4 from 4 up, and a new handle takes the lowest free value, so the
// handles a process holds lie close together: a run this long of unused values past the last one
// in use ends them.
constexpr uintptr_t kHandleStep = 4;
constexpr int kUnusedRunAfterLastHandle = 512;

// The handle values in use in this process, each asked about in turn.
std::vector<HANDLE> HandlesInUse() {
  std::vector<HANDLE> handles;
  int unusedRun = 0;
  for (uintptr_t value = kHandleStep; unusedRun < kUnusedRunAfterLastHandle; value += kHandleStep) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      handles.push_back(reinterpret_cast<HANDLE>(value));
      unusedRun = 0;
    } else {
      ++unusedRun;
    }
  }
  return handles;
}

// This process's open handles: GetProcessHandleCount where the system keeps that count (Wine
// answers 0), otherwise every handle value asked about in turn, in this process alone. Never the
// system-wide handle list (SystemExtendedHandleInformation): asked for it while any process of the
// prefix holds no handle at all (one that is just starting), Wine's server reads past the end of
// that process's handle table and crashes, and every other process of the prefix hangs or ends.
long OpenHandles() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return static_cast<long>(count);
  const size_t open = HandlesInUse().size();
  return open > 0 ? static_cast<long>(open) : -1;
}

// Committed private memory of this process, summed over its regions (heaps included).
size_t CommittedPrivateBytes() {
  size_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  const char* address = nullptr;
  while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= address) break;
    address = next;
  }
  return total;
}

struct Usage {
  DWORD tlsIndex;
  long handles;
  size_t committed;
  size_t heap;
};

Usage Measure() {
  return Usage{LowestFreeTlsIndex(), OpenHandles(), CommittedPrivateBytes(), zqtest::HeapBytesInUse()};
}

// One cycle: load the DLL, read its description, create its audio and panel objects and have
// their pins described (a host's rescan), start them, run a block, delete them (a patch opened
// and closed), free the DLL.
void LoadDescribeFree(const std::string& path) {
  zqhost::Library library(path);
  ASSERT_TRUE(library.ok()) << library.error();
  ModuleDescription description{};
  ASSERT_EQ(1, library.GetModuleProperties(0, &description)) << path;
  zqhost::Instance instance(library);
  ASSERT_TRUE(instance.created()) << path;
  instance.SetHostNumber(kHostNumber);
  instance.Startup();
  instance.RunBlock();
}

// Set in the environment of the child below.
constexpr const char* kChildVariable = "ZQ_DLL_UNLOAD_CHILD";

DWORD WINAPI SleepForGood(void*) {
  for (;;) Sleep(1000);
}

// The child side of the next test, run only by it: this process closes every handle it holds (its
// standard handles too) and its first thread ends with the number it could not close, which tells
// the parent; another thread keeps the process, holding no handle at all, until the parent ends it.
TEST(DllUnload, DISABLED_ChildHoldingNoHandle) {
  if (GetEnvironmentVariableA(kChildVariable, nullptr, 0) == 0)
    GTEST_SKIP() << "run by CountingHandlesLeavesAProcessHoldingNoHandleAlone";
  const HANDLE keeper = CreateThread(nullptr, 0, SleepForGood, nullptr, 0, nullptr);
  if (keeper == nullptr) ExitProcess(3);
  CloseHandle(keeper);
  for (HANDLE handle : HandlesInUse()) CloseHandle(handle);
  ExitThread(static_cast<DWORD>(HandlesInUse().size()));
}

// The leak check counts this process's handles alone, and leaves the other processes of the system
// be whatever they hold: here one beside it holds no handle at all, as every process does at
// moments while it starts (CTest starts tests beside this one). Run before any library is loaded:
// a process with a window station (user32 loaded) hands it to the processes it starts, and no
// process can close the handle of its own window station.
TEST(DllUnload, CountingHandlesLeavesAProcessHoldingNoHandleAlone) {
  char program[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
  ASSERT_TRUE(length > 0 && length < MAX_PATH);
  std::string commandLine = std::string("\"") + program +
                            "\" --gtest_also_run_disabled_tests --gtest_filter=DllUnload.DISABLED_ChildHoldingNoHandle";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(SetEnvironmentVariableA(kChildVariable, "1"));
  const bool started = CreateProcessA(program, &commandLine[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                                      nullptr, &startup, &child) != 0;
  SetEnvironmentVariableA(kChildVariable, nullptr);
  ASSERT_TRUE(started) << "error " << GetLastError();
  const DWORD waited = WaitForSingleObject(child.hThread, 60000);  // a guard, never reached when all is well
  DWORD kept = 1, code = 0;
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the child never let go of its handles";
  EXPECT_TRUE(GetExitCodeThread(child.hThread, &kept));
  EXPECT_EQ(kept, 0u) << "handles the child could not close";
  EXPECT_TRUE(GetExitCodeProcess(child.hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE)) << "the child ended with " << code;
  if (waited == WAIT_OBJECT_0 && code == STILL_ACTIVE) {
    // Counted as the leak check counts: the same with a handle more and without.
    const long before = OpenHandles();
    EXPECT_GT(before, 0);
    const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(OpenHandles(), before + 1) << "a handle opened is counted";
    CloseHandle(event);
    EXPECT_EQ(OpenHandles(), before);
  }
  TerminateProcess(child.hProcess, 0);
  WaitForSingleObject(child.hProcess, 60000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
}

TEST(DllUnload, EveryDeliverableLoadsAndFreesWithoutGrowth) {
  const std::vector<std::string> names = zqtest::BuiltDeliverables();
  EXPECT_EQ(21u, names.size());
  ASSERT_FALSE(names.empty());

  // What a library keeps for its one mapping (and the test host's first allocations) is paid
  // before the counts are taken.
  for (const std::string& name : names)
    for (int i = 0; i < kWarmUpCycles; ++i) {
      LoadDescribeFree(zqhost::Library::ModulePath(name));
      if (HasFatalFailure()) return;
    }

  const Usage start = Measure();
  ASSERT_NE(TLS_OUT_OF_INDEXES, start.tlsIndex);
  ASSERT_GT(start.handles, 0) << "no way to count this process's handles";
  ASSERT_GT(start.committed, 0u);

  int cycles = 0;
  for (const std::string& name : names) {
    const std::string path = zqhost::Library::ModulePath(name);
    const Usage before = Measure();
    for (int i = 0; i < kCyclesPerLibrary; ++i) {
      LoadDescribeFree(path);
      if (HasFatalFailure()) return;
    }
    cycles += kCyclesPerLibrary;
    const Usage after = Measure();
    // Fatal: a library that keeps a TLS index per load ends the process inside LoadLibrary after
    // about a thousand loads, so the next library's cycles would never report.
    ASSERT_EQ(before.tlsIndex, after.tlsIndex) << name << ": TLS indexes kept over " << kCyclesPerLibrary << " loads";
    ASSERT_EQ(before.handles, after.handles) << name << ": handles kept over " << kCyclesPerLibrary << " loads";
    ASSERT_LE(after.committed, before.committed + kCommittedSlack)
        << name << ": committed memory grew by " << (after.committed - before.committed) << " bytes over "
        << kCyclesPerLibrary << " loads";
    EXPECT_LE(after.heap, before.heap + kHeapSlack) << name << ": the heap grew by " << (after.heap - before.heap)
                                                    << " bytes over " << kCyclesPerLibrary << " loads";
  }

  const Usage end = Measure();
  std::printf(
      "%d cycles: lowest free TLS index %lu -> %lu, handles %ld -> %ld, committed %zu -> %zu bytes, "
      "heap %zu -> %zu bytes\n",
      cycles, static_cast<unsigned long>(start.tlsIndex), static_cast<unsigned long>(end.tlsIndex), start.handles,
      end.handles, start.committed, end.committed, start.heap, end.heap);
  EXPECT_EQ(static_cast<int>(names.size()) * kCyclesPerLibrary, cycles);
  EXPECT_EQ(start.tlsIndex, end.tlsIndex);
  EXPECT_EQ(start.handles, end.handles);
  EXPECT_LE(end.committed, start.committed + kCommittedSlack) << "the pack's " << cycles << " cycles";
  EXPECT_LE(end.heap, start.heap + kHeapSlack) << "the pack's " << cycles << " cycles";
}

}  // namespace
