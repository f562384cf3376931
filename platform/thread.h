// A second thread for work that one call splits in two: started by the call and joined by it
// before it returns, so no thread of a module outlives the call, let alone the library.
// pthreads in the portable backend, CreateThread on Win32.
#pragma once

namespace platform {

class Thread {
 public:
  typedef void (*Function)(void* argument);

  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // A started thread must have been joined.
  ~Thread() = default;

  // Runs function(argument) in a new thread; false when the system gives none (then nothing
  // runs and there is nothing to join).
  bool Start(Function function, void* argument);
  // Waits for the started thread to end. Everything it wrote is visible to the caller after.
  void Join();

 private:
  Function function_ = nullptr;
  void* argument_ = nullptr;
  void* handle_ = nullptr;  // Win32: the thread's HANDLE
  unsigned long id_ = 0;    // portable: the pthread_t
  bool running_ = false;

  friend struct ThreadEntry;  // the backend's entry point, which calls function_(argument_)
};

}  // namespace platform
