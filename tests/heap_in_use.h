// The bytes the process's heap holds for its callers right now, exact to the byte, for tests
// that run creations and deletions again and again and look for growth. Under valgrind, whose
// allocator replaces the C library's, there is no such count: HeapBytesKnown answers false.
#pragma once

#include <cstddef>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the bytes its callers hold (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define ZQ_TEST_VALGRIND_CHECK 1
#endif
#endif

namespace zqtest {

inline bool HeapBytesKnown() {
#if defined(ZQ_TEST_VALGRIND_CHECK)
  if (RUNNING_ON_VALGRIND) return false;
#endif
  return true;
}

// Call it while no other thread allocates.
inline size_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#elif defined(_WIN32)
  // Every heap of the process (the C runtime's among them), block by block.
  HANDLE heaps[256];
  const DWORD count = GetProcessHeaps(256, heaps);
  size_t total = 0;
  for (DWORD i = 0; i < count && i < 256; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry;
    entry.lpData = nullptr;
    while (HeapWalk(heaps[i], &entry))
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) total += entry.cbData;
    HeapUnlock(heaps[i]);
  }
  return total;
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // small blocks and mapped ones
#endif
}

}  // namespace zqtest
