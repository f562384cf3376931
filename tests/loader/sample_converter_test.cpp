// The sample converters alone: values, LoFi groups, peaks and block boundaries.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "instrument_loader/sample_converters.h"
#include "platform/file.h"
#include "zqi_fixture.h"

namespace {

using namespace zq::loader;
using zqfixture::Float32;
using zqfixture::Pcm16;
using zqfixture::Pcm24;
using zqfixture::Pcm32;

// count pseudo-random bytes, the same for the same seed.
zqfixture::Bytes RandomBytes(int count, uint32_t seed) {
  zqfixture::Bytes bytes;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    bytes.u8(uint8_t(seed >> 24));
  }
  return bytes;
}

struct Converted {
  std::vector<float> f;    // float storage
  std::vector<int16_t> s;  // 16-bit storage
  double peak = -7.0;
  uint32_t written = 0;
  int32_t nextRead = 0;  // the byte read after the conversion (-1 at end of file)
};

// The process-wide job, set for one call: the file opened at path and placed at start, the
// layout, a peak measured when gain is non-zero, and no helpers' buffers; the counts cleared.
ConversionJob& SetJob(const std::string& path, uint32_t start, uint32_t dataBytes, uint8_t* readBuffer, void* samples,
                      int32_t channels, bool split, int32_t rightOffset, float gain, uint32_t capacity) {
  ConversionJob& job = TheConversionJob();
  job.file = platform::FileOpenRead(path.c_str());
  EXPECT_NE(job.file, platform::kFileError);
  platform::FileSeek(job.file, int32_t(start), platform::kSeekBegin);
  job.dataBytes = dataBytes;
  job.readBuffer = readBuffer;
  job.samples = samples;
  job.channels = channels;
  job.splitStereo = split ? 1 : 0;
  job.rightOffset = rightOffset;
  job.gain = gain;
  job.peak = -7.0;
  job.capacity = capacity;
  job.written = 0;
  job.bytesRead = 0;
  for (uint8_t*& b : job.helperBuffers) b = nullptr;
  return job;
}

// Converts data (followed by one marker byte 0xAB in the file) with the member for the arguments.
Converted Convert(SourceFormat source, StorageType storage, int32_t lofi, const std::vector<uint8_t>& data,
                  int32_t channels = 1, bool split = false, int32_t rightOffset = 0, float gain = 1.0f,
                  uint32_t dataBytes = 0xFFFFFFFFu, uint32_t elements = 0, bool marker = true) {
  zqfixture::Bytes file;
  file.raw(data);
  if (marker) file.u8(0xAB);
  zqfixture::Zqi z;
  z.b = file;
  const std::string path = z.Write("converter");
  Converted run;
  static std::vector<uint8_t> buffer(kReadBufferBytes);
  if (elements == 0) elements = uint32_t(data.size()) + 16;
  run.f.assign(elements, -99.0f);
  run.s.assign(elements, int16_t(-999));
  ConversionJob& job =
      SetJob(path, 0, dataBytes == 0xFFFFFFFFu ? uint32_t(data.size()) : dataBytes, buffer.data(),
             storage == kStorageFloat ? static_cast<void*>(run.f.data()) : static_cast<void*>(run.s.data()), channels,
             split, rightOffset, gain, elements);
  SampleConverter c = FindConverter(source, storage, lofi);
  EXPECT_NE(c, nullptr);
  if (c != nullptr) c();
  run.peak = job.peak;
  run.written = job.written;
  uint8_t next = 0;
  run.nextRead = platform::FileRead(job.file, &next, 1) == 1 ? next : -1;
  platform::FileClose(job.file);
  return run;
}

float NearestFloat(long double v) { return static_cast<float>(v); }

