// The random part of the robustness sweep: every built deliverable in seeded rounds, each at a
// sample rate from 1 Hz to 384 kHz and a block size from 1 to 8192, with several live instances
// (at times sharing one host number), calls of random lengths, random combinations of hostile
// values at once, bursts of events at one clock in shuffled order, hostile panel sizes, points
// and pin values, instances made and destroyed in any order. The checks: no crash, no hang, no
// MIDI word outside the data range or in the past, no non-finite output from finite inputs, and
// a module that can sleep asks to once its inputs are its defaults again.
//
// The seed is printed; ZQ_SWEEP_SEED replays a run, ZQ_SWEEP_ROUNDS replays a number of rounds
// whatever the time, ZQ_SWEEP_SECONDS sets the time of the whole program (default 3 s).
#include "sweep_support.h"

#if !defined(_WIN32)
#include "platform/dialogs.h"
#include "platform/menu.h"
#endif

namespace {

using namespace sweep;
using zqhost::HostEnvironment;

float PickRate(Rng& rng) {
  static const std::vector<float> edges = {1.0f,     2.0f,      3.0f,      7.0f,      100.0f,   8000.0f,
                                           11025.0f, 22050.0f,  32000.0f,  44100.0f,  48000.0f, 88200.0f,
                                           96000.0f, 176400.0f, 192000.0f, 352800.0f, 384000.0f};
  if (rng.OneIn(2)) return rng.Pick(edges);
  float rate = static_cast<float>(rng.LogBetween(1, 384000));
  if (rng.OneIn(8)) rate += static_cast<float>(rng.Below(1000)) / 1000.0f;  // not a whole number
  return std::min(rate, 384000.0f);
}

int32_t PickBlock(Rng& rng) {
  static const std::vector<int32_t> edges = {1,   2,   3,    16,   32,   64,   100,  128, 256,
                                             441, 512, 1000, 1024, 2048, 4096, 8191, 8192};
  return rng.OneIn(2) ? rng.Pick(edges) : rng.LogBetween(1, 8192);
}

// A tempo from a host; answers whether it is one a host may really report.
double PickTempo(Rng& rng, Values values, bool* plausibleTempo) {
  static const std::vector<double> plausible = {0.0, 1e-3, 1.0, 20.0, 60.0, 120.0, 133.333, 300.0, 999.0, 1e5};
  static const std::vector<double> hostile = {-120.0, 1e300, -1e300, std::numeric_limits<double>::quiet_NaN(),
                                              std::numeric_limits<double>::infinity()};
  const bool pick = values != Values::kInRange && rng.OneIn(3);
  *plausibleTempo = !pick;
  return pick ? rng.Pick(hostile) : rng.Pick(plausible);
}

struct Live {
  std::unique_ptr<Instance> m;
  size_t midiSeen = 0;
  bool tainted = false;  // it was given a non-finite value: its outputs may carry it
  int32_t id = 0;
};

class RandomSweep : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    lib_ = zqtest::LoadDeliverable(GetParam());
    ASSERT_TRUE(lib_->ok());
  }
  void TearDown() override {
    HostEnvironment::Get().SetTempo(120.0);
#if !defined(_WIN32)
    platform::ClearMenuAnswers();
    platform::ClearFileDialogScript();
    if (!save_path_.empty()) std::remove(save_path_.c_str());
#endif
  }

  void Log(const std::string& what) {
    log_.push_back(what);
    if (log_.size() > 16) log_.erase(log_.begin());
  }
  std::string Where() const {
    std::string s = context_;
    for (const std::string& l : log_) s += "\n    " + l;
    return s;
  }

  std::unique_ptr<Instance> Make(Rng& rng, Values values, bool& tainted) {
    InstanceOptions o;
    o.sampleRate = rate_;
    o.blockSize = block_;
    o.initialStatusEvents = !rng.OneIn(4);
    o.honourSleep = rng.OneIn(4);
    o.panel = !rng.OneIn(6);
    if (rng.OneIn(3)) o.startClock = rng.OneIn(2) ? 0u - static_cast<uint32_t>(rng.Below(3 * 8192)) : rng.Bits();
    auto m = std::make_unique<Instance>(*lib_, o);
    if (!m->created()) return m;
    if (share_host_) m->SetHostNumber(host_number_);
    // Values a stored patch may hold before the module starts.
    for (int32_t k = static_cast<int32_t>(rng.Below(4)); k > 0; --k) SetRandomInput(rng, *m, values, tainted, false);
    if (m->HasPanel())
      for (int32_t k = static_cast<int32_t>(rng.Below(3)); k > 0; --k)
        SetRandomPanelPin(rng, *m, values, tainted, false);
    return m;
  }

  // One input set to a hostile value; with notify its status event follows at the current clock.
  void SetRandomInput(Rng& rng, Instance& m, Values values, bool& tainted, bool notify) {
    std::vector<const PinInfo*> pins;
    for (const PinInfo& p : m.pins())
      if (IsDrivable(p) && p.type != DT_MIDI_WORDS) pins.push_back(&p);
    if (pins.empty()) return;
    const PinInfo& p = *pins[rng.Below(static_cast<uint32_t>(pins.size()))];
    switch (p.type) {
      case DT_FSAMPLE:
      case DT_REAL: {
        const float v = RandomFloatFor(rng, p, values);
        if (!InRange(p, v)) tainted = true;
        const int32_t status = p.type == DT_FSAMPLE ? static_cast<int32_t>(rng.Below(3)) : PIN_ONE_CHANGE;
        m.SetFloat(p.index, v, notify, status);
        Log("\"" + p.name + "\" = " + Describe(v) + " status " + std::to_string(status));
        break;
      }
      case DT_CHOICE: {
        const int32_t v = RandomChoice(rng, p);
        m.SetInt(p.index, v, notify);
        Log("\"" + p.name + "\" = " + std::to_string(v));
        break;
      }
      case DT_SWITCH:
        m.SetInt(p.index, static_cast<int32_t>(rng.Below(2)), notify);
        Log("\"" + p.name + "\" switched");
        break;
      case DT_WHOLE: {
        const int32_t v = RandomWhole(rng);
        m.SetInt(p.index, v, notify);
        Log("\"" + p.name + "\" = " + std::to_string(v));
        break;
      }
      case DT_STRING: {
        const bool path = (p.flags & IO_FILE_PATH) != 0;
        const std::string t = path && !rng.OneIn(4) ? rng.Pick(InstrumentPaths()) : RandomText(rng);
        // A hidden store text carries values as bit patterns: any text may carry NaN.
        if ((p.flags & IO_PRIVATE) != 0) tainted = true;
        m.SetText(p.index, t, notify);
        Log("\"" + p.name + "\" = text of " + std::to_string(t.size()) + " bytes: " + t.substr(0, 60));
        break;
      }
      default: break;
    }
  }

  // A value the host hands a panel pin (a stored patch or another module set it).
  void SetRandomPanelPin(Rng& rng, Instance& m, Values values, bool& tainted, bool notify) {
    std::vector<const PinInfo*> pins;
    for (const PinInfo& p : m.pins())
      if ((p.flags & IO_UI_COMMUNICATION) != 0) pins.push_back(&p);
    if (pins.empty()) return;
    const PinInfo& p = *pins[rng.Below(static_cast<uint32_t>(pins.size()))];
    if (p.type == DT_STRING) {
      const std::string t = RandomText(rng);
      if ((p.flags & IO_PRIVATE) != 0) tainted = true;
      m.SetPanelText(p.index, t, notify);
      Log("panel \"" + p.name + "\" = text of " + std::to_string(t.size()) + " bytes");
      return;
    }
    int32_t bits;
    if (p.type == DT_REAL || p.type == DT_FSAMPLE) {
      const float v = RandomFloatFor(rng, p, values);
      if (!InRange(p, v)) tainted = true;
      std::memcpy(&bits, &v, sizeof bits);
    } else if (p.type == DT_CHOICE) {
      bits = RandomChoice(rng, p);
    } else if (p.type == DT_SWITCH) {
      bits = static_cast<int32_t>(rng.Below(2));
    } else {
      bits = RandomWhole(rng);
    }
    m.SetPanelValue(p.index, bits, notify);
    Log("panel \"" + p.name + "\" = bits " + std::to_string(bits));
  }

  static std::string Describe(float v) {
    char text[48];
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    std::snprintf(text, sizeof text, "%.9g (0x%08x)", static_cast<double>(v), bits);
    return text;
  }

  // A burst of status events at one clock, in shuffled order, with the values set together;
  // audio inputs also at random positions inside the next call.
  void Combination(Rng& rng, Live& l, Values values) {
    Instance& m = *l.m;
    const int32_t k = 1 + static_cast<int32_t>(rng.Below(5));
    for (int32_t i = 0; i < k; ++i) SetRandomInput(rng, m, values, l.tainted, true);
    // Audio inputs changed part-way through the coming buffer.
    std::vector<const PinInfo*> audio;
    for (const PinInfo& p : m.pins())
      if (IsDrivable(p) && p.type == DT_FSAMPLE) audio.push_back(&p);
    if (audio.empty() || rng.OneIn(2)) return;
    struct Change {
      int32_t pin, position, status;
      float value;
    };
    std::vector<Change> changes;
    for (int32_t i = 1 + static_cast<int32_t>(rng.Below(4)); i > 0; --i) {
      const PinInfo& p = *audio[rng.Below(static_cast<uint32_t>(audio.size()))];
      const float v = RandomFloatFor(rng, p, values);
      if (!InRange(p, v)) l.tainted = true;
      const int32_t position = rng.OneIn(2) ? 0 : static_cast<int32_t>(rng.Below(static_cast<uint32_t>(block_)));
      changes.push_back(Change{p.index, position, static_cast<int32_t>(rng.Below(3)), v});
    }
    for (const Change& c : changes)
      for (int32_t i = c.position; i < m.bufferCapacity(); ++i) m.SetSample(c.pin, i, c.value);
    rng.Shuffle(changes);
    for (const Change& c : changes) {
      m.QueueStatus(c.pin, c.status, m.clock() + static_cast<uint32_t>(c.position));
      Log("audio pin " + std::to_string(c.pin) + " = " + Describe(c.value) + " from " + std::to_string(c.position));
    }
  }

  // Every input of one kind streams a different hostile value in each sample.
  void Streaming(Rng& rng, Live& l, Values values) {
    Instance& m = *l.m;
    for (const PinInfo& p : m.pins()) {
      if (!IsDrivable(p) || p.type != DT_FSAMPLE || rng.OneIn(2)) continue;
      const bool runs = rng.OneIn(2);  // runs of one value, or a new value every sample
      float v = RandomFloatFor(rng, p, values);
      for (int32_t i = 0; i < m.bufferCapacity(); ++i) {
        if (!runs || rng.OneIn(64)) v = RandomFloatFor(rng, p, values);
        if (!InRange(p, v)) l.tainted = true;
        m.SetSample(p.index, i, v);
      }
      m.SendStatusEvent(p.index, PIN_STREAMING);
      Log("\"" + p.name + "\" streams");
    }
  }

  // MIDI words at one clock or spread over the next call, queued in shuffled order.
  void MidiBurst(Rng& rng, Live& l) {
    Instance& m = *l.m;
    std::vector<int32_t> inputs;
    for (const PinInfo& p : m.pins())
      if (p.IsInput() && p.type == DT_MIDI_WORDS) inputs.push_back(p.index);
    if (inputs.empty()) return;
    const int32_t pin = rng.Pick(inputs);
    const int32_t count = rng.LogBetween(1, 512);
    const bool oneClock = rng.OneIn(2);
    struct Word {
      uint32_t word, offset;
    };
    std::vector<Word> words;
    for (int32_t i = 0; i < count; ++i)
      words.push_back(Word{RandomMidiWord(rng), oneClock ? 0u : rng.Below(static_cast<uint32_t>(block_))});
    rng.Shuffle(words);
    for (const Word& w : words) m.QueueMidi(pin, w.word, m.clock() + w.offset);
    Log(std::to_string(count) + " MIDI words " + (oneClock ? "at one clock" : "over a block"));
  }

  void PanelWork(Rng& rng, Live& l, Surface& surface, Values values) {
    Instance& m = *l.m;
    if (!m.HasPanel()) return;
#if !defined(_WIN32)
    // Menu choices and file dialog answers, in case the panel opens them.
    for (int32_t i = static_cast<int32_t>(rng.Below(3)); i > 0; --i) {
      static const std::vector<int32_t> ids = {0, 1, 2, 3, 64, 65535, 65536, -1, INT32_MAX};
      platform::QueueMenuAnswer(rng.OneIn(2) ? rng.Pick(ids) : static_cast<int32_t>(rng.Below(400)));
    }
    if (rng.OneIn(2)) {
      const std::vector<std::string> paths = {save_path_, "/nonexistent/dir/file.pat", "/",
                                              TheInstrumentFiles().garbage, std::string(600, 'p')};
      platform::QueueFileDialogAnswer(rng.Pick(paths));
    }
#endif
    switch (rng.Below(4)) {
      case 0: {
        const int32_t w = RandomExtent(rng), h = RandomExtent(rng);
        Log("paint " + std::to_string(w) + " x " + std::to_string(h));
        Guard g(Where() + " paint");
        m.PanelDraw(surface.Dc(), w, h);
        break;
      }
      case 1:
      case 2: {
        const int32_t w = RandomExtent(rng), h = RandomExtent(rng);
        const int32_t x = RandomCoordinate(rng, w), y = RandomCoordinate(rng, h), flags = RandomKeyFlags(rng);
        Log("mouse at " + std::to_string(x) + ", " + std::to_string(y) + " flags " + std::to_string(flags));
        Guard g(Where() + " mouse");
        switch (rng.Below(4)) {
          case 0: m.PanelMouseDown(x, y, flags); break;
          case 1: m.PanelMouseUp(x, y, flags); break;
          case 2: m.PanelMouseMove(x, y, flags); break;
          default:
            // A drag: press, moves to hostile points, release.
            m.PanelMouseDown(x, y, flags);
            for (int32_t i = static_cast<int32_t>(rng.Below(5)); i > 0; --i)
              m.PanelMouseMove(RandomCoordinate(rng, w), RandomCoordinate(rng, h), flags);
            m.PanelMouseUp(RandomCoordinate(rng, w), RandomCoordinate(rng, h), flags);
            break;
        }
        break;
      }
      default: SetRandomPanelPin(rng, m, values, l.tainted, true); break;
    }
#if !defined(_WIN32)
    platform::ClearMenuAnswers();
    platform::ClearFileDialogScript();
#endif
  }

  // Process calls of random lengths on every live instance, then the checks.
  void RunAll(Rng& rng, std::vector<Live>& live, bool pump) {
    for (Live& l : live) {
      Instance& m = *l.m;
      const std::string where = Where() + "\n    instance " + std::to_string(l.id);
      {
        Guard g(where + " process calls");
        m.NewBuffer();
        for (int32_t calls = 1 + static_cast<int32_t>(rng.Below(4)); calls > 0; --calls) {
          int32_t n;
          switch (rng.Below(6)) {
            case 0: n = 0; break;
            case 1: n = 1; break;
            case 2: n = block_; break;
            case 3: n = rng.LogBetween(1, 8192); break;
            default: n = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(block_) + 1)); break;
          }
          m.Process(n);
        }
        if (pump && m.HasPanel()) m.PumpPanel();
      }
      if (!CheckMidi(m, l.midiSeen, where)) return;
      if (!l.tainted && !tempo_tainted_ && !CheckFinite(m, where + " (in-range inputs only)")) return;
    }
  }

  // Destroys one instance whole or a half at a time, the others running in between.
  void Destroy(Rng& rng, std::vector<Live>& live, size_t index, Surface& surface) {
    std::unique_ptr<Instance> m = std::move(live[index].m);
    const int32_t id = live[index].id;
    live.erase(live.begin() + static_cast<std::ptrdiff_t>(index));
    const uint32_t order = m->started() ? rng.Below(3) : 0;
    Log("instance " + std::to_string(id) +
        (order == 0   ? " destroyed whole"
         : order == 1 ? " audio side first"
                      : " panel side first"));
    Guard g(Where() + " destroying");
    if (order == 1) {
      m->ShutdownAudio();
      RunAll(rng, live, true);
      m->PumpPanel();  // messages the audio side sent before it went
      m->PanelDraw(surface.Dc(), RandomExtent(rng), RandomExtent(rng));
      m->PanelMouseDown(RandomCoordinate(rng, 100), RandomCoordinate(rng, 100));
      m->ShutdownPanel();
    } else if (order == 2) {
      m->ShutdownPanel();
      m->NewBuffer();
      m->Process(block_);
      RunAll(rng, live, true);
      m->ShutdownAudio();
    }
    m.reset();
  }

  void SetTempo(Rng& rng, Values values) {
    bool plausible = true;
    const double tempo = PickTempo(rng, values, &plausible);
    HostEnvironment::Get().SetTempo(tempo);
    if (!plausible) tempo_tainted_ = true;
    char text[64];
    std::snprintf(text, sizeof text, "tempo %g", tempo);
    Log(text);
  }

  void Round(uint64_t seed, int32_t round) {
    Rng rng(seed);
    rate_ = PickRate(rng);
    block_ = PickBlock(rng);
    const uint32_t kind = rng.Below(4);
    const Values values = kind < 2 ? Values::kInRange : kind == 2 ? Values::kFinite : Values::kAny;
    share_host_ = rng.OneIn(3);
    host_number_ = HostEnvironment::Get().NextHostNumber();
    char text[200];
    std::snprintf(text, sizeof text, "%s round %d: rate %.3f, block %d, %s inputs%s", GetParam().c_str(), round,
                  static_cast<double>(rate_), block_,
                  values == Values::kInRange  ? "in-range"
                  : values == Values::kFinite ? "finite"
                                              : "any",
                  share_host_ ? ", one host number" : "");
    context_ = text;
    log_.clear();
    tempo_tainted_ = false;
    if (rng.OneIn(3)) SetTempo(rng, values);
    if (rng.OneIn(8)) {
      HostEnvironment::Get().ClearTimeInfo();
      Log("no time information");
    }
    Surface surface(320, 240);
    std::vector<Live> live;
    int32_t next_id = 0;
    auto add = [&] {
      Live l;
      l.id = next_id++;
      l.m = Make(rng, values, l.tainted);
      ASSERT_TRUE(l.m->created()) << Where();
      Log("instance " + std::to_string(l.id) + " made");
      {
        Guard g(Where() + " Startup");
        l.m->Startup();
      }
      live.push_back(std::move(l));
    };
    const int32_t count = 1 + static_cast<int32_t>(rng.Below(3)) + (rng.OneIn(4) ? 1 : 0);
    for (int32_t i = 0; i < count; ++i) add();
    if (HasFailure()) return;

    const int32_t steps = 8 + static_cast<int32_t>(rng.Below(40));
    for (int32_t step = 0; step < steps && !HasFailure(); ++step) {
      if (live.empty()) add();
      Live& l = live[rng.Below(static_cast<uint32_t>(live.size()))];
      switch (rng.Below(12)) {
        case 0:
        case 1:
        case 2: Combination(rng, l, values); break;
        case 3:
        case 4: MidiBurst(rng, l); break;
        case 5: Streaming(rng, l, values); break;
        case 6:
          if (rng.OneIn(3)) {
            const int32_t block = PickBlock(rng);
            Log("block size " + std::to_string(block));
            l.m->SetBlockSize(block);
          }
          break;
        case 7:
        case 8: PanelWork(rng, l, surface, values); break;
        case 9:
          if (rng.OneIn(2)) {
            Destroy(rng, live, rng.Below(static_cast<uint32_t>(live.size())), surface);
            if (live.size() < 4 && rng.OneIn(2)) add();
          }
          break;
        case 10:
          if (rng.OneIn(2)) SetTempo(rng, values);
          break;
        default: break;
      }
      if (HasFailure()) return;
      RunAll(rng, live, !rng.OneIn(4));  // at times the panel answers late
    }
    while (!live.empty() && !HasFailure()) Destroy(rng, live, rng.Below(static_cast<uint32_t>(live.size())), surface);
    HostEnvironment::Get().SetTempo(120.0);
    if (HasFailure()) return;

    // Once its inputs are the defaults again a module that can sleep asks to, at this rate and
    // block size too.
    if (NeverSleeps().count(GetParam()) == 0 && rng.OneIn(3)) {
      InstanceOptions o;
      o.sampleRate = rate_;
      o.blockSize = block_;
      Instance m(*lib_, o);
      Guard g(Where() + " settling");
      m.Startup();
      Settle(m, 40 + 8192 / block_);
      EXPECT_FALSE(m.sleepClocks.empty()) << Where() << "\n  never asked to sleep with its default inputs";
    }
  }

  std::unique_ptr<zqhost::Library> lib_;
  float rate_ = 44100.0f;
  int32_t block_ = 64;
  bool share_host_ = false;
  bool tempo_tainted_ = false;  // a tempo no host reports: outputs that follow it may overflow
  int32_t host_number_ = 0;
  std::string context_;
  std::vector<std::string> log_;
