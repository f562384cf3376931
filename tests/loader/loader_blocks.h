// The loader's pins by index and its six shared blocks of one host number as the test host keeps
// them, for the tests that drive ZQ_Sample_Instrument_SYS2 through its exports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/instrument/layout.h"
#include "host/test_host.h"

namespace zqloadertest {

enum : int32_t {
  kSampleLink = 0,
  kInstrumentLink,
  kLayerMode,
  kRamStorage,
  kPanic,
  kLoadingSystem,
  kFile,
  kStereo,
  kNormalise,
  kLofi
};

inline std::string Hex(int32_t n) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", static_cast<unsigned>(n));
  return b;
}

// The blocks of one host number, as the host keeps them.
struct Blocks {
  explicit Blocks(int32_t hostNumber) {
    using namespace zq::instrument;
    zqhost::HostEnvironment& env = zqhost::HostEnvironment::Get();
    const std::string h = Hex(hostNumber);
    identity = static_cast<IdentityBlock*>(env.FindSharedBlock("ZQInstID " + h));
    slots = static_cast<SlotInfo*>(env.FindSharedBlock("ZQInstINFO " + h));
    buffers = static_cast<uint32_t*>(env.FindSharedBlock("ZQInstBUFF " + h));
    names = static_cast<char*>(env.FindSharedBlock("ZQInstNAME " + h));
    file = static_cast<char*>(env.FindSharedBlock("ZQInstFILE " + h));
    instrument = static_cast<InstrumentBlock*>(env.FindSharedBlock("ZQInstMulti " + h));
  }
  bool ok() const { return identity && slots && buffers && names && file && instrument; }
  zq::instrument::IdentityBlock* identity;
  zq::instrument::SlotInfo* slots;
  uint32_t* buffers;
  char* names;
  char* file;
  zq::instrument::InstrumentBlock* instrument;
  int32_t UsedSlots() const {
    int32_t n = 0;
    for (int i = 0; i < zq::instrument::kSlotCount; ++i) n += buffers[i] != 0;
    return n;
  }
};

}  // namespace zqloadertest
