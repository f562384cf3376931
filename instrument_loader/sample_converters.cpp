// The forty sample converters, written once as a template over source, storage and LoFi factor.
#include "instrument_loader/sample_converters.h"

#include <emmintrin.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "platform/file.h"
#include "platform/thread.h"

namespace zq {
namespace loader {
namespace {

ConversionJob g_job;
bool g_vector_paths = true;

// ---- Sources: decoding one little-endian sample, and the sum type of a group ----
template <SourceFormat S>
struct Source;
template <>
struct Source<kSourcePcm16> {
  typedef int32_t Sum;  // 32 samples of 16 bits fit easily
  static Sum Decode(const uint8_t* p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
};
template <>
struct Source<kSourcePcm24> {
  typedef int64_t Sum;
  static Sum Decode(const uint8_t* p) {
    // b0, b1, b2 in bits 8-31; the sign comes from b2.
    const uint32_t bits = (uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24);
    return static_cast<int32_t>(bits);
  }
};
template <>
struct Source<kSourcePcm32> {
  typedef int64_t Sum;
  static Sum Decode(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
};
template <>
struct Source<kSourceFloat32> {
  typedef double Sum;
  static Sum Decode(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
  }
};

// ---- Scale factor K by source and storage (double constants) ----
template <SourceFormat S, StorageType T>
constexpr double ScaleK();
template <>
constexpr double ScaleK<kSourcePcm16, kStorageFloat>() {
  return 0.99998 / 32768.0;
}
template <>
constexpr double ScaleK<kSourcePcm24, kStorageFloat>() {
  return 0.99998 / 2147483648.0;
}
template <>
constexpr double ScaleK<kSourcePcm32, kStorageFloat>() {
  return 0.99998 / 2147483648.0;
}
template <>
constexpr double ScaleK<kSourceFloat32, kStorageFloat>() {
  return 1.0;
}
template <>
constexpr double ScaleK<kSourcePcm16, kStorage16>() {
  return 1.0;
}
template <>
constexpr double ScaleK<kSourcePcm24, kStorage16>() {
  return 32767.0 / 2147483648.0;
}
template <>
constexpr double ScaleK<kSourcePcm32, kStorage16>() {
  return 32767.0 / 2147483648.0;
}
template <>
constexpr double ScaleK<kSourceFloat32, kStorage16>() {
  return 32767.0;
}

// ---- Storage: one conversion of the scaled value ----
template <StorageType T>
struct Storage;
template <>
struct Storage<kStorageFloat> {
  typedef float Element;
  template <bool Limit>
  static Element Store(double v) {
    return static_cast<float>(v);
  }
};
template <>
struct Storage<kStorage16> {
  typedef int16_t Element;
  // Integer sources never leave the 16-bit range (their K keeps full scale at 32767), so their
  // values go straight to the SSE conversion, which rounds ties to even under the rounding
  // mode the conversion sets; float sources are limited first.
  template <bool Limit>
  static Element Store(double v) {
    if (Limit) return RoundTo16(v);
    return static_cast<int16_t>(_mm_cvtsd_si32(_mm_set_sd(v)));
  }
};

enum Layout { kMono, kSplit, kMix };

// Converts the groups of one block; answers the largest magnitude seen (when measuring).
template <SourceFormat S, StorageType T, int N, Layout L, bool MeasurePeak>
double ConvertBlock(const uint8_t* in, uint32_t groups, typename Storage<T>::Element* left,
                    typename Storage<T>::Element* right, double factor) {
  typedef typename Source<S>::Sum Sum;
  constexpr bool kLimit = S == kSourceFloat32;
  constexpr uint32_t kBytesPerSample = BytesPerSampleOf(S);
  constexpr uint32_t kChannels = L == kMono ? 1 : 2;
  constexpr uint32_t kGroupBytes = N * kChannels * kBytesPerSample;
  double largest = 0.0;
  for (uint32_t g = 0; g < groups; ++g, in += kGroupBytes) {
    if (L == kSplit) {
      Sum sumL = 0, sumR = 0;
      for (int i = 0; i < N; ++i) {
        sumL += Source<S>::Decode(in + (2 * i) * kBytesPerSample);
        sumR += Source<S>::Decode(in + (2 * i + 1) * kBytesPerSample);
      }
      const double vL = static_cast<double>(sumL) * factor;
      const double vR = static_cast<double>(sumR) * factor;
      left[g] = Storage<T>::template Store<kLimit>(vL);
      right[g] = Storage<T>::template Store<kLimit>(vR);
      if (MeasurePeak) {
        const double aL = std::fabs(vL), aR = std::fabs(vR);
        if (aL > largest) largest = aL;
        if (aR > largest) largest = aR;
      }
    } else {
      Sum sum = 0;
      for (uint32_t i = 0; i < N * kChannels; ++i) sum += Source<S>::Decode(in + i * kBytesPerSample);
      const double v = static_cast<double>(sum) * factor;
      left[g] = Storage<T>::template Store<kLimit>(v);
      if (MeasurePeak) {
        const double a = std::fabs(v);
        if (a > largest) largest = a;
      }
    }
  }
  return largest;
}

// The common case of 16-bit data into float storage without LoFi, four values at a time with
// the same arithmetic as the general loop (exact int to double, one multiply, one rounding).
template <bool MeasurePeak>
inline void Store4(__m128i ints, __m128d factor, float* out, __m128d& largest) {
  const __m128d lo = _mm_mul_pd(_mm_cvtepi32_pd(ints), factor);
  const __m128d hi = _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(ints, ints)), factor);
  _mm_storeu_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  if (MeasurePeak) {
    const __m128d sign = _mm_set1_pd(-0.0);
    largest = _mm_max_pd(largest, _mm_max_pd(_mm_andnot_pd(sign, lo), _mm_andnot_pd(sign, hi)));
  }
}

inline double Largest(__m128d v) {
  double a[2];
  _mm_storeu_pd(a, v);
  return a[0] > a[1] ? a[0] : a[1];
}

template <Layout L, bool MeasurePeak>
uint32_t ConvertPcm16ToFloatFast(const uint8_t* in, uint32_t groups, float* left, float* right, double factor,
                                 double* largestOut) {
  const __m128d f = _mm_set1_pd(factor);
  __m128d largest = _mm_setzero_pd();
  uint32_t g = 0;
  if (L == kMono) {
    for (; g + 8 <= groups; g += 8) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * g));
      Store4<MeasurePeak>(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16), f, left + g, largest);
      Store4<MeasurePeak>(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16), f, left + g + 4, largest);
    }
  } else {
    for (; g + 4 <= groups; g += 4) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * g));
      Store4<MeasurePeak>(_mm_srai_epi32(_mm_slli_epi32(x, 16), 16), f, left + g, largest);
      Store4<MeasurePeak>(_mm_srai_epi32(x, 16), f, right + g, largest);
    }
  }
  *largestOut = Largest(largest);
  return g;
}

