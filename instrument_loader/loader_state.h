// Process-wide state of the loader, shared by every instance in the host process and by the
// audio and panel sides: generation ids, the background-request flag, the host rate, the request
// records lent to the reader and the panels they reach, what each block set's loads have in
// common, and the frees that wait for the load lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/instrument/layout.h"
#include "instrument_loader/instrument_reader.h"

namespace zq {
namespace loader {

// BackgroundPending values.
constexpr int32_t kBackgroundNothing = 0;
constexpr int32_t kBackgroundAwaitingAttach = -1;
constexpr int32_t kBackgroundLoadOut = 12345678;

// Messages to the panel side (their index); the value is the address of a LoadRequest.
constexpr int32_t kMessageLoad = 0;
constexpr int32_t kMessageAttach = 1;

// Panel answers.
constexpr int32_t kAnswerLoaded = 0;
constexpr int32_t kAnswerFailed = -1;
constexpr int32_t kAnswerAttached = -2;

std::atomic<int32_t>& GenerationCounter();
std::atomic<int32_t>& BackgroundPending();
std::atomic<float>& HostSampleRate();  // read by the latest Startup

// The next generation id: counter + 1 with bit 31 cleared (0x7FFFFFFF is followed by 0).
inline int32_t NextGeneration(std::atomic<int32_t>& counter) {
  int32_t current = counter.load(std::memory_order_relaxed);
  int32_t next;
  do {
    next = static_cast<int32_t>((static_cast<uint32_t>(current) + 1u) & 0x7FFFFFFFu);
  } while (!counter.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

// What the loads of one block set (one identity block) share across the instances that use it.
// Touched by lock holders only, except reloadForced. A set state lives as long as the library;
// once no record names it any more it may serve another identity block.
struct BlockSetState {
  instrument::IdentityBlock* identity;
  std::atomic<uint32_t> loadStarts{0};   // counts the loads begun on the set
  std::atomic<int32_t> reloadForced{0};  // a panic press found the blocks busy: the next claim on
                                         // the set empties the file text first
  int32_t records = 0;                   // records that name it (under the registry lock)
  // The loader sides of the set alive in this process: started modules, and panels that took
  // the addresses of one of its records. Every instance of the set shares the two halves of the
  // presence word, so the word alone cannot tell whether another instance still uses the areas.
  std::atomic<int32_t> sidesAlive{0};
  BlockSetState* next = nullptr;
};

// How a request record stands between the two sides.
constexpr int32_t kRecordWithModule = 0;  // the module may fill it
constexpr int32_t kRecordLent = 1;        // a load message carries it; unchanged until taken up or withdrawn
constexpr int32_t kRecordTakenUp = 2;     // a reader runs on it; unchanged until it answers

// Where a record stands in its life (under the registry lock).
constexpr int32_t kRecordIdle = 0;     // no module: free for the next module that starts
constexpr int32_t kRecordInUse = 1;    // a started module owns it
constexpr int32_t kRecordRetired = 2;  // its module has gone; idle again once nothing can reach it

// The request record of one loader instance: the block addresses (written when a module takes
// the record, before any message carries it) and the load the module lends to the reader. Records live as long
// as the library, so a message that arrives after its module has gone still finds its record;
// they also carry what the sides need to free the set's areas once both have gone. A retired
// record serves a later module only when nothing can reach it any more: no panel holds it, no
// reader has it, no free waits on it, and no message carrying its address can still be handed
// to a panel.
struct RequestRecord {
  LoadRequest request{};
  BlockSetState* set = nullptr;
  std::atomic<int32_t> handOver{kRecordWithModule};
  std::atomic<int32_t> freeWanted{0};    // kFreeNone, kFreeWanted or kFreeRunning
  std::atomic<uint32_t> messagesOut{0};  // messages sent with its address that no panel has received
  // Under the registry lock:
  int32_t life = kRecordIdle;
  uint64_t retiredAt = 0;  // registry sequence number when its module went
  int32_t panelHolds = 0;  // panels that took its block addresses
  RequestRecord* next = nullptr;
};

// The freeWanted values: the set's last side went and wants its areas freed; the free runs.
constexpr int32_t kFreeNone = 0;
constexpr int32_t kFreeWanted = 1;
constexpr int32_t kFreeRunning = 2;

// What the registry knows of one live panel object (a member of the panel).
struct PanelTicket {
  RequestRecord* record = nullptr;  // the record whose block addresses the panel took
  // 0 while the panel serves a module that is alive; otherwise the registry sequence number
  // since which it serves none (its creation, or its module's going). A message of a module
  // that has gone can reach only such a panel.
  uint64_t freeSince = 0;
  BlockSetState* presentIn = nullptr;  // the set that counts this panel among its live sides
  PanelTicket* previous = nullptr;
  PanelTicket* next = nullptr;
};

// A record for a started module, with its block addresses (audio thread, Startup): a retired
// record that nothing can reach any more, else a new one. Null when memory runs out.
RequestRecord* NewRequestRecord(instrument::IdentityBlock* identity, char* fileBlock, instrument::SlotInfo* slotBlock,
                                uint32_t* bufferBlock, char* nameBlock, instrument::InstrumentBlock* instrumentBlock);
// The module side, before it sends a message that carries the record's address.
void CountMessageOut(RequestRecord* record);
// The module has gone (its destructor, last): the record is retired.
void RetireRequestRecord(RequestRecord* record);

// A panel object's life: registered when it is made, unregistered when it goes (which lets go
// of the record it holds).
void RegisterPanel(PanelTicket* ticket);
void UnregisterPanel(PanelTicket* ticket);
// The panel side, at a module message: the record whose request lies at this address, now held
// by the panel (its block addresses stay unchanged while it is held); null for any address this
// library did not hand out or that no module may send any more (the panel accepts no other
// address in a module message).
RequestRecord* ReceiveRequestRecord(PanelTicket* ticket, const void* address);

// The module side, holding the claim: makes its record fillable again (withdrawing a lend no
// reader took up); false while a reader still has it.
bool ReclaimRecord(RequestRecord* record);
// Copies the load into the record and lends it (the record must be with the module).
void LendRecord(RequestRecord* record, const LoadRequest& load);
// The panel side: takes up a lent record; false when it was withdrawn or already taken up.
bool TakeUpRecord(RequestRecord* record);
// The panel side, done with a record it took up (before it answers).
void GiveBackRecord(RequestRecord* record);
// Withdraws a lent record no reader took up; true when it was lent and is withdrawn now.
bool WithdrawRecord(RequestRecord* record);

// Presence of the loader sides. The halves of the identity block's presence word are set and
// cleared with one atomic operation each; the set state counts the live sides besides. A side
// that goes is the last of its set when no other side of the set lives in this process and the
// whole word is 0 (a loader elsewhere in the host may hold a half): it frees the sample buffers.
// A panel counts itself in the set of the record it receives (ReceiveRequestRecord).
void MarkPresent(instrument::IdentityBlock* identity, uint32_t half);
void AudioSideArrives(RequestRecord* record);  // Startup, with the record's blocks obtained
bool AudioSideGoes(RequestRecord* record);
bool PanelSideGoes(PanelTicket* ticket, instrument::IdentityBlock* identity);

// The last side of a set going: its areas are freed now if the load lock is free, else by
// whoever lets go of the lock next. Never waits. When the areas are finally freed, a side that
// has come or marked itself present again meanwhile (a panel taking up a load of the set, a new
// module of the set) keeps them.
void FreeWhenLockAllows(RequestRecord* record);
// Frees what waited for the lock, if the lock is free (ReleaseLoadLock calls it).
void RunDeferredFrees();

// Frees every slot's sample buffer, empties the slots and clears the file text (under the lock).
void ReleaseSampleBuffers(uint32_t* bufferBlock, instrument::SlotInfo* slotBlock, char* fileBlock);

}  // namespace loader
}  // namespace zq
