// ZQ_Sample_Instrument_SYS2 created and destroyed ten thousand times in one process, as a host
// does that opens patches all evening: audio and panel objects, with and without background
// loads, messages answered, still queued or never delivered, either side going first, beside a
// long-lived instance of the same host number and with block sets the host makes anew. The
// library is never unloaded (the test host opens it with RTLD_NODELETE; the Windows DLL pins
// itself), so whatever an instance leaves behind adds up: the request addresses the instances
// send stay a handful, and the heap holds no more after the cycles than before them.
//
// ZQ_LOADER_CYCLES sets the number of cycles (10,000 by default; the runs under valgrind's race
// checkers use fewer, and there the heap is valgrind's own and is not counted).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "heap_in_use.h"
#include "loader_blocks.h"
#include "module_test.h"
#include "zqi_fixture.h"

namespace {

using namespace zqloadertest;
using zqfixture::Pcm16;
using zqfixture::Zqi;
using zqhost::HostEnvironment;
using zqhost::Instance;
using zqhost::InstanceOptions;

constexpr int32_t kLoadingImmediate = 0;
constexpr int32_t kLoadingBackground = 1;
// What the heap may hold more after the cycles than after the warm-up: the test's own
// bookkeeping in passing. A leak of one byte a cycle is more over 10,000 cycles.
constexpr size_t kHeapSlack = 4096;

int32_t Cycles() {
  const char* text = std::getenv("ZQ_LOADER_CYCLES");
  const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return n > 0 && n < 10000000 ? static_cast<int32_t>(n) : 10000;
}

// How an instance goes.
enum class Going {
  kAtOnce,         // started and gone: its messages are never delivered
  kAttached,       // one block: the panel has the attach message (and an immediate load ran)
  kLoaded,         // its first load done and answered
  kLoadOut,        // a background load sent that the panel has not taken up
  kLateMessage,    // the same, the panel handed the load message after the audio side went
  kOnPanelThread,  // a background load on a real panel thread, going while it may run
};

struct CycleKind {
  const char* name;
  bool panel;  // the host makes a panel object
  int32_t loading;
  Going going;
};

const CycleKind kKinds[] = {
    {"immediate, gone at once", true, kLoadingImmediate, Going::kAtOnce},
    {"immediate, loaded", true, kLoadingImmediate, Going::kAttached},
    {"background, gone at once", true, kLoadingBackground, Going::kAtOnce},
    {"background, attached", true, kLoadingBackground, Going::kAttached},
    {"background, loaded", true, kLoadingBackground, Going::kLoaded},
    {"background, load out", true, kLoadingBackground, Going::kLoadOut},
    {"background, load message after the audio side went", true, kLoadingBackground, Going::kLateMessage},
    {"background on a panel thread", true, kLoadingBackground, Going::kOnPanelThread},
    {"background without a panel object", false, kLoadingBackground, Going::kLoaded},
};
constexpr int32_t kKindCount = static_cast<int32_t>(sizeof kKinds / sizeof kKinds[0]);
const CycleKind kBackgroundLoaded = {"background, loaded", true, kLoadingBackground, Going::kLoaded};

class LoaderLifetimeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { library_ = zqtest::LoadDeliverable("ZQ_Sample_Instrument_SYS2").release(); }
  static void TearDownTestSuite() { delete library_; }
  void SetUp() override {
    Zqi z = Zqi::Zone(2);
    z.Entry(1).Name("first").Fmt(1, 1, 44100, 16).Data(Pcm16({1000, 2000, 3000, 4000}));
    z.Entry(1).Name("second").Fmt(1, 2, 22050, 16).Data(Pcm16({10, -10, 20, -20}));
    z.EndEntry();
#if defined(_WIN32)
    path_ = z.Write("lifetime-" + std::to_string(_getpid()));
#else
    path_ = z.Write("lifetime-" + std::to_string(getpid()));
#endif
  }
  void TearDown() override {
    HostEnvironment::Get().ResetSharedBlocks();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }

