// The loader's panel object: draws nothing; runs background loads in the interface thread and
// shares the duty of freeing the sample buffers with the audio side.
#pragma once

#include "common/instrument/layout.h"
#include "sdk/SEGUI_base.h"

namespace zq {
namespace loader {

struct RequestRecord;

class LoaderPanel : public SEGUI_base {
 public:
  LoaderPanel(seaudioMasterProc master, int32_t hostHandle) : SEGUI_base(master, hostHandle) {}
  ~LoaderPanel() override;

  void OnModuleMessage(int32_t value, int32_t index, void* pointer) override;

 private:
  void sendLoadAnswer(int32_t answer) { SendToModule(answer, 0, nullptr); }

  char* file_ = nullptr;
  instrument::SlotInfo* slots_ = nullptr;
  uint32_t* buffers_ = nullptr;
  instrument::IdentityBlock* identity_ = nullptr;
  RequestRecord* record_ = nullptr;  // the record the addresses came from
};

}  // namespace loader
}  // namespace zq
