// Memory for the loader's sample areas: large blocks that are written at once, and the hint that
// maps their pages for writing before they are written.
#pragma once

#include <cstddef>

namespace platform {

// Has the pages of [address, address + bytes) mapped for writing now, instead of one fault per
// page as they are first written, without changing a byte. POSIX asks the kernel for the whole
// pages inside the range in one call (and does nothing where it has no such call); Win32 writes
// one byte of every page the range touches with the value it holds. A hint: the memory stays
// valid either way.
void PrefaultForWrite(void* address, size_t bytes);

// Areas from this size on are whole pages of their own, straight from the system: on POSIX
// aligned to 2 MiB and marked for transparent huge pages (so the kernel fills one 2 MiB page per
// fault instead of 512 small ones), on Win32 reserved and committed in one call. Smaller areas
// come from the C heap.
constexpr size_t kLargeAreaBytes = size_t(4) << 20;

// An area of at least bytes bytes; null when none can be had. *granted is the size the area
// really has (bytes rounded up to the system's unit for large areas), which the caller may use
// whole and must hand back to FreeArea.
void* AllocateArea(size_t bytes, size_t* granted);
// Gives back an area of AllocateArea with the size it granted; null is no area.
void FreeArea(void* area, size_t granted);
// The bytes of large areas held from the system now (small ones count in the C heap). Each copy
// of this layer counts its own: one for the Linux build, one per DLL on Windows.
size_t LargeAreaBytes();

}  // namespace platform
