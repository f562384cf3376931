// Every built deliverable under hostile pin values and call patterns: no crash, no hang, no MIDI
// word outside the seven-bit data range or in the past, no non-finite output from finite inputs,
// and a module that can sleep asks to.
#include "sweep_support.h"

namespace {

using namespace sweep;
using zqhost::HostEnvironment;

// Fixture run once per deliverable name, which prefixes the failure messages. lib_ is loaded
// afresh for each test and must outlive every Instance made from it; the tests hold those as
// locals, so they are gone before the fixture is.
class Sweep : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    lib_ = zqtest::LoadDeliverable(GetParam());
    // A fatal failure here makes GoogleTest skip the test body, so the tests use *lib_ unchecked.
    ASSERT_TRUE(lib_->ok());
  }

  // Checks what the module sent since the last check.
  void CheckMidi(Instance& m, size_t& seen) {
    // The caller owns seen and passes it back each time, so a record that passes is judged once.
    // On a failure seen stays at the bad record, and a later call reports it again.
    for (; seen < m.midiOut.size(); ++seen) {
      const zqhost::MidiRecord& r = m.midiOut[seen];
      // The mask covers bits 15, 23 and the whole top byte: 0x007F3C90 passes, 0x00803C90 fails on
      // bit 23. The status in the low byte is not judged.
      EXPECT_EQ(r.word & 0xFF808000u, 0u)
          << GetParam() << ": MIDI word 0x" << std::hex << r.word << " has a data byte above 0x7F";
      // The signed difference survives a clock wrap: clock 5 sent at 0xFFFFFFFB gives 10 and
      // passes, while clock 100 sent at 101 gives -1 and fails.
      EXPECT_GE(static_cast<int32_t>(r.clock - r.sentAt), 0)
          << GetParam() << ": MIDI word sent for clock " << r.clock << " at " << r.sentAt;
      if (HasFailure()) return;
    }
  }

  void CheckFinite(Instance& m, const char* context) {
    for (const PinInfo& p : m.pins()) {
      if (!p.IsOutput() || p.type != DT_FSAMPLE || IsLinkOutput(p) || p.name.empty()) continue;
      // Scans to the buffer's capacity, not just the length of the last call, and stops at the
      // first bad sample so that one fault does not flood the log.
      for (int32_t i = 0; i < m.bufferCapacity(); ++i) {
        const float s = m.Sample(p.index, i);
        if (!std::isfinite(s)) {
          ADD_FAILURE() << GetParam() << ": output \"" << p.name << "\" sample " << i << " is " << s << " after "
                        << context;
          return;
        }
      }
    }
  }

  // Drives every input once with each hostile value; finiteOnly keeps the inputs finite and
  // checks the outputs stay finite.
  void Drive(float rate, int32_t block, bool finiteOnly, bool initialEvents) {
    InstanceOptions o;
    o.sampleRate = rate;
    o.blockSize = block;
    o.initialStatusEvents = initialEvents;
    Instance m(*lib_, o);
    // ASSERT only returns from Drive, not from the test, so callers must look at HasFailure()
    // afterwards.
    ASSERT_TRUE(m.created());
    char context[160];
    std::snprintf(context, sizeof context, "%s rate %.0f block %d%s", GetParam().c_str(), rate, block,
                  finiteOnly ? " finite" : "");
    {
      Guard g(std::string(context) + " Startup");
      m.Startup();
    }
    size_t midiSeen = 0;
    // Empty, tiny, full and uneven calls into one buffer. With block 64 they are 0, 1, 2, 64, 3
    // and 58, together 128 or two blocks; with block 1 the calls of 2 and 3 exceed the block size.
    const int32_t calls[] = {0, 1, 2, block, 3, block > 7 ? block - 6 : 1};
    auto run = [&](const std::string& what) {
      Guard g(std::string(context) + " " + what);
      m.NewBuffer();
      for (int32_t n : calls) m.Process(n);
      CheckMidi(m, midiSeen);
    };
    run("first calls");
    for (const PinInfo& p : m.pins()) {
      if (p.PanelOnly() || IsLinkInput(p)) continue;
      if (!(p.IsInput() || p.direction == DR_SPECIAL)) continue;
      const std::string what = "pin \"" + p.name + "\"";
      switch (p.type) {
        case DT_FSAMPLE:
        case DT_REAL:
          for (float v : HostileFloats(finiteOnly)) {
            m.SetFloat(p.index, v, true, PIN_ONE_CHANGE);
            run(what);
          }
          if (p.type == DT_FSAMPLE) {
            // Streaming: a different hostile value in every sample.
            const std::vector<float> values = HostileFloats(finiteOnly);
            for (int32_t i = 0; i < m.bufferCapacity(); ++i)
              m.SetSample(p.index, i, values[static_cast<size_t>(i) % values.size()]);
            m.SendStatusEvent(p.index, PIN_STREAMING);
            run(what + " streaming");
            // Puts the pin back to a constant 0, so its streamed values do not disturb the pins
            // driven after it. The other pin types keep their last hostile value for the rest of
            // the run.
            m.SetFloat(p.index, 0.0f, true, PIN_STATIC);
            run(what + " static again");
          }
          break;
        case DT_CHOICE:
          for (int32_t v : HostileChoices(p)) {
            m.SetInt(p.index, v);
            run(what + " = " + std::to_string(v));
          }
          break;
        case DT_SWITCH:
          // Starting and ending on 1 gives a sure rising edge, whatever the pin held before.
          for (int32_t v : {1, 0, 1}) {
            m.SetInt(p.index, v);
            run(what);
          }
          break;
        case DT_WHOLE:
          for (int32_t v : {INT32_MIN, -1, 0, 1, 255, INT32_MAX}) {
            m.SetInt(p.index, v);
            run(what);
          }
          break;
        case DT_STRING:
          for (const std::string& t : HostileTexts()) {
            m.SetText(p.index, t);
            run(what + " text");
          }
          break;
        case DT_MIDI_WORDS: {
          // Words at every few clocks inside one block.
          m.NewBuffer();
          // Read after NewBuffer, so the stamps count from the start of the block about to be
          // processed.
          uint32_t clock = m.clock();
          // The word itself picks its offset, from 0 to block - 1: 0x007F3C90 with block 64 lands
          // at 16. Stamps therefore need not rise in queueing order, and the single Process(block)
          // below spans them all.
          for (uint32_t w : HostileMidi())
            m.QueueMidi(p.index, w, clock + static_cast<uint32_t>(w % std::max(block, 1)));
          {
            Guard g(std::string(context) + " " + what + " words");
            m.Process(block);
          }
          CheckMidi(m, midiSeen);
          run(what + " after words");
          break;
        }
        default: break;
      }
      if (HasFailure()) return;
      // Checked after each pin so that a failure names the pin that caused it. With non-finite
      // inputs the outputs are not judged.
      if (finiteOnly) CheckFinite(m, (std::string(context) + " " + what).c_str());
      if (HasFailure()) return;
    }
    // A block-size change after Startup, and a long call.
    m.SetBlockSize(block * 2);
    // run still uses the call sizes built from the old block, so after 64 becomes 128 its longest
    // call is 64.
    run("block size change");
    {
      Guard g(std::string(context) + " 4096-sample call");
      m.NewBuffer();
      // Longer than any block set here, even the largest one doubled (2048).
      m.Process(4096);
    }
    CheckMidi(m, midiSeen);
    if (finiteOnly) CheckFinite(m, (std::string(context) + " end").c_str());
  }

  std::unique_ptr<zqhost::Library> lib_;
};

