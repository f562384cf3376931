// Every deliverable DLL loaded and freed again and again in one process, as a host does that
// rescans its module folder or opens patch after patch: 500 cycles of each (10,500 for the pack)
// leave the process's TLS indexes, open handles, committed memory and heap where they were. Run
// under Wine in the cross build.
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

// One row of the system's handle list (SystemExtendedHandleInformation).
struct HandleEntry {
  void* object;
  ULONG_PTR processId;
  ULONG_PTR handleValue;
  ULONG grantedAccess;
  USHORT creatorBackTraceIndex;
  USHORT objectTypeIndex;
  ULONG attributes;
  ULONG reserved;
};
struct HandleList {
  ULONG_PTR count;
  ULONG_PTR reserved;
  HandleEntry entries[1];
};
constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// This process's open handles: GetProcessHandleCount where the system keeps that count (Wine
// answers 0), otherwise this process's rows of the system handle list; -1 when neither works.
long OpenHandles() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return static_cast<long>(count);
  typedef LONG(WINAPI * QueryFn)(ULONG, void*, ULONG, ULONG*);
  const QueryFn query = reinterpret_cast<QueryFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return -1;
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    ULONG needed = 0;
    const LONG status = query(kSystemExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kStatusInfoLengthMismatch && buffer.size() < (64u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (status != 0) return -1;
    break;
  }
  const HandleList* list = reinterpret_cast<const HandleList*>(buffer.data());
  const ULONG_PTR self = GetCurrentProcessId();
  long own = 0;
  for (ULONG_PTR i = 0; i < list->count; ++i)
    if (list->entries[i].processId == self) ++own;
  return own;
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

Usage Measure() { return Usage{LowestFreeTlsIndex(), OpenHandles(), CommittedPrivateBytes(), zqtest::HeapBytesInUse()}; }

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
    EXPECT_LE(after.heap, before.heap + kHeapSlack)
        << name << ": the heap grew by " << (after.heap - before.heap) << " bytes over " << kCyclesPerLibrary << " loads";
  }

  const Usage end = Measure();
  std::printf("%d cycles: lowest free TLS index %lu -> %lu, handles %ld -> %ld, committed %zu -> %zu bytes, "
              "heap %zu -> %zu bytes\n",
              cycles, static_cast<unsigned long>(start.tlsIndex), static_cast<unsigned long>(end.tlsIndex),
              start.handles, end.handles, start.committed, end.committed, start.heap, end.heap);
  EXPECT_EQ(static_cast<int>(names.size()) * kCyclesPerLibrary, cycles);
  EXPECT_EQ(start.tlsIndex, end.tlsIndex);
  EXPECT_EQ(start.handles, end.handles);
  EXPECT_LE(end.committed, start.committed + kCommittedSlack) << "the pack's " << cycles << " cycles";
  EXPECT_LE(end.heap, start.heap + kHeapSlack) << "the pack's " << cycles << " cycles";
}

}  // namespace
