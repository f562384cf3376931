// ZQ_Sample_Instrument_SYS2 with more than one thread: two instances sharing one block set (the
// same host number) while one loads in "Background" on a real panel thread, panic presses while a
// background load is out, and the same protocols stepped one message at a time. Every stage ends
// with the slots read the way a sample player reads them, so freed memory shows under the
// sanitizer build.
//
// The race checkers run the same binary on the Linux build (CTest does, with 24 rounds, when
// valgrind is installed):
//   cd build/linux && ZQ_MODULE_DIR=$PWD/modules valgrind --tool=drd --fair-sched=yes
//     --error-exitcode=1 tests/loader/loader_concurrency_test
//   (and the same with --tool=helgrind, which on the -m32 build needs libc6-dbg:i386).
// ZQ_LOADER_STRESS_ROUNDS sets the number of rounds of the two stress tests (120 by default).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "common/instrument/layout.h"
#include "loader_blocks.h"
#include "module_test.h"
#include "zqi_fixture.h"

namespace {

using namespace zq::instrument;
using namespace zqloadertest;
using zqfixture::Pcm16;
using zqfixture::Zqi;
using zqhost::HostEnvironment;
using zqhost::Instance;
using zqhost::InstanceOptions;

constexpr int32_t kLoadingImmediate = 0;
constexpr int32_t kLoadingBackground = 1;
constexpr int32_t kSamples = 12;
constexpr int32_t kFrames = 24000;
// The first sample is long enough that the loader reads and converts it with several threads.
constexpr int32_t kLongFrames = 600000;
int32_t FramesOf(int32_t sample) { return sample == 0 ? kLongFrames : kFrames; }

// Instrument files of this process (the same binary runs beside itself under the race
// checkers), removed when each test ends.
std::vector<std::string> g_written;

std::string Written(const Zqi& z, const std::string& name) {
#if defined(_WIN32)
  const std::string pid = std::to_string(_getpid());
#else
  const std::string pid = std::to_string(getpid());
#endif
  g_written.push_back(z.Write(name + "-" + pid));
  return g_written.back();
}

int32_t StressRounds(int32_t fallback) {
  const char* text = std::getenv("ZQ_LOADER_STRESS_ROUNDS");
  if (text == nullptr) return fallback;
  const long n = std::strtol(text, nullptr, 10);
  return n > 0 && n < 1000000 ? static_cast<int32_t>(n) : fallback;
}

// Twelve mono 16-bit samples of 24000 frames, the first of 600000: enough for a background load
// to overlap the other thread's work.
std::string StressFile() {
  Zqi z = Zqi::Zone(1);
  for (int32_t s = 0; s < kSamples; ++s) {
    std::vector<int32_t> values(FramesOf(s));
    for (int32_t f = 0; f < FramesOf(s); ++f) values[f] = (s * 37 + f) % 2000 - 1000;
    z.Entry(1).Name("s" + std::to_string(s)).Fmt(1, 1, 44100, 16).Data(Pcm16(values));
  }
  z.EndEntry();
  return Written(z, "concurrency");
}

std::string TwoSampleFile(const std::string& name) {
  Zqi z = Zqi::Zone(2);
  z.Entry(1).Name("first").Fmt(1, 1, 44100, 16).Data(Pcm16({1000, 2000, 3000, 4000}));
  z.Entry(0);
  z.Entry(1).Name("third").Fmt(1, 2, 22050, 16).Data(Pcm16({10, -10, 20, -20}));
  z.EndEntry();
  return Written(z, name);
}

// What a sample player following the reading rules does in the audio thread: a slot whose
// generation is not -1 is used, its record and every element up to its guard read.
// An instance going one side after the other, in either order.
void ShutdownSides(Instance& m, bool panelFirst) {
  if (panelFirst) {
    m.ShutdownPanel();
    m.ShutdownAudio();
  } else {
    m.ShutdownAudio();
    m.ShutdownPanel();
  }
}

void ReadLikeASamplePlayer(const Blocks& b, const std::string& when) {
  for (int32_t i = 0; i < kSlotCount; ++i) {
    const SlotInfo& s = b.slots[i];
    if (s.generation == -1) continue;
    ASSERT_NE(b.buffers[i], 0u) << when << ": slot " << i << " carries an id but holds no samples";
    ASSERT_EQ(s.samples, b.buffers[i]) << when << ": slot " << i;
    ASSERT_GE(s.frames, 0) << when;
    const uint8_t* area = reinterpret_cast<const uint8_t*>(uintptr_t(s.samples));
    volatile int32_t sum = (area - kSampleHeaderBytes)[0];
    if ((s.playMode & kPlayMode16Bit) != 0) {
      const int16_t* e = reinterpret_cast<const int16_t*>(area);
      for (int32_t f = 0; f <= s.frames; ++f) sum = sum + e[f];
    } else {
      const float* e = reinterpret_cast<const float*>(area);
      for (int32_t f = 0; f <= s.frames; ++f) sum = sum + static_cast<int32_t>(e[f] * 1000.0f);
    }
  }
}

// Every slot of the stress file loaded at this LoFi, each with an id.
void ExpectStressInstrument(const Blocks& b, int32_t lofi, const std::string& when) {
  EXPECT_EQ(b.instrument->kind, kKindZone) << when;
  for (int32_t i = 0; i < kSlotCount; ++i) {
    if (i < kSamples) {
      ASSERT_NE(b.buffers[i], 0u) << when << ": slot " << i;
      ASSERT_NE(b.slots[i].generation, -1) << when << ": slot " << i;
      ASSERT_EQ(b.slots[i].frames, FramesOf(i) / lofi) << when << ": slot " << i;
    } else {
      ASSERT_EQ(b.buffers[i], 0u) << when << ": slot " << i;
    }
  }
}

class LoaderConcurrencyTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { library_ = zqtest::LoadDeliverable("ZQ_Sample_Instrument_SYS2").release(); }
  static void TearDownTestSuite() { delete library_; }
  void TearDown() override {
    HostEnvironment::Get().ResetSharedBlocks();
    std::error_code ec;
    for (const std::string& path : g_written) std::filesystem::remove(path, ec);
    g_written.clear();
  }

