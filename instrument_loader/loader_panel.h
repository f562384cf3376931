// The loader's panel object: draws nothing; runs background loads in the interface thread and
// shares the duty of freeing the sample buffers with the audio side.
#pragma once

#include "common/instrument/layout.h"
#include "instrument_loader/loader_state.h"
#include "sdk/SEGUI_base.h"

namespace zq {
namespace loader {

class LoaderPanel : public SEGUI_base {
 public:
  LoaderPanel(seaudioMasterProc master, int32_t hostHandle);
  ~LoaderPanel() override;

  void OnModuleMessage(int32_t value, int32_t index, void* pointer) override;

 private:
  void sendLoadAnswer(int32_t answer) { SendToModule(answer, 0, nullptr); }

  char* file_ = nullptr;
  instrument::SlotInfo* slots_ = nullptr;
  uint32_t* buffers_ = nullptr;
  instrument::IdentityBlock* identity_ = nullptr;
  PanelTicket ticket_;  // the record the addresses came from, held while this panel lives
};

}  // namespace loader
}  // namespace zq
