// Win32 backend of the popup menus: USER32.
#include "platform/menu.h"

#include <windows.h>

namespace platform {

// Forwards menu and system-parameter calls to USER32, with 0 standing for no menu; without the
// leading :: each name would find its own wrapper and recurse.
MenuHandle CreatePopupMenu() { return reinterpret_cast<MenuHandle>(::CreatePopupMenu()); }

bool AppendMenuA(MenuHandle menu, uint32_t flags, uintptr_t idOrSubmenu, const char* text) {
  if (menu == 0) return false;
  return ::AppendMenuA(reinterpret_cast<HMENU>(menu), flags, idOrSubmenu, text) != FALSE;
}

int32_t TrackPopupMenuEx(MenuHandle menu, uint32_t flags, int32_t x, int32_t y, int32_t ownerWindow) {
  if (menu == 0) return 0;
  // Sign extension widens the 32-bit owner to a valid HWND; with TPM_RETURNCMD the result is the
  // chosen item's identifier.
  return ::TrackPopupMenuEx(reinterpret_cast<HMENU>(menu), flags, x, y,
                            reinterpret_cast<HWND>(static_cast<intptr_t>(ownerWindow)), nullptr);
}

void DestroyMenu(MenuHandle menu) {
  // Submenus still attached are destroyed too.
  if (menu != 0) ::DestroyMenu(reinterpret_cast<HMENU>(menu));
}

bool SystemParametersInfoA(uint32_t action, uint32_t uiParam, void* pvParam, uint32_t winIni) {
  return ::SystemParametersInfoA(action, uiParam, pvParam, winIni) != FALSE;
}

}  // namespace platform
