// The do-nothing panel object: draws nothing, ignores the mouse and messages, sends no requests.
#pragma once

#include "sdk/SEGUI_base.h"

namespace zq {

class GuiModule : public SEGUI_base {
 public:
  GuiModule(seaudioMasterProc master, int32_t hostHandle) : SEGUI_base(master, hostHandle) {}
};

}  // namespace zq
