// Cost of ZQ_8x_Dly_Bank through its exports: nanoseconds per sample for the whole bank (eight
// lines) in each renderer and pre-stage at blocks of 32 and 1024 samples, beside plain reference
// loops in the same run (eight independent comb lines, whole-sample and linearly interpolated),
// the time "Active" ON takes to make and clear the largest lines, and the memory per "Max Delay(s)".
// The kernel alone (its scalar render, without the host) is timed beside the same references.
// Run with ZQ_MODULE_DIR set to the build's modules folder.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "audio/delay_bank/delay_bank_kernel.h"
#include "bench/bench_report.h"
#include "common/dsp/delay_line.h"
#include "host/test_host.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

enum : int32_t {
  kAudioIn = 0,
  kPreEq = 4,
  kPreEqFilter = 5,
  kPreDamping = 6,
  kA0 = 7,
  kOut1 = 12,
  kOut2 = 13,
  kOut3 = 14,
  kAccuracy = 21,
  kTime1 = 22,
  kFeedback1 = 30,
  kDamping1 = 38,
  kActive = 46,
  kMaxDelay = 47,
  kSystem = 52,
};
constexpr int32_t kLines = 8;
constexpr int32_t kLength = 8192;  // the default line length at 44100 Hz
constexpr int32_t kDelays[kLines] = {409, 433, 463, 509, 541, 569, 607, 641};
constexpr int64_t kSamplesPerCase = 1500000;
constexpr int kRepeats = 3;  // the best of three runs stands: the machine may be busy

std::vector<float> Noise(int32_t n) {
  std::vector<float> v(static_cast<size_t>(n));
  uint32_t s = 1u;
  for (float& x : v) {
    s = s * 1664525u + 1013904223u;
    x = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
  }
  return v;
}

// Eight comb lines, each over the whole block: y = line[(w + d) & m]; line[w & m] = x + g y; the
// outputs summed so that nothing is left unused. Fractional: the same with y0 + (y1 - y0) f.
template <bool Fractional>
double ReferenceNs(int32_t block) {
  std::vector<std::vector<float>> lines(kLines, std::vector<float>(kLength, 0.0f));
  const std::vector<float> in = Noise(block);
  std::vector<float> out(static_cast<size_t>(block));
  const int32_t m = kLength - 1;
  const float g = 0.5f;
  const float f = 0.1f;
  int32_t w0 = 0;
  const int64_t rounds = kSamplesPerCase / block;
  volatile float sink = 0.0f;
  double best = 1e30;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    const auto start = Clock::now();
    for (int64_t r = 0; r < rounds; ++r) {
      for (int32_t k = 0; k < kLines; ++k) {
        float* line = lines[static_cast<size_t>(k)].data();
        const int32_t d = kDelays[k];
        int32_t w = w0;
        for (int32_t i = 0; i < block; ++i) {
          float y;
          if (Fractional) {
            const float y0 = line[(w + d) & m];
            const float y1 = line[(w + d + 1) & m];
            y = y0 + (y1 - y0) * f;
          } else {
            y = line[(w + d) & m];
          }
          line[w & m] = in[static_cast<size_t>(i)] + g * y;
          if (k == 0) {
            out[static_cast<size_t>(i)] = y;
          } else {
            out[static_cast<size_t>(i)] += y;
          }
          w = (w & m) - 1;
        }
      }
      w0 = (w0 - block) & m;
      sink = sink + out[static_cast<size_t>(r % block)];
    }
    best = std::min(best, Seconds(start));
  }
  return best * 1e9 / static_cast<double>(rounds * block);
}

struct Setup {
  std::string name;
  bool fractional;  // compare with the interpolating reference
  std::function<void(zqhost::Instance&)> before_startup;
  std::function<void(zqhost::Instance&)> after_startup;
};

double BankNs(const zqhost::Library& library, const Setup& setup, int32_t block) {
  zqhost::InstanceOptions options;
  options.panel = false;
  options.blockSize = block;
  zqhost::Instance m(library, options);
  for (int32_t k = 0; k < kLines; ++k) {
    m.SetFloat(kFeedback1 + k, 0.05f * static_cast<float>(k) - 0.2f, false);
  }
  m.SetInt(kActive, 1, false);
  setup.before_startup(m);
  m.Startup();
  setup.after_startup(m);
  const std::vector<float> in = Noise(block);
  m.NewBuffer();
  for (int32_t i = 0; i < block; ++i) m.SetSample(kAudioIn, i, in[static_cast<size_t>(i)]);
  m.Process(block);  // delivers the events, reads the settings
  ModuleHostRecord* record = m.record();
  const int64_t rounds = kSamplesPerCase / block;
  double best = 1e30;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    const auto start = Clock::now();
    for (int64_t r = 0; r < rounds; ++r) record->process(record->object, 0, block);
    best = std::min(best, Seconds(start));
  }
  return best * 1e9 / static_cast<double>(rounds * block);
}

