// The robustness sweep with a real interface thread: the panels of every deliverable paint, take
// the mouse at hostile points and write their pins on one thread while the audio thread runs
// process calls and hostile inputs on another, and the two halves of each instance go in either
// order while the other thread is busy. For the loader: background loads while instances go
// (also instances sharing one block set) and panic presses while a load runs.
//
// The sanitizers do not see races: run it under valgrind too, from build/linux:
//   valgrind --tool=drd tests/robustness/robustness_threads_sweep_test   (or --tool=helgrind)
#include "sweep_support.h"

#include <atomic>

#include "common/instrument/layout.h"

#if !defined(_WIN32)
#include "platform/menu.h"
#endif

namespace {

using namespace sweep;
using zqhost::HostEnvironment;

// One audio block: the interface thread, not this one, delivers the panel's work.
void AudioBlock(Instance& m, int32_t count) {
  m.NewBuffer();
  m.Process(count);
}

// Startup on the audio thread, the panel's Startup on the interface thread, as a host does.
std::unique_ptr<Instance> Start(const zqhost::Library& lib, InterfaceThread& ui, InstanceOptions o, int32_t hostNumber,
                                const std::function<void(Instance&)>& before) {
  o.panelStartup = false;
  auto m = std::make_unique<Instance>(lib, o);
  if (!m->created()) return m;
  if (hostNumber >= 0) m->SetHostNumber(hostNumber);
  if (before) before(*m);
  m->Startup();
  Instance* raw = m.get();
  ui.Run(
      [raw] {
        if (raw->HasPanel()) raw->PanelStartup(false);
      },
      "panel Startup");
  ui.Attach(raw);
  return m;
}

// One panel action at hostile sizes and points, run on the interface thread.
void PanelAction(Instance* m, Rng& rng, Surface& surface) {
  if (!m->HasPanel()) return;
  Guard g("panel action");
  const int32_t w = RandomExtent(rng), h = RandomExtent(rng);
  switch (rng.Below(5)) {
    case 0: m->PanelDraw(surface.Dc(), w, h); break;
    case 1: m->PanelMouseDown(RandomCoordinate(rng, w), RandomCoordinate(rng, h), RandomKeyFlags(rng)); break;
    case 2: m->PanelMouseMove(RandomCoordinate(rng, w), RandomCoordinate(rng, h), RandomKeyFlags(rng)); break;
    case 3: m->PanelMouseUp(RandomCoordinate(rng, w), RandomCoordinate(rng, h), RandomKeyFlags(rng)); break;
    default: {
      // A value the host hands a panel pin; shared pins reach the audio side at its next call.
      std::vector<const PinInfo*> pins;
      for (const PinInfo& p : m->pins())
        if ((p.flags & IO_UI_COMMUNICATION) != 0 && p.type != DT_STRING) pins.push_back(&p);
      if (pins.empty()) break;
      const PinInfo& p = *pins[rng.Below(static_cast<uint32_t>(pins.size()))];
      int32_t bits;
      if (p.type == DT_REAL || p.type == DT_FSAMPLE) {
        const float v = RandomFloatFor(rng, p, Values::kInRange);
        std::memcpy(&bits, &v, sizeof bits);
      } else if (p.type == DT_CHOICE) {
        bits = RandomChoice(rng, p);
      } else {
        bits = static_cast<int32_t>(rng.Below(2));
      }
      m->SetPanelValue(p.index, bits, true);
      break;
    }
  }
}

class ThreadedSweep : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    lib_ = zqtest::LoadDeliverable(GetParam());
    ASSERT_TRUE(lib_->ok());
  }
  std::unique_ptr<zqhost::Library> lib_;
};