  // An instance with this host number, file and loading system, not started yet.
  static std::unique_ptr<Instance> Make(int32_t hostNumber, const std::string& path, int32_t loadingSystem) {
    auto instance = std::make_unique<Instance>(*library_, InstanceOptions());
    instance->SetHostNumber(hostNumber);
    instance->SetText(kFile, path, false);
    instance->SetInt(kLoadingSystem, loadingSystem, false);
    return instance;
  }
  // Lets an instance with a panel thread finish what is under way: the panel's work, the answers
  // it sent, and announcements that had to wait for the lock.
  static void Settle(Instance& instance) {
    for (int32_t i = 0; i < 4; ++i) {
      ASSERT_TRUE(instance.WaitPanelIdle(120000));
      instance.RunBlock();
    }
  }
  // An instance started in "Background", attached, with its first load done (no panel thread).
  static std::unique_ptr<Instance> BackgroundLoaded(int32_t hostNumber, const std::string& path) {
    auto instance = Make(hostNumber, path, kLoadingBackground);
    instance->Startup();
    for (int32_t i = 0; i < 3; ++i) instance->RunBlock();  // attach answered, load sent and read, answer handled
    return instance;
  }

  static zqhost::Library* library_;
};
zqhost::Library* LoaderConcurrencyTest::library_ = nullptr;

