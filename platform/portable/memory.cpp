// Memory for sample areas, POSIX: large areas are anonymous mappings aligned to 2 MiB with the
// transparent-huge-page hint; the prefault is madvise(MADV_POPULATE_WRITE) where the kernel has it.
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace platform {

namespace {

std::atomic<size_t> g_large_bytes{0};

constexpr uintptr_t kHugePage = uintptr_t(2) << 20;

// The bytes rounded up to whole huge pages; 0 when that does not fit the address space.
size_t LargeSize(size_t bytes) {
  const size_t rounded = (bytes + (kHugePage - 1)) & ~size_t(kHugePage - 1);
  return rounded < bytes ? 0 : rounded;
}

// size bytes at a 2 MiB boundary: one mapping of a huge page more, with the parts before the
// boundary and behind the area given back. Where the address space has no room for the extra
// page, a mapping of the size alone (whose aligned parts still take huge pages).
void* MapAligned(size_t size) {
  if (size + kHugePage > size) {
    void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw != MAP_FAILED) {
      const uintptr_t begin = reinterpret_cast<uintptr_t>(raw);
      const uintptr_t aligned = (begin + (kHugePage - 1)) & ~(kHugePage - 1);
      if (aligned > begin) munmap(raw, aligned - begin);
      const uintptr_t tail = begin + size + kHugePage - (aligned + size);
      if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
      return reinterpret_cast<void*>(aligned);
    }
  }
  void* plain = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return plain == MAP_FAILED ? nullptr : plain;
}

}  // namespace

void PrefaultForWrite(void* address, size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0 || address == nullptr) return;
  const uintptr_t page = static_cast<uintptr_t>(pageSize);
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(address) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + bytes) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)address;
  (void)bytes;
#endif
}

void* AllocateArea(size_t bytes, size_t* granted) {
  *granted = 0;
  if (bytes < kLargeAreaBytes) {
    void* area = std::malloc(bytes == 0 ? 1 : bytes);
    if (area != nullptr) *granted = bytes;
    return area;
  }
  const size_t size = LargeSize(bytes);
  if (size == 0) return nullptr;
  void* area = MapAligned(size);
  if (area == nullptr) return nullptr;
#if defined(MADV_HUGEPAGE)
  madvise(area, size, MADV_HUGEPAGE);  // before the first write: the faults then take huge pages
#endif
  *granted = size;
  g_large_bytes.fetch_add(size);
  return area;
}

void FreeArea(void* area, size_t granted) {
  if (area == nullptr) return;
  if (granted < kLargeAreaBytes)
    std::free(area);
  else if (munmap(area, granted) == 0)
    g_large_bytes.fetch_sub(granted);
}

size_t LargeAreaBytes() { return g_large_bytes.load(); }

}  // namespace platform