// 16-bit data into 16-bit storage without LoFi: each value is its sample (times 1, rounded, which
// keeps it), so the vector path copies, or sorts the two channels apart; the peak is the largest
// magnitude of the samples, as the general loop finds it.
template <Layout L, bool MeasurePeak>
uint32_t ConvertPcm16To16Fast(const uint8_t* in, uint32_t groups, int16_t* left, int16_t* right, double* largestOut) {
  __m128i most = _mm_set1_epi16(0), least = _mm_set1_epi16(0);
  uint32_t g = 0;
  if (L == kMono) {
    for (; g + 8 <= groups; g += 8) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * g));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(left + g), x);
      if (MeasurePeak) {
        most = _mm_max_epi16(most, x);
        least = _mm_min_epi16(least, x);
      }
    }
  } else {
    for (; g + 8 <= groups; g += 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * g));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * g + 16));
      // The left sample of each frame is its low half, the right its high half; both fit 16
      // bits, so the saturating pack keeps them.
      const __m128i l =
          _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
      const __m128i r = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(left + g), l);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(right + g), r);
      if (MeasurePeak) {
        most = _mm_max_epi16(most, _mm_max_epi16(l, r));
        least = _mm_min_epi16(least, _mm_min_epi16(l, r));
      }
    }
  }
  int32_t largest = 0;
  if (MeasurePeak) {
    int16_t hi[8], lo[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hi), most);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), least);
    for (int i = 0; i < 8; ++i) {
      if (hi[i] > largest) largest = hi[i];
      if (-int32_t(lo[i]) > largest) largest = -int32_t(lo[i]);
    }
  }
  *largestOut = largest;
  return g;
}

// The 24-bit sample at p in bits 8-31, from the four bytes at p (the fourth shifted out).
inline int32_t Pcm24At(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(v << 8);
}

