// Win32 backend of the tick count.
#include "platform/ticks.h"

#include <windows.h>

namespace platform {

uint32_t TickCount() { return static_cast<uint32_t>(GetTickCount()); }

}  // namespace platform