TEST(SampleConverter, SingleValuesOfEverySourceAndStorage) {
  const long double k16 = static_cast<long double>(0.99998) / 32768.0L;
  const long double k31 = static_cast<long double>(0.99998) / 2147483648.0L;
  struct Case {
    SourceFormat source;
    StorageType storage;
    std::vector<uint8_t> data;
    float expectFloat;
    int16_t expect16;
  };
  const Case cases[] = {
      {kSourcePcm16, kStorageFloat, Pcm16({32767}), NearestFloat(32767 * k16), 0},
      {kSourcePcm16, kStorageFloat, Pcm16({-32768}), NearestFloat(-static_cast<long double>(0.99998)), 0},
      {kSourcePcm16, kStorageFloat, Pcm16({1}), NearestFloat(k16), 0},
      {kSourcePcm24, kStorageFloat, Pcm24({8388607}), NearestFloat(8388607.0L * 256 * k31), 0},
      {kSourcePcm24, kStorageFloat, Pcm24({-8388608}), NearestFloat(-static_cast<long double>(0.99998)), 0},
      {kSourcePcm24, kStorageFloat, Pcm24({1}), NearestFloat(256 * k31), 0},
      {kSourcePcm32, kStorageFloat, Pcm32({INT32_MIN}), NearestFloat(-static_cast<long double>(0.99998)), 0},
      {kSourceFloat32, kStorageFloat, Float32({1.0f}), 1.0f, 0},
      {kSourceFloat32, kStorageFloat, Float32({-0.25f}), -0.25f, 0},
      {kSourcePcm32, kStorage16, Pcm32({INT32_MAX}), 0, 32767},
      {kSourcePcm32, kStorage16, Pcm32({INT32_MIN}), 0, -32767},
      {kSourcePcm24, kStorage16, Pcm24({8388607}), 0, 32767},
      {kSourcePcm24, kStorage16, Pcm24({-8388608}), 0, -32767},
      {kSourceFloat32, kStorage16, Float32({0.5f}), 0, 16384},  // 16383.5, tie to even
      {kSourceFloat32, kStorage16, Float32({-1.0f}), 0, -32767},
      {kSourceFloat32, kStorage16, Float32({2.0f}), 0, 32767},  // beyond full scale: limited
      {kSourceFloat32, kStorage16, Float32({-INFINITY}), 0, -32768},
      {kSourceFloat32, kStorage16, Float32({NAN}), 0, 0},
      {kSourcePcm16, kStorage16, Pcm16({-32768}), 0, -32768},  // copied unchanged
      {kSourcePcm16, kStorage16, Pcm16({12345}), 0, 12345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source " << c.source << " storage " << c.storage);
    const Converted r = Convert(c.source, c.storage, 1, c.data);
    EXPECT_EQ(r.written, 1u);
    if (c.storage == kStorageFloat) {
      EXPECT_EQ(r.f[0], c.expectFloat);
      EXPECT_EQ(r.f[1], -99.0f);
    } else {
      EXPECT_EQ(r.s[0], c.expect16);
      EXPECT_EQ(r.s[1], -999);
    }
    EXPECT_EQ(r.nextRead, 0xAB) << "exactly the data bytes are consumed";
  }
  // The printed values of the worked examples.
  EXPECT_FLOAT_EQ(Convert(kSourcePcm16, kStorageFloat, 1, Pcm16({32767})).f[0], 0.99994946f);
  EXPECT_FLOAT_EQ(Convert(kSourcePcm16, kStorageFloat, 1, Pcm16({1})).f[0], 3.0516967e-05f);
  EXPECT_FLOAT_EQ(Convert(kSourcePcm24, kStorageFloat, 1, Pcm24({8388607})).f[0], 0.99997985f);
  EXPECT_FLOAT_EQ(Convert(kSourcePcm24, kStorageFloat, 1, Pcm24({1})).f[0], 1.1920690e-07f);
}

TEST(SampleConverter, MixesAndLoFiGroupsRoundTiesToEven) {
  struct Case {
    int32_t lofi;
    int32_t channels;
    std::vector<int32_t> samples;
    std::vector<int16_t> expect;
  };
  const Case cases[] = {
      {1, 2, {1, 0}, {0}},    // mean 0.5 -> 0
      {1, 2, {3, 0}, {2}},    // 1.5 -> 2
      {1, 2, {-1, 0}, {0}},   // -0.5 -> 0
      {1, 2, {-3, 0}, {-2}},  // -1.5 -> -2
      {2, 1, {1, 2}, {2}},    // 1.5 -> 2
      {2, 1, {2, 3}, {2}},    // 2.5 -> 2
      {4, 1, {1, 1, 1, 2, 7, 7, 7, 7}, {1, 7}},
      {2, 2, {1, 2, 3, 4}, {2}},  // mix of two frames: (1+2+3+4)/4 = 2.5 -> 2
  };
  for (const Case& c : cases) {
    const Converted r = Convert(kSourcePcm16, kStorage16, c.lofi, Pcm16(c.samples), c.channels, false);
    ASSERT_EQ(r.written, c.expect.size());
    for (size_t i = 0; i < c.expect.size(); ++i) EXPECT_EQ(r.s[i], c.expect[i]) << "lofi " << c.lofi << " value " << i;
  }
}

TEST(SampleConverter, PeakIsTheUnroundedLargestMagnitudeAndOnlyWithGain) {
  Converted r = Convert(kSourcePcm16, kStorage16, 1, Pcm16({31590, 31591}), 2, false);
  EXPECT_EQ(r.s[0], 31590);  // 31590.5, tie to even
  EXPECT_EQ(r.peak, 31590.5);
  r = Convert(kSourcePcm16, kStorage16, 1, Pcm16({31590, 31591}), 2, false, 0, 0.0f);
  EXPECT_EQ(r.peak, -7.0) << "gain 0 leaves the peak alone";
  // Split stereo: both channels count; negative magnitudes too.
  r = Convert(kSourcePcm16, kStorageFloat, 1, Pcm16({100, -2000, 300, 40}), 2, true, 3);
  EXPECT_EQ(r.peak, double(static_cast<float>(2000.0L * (static_cast<long double>(0.99998) / 32768.0L))));
  // The peak is a 32-bit float of the largest magnitude.
  r = Convert(kSourceFloat32, kStorageFloat, 1, Float32({0.1f, -0.7f, 0.3f}));
  EXPECT_EQ(r.peak, double(0.7f));
}

TEST(SampleConverter, PartialLoFiGroupIsCompletedWithZeros) {
  // One channel, LoFi 2, five samples: two whole groups and half of sample 4.
  Converted r = Convert(kSourcePcm16, kStorage16, 2, Pcm16({10, 20, 30, 40, 5000}));
  ASSERT_EQ(r.written, 3u);
  EXPECT_EQ(r.s[0], 15);
  EXPECT_EQ(r.s[1], 35);
  EXPECT_EQ(r.s[2], 2500);
  EXPECT_EQ(r.s[3], -999);
  EXPECT_EQ(r.peak, 2500.0);
  EXPECT_EQ(r.nextRead, 0xAB);
  // Worked layout: split stereo, LoFi 2, 7 frames; right values at rightOffset 4.
  std::vector<int32_t> frames;
  for (int i = 0; i < 7; ++i) {
    frames.push_back(100 * (i + 1));
    frames.push_back(-10 * (i + 1));
  }
  r = Convert(kSourcePcm16, kStorage16, 2, Pcm16(frames), 2, true, 4);
  ASSERT_EQ(r.written, 4u);
  const int16_t left[4] = {150, 350, 550, 350};
  const int16_t right[4] = {-15, -35, -55, -35};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.s[i], left[i]);
    EXPECT_EQ(r.s[4 + i], right[i]);
  }
  EXPECT_EQ(r.s[8], -999);
  EXPECT_EQ(r.peak, 550.0);
  // At LoFi 1 an incomplete last frame is not converted.
  r = Convert(kSourcePcm16, kStorage16, 1, Pcm16({1, 2, 3}), 2, true, 2);
  EXPECT_EQ(r.written, 1u);
  EXPECT_EQ(r.nextRead, 0xAB);
}

