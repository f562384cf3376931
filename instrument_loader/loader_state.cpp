// Process-wide state of the loader.
#include "instrument_loader/loader_state.h"

#include <deque>

#include "platform/mutex.h"

namespace zq {
namespace loader {
namespace {

std::atomic<int32_t> g_generation{0};
std::atomic<int32_t> g_background{kBackgroundNothing};
std::atomic<float> g_host_rate{44100.0f};
std::atomic<uint32_t> g_claim_serial{0};

struct RequestEntry {
  instrument::IdentityBlock* identity;
  LoadRequest record;
};
platform::Mutex g_records_mutex;
std::deque<RequestEntry> g_records;  // never shrinks: addresses handed out stay valid

}  // namespace

std::atomic<int32_t>& GenerationCounter() { return g_generation; }
std::atomic<int32_t>& BackgroundPending() { return g_background; }
std::atomic<float>& HostSampleRate() { return g_host_rate; }
std::atomic<uint32_t>& ClaimSerial() { return g_claim_serial; }

LoadRequest* RequestRecordFor(instrument::IdentityBlock* identity) {
  platform::MutexLock lock(g_records_mutex);
  for (RequestEntry& e : g_records)
    if (e.identity == identity) return &e.record;
  g_records.push_back(RequestEntry{identity, LoadRequest{}});
  return &g_records.back().record;
}

bool IsKnownRequest(const void* address) {
  if (address == nullptr) return false;
  platform::MutexLock lock(g_records_mutex);
  for (const RequestEntry& e : g_records)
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
