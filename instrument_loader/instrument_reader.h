// The ".ZQi" instrument-file reader: fills the shared instrument blocks from one file, under the
// process-wide load lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/instrument/layout.h"

namespace zq {
namespace loader {

// Load lock, shared by every loader instance in the process: 0 free, -1 claimed, -2 reader running.
// A claim (-1) belongs to one load: the loader module takes it, the reader takes it up, a panic
// press may drop it while no reader has. -2 is exclusive work on the blocks: a reader, or a short
// piece of work that found the lock free (handing out generation ids, freeing the areas of a set
// whose sides have gone, reading the instrument block); only the thread that set -2 lets it go.
constexpr int32_t kLockFree = 0;
constexpr int32_t kLockClaimed = -1;
constexpr int32_t kLockReading = -2;
std::atomic<int32_t>& LoadLock();

// 0 -> -1: a load's claim. False when the lock is not free.
bool ClaimLoadLock();
// 0 -> -2: exclusive work on the blocks. False when the lock is not free.
bool HoldLoadLock();
// Lets go of a claim or a hold of this thread (-> 0), then frees the areas that waited for the
// lock (loader_state.h).
void ReleaseLoadLock();

// Claims dropped before a reader took them up (the panic pin, a module that went with its
// background load unanswered) are counted. A request carries the count at its claim; the
// reader refuses a request whose claim has been dropped since, so a late message can never
// take up the claim of another load.
std::atomic<uint32_t>& DroppedClaims();
// Drops a claim (-1 -> 0) that no reader has taken up, withdrawing the request record lent for
// it, and counts the drop. Never touches a running reader, nor a claim whose record a reader
// has taken up. Answers true when a claim was dropped.
bool DropUnusedClaim();

// Settings values the request carries.
constexpr int32_t kStereoModeMono = 0;
constexpr int32_t kStereoModeStereo = 1;
constexpr int32_t kRamStorage32 = 0;
constexpr int32_t kRamStorage16 = 1;
constexpr int32_t kRamStorageMixed = 2;

// What the loader module lends the reader for one load.
struct LoadRequest {
  char* fileBlock;  // its text is the path to open
  instrument::SlotInfo* slotBlock;
  uint32_t* bufferBlock;
  float normaliseGain;  // 0: no normalising
  float hostSampleRate;
  int32_t lofi;        // 1, 2, 4, 8 or 16
  int32_t stereoMode;  // 0 Mono, 1 Stereo
  char* nameBlock;
  instrument::IdentityBlock* identityBlock;  // used by the panel side only
  instrument::InstrumentBlock* instrumentBlock;
  int32_t ramStorage;   // 0 32bit, 1 16bit, 2 Mixed
  uint32_t claimEpoch;  // DroppedClaims() when the lock was claimed
};

constexpr int32_t kLoadOk = 0;
constexpr int32_t kLoadFailed = -1;

// Reads the request's file. The caller must have claimed the lock (-1); the reader moves it to
// -2 and back to 0 at every exit. A request whose claim was dropped, or a lock found other than
// -1, reads nothing, leaves the lock alone and answers -1.
int32_t loadInstrument(const LoadRequest& request);

// Frees every sample area the buffer block points to and sets its addresses to 0.
void FreeSampleAreas(uint32_t* bufferBlock);

}  // namespace loader
}  // namespace zq