TEST_F(LoaderConcurrencyTest, AnotherInstanceOfTheSetComesAndGoesWhileBackgroundLoadsRun) {
  const int32_t host = 0x7A11;
  const std::string path = StressFile();
  auto a = Make(host, path, kLoadingBackground);
  a->StartPanelThread();
  a->Startup();
  Settle(*a);
  Blocks blocks(host);
  ASSERT_TRUE(blocks.ok());
  ExpectStressInstrument(blocks, 1, "first load");

  const int32_t rounds = StressRounds(120);
  for (int32_t r = 0; r < rounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    const bool panelFirst = (r & 1) != 0;
    const int32_t bKind = (r >> 1) % 3;  // 0 Immediate, 1 Background in this thread, 2 Background on its own thread
    const bool bRunsFirst = ((r / 6) & 1) != 0;  // B goes at once, or runs beside A's load first
    const bool bAttached = ((r / 12) & 1) == 0;  // B's panel answered before A's load, or not yet
    const int32_t lofi = 1 << (r % 3);
    // B starts with the same host number.
    auto b = Make(host, path, bKind == 0 ? kLoadingImmediate : kLoadingBackground);
    if (bKind == 2) b->StartPanelThread();
    b->Startup();
    if (bAttached) {
      for (int32_t i = 0; i < 2; ++i) {
        if (bKind == 2) {
          ASSERT_TRUE(b->WaitPanelIdle(120000));
        }
        b->RunBlock();
      }
    }
    // A sends a background load; its panel thread takes it up at once.
    a->SetInt(kLofi, lofi);
    a->RunBlock();
    if (bRunsFirst) {
      b->RunBlock();
      a->RunBlock();
      ReadLikeASamplePlayer(blocks, "while B runs");
      b->RunBlock();
      a->RunBlock();
      ReadLikeASamplePlayer(blocks, "while B runs");
    }
    // B goes, one side after the other, while A's load may still run.
    ShutdownSides(*b, panelFirst);
    b.reset();
    ReadLikeASamplePlayer(blocks, "B gone");
    Settle(*a);
    ReadLikeASamplePlayer(blocks, "A settled");
    // A alone loads again and has its whole instrument.
    a->SetFloat(kPanic, 1.0f);
    a->RunBlock();
    Settle(*a);
    ExpectStressInstrument(blocks, lofi, "A reloaded");
    ReadLikeASamplePlayer(blocks, "A reloaded");
    if (HasFatalFailure()) return;
  }
  a->Shutdown();
  EXPECT_EQ(blocks.UsedSlots(), 0);
}

TEST_F(LoaderConcurrencyTest, PanicWhileABackgroundLoadIsOutThenAnImmediateLoad) {
  const int32_t host = 0x7A12;
  const std::string path = StressFile();
  auto a = Make(host, path, kLoadingBackground);
  a->StartPanelThread();
  a->Startup();
  Settle(*a);
  Blocks blocks(host);
  ASSERT_TRUE(blocks.ok());

  const int32_t rounds = StressRounds(120);
  for (int32_t r = 0; r < rounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    const int32_t lofi = 1 << (r % 3);
    a->SetInt(kLofi, lofi);
    a->RunBlock();              // the load message goes out; the panel thread may take it up at any moment
    a->SetFloat(kPanic, 1.0f);  // drops the claim unless a reader took it up
    a->SetInt(kLoadingSystem, kLoadingImmediate);
    a->RunBlock();  // an immediate load, unless the panel's reader still holds the lock
    ReadLikeASamplePlayer(blocks, "after the immediate block");
    a->RunBlock();
    ReadLikeASamplePlayer(blocks, "after the immediate block");
    a->SetInt(kLoadingSystem, kLoadingBackground);
    Settle(*a);
    ExpectStressInstrument(blocks, lofi, "settled");
    ReadLikeASamplePlayer(blocks, "settled");
    if (HasFatalFailure()) return;
  }
  a->Shutdown();
  EXPECT_EQ(blocks.UsedSlots(), 0);
}

// The same protocols one message at a time, in this thread: the panels run only when pumped.

