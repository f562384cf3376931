// Link pins: a DT_FSAMPLE buffer whose float slots carry a shared block's 32-bit address.
#pragma once

#include <cstdint>

#include "common/signal.h"
#include "sdk/SEModule_base.h"

namespace zq {

// Sender: writes the address into every slot of the buffer as bits.
inline void WriteLinkAddress(float* buffer, int32_t count, const void* address) {
  const uint32_t bits = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
  for (int32_t i = 0; i < count; ++i) StoreBits(buffer + i, bits);
}

// Receiver, at the input's status event: the bits of the current sample, or 0 when the input
// was not connected at Startup.
inline uint32_t ReadLinkAddress(const SEPin* pin, bool connectedAtStartup) {
  if (pin == nullptr || !connectedAtStartup) return 0;
  return pin->CurrentSampleBits();
}

}  // namespace zq
