// Cost of ZQ_Multi_Out_Osc2_4 through its record's process entry, at 48 kHz:
// 1. one wave of a table shape (Saw), of the sine and of noise at blocks of 32, 256 and 1024
//    samples, in nanoseconds per sample per wave, and the per-call set-up (a call of one sample
//    with nothing changed since the last, at block 32), against the scalar render;
// 2. every renderer at blocks of 32 and 1024 against a plain reference (a linear-interpolated
//    lookup in one 512-point table with a float phase increment);
// 3. a start-up that builds the tables for a new sample rate, against one at the same rate.
//
// The scalar render, the reference of table 1: the oscillator as it was before its four-lane loops
// and its kept per-call results (scalar_render/, built as the test module ZQScalar_Multi_Out_Osc),
// set up the same way and timed interleaved with the oscillator.
// Run with ZQ_MODULE_DIR set to the build's modules folder (the test module is looked for in
// ZQ_TEST_MODULE_DIR, or in test_modules/ beside the modules folder).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_report.h"

namespace {

enum : int32_t { kRoot = 0, kSync = 4, kActiveWaves = 26, kActive = 34 };
int32_t Waveform(int n) { return 10 + n; }
int32_t Level(int n) { return 18 + n; }
int32_t PulseWidth(int n) { return 36 + n; }
constexpr float kRate = 48000.0f;

struct Setup {
  std::string name;
  int waves;
  std::function<void(zqhost::Instance&)> apply;
};

// One oscillator set up through the test host, then run through its process entry; one iteration
// is one call of count samples, and covers count x waves samples of a wave.
class Osc {
 public:
  Osc(const zqhost::Library& library, const Setup& setup, int32_t block, int32_t count)
      : instance_(library, zqbench::Options(block, kRate)), waves_(setup.waves), count_(count) {
    zqhost::Instance& m = instance_;
    m.Startup();
    m.SetInt(kActive, 1);
    m.SetInt(kActiveWaves, setup.waves);
    for (int n = 1; n < 4; ++n) m.SetFloat(Level(n), 1.0f);
    setup.apply(m);
    m.RunBlock();
    direct_ = std::make_unique<zqbench::Direct>(m);
  }
  // Per sample per wave.
  zqbench::Work PerSample(const std::string& name) {
    zqbench::Work w = direct_->PerSample(name, count_);
    w.perIteration = static_cast<double>(count_) * waves_;
    return w;
  }
  zqbench::Work PerCall(const std::string& name) { return direct_->PerCall(name, count_); }

 private:
  zqhost::Instance instance_;
  int waves_;
  int32_t count_;
  std::unique_ptr<zqbench::Direct> direct_;
};

// The scalar render (see the top of this file).
std::unique_ptr<zqhost::Library> LoadScalarRender() {
  std::string dir;
  if (const char* tests = std::getenv("ZQ_TEST_MODULE_DIR")) {
    dir = tests;
  } else {
    const char* modules = std::getenv("ZQ_MODULE_DIR");
    dir = std::string(modules != nullptr ? modules : "modules") + "/../test_modules";
  }
#if defined(_WIN32)
  const std::string path = dir + "/ZQScalar_Multi_Out_Osc.dll";
#else
  const std::string path = dir + "/ZQScalar_Multi_Out_Osc.so";
#endif
  auto library = std::make_unique<zqhost::Library>(path);
  if (!library->ok()) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), library->error().c_str());
    std::exit(1);
  }
  return library;
}

// The scalar render of the same settings.
Osc& TodaysRender(std::vector<std::unique_ptr<Osc>>& keep, const zqhost::Library& scalar, const Setup& setup,
                  int32_t block, int32_t count) {
  keep.push_back(std::make_unique<Osc>(scalar, setup, block, count));
  return *keep.back();
}