TEST(SampleConverter, BlockBoundariesContinueWithoutGap) {
  // Exactly one block of 16-bit mono, then one block plus one group, at LoFi 1 and 2.
  for (int32_t lofi : {1, 2}) {
    for (uint32_t extraGroups : {0u, 1u}) {
      const uint32_t count = 32768 + extraGroups * lofi;
      std::vector<int32_t> v(count);
      for (uint32_t i = 0; i < count; ++i) v[i] = int32_t(i % 2000) - 1000;
      const Converted r = Convert(kSourcePcm16, kStorage16, lofi, Pcm16(v), 1, false, 0, 0.0f);
      ASSERT_EQ(r.written, count / lofi);
      for (uint32_t j = 0; j < count / lofi; ++j) {
        int64_t sum = 0;
        for (int32_t i = 0; i < lofi; ++i) sum += v[j * lofi + i];
        const long double mean = static_cast<long double>(sum) / lofi;
        const long double fl = std::floor(mean);
        int64_t expect = int64_t(fl);
        if (mean - fl > 0.5L || (mean - fl == 0.5L && (expect & 1))) ++expect;
        ASSERT_EQ(r.s[j], expect) << "lofi " << lofi << " position " << j;
      }
      EXPECT_EQ(r.nextRead, 0xAB);
    }
  }
}

