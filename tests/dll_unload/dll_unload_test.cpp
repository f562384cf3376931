// Every deliverable DLL loaded and freed again and again in one process, as a host does that
// rescans its module folder or opens patch after patch: 500 cycles of each (10,500 for the pack)
// leave the process's TLS indexes, open handles, committed memory and heap where they were. Run
// under Wine in the cross build, beside other tests in the same prefix: the handles counted are
// this process's own, counted without disturbing the processes that start beside it.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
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

// This process's open handles: GetProcessHandleCount where the system keeps that count (Wine
// answers 0), otherwise every handle value asked about in turn, in this process alone. Never the
// system-wide handle list (SystemExtendedHandleInformation): asked for it while any process of the
// prefix holds no handle at all (one that is just starting), Wine's server reads past the end of
// that process's handle table and crashes, and every other process of the prefix hangs or ends.
long OpenHandles() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return static_cast<long>(count);
  long open = 0;
  int unusedRun = 0;
  for (uintptr_t value = kHandleStep; unusedRun < kUnusedRunAfterLastHandle; value += kHandleStep) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++open;
      unusedRun = 0;
    } else {
      ++unusedRun;
    }
  }
  return open > 0 ? open : -1;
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

// Runs this test program once more with no test to run, handing it no handle: from the moment the
// system creates it until it opens its first handle, the new process holds none.
bool StartEmptyHandedChild(PROCESS_INFORMATION* child) {
  char program[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  std::string commandLine = std::string("\"") + program + "\" --gtest_filter=NoSuchTest.NoSuchCase";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;  // all three null: not even the standard handles
  return CreateProcessA(program, &commandLine[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                        child) != 0;
}

// The leak check counts this process's handles alone, and the count leaves the other processes of
// the system be: here one thread counts over and over while the other starts processes beside it,
// as CTest starts tests beside this one, each holding no handle at first.
TEST(DllUnload, CountingHandlesLeavesProcessesStartingBesideItAlone) {
  constexpr int kChildren = 12;
  const long before = OpenHandles();
  ASSERT_GT(before, 0);
  const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(OpenHandles(), before + 1) << "a handle opened is counted";
  CloseHandle(event);
  EXPECT_EQ(OpenHandles(), before);

  std::atomic<bool> stop{false};
  std::atomic<int> counts{0}, failedCounts{0};
  std::thread counter([&] {
    while (!stop.load()) {
      if (OpenHandles() <= 0) failedCounts.fetch_add(1);
      counts.fetch_add(1);
    }
  });
  for (int i = 0; i < kChildren; ++i) {
    PROCESS_INFORMATION child{};
    if (!StartEmptyHandedChild(&child)) {
      ADD_FAILURE() << "child " << i << " not started: error " << GetLastError();
      break;
    }
    const DWORD waited = WaitForSingleObject(child.hProcess, 60000);  // a guard, never reached when all is well
    DWORD code = 1;
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "child " << i << " still running";
    EXPECT_TRUE(GetExitCodeProcess(child.hProcess, &code));
    EXPECT_EQ(code, 0u) << "child " << i << " ran no test and ended normally";
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  stop.store(true);
  counter.join();
  EXPECT_EQ(failedCounts.load(), 0) << "of " << counts.load() << " counts";
  EXPECT_GT(counts.load(), 0);
  EXPECT_EQ(OpenHandles(), before) << "every child's handles closed";
}

}  // namespace
