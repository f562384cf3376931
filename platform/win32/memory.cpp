// Memory hints, Win32: the heap maps pages on first write; nothing to ask for.
#include "platform/memory.h"

namespace platform {

void PrefaultForWrite(void* address, size_t bytes) {
  (void)address;
  (void)bytes;
}

}  // namespace platform