// 24-bit data into float storage without LoFi, four values at a time with the arithmetic of the
// general loop. Each sample is read as four bytes, so the last whole group is left to that loop
// (no byte behind the data is read).
template <Layout L, bool MeasurePeak>
uint32_t ConvertPcm24ToFloatFast(const uint8_t* in, uint32_t groups, float* left, float* right, double factor,
                                 double* largestOut) {
  const __m128d f = _mm_set1_pd(factor);
  __m128d largest = _mm_setzero_pd();
  uint32_t g = 0;
  if (L == kMono) {
    for (; g + 5 <= groups; g += 4) {
      const uint8_t* p = in + 3 * g;
      Store4<MeasurePeak>(_mm_set_epi32(Pcm24At(p + 9), Pcm24At(p + 6), Pcm24At(p + 3), Pcm24At(p)), f, left + g,
                          largest);
    }
  } else {
    for (; g + 5 <= groups; g += 4) {
      const uint8_t* p = in + 6 * g;
      Store4<MeasurePeak>(_mm_set_epi32(Pcm24At(p + 18), Pcm24At(p + 12), Pcm24At(p + 6), Pcm24At(p)), f, left + g,
                          largest);
      Store4<MeasurePeak>(_mm_set_epi32(Pcm24At(p + 21), Pcm24At(p + 15), Pcm24At(p + 9), Pcm24At(p + 3)), f, right + g,
                          largest);
    }
  }
  *largestOut = Largest(largest);
  return g;
}

// Reads up to count bytes, continuing after short reads; stops at the end of the file or an error.
uint32_t ReadFully(platform::FileHandle file, uint8_t* buffer, uint32_t count) {
  uint32_t got = 0;
  while (got < count) {
    const int32_t r = platform::FileRead(file, buffer + got, count - got);
    if (r <= 0) break;
    got += static_cast<uint32_t>(r);
  }
  return got;
}

// The same from the file's byte offset on, for either thread of a divided conversion.
uint32_t ReadFullyAt(platform::FileHandle file, int64_t offset, uint8_t* buffer, uint32_t count) {
  uint32_t got = 0;
  while (got < count) {
    const int64_t at = offset + got;
    if (at > INT32_MAX) break;
    const int32_t r = platform::FileReadAt(file, static_cast<int32_t>(at), buffer + got, count - got);
    if (r <= 0) break;
    got += static_cast<uint32_t>(r);
  }
  return got;
}

// One call's conversion. The data is read and converted block by block: in order by the calling
// thread, or, for long data, by it and kHelperThreads more, each reading and converting every
// third block with its own buffer (the threads' reads overlap each other's conversions, and
// each converts the block it has just read while it is still in its own cache).
// A block's values depend only on its own bytes and its output position, which is the block's
// index times the groups of a whole block, so both ways store the same elements and peak.
template <SourceFormat S, StorageType T, int N, Layout L, bool MeasurePeak>
class Conversion {
 public:
  typedef typename Storage<T>::Element Element;
  static constexpr uint32_t kBytesPerSample = BytesPerSampleOf(S);
  static constexpr uint32_t kChannels = L == kMono ? 1 : 2;
  static constexpr uint32_t kGroupBytes = N * kChannels * kBytesPerSample;
  static constexpr uint32_t kBlock = BlockBytesOf(S);
  static_assert(kBlock % kGroupBytes == 0, "a group never straddles two blocks");
  static_assert(kBlock + kGroupBytes <= kReadBufferBytes, "room for the zero completion");

  explicit Conversion(ConversionJob& job)
      : job_(job),
        // Samples summed per value: N, or 2N for a mix (a power of two, so the quotient is exact).
        factor_(ScaleK<S, T>() / static_cast<double>(L == kMix ? 2 * N : N)),
        samples_(static_cast<Element*>(job.samples)),
        right_offset_(L == kSplit ? static_cast<uint32_t>(job.rightOffset) : 0u),
        // Positions the sample area can take per channel (the reader sizes it so this never binds).
        limit_(job.capacity > right_offset_ ? job.capacity - right_offset_ : 0u) {}

  void Run() {
    if (!RunDivided()) RunInOrder();
    job_.written = written_;
    job_.bytesRead = bytes_read_;
    if (MeasurePeak) job_.peak = static_cast<double>(static_cast<float>(largest_));
  }

 private:
  static constexpr uint32_t kThreads = kHelperThreads + 1;

