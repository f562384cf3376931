// Popup menus for panels (USER32 popup menus and the system's menu animation settings). The
// portable backend records every menu tree it is asked to show and answers what a test queued.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

typedef uintptr_t MenuHandle;  // 0 is none

enum : uint32_t {
  kMenuString = 0x0000,
  kMenuChecked = 0x0008,
  kMenuPopup = 0x0010,     // the id argument is a submenu handle
  kMenuBarBreak = 0x0020,  // the item starts a new column
  kMenuSeparator = 0x0800,
};

enum : uint32_t {
  kTrackNoNotify = 0x0080,
  kTrackReturnCommand = 0x0100,
};

enum : uint32_t {
  kSpiGetMenuAnimation = 0x1002,
  kSpiSetMenuAnimation = 0x1003,
  kSpiGetMenuFade = 0x1012,
  kSpiSetMenuFade = 0x1013,
  kSpifSendChange = 0x0002,
};

MenuHandle CreatePopupMenu();
// Appends an item: idOrSubmenu is the item's id, or with kMenuPopup the submenu's handle (which
// the menu then owns). text may be null for a separator.
bool AppendMenuA(MenuHandle menu, uint32_t flags, uintptr_t idOrSubmenu, const char* text);
// Shows the menu at screen point (x, y) owned by the window; with kTrackReturnCommand answers the
// chosen item's id (as the system reports it: 16 bits on Windows), 0 when dismissed.
int32_t TrackPopupMenuEx(MenuHandle menu, uint32_t flags, int32_t x, int32_t y, int32_t ownerWindow);
// Destroys the menu and the submenus it owns.
void DestroyMenu(MenuHandle menu);
// The system parameter call; for the menu settings: get with pvParam a 32-bit BOOL to fill, set
// with the value carried in pvParam itself.
bool SystemParametersInfoA(uint32_t action, uint32_t uiParam, void* pvParam, uint32_t winIni);

#if !defined(_WIN32)
// ---- Portable backend only ----
struct MenuEntry {
  uint32_t flags = 0;
  int32_t id = 0;  // the id as appended (0 for separators and submenu entries)
  std::string text;
  std::vector<MenuEntry> submenu;
};
struct ShownMenu {
  std::vector<MenuEntry> items;
  int32_t x = 0;
  int32_t y = 0;
  int32_t owner = 0;
  uint32_t flags = 0;
};

// The answer of the next TrackPopupMenuEx; an empty queue answers 0 (dismissed).
void QueueMenuAnswer(int32_t id);
void ClearMenuAnswers();
size_t PendingMenuAnswers();
// Every menu shown since the last ClearShownMenus, in order.
std::vector<ShownMenu> ShownMenus();
void ClearShownMenus();
// Called while a menu is open (after it is recorded, before it answers), or cleared with nullptr.
void SetMenuHook(std::function<void(const ShownMenu&)> hook);
// Menus created and not yet destroyed.
int32_t LiveMenus();
// The menu animation and fade settings as the portable system keeps them, and the number of
// times a set call changed them.
void SetMenuEffects(bool animation, bool fade);
bool MenuAnimation();
bool MenuFade();
int32_t MenuEffectWrites();
#endif

}  // namespace platform