TEST_F(LoaderConcurrencyTest, LastSideGoingWhileALoadOfItsSetIsOutLeavesTheAreasToThatLoad) {
  for (bool panelFirst : {true, false}) {
    SCOPED_TRACE(panelFirst ? "B's panel first" : "B's audio side first");
    const int32_t host = panelFirst ? 0x7A21 : 0x7A22;
    const std::string path = TwoSampleFile("last-side");
    auto b = BackgroundLoaded(host, path);
    auto a = BackgroundLoaded(host, path);
    Blocks blocks(host);
    ASSERT_EQ(blocks.UsedSlots(), 2);
    ASSERT_EQ(blocks.identity->presenceWord, 0xFFFFFFFFu);
    a->SetInt(kLofi, 2);
    a->NewBuffer();
    a->Process(1024);  // A's load is out; its panel has not taken it up
    ASSERT_EQ(a->toPanel.back().index, 0);
    // B goes: its two halves were the whole presence word, yet A's sides still live, and A's
    // load is out: nothing is freed.
    ShutdownSides(*b, panelFirst);
    EXPECT_EQ(blocks.identity->presenceWord, 0u);
    EXPECT_EQ(blocks.UsedSlots(), 2) << "nothing is freed while a load of the set is out";
    EXPECT_STREQ(blocks.file, path.c_str()) << "nor the path the load is about to open";
    // A's panel takes the load up (present again), frees the old areas and loads; the set it
    // loaded is in use, so it stays.
    a->PumpPanel();
    ASSERT_FALSE(a->toModule.empty());
    EXPECT_EQ(a->toModule.back().value, 0);
    EXPECT_EQ(blocks.identity->presenceWord, kPresencePanelHalf);
    a->RunBlock();
    EXPECT_EQ(blocks.UsedSlots(), 2);
    EXPECT_EQ(blocks.slots[0].frames, 2) << "4 frames at LoFi 2";
    EXPECT_NE(blocks.slots[0].generation, -1);
    ReadLikeASamplePlayer(blocks, "A loaded");
  }
}

// Two instances of one set, each with both sides present: the presence word holds one audio
// half and one panel half for both, so the word is 0 once B's two sides have gone, while A's
// players still read the areas. They stay, with their ids, until A's last side goes.
TEST_F(LoaderConcurrencyTest, OneInstanceOfASetGoingLeavesTheOthersAreasInPlace) {
  const std::string path = TwoSampleFile("shared-going");
  for (int32_t order = 0; order < 4; ++order) {
    const bool bPanelFirst = (order & 1) != 0;
    const bool aPanelFirst = (order & 2) != 0;
    SCOPED_TRACE(std::string(bPanelFirst ? "B's panel first" : "B's audio side first") +
                 (aPanelFirst ? ", A's panel first" : ", A's audio side first"));
    const int32_t host = 0x7A41 + order;
    auto a = BackgroundLoaded(host, path);
    auto b = BackgroundLoaded(host, path);  // its load replaced the areas A's players use
    Blocks blocks(host);
    ASSERT_EQ(blocks.UsedSlots(), 2);
    ASSERT_EQ(blocks.identity->presenceWord, 0xFFFFFFFFu);
    const uint32_t areas[2] = {blocks.buffers[0], blocks.buffers[2]};
    const int32_t ids[2] = {blocks.slots[0].generation, blocks.slots[2].generation};
    ASSERT_NE(ids[0], -1);
    ASSERT_NE(ids[1], -1);
    if (bPanelFirst) {
      b->ShutdownPanel();
      ReadLikeASamplePlayer(blocks, "B's panel gone");
      b->ShutdownAudio();
    } else {
      b->ShutdownAudio();
      ReadLikeASamplePlayer(blocks, "B's audio side gone");
      b->ShutdownPanel();
    }
    b.reset();
    EXPECT_EQ(blocks.identity->presenceWord, 0u) << "each side clears its half of the word";
    ReadLikeASamplePlayer(blocks, "B gone");
    a->RunBlock();
    a->RunBlock();
    EXPECT_EQ(blocks.UsedSlots(), 2) << "A's areas stay while A lives";
    EXPECT_EQ(blocks.buffers[0], areas[0]);
    EXPECT_EQ(blocks.buffers[2], areas[1]);
    EXPECT_EQ(blocks.slots[0].generation, ids[0]);
    EXPECT_EQ(blocks.slots[2].generation, ids[1]);
    EXPECT_STREQ(blocks.file, path.c_str());
    ReadLikeASamplePlayer(blocks, "A after B");
    // A goes: one side alone keeps them, the last side frees them.
    if (aPanelFirst)
      a->ShutdownPanel();
    else
      a->ShutdownAudio();
    EXPECT_EQ(blocks.UsedSlots(), 2) << "A's other side still lives";
    ReadLikeASamplePlayer(blocks, "A's first side gone");
    if (aPanelFirst)
      a->ShutdownAudio();
    else
      a->ShutdownPanel();
    EXPECT_EQ(blocks.UsedSlots(), 0);
    for (int32_t i = 0; i < kSlotCount; ++i) ASSERT_EQ(blocks.slots[i].generation, -1) << "slot " << i;
    EXPECT_EQ(blocks.file[0], 0);
  }
}