  // One thread's share of a divided conversion: the blocks first, first + kThreads, ...
  struct Share {
    const Conversion* conversion;
    uint8_t* buffer;
    int64_t start;  // file offset of the first data byte
    uint32_t first;
    uint32_t end = 0;  // behind the last output position written
    double largest = 0.0;
    bool whole = true;  // every block of the share was read whole
  };

  // Converts the c bytes of one block, read into buffer, from output position on; answers the
  // groups stored (per channel) and keeps the largest magnitude in largest.
  uint32_t ConvertRead(uint8_t* buffer, uint32_t c, uint32_t position, double& largest) const {
    if (N > 1 && c < kBlock) std::memset(buffer + c, 0, kGroupBytes);  // zero completion
    uint32_t groups = N > 1 ? (c + kGroupBytes - 1) / kGroupBytes : c / kGroupBytes;
    if (position >= limit_) return 0;
    if (groups > limit_ - position) groups = limit_ - position;
    Element* const left = samples_ + position;
    Element* const right = samples_ + right_offset_ + position;
    double blockLargest = 0.0;
    uint32_t done = 0;
    if constexpr (N == 1 && L != kMix) {
      if (g_vector_paths) {
        if constexpr (S == kSourcePcm16 && T == kStorageFloat)
          done = ConvertPcm16ToFloatFast<L, MeasurePeak>(buffer, groups, left, right, factor_, &blockLargest);
        else if constexpr (S == kSourcePcm16 && T == kStorage16)
          done = ConvertPcm16To16Fast<L, MeasurePeak>(buffer, groups, left, right, &blockLargest);
        else if constexpr (S == kSourcePcm24 && T == kStorageFloat)
          done = ConvertPcm24ToFloatFast<L, MeasurePeak>(buffer, groups, left, right, factor_, &blockLargest);
      }
    }
    const double restLargest = ConvertBlock<S, T, N, L, MeasurePeak>(buffer + done * kGroupBytes, groups - done,
                                                                     left + done, right + done, factor_);
    if (restLargest > blockLargest) blockLargest = restLargest;
    if (blockLargest > largest) largest = blockLargest;
    return groups;
  }

  void RunInOrder() {
    uint32_t position = 0;
    uint32_t remaining = job_.dataBytes;
    double largest = 0.0;
    while (remaining > 0) {
      const uint32_t want = remaining < kBlock ? remaining : kBlock;
      const uint32_t c = ReadFully(job_.file, job_.readBuffer, want);
      remaining -= c;
      if (c == 0) break;
      position += ConvertRead(job_.readBuffer, c, position, largest);
      if (c < want) break;  // the file ended or failed: what was not converted stays for the reader
    }
    written_ = position;
    bytes_read_ = job_.dataBytes - remaining;
    largest_ = largest;
  }

  void ConvertShare(Share& share) const {
    const uint32_t blocks = job_.dataBytes / kBlock + (job_.dataBytes % kBlock != 0 ? 1u : 0u);
    for (uint32_t k = share.first; k < blocks; k += kThreads) {
      const uint32_t from = k * kBlock;
      const uint32_t rest = job_.dataBytes - from;
      const uint32_t want = rest < kBlock ? rest : kBlock;
      const uint32_t c = ReadFullyAt(job_.file, share.start + from, share.buffer, want);
      if (c < want) {
        share.whole = false;
        return;
      }
      const uint32_t position = k * (kBlock / kGroupBytes);
      const uint32_t groups = ConvertRead(share.buffer, c, position, share.largest);
      if (groups > 0) share.end = position + groups;
    }
  }

  static void ConvertOtherShare(void* argument) {
    NearestRoundingScope rounding;  // each thread has its own rounding mode
    Share& share = *static_cast<Share*>(argument);
    share.conversion->ConvertShare(share);
  }

