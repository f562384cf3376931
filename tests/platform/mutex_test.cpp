// The platform lock: threads that change shared data only while holding it lose no change, and a
// namespace-scope lock is usable without any set-up call.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace {

platform::Mutex g_lock;  // no constructor runs for it: usable from the first instruction
uint32_t g_count = 0;
uint32_t g_mirror = 0;  // always equal to g_count where the lock is held

TEST(PlatformMutex, ThreadsHoldingItLoseNoChange) {
  constexpr int kThreads = 4;
  constexpr uint32_t kRounds = 100000;
  g_count = g_mirror = 0;
  bool torn = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&torn] {
      for (uint32_t i = 0; i < kRounds; ++i) {
        platform::MutexLock hold(g_lock);
        if (g_count != g_mirror) torn = true;  // another thread was inside at the same time
        ++g_count;
        ++g_mirror;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(kThreads * kRounds, g_count);
  EXPECT_EQ(g_count, g_mirror);
  EXPECT_FALSE(torn);
}

}  // namespace
