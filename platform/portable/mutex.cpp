// Portable backend of the lock: std::mutex.
#include "platform/mutex.h"

namespace platform {

void Mutex::Lock() { mutex_.lock(); }

void Mutex::Unlock() { mutex_.unlock(); }

}  // namespace platform
