// Process-wide state of the loader, shared by every instance in the host process and by the
// audio and panel sides: generation ids, the background-request flag, the host rate, the request
// records lent to the reader, what each block set's loads have in common, and the frees that wait
// for the load lock.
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
// Touched by lock holders only, except reloadForced.
struct BlockSetState {
  instrument::IdentityBlock* identity;
  std::atomic<uint32_t> loadStarts{0};   // counts the loads begun on the set
  std::atomic<int32_t> reloadForced{0};  // a panic press found the blocks busy: the next claim on
                                         // the set empties the file text first
  BlockSetState* next = nullptr;
};

// How a request record stands between the two sides.
constexpr int32_t kRecordWithModule = 0;  // the module may fill it
constexpr int32_t kRecordLent = 1;        // a load message carries it; unchanged until taken up or withdrawn
constexpr int32_t kRecordTakenUp = 2;     // a reader runs on it; unchanged until it answers

// The request record of one loader instance: the block addresses (written once, before any
// message carries the record) and the load the module lends to the reader. Records live as long
// as the library, so a message that arrives after its module has gone still finds its record;
// they also carry what the sides need to free the set's areas once both have gone.
struct RequestRecord {
  LoadRequest request{};
  BlockSetState* set = nullptr;
  std::atomic<int32_t> handOver{kRecordWithModule};
  std::atomic<int32_t> freeWanted{0};  // the set's last side went: free its areas when the lock allows
  RequestRecord* next = nullptr;
};

// A new record for a started module, with its block addresses (audio thread, Startup).
RequestRecord* NewRequestRecord(instrument::IdentityBlock* identity, char* fileBlock, instrument::SlotInfo* slotBlock,
                                uint32_t* bufferBlock, char* nameBlock, instrument::InstrumentBlock* instrumentBlock);
// The record whose request lies at this address; null for any address this library did not hand
// out (the panel side accepts no other address in a module message).
RequestRecord* FindRequestRecord(const void* address);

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

// Presence halves of the identity block, each set or cleared with one atomic operation.
// ClearPresence answers true when the whole word became 0: the caller is the last side and frees
// the sample buffers.
void MarkPresent(instrument::IdentityBlock* identity, uint32_t half);
bool ClearPresence(instrument::IdentityBlock* identity, uint32_t half);

// The last side of a set going: its areas are freed now if the load lock is free, else by
// whoever lets go of the lock next. Never waits. When the areas are finally freed, a side that
// has marked itself present again meanwhile (a panel taking up a load of the set) keeps them.
void FreeWhenLockAllows(RequestRecord* record);
// Frees what waited for the lock, if the lock is free (ReleaseLoadLock calls it).
void RunDeferredFrees();

// Frees every slot's sample buffer, empties the slots and clears the file text (under the lock).
void ReleaseSampleBuffers(uint32_t* bufferBlock, instrument::SlotInfo* slotBlock, char* fileBlock);

}  // namespace loader
}  // namespace zq