TEST_F(LoaderConcurrencyTest, LastSideGoingWhileAnotherSetsLoadIsOutFreesWhenThatLoadEnds) {
  for (bool panelFirst : {true, false}) {
    SCOPED_TRACE(panelFirst ? "panel first" : "audio side first");
    const std::string path = TwoSampleFile("other-set");
    const int32_t hostA = panelFirst ? 0x7A23 : 0x7A24;
    auto a = BackgroundLoaded(hostA, path);
    auto c = BackgroundLoaded(0x7A25, path);
    Blocks blocksA(hostA);
    ASSERT_EQ(blocksA.UsedSlots(), 2);
    c->SetInt(kLofi, 2);
    c->NewBuffer();
    c->Process(1024);  // C's load holds the lock; C's panel has not taken it up
    ASSERT_EQ(c->toPanel.back().index, 0);
    ShutdownSides(*a, panelFirst);
    EXPECT_EQ(blocksA.identity->presenceWord, 0u);
    EXPECT_EQ(blocksA.UsedSlots(), 2) << "the areas wait for the lock";
    // C's reader runs and lets go of the lock: the areas of A's set go with it.
    c->PumpPanel();
    EXPECT_EQ(c->toModule.back().value, 0);
    EXPECT_EQ(blocksA.UsedSlots(), 0);
    EXPECT_EQ(blocksA.file[0], 0);
    for (int32_t i = 0; i < kSlotCount; ++i) ASSERT_EQ(blocksA.slots[i].generation, -1) << "slot " << i;
    c->RunBlock();
    EXPECT_EQ(Blocks(0x7A25).slots[0].frames, 2);
  }
}