TEST(SampleConverter, Pcm24BlocksHoldWholeGroups) {
  // Two channels at LoFi 16: groups of 96 bytes, 680 to a 65280-byte block; two blocks and a bit.
  const uint32_t frames = 680 * 16 * 2 + 5;
  std::vector<int32_t> v(frames * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    v[2 * i] = int32_t((i * 37) % 16000000) - 8000000;
    v[2 * i + 1] = int32_t((i * 91) % 16000000) - 8000000;
  }
  const int32_t rightOffset = 2000;
  const Converted r = Convert(kSourcePcm24, kStorageFloat, 16, Pcm24(v), 2, true, rightOffset, 1.0f, 0xFFFFFFFFu, 5000);
  ASSERT_EQ(r.written, 680u * 2 + 1);
  long double largest = 0;
  for (uint32_t g = 0; g < r.written; ++g) {
    long double sl = 0, sr = 0;
    for (uint32_t i = 0; i < 16; ++i) {
      const uint32_t frame = g * 16 + i;
      if (frame >= frames) break;
      sl += static_cast<long double>(v[2 * frame]) * 256;
      sr += static_cast<long double>(v[2 * frame + 1]) * 256;
    }
    const long double k = static_cast<long double>(0.99998) / 2147483648.0L / 16;
    ASSERT_EQ(r.f[g], static_cast<float>(sl * k)) << g;
    ASSERT_EQ(r.f[rightOffset + g], static_cast<float>(sr * k)) << g;
    largest = std::max(largest, std::max(std::fabs(sl * k), std::fabs(sr * k)));
  }
  EXPECT_EQ(r.peak, double(static_cast<float>(largest)));
  EXPECT_EQ(r.nextRead, 0xAB);
}

TEST(SampleConverter, MixAtLoFi8AcrossBlocksAveragesSixteenSamples) {
  const uint32_t frames = 8 * 4096 + 8 * 3;  // groups of 32 bytes: two full blocks and three groups
  std::vector<int32_t> v(frames * 2);
  for (uint32_t i = 0; i < v.size(); ++i) v[i] = int32_t((i * 7919) % 65536) - 32768;
  const Converted r = Convert(kSourcePcm16, kStorageFloat, 8, Pcm16(v), 2, false, 0, 0.0f);
  ASSERT_EQ(r.written, frames / 8);
  for (uint32_t g = 0; g < r.written; ++g) {
    int64_t sum = 0;
    for (uint32_t i = 0; i < 16; ++i) sum += v[g * 16 + i];
    ASSERT_EQ(r.f[g], static_cast<float>(sum * (static_cast<long double>(0.99998) / 32768.0L) / 16)) << g;
  }
}

