// Cost of ZQ_Multi_Out_Osc2_4 through its exports and the test host: nanoseconds per sample per
// wave for each renderer at blocks of 32 and 1024 samples, beside a plain reference in the same
// run (a linear-interpolated lookup in one 512-point table with a float phase increment), the
// load of four waves at 48 kHz, and the table build time of the first start-up.
// Run with ZQ_MODULE_DIR set to the build's modules folder.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "host/test_host.h"
#include <string>

#include "bench/bench_report.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

enum : int32_t { kRoot = 0, kSync = 4, kActiveWaves = 26, kActive = 34 };
int32_t Waveform(int n) { return 10 + n; }
int32_t Level(int n) { return 18 + n; }
int32_t PulseWidth(int n) { return 36 + n; }

// ns per sample of the plain reference: one 512-point table, float phase in points.
double ReferenceNs(int32_t block) {
  std::vector<float> table(513);
  for (int i = 0; i <= 512; ++i) table[static_cast<size_t>(i)] = 0.5f * std::sin(6.283185307f * i / 512.0f);
  std::vector<float> out(static_cast<size_t>(block)), level(static_cast<size_t>(block), 1.0f);
  const float increment = 512.0f * 440.0f / 48000.0f;
  float phase = 0.0f;
  volatile float sink = 0.0f;
  const int64_t total = 200000000 / 8;
  const int64_t rounds = total / block;
  const auto start = Clock::now();
  for (int64_t r = 0; r < rounds; ++r) {
    for (int32_t s = 0; s < block; ++s) {
      const int32_t i = static_cast<int32_t>(phase);
      const float f = phase - static_cast<float>(i);
      out[static_cast<size_t>(s)] = (table[static_cast<size_t>(i)] + (table[static_cast<size_t>(i) + 1] - table[static_cast<size_t>(i)]) * f) * level[static_cast<size_t>(s)];
      phase += increment;
      if (phase >= 512.0f) phase -= 512.0f;
    }
    sink = sink + out[static_cast<size_t>(r % block)];
  }
  return Seconds(start) * 1e9 / static_cast<double>(rounds * block);
}

struct Setup {
  const char* name;
  int waves;
  std::function<void(zqhost::Instance&)> apply;
};

double RendererNs(const zqhost::Library& library, const Setup& setup, int32_t block) {
  zqhost::InstanceOptions options;
  options.panel = false;
  options.blockSize = block;
  options.sampleRate = 48000.0f;
  zqhost::Instance m(library, options);
  m.Startup();
  m.SetInt(kActive, 1);
  m.SetInt(kActiveWaves, setup.waves);
  for (int n = 1; n < 4; ++n) m.SetFloat(Level(n), 1.0f);
  setup.apply(m);
  m.RunBlock();
  const int64_t rounds = 4000000 / block;
  double seconds = 0.0;
  for (int64_t r = 0; r < rounds; ++r) {
    m.NewBuffer();
    const auto start = Clock::now();
    m.Process(block);
    seconds += Seconds(start);
    m.ClearRecords();
  }
  return seconds * 1e9 / static_cast<double>(rounds * block) / setup.waves;
}

}  // namespace

int main() {
  const auto load = Clock::now();
  zqhost::Library library(zqhost::Library::ModulePath("ZQ_Multi_Out_Osc2_4"));
  if (!library.ok()) {
    std::fprintf(stderr, "cannot load: %s\n", library.error().c_str());
    return 1;
  }
  {
    zqhost::InstanceOptions options;
    options.panel = false;
    options.sampleRate = 48000.0f;
    zqhost::Instance first(library, options);
    const auto start = Clock::now();
    first.Startup();
    std::printf("first start-up (tables and the ten shared sets): %.2f ms (library load %.2f ms)\n",
                Seconds(start) * 1e3, std::chrono::duration<double>(start - load).count() * 1e3);
    zqhost::Instance second(library, options);
    const auto again = Clock::now();
    second.Startup();
    std::printf("a second start-up at the same rate: %.3f ms\n", Seconds(again) * 1e3);
    zqbench::Row("ZQ_Multi_Out_Osc2_4", "first start-up (all tables)", Seconds(start) * 1e3, "ms", "-", 0.0);
  }

  const Setup setups[] = {
      {"block pitch, fixed-point shape (Saw)", 1, [](zqhost::Instance& m) { m.SetInt(Waveform(0), 1); }},
      {"block pitch, fixed-point sine", 1, [](zqhost::Instance& m) { m.SetInt(Waveform(0), 0); }},
      {"block pitch, fixed-point pulse", 1, [](zqhost::Instance& m) { m.SetInt(Waveform(0), 11); m.SetFloat(PulseWidth(0), 0.3f); }},
      {"block pitch, floating pulse", 1,
       [](zqhost::Instance& m) { m.SetInt(Waveform(0), 11); m.SetFloat(PulseWidth(0), 0.3f, true, PIN_STREAMING); }},
      {"noise", 1, [](zqhost::Instance& m) { m.SetInt(Waveform(0), 255); }},
      {"sample pitch, floating shape", 1,
       [](zqhost::Instance& m) { m.SetInt(Waveform(0), 1); m.SetFloat(kRoot, 0.5f, true, PIN_STREAMING); }},
      {"sample pitch, floating pulse", 1,
       [](zqhost::Instance& m) { m.SetInt(Waveform(0), 11); m.SetFloat(kRoot, 0.5f, true, PIN_STREAMING); }},
      {"sync (High, Oct) over block pitch", 1,
       [](zqhost::Instance& m) { m.SetInt(Waveform(0), 1); m.SetFloat(kSync, -1.0f, true, PIN_STREAMING); }},
      {"four waves, block pitch, Saw", 4,
       [](zqhost::Instance& m) { for (int n = 0; n < 4; ++n) m.SetInt(Waveform(n), 1); }},
      {"four waves, sample pitch, Saw", 4,
       [](zqhost::Instance& m) {
         for (int n = 0; n < 4; ++n) m.SetInt(Waveform(n), 1);
         m.SetFloat(kRoot, 0.5f, true, PIN_STREAMING);
       }},
  };
  for (int32_t block : {32, 1024}) {
    const double reference = ReferenceNs(block);
    std::printf("\nblock %d: reference table lookup %.2f ns/sample\n", block, reference);
    for (const Setup& s : setups) {
      const double ns = RendererNs(library, s, block);
      std::printf("  %-40s %6.2f ns/sample/wave  (%.2f x reference; %d wave(s) at 48 kHz: %.3f %% of a core)\n", s.name,
                  ns, ns / reference, s.waves, ns * s.waves * 48000.0 * 1e-9 * 100.0);
      const std::string name = std::string(s.name) + ", block " + std::to_string(block);
      zqbench::Row("ZQ_Multi_Out_Osc2_4", name.c_str(), ns, "ns/sample/wave", "512-point table lookup", reference);
    }
  }
  return 0;
}
