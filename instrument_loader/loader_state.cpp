// Process-wide state of the loader.
#include "instrument_loader/loader_state.h"

#include <new>

#include "instrument_loader/race_marks.h"
#include "platform/mutex.h"

namespace zq {
namespace loader {
namespace {

std::atomic<int32_t> g_generation{0};
std::atomic<int32_t> g_background{kBackgroundNothing};
std::atomic<float> g_host_rate{44100.0f};

// Both lists only grow while the library is loaded, and only as far as the instances alive at
// once need: a record or set state is used again once nothing can reach it, and every address
// handed out stays valid until the library is unloaded (when no module object is left), which
// frees them.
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

// The registry: which records and set states are in use, the live panel objects, and a sequence
// number that orders modules going against panels being made and changing hands. Both lists
// grow only under it (the record list is also walked without it, by the deferred frees). It is
// taken only outside process calls, for a few steps: when a module starts or goes, and when a
// panel is made, goes or receives a module message.
//
// Which panel a message can still reach: the host hands a module's messages, in order, to its
// own panel object only, and a panel serves one module at a time (a host may give it a new
// module once the old one has gone). So a message of a module that has gone waits, if anywhere,
// in the queue of a panel that has served no live module since before that module went: one
// that has received no message yet, or whose module has gone too. A panel that has received a
// message of a live module since then has been handed everything queued before it.
platform::Mutex g_registry;
PanelTicket* g_panels = nullptr;
uint64_t g_sequence = 0;

// The set state of this identity block: its own, else one that no record names any more, else a
// new one. Null when memory runs out.
BlockSetState* SetStateForLocked(instrument::IdentityBlock* identity) {
  BlockSetState* unused = nullptr;
  for (BlockSetState* s = g_sets.load(std::memory_order_relaxed); s != nullptr; s = s->next) {
    if (s->identity == identity) return s;
    if (unused == nullptr && s->records == 0) unused = s;
  }
  if (unused != nullptr) {
    unused->identity = identity;
    unused->reloadForced.store(0);
    return unused;
  }
  BlockSetState* fresh = new (std::nothrow) BlockSetState;
  if (fresh == nullptr) return nullptr;
  fresh->identity = identity;
  fresh->next = g_sets.load(std::memory_order_relaxed);
  g_sets.store(fresh, std::memory_order_release);
  return fresh;
}

// The oldest time since which a live panel has served no live module; none: the largest value.
uint64_t OldestFreePanelLocked() {
  uint64_t oldest = ~uint64_t{0};
  for (const PanelTicket* t = g_panels; t != nullptr; t = t->next)
    if (t->freeSince != 0 && t->freeSince < oldest) oldest = t->freeSince;
  return oldest;
}

// Whether anything can still reach a retired record.
bool ReachableLocked(const RequestRecord* r, uint64_t oldestFreePanel) {
  if (r->panelHolds != 0) return true;                       // a panel took its addresses
  if (r->handOver.load() != kRecordWithModule) return true;  // a reader has it
  if (r->freeWanted.load() != kFreeNone) return true;        // its set's areas wait to be freed
  // A message that no panel has received may still wait for a panel that was free already.
  return r->messagesOut.load() != 0 && oldestFreePanel <= r->retiredAt;
}

}  // namespace

std::atomic<int32_t>& GenerationCounter() { return g_generation; }
std::atomic<int32_t>& BackgroundPending() { return g_background; }
std::atomic<float>& HostSampleRate() { return g_host_rate; }

RequestRecord* NewRequestRecord(instrument::IdentityBlock* identity, char* fileBlock, instrument::SlotInfo* slotBlock,
                                uint32_t* bufferBlock, char* nameBlock, instrument::InstrumentBlock* instrumentBlock) {
  platform::MutexLock lock(g_registry);
  // A record nothing reaches any more, preferably one that served this block set already.
  const uint64_t oldestFreePanel = OldestFreePanelLocked();
  RequestRecord* record = nullptr;
  for (RequestRecord* r = g_records.load(std::memory_order_relaxed); r != nullptr; r = r->next) {
    if (r->life == kRecordRetired && !ReachableLocked(r, oldestFreePanel)) r->life = kRecordIdle;
    if (r->life != kRecordIdle) continue;
    const bool sameSet = r->set != nullptr && r->set->identity == identity;
    if (record == nullptr || sameSet) record = r;
    if (sameSet) break;
  }
  if (record != nullptr) {
    // Whatever the last reader and the last free did with it is over.
    ZQ_HAPPENS_AFTER(&record->handOver);
    ZQ_HAPPENS_AFTER(&record->freeWanted);
  } else {
    record = new (std::nothrow) RequestRecord;
    if (record == nullptr) return nullptr;
    record->next = g_records.load(std::memory_order_relaxed);
    g_records.store(record, std::memory_order_release);
  }
  if (record->set == nullptr || record->set->identity != identity) {
    if (record->set != nullptr) --record->set->records;
    record->set = SetStateForLocked(identity);
    if (record->set == nullptr) return nullptr;  // the record stays idle
    ++record->set->records;
  }
  record->request = LoadRequest{};
  record->request.fileBlock = fileBlock;
  record->request.slotBlock = slotBlock;
  record->request.bufferBlock = bufferBlock;
  record->request.nameBlock = nameBlock;
  record->request.identityBlock = identity;
  record->request.instrumentBlock = instrumentBlock;
  record->messagesOut.store(0);
  record->life = kRecordInUse;
  record->retiredAt = 0;
  ZQ_HAPPENS_BEFORE(&record->handOver);  // with the module from the start
  return record;
}

void CountMessageOut(RequestRecord* record) {
  if (record != nullptr) record->messagesOut.fetch_add(1);
}

void RetireRequestRecord(RequestRecord* record) {
  if (record == nullptr) return;
  platform::MutexLock lock(g_registry);
  record->life = kRecordRetired;
  record->retiredAt = ++g_sequence;
  // The panel that served the module serves none from now on.
  for (PanelTicket* t = g_panels; t != nullptr; t = t->next)
    if (t->record == record && t->freeSince == 0) t->freeSince = record->retiredAt;
}

void RegisterPanel(PanelTicket* ticket) {
  platform::MutexLock lock(g_registry);
  ticket->record = nullptr;
  ticket->freeSince = ++g_sequence;
  ticket->previous = nullptr;
  ticket->next = g_panels;
  if (g_panels != nullptr) g_panels->previous = ticket;
  g_panels = ticket;
}

void UnregisterPanel(PanelTicket* ticket) {
  platform::MutexLock lock(g_registry);
  if (ticket->previous != nullptr)
    ticket->previous->next = ticket->next;
  else if (g_panels == ticket)
    g_panels = ticket->next;
  if (ticket->next != nullptr) ticket->next->previous = ticket->previous;
  ticket->previous = ticket->next = nullptr;
  if (ticket->presentIn != nullptr) ticket->presentIn->sidesAlive.fetch_sub(1);  // gone without PanelSideGoes
  ticket->presentIn = nullptr;
  if (ticket->record != nullptr) --ticket->record->panelHolds;
  ticket->record = nullptr;
}

RequestRecord* ReceiveRequestRecord(PanelTicket* ticket, const void* address) {
  if (address == nullptr) return nullptr;
  platform::MutexLock lock(g_registry);
  RequestRecord* record = nullptr;
  for (RequestRecord* r = g_records.load(std::memory_order_relaxed); r != nullptr; r = r->next) {
    if (address == &r->request) {
      record = r;
      break;
    }
  }
  if (record == nullptr || record->life == kRecordIdle) return nullptr;
  if (record->messagesOut.load() != 0) record->messagesOut.fetch_sub(1);
  if (ticket->record != record) {
    if (ticket->record != nullptr) --ticket->record->panelHolds;
    ticket->record = record;
    ++record->panelHolds;
  }
  // The panel is a side of the set of the record it holds (a record it holds keeps its set).
  if (ticket->presentIn != record->set) {
    if (ticket->presentIn != nullptr) ticket->presentIn->sidesAlive.fetch_sub(1);
    ticket->presentIn = record->set;
    ticket->presentIn->sidesAlive.fetch_add(1);
  }
  if (record->life == kRecordInUse) ticket->freeSince = 0;
  // A message of a module that has gone, reaching a panel that served a live one, is outside
  // the host's order above: that panel is taken as free since the start, holding back every
  // record with messages unreceived until it serves a live module again or goes.
  else if (ticket->freeSince == 0)
    ticket->freeSince = 1;
  return record;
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

namespace {

// A side of the set goes: its half of the word is cleared first, so the side that finds the
// count at 0 sees every other side's half cleared too.
bool LeaveSet(BlockSetState* set, instrument::IdentityBlock* identity, uint32_t half) {
  __atomic_and_fetch(&identity->presenceWord, ~half, __ATOMIC_SEQ_CST);
  if (set->sidesAlive.fetch_sub(1) != 1) return false;
  return __atomic_load_n(&identity->presenceWord, __ATOMIC_SEQ_CST) == 0;
}

}  // namespace

void AudioSideArrives(RequestRecord* record) {
  record->set->sidesAlive.fetch_add(1);
  MarkPresent(record->request.identityBlock, instrument::kPresenceAudioHalf);
}

bool AudioSideGoes(RequestRecord* record) {
  return LeaveSet(record->set, record->request.identityBlock, instrument::kPresenceAudioHalf);
}

bool PanelSideGoes(PanelTicket* ticket, instrument::IdentityBlock* identity) {
  if (identity == nullptr) return false;
  BlockSetState* set = ticket->presentIn;
  if (set == nullptr) {  // holds no record: only its half of the word
    __atomic_and_fetch(&identity->presenceWord, ~instrument::kPresencePanelHalf, __ATOMIC_SEQ_CST);
    return false;
  }
  ticket->presentIn = nullptr;
  return LeaveSet(set, identity, instrument::kPresencePanelHalf);
}

void FreeWhenLockAllows(RequestRecord* record) {
  if (record == nullptr) return;
  ZQ_HAPPENS_BEFORE(&record->freeWanted);
  if (record->freeWanted.exchange(kFreeWanted) != kFreeWanted) g_frees_wanted.fetch_add(1);
  RunDeferredFrees();
}

void RunDeferredFrees() {
  // Whoever finds wanted frees tries the lock; when it is taken, its holder comes here after
  // letting go and finds them (the count is raised before that holder's release is seen). A
  // record stays marked until its free is over, so it is not used again while the free reads it.
  while (g_frees_wanted.load() > 0) {
    if (!HoldLoadLock()) return;
    for (RequestRecord* r = g_records.load(std::memory_order_acquire); r != nullptr; r = r->next) {
      int32_t wanted = kFreeWanted;
      if (!r->freeWanted.compare_exchange_strong(wanted, kFreeRunning)) continue;
      ZQ_HAPPENS_AFTER(&r->freeWanted);
      g_frees_wanted.fetch_sub(1);
      const LoadRequest& q = r->request;
      if (r->set->sidesAlive.load() == 0 && __atomic_load_n(&q.identityBlock->presenceWord, __ATOMIC_SEQ_CST) == 0)
        ReleaseSampleBuffers(q.bufferBlock, q.slotBlock, q.fileBlock);
      ZQ_HAPPENS_BEFORE(&r->freeWanted);
      int32_t running = kFreeRunning;
      r->freeWanted.compare_exchange_strong(running, kFreeNone);  // wanted again meanwhile: it stays wanted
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
