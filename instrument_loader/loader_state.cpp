// Process-wide state of the loader.
#include "instrument_loader/loader_state.h"

#include <deque>
#include <mutex>

namespace zq {
namespace loader {
namespace {

std::atomic<int32_t> g_generation{0};
std::atomic<int32_t> g_background{kBackgroundNothing};
std::atomic<float> g_host_rate{44100.0f};
LoadRequest g_request = {};

struct AttachEntry {
  instrument::IdentityBlock* identity;
  LoadRequest record;
};
std::mutex g_attach_mutex;
std::deque<AttachEntry> g_attach;  // never shrinks: addresses handed out stay valid

}  // namespace

std::atomic<int32_t>& GenerationCounter() { return g_generation; }
std::atomic<int32_t>& BackgroundPending() { return g_background; }
std::atomic<float>& HostSampleRate() { return g_host_rate; }
LoadRequest& SharedLoadRequest() { return g_request; }

LoadRequest* AttachRecordFor(instrument::IdentityBlock* identity) {
  std::lock_guard<std::mutex> lock(g_attach_mutex);
  for (AttachEntry& e : g_attach)
    if (e.identity == identity) return &e.record;
  g_attach.push_back(AttachEntry{identity, LoadRequest{}});
  return &g_attach.back().record;
}

bool IsKnownRequest(const void* address) {
  if (address == nullptr) return false;
  if (address == &g_request) return true;
  std::lock_guard<std::mutex> lock(g_attach_mutex);
  for (const AttachEntry& e : g_attach)
    if (address == &e.record) return true;
  return false;
}

void MarkPresent(instrument::IdentityBlock* identity, uint32_t half) {
  if (identity != nullptr) __atomic_fetch_or(&identity->presenceWord, half, __ATOMIC_ACQ_REL);
}

bool ClearPresence(instrument::IdentityBlock* identity, uint32_t half) {
  if (identity == nullptr) return false;
  return __atomic_and_fetch(&identity->presenceWord, ~half, __ATOMIC_ACQ_REL) == 0;
}

void ReleaseSampleBuffers(uint32_t* bufferBlock, instrument::SlotInfo* slotBlock, char* fileBlock) {
  FreeSampleAreas(bufferBlock);
  if (slotBlock != nullptr)
    for (int32_t i = 0; i < instrument::kSlotCount; ++i) slotBlock[i].generation = -1;
  if (fileBlock != nullptr) fileBlock[0] = 0;
}

}  // namespace loader
}  // namespace zq