TEST_F(LoaderConcurrencyTest, AnswerOfALoadWaitsWhileAnotherLoadOfTheSetIsOut) {
  const int32_t host = 0x7A31;
  const std::string path = TwoSampleFile("announce");
  auto a = BackgroundLoaded(host, path);
  auto b = BackgroundLoaded(host, path);
  Blocks blocks(host);
  // A's load is read; its answer waits in the host's queue.
  a->SetInt(kLofi, 2);
  a->NewBuffer();
  a->Process(1024);
  a->PumpPanel();
  ASSERT_EQ(a->toModule.back().value, 0);
  // B's attach answer clears the process-wide flag; B claims and sends its own load.
  b->SetInt(kLoadingSystem, kLoadingBackground);
  b->RunBlock();  // the attach goes out and is answered
  b->DeliverToModule();
  b->SetInt(kLofi, 4);
  b->ClearRecords();
  b->NewBuffer();
  b->Process(1024);
  ASSERT_EQ(b->toPanel.size(), 1u);
  ASSERT_EQ(b->toPanel[0].index, 0) << "B's load is out";
  // A's answer arrives: B's reader is about to free every area of the set, so no slot may be
  // handed an id now.
  a->ClearRecords();
  a->DeliverToModule();
  for (int32_t i = 0; i < kSlotCount; ++i) ASSERT_EQ(blocks.slots[i].generation, -1) << "slot " << i;
  // B's load runs and is announced; A's late announcement leaves B's ids alone.
  b->PumpPanel();
  b->RunBlock();
  ASSERT_EQ(blocks.slots[0].frames, 1) << "4 frames at LoFi 4";
  const int32_t first = blocks.slots[0].generation;
  const int32_t third = blocks.slots[2].generation;
  ASSERT_NE(first, -1);
  ASSERT_NE(third, -1);
  a->RunBlock();
  a->RunBlock();
  EXPECT_EQ(blocks.slots[0].generation, first);
  EXPECT_EQ(blocks.slots[2].generation, third);
  EXPECT_EQ(a->IntValue(kLayerMode), 2) << "A still reports the layer mode";
  ReadLikeASamplePlayer(blocks, "both answered");
}

TEST_F(LoaderConcurrencyTest, LateMessageOfADroppedClaimNeverTakesUpALoadOfTheSameSet) {
  const int32_t host = 0x7A41;
  const std::string path = TwoSampleFile("late-same-set");
  auto a = BackgroundLoaded(host, path);
  auto b = BackgroundLoaded(host, path);
  Blocks blocks(host);
  // A sends a load its panel does not take up; its panic pin drops the claim.
  a->SetInt(kLofi, 2);
  a->NewBuffer();
  a->Process(1024);
  ASSERT_EQ(a->toPanel.back().index, 0);
  a->SetFloat(kPanic, 1.0f);
  a->NewBuffer();
  a->Process(1024);
  // B's attach answer clears the flag; B claims and sends its own load.
  b->SetInt(kLoadingSystem, kLoadingBackground);
  b->RunBlock();  // the attach goes out and is answered
  b->DeliverToModule();
  b->SetInt(kLofi, 4);
  b->ClearRecords();
  b->NewBuffer();
  b->Process(1024);
  ASSERT_EQ(b->toPanel.size(), 1u);
  ASSERT_EQ(b->toPanel[0].index, 0);
  // A's late message reads nothing and leaves B's claim alone.
  a->ClearRecords();
  a->PumpPanel();
  ASSERT_EQ(a->toModule.size(), 1u);
  EXPECT_EQ(a->toModule[0].value, -1);
  // B's load runs on its own claim, with B's settings.
  b->PumpPanel();
  ASSERT_EQ(b->toModule.size(), 1u);
  EXPECT_EQ(b->toModule[0].value, 0);
  b->RunBlock();
  EXPECT_EQ(blocks.slots[0].frames, 1) << "4 frames at LoFi 4";
  EXPECT_NE(blocks.slots[0].generation, -1);
  ReadLikeASamplePlayer(blocks, "B loaded");
}

TEST_F(LoaderConcurrencyTest, LoaderGoingBeforeItsPanelAnsweredLeavesOthersFreeToLoad) {
  const std::string path = TwoSampleFile("gone-unanswered");
  auto a = BackgroundLoaded(0x7A51, path);
  Blocks blocks(0x7A51);
  // B starts and goes before its panel ever answered.
  auto b = Make(0x7A52, path, kLoadingBackground);
  b->Startup();
  b->Shutdown();
  b.reset();
  // A's next background load is sent at its next block start.
  a->ClearRecords();
  a->SetInt(kLofi, 2);
  a->RunBlock();
  ASSERT_EQ(a->toPanel.size(), 1u) << "A's load was sent";
  EXPECT_EQ(a->toPanel[0].index, 0);
  a->RunBlock();
  EXPECT_EQ(blocks.slots[0].frames, 2);
  EXPECT_NE(blocks.slots[0].generation, -1);
}

}  // namespace
