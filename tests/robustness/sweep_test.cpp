// Every built deliverable under hostile pin values and call patterns: no crash, no hang, no MIDI
// word outside the seven-bit data range or in the past, no non-finite output from finite inputs,
// and a module that can sleep asks to.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "host/choice_list.h"
#include "module_test.h"

namespace {

using zqhost::Instance;
using zqhost::InstanceOptions;
using zqhost::PinInfo;

// ---- A watchdog: one host call that does not return within the bound ends the run. ----
class Watchdog {
 public:
  static Watchdog& Get() {
    static Watchdog dog;
    return dog;
  }
  void Enter(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    what_ = what;
    start_ = std::chrono::steady_clock::now();
    busy_ = true;
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
  }

 private:
  Watchdog() {
    std::thread([this] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::lock_guard<std::mutex> lock(mutex_);
        if (busy_ && std::chrono::steady_clock::now() - start_ > std::chrono::seconds(60)) {
          std::fprintf(stderr, "HANG: %s did not return within 60 s\n", what_.c_str());
          std::fflush(stderr);
          std::abort();
        }
      }
    }).detach();
  }
  std::mutex mutex_;
  std::string what_;
  std::chrono::steady_clock::time_point start_;
  bool busy_ = false;
};

struct Guard {
  explicit Guard(const std::string& what) { Watchdog::Get().Enter(what); }
  ~Guard() { Watchdog::Get().Leave(); }
};

// Modules whose outputs keep changing in their default state, so they are not expected to sleep.
const std::set<std::string> kNeverSleeps = {
    "ZQ_Host_BPM",          // polls the host's tempo on every call
    "ZQ_Multi_Out_Osc2_4",  // an oscillator runs while it has a waveform
};

bool IsLinkInput(const PinInfo& p) { return p.name.rfind("< ", 0) == 0; }
bool IsLinkOutput(const PinInfo& p) { return !p.name.empty() && p.name.back() == '>'; }

std::vector<float> HostileFloats(bool finiteOnly) {
  std::vector<float> v = {0.0f, -0.0f, 1.0f, -1.0f, 1e-40f, -1e-40f, 1e30f, -1e30f, 0.5f, 12.0f, 1e-7f};
  if (!finiteOnly) {
    v.push_back(std::numeric_limits<float>::quiet_NaN());
    v.push_back(std::numeric_limits<float>::infinity());
    v.push_back(-std::numeric_limits<float>::infinity());
    float snan;
    const uint32_t bits = 0x7FA00001u;
    std::memcpy(&snan, &bits, sizeof snan);
    v.push_back(snan);
  }
  return v;
}

std::vector<int32_t> HostileChoices(const PinInfo& p) {
  const auto items = zqhost::ParseChoiceList(p.extraText);
  std::set<int32_t> v = {-32768, -1000, -1, 0, 1, 1000, 32767};
  if (!items.empty()) {
    int32_t lo = items.front().value, hi = items.front().value;
    for (const auto& i : items) {
      lo = std::min(lo, i.value);
      hi = std::max(hi, i.value);
    }
    v.insert({lo - 1, lo, hi, hi + 1, lo - 2, hi + 2});
  }
  return std::vector<int32_t>(v.begin(), v.end());
}

std::vector<std::string> HostileTexts(const PinInfo& p) {
  std::vector<std::string> v = {"", std::string(5000, 'x'), "/", "/nonexistent/dir/file", "\x01\x7f\xff,,,;;", "0",
                                std::string(300, '9')};
  return v;
}

const std::vector<uint32_t>& HostileMidi() {
  static const std::vector<uint32_t> words = [] {
    std::vector<uint32_t> w;
    for (uint32_t type = 0x80; type <= 0xE0; type += 0x10)
      for (uint32_t ch : {0u, 5u, 15u}) {
        w.push_back(type | ch | (60u << 8) | (100u << 16));
        w.push_back(type | ch | (127u << 8) | (127u << 16));
        w.push_back(type | ch | (0u << 8) | (0u << 16));
      }
    for (uint32_t cc : {0u, 1u, 7u, 64u, 120u, 123u, 127u}) w.push_back(0xB0u | (cc << 8) | (127u << 16));
    w.push_back(0xFFFFFFFFu);  // every bit set, data bytes out of range
    w.push_back(0x00000000u);
    w.push_back(0x000000F8u);  // clock
    w.push_back(0x00FF90FFu);
    w.push_back(0x7F7F9000u | 0x0Fu);
    return w;
  }();
  return words;
}

