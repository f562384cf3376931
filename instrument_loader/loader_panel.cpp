// The loader's panel object.
#include "instrument_loader/loader_panel.h"

#include "instrument_loader/instrument_reader.h"
#include "instrument_loader/loader_state.h"

namespace zq {
namespace loader {

LoaderPanel::~LoaderPanel() {
  if (identity_ != nullptr && ClearPresence(identity_, instrument::kPresencePanelHalf))
    ReleaseSampleBuffers(buffers_, slots_, file_);
}

void LoaderPanel::OnModuleMessage(int32_t value, int32_t index, void* pointer) {
  if (value == kAnswerAttached) {
    sendLoadAnswer(kAnswerAttached);
    return;
  }
  // The value is the address of a request this library handed out; anything else is refused.
  LoadRequest* request = reinterpret_cast<LoadRequest*>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
  if (!IsKnownRequest(request) || request->identityBlock == nullptr) {
    sendLoadAnswer(kAnswerFailed);
    return;
  }
  file_ = request->fileBlock;
  slots_ = request->slotBlock;
  buffers_ = request->bufferBlock;
  identity_ = request->identityBlock;
  MarkPresent(identity_, instrument::kPresencePanelHalf);
  if (index == kMessageAttach) {
    sendLoadAnswer(kAnswerAttached);
    return;
  }
  sendLoadAnswer(loadInstrument(*request));
}

}  // namespace loader
}  // namespace zq