// The plain reference: one 512-point table, float phase in points, one block per iteration.
class TableReference {
 public:
  explicit TableReference(int32_t block)
      : table_(513), out_(static_cast<size_t>(block)), level_(static_cast<size_t>(block), 1.0f), block_(block) {
    for (int i = 0; i <= 512; ++i) table_[static_cast<size_t>(i)] = 0.5f * std::sin(6.283185307f * i / 512.0f);
  }
  zqbench::Work Work() {
    zqbench::Work w;
    w.name = "512-point table lookup";
    w.run = [this](int64_t rounds) { Run(rounds); };
    w.perIteration = block_;
    return w;
  }

 private:
  void Run(int64_t rounds) {
    const float increment = 512.0f * 440.0f / kRate;
    for (int64_t r = 0; r < rounds; ++r) {
      for (int32_t s = 0; s < block_; ++s) {
        const int32_t i = static_cast<int32_t>(phase_);
        const float f = phase_ - static_cast<float>(i);
        const float a = table_[static_cast<size_t>(i)], b = table_[static_cast<size_t>(i) + 1];
        out_[static_cast<size_t>(s)] = (a + (b - a) * f) * level_[static_cast<size_t>(s)];
        phase_ += increment;
        if (phase_ >= 512.0f) phase_ -= 512.0f;
      }
      sink_ = sink_ + out_[static_cast<size_t>(r % block_)];
    }
  }
  std::vector<float> table_, out_, level_;
  int32_t block_;
  float phase_ = 0.0f;
  volatile float sink_ = 0.0f;
};

void AgainstTodaysRender(const zqhost::Library& library, const zqhost::Library& scalar) {
  const Setup shapes[] = {
      {"Saw (table shape)", 1, [](zqhost::Instance& m) { m.SetInt(Waveform(0), 1); }},
      {"Sine", 1, [](zqhost::Instance& m) { m.SetInt(Waveform(0), 0); }},
      {"Pulse:Saw (fixed-point pulse)", 1,
       [](zqhost::Instance& m) {
         m.SetInt(Waveform(0), 11);
         m.SetFloat(PulseWidth(0), 0.3f);
       }},
      {"Noise", 1, [](zqhost::Instance& m) { m.SetInt(Waveform(0), 255); }},
  };
  const auto is_target = [](const Setup& s) { return s.name == "Saw (table shape)" || s.name == "Sine"; };
  std::vector<std::unique_ptr<Osc>> keep;
  {
    zqbench::Table table("ZQ_Multi_Out_Osc2_4: one wave at a block pitch, 48 kHz, against the scalar render",
                         zqbench::Unit::kNanoseconds, "per sample per wave");
    for (int32_t block : {32, 256, 1024}) {
      for (const Setup& s : shapes) {
        Osc osc(library, s, block, block);
        Osc& today = TodaysRender(keep, scalar, s, block, block);
        table.Add(s.name + ", block " + std::to_string(block), osc.PerSample("osc"), today.PerSample("scalar render"),
                  block == 32 || !is_target(s) ? zqbench::Target::None() : zqbench::Target::RatioAtMost(0.45));
        keep.clear();
      }
    }
  }
  {
    zqbench::Table table(
        "ZQ_Multi_Out_Osc2_4: the per-call set-up, a call of one sample with nothing changed, block 32, "
        "against the scalar render",
        zqbench::Unit::kNanoseconds, "per call");
    for (const Setup& s : shapes) {
      Osc osc(library, s, 32, 1);
      Osc& today = TodaysRender(keep, scalar, s, 32, 1);
      table.Add(s.name, osc.PerCall("osc"), today.PerCall("scalar render"),
                is_target(s) ? zqbench::Target::RatioAtMost(1.0 / 3.0) : zqbench::Target::None());
      keep.clear();
    }
  }
}

