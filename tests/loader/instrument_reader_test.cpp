// The instrument-file reader on hand-built files: slots, loops, layouts, storage, failures and
// hostile sizes.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/instrument/layout.h"
#include "instrument_loader/instrument_reader.h"
#include "platform/file.h"
#include "zqi_fixture.h"

namespace {

using namespace zq::instrument;
using zq::loader::LoadLock;
using zq::loader::LoadRequest;
using zqfixture::Bytes;
using zqfixture::Pcm16;
using zqfixture::Pcm24;
using zqfixture::Zqi;

// The six blocks as the loader module prepares them before a load.
struct Blocks {
  IdentityBlock identity{};
  std::vector<SlotInfo> slots = std::vector<SlotInfo>(kSlotRecordCount);
  std::vector<uint32_t> buffers = std::vector<uint32_t>(kBufferElements, 0);
  std::vector<char> names = std::vector<char>(kSlotCount * kTextBytes, 0);
  char file[kTextBytes] = {};
  InstrumentBlock instrument{};

  Blocks() {
    std::memset(slots.data(), 0xFF, slots.size() * sizeof(SlotInfo));
    for (int i = 0; i < kSlotCount; ++i) std::strcpy(Name(i), kEmptySlotName);
  }
  ~Blocks() { zq::loader::FreeSampleAreas(buffers.data()); }
  char* Name(int slot) { return names.data() + slot * kTextBytes; }