TEST(SampleConverter, FileEndingBeforeTheDataStopsTheConversion) {
  // The data claims 4000 bytes but the file holds 10: five values are converted, nothing else
  // is written, and the conversion ends.
  const Converted r = Convert(kSourcePcm16, kStorage16, 1, Pcm16({1, 2, 3, 4, 5}), 1, false, 0, 1.0f, 4000, 64, false);
  EXPECT_EQ(r.written, 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.s[i], i + 1);
  for (int i = 5; i < 64; ++i) ASSERT_EQ(r.s[i], -999);
  EXPECT_EQ(r.nextRead, -1);
  // The area bound holds whatever the data says.
  const Converted bounded =
      Convert(kSourcePcm16, kStorage16, 1, Pcm16(std::vector<int32_t>(100, 9)), 1, false, 0, 1.0f, 0xFFFFFFFFu, 10);
  EXPECT_EQ(bounded.written, 10u);
}

TEST(SampleConverter, OnlyTheFiveLoFiFactorsHaveMembers) {
  for (int32_t lofi : {0, 3, 5, 32, -1}) EXPECT_EQ(FindConverter(kSourcePcm16, kStorageFloat, lofi), nullptr);
  for (int s = 0; s < 4; ++s)
    for (int t = 0; t < 2; ++t)
      for (int32_t lofi : {1, 2, 4, 8, 16}) EXPECT_NE(FindConverter(SourceFormat(s), StorageType(t), lofi), nullptr);
}

TEST(SampleConverter, Pcm16ToFloatOfEveryLengthMatchesTheReference) {
  // Long runs (across blocks) and short ones (every remainder of four and eight), one channel
  // and two kept apart, against an extended-precision reference.
  const long double k = static_cast<long double>(0.99998) / 32768.0L;
  for (uint32_t frames : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 40000u}) {
    for (int32_t channels : {1, 2}) {
      std::vector<int32_t> v(frames * channels);
      uint32_t x = 99 + frames;
      for (int32_t& s : v) {
        x = x * 1103515245u + 12345u;
        s = int32_t(x >> 16) - 32768;
      }
      v[0] = -32768;
      const int32_t rightOffset = channels == 2 ? int32_t(frames) + 3 : 0;
      const Converted r = Convert(kSourcePcm16, kStorageFloat, 1, Pcm16(v), channels, channels == 2, rightOffset, 1.0f,
                                  0xFFFFFFFFu, 2 * frames + 16);
      ASSERT_EQ(r.written, frames);
      long double largest = 0;
      for (uint32_t j = 0; j < frames; ++j) {
        for (int32_t c = 0; c < channels; ++c) {
          const long double exact = v[j * channels + c] * k;
          ASSERT_EQ(r.f[c * rightOffset + j], static_cast<float>(exact))
              << frames << " frames, channel " << c << " at " << j;
          largest = std::max(largest, std::fabs(exact));
        }
      }
      EXPECT_EQ(r.peak, double(static_cast<float>(largest)));
      EXPECT_EQ(r.nextRead, 0xAB);
    }
  }
}

TEST(SampleConverter, ResultsDoNotDependOnTheCallersRoundingMode) {
  const unsigned int saved = _mm_getcsr();
  _mm_setcsr((saved & ~0x6000u) | 0x2000u);  // round down
  const Converted ties = Convert(kSourcePcm16, kStorage16, 1, Pcm16({3, 0, -3, 0, 5, 0}), 2, false);
  const Converted floats = Convert(kSourcePcm16, kStorageFloat, 1, Pcm16({32767, 1, -5}));
  const unsigned int during = _mm_getcsr();
  _mm_setcsr(saved | 0x8040u);  // flush to zero, denormals are zero
  const float tiny = 1e-40f;    // a denormal sample keeps its value
  const Converted denormal = Convert(kSourceFloat32, kStorageFloat, 1, Float32({tiny, -tiny}));
  const Converted denormalMix = Convert(kSourceFloat32, kStorageFloat, 1, Float32({tiny, 0.0f}), 2, false);
  const unsigned int duringFlush = _mm_getcsr();
  _mm_setcsr(saved);
  EXPECT_EQ(during & 0x6000u, 0x2000u) << "the caller's mode is restored";
  EXPECT_EQ(duringFlush & 0x8040u, 0x8040u) << "the caller's flush bits are restored";
  EXPECT_EQ(denormal.f[0], tiny);
  EXPECT_EQ(denormal.f[1], -tiny);
  EXPECT_EQ(denormalMix.f[0], static_cast<float>(static_cast<long double>(tiny) / 2));
  EXPECT_NE(denormalMix.f[0], 0.0f);
  EXPECT_EQ(ties.s[0], 2);
  EXPECT_EQ(ties.s[1], -2);
  EXPECT_EQ(ties.s[2], 2);
  EXPECT_EQ(floats.f[0], 0.99994946f);
  EXPECT_EQ(floats.f[2], static_cast<float>(-5 * (static_cast<long double>(0.99998) / 32768.0L)));
}