  // The divided conversion, for data of kDividedBytes or more when the reader lent the helpers'
  // buffers and the system reads parts of a file at once; false when it was not done (short
  // data, a helper thread that could not start, or a block that came short, as at a read
  // error), and then the conversion runs in order from the data's start, storing every value
  // again.
  bool RunDivided() {
    if (!platform::kReadsAtOffsetsOverlap || job_.dataBytes < kDividedBytes) return false;
    for (uint8_t* buffer : job_.helperBuffers)
      if (buffer == nullptr) return false;
    const int32_t start = platform::FileSeek(job_.file, 0, platform::kSeekCurrent);
    if (start < 0) return false;
    Share shares[kThreads] = {{this, job_.readBuffer, start, 0}};
    for (uint32_t i = 1; i < kThreads; ++i) shares[i] = Share{this, job_.helperBuffers[i - 1], start, i};
    platform::Thread helpers[kHelperThreads];
    bool started = true;
    for (uint32_t i = 0; i < kHelperThreads && started; ++i)
      started = helpers[i].Start(&ConvertOtherShare, &shares[i + 1]);
    if (started) ConvertShare(shares[0]);
    bool whole = started;
    uint32_t end = 0;
    double largest = 0.0;
    for (uint32_t i = 0; i < kThreads; ++i) {
      if (i > 0) helpers[i - 1].Join();  // a thread that never started has nothing to join
      whole = whole && shares[i].whole;
      if (shares[i].end > end) end = shares[i].end;
      if (shares[i].largest > largest) largest = shares[i].largest;
    }
    const int64_t behind = int64_t(start) + job_.dataBytes;
    if (whole && behind <= INT32_MAX &&
        platform::FileSeek(job_.file, static_cast<int32_t>(behind), platform::kSeekBegin) == behind) {
      written_ = end;
      bytes_read_ = job_.dataBytes;
      largest_ = largest;
      return true;
    }
    // In order, the conversion stops at the first short block and leaves the file behind what
    // it read. Elements the divided run stored behind where that stops are cleared by the
    // reader with every element the conversion did not write.
    platform::FileSeek(job_.file, start, platform::kSeekBegin);
    return false;
  }

  ConversionJob& job_;
  const double factor_;
  Element* const samples_;
  const uint32_t right_offset_;
  const uint32_t limit_;
  uint32_t written_ = 0;
  uint32_t bytes_read_ = 0;
  double largest_ = 0.0;
};

template <SourceFormat S, StorageType T, int N, Layout L, bool MeasurePeak>
void RunConversion(ConversionJob& job) {
  Conversion<S, T, N, L, MeasurePeak>(job).Run();
}

template <SourceFormat S, StorageType T, int N>
void Convert() {
  ConversionJob& job = g_job;
  NearestRoundingScope rounding;
  const bool peak = job.gain != 0.0f;
  if (job.channels == 1) {
    peak ? RunConversion<S, T, N, kMono, true>(job) : RunConversion<S, T, N, kMono, false>(job);
  } else if (job.splitStereo != 0) {
    peak ? RunConversion<S, T, N, kSplit, true>(job) : RunConversion<S, T, N, kSplit, false>(job);
  } else {
    peak ? RunConversion<S, T, N, kMix, true>(job) : RunConversion<S, T, N, kMix, false>(job);
  }
}

#define ZQ_CONVERTER_ROW(S, T) \
  { &Convert<S, T, 1>, &Convert<S, T, 2>, &Convert<S, T, 4>, &Convert<S, T, 8>, &Convert<S, T, 16> }

// By storage, then source, then LoFi 1, 2, 4, 8, 16.
const SampleConverter kConverters[2][4][5] = {
    {ZQ_CONVERTER_ROW(kSourcePcm16, kStorageFloat), ZQ_CONVERTER_ROW(kSourcePcm24, kStorageFloat),
     ZQ_CONVERTER_ROW(kSourcePcm32, kStorageFloat), ZQ_CONVERTER_ROW(kSourceFloat32, kStorageFloat)},
    {ZQ_CONVERTER_ROW(kSourcePcm16, kStorage16), ZQ_CONVERTER_ROW(kSourcePcm24, kStorage16),
     ZQ_CONVERTER_ROW(kSourcePcm32, kStorage16), ZQ_CONVERTER_ROW(kSourceFloat32, kStorage16)},
};

}  // namespace

ConversionJob& TheConversionJob() { return g_job; }

void SetVectorPaths(bool on) { g_vector_paths = on; }

SampleConverter FindConverter(SourceFormat source, StorageType storage, int32_t lofi) {
  int column;
  switch (lofi) {
    case 1: column = 0; break;
    case 2: column = 1; break;
    case 4: column = 2; break;
    case 8: column = 3; break;
    case 16: column = 4; break;
    default: return nullptr;
  }
  if (source < kSourcePcm16 || source > kSourceFloat32) return nullptr;
  if (storage != kStorageFloat && storage != kStorage16) return nullptr;
  return kConverters[storage][source][column];
}

}  // namespace loader
}  // namespace zq
