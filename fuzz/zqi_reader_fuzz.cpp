// Fuzz target: the ".ZQi" instrument-file reader, reading the input as a file into the six
// instrument blocks with storage, LoFi and channel settings taken from the input's length.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/instrument/layout.h"
#include "instrument_loader/instrument_reader.h"

#if defined(_WIN32)
#include <process.h>
#define ZQ_GETPID _getpid
#else
#include <unistd.h>
#define ZQ_GETPID getpid
#endif

using namespace zq::instrument;

namespace {

// The input as a file in the temporary folder, one name per process, removed after each input.
const std::string& InputPath() {
  static const std::string path = [] {
    char name[64];
    std::snprintf(name, sizeof name, "zq_fuzz_zqi_%d.ZQi", static_cast<int>(ZQ_GETPID()));
    return (std::filesystem::temp_directory_path() / name).string();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As in a process where a panic press dropped a claim before: the request must carry the
  // current count of dropped claims, as the loader module's does, or the reader refuses it.
  static const bool dropped = [] {
    zq::loader::LoadLock().store(zq::loader::kLockClaimed);
    return zq::loader::DropUnusedClaim();
  }();
  (void)dropped;
  const std::string& path = InputPath();
  if (path.size() >= kTextBytes) return 0;  // the file block holds the path
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);

  IdentityBlock identity{};
  std::vector<SlotInfo> slots(kSlotRecordCount);
  std::memset(slots.data(), 0xFF, slots.size() * sizeof(SlotInfo));
  std::vector<uint32_t> buffers(kBufferElements, 0);
  std::vector<char> names(static_cast<size_t>(kSlotCount) * kTextBytes, 0);
  for (int i = 0; i < kSlotCount; ++i) std::strcpy(names.data() + i * kTextBytes, kEmptySlotName);
  char file[kTextBytes] = {};
  std::strncpy(file, path.c_str(), sizeof file - 1);
  static InstrumentBlock instrument;
  std::memset(&instrument, 0, sizeof instrument);

  static const int32_t lofis[] = {1, 2, 4, 8, 16};
  zq::loader::LoadRequest request;
  request.fileBlock = file;
  request.slotBlock = slots.data();
  request.bufferBlock = buffers.data();
  request.normaliseGain = (size & 8) ? 1.0f : 0.0f;
  request.hostSampleRate = (size & 16) ? 48000.0f : 44100.0f;
  request.lofi = lofis[(size / 3) % 5];
  request.stereoMode = static_cast<int32_t>(size % 2);
  request.nameBlock = names.data();
  request.identityBlock = &identity;
  request.instrumentBlock = &instrument;
  request.ramStorage = static_cast<int32_t>(size % 3);
  request.claimEpoch = zq::loader::DroppedClaims().load();  // the claim below is the current one
  zq::loader::LoadLock().store(zq::loader::kLockClaimed);
  zq::loader::loadInstrument(request);
  if (zq::loader::LoadLock().load() != zq::loader::kLockFree) __builtin_trap();  // the lock always comes back
  zq::loader::FreeSampleAreas(buffers.data());
  std::remove(path.c_str());
  return 0;
}