TEST(SampleConverter, VectorLoopsMatchTheGeneralLoopBitForBit) {
  // Thousands of conversions with the vector loops on and off: every source, storage, LoFi
  // factor and layout, with and without the peak, lengths of 1 to 4096 frames and some across
  // blocks, data starting at any byte of the file, outputs at odd element positions and odd
  // right offsets. Both runs must leave every element, the peak and the counts the same.
  zqfixture::Bytes content = RandomBytes((1 << 20), 77);
  // Full-scale values of every width near the start, where many runs begin.
  const uint8_t extremes[] = {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00};
  for (size_t i = 0; i < sizeof extremes; ++i) content.data[5 + i] = extremes[i];
  zqfixture::Zqi z;
  z.b = content;
  const std::string path = z.Write("vector_paths");
  const uint32_t fileBytes = uint32_t(content.size());
  static std::vector<uint8_t> buffer(kReadBufferBytes);
  struct Run {
    std::vector<uint8_t> out;
    double peak;
    uint32_t written, bytesRead;
  };
  auto run = [&](bool vector, SourceFormat source, StorageType storage, int32_t lofi, int32_t channels, bool split,
                 uint32_t start, uint32_t dataBytes, uint32_t at, int32_t rightOffset, uint32_t capacity, bool gain) {
    Run r;
    const size_t element = storage == kStorageFloat ? 4 : 2;
    r.out.assign((at + capacity + 8) * element, 0xCD);
    SetVectorPaths(vector);
    ConversionJob& job = SetJob(path, start, dataBytes, buffer.data(), r.out.data() + at * element, channels, split,
                                rightOffset, gain ? 0.5f : 0.0f, capacity);
    FindConverter(source, storage, lofi)();
    platform::FileClose(job.file);
    SetVectorPaths(true);
    r.peak = job.peak;
    r.written = job.written;
    r.bytesRead = job.bytesRead;
    return r;
  };
  const int32_t kLofi[] = {1, 2, 4, 8, 16};
  uint32_t y = 4242;
  auto next = [&y](uint32_t n) {
    y = y * 1103515245u + 12345u;
    return (y >> 8) % n;
  };
  for (int32_t call = 0; call < 6000; ++call) {
    const SourceFormat source = SourceFormat(call % 4);
    const StorageType storage = StorageType((call / 4) % 2);
    // Without LoFi most of the time: those are the cases with vector loops.
    const int32_t lofi = call % 3 == 0 ? kLofi[next(5)] : 1;
    const int32_t layout = int32_t(next(3));  // mono, split, mixed
    const int32_t channels = layout == 0 ? 1 : 2;
    const uint32_t bytesPerFrame = BytesPerSampleOf(source) * uint32_t(channels);
    uint32_t frames = call % 97 == 0 ? 20000 + next(30000) : 1 + next(4096);
    uint32_t dataBytes = frames * bytesPerFrame + (call % 5 == 0 ? next(bytesPerFrame) : 0);  // a partial frame
    const uint32_t start = next(64) == 0 ? 5 : next(fileBytes - dataBytes);
    const uint32_t values = dataBytes / BytesPerSampleOf(source) / uint32_t(lofi);  // P0
    const int32_t rightOffset = layout == 1 ? int32_t(values / 2 + 1 + next(4)) : 0;
    const uint32_t capacity = values + 5 + uint32_t(rightOffset);
    const uint32_t at = next(8);
    const bool gain = next(2) == 0;
    const Run v =
        run(true, source, storage, lofi, channels, layout == 1, start, dataBytes, at, rightOffset, capacity, gain);
    const Run g =
        run(false, source, storage, lofi, channels, layout == 1, start, dataBytes, at, rightOffset, capacity, gain);
    const std::string what = "call " + std::to_string(call) + ": source " + std::to_string(source) + ", storage " +
                             std::to_string(storage) + ", LoFi " + std::to_string(lofi) + ", layout " +
                             std::to_string(layout) + ", " + std::to_string(dataBytes) + " bytes from " +
                             std::to_string(start) + ", output at " + std::to_string(at);
    ASSERT_EQ(v.written, g.written) << what;
    ASSERT_EQ(v.bytesRead, g.bytesRead) << what;
    ASSERT_EQ(v.bytesRead, dataBytes) << what;
    ASSERT_TRUE(v.out == g.out) << what;
    if (gain) {
      ASSERT_EQ(std::memcmp(&v.peak, &g.peak, sizeof v.peak), 0) << what << ": peak " << v.peak << " / " << g.peak;
    } else {
      ASSERT_EQ(v.peak, -7.0) << what;
      ASSERT_EQ(g.peak, -7.0) << what;
    }
  }
}