#if !defined(_WIN32)
  const std::string save_path_ = (std::filesystem::temp_directory_path() /
                                  ("zq_sweep_save_" + std::to_string(static_cast<long>(ZQ_SWEEP_PID())) + ".pat"))
                                     .string();
#else
  const std::string save_path_;
#endif
};

TEST_P(RandomSweep, SeededRounds) {
  const uint64_t seed = RunSeed() ^ HashName(GetParam());
  const int32_t fixedRounds = SweepRounds();
  const size_t deliverables = std::max<size_t>(1, zqtest::BuiltDeliverables().size());
  const auto budget = std::chrono::duration<double>(SweepSeconds() / static_cast<double>(deliverables));
  const auto start = std::chrono::steady_clock::now();
  int32_t round = 0;
  for (;; ++round) {
    if (fixedRounds >= 0 ? round >= fixedRounds : (round > 0 && std::chrono::steady_clock::now() - start > budget))
      break;
    Round(Mix(seed + static_cast<uint64_t>(round)), round);
    if (HasFailure()) {
      std::printf("replay: ZQ_SWEEP_SEED=0x%016" PRIx64 " ZQ_SWEEP_ROUNDS=%d --gtest_filter='*RandomSweep*/%s'\n",
                  RunSeed(), round + 1, GetParam().c_str());
      return;
    }
  }
  RecordProperty("rounds", round);
}

