// Fuzz target: the ".ZQi" instrument-file reader, reading the input as a file into the six
// instrument blocks with storage, LoFi and channel settings taken from the input's length.
#include <cstdint>
#include <cstdio>
#include <cstring>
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    char name[64];
    std::snprintf(name, sizeof name, "zq_fuzz_zqi_%d.ZQi", static_cast<int>(ZQ_GETPID()));
    return std::string(name);
  }();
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
  zq::loader::LoadRequest request{file, slots.data(), buffers.data(), (size & 8) ? 1.0f : 0.0f,
                                  (size & 16) ? 48000.0f : 44100.0f, lofis[(size / 3) % 5],
                                  static_cast<int32_t>(size % 2), names.data(), &identity, &instrument,
                                  static_cast<int32_t>(size % 3)};
  zq::loader::LoadLock().store(zq::loader::kLockClaimed);
  zq::loader::loadInstrument(request);
  if (zq::loader::LoadLock().load() != zq::loader::kLockFree) __builtin_trap();  // the lock always comes back
  zq::loader::FreeSampleAreas(buffers.data());
  return 0;
}