class Sweep : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    lib_ = zqtest::LoadDeliverable(GetParam());
    ASSERT_TRUE(lib_->ok());
  }

  // Checks what the module sent since the last check.
  void CheckMidi(Instance& m, size_t& seen) {
    for (; seen < m.midiOut.size(); ++seen) {
      const zqhost::MidiRecord& r = m.midiOut[seen];
      EXPECT_EQ(r.word & 0xFF808000u, 0u)
          << GetParam() << ": MIDI word 0x" << std::hex << r.word << " has a data byte above 0x7F";
      EXPECT_GE(static_cast<int32_t>(r.clock - r.sentAt), 0)
          << GetParam() << ": MIDI word sent for clock " << r.clock << " at " << r.sentAt;
      if (HasFailure()) return;
    }
  }

  void CheckFinite(Instance& m, const char* context) {
    for (const PinInfo& p : m.pins()) {
      if (!p.IsOutput() || p.type != DT_FSAMPLE || IsLinkOutput(p) || p.name.empty()) continue;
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
    ASSERT_TRUE(m.created());
    char context[160];
    std::snprintf(context, sizeof context, "%s rate %.0f block %d%s", GetParam().c_str(), rate, block,
                  finiteOnly ? " finite" : "");
    {
      Guard g(std::string(context) + " Startup");
      m.Startup();
    }
    size_t midiSeen = 0;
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
          for (const std::string& t : HostileTexts(p)) {
            m.SetText(p.index, t);
            run(what + " text");
          }
          break;
        case DT_MIDI_WORDS: {
          // Words at every few clocks inside one block.
          m.NewBuffer();
          uint32_t clock = m.clock();
          for (uint32_t w : HostileMidi()) m.QueueMidi(p.index, w, clock + static_cast<uint32_t>(w % std::max(block, 1)));
          {
            Guard g(std::string(context) + " " + what + " words");
            m.Process(block);
          }
          CheckMidi(m, midiSeen);
          run(what + " after words");
          break;
        }
        default:
          break;
      }
      if (HasFailure()) return;
      if (finiteOnly) CheckFinite(m, (std::string(context) + " " + what).c_str());
      if (HasFailure()) return;
    }
    // A block-size change after Startup, and a long call.
    m.SetBlockSize(block * 2);
    run("block size change");
    {
      Guard g(std::string(context) + " 4096-sample call");
      m.NewBuffer();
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
    Drive(s.rate, s.block, true, s.initialEvents);
    if (HasFailure()) return;
    Drive(s.rate, s.block, false, s.initialEvents);
    if (HasFailure()) return;
  }
}

TEST_P(Sweep, ShutdownRightAfterStartup) {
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
  if (kNeverSleeps.count(GetParam()) != 0) GTEST_SKIP() << "outputs keep changing by design";
  // Several modules wait in the base's empty process function until an input changes, so
  // every input is touched once (its default value announced as a change) before settling.
  Instance m(*lib_);
  Guard g(GetParam() + " settling");
  m.Startup();
  m.RunBlocks(2);
  for (const PinInfo& p : m.pins())
    if (p.IsInput() && !p.PanelOnly() && !IsLinkInput(p) && p.type != DT_MIDI_WORDS)
      m.SendStatusEvent(p.index, PIN_ONE_CHANGE);
  m.RunBlocks(2);
  // And one short note on every channel of every MIDI input.
  for (const PinInfo& p : m.pins())
    if (p.IsInput() && p.type == DT_MIDI_WORDS)
      for (uint32_t ch = 0; ch < 16; ++ch) {
        m.QueueMidi(p.index, 0x90u | ch | (60u << 8) | (100u << 16), m.clock() + ch);
        m.QueueMidi(p.index, 0x80u | ch | (60u << 8), m.clock() + 100 + ch);
      }
  m.RunBlocks(40);
  EXPECT_FALSE(m.sleepClocks.empty()) << GetParam() << " never asked to sleep with constant inputs";
}

std::vector<std::string> Deliverables() {
  std::vector<std::string> names = zqtest::BuiltDeliverables();
  if (names.empty()) names.push_back("ZQ_Host_BPM");  // fails loudly in SetUp if missing
  return names;
}

INSTANTIATE_TEST_SUITE_P(AllDeliverables, Sweep, ::testing::ValuesIn(Deliverables()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(SweepCoverage, FindsTheDeliverablesOfTheBuild) {
  const auto names = zqtest::BuiltDeliverables();
  EXPECT_FALSE(names.empty());
  EXPECT_NE(std::find(names.begin(), names.end(), "ZQ_Host_BPM"), names.end());
}

}  // namespace
