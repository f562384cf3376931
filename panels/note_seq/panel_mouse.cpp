// The note sequencer panel's mouse operations and menus. For now clicks and moves change
// nothing; a release hands back a mouse the host captured for the panel.
#include "panels/note_seq/panel.h"

namespace noteseq {

void GuiModule::MouseDown(int32_t keyFlags, PanelPoint* point) {}

void GuiModule::MouseUp(int32_t keyFlags, PanelPoint* point) {
  if (PanelHostRequest(PR_MOUSE_CAPTURED) != 0) PanelHostRequest(PR_RELEASE_MOUSE);
}

void GuiModule::MouseMove(int32_t keyFlags, PanelPoint* point) {}

}  // namespace noteseq
