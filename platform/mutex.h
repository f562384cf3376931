// A lock for the short sections that two threads can enter in module code (the loader's request
// records, the sequencer panel's geometry): an SRWLOCK on Win32, std::mutex in the portable
// backend. It needs no set-up call: a namespace-scope Mutex is ready before any constructor runs,
// and on Win32 it holds no system object that could outlive the library.
#pragma once

#if !defined(_WIN32)
#include <mutex>
#endif

namespace platform {

class Mutex {
 public:
  constexpr Mutex() noexcept = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock();
  void Unlock();

 private:
#if defined(_WIN32)
  void* state_ = nullptr;  // the SRWLOCK: one pointer-sized word, 0 while free
#else
  std::mutex mutex_;
#endif
};

// Holds a Mutex from construction to the end of the scope.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace platform
