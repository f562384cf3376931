// The ".ZQi" reader: magic and header, then one entry per slot, each a run of chunks around the
// sample data; every size in the file is checked against the file and the buffers it goes into.
#include "instrument_loader/instrument_reader.h"

#include <cstdlib>
#include <cstring>

#include "instrument_loader/loader_state.h"
#include "instrument_loader/race_marks.h"
#include "instrument_loader/sample_converters.h"
#include "platform/file.h"
#include "platform/memory.h"

namespace zq {
namespace loader {

using instrument::SampleHeader;
using instrument::SlotInfo;

namespace {

std::atomic<int32_t> g_load_lock{kLockFree};
std::atomic<uint32_t> g_dropped_claims{0};

constexpr uint32_t kContentBytes = 32768;
constexpr uint32_t kReadAlignment = 64;
constexpr int32_t kUnset = -1;

inline uint32_t FourCC(const char* id) {
  return uint32_t(uint8_t(id[0])) | (uint32_t(uint8_t(id[1])) << 8) | (uint32_t(uint8_t(id[2])) << 16) |
         (uint32_t(uint8_t(id[3])) << 24);
}
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int16_t Le16(const uint8_t* p) { return static_cast<int16_t>(uint16_t(p[0] | (p[1] << 8))); }

const uint32_t kIdZQik = FourCC("ZQik");
const uint32_t kIdZQi2 = FourCC("ZQi2");
const uint32_t kIdZQWv = FourCC("ZQWv");
const uint32_t kIdInfo = FourCC("Info");
const uint32_t kIdFmt = FourCC("fmt ");
const uint32_t kIdData = FourCC("data");
const uint32_t kIdSnam = FourCC("Snam");
const uint32_t kIdZQlp = FourCC("ZQlp");
const uint32_t kIdSmpl = FourCC("smpl");
const uint32_t kIdZQch = FourCC("ZQch");

inline uintptr_t AddressOf(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A sample area as the reader allocates it: a tag with the size the system granted, then the
// SampleHeader, then the elements. The tag's 24 bytes put the elements of an area that starts
// at a 16-byte boundary on one too.
struct AreaTag {
  uint32_t granted;
  uint32_t unused[5];
};
static_assert(sizeof(AreaTag) == 24, "AreaTag");
constexpr size_t kAreaLead = sizeof(AreaTag) + sizeof(SampleHeader);

inline uint8_t* AreaOfSamples(uint32_t samples) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(samples)) - kAreaLead;
}

void FreeArea(uint8_t* area) { platform::FreeArea(area, reinterpret_cast<const AreaTag*>(area)->granted); }

// An area that a load took from the slots before it: it serves a sample of the new instrument
// that needs no more than it holds, and not less than half of it; what no sample took is freed
// when the load ends, after the new instrument is in place.
struct SpareArea {
  uint8_t* area;
  uint32_t granted;
};

// Process-wide reader state, touched only by the lock holder.
struct ReaderState {
  LoadRequest request;
  platform::FileHandle file = platform::kFileError;
  int64_t fileSize = 0;
  int64_t position = 0;
  uint8_t head[12];
  uint8_t content[kContentBytes];
  uint32_t contentBytes = 0;  // how much of the last chunk's content is in the buffer
  // The sample data is read into this buffer at the offset that gives each byte the place its
  // file position has in a cache line: the system's copy out of its file cache then runs with
  // source and destination at the same alignment (a destination a few bytes off the source's
  // page offset makes that copy several times slower).
  alignas(kReadAlignment) uint8_t readBuffer[kReadBufferBytes + kReadAlignment];
  // The buffers of the helper threads that convert long sample data, used the same way.
  alignas(kReadAlignment) uint8_t helperBuffers[kHelperThreads][kReadBufferBytes + kReadAlignment];
  // The current entry's point values.
  int32_t playStart, playEnd, loopStart, loopEnd, extraWord, modeWord;
  bool loopFromSmpl;
  // The areas of the previous instrument that no sample of this load has taken yet.
  SpareArea spares[instrument::kSlotCount];
  int32_t spareCount = 0;
};
ReaderState g_reader;

void ResetPoints(ReaderState& r) {
  r.playStart = r.playEnd = r.loopStart = r.loopEnd = kUnset;
  r.modeWord = instrument::kPlayModeNoLoop;
  r.extraWord = 0;
  r.loopFromSmpl = false;
}

uint32_t Read(ReaderState& r, void* buffer, uint32_t count) {
  uint32_t got = 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (got < count) {
    const int32_t n = platform::FileRead(r.file, out + got, count - got);
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  r.position += got;
  return got;
}

void SeekTo(ReaderState& r, int64_t position) {
  if (position > r.fileSize) position = r.fileSize;
  if (position < 0) position = 0;
  platform::FileSeek(r.file, static_cast<int32_t>(position), platform::kSeekBegin);
  r.position = position;
}

// Reads a chunk's content into the content buffer, up to its size; the rest is skipped. False
// when the file does not hold the whole content.
bool ReadChunkContent(ReaderState& r, uint32_t size) {
  r.contentBytes = 0;
  if (static_cast<int64_t>(size) > r.fileSize - r.position) {
    SeekTo(r, r.fileSize);
    return false;
  }
  const uint32_t take = size < kContentBytes ? size : kContentBytes;
  if (Read(r, r.content, take) < take) return false;
  r.contentBytes = take;
  if (take < size) SeekTo(r, r.position + (size - take));
  return true;
}

void ReadSampleName(ReaderState& r, char* name) {
  const uint32_t limit =
      r.contentBytes < uint32_t(instrument::kTextBytes - 1) ? r.contentBytes : uint32_t(instrument::kTextBytes - 1);
  uint32_t n = 0;
  while (n < limit && r.content[n] != 0) {
    name[n] = static_cast<char>(r.content[n]);
    ++n;
  }
  name[n] = 0;
}

void ReadLoopChunk(ReaderState& r) {
  if (r.contentBytes < 24) return;  // too short to hold the six words
  r.playStart = static_cast<int32_t>(Le32(r.content + 0));
  r.playEnd = static_cast<int32_t>(Le32(r.content + 4));
  r.loopStart = static_cast<int32_t>(Le32(r.content + 8));
  r.loopEnd = static_cast<int32_t>(Le32(r.content + 12));
  r.extraWord = static_cast<int32_t>(Le32(r.content + 16));
  r.modeWord = static_cast<int32_t>(Le32(r.content + 20));
  r.loopFromSmpl = false;
}

void ReadSmplChunk(ReaderState& r) {
  if (r.contentBytes < 56) return;  // too short to hold the first loop
  if (r.loopStart != kUnset || Le32(r.content + 28) == 0) return;
  const int64_t start = static_cast<int32_t>(Le32(r.content + 44));
  const int64_t end = static_cast<int64_t>(static_cast<int32_t>(Le32(r.content + 48))) + 1;  // inclusive end
  if (!(end > start + 1) || end > INT32_MAX) {
    r.loopStart = r.loopEnd = kUnset;
    return;
  }
  r.loopStart = static_cast<int32_t>(start);
  r.loopEnd = static_cast<int32_t>(end);
  r.modeWord = static_cast<int32_t>(instrument::kPlayModeLoop |
                                    ((Le32(r.content + 40) & 1u) ? instrument::kPlayModeAlternating : 0u));
  r.extraWord = static_cast<int32_t>(Le32(r.content + 52));
  r.loopFromSmpl = true;
}

void HandlePointChunks(ReaderState& r, uint32_t id, char* name) {
  if (id == kIdZQlp)
    ReadLoopChunk(r);
  else if (id == kIdSmpl)
    ReadSmplChunk(r);
  else if (id == kIdSnam)
    ReadSampleName(r, name);
}

// The previous instrument's areas leave the buffer block for the spares of this load. No slot
// carries an id while a load runs, so no player reads them from here on.
void TakeOldAreas(ReaderState& r, uint32_t* bufferBlock) {
  r.spareCount = 0;
  for (int32_t i = 0; i < instrument::kSlotCount; ++i) {
    if (bufferBlock[i] == 0) continue;
    uint8_t* area = AreaOfSamples(bufferBlock[i]);
    r.spares[r.spareCount++] = SpareArea{area, reinterpret_cast<const AreaTag*>(area)->granted};
    bufferBlock[i] = 0;
  }
}

void FreeSpares(ReaderState& r) {
  for (int32_t i = 0; i < r.spareCount; ++i) FreeArea(r.spares[i].area);
  r.spareCount = 0;
}

// An area of at least bytes: the smallest spare that fits it and is not more than twice its
// size (its pages are mapped already), else a new one from the system (*fresh set). When the
// system has none, the spares are given back first and the allocation tried once more.
uint8_t* AreaFor(ReaderState& r, size_t bytes, bool* fresh) {
  int32_t best = -1;
  for (int32_t i = 0; i < r.spareCount; ++i) {
    const size_t granted = r.spares[i].granted;
    if (granted < bytes || granted / 2 > bytes) continue;
    if (best < 0 || granted < r.spares[best].granted) best = i;
  }
  if (best >= 0) {
    uint8_t* area = r.spares[best].area;
    r.spares[best] = r.spares[--r.spareCount];
    *fresh = false;
    return area;
  }
  *fresh = true;
  size_t granted = 0;
  void* area = platform::AllocateArea(bytes, &granted);
  if (area == nullptr && r.spareCount > 0) {
    FreeSpares(r);
    area = platform::AllocateArea(bytes, &granted);
  }
  if (area == nullptr) return nullptr;
  reinterpret_cast<AreaTag*>(area)->granted = static_cast<uint32_t>(granted);
  return static_cast<uint8_t*>(area);
}

int32_t Finish(ReaderState& r, int32_t result) {
  FreeSpares(r);  // what the new instrument did not reuse of the old one
  if (r.file != platform::kFileError) {
    platform::FileClose(r.file);
    r.file = platform::kFileError;
  }
  ReleaseLoadLock();
  return result;
}

enum EntryResult { kEntryComplete, kEntryFileEnded, kEntryFailed };

template <typename Element>
void WriteGuards(Element* e, bool split, int32_t rightOffset, int32_t P, int32_t F, int32_t loopStart) {
  if (split) {
    e[rightOffset - 1] = e[loopStart];
    e[P] = e[rightOffset + loopStart];
  } else {
    e[F] = e[loopStart];
  }
}

template <typename Element>
void ZeroRange(void* samples, uint32_t from, uint32_t to) {
  if (to > from) std::memset(static_cast<Element*>(samples) + from, 0, (to - from) * sizeof(Element));
}

EntryResult ReadSampleEntry(ReaderState& r, int32_t slot) {
  const LoadRequest& q = r.request;
  char* name = q.nameBlock + slot * instrument::kTextBytes;

  // Chunks up to "fmt ".
  uint32_t id, size;
  for (;;) {
    if (Read(r, r.head, 8) < 8) return kEntryFailed;
    id = Le32(r.head);
    size = Le32(r.head + 4);
    if (id == kIdFmt) break;
    if (!ReadChunkContent(r, size)) return kEntryFailed;
    HandlePointChunks(r, id, name);
  }
  // The 16-byte format is read whatever the size field says (a smaller field does not move the
  // next chunk); the rest of a longer chunk is skipped.
  if (size > 16 && static_cast<int64_t>(size) > r.fileSize - r.position) return kEntryFailed;
  uint8_t format[16];
  if (Read(r, format, 16) < 16) return kEntryFailed;
  if (size > 16) SeekTo(r, r.position + (size - 16));
  const int16_t formatTag = Le16(format + 0);
  const int16_t channelCount = Le16(format + 2);
  const uint32_t fileRate = Le32(format + 4);
  const int16_t bits = Le16(format + 14);
  if (channelCount > 2 || channelCount < 1) return kEntryFailed;
  if (formatTag != 1 && formatTag != 3) return kEntryFailed;

  // Chunks up to "data".
  for (;;) {
    if (Read(r, r.head, 8) < 8) return kEntryFailed;
    id = Le32(r.head);
    size = Le32(r.head + 4);
    if (id == kIdData) break;
    if (!ReadChunkContent(r, size)) return kEntryFailed;
    HandlePointChunks(r, id, name);
  }
  if (size == 0) return kEntryFailed;
  // A "data" chunk that runs past the end of the file loads what the file holds: the area is
  // never sized for more data than the file can still deliver.
  // (Never below 0, also when the file has grown behind the size taken at the start.)
  const int64_t available = r.position < r.fileSize ? r.fileSize - r.position : 0;
  const uint32_t dataBytes = static_cast<int64_t>(size) > available ? static_cast<uint32_t>(available) : size;

  SourceFormat source;
  if (formatTag == 1 && bits == 16)
    source = kSourcePcm16;
  else if (formatTag == 1 && bits == 24)
    source = kSourcePcm24;
  else if (formatTag == 1 && bits == 32)
    source = kSourcePcm32;
  else if (formatTag == 3 && bits == 32)
    source = kSourceFloat32;
  else
    return kEntryFailed;
  const bool store16 = source == kSourcePcm16 ? (q.ramStorage == kRamStorage16 || q.ramStorage == kRamStorageMixed)
                                              : q.ramStorage == kRamStorage16;
  // Sizes.
  const uint32_t lofi = static_cast<uint32_t>(q.lofi);
  const uint32_t P0 = (dataBytes / BytesPerSampleOf(source)) / lofi;
  const bool twoChannels = channelCount == 2;
  const bool split = twoChannels && q.stereoMode == kStereoModeStereo;
  int32_t rightOffset = 0;
  uint32_t P = P0;
  if (twoChannels) {
    if (split)
      rightOffset = static_cast<int32_t>(P0 / 2 + 1);
    else
      P = P0 / 2;
  }
  const uint32_t elementBytes = store16 ? 2u : 4u;
  const uint64_t capacity = uint64_t(P) + 5;  // five spare elements behind the values
  const uint64_t areaBytes = uint64_t(kAreaLead) + capacity * elementBytes;
  if (areaBytes > 0x7FFFFFF0u) return kEntryFailed;
  bool fresh = false;
  uint8_t* const block = AreaFor(r, static_cast<size_t>(areaBytes), &fresh);
  if (block == nullptr) return kEntryFailed;
  if (fresh) platform::PrefaultForWrite(block, static_cast<size_t>(areaBytes));  // written at once, below
  uint8_t* const area = block + sizeof(AreaTag);                                 // the SampleHeader
  instrument::initSampleHeader(reinterpret_cast<SampleHeader*>(area));
  void* samples = area + sizeof(SampleHeader);

  // Conversion.
  ConversionJob& job = TheConversionJob();
  job.file = r.file;
  job.dataBytes = dataBytes;
  job.readBuffer = r.readBuffer + static_cast<uint32_t>(r.position & (kReadAlignment - 1));
  for (uint32_t i = 0; i < kHelperThreads; ++i)
    job.helperBuffers[i] = r.helperBuffers[i] + static_cast<uint32_t>(r.position & (kReadAlignment - 1));
  job.samples = samples;
  job.channels = channelCount;
  job.splitStereo = split ? 1 : 0;
  job.rightOffset = rightOffset;
  job.gain = q.normaliseGain;
  job.capacity = static_cast<uint32_t>(capacity);
  job.written = 0;
  job.bytesRead = 0;
  FindConverter(source, store16 ? kStorage16 : kStorageFloat, q.lofi)();
  r.position += job.bytesRead;
  // Whatever the data did not fill (a short read, the odd stereo frame, the spare) is zero.
  const uint32_t cap = static_cast<uint32_t>(capacity);
  if (split) {
    const uint32_t ro = static_cast<uint32_t>(rightOffset);
    const uint32_t leftEnd = job.written < ro ? job.written : ro;
    if (store16) {
      ZeroRange<int16_t>(samples, leftEnd, ro);
      ZeroRange<int16_t>(samples, ro + job.written, cap);
    } else {
      ZeroRange<float>(samples, leftEnd, ro);
      ZeroRange<float>(samples, ro + job.written, cap);
    }
  } else {
    if (store16)
      ZeroRange<int16_t>(samples, job.written, cap);
    else
      ZeroRange<float>(samples, job.written, cap);
  }
  const bool fileShort = job.bytesRead < dataBytes;

  if (split) {
    if (store16)
      static_cast<int16_t*>(samples)[rightOffset - 1] = 0;
    else
      static_cast<float*>(samples)[rightOffset - 1] = 0.0f;
    P += 1;
  }
  if (q.normaliseGain != 0.0f && job.peak != 0.0) {
    NearestRoundingScope rounding;
    if (store16) {
      const double factor = (32766.0 / static_cast<double>(job.peak)) * static_cast<double>(q.normaliseGain);
      int16_t* e = static_cast<int16_t*>(samples);
      for (uint32_t i = 0; i < P; ++i) e[i] = RoundTo16(e[i] * factor);
    } else {
      const double factor = (0.99998 / static_cast<double>(job.peak)) * static_cast<double>(q.normaliseGain);
      float* e = static_cast<float*>(samples);
      for (uint32_t i = 0; i < P; ++i) e[i] = static_cast<float>(static_cast<double>(e[i]) * factor);
    }
  }

  // Trailing chunks, up to the next entry head or the end of the file.
  bool fileEnded = fileShort;
  while (!fileEnded) {
    if (Read(r, r.head, 8) < 8) {
      fileEnded = true;
      break;
    }
    id = Le32(r.head);
    size = Le32(r.head + 4);
    if (id == kIdZQWv) {
      SeekTo(r, r.position - 8);
      break;
    }
    if (!ReadChunkContent(r, size)) {
      fileEnded = true;
      break;
    }
    if (id == kIdZQch) {
      const uint32_t n = r.contentBytes < sizeof(SampleHeader) ? r.contentBytes : uint32_t(sizeof(SampleHeader));
      std::memcpy(area, r.content, n);
    } else {
      HandlePointChunks(r, id, name);
    }
  }

  // Finishing the slot.
  const uintptr_t base = AddressOf(samples);
  q.bufferBlock[slot] = static_cast<uint32_t>(base);
  SlotInfo& rec = q.slotBlock[slot];
  rec.samples = static_cast<uint32_t>(base);
  rec.rateRatio = static_cast<float>(fileRate) / q.hostSampleRate / static_cast<float>(q.lofi);
  int32_t F;
  if (split) {
    rec.rightOffset = rightOffset;
    F = static_cast<int32_t>(P / 2);
  } else {
    rec.rightOffset = 0;
    F = static_cast<int32_t>(P);
  }
  rec.frames = F;
  const int32_t N = q.lofi;
  int32_t mode = r.modeWord;
  if (r.loopFromSmpl && static_cast<int64_t>(r.loopEnd / N) + 1 >= F)
    mode = (mode & ~0xFF) | instrument::kPlayModeLoopToEnd;
  int32_t loopStart = r.loopStart == kUnset ? 0 : r.loopStart / N;
  int32_t loopEnd = r.loopEnd == kUnset ? F : r.loopEnd / N;
  if (loopStart < 0 || loopStart >= F || loopEnd < 1 || loopEnd > F || loopEnd <= loopStart) {
    mode = instrument::kPlayModeNoLoop;
    loopStart = 0;
    loopEnd = F;
  }
  int32_t playStart = r.playStart == kUnset ? 0 : r.playStart / N;
  int32_t playEnd = r.playEnd == kUnset ? F : r.playEnd / N;
  if (playStart < 0) playStart = 0;
  if (playStart > F) playStart = F;
  if (playEnd < playStart) playEnd = playStart;
  if (playEnd > F) playEnd = F;
  if ((mode & 0xFF) == 0) mode += instrument::kPlayModeLoop;
  const uint32_t s = elementBytes;
  rec.playStart = static_cast<uint32_t>(base + s * uint32_t(playStart));
  rec.playEnd = static_cast<uint32_t>(base + s * uint32_t(playEnd));
  rec.loopStart = static_cast<uint32_t>(base + s * uint32_t(loopStart));
  rec.loopEnd = static_cast<uint32_t>(base + s * uint32_t(loopEnd));
  rec.loopExtra = r.extraWord;
  rec.playMode =
      static_cast<int32_t>(static_cast<uint32_t>(mode) + (store16 ? uint32_t(instrument::kPlayMode16Bit) : 0u));
  if (store16)
    WriteGuards(static_cast<int16_t*>(samples), split, rightOffset, int32_t(P), F, loopStart);
  else
    WriteGuards(static_cast<float*>(samples), split, rightOffset, int32_t(P), F, loopStart);
  return fileEnded ? kEntryFileEnded : kEntryComplete;
}

}  // namespace

std::atomic<int32_t>& LoadLock() { return g_load_lock; }
std::atomic<uint32_t>& DroppedClaims() { return g_dropped_claims; }

bool ClaimLoadLock() {
  int32_t unlocked = kLockFree;
  if (!g_load_lock.compare_exchange_strong(unlocked, kLockClaimed)) return false;
  ZQ_HAPPENS_AFTER(&g_load_lock);
  return true;
}

bool HoldLoadLock() {
  int32_t unlocked = kLockFree;
  if (!g_load_lock.compare_exchange_strong(unlocked, kLockReading)) return false;
  ZQ_HAPPENS_AFTER(&g_load_lock);
  return true;
}

void FreeSampleAreas(uint32_t* bufferBlock) {
  if (bufferBlock == nullptr) return;
  for (int32_t i = 0; i < instrument::kSlotCount; ++i) {
    if (bufferBlock[i] != 0) {
      FreeArea(AreaOfSamples(bufferBlock[i]));
      bufferBlock[i] = 0;
    }
  }
}

int32_t loadInstrument(const LoadRequest& request) {
  if (request.claimEpoch != g_dropped_claims.load()) return kLoadFailed;  // its claim was dropped
  int32_t expected = kLockClaimed;
  if (!g_load_lock.compare_exchange_strong(expected, kLockReading)) return kLoadFailed;  // claim dropped
  ZQ_HAPPENS_AFTER(&g_load_lock);
  ReaderState& r = g_reader;
  r.request = request;
  r.file = platform::kFileError;
  const LoadRequest& q = r.request;
  if (q.fileBlock == nullptr || q.slotBlock == nullptr || q.bufferBlock == nullptr || q.nameBlock == nullptr ||
      q.instrumentBlock == nullptr)
    return Finish(r, kLoadFailed);
  TakeOldAreas(r, q.bufferBlock);
  if (FindConverter(kSourcePcm16, kStorageFloat, q.lofi) == nullptr) return Finish(r, kLoadFailed);

  char path[instrument::kTextBytes];
  std::memcpy(path, q.fileBlock, sizeof path);
  path[sizeof path - 1] = 0;
  r.file = platform::FileOpenRead(path);
  if (r.file == platform::kFileError) return Finish(r, kLoadFailed);
  const int32_t end = platform::FileSeek(r.file, 0, platform::kSeekEnd);
  if (end < 0 || platform::FileSeek(r.file, 0, platform::kSeekBegin) != 0) return Finish(r, kLoadFailed);
  r.fileSize = end;
  r.position = 0;

  uint8_t magic[4];
  if (Read(r, magic, 4) < 4) return Finish(r, kLoadFailed);
  const uint32_t m = Le32(magic);
  instrument::InstrumentBlock* block = q.instrumentBlock;
  if (m == kIdZQik) {
    Read(r, block->header.bytes, instrument::kZoneHeaderBytes);  // a short header keeps the rest
    block->kind = instrument::kKindZone;
  } else if (m == kIdZQi2) {
    Read(r, block->header.bytes, instrument::kKeyMapHeaderBytes);
    block->kind = instrument::kKindKeyMap;
  } else {
    return Finish(r, kLoadFailed);
  }

  for (int32_t slot = 0; slot < instrument::kSlotCount; ++slot) {
    ResetPoints(r);
    if (Read(r, r.head, 12) < 12) return Finish(r, kLoadFailed);
    if (Le32(r.head + 8) != kIdInfo) return Finish(r, kLoadFailed);
    const int32_t entryCode = static_cast<int32_t>(Le32(r.head + 4));
    if (entryCode == 0) continue;
    if (entryCode == -1) return Finish(r, kLoadOk);
    const EntryResult result = ReadSampleEntry(r, slot);
    if (result == kEntryFailed) return Finish(r, kLoadFailed);
    if (result == kEntryFileEnded) return Finish(r, kLoadOk);
  }
  return Finish(r, kLoadOk);  // every slot used: entries beyond the last slot are not read
}

}  // namespace loader
}  // namespace zq
