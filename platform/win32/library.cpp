// Win32 backend of the library's residence: the DLL pins itself on its first load.
#include "platform/library.h"

#include <windows.h>

namespace platform {

bool KeepLoadedUntilExit() {
  // Any address inside this DLL names it; a pinned module is never unmapped before the process
  // ends, and later LoadLibrary calls answer the same module.
  HMODULE self = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&KeepLoadedUntilExit), &self) != 0;
}

}  // namespace platform
