// The forty sample converters: four sources x two storages x LoFi 1/2/4/8/16, handed one
// sample's data through the process-wide ConversionJob.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

#include "common/signal.h"
#include "platform/file.h"

namespace zq {
namespace loader {

enum SourceFormat : int32_t { kSourcePcm16 = 0, kSourcePcm24 = 1, kSourcePcm32 = 2, kSourceFloat32 = 3 };
enum StorageType : int32_t { kStorageFloat = 0, kStorage16 = 1 };

constexpr uint32_t kReadBufferBytes = 65664;  // one block of up to 65536 bytes + one zero group

struct ConversionJob {
  platform::FileHandle file;  // positioned at the first data byte; left behind the bytes read
  uint32_t dataBytes;         // bytes to convert
  uint8_t* readBuffer;        // kReadBufferBytes
  void* samples;              // first element of the sample area
  int32_t channels;           // 1: one channel; anything else: two interleaved channels
  int32_t splitStereo;        // two channels: non-zero keeps them apart, 0 mixes them
  int32_t rightOffset;        // split stereo: element index of the right channel's first value
  float gain;                 // non-zero: measure the peak
  double peak;                // out (only when gain is non-zero)
  // Added safety bounds and results (not part of what the reader hands over by the file):
  uint32_t capacity;   // elements the sample area holds behind samples
  uint32_t written;    // out: output positions written per channel
  uint32_t bytesRead;  // out: data bytes actually delivered by the file
  // One buffer of kReadBufferBytes for each helper thread, at the same place in a cache line
  // as readBuffer, or null: with them, data of kDividedBytes or more is read and converted by
  // the calling thread and the helpers where the system reads parts of a file at once
  // (platform::kReadsAtOffsetsOverlap).
  uint8_t* helperBuffers[2];
};

// Threads that a conversion of long data starts beside the calling one, and joins before it
// returns.
constexpr uint32_t kHelperThreads = sizeof(ConversionJob::helperBuffers) / sizeof(uint8_t*);
// Data from this size on is converted by several threads when the job has the helpers' buffers
// (below it, starting the threads costs more than it saves).
constexpr uint32_t kDividedBytes = uint32_t(1) << 20;

typedef void (*SampleConverter)();

// The process-wide job, touched only by the holder of the load lock.
ConversionJob& TheConversionJob();

// The converters' vector loops (on from the start), for the common cases without LoFi; off, every
// value goes through the one general loop, the reference the vector loops match bit for bit.
// Only the holder of the load lock (or a test without loads) switches them.
void SetVectorPaths(bool on);

// The member for (source, storage, LoFi); null for a LoFi other than 1, 2, 4, 8, 16.
SampleConverter FindConverter(SourceFormat source, StorageType storage, int32_t lofi);

// Block size of a source: 65280 bytes for PCM 24 (a multiple of every 24-bit group), else 65536.
constexpr uint32_t BlockBytesOf(SourceFormat source) { return source == kSourcePcm24 ? 65280u : 65536u; }
// Nearest integer, ties to even, independent of the FPU rounding mode, limited to 16 bits
// (only float sources beyond full scale and normalising reach the limits); NaN stores 0.
inline int16_t RoundTo16(double v) {
  if (!(v == v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(zq::RoundTiesEvenToInt(v));
}

// Exact SSE arithmetic for the conversion and the normalising, whatever mode the calling thread
// runs in: round to nearest, denormals neither flushed nor read as zero; the caller's mode is
// put back at the end of the scope.
class NearestRoundingScope {
 public:
  NearestRoundingScope() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ & ~kModeBits); }
  ~NearestRoundingScope() { _mm_setcsr(saved_); }
  NearestRoundingScope(const NearestRoundingScope&) = delete;
  NearestRoundingScope& operator=(const NearestRoundingScope&) = delete;

 private:
  static constexpr unsigned int kModeBits = 0x6000u | 0x8000u | 0x0040u;  // rounding, FTZ, DAZ
  unsigned int saved_;
};

constexpr uint32_t BytesPerSampleOf(SourceFormat source) {
  return source == kSourcePcm16 ? 2u : source == kSourcePcm24 ? 3u : 4u;
}

}  // namespace loader
}  // namespace zq
