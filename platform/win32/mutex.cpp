// Win32 backend of the lock: a slim reader/writer lock taken exclusively.
#include "platform/mutex.h"

#include <windows.h>

namespace platform {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer");

// SRWLOCK_INIT is all bits clear, which is how Mutex starts.
void Mutex::Lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state_)); }

void Mutex::Unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state_)); }

}  // namespace platform
