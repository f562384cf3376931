// Process-wide state of the loader.
#include "instrument_loader/loader_state.h"

#include <new>

#include "instrument_loader/race_marks.h"

namespace zq {
namespace loader {
namespace {

std::atomic<int32_t> g_generation{0};
std::atomic<int32_t> g_background{kBackgroundNothing};
std::atomic<float> g_host_rate{44100.0f};

// Both lists only grow while the library is loaded: every address handed out stays valid until
// the library is unloaded (when no module object is left), which frees them.
struct Lists {
  std::atomic<RequestRecord*> records{nullptr};
  std::atomic<BlockSetState*> sets{nullptr};
  ~Lists() {
    for (RequestRecord* r = records.exchange(nullptr); r != nullptr;) {
      RequestRecord* next = r->next;
      delete r;
      r = next;
    }
    for (BlockSetState* s = sets.exchange(nullptr); s != nullptr;) {
      BlockSetState* next = s->next;
      delete s;
      s = next;
    }
  }
};
Lists g_lists;
std::atomic<RequestRecord*>& g_records = g_lists.records;
std::atomic<BlockSetState*>& g_sets = g_lists.sets;
// The record lent for the claim the lock holds, if that claim's load went to a panel. Written
// and read in the audio thread only (the claim, the panic pin and the module's destructor).
std::atomic<RequestRecord*> g_lent_record{nullptr};
// How many records want their set's areas freed.
std::atomic<int32_t> g_frees_wanted{0};

BlockSetState* SetStateFor(instrument::IdentityBlock* identity) {
  BlockSetState* head = g_sets.load(std::memory_order_acquire);
  BlockSetState* fresh = nullptr;
  for (;;) {
    for (BlockSetState* s = head; s != nullptr; s = s->next) {
      if (s->identity == identity) {
        delete fresh;
        return s;
      }
    }
    if (fresh == nullptr) {
      fresh = new (std::nothrow) BlockSetState;
      if (fresh == nullptr) return nullptr;
      fresh->identity = identity;
    }
    fresh->next = head;
    if (g_sets.compare_exchange_weak(head, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) return fresh;
  }
}

}  // namespace

std::atomic<int32_t>& GenerationCounter() { return g_generation; }
std::atomic<int32_t>& BackgroundPending() { return g_background; }
std::atomic<float>& HostSampleRate() { return g_host_rate; }

RequestRecord* NewRequestRecord(instrument::IdentityBlock* identity, char* fileBlock, instrument::SlotInfo* slotBlock,
                                uint32_t* bufferBlock, char* nameBlock, instrument::InstrumentBlock* instrumentBlock) {
  BlockSetState* set = SetStateFor(identity);
  RequestRecord* record = set != nullptr ? new (std::nothrow) RequestRecord : nullptr;
  if (record == nullptr) return nullptr;
  record->request.fileBlock = fileBlock;
  record->request.slotBlock = slotBlock;
  record->request.bufferBlock = bufferBlock;
  record->request.nameBlock = nameBlock;
  record->request.identityBlock = identity;
  record->request.instrumentBlock = instrumentBlock;
  record->set = set;
  ZQ_HAPPENS_BEFORE(&record->handOver);  // with the module from the start
  RequestRecord* head = g_records.load(std::memory_order_relaxed);
  do {
    record->next = head;
  } while (!g_records.compare_exchange_weak(head, record, std::memory_order_release, std::memory_order_relaxed));
  return record;
}

RequestRecord* FindRequestRecord(const void* address) {
  if (address == nullptr) return nullptr;
  for (RequestRecord* r = g_records.load(std::memory_order_acquire); r != nullptr; r = r->next)
    if (address == &r->request) return r;
  return nullptr;
}

bool ReclaimRecord(RequestRecord* record) {
  int32_t state = record->handOver.load();
  if (state == kRecordLent && record->handOver.compare_exchange_strong(state, kRecordWithModule)) {
    // Its message was never taken up (its claim was dropped): it will be refused if it comes.
    if (g_lent_record.load() == record) g_lent_record.store(nullptr);
    state = kRecordWithModule;
  }
  if (state != kRecordWithModule) return false;
  ZQ_HAPPENS_AFTER(&record->handOver);
  return true;
}

void LendRecord(RequestRecord* record, const LoadRequest& load) {
  record->request.normaliseGain = load.normaliseGain;
  record->request.hostSampleRate = load.hostSampleRate;
  record->request.lofi = load.lofi;
  record->request.stereoMode = load.stereoMode;
  record->request.ramStorage = load.ramStorage;
  record->request.claimEpoch = load.claimEpoch;
  g_lent_record.store(record);
  ZQ_HAPPENS_BEFORE(&record->handOver);
  record->handOver.store(kRecordLent);
}

bool TakeUpRecord(RequestRecord* record) {
  int32_t lent = kRecordLent;
  if (!record->handOver.compare_exchange_strong(lent, kRecordTakenUp)) return false;
  ZQ_HAPPENS_AFTER(&record->handOver);
  return true;
}

void GiveBackRecord(RequestRecord* record) {
  ZQ_HAPPENS_BEFORE(&record->handOver);
  record->handOver.store(kRecordWithModule);
}

bool WithdrawRecord(RequestRecord* record) {
  int32_t lent = kRecordLent;
  if (record == nullptr || !record->handOver.compare_exchange_strong(lent, kRecordWithModule)) return false;
  if (g_lent_record.load() == record) g_lent_record.store(nullptr);
  return true;
}

bool DropUnusedClaim() {
  // The claim of a lend goes only with its record withdrawn; once a reader has taken the record
  // up, the claim is the reader's.
  RequestRecord* lent = g_lent_record.load();
  if (lent != nullptr && !WithdrawRecord(lent) && lent->handOver.load() == kRecordTakenUp) return false;
  int32_t claimed = kLockClaimed;
  if (!LoadLock().compare_exchange_strong(claimed, kLockFree)) return false;
  DroppedClaims().fetch_add(1);
  RunDeferredFrees();
  return true;
}

void MarkPresent(instrument::IdentityBlock* identity, uint32_t half) {
  if (identity != nullptr) __atomic_fetch_or(&identity->presenceWord, half, __ATOMIC_SEQ_CST);
}

bool ClearPresence(instrument::IdentityBlock* identity, uint32_t half) {
  if (identity == nullptr) return false;
  return __atomic_and_fetch(&identity->presenceWord, ~half, __ATOMIC_SEQ_CST) == 0;
}

void FreeWhenLockAllows(RequestRecord* record) {
  if (record == nullptr) return;
  ZQ_HAPPENS_BEFORE(&record->freeWanted);
  if (record->freeWanted.exchange(1) == 0) g_frees_wanted.fetch_add(1);
  RunDeferredFrees();
}

void RunDeferredFrees() {
  // Whoever finds wanted frees tries the lock; when it is taken, its holder comes here after
  // letting go and finds them (the count is raised before that holder's release is seen).
  while (g_frees_wanted.load() > 0) {
    if (!HoldLoadLock()) return;
    for (RequestRecord* r = g_records.load(std::memory_order_acquire); r != nullptr; r = r->next) {
      if (r->freeWanted.exchange(0) == 0) continue;
      ZQ_HAPPENS_AFTER(&r->freeWanted);
      g_frees_wanted.fetch_sub(1);
      const LoadRequest& q = r->request;
      if (__atomic_load_n(&q.identityBlock->presenceWord, __ATOMIC_SEQ_CST) == 0)
        ReleaseSampleBuffers(q.bufferBlock, q.slotBlock, q.fileBlock);
    }
    ZQ_HAPPENS_BEFORE(&LoadLock());
    LoadLock().store(kLockFree);
  }
}

void ReleaseLoadLock() {
  ZQ_HAPPENS_BEFORE(&LoadLock());
  LoadLock().store(kLockFree);
  RunDeferredFrees();
}

void ReleaseSampleBuffers(uint32_t* bufferBlock, instrument::SlotInfo* slotBlock, char* fileBlock) {
  // Every id goes before its area, so no slot is ever announced over freed memory.
  if (slotBlock != nullptr)
    for (int32_t i = 0; i < instrument::kSlotCount; ++i)
      if (slotBlock[i].generation != -1) slotBlock[i].generation = -1;
  FreeSampleAreas(bufferBlock);
  if (fileBlock != nullptr && fileBlock[0] != 0) fileBlock[0] = 0;
}

}  // namespace loader
}  // namespace zq