void Renderers(const zqhost::Library& library) {
  const Setup setups[] = {
      {"block pitch, fixed-point shape (Saw)", 1, [](zqhost::Instance& m) { m.SetInt(Waveform(0), 1); }},
      {"block pitch, fixed-point sine", 1, [](zqhost::Instance& m) { m.SetInt(Waveform(0), 0); }},
      {"block pitch, fixed-point pulse", 1,
       [](zqhost::Instance& m) {
         m.SetInt(Waveform(0), 11);
         m.SetFloat(PulseWidth(0), 0.3f);
       }},
      {"block pitch, floating pulse", 1,
       [](zqhost::Instance& m) {
         m.SetInt(Waveform(0), 11);
         m.SetFloat(PulseWidth(0), 0.3f, true, PIN_STREAMING);
       }},
      {"noise", 1, [](zqhost::Instance& m) { m.SetInt(Waveform(0), 255); }},
      {"sample pitch, floating shape", 1,
       [](zqhost::Instance& m) {
         m.SetInt(Waveform(0), 1);
         m.SetFloat(kRoot, 0.5f, true, PIN_STREAMING);
       }},
      {"sample pitch, floating pulse", 1,
       [](zqhost::Instance& m) {
         m.SetInt(Waveform(0), 11);
         m.SetFloat(kRoot, 0.5f, true, PIN_STREAMING);
       }},
      {"sync (High, Oct) over block pitch", 1,
       [](zqhost::Instance& m) {
         m.SetInt(Waveform(0), 1);
         m.SetFloat(kSync, -1.0f, true, PIN_STREAMING);
       }},
      {"four waves, block pitch, Saw", 4,
       [](zqhost::Instance& m) {
         for (int n = 0; n < 4; ++n) m.SetInt(Waveform(n), 1);
       }},
      {"four waves, sample pitch, Saw", 4,
       [](zqhost::Instance& m) {
         for (int n = 0; n < 4; ++n) m.SetInt(Waveform(n), 1);
         m.SetFloat(kRoot, 0.5f, true, PIN_STREAMING);
       }},
  };
  for (int32_t block : {32, 1024}) {
    zqbench::Table table(
        "ZQ_Multi_Out_Osc2_4: every renderer, block " + std::to_string(block) + ", against a plain table lookup",
        zqbench::Unit::kNanoseconds, "per sample per wave");
    TableReference plain(block);
    const zqbench::Work reference = plain.Work();
    for (const Setup& s : setups) {
      Osc osc(library, s, block, block);
      table.Add(s.name, osc.PerSample("osc"), reference);
    }
  }
}

// Instances made and started in turn; at alternating rates every start-up builds the tables anew.
zqbench::Work StartUps(const zqhost::Library& library, bool newRate, const std::string& name) {
  zqbench::Work w;
  w.name = name;
  w.run = [&library, newRate](int64_t n) {
    static int flip = 0;
    for (int64_t i = 0; i < n; ++i) {
      const float rate = newRate && (++flip & 1) != 0 ? 44100.0f : kRate;
      zqhost::Instance m(library, zqbench::Options(1024, rate));
      m.Startup();
    }
  };
  return w;
}

}  // namespace

int main() {
  auto library = zqbench::LoadModule("ZQ_Multi_Out_Osc2_4");
  {
    zqhost::Instance first(*library, zqbench::Options(1024, kRate));
    first.Startup();  // the first start-up also fills the ten shared sets
  }
  auto scalar = LoadScalarRender();
  {
    zqhost::Instance first(*scalar, zqbench::Options(1024, kRate));
    first.Startup();
  }
  AgainstTodaysRender(*library, *scalar);
  Renderers(*library);
  zqbench::Table table(
      "ZQ_Multi_Out_Osc2_4: a start-up at a new sample rate (the tables built again), against one "
      "at the same rate",
      zqbench::Unit::kMilliseconds, "per start-up");
  table.Add("start-up at a new rate", StartUps(*library, true, "new rate"),
            StartUps(*library, false, "start-up at the same rate"));
  return 0;
}
