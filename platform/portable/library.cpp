// Portable backend of the library's residence: a shared library unloads cleanly; nothing to do.
#include "platform/library.h"

namespace platform {

bool KeepLoadedUntilExit() { return true; }

}  // namespace platform
