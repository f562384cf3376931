// Win32 backend of the thread: CreateThread, and a wait for its end before its handle is closed.
#include "platform/thread.h"

#include <windows.h>

namespace platform {

struct ThreadEntry {
  static DWORD WINAPI Run(LPVOID self) {
    const Thread* thread = static_cast<const Thread*>(self);
    thread->function_(thread->argument_);
    return 0;
  }
};

bool Thread::Start(Function function, void* argument) {
  if (running_ || function == nullptr) return false;
  function_ = function;
  argument_ = argument;
  const HANDLE handle = CreateThread(nullptr, 0, &ThreadEntry::Run, this, 0, nullptr);
  if (handle == nullptr) return false;
  handle_ = handle;
  running_ = true;
  return true;
}

void Thread::Join() {
  if (!running_) return;
  WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  running_ = false;
}

}  // namespace platform