// The interface thread paints and clicks while the audio thread runs; then each instance goes
// audio side first (its panel still busy on the other thread) or panel side first (its audio
// side still running).
TEST_P(ThreadedSweep, PanelThreadPaintsAndClicksWhileAudioRuns) {
  const uint64_t seed = Mix(RunSeed() ^ HashName(GetParam()) ^ 0x7468726561647321ull);
  Rng rng(seed);
  InterfaceThread ui;
  Surface surface(160, 120);
  for (int32_t round = 0; round < 6 && !HasFailure(); ++round) {
    const int32_t shared = round % 2 == 1 ? HostEnvironment::Get().NextHostNumber() : -1;
    InstanceOptions o;
    o.blockSize = rng.Pick(std::vector<int32_t>{1, 16, 64, 512});
    o.sampleRate = rng.Pick(std::vector<float>{8000.0f, 44100.0f, 96000.0f});
    std::vector<std::unique_ptr<Instance>> live;
    std::vector<size_t> midiSeen;
    for (int32_t i = 0; i < 2; ++i) {
      live.push_back(Start(*lib_, ui, o, shared, [&](Instance& m) { PrepareLoads(m, round + i); }));
      ASSERT_TRUE(live.back()->created());
      midiSeen.push_back(0);
    }
    const std::string context = GetParam() + " round " + std::to_string(round);
    // The interface thread's work for this round, posted at once: it runs while the audio
    // thread works below.
    for (int32_t k = 0; k < 60; ++k) {
      Instance* target = live[rng.Below(2)].get();
      const uint64_t actionSeed = rng.Next();
      ui.Post([target, actionSeed, &surface] {
        Rng r(actionSeed);
        PanelAction(target, r, surface);
      });
    }
    for (int32_t block = 0; block < 60; ++block) {
      Instance& m = *live[block % 2];
      if (rng.OneIn(3)) {
        std::vector<const PinInfo*> pins;
        for (const PinInfo& p : m.pins())
          if (IsDrivable(p) && (p.type == DT_FSAMPLE || p.type == DT_CHOICE)) pins.push_back(&p);
        if (!pins.empty()) {
          const PinInfo& p = *pins[rng.Below(static_cast<uint32_t>(pins.size()))];
          if (p.type == DT_FSAMPLE)
            m.SetFloat(p.index, RandomFloatFor(rng, p, Values::kFinite));
          else
            m.SetInt(p.index, RandomChoice(rng, p));
        }
      }
      Guard g(context + " audio block");
      AudioBlock(m, o.blockSize);
      if (!CheckMidi(m, midiSeen[block % 2], context)) break;
    }
    // The two halves go in an order of their own, the other thread still busy.
    for (size_t i = 0; i < live.size(); ++i) {
      Instance* raw = live[i].get();
      if ((round + static_cast<int32_t>(i)) % 2 == 0) {
        Guard g(context + " audio side first");
        raw->ShutdownAudio();
        ui.Post([raw, &surface] {
          if (raw->HasPanel()) raw->PanelDraw(surface.Dc(), 50, 50);
        });
        ui.Detach(raw);
        ui.Run([raw] { raw->ShutdownPanel(); }, "panel Shutdown");
      } else {
        ui.Detach(raw);
        ui.Run([raw] { raw->ShutdownPanel(); }, "panel Shutdown");
        Guard g(context + " audio side after its panel");
        AudioBlock(*raw, o.blockSize);
        raw->ShutdownAudio();
      }
    }
    ui.Sync();
    live.clear();
  }
#if !defined(_WIN32)
  platform::ClearMenuAnswers();
#endif
}

std::vector<std::string> WithPanels() {
  std::vector<std::string> names;
  for (const std::string& n : Deliverables())
    if (n.rfind("YOX_", 0) != 0) names.push_back(n);  // the only module without a panel object
  return names;
}

