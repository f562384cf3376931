// The millisecond tick count (GetTickCount); the portable backend lets tests set it.
#pragma once

#include <cstdint>

namespace platform {

uint32_t TickCount();

#if !defined(_WIN32)
// Portable backend only: a fixed tick count for tests (cleared by ClearTickCount).
void SetTickCount(uint32_t ticks);
void ClearTickCount();
#endif

}  // namespace platform