// The bank's kernel alone: DelayBankKernel::Render, the scalar reference of the render loops, on
// lines of the default length with the default delays.
struct KernelCase {
  const char* name;
  zq::delaybank::RoutingKind routing;
  bool fractional;
  bool per_sample;  // every line reads its time at every sample (fractional only)
  zq::delaybank::PreFilter filter;
};

double KernelNs(const KernelCase& c, int32_t block) {
  zq::dsp::DelayLine storage[kLines];
  for (zq::dsp::DelayLine& line : storage) line.Allocate(kLength);
  std::vector<float> scratch(static_cast<size_t>(block));
  const std::vector<float> in = Noise(block);
  std::vector<std::vector<float>> outputs(kLines, std::vector<float>(static_cast<size_t>(block)));
  std::vector<std::vector<float>> times(kLines);
  float* outs[kLines];
  float* time_inputs[kLines];
  zq::delaybank::DelayBankKernel bank;
  bank.SetScratch(scratch.data(), block);
  bank.AttachLines(storage);
  bank.SetTimeScale(1.0);
  for (int32_t k = 0; k < kLines; ++k) {
    const float time = static_cast<float>(kDelays[k]) + 0.1f;
    times[static_cast<size_t>(k)].assign(static_cast<size_t>(block), time);
    outs[k] = outputs[static_cast<size_t>(k)].data();
    time_inputs[k] = times[static_cast<size_t>(k)].data();
    bank.line(k).SetFeedback(0.05f * static_cast<float>(k) - 0.2f, k == 3 ? 0.2f : 0.0f);  // one damped line
    bank.line(k).set_per_sample_time(c.per_sample);
    bank.SetDelayTime(k, time, c.fractional);
  }
  zq::delaybank::BankCall call;
  call.audio_in = in.data();
  call.outputs = outs;
  call.delay_times = time_inputs;
  call.offset = 0;
  call.count = block;
  call.pre_stage.filter = c.filter;
  call.pre_stage.volume = 1.0f;
  call.pre_stage.damping = 0.3f;
  call.pre_stage.biquad.a1 = 0.1f;
  call.decay = 0.75f;
  call.routing = c.routing;
  const int64_t rounds = kSamplesPerCase / block;
  double best = 1e30;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    const auto start = Clock::now();
    for (int64_t r = 0; r < rounds; ++r) {
      if (c.fractional) bank.Render<true>(call);
      else bank.Render<false>(call);
    }
    best = std::min(best, Seconds(start));
  }
  return best * 1e9 / static_cast<double>(rounds * block);
}

// Seconds for the "Active" ON event that makes and clears the lines of one "Max Delay(s)" value.
double ActivationSeconds(const zqhost::Library& library, float rate, int32_t max_delay) {
  zqhost::InstanceOptions options;
  options.panel = false;
  options.sampleRate = rate;
  zqhost::Instance m(library, options);
  m.Startup();
  m.SetInt(kMaxDelay, max_delay);
  m.RunBlock(1);
  double best = 1e9;
  for (int repeat = 0; repeat < 5; ++repeat) {
    m.SetInt(kActive, 0);
    m.RunBlock(1);
    m.SetInt(kActive, 1);
    const auto start = Clock::now();
    m.RunBlock(1);  // the event arrives at the start of this call
    best = std::min(best, Seconds(start));
  }
  return best;
}

int32_t LineLength(int32_t max_delay, float rate) {
  int32_t n = 524288 >> max_delay;
  if (rate > 48000.0f) n *= 2;
  if (rate > 96000.0f) n *= 2;
  if (rate > 192000.0f) n *= 2;
  return n;
}

}  // namespace

