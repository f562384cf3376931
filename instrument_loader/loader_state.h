// Process-wide state of the loader, shared by every instance in the host process and by the
// audio and panel sides: generation ids, the background-request flag, the host rate, the one
// load request lent to the reader, and the attach records the panel side reads its blocks from.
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
// Counts the load-lock claims of every loader in the process: an instance remembers the count of
// its own claim, so it can tell whether the claim now held is still its own.
std::atomic<uint32_t>& ClaimSerial();

// The next generation id: counter + 1 with bit 31 cleared (0x7FFFFFFF is followed by 0).
inline int32_t NextGeneration(std::atomic<int32_t>& counter) {
  int32_t current = counter.load(std::memory_order_relaxed);
  int32_t next;
  do {
    next = static_cast<int32_t>((static_cast<uint32_t>(current) + 1u) & 0x7FFFFFFFu);
  } while (!counter.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

// The request record of one block set (one per identity block, kept for the life of the
// process, so it outlives both sides of any instance): the attach message lends it for its
// block addresses, and a load fills it under the load lock and lends it to the reader. Called
// at Startup only.
LoadRequest* RequestRecordFor(instrument::IdentityBlock* identity);

// True when address is a request record: the panel side accepts no other address in a module
// message.
bool IsKnownRequest(const void* address);

// Presence halves of the identity block, each cleared with one atomic operation. Answers true
// when the whole word became 0: the caller is the last side and frees the sample buffers.
void MarkPresent(instrument::IdentityBlock* identity, uint32_t half);
bool ClearPresence(instrument::IdentityBlock* identity, uint32_t half);

// Frees every slot's sample buffer, empties the slots and clears the file text.
void ReleaseSampleBuffers(uint32_t* bufferBlock, instrument::SlotInfo* slotBlock, char* fileBlock);

}  // namespace loader
}  // namespace zq