TEST_P(Sweep, HostileValuesAndCallPatterns) {
  struct Setting {
    float rate;
    int32_t block;
    bool initialEvents;
  };
  const Setting settings[] = {{44100.0f, 64, true}, {8000.0f, 1, true}, {192000.0f, 1024, false}};
  for (const Setting& s : settings) {
    // Finite values go first, on an instance of their own, so no earlier NaN or infinity can
    // linger in the module's state and spoil the finiteness check.
    Drive(s.rate, s.block, true, s.initialEvents);
    if (HasFailure()) return;
    Drive(s.rate, s.block, false, s.initialEvents);
    if (HasFailure()) return;
  }
}

TEST_P(Sweep, ShutdownRightAfterStartup) {
  // No process call comes between the two, so Shutdown must cope with a module that has started
  // but never run.
  for (bool initial : {true, false}) {
    InstanceOptions o;
    o.initialStatusEvents = initial;
    Instance m(*lib_, o);
    Guard g(GetParam() + " Startup+Shutdown");
    m.Startup();
    m.Shutdown();
  }
  Instance never(*lib_);  // created and shut down without Startup
}

TEST_P(Sweep, AsksToSleepOnceSettled) {
  if (NeverSleeps().count(GetParam()) != 0) GTEST_SKIP() << "outputs keep changing by design";
  Instance m(*lib_);
  Guard g(GetParam() + " settling");
  m.Startup();
  Settle(m);
  EXPECT_FALSE(m.sleepClocks.empty()) << GetParam() << " never asked to sleep with constant inputs";
}

