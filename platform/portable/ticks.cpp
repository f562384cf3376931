// Portable backend of the tick count: a monotonic clock, or the value a test set.
#include "platform/ticks.h"

#include <time.h>
#include <atomic>

namespace platform {

namespace {
std::atomic<bool> g_fixed{false};
std::atomic<uint32_t> g_ticks{0};
}  // namespace

uint32_t TickCount() {
  if (g_fixed.load()) return g_ticks.load();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void SetTickCount(uint32_t ticks) {
  g_ticks.store(ticks);
  g_fixed.store(true);
}

void ClearTickCount() { g_fixed.store(false); }

}  // namespace platform