int main() {
  zqhost::Library library(zqhost::Library::ModulePath("ZQ_8x_Dly_Bank"));
  if (!library.ok()) {
    std::fprintf(stderr, "cannot load ZQ_8x_Dly_Bank: %s (set ZQ_MODULE_DIR)\n", library.error().c_str());
    return 1;
  }

  auto none = [](zqhost::Instance&) {};
  auto outputs = [](int32_t grouping) {
    return [grouping](zqhost::Instance& m) {
      if (grouping >= 1) m.MarkConnected(kOut2);
      if (grouping >= 2) m.MarkConnected(kOut3);
    };
  };
  struct Renderer {
    const char* name;
    int32_t grouping;
    int32_t system;
    int32_t accuracy;
  };
  const Renderer renderers[] = {
      {"renderParallelMix", 0, 0, 0},
      {"renderParallelStereo", 1, 0, 0},
      {"renderRoutedLines (parallel)", 2, 0, 0},
      {"renderRoutedLines (cascade)", 2, 1, 0},
      {"renderParallelMixFractional", 0, 0, 1},
      {"renderParallelStereoFractional", 1, 0, 1},
      {"renderRoutedLinesFractional", 2, 0, 1},
  };
  struct PreStage {
    const char* name;
    int32_t pre_eq;
    int32_t filter;
  };
  const PreStage pre_stages[] = {{"pre-stage off", 0, 0}, {"Damping 1", 1, 0}, {"Damping 2", 1, 1}, {"BiQuad", 1, 2}};

  std::vector<Setup> setups;
  for (const Renderer& r : renderers) {
    for (const PreStage& p : pre_stages) {
      Setup s;
      s.name = std::string(r.name) + ", " + p.name;
      s.fractional = r.accuracy != 0;
      s.before_startup = [r, p, outputs](zqhost::Instance& m) {
        outputs(r.grouping)(m);
        m.SetInt(kSystem, r.system, false);
        m.SetInt(kAccuracy, r.accuracy, false);
        m.SetInt(kPreEq, p.pre_eq, false);
        m.SetInt(kPreEqFilter, p.filter, false);
        m.SetFloat(kPreDamping, 0.3f, false);
        m.SetFloat(kA0 + 1, 0.1f, false);
        m.SetFloat(kDamping1 + 3, 0.2f, false);  // one damped line
      };
      s.after_startup = none;
      setups.push_back(s);
    }
  }
  {
    Setup s;
    s.name = "renderRoutedLinesFractional, every time streaming (per-sample reads)";
    s.fractional = true;
    s.before_startup = [outputs](zqhost::Instance& m) {
      outputs(2)(m);
      m.SetInt(kAccuracy, 2, false);
    };
    s.after_startup = [](zqhost::Instance& m) {
      for (int32_t k = 0; k < kLines; ++k) m.SendStatusEvent(kTime1 + k, PIN_STREAMING);
    };
    setups.push_back(s);
  }
  {
    Setup s;
    s.name = "renderSilentBank (inactive)";
    s.fractional = false;
    s.before_startup = [outputs](zqhost::Instance& m) {
      outputs(2)(m);
      m.SetInt(kActive, 0, false);
    };
    s.after_startup = none;
    setups.push_back(s);
  }

  using zq::delaybank::PreFilter;
  using zq::delaybank::RoutingKind;
  const KernelCase kernel_cases[] = {
      {"kernel alone: parallel mix, whole samples", RoutingKind::kParallelMix, false, false, PreFilter::kNone},
      {"kernel alone: parallel mix, fractional", RoutingKind::kParallelMix, true, false, PreFilter::kNone},
      {"kernel alone: cascade per line, whole samples, BiQuad", RoutingKind::kCascadePerLine, false, false,
       PreFilter::kBiQuad},
      {"kernel alone: per line, fractional, every time per sample", RoutingKind::kParallelPerLine, true, true,
       PreFilter::kNone},
  };

  std::printf("ZQ_8x_Dly_Bank, whole bank of eight lines, 44100 Hz, lines of %d samples\n", kLength);
  for (int32_t block : {32, 1024}) {
    const double whole = ReferenceNs<false>(block);
    const double fractional = ReferenceNs<true>(block);
    std::printf("\nblock %d: reference comb bank %.2f ns/sample (whole), %.2f ns/sample (interpolated)\n", block, whole,
                fractional);
    std::printf("%-78s %10s %8s\n", "case", "ns/sample", "x ref");
    for (const Setup& s : setups) {
      const double ns = BankNs(library, s, block);
      std::printf("%-78s %10.2f %8.2f\n", s.name.c_str(), ns, ns / (s.fractional ? fractional : whole));
      const std::string name = s.name + ", block " + std::to_string(block);
      zqbench::Row("ZQ_8x_Dly_Bank", name.c_str(), ns, "ns/sample",
                   s.fractional ? "eight interpolated comb lines" : "eight plain comb lines", s.fractional ? fractional : whole);
    }
    for (const KernelCase& c : kernel_cases) {
      const double ns = KernelNs(c, block);
      std::printf("%-78s %10.2f %8.2f\n", c.name, ns, ns / (c.fractional ? fractional : whole));
      const std::string name = std::string(c.name) + ", block " + std::to_string(block);
      zqbench::Row("ZQ_8x_Dly_Bank", name.c_str(), ns, "ns/sample",
                   c.fractional ? "eight interpolated comb lines" : "eight plain comb lines", c.fractional ? fractional : whole);
    }
  }

  std::printf("\n\"Active\" ON (allocate and clear eight lines), best of 5\n");
  std::printf("%-12s %-10s %12s %12s\n", "rate", "Max Delay", "samples", "ms");
  for (float rate : {44100.0f, 96000.0f, 200000.0f}) {
    for (int32_t index : {0, 6, 11}) {
      std::printf("%-12.0f %-10d %12d %12.3f\n", rate, index, LineLength(index, rate),
                  ActivationSeconds(library, rate, index) * 1e3);
    }
  }

  std::printf("\nMemory of the lines (eight lines of 32-bit floats) plus the scratch buffer of one block (1024)\n");
  std::printf("%-10s %14s %14s %14s %14s\n", "Max Delay", "<=48000 Hz", "<=96000 Hz", "<=192000 Hz", ">192000 Hz");
  for (int32_t index = 0; index <= 11; ++index) {
    std::printf("%-10d", index);
    for (float rate : {48000.0f, 96000.0f, 192000.0f, 200000.0f}) {
      const double bytes = 8.0 * 4.0 * LineLength(index, rate) + 4.0 * 1024;
      std::printf(" %11.1f KiB", bytes / 1024.0);
    }
    std::printf("\n");
  }
  return 0;
}