// Instances made and destroyed in loops, with lives that overlap, two of them sharing one host
// number: destroyed whole, audio side first or panel side first (the other half still called in
// between), or never started. Afterwards a new instance on the same number still works.
TEST_P(Sweep, StartupShutdownLoopsInEveryOrder) {
  const int32_t shared = HostEnvironment::Get().NextHostNumber();
  Surface surface(64, 48);
  enum Order { kWhole, kAudioFirst, kPanelFirst, kNeverStarted };
  // Options vary with different periods, so neighbouring instances differ. Numbers 6, 13 and 20
  // have no panel, and as a they go panel first, audio first and whole.
  auto make = [&](int32_t round) {
    InstanceOptions o;
    o.initialStatusEvents = round % 2 == 0;
    o.blockSize = (round / 4) % 2 == 0 ? 64 : 1;
    o.panel = round % 7 != 6;
    auto m = std::make_unique<Instance>(*lib_, o);
    m->SetHostNumber(shared);
    PrepareLoads(*m, round);
    return m;
  };
  auto run = [&](Instance& m, const std::string& what) {
    if (!m.started()) return;  // a host calls nothing before Startup
    Guard g(GetParam() + " " + what);
    m.RunBlock();
    m.RunBlock();
  };
  // The half left alone keeps being called: process calls, or a paint and a click.
  auto destroy = [&](std::unique_ptr<Instance>& m, Order order, Instance* other, const std::string& what) {
    Guard g(GetParam() + " destroying " + what);
    // Halves are only taken apart after Startup. The reverse also occurs: in round 2, b has
    // started but draws kNeverStarted, which the default case shuts down whole.
    if (!m->started()) order = kWhole;
    switch (order) {
      case kAudioFirst:
        m->ShutdownAudio();
        m->PanelDraw(surface.Dc(), 64, 48);
        m->PanelMouseDown(10, 10);
        m->PanelMouseUp(10, 10);
        m->PumpPanel();
        if (other != nullptr) run(*other, "beside a panel without its audio side");
        m->ShutdownPanel();
        break;
      case kPanelFirst:
        m->ShutdownPanel();
        run(*m, "without its panel");
        if (other != nullptr) run(*other, "beside an audio side without its panel");
        m->ShutdownAudio();
        break;
      default: m->Shutdown(); break;
    }
    // Empties the caller's pointer while the guard still stands, so the destructor is covered too.
    m.reset();
  };
  for (int32_t round = 0; round < 24; ++round) {
    const Order order = static_cast<Order>(round % 4);
    const std::string what = "round " + std::to_string(round);
    auto a = make(round);
    auto b = make(round + 1);
    ASSERT_TRUE(a->created() && b->created()) << what;
    if (order != kNeverStarted) {
      Guard g(GetParam() + " Startup, " + what);
      a->Startup();
      b->Startup();
    }
    run(*a, what);
    run(*b, what);
    destroy(a, order, b.get(), "a, " + what);
    run(*b, "b after a went, " + what);
    // c joins before b goes, so the shared host number stays in use from a's creation until c, the
    // last, is destroyed.
    auto c = make(round + 2);
    if (order != kNeverStarted) c->Startup();
    run(*c, what);
    destroy(b, static_cast<Order>((round + 1) % 4), c.get(), "b, " + what);
    run(*c, "c after b went, " + what);
    destroy(c, static_cast<Order>((round + 2) % 4), nullptr, "c, " + what);
    if (HasFailure()) return;
  }
  Instance fresh(*lib_);
  fresh.SetHostNumber(shared);
  Guard g(GetParam() + " a fresh instance after the loops");
  fresh.Startup();
  Settle(fresh);
  size_t seen = 0;
  CheckMidi(fresh, seen);
  // Qualified because the fixture's own CheckFinite would otherwise hide the one in the namespace.
  sweep::CheckFinite(fresh, GetParam() + " after the loops");
  if (NeverSleeps().count(GetParam()) == 0) {
    EXPECT_FALSE(fresh.sleepClocks.empty()) << GetParam() << " never asked to sleep after the loops";
  }
}

// The deliverable's name becomes the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllDeliverables, Sweep, ::testing::ValuesIn(Deliverables()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A parameterised suite without values runs no tests, so an empty search could go unnoticed; the
// one known name also shows that the search finds real modules.
TEST(SweepCoverage, FindsTheDeliverablesOfTheBuild) {
  const auto names = zqtest::BuiltDeliverables();
  EXPECT_FALSE(names.empty());
  EXPECT_NE(std::find(names.begin(), names.end(), "ZQ_Host_BPM"), names.end());
}

}  // namespace
