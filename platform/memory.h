// Memory hints for large allocations that are written at once (the loader's sample areas).
#pragma once

#include <cstddef>

namespace platform {

// Has the pages of [address, address + bytes) mapped for writing now, instead of one fault per
// page as they are first written, without changing a byte. POSIX asks the kernel for the whole
// pages inside the range in one call (and does nothing where it has no such call); Win32 writes
// one byte of every page the range touches with the value it holds. A hint: the memory stays
// valid either way.
void PrefaultForWrite(void* address, size_t bytes);

}  // namespace platform
