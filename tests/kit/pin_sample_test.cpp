// SEPin's read of an audio input at the current clock, with a host that hands over buffers of
// exactly the size it must: reads inside the buffer see its bits, clocks outside it read 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/SEModule_base.h"

namespace {

struct FakeHost {
  std::vector<float> buffer;
  uint32_t buffer_time = 1000;
  uint32_t clock = 1000;
};
FakeHost* g_host = nullptr;

int32_t Master(void*, int32_t request, int32_t, int32_t, void*, float) {
  switch (request) {
    case HR_PIN_BUFFER: return static_cast<int32_t>(reinterpret_cast<uintptr_t>(g_host->buffer.data()));
    case HR_BUFFER_TIME: return static_cast<int32_t>(g_host->buffer_time);
    case HR_SAMPLE_TIME: return static_cast<int32_t>(g_host->clock);
    default: return 0;
  }
}

class Reader : public SEModule_base {
 public:
  explicit Reader(int32_t blockSize) : SEModule_base(&Master, 0) {
    OnBlockSize(blockSize);
    pin_.Init(this, 0, DT_FSAMPLE, &variable_);
  }
  SEPin pin_;
  float* variable_ = nullptr;
};

uint32_t BitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

TEST(PinSample, ClocksInsideTheBufferReadTheirSampleAndOutsideItRead0) {
  struct Case {
    int32_t block;
    int32_t held;  // the least a host must hand over
  };
  for (const Case c : {Case{64, kMinBufferSamples}, Case{8192, 8192}, Case{10000, 10000}}) {
    SCOPED_TRACE(c.block);
    FakeHost host;
    host.buffer.resize(static_cast<size_t>(c.held));  // exactly: ASan sees a read one past it
    for (int32_t i = 0; i < c.held; ++i) {
      const uint32_t bits = 0x7FA00000u + static_cast<uint32_t>(i);  // signalling NaNs: bits, not values
      std::memcpy(&host.buffer[static_cast<size_t>(i)], &bits, sizeof bits);
    }
    g_host = &host;
    Reader reader(c.block);
    for (const int32_t position : {0, 1, c.held - 1}) {
      host.clock = host.buffer_time + static_cast<uint32_t>(position);
      EXPECT_EQ(reader.pin_.CurrentSampleBits(), 0x7FA00000u + static_cast<uint32_t>(position)) << position;
    }
    for (const int32_t position : {c.held, c.held + 1, -1, INT32_MAX, INT32_MIN}) {
      host.clock = host.buffer_time + static_cast<uint32_t>(position);
      EXPECT_EQ(reader.pin_.CurrentSampleBits(), 0u) << position;
      EXPECT_EQ(BitsOf(reader.pin_.CurrentSample()), 0u) << position;
    }
    g_host = nullptr;
  }
}

}  // namespace