  // An instance of the test file, not started yet. hostNumber 0: the host's own number for it.
  std::unique_ptr<Instance> Make(int32_t hostNumber, int32_t loading, bool panel = true) const {
    InstanceOptions options;
    options.panel = panel;
    auto instance = std::make_unique<Instance>(*library_, options);
    if (hostNumber != 0) instance->SetHostNumber(hostNumber);
    instance->SetText(kFile, path_, false);
    instance->SetInt(kLoadingSystem, loading, false);
    return instance;
  }

  // The request address an instance sends its panel (with its first message).
  static int32_t RequestAddress(const Instance& instance) {
    return instance.toPanel.empty() ? 0 : instance.toPanel.front().value;
  }

  // One instance's whole life; the request addresses it sent go into addresses.
  void Cycle(const CycleKind& kind, int32_t hostNumber, bool audioFirst, std::set<int32_t>& addresses) {
    auto b = Make(hostNumber, kind.loading, kind.panel);
    if (kind.going == Going::kOnPanelThread) b->StartPanelThread();
    b->Startup();
    switch (kind.going) {
      case Going::kAtOnce: break;
      case Going::kAttached: b->RunBlock(); break;
      case Going::kLoaded:
        for (int32_t i = 0; i < 3; ++i) b->RunBlock();  // attach answered, load sent and read, answer handled
        break;
      case Going::kLoadOut:
      case Going::kLateMessage:
        b->RunBlock();  // the attach is answered
        b->NewBuffer();
        b->Process(1024);  // the answer is handled and the load message goes out
        break;
      case Going::kOnPanelThread:
        ASSERT_TRUE(b->WaitPanelIdle(120000));
        b->RunBlock();  // the load message goes out; the panel thread takes it up at once
        break;
    }
    for (const zqhost::MessageRecord& m : b->toPanel) addresses.insert(m.value);
    if (kind.going == Going::kLateMessage) {
      b->ShutdownAudio();
      b->PumpPanel();  // the load message of a module that has gone: refused
      ASSERT_EQ(b->toModule.size(), 2u);
      EXPECT_EQ(b->toModule[1].value, -1);
    } else if (audioFirst) {
      b->ShutdownAudio();
    } else {
      b->ShutdownPanel();
    }
    b.reset();
  }

  // Runs the cycles from first to last (exclusive); the heap is measured once the first warmUp
  // have run and again at the end.
  void RunCycles(int32_t first, int32_t last, int32_t warmUp, int32_t hostNumber, bool newBlocks,
                 std::set<int32_t>& addresses) {
    size_t before = 0;
    for (int32_t i = first; i < last; ++i) {
      if (i == first + warmUp) before = zqtest::HeapBytesInUse();
      // The table in turn; a real panel thread, slow to start on some systems, takes its row in
      // two rounds of eight, one with each side going first (the other rounds load in this
      // thread there).
      const CycleKind& row = kKinds[i % kKindCount];
      const bool threadRound = ((i / kKindCount) & 7) < 2;
      const CycleKind& kind = row.going != Going::kOnPanelThread || threadRound ? row : kBackgroundLoaded;
      const bool audioFirst = ((i / kKindCount) & 1) == 0;
      // Odd cycles share the long-lived instance's host number, even ones use another that the
      // host has seen before.
      const int32_t number = newBlocks ? 0 : (i & 1) != 0 ? hostNumber : hostNumber + 1;
      Cycle(kind, number, audioFirst, addresses);
      if (HasFatalFailure()) {
        ADD_FAILURE() << "cycle " << i << ": " << kind.name << (audioFirst ? ", audio side first" : ", panel first");
        return;
      }
      if (newBlocks) HostEnvironment::Get().ResetSharedBlocks();  // the next cycle's blocks are new ones
    }
    const size_t after = zqtest::HeapBytesInUse();
    if (zqtest::HeapBytesKnown()) {
      EXPECT_LE(after, before + kHeapSlack)
          << "the heap grew by " << (after - before) << " bytes over " << (last - first - warmUp) << " cycles";
    }
  }

