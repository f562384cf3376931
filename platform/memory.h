// Memory hints for large allocations that are written at once (the loader's sample areas).
#pragma once

#include <cstddef>

namespace platform {

// Asks the system to map the whole pages of [address, address + bytes) for writing now, in one
// call, instead of one fault per page as they are first written. A hint: does nothing where the
// system offers no such call, and the memory stays valid either way.
void PrefaultForWrite(void* address, size_t bytes);

}  // namespace platform