INSTANTIATE_TEST_SUITE_P(AllDeliverables, RandomSweep, ::testing::ValuesIn(Deliverables()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace

// ---- Headers of any content reach the multi-sampling control ------------------------------
// An instrument file with a random header, loaded by the loader wired to the control, and a user
// block of random bytes on the control's user link: the control reads the header's numbers as
// they come (counts, zones, keys, rates) while gates, pitches and velocities of any value arrive;
// the sanitizers watch every access it makes.
TEST(RandomLinkedSweep, AnyHeaderReachesTheMultiSamplingControl) {
  auto loaderLib = zqtest::LoadDeliverable("ZQ_Sample_Instrument_SYS2");
  auto controlLib = zqtest::LoadDeliverable("ZQ_Multi_Sampling_Control_SYS2");
  ASSERT_TRUE(loaderLib->ok() && controlLib->ok());
  enum : int32_t { kLoaderFile = 6, kLoaderLink = 1, kLoaderLayerMode = 2 };
  enum : int32_t {
    kLink = 0,
    kLayerMode,
    kUserLink,
    kParameters,
    kTranspose,
    kNoteShift,
    kGate,
    kPitch,
    kVelocity,
    kVelocityVolume,
    kActive = 31,
    kSends = 32
  };
  Rng rng(Mix(RunSeed() ^ HashName("linked headers")));
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("zq_sweep_header_" + std::to_string(static_cast<long>(ZQ_SWEEP_PID())) + ".ZQi"))
                               .string();
  for (int32_t round = 0; round < 24 && !HasFailure(); ++round) {
    const std::string context = "random headers, round " + std::to_string(round) + " (ZQ_SWEEP_SEED)";
    // The file: a magic, a header of random bytes (at times cut short), one or two samples.
    zqfixture::Bytes file;
    const bool zone = rng.OneIn(2);
    file.tag(zone ? "ZQik" : "ZQi2");
    const size_t headerBytes = zone ? zq::instrument::kZoneHeaderBytes : zq::instrument::kKeyMapHeaderBytes;
    for (size_t i = rng.OneIn(6) ? rng.Below(static_cast<uint32_t>(headerBytes)) : headerBytes; i > 0; --i)
      file.u8(static_cast<uint8_t>(rng.Bits()));
    for (int32_t n = static_cast<int32_t>(rng.Below(3)); n > 0; --n) {
      file.tag("ZQWv").i32(1).tag("Info");
      file.tag("fmt ").u32(16).i16(1).i16(1).i32(44100).i32(88200).i16(2).i16(16);
      file.tag("data").u32(8).i16(100).i16(-100).i16(200).i16(-200);
    }
    file.tag("ZQWv").i32(-1).tag("Info");
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(file.data.data(), 1, file.data.size(), f);
      std::fclose(f);
    }
    // The user block: a kind word and a key-map header of random bytes.
    std::vector<uint32_t> user(zq::instrument::kInstrumentElements);
    for (uint32_t& w : user) w = rng.Bits();
    user[0] = rng.OneIn(2) ? rng.Below(3) : rng.Bits();

    InstanceOptions o;
    o.blockSize = rng.Pick(std::vector<int32_t>{1, 7, 64, 256});
    o.sampleRate = rng.Pick(std::vector<float>{8000.0f, 44100.0f, 192000.0f});
    Instance loader(*loaderLib, o);
    Instance control(*controlLib, o);
    zqhost::Patch patch;
    patch.Add(&loader);
    patch.Add(&control);
    patch.Connect(&loader, kLoaderLink, &control, kLink);
    patch.Connect(&loader, kLoaderLayerMode, &control, kLayerMode);
    control.MarkConnected(kUserLink);
    const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user.data()));
    for (int32_t i = 0; i < control.bufferCapacity(); ++i) control.SetSampleBits(kUserLink, i, address);
    loader.SetText(kLoaderFile, path, false);
    const PinInfo& transpose = control.pins()[kTranspose];
    control.SetInt(kActive, 1, false);
    control.SetInt(kParameters, static_cast<int32_t>(rng.Below(2)), false);
    control.SetInt(kSends, static_cast<int32_t>(rng.Below(2)), false);
    control.SetInt(kTranspose, RandomChoice(rng, transpose), false);
    control.SetInt(kNoteShift, RandomChoice(rng, transpose), false);
    control.SetInt(kVelocityVolume, static_cast<int32_t>(rng.Below(2)), false);
    {
      Guard g(context + " Startup");
      patch.Startup();
    }
    size_t seen = 0;
    for (int32_t step = 0; step < 40; ++step) {
      const Values values = rng.OneIn(3) ? Values::kAny : Values::kFinite;
      control.SetFloat(kGate, step % 2 == 0 ? RandomFloatFor(rng, control.pins()[kGate], values) : 0.0f);
      control.SetFloat(kPitch, RandomFloatFor(rng, control.pins()[kPitch], values));
      control.SetFloat(kVelocity, RandomFloatFor(rng, control.pins()[kVelocity], values));
      switch (rng.Below(6)) {
        case 0: control.SetInt(kParameters, static_cast<int32_t>(rng.Below(2))); break;
        case 1: control.SetInt(kLayerMode, RandomChoice(rng, control.pins()[kLayerMode])); break;
        case 2:
          for (uint32_t& w : user) w = rng.Bits();
          user[0] = rng.Below(3);
          control.SendStatusEvent(kUserLink, PIN_ONE_CHANGE);
          break;
        case 3:
          control.SetInt(kTranspose, RandomChoice(rng, transpose));
          control.SetInt(kNoteShift, RandomChoice(rng, transpose));
          break;
        default: break;
      }
      Guard g(context + " step " + std::to_string(step));
      patch.RunBlock();
      if (!CheckMidi(control, seen, context)) break;
    }
    EXPECT_GT(control.processChanges, 0) << context << ": the control never took up a header";
  }
  std::remove(path.c_str());
}