  std::string path_;
  static zqhost::Library* library_;
};
zqhost::Library* LoaderLifetimeTest::library_ = nullptr;

TEST_F(LoaderLifetimeTest, TenThousandInstancesLeaveNothingBehind) {
  const int32_t cycles = Cycles();
  const int32_t warmUp = 4 * kKindCount;
  std::set<int32_t> addresses;

  // Beside a long-lived instance in "Background" whose host number every other cycle shares.
  const int32_t host = 0x7C00;
  {
    auto a = std::make_unique<Instance>(*library_, InstanceOptions());
    a->SetHostNumber(host);
    a->SetText(kFile, path_, false);
    a->SetInt(kLoadingSystem, kLoadingBackground, false);
    a->Startup();
    for (int32_t i = 0; i < 3; ++i) a->RunBlock();
    ASSERT_EQ(Blocks(host).UsedSlots(), 2);
    for (const zqhost::MessageRecord& m : a->toPanel) addresses.insert(m.value);
    RunCycles(0, cycles / 2, warmUp, host, false, addresses);
    if (HasFatalFailure()) return;
    // The long-lived instance still works.
    a->ClearRecords();
    a->SetInt(kLofi, 2);
    for (int32_t i = 0; i < 3; ++i) a->RunBlock();
    ASSERT_FALSE(a->toModule.empty());
    EXPECT_EQ(a->toModule.back().value, 0);
    EXPECT_EQ(Blocks(host).slots[0].frames, 2) << "4 frames at LoFi 2";
    a->Shutdown();
  }
  HostEnvironment::Get().ResetSharedBlocks();

  // Alone, each instance with block sets of its own that the host makes anew.
  RunCycles(cycles / 2, cycles, warmUp, 0, true, addresses);

  // The long-lived instance and the one instance alive beside it at any time: a record each,
  // whatever the cycles left in the host's queues.
  EXPECT_LE(addresses.size(), 3u) << "distinct request addresses over " << cycles << " instances";
}

// A module gone, its panel object still there with messages queued that carry the module's
// request address: no later instance is given that address while the panel may still read it,
// and once the panel has gone the address serves again.
TEST_F(LoaderLifetimeTest, RequestAddressOfAGoneModuleWaitsForItsPanel) {
  struct Case {
    const char* name;
    bool attached;  // the panel received the attach message (and took the addresses) before
    bool loadOut;   // a load message is queued
  };
  const Case kCases[] = {
      {"attach message never delivered", false, false},
      {"load message queued behind an answered attach", true, true},
      {"attach answered, nothing queued", true, false},
  };
  constexpr int32_t kOthers = 8;  // more than the records the tests before could have left idle
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int32_t host = 0x7C10;
    auto x = Make(host, kLoadingBackground);
    x->Startup();
    if (c.attached) x->RunBlock();
    if (c.loadOut) {
      x->NewBuffer();
      x->Process(1024);
      ASSERT_EQ(x->toPanel.back().index, 0) << "the load message is out";
    }
    const int32_t address = RequestAddress(*x);
    ASSERT_NE(address, 0);
    x->ShutdownAudio();

    // Instances that start while the panel lives, of the same set and of others.
    std::vector<std::unique_ptr<Instance>> others;
    for (int32_t i = 0; i < kOthers; ++i) {
      others.push_back(Make((i & 1) != 0 ? host : 0, kLoadingBackground));
      others.back()->Startup();
      ASSERT_NE(RequestAddress(*others.back()), address)
          << "instance " << i << " got the address of a module whose panel may still read it";
    }
    // The panel reads what was queued for it: an attach is answered, a load of a module that has
    // gone is refused; the others' loads are their own.
    x->ClearRecords();
    x->PumpPanel();
    if (!c.attached) {
      ASSERT_EQ(x->toModule.size(), 1u);
      EXPECT_EQ(x->toModule[0].value, -2);
    } else if (c.loadOut) {
      ASSERT_EQ(x->toModule.size(), 1u);
      EXPECT_EQ(x->toModule[0].value, -1);
    } else {
      EXPECT_TRUE(x->toModule.empty());
    }
    for (auto& o : others)
      for (int32_t i = 0; i < 3; ++i) o->RunBlock();
    for (int32_t i = 0; i < kOthers; ++i) {
      ASSERT_FALSE(others[i]->toModule.empty()) << "instance " << i;
      EXPECT_EQ(others[i]->toModule.back().value, 0) << "instance " << i << " loaded";
    }
    EXPECT_EQ(Blocks(host).UsedSlots(), 2);
    EXPECT_NE(Blocks(host).slots[0].generation, -1);
    x->ShutdownPanel();
    x.reset();
    others.clear();

    // The panel has gone: the address is handed out again.
    bool reused = false;
    for (int32_t i = 0; i < kOthers; ++i) {
      others.push_back(Make(host, kLoadingBackground));
      others.back()->Startup();
      reused = reused || RequestAddress(*others.back()) == address;
    }
    EXPECT_TRUE(reused) << "the address of a module and panel that have both gone serves again";
    others.clear();
    HostEnvironment::Get().ResetSharedBlocks();
  }
}