TEST(SampleConverter, SeveralThreadsConvertLongDataAsOneDoes) {
  // Data of a megabyte and more is read and converted by several threads, each taking every
  // third block. Against the same conversion by one thread (no helpers' buffers): every source, storage
  // and layout, LoFi factors, partial groups and frames, any start in the file, with and without
  // the peak, the caller in another rounding mode now and then; and reads that fail from some
  // byte on, in a block of either thread, at a block's start and inside it.
  zqfixture::Bytes content = RandomBytes((3 << 20), 31337);
  zqfixture::Zqi z;
  z.b = content;
  const std::string path = z.Write("several_threads");
  const uint32_t fileBytes = uint32_t(content.size());
  static std::vector<uint8_t> first(kReadBufferBytes);
  static std::vector<std::vector<uint8_t>> helpers(kHelperThreads, std::vector<uint8_t>(kReadBufferBytes));
  struct Run {
    std::vector<uint8_t> out;
    double peak;
    uint32_t written, bytesRead;
    int32_t positionAfter;
  };
  auto run = [&](bool divided, SourceFormat source, StorageType storage, int32_t lofi, int32_t channels, bool split,
                 uint32_t start, uint32_t dataBytes, int32_t rightOffset, uint32_t capacity, bool gain,
                 int64_t failAt) {
    Run r;
    const size_t element = storage == kStorageFloat ? 4 : 2;
    r.out.assign((capacity + 8) * element, 0xCD);
    ConversionJob& job = SetJob(path, start, dataBytes, first.data(), r.out.data(), channels, split, rightOffset,
                                gain ? 0.5f : 0.0f, capacity);
    for (uint32_t i = 0; i < kHelperThreads; ++i) job.helperBuffers[i] = divided ? helpers[i].data() : nullptr;
#if defined(_WIN32)
    (void)failAt;  // the Win32 backend has no failing reads to offer
    FindConverter(source, storage, lofi)();
#else
    platform::SetFileReadFailure(failAt);
    FindConverter(source, storage, lofi)();
    platform::SetFileReadFailure(-1);
#endif
    r.positionAfter = platform::FileSeek(job.file, 0, platform::kSeekCurrent);
    platform::FileClose(job.file);
    for (uint8_t*& b : job.helperBuffers) b = nullptr;
    r.peak = job.peak;
    r.written = job.written;
    r.bytesRead = job.bytesRead;
    return r;
  };
  const int32_t kLofi[] = {1, 1, 2, 4, 8, 16};
  uint32_t y = 99;
  auto next = [&y](uint32_t n) {
    y = y * 1103515245u + 12345u;
    return (y >> 8) % n;
  };
  const unsigned int saved = _mm_getcsr();
  for (int32_t call = 0; call < 96; ++call) {
    const SourceFormat source = SourceFormat(call % 4);
    const StorageType storage = StorageType((call / 4) % 2);
    const int32_t layout = (call / 8) % 3;  // mono, split, mixed
    const int32_t lofi = kLofi[next(6)];
    const int32_t channels = layout == 0 ? 1 : 2;
    const uint32_t bytesPerFrame = BytesPerSampleOf(source) * uint32_t(channels);
    const uint32_t block = BlockBytesOf(source);
    uint32_t dataBytes = kDividedBytes + next(2 << 20);
    if (call % 6 == 0) dataBytes = (dataBytes / block) * block;  // whole blocks only
    if (call % 6 == 1) dataBytes = dataBytes / bytesPerFrame * bytesPerFrame;
    const uint32_t start = next(fileBytes - dataBytes);
    const uint32_t values = dataBytes / BytesPerSampleOf(source) / uint32_t(lofi);
    const int32_t rightOffset = layout == 1 ? int32_t(values / 2 + 1) : 0;
    const uint32_t capacity = values + 5 + uint32_t(rightOffset);
    const bool gain = next(2) == 0;
    // Every fourth call a read failure: at a block's start or inside a block, of any thread's
    // blocks.
    int64_t failAt = -1;
#if !defined(_WIN32)
    if (call % 4 == 3) {
      const uint32_t blocks = (dataBytes + block - 1) / block;
      const uint32_t k = call % 8 == 3 ? blocks - 1 : next(blocks);  // the last block now and then
      const uint32_t inBlock = k + 1 < blocks ? block : dataBytes - k * block;
      failAt = int64_t(start) + int64_t(k) * block + (next(2) == 0 ? 0 : 1 + next(inBlock - 1));
    }
#endif
    if (call % 5 == 2) _mm_setcsr((saved & ~0x6000u) | 0x2000u | 0x8040u);  // round down, flush to zero
    const Run d =
        run(true, source, storage, lofi, channels, layout == 1, start, dataBytes, rightOffset, capacity, gain, failAt);
    const Run o =
        run(false, source, storage, lofi, channels, layout == 1, start, dataBytes, rightOffset, capacity, gain, failAt);
    _mm_setcsr(saved);
    const std::string what = "call " + std::to_string(call) + ": source " + std::to_string(source) + ", storage " +
                             std::to_string(storage) + ", LoFi " + std::to_string(lofi) + ", layout " +
                             std::to_string(layout) + ", " + std::to_string(dataBytes) + " bytes from " +
                             std::to_string(start) + ", failing at " + std::to_string(failAt);
    ASSERT_EQ(d.written, o.written) << what;
    ASSERT_EQ(d.bytesRead, o.bytesRead) << what;
    ASSERT_EQ(d.positionAfter, o.positionAfter) << what;
    ASSERT_EQ(o.positionAfter, int64_t(start) + o.bytesRead) << what;
    if (failAt < 0) {
      ASSERT_EQ(o.bytesRead, dataBytes) << what;
      ASSERT_TRUE(d.out == o.out) << what;
    } else {
      ASSERT_LT(o.bytesRead, dataBytes) << what;
      // The values written agree; what lies behind them the reader clears (a divided run may
      // have converted blocks there before the failure came to light).
      const size_t element = storage == kStorageFloat ? 4 : 2;
      const size_t n = size_t(o.written) * element;
      ASSERT_EQ(std::memcmp(d.out.data(), o.out.data(), n), 0) << what;
      if (layout == 1) {
        ASSERT_EQ(std::memcmp(d.out.data() + rightOffset * element, o.out.data() + rightOffset * element, n), 0)
            << what;
      }
    }
    ASSERT_EQ(std::memcmp(&d.peak, &o.peak, sizeof d.peak), 0) << what << ": peak " << d.peak << " / " << o.peak;
    if (!gain) {
      ASSERT_EQ(d.peak, -7.0) << what;
    }
  }
}

}  // namespace