INSTANTIATE_TEST_SUITE_P(AllDeliverables, ThreadedSweep, ::testing::ValuesIn(WithPanels()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// ---- The loader: background loads while instances go, panic presses during loads ----------

enum LoaderPin : int32_t {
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

class ThreadedLoader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { library_ = zqtest::LoadDeliverable("ZQ_Sample_Instrument_SYS2").release(); }
  static void TearDownTestSuite() { delete library_; }

  // A loader in "Background" mode, attached, its first load (of path) done and answered.
  std::unique_ptr<Instance> Attached(InterfaceThread& ui, int32_t hostNumber, const std::string& path) {
    InstanceOptions o;
    o.blockSize = kBlock;
    auto m = Start(*library_, ui, o, hostNumber, [&](Instance& i) {
      i.SetText(kFile, path, false);
      i.SetInt(kLoadingSystem, 1, false);
    });
    // The attach answer, the first load and its answer: each needs a block and the panel's turn.
    for (int32_t i = 0; i < 6; ++i) {
      Guard g("a background loader attaching");
      AudioBlock(*m, kBlock);
      ui.Sync();
    }
    return m;
  }

  // A new path on the loader's file pin: its next block start sends the load to the panel.
  // Answers whether the load message went out.
  static bool Load(Instance& m, const std::string& path) {
    const size_t sent = m.toPanel.size();
    m.SetText(kFile, path);
    AudioBlock(m, kBlock);
    return m.toPanel.size() == sent + 1 && m.toPanel.back().index == 0;
  }

  static constexpr int32_t kBlock = 64;

  void PanicRounds(bool shared);

  // Reads every sample area the block set announces as usable, as a sample player does: any
  // area freed under a usable slot is a use after free for the sanitizers.
  static void TouchUsableSlots(int32_t hostNumber) {
    char name[40];
    std::snprintf(name, sizeof name, "ZQInstINFO %x", static_cast<unsigned>(hostNumber));
    const auto* slots = static_cast<const zq::instrument::SlotInfo*>(HostEnvironment::Get().FindSharedBlock(name));
    if (slots == nullptr) return;
    int64_t sum = 0;
    for (int32_t i = 0; i < zq::instrument::kSlotCount; ++i) {
      if (slots[i].generation == -1 || slots[i].samples == 0) continue;
      const uint8_t* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(slots[i].samples));
      const int32_t bytes = (slots[i].playMode & 0x10000) != 0 ? 2 : 4;
      sum += p[0] + p[static_cast<size_t>(slots[i].frames > 0 ? slots[i].frames - 1 : 0) * static_cast<size_t>(bytes)];
    }
    sink_ = sink_ + sum;  // the reads are kept
  }
  static volatile int64_t sink_;

  static zqhost::Library* library_;
};
zqhost::Library* ThreadedLoader::library_ = nullptr;
volatile int64_t ThreadedLoader::sink_ = 0;

// A short, varying wait: lets the interface thread's reader get further before the audio thread
// acts, so the rounds meet the load at different points.
void Jitter(Rng& rng) {
  static const int32_t micros[] = {0, 0, 20, 50, 100, 200, 500, 1000, 3000, 8000};
  const int32_t us = micros[rng.Below(10)];
  if (us == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

TEST_F(ThreadedLoader, BackgroundLoadsWhileInstancesGo) {
  const InstrumentFiles& files = TheInstrumentFiles();
  Rng rng(Mix(RunSeed() ^ 0x6C6F61646572ull));
  InterfaceThread ui;
  for (int32_t round = 0; round < 12 && !HasFailure(); ++round) {
    const std::string context = "background load, round " + std::to_string(round);
    const int32_t number = HostEnvironment::Get().NextHostNumber();
    auto a = Attached(ui, number, files.small);
    ASSERT_TRUE(Load(*a, round % 2 == 0 ? files.large : files.truncated)) << context << ": the load message went out";
    Instance* raw = a.get();
    Jitter(rng);
    Guard g(context);
    switch (round % 3) {
      case 0:
        // The audio side goes while its panel reads; the panel goes last and frees.
        raw->ShutdownAudio();
        ui.Detach(raw);
        ui.Run([raw] { raw->ShutdownPanel(); }, "panel Shutdown");
        break;
      case 1:
        // The panel's going is queued behind its load; the audio side goes meanwhile.
        ui.Post([raw] { raw->ShutdownPanel(); });
        raw->ShutdownAudio();
        ui.Detach(raw);
        break;
      default: {
        // Another instance of the same block set keeps running and loading in the audio thread.
        InstanceOptions o;
        o.blockSize = kBlock;
        auto b = Start(*library_, ui, o, number, [&](Instance& i) { i.SetText(kFile, files.small, false); });
        for (int32_t i = 0; i < 20; ++i) {
          AudioBlock(*b, kBlock);
          TouchUsableSlots(number);
        }
        raw->ShutdownAudio();
        ui.Detach(raw);
        ui.Run([raw] { raw->ShutdownPanel(); }, "panel Shutdown");
        for (int32_t i = 0; i < 20; ++i) {
          b->SetInt(kLofi, 1 << rng.Below(5));
          AudioBlock(*b, kBlock);
          TouchUsableSlots(number);
        }
        Instance* rawB = b.get();
        rawB->ShutdownAudio();
        ui.Detach(rawB);
        ui.Run([rawB] { rawB->ShutdownPanel(); }, "b's panel Shutdown");
        break;
      }
    }
    ui.Sync();
    a.reset();
  }
}

// Two loaders on one block set, both attached: b's panel goes first (a host may destroy panels
// first), then a sends a load, and b's audio side, the last side of the set, goes while a's
// reader starts, frees and fills the set's sample areas (before frees were exclusive with loads:
// a double free, by b's going audio side and by a's reader at its start).
TEST_F(ThreadedLoader, SharedBlockSetFreedWhileTheOtherLoads) {
  const InstrumentFiles& files = TheInstrumentFiles();
  Rng rng(Mix(RunSeed() ^ 0x736861726564ull));
  InterfaceThread ui;
  for (int32_t round = 0; round < 12 && !HasFailure(); ++round) {
    const std::string context = "shared block set, round " + std::to_string(round);
    const int32_t number = HostEnvironment::Get().NextHostNumber();
    auto a = Attached(ui, number, files.small);
    auto b = Attached(ui, number, files.small);
    Instance* rawA = a.get();
    Instance* rawB = b.get();
    ui.Detach(rawB);
    ui.Run([rawB] { rawB->ShutdownPanel(); }, "b's panel Shutdown");
    ASSERT_TRUE(Load(*a, files.large)) << context;
    Jitter(rng);
    {
      Guard g(context + ": b's audio side goes");
      b->ShutdownAudio();
    }
    ui.Sync();
    for (int32_t i = 0; i < 3; ++i) {
      Guard g(context + ": a takes its answer");
      AudioBlock(*a, kBlock);
      ui.Sync();
      TouchUsableSlots(number);
    }
    rawA->ShutdownAudio();
    ui.Detach(rawA);
    ui.Run([rawA] { rawA->ShutdownPanel(); }, "a's panel Shutdown");
    a.reset();
    b.reset();
  }
}

// The same with a panel thread per instance (a host may serve each panel window on a thread of
// its own): a reloads again and again on its thread while instances b of the same block set
// come and go whole, panel half then audio half, each going side the last of the set (before
// frees were exclusive with loads: a's reader wrote a guard into an area b had just freed).
TEST_F(ThreadedLoader, SharedBlockSetGoesWhileTheOtherLoadsOnItsOwnPanelThread) {
  const InstrumentFiles& files = TheInstrumentFiles();
  const int32_t number = HostEnvironment::Get().NextHostNumber();
  auto make = [&](const std::string& what) {
    InstanceOptions o;
    o.blockSize = kBlock;
    auto m = std::make_unique<Instance>(*library_, o);
    m->SetHostNumber(number);
    m->SetText(kFile, files.small, false);
    m->SetInt(kLoadingSystem, 1, false);
    m->StartPanelThread();
    m->Startup();
    for (int32_t i = 0; i < 3; ++i) {
      Guard g(what + ": attaching");
      AudioBlock(*m, kBlock);
      m->WaitPanelIdle(10000);
    }
    return m;
  };
  auto a = make("a");
  for (int32_t round = 0; round < 150 && !HasFailure(); ++round) {
    const std::string context = "shared block set, own panel threads, round " + std::to_string(round);
    Guard g(context);
    auto b = make(context);
    a->WaitPanelIdle(10000);
    a->SetInt(kLofi, round % 2 == 0 ? 2 : 1);
    AudioBlock(*a, kBlock);  // takes the last answer and sends the next load, read at once
    b->ShutdownPanel();
    b->ShutdownAudio();
    AudioBlock(*a, kBlock);
    TouchUsableSlots(number);
  }
  a->WaitPanelIdle(10000);
  a->Shutdown();
}

// Two loaders on one block set, a's instrument loaded and in use: b's audio side goes, then its
// panel on the interface thread while the audio thread's sample players keep reading a's slots
// by the reading rules.
// Before, about one run in twenty failed under AddressSanitizer: the two instances' presence
// halves are the same bits, so b's panel, going last of b, found the word 0 and freed a's live
// sample areas on the interface thread while a's players read them.
TEST_F(ThreadedLoader, SharedBlockSetFreedUnderTheOtherInstancesPlayers) {
  const InstrumentFiles& files = TheInstrumentFiles();
  InterfaceThread ui;
  for (int32_t round = 0; round < 8 && !HasFailure(); ++round) {
    const std::string context = "players of a shared block set, round " + std::to_string(round);
    const int32_t number = HostEnvironment::Get().NextHostNumber();
    auto a = Attached(ui, number, files.large);
    auto b = Attached(ui, number, files.large);
    Instance* rawB = b.get();
    {
      Guard g(context + ": b's audio side goes");
      b->ShutdownAudio();
    }
    std::atomic<bool> gone{false};
    ui.Post([rawB, &gone] {
      rawB->ShutdownPanel();
      gone.store(true);
    });
    {
      Guard g(context + ": a's players read while b's panel goes");
      while (!gone.load()) TouchUsableSlots(number);
      TouchUsableSlots(number);
      AudioBlock(*a, kBlock);
    }
    ui.Detach(rawB);
    Instance* rawA = a.get();
    rawA->ShutdownAudio();
    ui.Detach(rawA);
    ui.Run([rawA] { rawA->ShutdownPanel(); }, "a's panel Shutdown");
    a.reset();
    b.reset();
  }
}

// Panic presses on the audio thread while the interface thread's reader runs: on the loading
// instance alone, or also on an "Immediate" loader of the same block set that loads right after.
void ThreadedLoader::PanicRounds(bool shared) {
  const InstrumentFiles& files = TheInstrumentFiles();
  Rng rng(Mix(RunSeed() ^ 0x70616E6963ull ^ (shared ? 1u : 0u)));
  InterfaceThread ui;
  for (int32_t round = 0; round < 12 && !HasFailure(); ++round) {
    const std::string context = std::string(shared ? "panic during a load, shared set" : "panic during a load") +
                                ", round " + std::to_string(round);
    const int32_t number = HostEnvironment::Get().NextHostNumber();
    auto a = Attached(ui, number, files.small);
    std::unique_ptr<Instance> b;
    if (shared) {
      InstanceOptions o;
      o.blockSize = kBlock;
      b = Start(*library_, ui, o, number, [&](Instance& i) { i.SetText(kFile, files.small, false); });
      for (int32_t i = 0; i < 3; ++i) {
        AudioBlock(*b, kBlock);
        ui.Sync();  // its panel answers the attach of its "Loading System" event
      }
    }
    ASSERT_TRUE(Load(*a, files.large)) << context;
    for (int32_t press = 0; press < 8; ++press) {
      Jitter(rng);
      Guard g(context + ", press " + std::to_string(press));
      Instance& target = b != nullptr && rng.OneIn(2) ? *b : *a;
      target.SetFloat(kPanic, 1.0f);
      AudioBlock(target, kBlock);
      target.SetFloat(kPanic, 0.0f);
      AudioBlock(target, kBlock);
      if (b != nullptr) {
        b->SetInt(kLofi, 1 << rng.Below(5));
        AudioBlock(*b, kBlock);
      } else {
        a->SetInt(kLofi, 1 << rng.Below(5));  // a new load once the pressed one is answered
      }
      AudioBlock(*a, kBlock);
      TouchUsableSlots(number);
    }
    for (int32_t i = 0; i < 6; ++i) {
      Guard g(context + ": settling");
      ui.Sync();
      AudioBlock(*a, kBlock);
      if (b != nullptr) AudioBlock(*b, kBlock);
    }
    TouchUsableSlots(number);
    if (b != nullptr) {
      Instance* rawB = b.get();
      rawB->ShutdownAudio();
      ui.Detach(rawB);
      ui.Run([rawB] { rawB->ShutdownPanel(); }, "b's panel Shutdown");
    }
    Instance* raw = a.get();
    raw->ShutdownAudio();
    ui.Detach(raw);
    ui.Run([raw] { raw->ShutdownPanel(); }, "panel Shutdown");
    a.reset();
  }
}

TEST_F(ThreadedLoader, PanicPressesDuringLoads) { PanicRounds(false); }

// Before each instance lent its own request record: after a panic press had dropped a's
// unanswered claim, b claimed and rewrote the one record of the set, and a's late reader took up
// b's claim with it and freed the set's areas while b announced them to the players.
TEST_F(ThreadedLoader, PanicPressesDuringLoadsOfASharedBlockSet) { PanicRounds(true); }

}  // namespace
