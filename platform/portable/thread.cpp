// Portable backend of the thread: pthread_create and pthread_join.
#include "platform/thread.h"

#include <pthread.h>

namespace platform {

// The new thread receives the Thread object itself and calls the function stored in it, so Start
// fills in function and argument before it creates the thread. The object must stay alive until
// Join returns. One object runs one thread at a time, and Join makes it ready for another Start.
static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "a pthread_t fits the id");

struct ThreadEntry {
  static void* Run(void* self) {
    const Thread* thread = static_cast<const Thread*>(self);
    thread->function_(thread->argument_);
    return nullptr;
  }
};

bool Thread::Start(Function function, void* argument) {
  if (running_ || function == nullptr) return false;
  function_ = function;
  argument_ = argument;
  pthread_t id;
  if (pthread_create(&id, nullptr, &ThreadEntry::Run, this) != 0) return false;
  id_ = static_cast<unsigned long>(id);
  running_ = true;
  return true;
}

void Thread::Join() {
  if (!running_) return;
  pthread_join(static_cast<pthread_t>(id_), nullptr);
  running_ = false;
}

}  // namespace platform
