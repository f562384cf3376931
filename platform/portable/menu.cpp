// Portable backend of the popup menus: menus are kept as trees, a shown menu is recorded and the
// next queued answer is returned.
#include "platform/menu.h"

#include <deque>
#include <map>
#include <mutex>

namespace platform {

namespace {

// Menus live in one process-wide table keyed by handle, and an item names its submenu by handle,
// not by pointer. Showing a menu copies its tree into a record, calls the hook and then takes the
// oldest queued answer, so an answer has to be queued before the call or by the hook. The menu
// effect flags sit in the same state. The functions outside the unnamed namespace take the mutex;
// the helpers Tree and Destroy rely on their caller holding it.
struct Item {
  uint32_t flags;
  int32_t id;
  std::string text;
  MenuHandle submenu;
};

struct State {
  std::recursive_mutex mutex;
  std::map<MenuHandle, std::vector<Item>> menus;
  // 0 is never handed out at the start, because a submenu of 0 means "no submenu".
  MenuHandle next = 0x6100;
  std::deque<int32_t> answers;
  std::vector<ShownMenu> shown;
  std::function<void(const ShownMenu&)> hook;
  bool animation = true;
  bool fade = true;
  // Counts only changes made through SystemParametersInfoA; SetMenuEffects leaves it alone.
  int32_t writes = 0;
};

// Created on first use and never deleted, so calls made while static objects are destroyed still
// find it.
State& S() {
  static State* state = new State;
  return *state;
}

// Returns a copy that later changes to the table don't touch. The depth limit ends the recursion
// when a menu contains itself, which AppendMenuA permits: levels 0 to 8 are copied, and level 9
// comes back empty. So does a handle that is no longer in the table.
std::vector<MenuEntry> Tree(MenuHandle menu, int depth) {
  std::vector<MenuEntry> out;
  auto it = S().menus.find(menu);
  if (it == S().menus.end() || depth > 8) return out;
  for (const Item& item : it->second) {
    MenuEntry e;
    e.flags = item.flags;
    e.id = item.id;
    e.text = item.text;
    if (item.submenu != 0) e.submenu = Tree(item.submenu, depth + 1);
    out.push_back(std::move(e));
  }
  return out;
}

void Destroy(MenuHandle menu, int depth) {
  auto it = S().menus.find(menu);
  if (it == S().menus.end() || depth > 8) return;
  // The items are moved out and the entry erased before the recursion, so a menu reached a second
  // time (shared or cyclic) is no longer found and the call returns.
  std::vector<Item> items = std::move(it->second);
  S().menus.erase(it);
  for (const Item& item : items)
    if (item.submenu != 0) Destroy(item.submenu, depth + 1);
}

}  // namespace

MenuHandle CreatePopupMenu() {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  const MenuHandle h = S().next;
  S().next += 4;
  // The lookup itself inserts an empty item list; from here on the handle counts as existing.
  S().menus[h];
  return h;
}

bool AppendMenuA(MenuHandle menu, uint32_t flags, uintptr_t idOrSubmenu, const char* text) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  auto it = S().menus.find(menu);
  if (it == S().menus.end()) return false;
  Item item;
  item.flags = flags;
  // A null text must not reach std::string, and a separator drops whatever text was given.
  item.text = (text != nullptr && (flags & kMenuSeparator) == 0) ? text : "";
  if ((flags & kMenuPopup) != 0) {
    // A submenu has to exist before it is attached; on failure the menu stays unchanged.
    if (S().menus.find(idOrSubmenu) == S().menus.end()) return false;
    item.id = 0;
    item.submenu = idOrSubmenu;
  } else {
    // Keeps the low 32 bits and reads them as signed, so 0xFFFFFFFF becomes -1.
    item.id = static_cast<int32_t>(static_cast<uint32_t>(idOrSubmenu));
    item.submenu = 0;
  }
  it->second.push_back(item);
  return true;
}

int32_t TrackPopupMenuEx(MenuHandle menu, uint32_t flags, int32_t x, int32_t y, int32_t ownerWindow) {
  std::function<void(const ShownMenu&)> hook;
  ShownMenu shown;
  {
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    if (S().menus.find(menu) == S().menus.end()) return 0;
    shown.items = Tree(menu, 0);
    shown.x = x;
    shown.y = y;
    shown.owner = ownerWindow;
    shown.flags = flags;
    S().shown.push_back(shown);
    hook = S().hook;
  }
  // Runs on copies and without the lock, so other threads aren't held up. It comes before the
  // answer is taken, so the hook can still queue the answer for this very call.
  if (hook) hook(shown);
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  if (S().answers.empty()) return 0;
  const int32_t answer = S().answers.front();
  S().answers.pop_front();
  // A queued 7 returns 7 with kTrackReturnCommand and 1 without it; a queued 0 returns 0 both ways
  // but is used up.
  return (flags & kTrackReturnCommand) != 0 ? answer : (answer != 0 ? 1 : 0);
}

void DestroyMenu(MenuHandle menu) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  Destroy(menu, 0);
}

bool SystemParametersInfoA(uint32_t action, uint32_t, void* pvParam, uint32_t) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  // The set actions carry the new value in the pointer itself (non-null is true) and don't
  // dereference it; the get actions write an int32_t through it.
  const bool value = pvParam != nullptr;
  switch (action) {
    case kSpiGetMenuAnimation:
    case kSpiGetMenuFade:
      if (pvParam == nullptr) return false;
      *static_cast<int32_t*>(pvParam) = (action == kSpiGetMenuAnimation ? S().animation : S().fade) ? 1 : 0;
      return true;
    case kSpiSetMenuAnimation:
      if (S().animation != value) ++S().writes;
      S().animation = value;
      return true;
    case kSpiSetMenuFade:
      if (S().fade != value) ++S().writes;
      S().fade = value;
      return true;
    default: return false;
  }
}

void QueueMenuAnswer(int32_t id) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  S().answers.push_back(id);
}

void ClearMenuAnswers() {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  S().answers.clear();
}

size_t PendingMenuAnswers() {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  return S().answers.size();
}

std::vector<ShownMenu> ShownMenus() {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  return S().shown;
}

void ClearShownMenus() {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  S().shown.clear();
}

void SetMenuHook(std::function<void(const ShownMenu&)> hook) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  S().hook = std::move(hook);
}

// Submenus count as well, since each has its own entry in the table.
int32_t LiveMenus() {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  return static_cast<int32_t>(S().menus.size());
}

void SetMenuEffects(bool animation, bool fade) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  S().animation = animation;
  S().fade = fade;
}

bool MenuAnimation() {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  return S().animation;
}

bool MenuFade() {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  return S().fade;
}

int32_t MenuEffectWrites() {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  return S().writes;
}

}  // namespace platform