  LoadRequest Request(const std::string& path, int32_t storage = 0, int32_t lofi = 1, int32_t stereo = 1,
                      float gain = 0.0f, float hostRate = 44100.0f) {
    std::memset(file, 0, sizeof file);
    std::strncpy(file, path.c_str(), sizeof file - 1);
    instrument.kind = 0;
    return LoadRequest{file,   slots.data(), buffers.data(), gain,        hostRate, lofi,
                       stereo, names.data(), &identity,      &instrument, storage,  zq::loader::DroppedClaims().load()};
  }
  int32_t Load(const std::string& path, int32_t storage = 0, int32_t lofi = 1, int32_t stereo = 1, float gain = 0.0f,
               float hostRate = 44100.0f) {
    LoadLock().store(-1);
    LoadRequest request = Request(path, storage, lofi, stereo, gain, hostRate);
    request.claimEpoch = zq::loader::DroppedClaims().load();
    const int32_t result = zq::loader::loadInstrument(request);
    EXPECT_EQ(LoadLock().load(), 0) << "the lock is free after every load";
    return result;
  }
  float* F(int slot) { return reinterpret_cast<float*>(uintptr_t(slots[slot].samples)); }
  int16_t* S(int slot) { return reinterpret_cast<int16_t*>(uintptr_t(slots[slot].samples)); }
  const SampleHeader* Header(int slot) {
    return reinterpret_cast<const SampleHeader*>(uintptr_t(buffers[slot]) - sizeof(SampleHeader));
  }
  // A frame index of one of the four address words.
  int32_t Frame(int slot, uint32_t address) {
    const int32_t size = (slots[slot].playMode & kPlayMode16Bit) ? 2 : 4;
    return int32_t(address - slots[slot].samples) / size;
  }
};

std::vector<int32_t> Ramp(int n, int step = 100) {
  std::vector<int32_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = (i + 1) * step;
  return v;
}

TEST(InstrumentReader, LoadsAZoneInstrumentIntoTheBlocks) {
  Zqi z = Zqi::Zone();
  z.Entry(1).Name("Piano C3").Fmt(1, 1, 48000, 16).Data(Pcm16(Ramp(10))).Loop(1, 9, 2, 8, 77, 4);
  z.EndEntry();
  Blocks b;
  ASSERT_EQ(b.Load(z.Write("zone"), 1), 0);
  EXPECT_EQ(b.instrument.kind, kKindZone);
  EXPECT_EQ(0, std::memcmp(b.instrument.header.bytes, z.header.data(), kZoneHeaderBytes));
  EXPECT_EQ(b.instrument.header.zone.layerMode, 2);
  const SlotInfo& s = b.slots[0];
  ASSERT_NE(b.buffers[0], 0u);
  EXPECT_EQ(s.samples, b.buffers[0]);
  EXPECT_EQ(s.rateRatio, 48000.0f / 44100.0f);
  EXPECT_EQ(s.rightOffset, 0);
  EXPECT_EQ(s.frames, 10);
  EXPECT_EQ(s.generation, -1) << "generation ids are the module's business";
  EXPECT_EQ(b.Frame(0, s.playStart), 1);
  EXPECT_EQ(b.Frame(0, s.playEnd), 9);
  EXPECT_EQ(b.Frame(0, s.loopStart), 2);
  EXPECT_EQ(b.Frame(0, s.loopEnd), 8);
  EXPECT_EQ(s.playMode, kPlayModeLoop | kPlayMode16Bit);
  EXPECT_EQ(s.loopExtra, 77);
  EXPECT_EQ(s.nameBlockAddress, -1) << "untouched by the reader";
  for (int i = 0; i < 10; ++i) EXPECT_EQ(b.S(0)[i], (i + 1) * 100);
  EXPECT_EQ(b.S(0)[10], b.S(0)[2]) << "guard holds the loop start";
  EXPECT_STREQ(b.Name(0), "Piano C3");
  EXPECT_STREQ(b.Name(1), kEmptySlotName);
  EXPECT_EQ(b.buffers[1], 0u);
  const SampleHeader* h = b.Header(0);
  for (int i = 0; i < 128; ++i) {
    ASSERT_EQ(h->byteTableA[i], 1);
    ASSERT_EQ(h->byteTableB[i], 163);
    ASSERT_EQ(h->byteTableC[i], 97);
  }
  EXPECT_EQ(h->floatTableA[0], 0.0f);
  EXPECT_EQ(h->floatTableB[0], 0.0f);
  for (int i = 1; i < 129; ++i) {
    ASSERT_EQ(h->floatTableA[i], 100.0f);
    ASSERT_EQ(h->floatTableB[i], 100.0f);
  }
}

TEST(InstrumentReader, KeyMapHeaderEntryCodesAndEndings) {
  // Kind 2; an empty entry leaves its slot empty and the next entry fills the next slot.
  Zqi z = Zqi::KeyMap();
  z.Entry(0).Sample16({5, 6, 7}).EndEntry();
  Blocks b;
  ASSERT_EQ(b.Load(z.Write("keymap")), 0);
  EXPECT_EQ(b.instrument.kind, kKindKeyMap);
  EXPECT_EQ(0, std::memcmp(b.instrument.header.bytes, z.header.data(), kKeyMapHeaderBytes));
  EXPECT_EQ(b.buffers[0], 0u);
  ASSERT_NE(b.buffers[1], 0u);
  EXPECT_EQ(b.slots[1].frames, 3);
  EXPECT_FLOAT_EQ(b.F(1)[0], 5 * 0.99998f / 32768);

  // First entry -1: no slots, header in place.
  Zqi empty = Zqi::Zone();
  empty.EndEntry();
  ASSERT_EQ(b.Load(empty.Write("empty")), 0);
  EXPECT_EQ(b.instrument.kind, kKindZone);
  for (int i = 0; i < kSlotCount; ++i) ASSERT_EQ(b.buffers[i], 0u) << "the previous load's areas are gone";

  // The file ends right after a sample's data, or inside a trailing chunk: loads with 0.
  Zqi ends = Zqi::Zone();
  ends.Sample16({1, 2}).Sample16({3, 4, 5});
  ASSERT_EQ(b.Load(ends.Write("ends")), 0);
  EXPECT_EQ(b.slots[1].frames, 3);
  ends.b.tag("Snam").u32(100).tag("abc");
  ASSERT_EQ(b.Load(ends.Write("ends2")), 0);
  EXPECT_NE(b.buffers[1], 0u);

  // The file ends after an empty entry: fails, keeping the slots before it.
  Zqi afterEmpty = Zqi::Zone();
  afterEmpty.Sample16({1, 2}).Entry(0);
  ASSERT_EQ(b.Load(afterEmpty.Write("afterempty")), -1);
  EXPECT_NE(b.buffers[0], 0u);
}

struct LoopCase {
  const char* what;
  std::function<void(Zqi&)> chunks;  // before the data
  int32_t lofi;
  int32_t playStart, playEnd, loopStart, loopEnd;  // frames
  int32_t mode;                                    // playMode without the storage bit
  int32_t extra;
};

TEST(InstrumentReader, LoopAndPlayPointsTable) {
  // 20 frames of mono data; F = 20 / lofi.
  const LoopCase cases[] = {
      {"no loop chunk", [](Zqi&) {}, 1, 0, 20, 0, 20, 3, 0},
      {"ZQlp mode 0 becomes a loop", [](Zqi& z) { z.Loop(-1, -1, 4, 12, 5, 0); }, 1, 0, 20, 4, 12, 4, 5},
      {"ZQlp other bits pass", [](Zqi& z) { z.Loop(2, 18, 4, 12, 0, 0x1204); }, 1, 2, 18, 4, 12, 0x1204, 0},
      {"loop start beyond the frames", [](Zqi& z) { z.Loop(-1, -1, 25, 30, 0, 4); }, 1, 0, 20, 0, 20, 3, 0},
      {"loop end beyond the frames", [](Zqi& z) { z.Loop(-1, -1, 2, 21, 0, 4); }, 1, 0, 20, 0, 20, 3, 0},
      {"loop end before its start", [](Zqi& z) { z.Loop(-1, -1, 10, 5, 0, 4); }, 1, 0, 20, 0, 20, 3, 0},
      {"loop end equal to its start", [](Zqi& z) { z.Loop(-1, -1, 10, 10, 0, 0x80000004); }, 1, 0, 20, 0, 20, 3, 0},
      {"smpl loop", [](Zqi& z) { z.Smpl(1, 0, 3, 9, 66); }, 1, 0, 20, 3, 10, 4, 66},
      {"smpl alternating", [](Zqi& z) { z.Smpl(1, 1, 3, 9); }, 1, 0, 20, 3, 10, int32_t(0x80000004), 0},
      {"smpl end = start dropped", [](Zqi& z) { z.Smpl(1, 0, 6, 6, 9); }, 1, 0, 20, 0, 20, 3, 0},
      {"smpl with no loops", [](Zqi& z) { z.Smpl(0, 0, 3, 9); }, 1, 0, 20, 0, 20, 3, 0},
      {"smpl end at F-2 reaches the end", [](Zqi& z) { z.Smpl(1, 0, 3, 18); }, 1, 0, 20, 3, 19, 5, 0},
      {"smpl end at F-1 reaches the end", [](Zqi& z) { z.Smpl(1, 0, 3, 19); }, 1, 0, 20, 3, 20, 5, 0},
      {"smpl end at F-3 does not", [](Zqi& z) { z.Smpl(1, 0, 3, 17); }, 1, 0, 20, 3, 18, 4, 0},
      {"ZQlp after smpl overrides", [](Zqi& z) { z.Smpl(1, 0, 3, 18).Loop(-1, -1, 5, 15, 1, 4); }, 1, 0, 20, 5, 15, 4,
       1},
      {"smpl after ZQlp ignored", [](Zqi& z) { z.Loop(-1, -1, 5, 15, 1, 4).Smpl(1, 1, 3, 18); }, 1, 0, 20, 5, 15, 4, 1},
      {"LoFi 4 divides toward zero", [](Zqi& z) { z.Loop(3, 19, 7, 15, 0, 4); }, 4, 0, 4, 1, 3, 4, 0},
      {"play points clamped into the sample", [](Zqi& z) { z.Loop(-8, 50, -1, -1, 0, 3); }, 1, 0, 20, 0, 20, 3, 0},
      {"play end before play start", [](Zqi& z) { z.Loop(12, 4, -1, -1, 0, 3); }, 1, 12, 12, 0, 20, 3, 0},
      {"short ZQlp ignored",
       [](Zqi& z) {
         z.Chunk("ZQlp", Pcm16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
       },
       1, 0, 20, 0, 20, 3, 0},
      {"short smpl ignored",
       [](Zqi& z) {
         Bytes c;
         c.zeros(28).i32(1).zeros(20);
         z.Chunk("smpl", c.data);
       },
       1, 0, 20, 0, 20, 3, 0},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.what);
    Zqi z = Zqi::Zone();
    z.Entry(1);
    c.chunks(z);
    z.Fmt(1, 1, 44100, 16).Data(Pcm16(Ramp(20, 1000))).EndEntry();
    Blocks b;
    ASSERT_EQ(b.Load(z.Write("loops"), 0, c.lofi), 0);
    const SlotInfo& s = b.slots[0];
    const int32_t F = 20 / c.lofi;
    EXPECT_EQ(s.frames, F);
    EXPECT_EQ(b.Frame(0, s.playStart), c.playStart);
    EXPECT_EQ(b.Frame(0, s.playEnd), c.playEnd);
    EXPECT_EQ(b.Frame(0, s.loopStart), c.loopStart);
    EXPECT_EQ(b.Frame(0, s.loopEnd), c.loopEnd);
    EXPECT_EQ(s.playMode, c.mode);
    EXPECT_EQ(s.loopExtra, c.extra);
    EXPECT_EQ(b.F(0)[F], b.F(0)[c.loopStart]) << "guard";
    EXPECT_EQ(s.rateRatio, 1.0f / c.lofi);
  }
}

TEST(InstrumentReader, StereoLayoutsAndGuards) {
  struct Case {
    int32_t frames;
    int32_t lofi;
    int32_t loopStart;
  };
  // Even and odd element counts, at LoFi 1 and 2; with a loop start so the guards copy a frame.
  for (const Case& c : {Case{6, 1, 2}, Case{7, 2, 1}, Case{8, 2, 3}, Case{5, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, lofi " << c.lofi);
    std::vector<int32_t> v;
    for (int i = 0; i < c.frames; ++i) {
      v.push_back(100 * (i + 1));
      v.push_back(-7 * (i + 1));
    }
    Zqi z = Zqi::Zone();
    z.Entry(1).Loop(-1, -1, c.loopStart * c.lofi, -1, 0, 4).Fmt(1, 2, 44100, 16).Data(Pcm16(v)).EndEntry();
    Blocks b;
    ASSERT_EQ(b.Load(z.Write("stereo"), 1, c.lofi, 1), 0);
    const SlotInfo& s = b.slots[0];
    const int32_t P0 = c.frames * 2 / c.lofi;
    const int32_t rightOffset = P0 / 2 + 1;
    const int32_t F = (P0 + 1) / 2;
    EXPECT_EQ(s.rightOffset, rightOffset);
    EXPECT_EQ(s.frames, F);
    const int16_t* e = b.S(0);
    const int32_t groups = (c.frames + c.lofi - 1) / c.lofi;
    auto mean = [&](int g, int ch) {
      long sum = 0;
      for (int i = 0; i < c.lofi; ++i) {
        const int f = g * c.lofi + i;
        if (f < c.frames) sum += v[2 * f + ch];
      }
      const double m = double(sum) / c.lofi;
      return int16_t(std::nearbyint(m));
    };
    for (int g = 0; g < groups && g < rightOffset - 1; ++g) EXPECT_EQ(e[g], mean(g, 0)) << "left " << g;
    for (int g = 0; g < groups; ++g) EXPECT_EQ(e[rightOffset + g], mean(g, 1)) << "right " << g;
    // Odd counts: the right channel's last frame was never converted and reads zero.
    for (int g = groups; g < F; ++g) EXPECT_EQ(e[rightOffset + g], 0) << "unwritten right frame " << g;
    EXPECT_EQ(e[rightOffset - 1], e[c.loopStart]) << "left guard";
    EXPECT_EQ(e[P0 + 1], e[rightOffset + c.loopStart]) << "right guard (element P)";
    EXPECT_EQ(rightOffset + F, P0 + 1) << "the right guard sits right behind the right frames";
    EXPECT_EQ(s.playMode, kPlayModeLoop | kPlayMode16Bit);
  }
  // "Mono" mixes the two channels into one run with one guard.
  Zqi z = Zqi::Zone();
  z.Entry(1).Fmt(1, 2, 44100, 16).Data(Pcm16({10, 20, 30, 50, 7, 9})).EndEntry();
  Blocks b;
  ASSERT_EQ(b.Load(z.Write("mix"), 1, 1, 0), 0);
  EXPECT_EQ(b.slots[0].rightOffset, 0);
  EXPECT_EQ(b.slots[0].frames, 3);
  EXPECT_EQ(b.S(0)[0], 15);
  EXPECT_EQ(b.S(0)[1], 40);
  EXPECT_EQ(b.S(0)[2], 8);
  EXPECT_EQ(b.S(0)[3], 15);
}

TEST(InstrumentReader, StorageChoiceBySourceAndSetting) {
  struct Case {
    int32_t bits;
    int32_t storage;
    bool expect16;
  };
  const Case cases[] = {{16, 0, false}, {16, 1, true},  {16, 2, true},  {24, 0, false},
                        {24, 1, true},  {24, 2, false}, {32, 2, false}, {32, 1, true}};
  for (const Case& c : cases) {
    Zqi z = Zqi::Zone();
    z.Entry(1).Fmt(1, 1, 44100, c.bits);
    if (c.bits == 16)
      z.Data(Pcm16({16384}));
    else if (c.bits == 24)
      z.Data(Pcm24({4194304}));
    else
      z.Data(zqfixture::Pcm32({1073741824}));
    z.EndEntry();
    Blocks b;
    ASSERT_EQ(b.Load(z.Write("storage"), c.storage), 0);
    EXPECT_EQ((b.slots[0].playMode & kPlayMode16Bit) != 0, c.expect16) << c.bits << " bits, storage " << c.storage;
    if (c.expect16)
      EXPECT_EQ(b.S(0)[0], 16384);
    else
      EXPECT_FLOAT_EQ(b.F(0)[0], 0.5f * 0.99998f);
  }
  // Float source.
  Zqi z = Zqi::Zone();
  z.Entry(1).Fmt(3, 1, 44100, 32).Data(zqfixture::Float32({-0.75f})).EndEntry();
  Blocks b;
  ASSERT_EQ(b.Load(z.Write("floatsrc"), 2), 0);
  EXPECT_EQ(b.F(0)[0], -0.75f);
}

// The data lands in the reader's buffer at a place that depends on where it starts in the file:
// data of several blocks, starting at every offset within a cache line, loads the same elements,
// also the last short block with the zero completion of a LoFi group behind it.
TEST(InstrumentReader, DataAtEveryOffsetInTheFileLoadsTheSameElements) {
  const int n = 2 * 32768 + 16 * 37;  // two whole 64 KiB blocks and a short one, whole groups of 16
  std::vector<int32_t> v(n);
  uint32_t x = 2463534242u;
  for (int i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v[i] = int32_t(x & 0xFFFF) - 32768;
  }
  v[n - 1] = 32767;
  v[n - 2] = -32768;
  for (int pad = 0; pad < 64; ++pad) {
    SCOPED_TRACE(testing::Message() << pad << " bytes of padding before the data");
    Zqi z = Zqi::Zone();
    z.Entry(1).Fmt(1, 1, 44100, 16).Chunk("pad ", std::vector<uint8_t>(size_t(pad), 0x5A)).Data(Pcm16(v)).EndEntry();
    const std::string path = z.Write("offset" + std::to_string(pad));
    {
      Blocks b;
      ASSERT_EQ(b.Load(path, 1, 1), 0);
      ASSERT_EQ(b.slots[0].frames, n);
      int wrong = 0;
      for (int i = 0; i < n; ++i) wrong += b.S(0)[i] != v[i];
      EXPECT_EQ(wrong, 0);
    }
    {
      Blocks b;
      ASSERT_EQ(b.Load(path, 1, 16), 0);
      ASSERT_EQ(b.slots[0].frames, n / 16);
      int wrong = 0;
      for (int g = 0; g < n / 16; ++g) {
        int32_t sum = 0;
        for (int i = 0; i < 16; ++i) sum += v[16 * g + i];
        // The mean, nearest, ties to even, in integers.
        int32_t q = sum >= 0 ? sum / 16 : -((-sum) / 16);
        int32_t r = sum - 16 * q;
        if (r < 0) {
          q -= 1;
          r += 16;
        }
        if (r > 8 || (r == 8 && (q & 1) != 0)) q += 1;
        wrong += b.S(0)[g] != q;
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(InstrumentReader, FailureMatrix) {
  struct Case {
    const char* what;
    std::function<Zqi()> build;
    int32_t kind;  // the kind word afterwards
    int32_t lofi;
  };
  const Case cases[] = {
      {"bad magic",
       [] {
         Zqi z;
         z.b.tag("RIFF").zeros(2000);
         return z;
       },
       0, 1},
      {"empty file", [] { return Zqi(); }, 0, 1},
      {"wrong entry tag",
       [] {
         Zqi z = Zqi::Zone();
         z.b.tag("ZQWv").i32(1).tag("Inf0");
         return z;
       },
       1, 1},
      {"short entry head",
       [] {
         Zqi z = Zqi::Zone();
         z.b.tag("ZQWv").i32(1);
         return z;
       },
       1, 1},
      {"three channels",
       [] {
         Zqi z = Zqi::Zone();
         z.Entry(1).Fmt(1, 3, 44100, 16).Data(Pcm16({1, 2, 3}));
         return z;
       },
       1, 1},
      {"no channels",
       [] {
         Zqi z = Zqi::Zone();
         z.Entry(1).Fmt(1, 0, 44100, 16).Data(Pcm16({1, 2, 3}));
         return z;
       },
       1, 1},
      {"format tag 2",
       [] {
         Zqi z = Zqi::Zone();
         z.Entry(1).Fmt(2, 1, 44100, 16).Data(Pcm16({1}));
         return z;
       },
       1, 1},
      {"8 bits",
       [] {
         Zqi z = Zqi::Zone();
         z.Entry(1).Fmt(1, 1, 44100, 8).Data({1, 2});
         return z;
       },
       1, 1},
      {"float 64",
       [] {
         Zqi z = Zqi::KeyMap();
         z.Entry(1).Fmt(3, 1, 44100, 64).Data(std::vector<uint8_t>(8));
         return z;
       },
       2, 1},
      {"data size 0",
       [] {
         Zqi z = Zqi::Zone();
         z.Entry(1).Fmt(1, 1, 44100, 16).Data({});
         return z;
       },
       1, 1},
      {"file ends before fmt",
       [] {
         Zqi z = Zqi::Zone();
         z.Entry(1).Name("x");
         return z;
       },
       1, 1},
      {"file ends in a chunk before data",
       [] {
         Zqi z = Zqi::Zone();
         z.Entry(1).Fmt(1, 1, 44100, 16);
         z.b.tag("LIST").u32(50).zeros(10);
         return z;
       },
       1, 1},
      {"file ends before data",
       [] {
         Zqi z = Zqi::Zone();
         z.Entry(1).Fmt(1, 1, 44100, 16);
         return z;
       },
       1, 1},
      {"short fmt",
       [] {
         Zqi z = Zqi::Zone();
         z.Entry(1).Chunk("fmt ", {1, 0, 1, 0, 0x44, 0xAC, 0, 0}).Data(Pcm16({1}));
         return z;
       },
       1, 1},
      {"negative chunk size before data",
       [] {
         Zqi z = Zqi::Zone();
         z.Entry(1).ChunkWithSize("junk", 0xFFFFFFF8u, {}).Fmt(1, 1, 44100, 16).Data(Pcm16({1}));
         return z;
       },
       1, 1},
      {"invalid LoFi",
       [] {
         Zqi z = Zqi::Zone();
         z.Sample16({1, 2, 3}).EndEntry();
         return z;
       },
       0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Blocks b;
    ASSERT_EQ(b.Load(c.build().Write("fail"), 0, c.lofi), -1);
    EXPECT_EQ(b.instrument.kind, c.kind);
    for (int i = 0; i < kSlotCount; ++i) ASSERT_EQ(b.buffers[i], 0u);
  }
  Blocks b;
  EXPECT_EQ(b.Load("/nonexistent/folder/none.ZQi"), -1);
  EXPECT_EQ(b.instrument.kind, 0);
  // A failing second entry keeps the first slot.
  Zqi z = Zqi::Zone();
  z.Sample16({1, 2, 3}).Entry(1).Fmt(1, 1, 44100, 12).Data(Pcm16({1})).EndEntry();
  EXPECT_EQ(b.Load(z.Write("secondfails")), -1);
  EXPECT_NE(b.buffers[0], 0u);
  EXPECT_EQ(b.buffers[1], 0u);
}

TEST(InstrumentReader, NormalisesBothStorages) {
  Zqi z = Zqi::Zone();
  z.Sample16({1000, -4000, 2000}).EndEntry();
  const std::string path = z.Write("norm");
  Blocks b;
  ASSERT_EQ(b.Load(path, 0, 1, 1, 0.5f), 0);
  const long double k = static_cast<long double>(0.99998) / 32768.0L;
  const float peak = static_cast<float>(4000 * k);
  const double factor = (0.99998 / double(peak)) * 0.5;
  const int32_t v[3] = {1000, -4000, 2000};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.F(0)[i], static_cast<float>(double(static_cast<float>(v[i] * k)) * factor));
  EXPECT_NEAR(b.F(0)[1], -0.99998f * 0.5f, 1e-6);
  ASSERT_EQ(b.Load(path, 1, 1, 1, 1.0f), 0);
  EXPECT_EQ(b.S(0)[0], 8192);  // 1000 x 32766 / 4000 = 8191.5, tie to even
  EXPECT_EQ(b.S(0)[1], -32766);
  EXPECT_EQ(b.S(0)[2], 16383);
  EXPECT_EQ(b.S(0)[3], 8192) << "the guard copies the normalised value";
  // A small peak: the rounded element lies above the peak and would pass the 16-bit range
  // when scaled (2 x 32766 / 1.5 = 43688); it is limited, not wrapped.
  Zqi quiet = Zqi::Zone();
  quiet.Entry(1).Fmt(1, 2, 44100, 16).Data(Pcm16({3, 0, -1, 0})).EndEntry();
  ASSERT_EQ(b.Load(quiet.Write("quiet"), 1, 1, 0, 1.0f), 0);
  EXPECT_EQ(b.S(0)[0], 32767);
  EXPECT_EQ(b.S(0)[1], 0);
}

TEST(InstrumentReader, NormalisingDoesNotDependOnTheCallersRoundingMode) {
  // The loading thread may run with rounding down and denormals flushed; the normalised values
  // are those of round-to-nearest all the same (references formed before the mode is changed).
  Zqi z = Zqi::Zone();
  z.Sample16({1000, -4000, 2000, 3}).EndEntry();
  const std::string path = z.Write("normmode");
  const long double k = static_cast<long double>(0.99998) / 32768.0L;
  const double factor = (0.99998 / double(static_cast<float>(4000 * k))) * 0.5;
  const int32_t v[4] = {1000, -4000, 2000, 3};
  float expect[4];
  for (int i = 0; i < 4; ++i) expect[i] = static_cast<float>(double(static_cast<float>(v[i] * k)) * factor);
  Blocks b;
  const unsigned int saved = _mm_getcsr();
  _mm_setcsr((saved & ~0x6000u) | 0x2000u | 0x8040u);  // round down, flush to zero, denormals are zero
  const int32_t floatResult = b.Load(path, 0, 1, 1, 0.5f);
  std::vector<float> floats(b.F(0), b.F(0) + 4);
  const int32_t intResult = b.Load(path, 1, 1, 1, 1.0f);
  const unsigned int during = _mm_getcsr();
  _mm_setcsr(saved);
  EXPECT_EQ(during & 0xE040u, 0xA040u) << "the caller's mode is put back";
  ASSERT_EQ(floatResult, 0);
  ASSERT_EQ(intResult, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(floats[i], expect[i]) << i;
  EXPECT_EQ(b.S(0)[0], 8192) << "1000 x 32766 / 4000 = 8191.5, tie to even";
  EXPECT_EQ(b.S(0)[1], -32766);
  EXPECT_EQ(b.S(0)[2], 16383);
  EXPECT_EQ(b.S(0)[3], 25);  // 24.5745 to nearest
}

TEST(InstrumentReader, OddStereoSampleCountLeavesNoElementUninitialised) {
  // Seven 16-bit samples at LoFi 1: P0 = 7, three whole frames; the right channel's frame 3 is
  // never converted and must read 0, the left one's frame 3 is its guard.
  Zqi z = Zqi::Zone();
  z.Entry(1).Loop(-1, -1, 1, -1, 0, 4).Fmt(1, 2, 44100, 16).Data(Pcm16({10, -1, 20, -2, 30, -3, 40})).EndEntry();
  Blocks b;
  ASSERT_EQ(b.Load(z.Write("oddstereo"), 1, 1, 1), 0);
  const SlotInfo& s = b.slots[0];
  EXPECT_EQ(s.rightOffset, 4);
  EXPECT_EQ(s.frames, 4);
  const int16_t* e = b.S(0);
  const int16_t expect[9] = {10, 20, 30, 20, -1, -2, -3, 0, -2};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(e[i], expect[i]) << i;
}

TEST(InstrumentReader, ChunkSizesNeverReachBeyondTheirBuffers) {
  // A name chunk larger than the content buffer with no terminator, an "fmt " of 18 bytes, a
  // "data" before "fmt ", a "ZQch" before "data", then a short and a long "ZQch" after it.
  Zqi z = Zqi::Zone();
  std::vector<uint8_t> longName(40000, 'n');
  z.Entry(1).Chunk("Snam", longName).Chunk("data", Pcm16({9, 9, 9}));
  z.Chunk("ZQch", std::vector<uint8_t>(1416, 0x55));
  z.Chunk("fmt ", [] {
    Bytes c;
    c.i16(1).i16(1).i32(22050).i32(44100).i16(2).i16(16).i16(0);
    return c.data;
  }());
  z.Chunk("LIST", std::vector<uint8_t>(100000, 1));
  z.Data(Pcm16({1, 2, 3, 4}));
  z.Chunk("ZQch", {7, 7, 7});
  z.Entry(1).Fmt(1, 1, 44100, 16).Data(Pcm16({5})).Chunk("ZQch", std::vector<uint8_t>(5000, 0x33));
  z.Chunk("Snam", {'a', 'b'});  // no terminator
  z.EndEntry();
  Blocks b;
  ASSERT_EQ(b.Load(z.Write("hostile"), 1), 0);
  EXPECT_EQ(std::strlen(b.Name(0)), 511u);
  EXPECT_EQ(b.Name(0)[0], 'n');
  EXPECT_EQ(b.slots[0].frames, 4);
  EXPECT_EQ(b.slots[0].rateRatio, 0.5f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b.S(0)[i], i + 1);
  const SampleHeader* h = b.Header(0);
  EXPECT_EQ(h->byteTableA[0], 7);
  EXPECT_EQ(h->byteTableA[2], 7);
  EXPECT_EQ(h->byteTableA[3], 1) << "a short ZQch copies only what it holds";
  EXPECT_EQ(h->byteTableB[0], 163) << "the ZQch before the data was skipped";
  ASSERT_NE(b.buffers[1], 0u);
  const SampleHeader* h1 = b.Header(1);
  EXPECT_EQ(h1->byteTableA[0], 0x33);
  uint8_t last[4];
  std::memcpy(last, &h1->floatTableB[128], 4);
  EXPECT_EQ(last[3], 0x33);
  EXPECT_EQ(b.S(1)[0], 5) << "the long ZQch stays in front of the samples";
  EXPECT_STREQ(b.Name(1), "ab");

  // A trailing chunk whose size runs past the end of the file ends the instrument there.
  Zqi t = Zqi::Zone();
  t.Sample16({1, 2}).ChunkWithSize("junk", 0xFFFFFF00u, {1, 2, 3}).Sample16({3});
  ASSERT_EQ(b.Load(t.Write("trailingsize"), 1), 0);
  EXPECT_NE(b.buffers[0], 0u);
  EXPECT_EQ(b.buffers[1], 0u);
}

TEST(InstrumentReader, FmtSizeFieldBelowSixteenStillReadsTheSixteenFormatBytes) {
  // Writers that put a smaller number in the "fmt " size field still follow it with the 16
  // format bytes; the next chunk starts behind those 16 bytes, not behind the size field.
  for (const uint32_t declared : {0u, 2u, 14u, 15u}) {
    SCOPED_TRACE(testing::Message() << "fmt size field " << declared);
    Bytes format;
    format.i16(1).i16(2).i32(22050).i32(88200).i16(4).i16(16);
    Zqi z = Zqi::Zone();
    z.Entry(1).ChunkWithSize("fmt ", declared, format.data).Data(Pcm16({11, -12, 13, -14})).Name("odd fmt");
    z.Sample16({21, 22, 23}).EndEntry();
    Blocks b;
    ASSERT_EQ(b.Load(z.Write("fmtsize"), 1, 1, 1), 0);
    ASSERT_NE(b.buffers[0], 0u);
    EXPECT_EQ(b.slots[0].rightOffset, 3);
    EXPECT_EQ(b.slots[0].frames, 2);
    EXPECT_EQ(b.slots[0].rateRatio, 0.5f);
    const int16_t expect[6] = {11, 13, 11, -12, -14, -12};  // left, its guard, right, its guard
    for (int i = 0; i < 6; ++i) EXPECT_EQ(b.S(0)[i], expect[i]) << i;
    EXPECT_STREQ(b.Name(0), "odd fmt");
    ASSERT_NE(b.buffers[1], 0u);
    EXPECT_EQ(b.slots[1].frames, 3);
    EXPECT_EQ(b.S(1)[2], 23);
  }
}

TEST(InstrumentReader, DataChunkRunningPastTheFileLoadsWhatIsThere) {
  // Declared sizes beyond the file (a cut file, a negative or absurd size): the area holds the
  // samples the file has, every other element is zero, and the instrument ends there.
  struct Case {
    uint32_t declared;
    int32_t channels, stereo, storage;
  };
  for (const Case& c :
       {Case{1000, 1, 1, 1}, Case{0x7FFFFFF0u, 1, 1, 0}, Case{0xFFFFFFF0u, 2, 1, 1}, Case{0x80000001u, 2, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << "declared " << c.declared << ", channels " << c.channels);
    Zqi z = Zqi::Zone();
    z.Sample16({7, 8});
    z.Entry(1)
        .Fmt(1, c.channels, 44100, 16)
        .ChunkWithSize("data", c.declared, Pcm16({100, 200, 300, 400, 500, 600, 700}));
    Blocks b;
    ASSERT_EQ(b.Load(z.Write("cutdata"), c.storage, 1, c.stereo), 0);
    ASSERT_NE(b.buffers[0], 0u);
    ASSERT_NE(b.buffers[1], 0u);
    const SlotInfo& s = b.slots[1];
    const bool is16 = (s.playMode & kPlayMode16Bit) != 0;
    auto at = [&](int i) { return is16 ? float(b.S(1)[i]) : b.F(1)[i] * 32768 / 0.99998f; };
    if (c.channels == 1) {
      EXPECT_EQ(s.frames, 7);
      for (int i = 0; i < 7; ++i) EXPECT_NEAR(at(i), 100 * (i + 1), 0.01);
      EXPECT_EQ(at(7), at(0)) << "guard";
      for (int i = 8; i < 12; ++i) EXPECT_EQ(at(i), 0.0f) << "spare " << i;
    } else if (c.stereo == 1) {
      EXPECT_EQ(s.rightOffset, 4);
      EXPECT_EQ(s.frames, 4);
      const float expect[9] = {100, 300, 500, 100, 200, 400, 600, 0, 200};
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(at(i), expect[i], 0.01) << i;
    } else {
      EXPECT_EQ(s.frames, 3);
      const float expect[4] = {150, 350, 550, 150};
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(at(i), expect[i], 0.01) << i;
    }
  }
}

#if !defined(_WIN32)
TEST(InstrumentReader, ReadFailingInsideALongSampleEndsTheInstrumentThere) {
  // A long stereo sample (read and converted by several threads) on a disk that fails from some byte
  // of its data on: the frames in front of the failure are loaded, every other element is zero
  // but the guards, and the instrument ends with that slot. Failures in the first block, inside
  // a later block and at a block's start.
  constexpr int32_t kFramesLong = 300000;
  std::vector<int32_t> values(2 * kFramesLong);
  for (int32_t i = 0; i < 2 * kFramesLong; ++i) values[i] = int32_t((uint32_t(i) * 7919u) % 65536u) - 32768;
  Zqi z = Zqi::Zone();
  z.Sample16(values, 2);
  z.Sample16({5, 6, 7});
  z.EndEntry();
  const std::string path = z.Write("failing_read");
  const uint8_t tag[] = {'d', 'a', 't', 'a'};
  const auto found = std::search(z.b.data.begin(), z.b.data.end(), tag, tag + 4);
  ASSERT_NE(found, z.b.data.end());
  const int64_t dataStart = (found - z.b.data.begin()) + 8;
  const long double k = static_cast<long double>(0.99998) / 32768.0L;
  for (uint32_t failAfter : {1000u, 65536u * 5 + 402u, 65536u * 8, 65536u * 13, 65536u * 18 + 1000u}) {
    SCOPED_TRACE(testing::Message() << "failing " << failAfter << " bytes into the data");
    Blocks b;
    platform::SetFileReadFailure(dataStart + failAfter);
    const int32_t result = b.Load(path);
    platform::SetFileReadFailure(-1);
    ASSERT_EQ(result, 0);
    ASSERT_NE(b.buffers[0], 0u);
    EXPECT_EQ(b.buffers[1], 0u) << "the instrument ended with the failing sample";
    const SlotInfo& s = b.slots[0];
    const int32_t ro = s.rightOffset;
    ASSERT_EQ(ro, kFramesLong + 1);
    ASSERT_EQ(s.frames, kFramesLong);
    const int32_t loaded = int32_t(failAfter / 4);  // whole frames in front of the failure
    const float* e = b.F(0);
    for (int32_t j = 0; j < kFramesLong; ++j) {
      const float left = j < loaded ? static_cast<float>(values[2 * j] * k) : 0.0f;
      const float right = j < loaded ? static_cast<float>(values[2 * j + 1] * k) : 0.0f;
      ASSERT_EQ(e[j], left) << "left " << j;
      ASSERT_EQ(e[ro + j], right) << "right " << j;
    }
    EXPECT_EQ(e[ro - 1], e[0]) << "left guard";
    EXPECT_EQ(e[2 * kFramesLong + 1], e[ro]) << "right guard";
    for (int32_t i = 2 * kFramesLong + 2; i < 2 * kFramesLong + 5; ++i) EXPECT_EQ(e[i], 0.0f) << "spare " << i;
  }
}
#endif

TEST(InstrumentReader, ReadsAtMost255Entries) {
  Zqi z = Zqi::Zone();
  for (int i = 0; i < 256; ++i) z.Sample16({i, i});
  z.EndEntry();
  Blocks b;
  ASSERT_EQ(b.Load(z.Write("many")), 0);
  for (int i = 0; i < kSlotCount; ++i) ASSERT_NE(b.buffers[i], 0u) << i;
  EXPECT_FLOAT_EQ(b.F(254)[0], 254 * 0.99998f / 32768);
  EXPECT_EQ(b.slots[255].samples, 0xFFFFFFFFu) << "record 255 is never used";
}

TEST(InstrumentReader, LockAndPreviousAreas) {
  Zqi z = Zqi::Zone();
  z.Sample16({1, 2, 3}).Sample16({4}).EndEntry();
  const std::string path = z.Write("lock");
  Blocks b;
  ASSERT_EQ(b.Load(path), 0);
  const uint32_t first = b.buffers[1];
  ASSERT_NE(first, 0u);
  // A claim that was dropped (lock back at 0) reads nothing and answers -1.
  LoadLock().store(0);
  EXPECT_EQ(zq::loader::loadInstrument(b.Request(path)), -1);
  EXPECT_EQ(b.buffers[1], first) << "nothing touched";
  EXPECT_EQ(b.instrument.kind, 0);
  // Another reader running (-2): the same.
  LoadLock().store(-2);
  EXPECT_EQ(zq::loader::loadInstrument(b.Request(path)), -1);
  EXPECT_EQ(LoadLock().load(), -2);
  LoadLock().store(0);
  // A request whose claim was dropped never takes up a later claim of another load.
  LoadLock().store(-1);
  LoadRequest stale = b.Request(path);
  stale.claimEpoch = zq::loader::DroppedClaims().load();
  EXPECT_TRUE(zq::loader::DropUnusedClaim());
  EXPECT_EQ(LoadLock().load(), 0);
  EXPECT_FALSE(zq::loader::DropUnusedClaim()) << "nothing claimed";
  LoadLock().store(-1);  // the next claim, someone else's
  EXPECT_EQ(zq::loader::loadInstrument(stale), -1);
  EXPECT_EQ(LoadLock().load(), -1) << "the other claim is left alone";
  LoadRequest fresh = b.Request(path);
  fresh.claimEpoch = zq::loader::DroppedClaims().load();
  EXPECT_EQ(zq::loader::loadInstrument(fresh), 0);
  EXPECT_EQ(LoadLock().load(), 0);
  LoadLock().store(-2);
  EXPECT_FALSE(zq::loader::DropUnusedClaim()) << "a running reader is never dropped";
  EXPECT_EQ(LoadLock().load(), -2);
  LoadLock().store(0);
  // Reloading frees the previous areas first (the sanitizer build checks that none leaks).
  for (int i = 0; i < 20; ++i) ASSERT_EQ(b.Load(path, i % 2, 1 << (i % 5)), 0);
  EXPECT_EQ(b.slots[0].rateRatio, 1.0f / 16);
}

}  // namespace