// The last side of a set going while another set's load holds the lock: the areas wait for the
// lock, and so does the record the free reads them from, even after both sides have gone.
TEST_F(LoaderLifetimeTest, RequestRecordWaitsForTheFreeOfItsSet) {
  const int32_t hostX = 0x7C21;
  const int32_t hostC = 0x7C22;
  auto x = Make(hostX, kLoadingBackground);
  x->Startup();
  for (int32_t i = 0; i < 3; ++i) x->RunBlock();
  ASSERT_EQ(Blocks(hostX).UsedSlots(), 2);
  const int32_t address = RequestAddress(*x);
  auto c = Make(hostC, kLoadingBackground);
  c->Startup();
  for (int32_t i = 0; i < 3; ++i) c->RunBlock();
  c->SetInt(kLofi, 2);
  c->NewBuffer();
  c->Process(1024);  // C's load holds the lock; C's panel has not taken it up
  ASSERT_EQ(c->toPanel.back().index, 0);
  x->Shutdown();
  x.reset();
  EXPECT_EQ(Blocks(hostX).UsedSlots(), 2) << "the areas wait for the lock";

  // Instances of other sets start meanwhile (their loads wait for the lock).
  std::vector<std::unique_ptr<Instance>> others;
  for (int32_t i = 0; i < 8; ++i) {
    others.push_back(Make(0, kLoadingImmediate));
    others.back()->Startup();
    ASSERT_NE(RequestAddress(*others.back()), address) << "instance " << i << " got the record a free still reads";
  }
  // C's load ends and lets go of the lock: the areas of X's set go, and the others load.
  c->PumpPanel();
  EXPECT_EQ(c->toModule.back().value, 0);
  EXPECT_EQ(Blocks(hostX).UsedSlots(), 0);
  for (auto& o : others) {
    o->RunBlock();
    EXPECT_EQ(Blocks(o->hostNumber()).UsedSlots(), 2) << "instance " << o->hostNumber();
    EXPECT_NE(Blocks(o->hostNumber()).slots[0].generation, -1);
  }
  c->RunBlock();
  EXPECT_EQ(Blocks(hostC).slots[0].frames, 2);
  // Now the record serves again.
  others.clear();
  bool reused = false;
  for (int32_t i = 0; i < 8; ++i) {
    others.push_back(Make(hostX, kLoadingImmediate));
    others.back()->Startup();
    reused = reused || RequestAddress(*others.back()) == address;
  }
  EXPECT_TRUE(reused);
}

}  // namespace
