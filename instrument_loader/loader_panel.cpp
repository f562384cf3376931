// The loader's panel object.
#include "instrument_loader/loader_panel.h"

#include "instrument_loader/instrument_reader.h"
#include "instrument_loader/loader_state.h"

namespace zq {
namespace loader {

LoaderPanel::LoaderPanel(seaudioMasterProc master, int32_t hostHandle) : SEGUI_base(master, hostHandle) {
  RegisterPanel(&ticket_);
}

LoaderPanel::~LoaderPanel() {
  if (PanelSideGoes(&ticket_, identity_)) FreeWhenLockAllows(ticket_.record);
  UnregisterPanel(&ticket_);
}

void LoaderPanel::OnModuleMessage(int32_t value, int32_t index, void* /*pointer*/) {
  if (value == kAnswerAttached) {
    sendLoadAnswer(kAnswerAttached);
    return;
  }
  // The value is the address of a request this library handed out; anything else is refused.
  RequestRecord* record = ReceiveRequestRecord(
      &ticket_, reinterpret_cast<const void*>(static_cast<uintptr_t>(static_cast<uint32_t>(value))));
  if (record == nullptr) {
    sendLoadAnswer(kAnswerFailed);
    return;
  }
  // The block addresses do not change while this panel holds the record.
  const LoadRequest& request = record->request;
  file_ = request.fileBlock;
  slots_ = request.slotBlock;
  buffers_ = request.bufferBlock;
  identity_ = request.identityBlock;
  MarkPresent(identity_, instrument::kPresencePanelHalf);
  if (index == kMessageAttach) {
    sendLoadAnswer(kAnswerAttached);
    return;
  }
  // A load: the record stays unchanged from here until the answer. A record no longer lent (its
  // claim was dropped and the record withdrawn, or this message came late) reads nothing.
  if (!TakeUpRecord(record)) {
    sendLoadAnswer(kAnswerFailed);
    return;
  }
  const int32_t result = loadInstrument(request);
  GiveBackRecord(record);
  sendLoadAnswer(result);
}

}  // namespace loader
}  // namespace zq
