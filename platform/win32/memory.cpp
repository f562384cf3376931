// Memory for sample areas, Win32: large areas are reserved and committed with VirtualAlloc, the
// rest come from the C heap. The system maps a committed page at its first write, one fault per
// page; the prefault takes those faults up front: it writes one byte of every page the range
// touches, each with the value it holds, so the conversion that follows writes into mapped pages.
#include "platform/memory.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace platform {

namespace {

std::atomic<size_t> g_large_bytes{0};

uintptr_t PageSize() {
  static const uintptr_t size = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const uintptr_t page = info.dwPageSize;
    return page != 0 && (page & (page - 1)) == 0 ? page : uintptr_t{4096};
  }();
  return size;
}

// A write that keeps the byte's value even if another thread stores to it meanwhile: a locked
// compare-exchange of the value with itself, which writes the byte whether it matches or not.
void TouchForWrite(uint8_t* byte) {
  uint8_t value = __atomic_load_n(byte, __ATOMIC_RELAXED);
  __atomic_compare_exchange_n(byte, &value, value, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
}

// VirtualAlloc's unit of address space (64 KiB on every Windows version so far).
size_t Granularity() {
  static const size_t size = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t unit = info.dwAllocationGranularity;
    return unit != 0 && (unit & (unit - 1)) == 0 ? unit : size_t{65536};
  }();
  return size;
}

}  // namespace

void PrefaultForWrite(void* address, size_t bytes) {
  if (address == nullptr || bytes == 0) return;
  const uintptr_t page = PageSize();
  const uintptr_t first = reinterpret_cast<uintptr_t>(address);
  const uintptr_t last = first + (bytes - 1);
  if (last < first) return;  // a range past the end of the address space is not one
  // The range's first byte, then the first byte of each page after it, up to the one holding
  // the last byte; only bytes of the range are written.
  uintptr_t at = first;
  for (;;) {
    TouchForWrite(reinterpret_cast<uint8_t*>(at));
    const uintptr_t next = (at & ~(page - 1)) + page;
    if (next == 0 || next > last) break;
    at = next;
  }
}

void* AllocateArea(size_t bytes, size_t* granted) {
  *granted = 0;
  if (bytes < kLargeAreaBytes) {
    void* area = std::malloc(bytes == 0 ? 1 : bytes);
    if (area != nullptr) *granted = bytes;
    return area;
  }
  const size_t unit = Granularity();
  const size_t size = (bytes + (unit - 1)) & ~(unit - 1);
  if (size < bytes) return nullptr;
  void* area = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (area == nullptr) return nullptr;
  *granted = size;
  g_large_bytes.fetch_add(size);
  return area;
}

void FreeArea(void* area, size_t granted) {
  if (area == nullptr) return;
  if (granted < kLargeAreaBytes)
    std::free(area);
  else if (VirtualFree(area, 0, MEM_RELEASE))
    g_large_bytes.fetch_sub(granted);
}

size_t LargeAreaBytes() { return g_large_bytes.load(); }

}  // namespace platform
