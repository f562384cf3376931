// Cost of ZQ_8x_Dly_Bank through its record's process entry: nanoseconds per sample for the whole
// bank (eight lines).
// 1. Eight lines, stereo outputs, feedback on, in the "Sample" and "Fraction(econ)" accuracies,
//    undamped and damped, at blocks of 32, 256 and 1024, against today's render.
// 2. Every renderer and pre-stage at blocks of 32 and 1024, against plain comb-line loops.
// 3. The time "Active" ON takes to make and clear the lines, against allocating and clearing the
//    same memory; then the memory per "Max Delay(s)".
//
// Today's render, the reference of table 1, is the bank's kernel with every line through the scalar
// block function (DelayBankKernel::RenderReference), run beside the same kernel's Render with the
// same settings; the module's own rows through its process entry follow against the same reference.
// Run with ZQ_MODULE_DIR set to the build's modules folder.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/delay_bank/delay_bank_kernel.h"
#include "audio/delay_bank/pre_stage.h"
#include "bench/bench_host.h"
#include "bench/bench_report.h"
#include "common/dsp/delay_line.h"

namespace {

enum : int32_t {
  kAudioIn = 0,
  kPreEq = 4,
  kPreEqFilter = 5,
  kPreDamping = 6,
  kA0 = 7,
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
enum : int32_t { kAccuracySample = 0, kAccuracyEcon = 1, kAccuracyFull = 2 };
constexpr int32_t kLines = 8;
constexpr int32_t kLength = 8192;  // the default line length at 44100 Hz
constexpr int32_t kDelays[kLines] = {409, 433, 463, 509, 541, 569, 607, 641};

std::vector<float> Noise(int32_t n) {
  std::vector<float> v(static_cast<size_t>(n));
  uint32_t s = 1u;
  for (float& x : v) {
    s = s * 1664525u + 1013904223u;
    x = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
  }
  return v;
}

// Settings of one bank: applied before Startup (pins the module reads there) and after it.
struct Settings {
  std::function<void(zqhost::Instance&)> beforeStartup;
  std::function<void(zqhost::Instance&)> afterStartup = [](zqhost::Instance&) {};
};

// One module instance set up through the test host, then run through its process entry.
class Bank {
 public:
  Bank(const zqhost::Library& library, const Settings& settings, int32_t block)
      : instance_(library, zqbench::Options(block)), block_(block) {
    zqhost::Instance& m = instance_;
    for (int32_t k = 0; k < kLines; ++k) m.SetFloat(kFeedback1 + k, 0.05f * static_cast<float>(k) - 0.2f, false);
    m.SetInt(kActive, 1, false);
    settings.beforeStartup(m);
    m.Startup();
    settings.afterStartup(m);
    const std::vector<float> in = Noise(block);
    m.NewBuffer();
    for (int32_t i = 0; i < block; ++i) m.SetSample(kAudioIn, i, in[static_cast<size_t>(i)]);
    m.Process(block);  // delivers the events, reads the settings
    direct_ = std::make_unique<zqbench::Direct>(m);
  }
  zqbench::Work Work(const std::string& name) { return direct_->PerSample(name, block_); }

 private:
  zqhost::Instance instance_;
  int32_t block_;
  std::unique_ptr<zqbench::Direct> direct_;
};

// The bank's kernel alone with the settings the module forms from the benchmark's pins: eight
// lines of kLength, "Samples" time mode (delays of 409.1 to 641.1 samples), feedback 0.05 k - 0.2
// scaled by the decay factor of 5 V (0.75), volume 1.0 with level compensation 1/8, no pre-filter,
// stereo outputs.
class KernelRender {
 public:
  KernelRender(bool fractional, bool damped, int32_t block, bool reference)
      : fractional_(fractional),
        block_(block),
        reference_(reference),
        scratch_(static_cast<size_t>(block)),
        in_(Noise(block)),
        out1_(static_cast<size_t>(block)),
        out2_(static_cast<size_t>(block)),
        times_(static_cast<size_t>(block), 0.0f) {
    for (zq::dsp::DelayLine& line : lines_) line.Allocate(kLength);
    kernel_.SetScratch(scratch_.data(), block);
    kernel_.AttachLines(lines_);
    kernel_.SetTimeScale(1.0);
    for (int32_t k = 0; k < kLines; ++k) {
      kernel_.line(k).SetFeedback(0.05f * static_cast<float>(k) - 0.2f, damped ? 0.3f : 0.0f);
      kernel_.SetDelayTime(k, static_cast<float>(kDelays[k]) + 0.1f, fractional);
    }
    for (int32_t k = 0; k < kLines; ++k) {
      outputs_[k] = k == 1 ? out2_.data() : out1_.data();
      delay_times_[k] = times_.data();
    }
  }

  zqbench::Work Work(const std::string& name) {
    zqbench::Work w;
    w.name = name;
    w.run = [this](int64_t n) {
      zq::delaybank::BankCall call;
      call.audio_in = in_.data();
      call.outputs = outputs_;
      call.delay_times = delay_times_;
      call.offset = 0;
      call.count = block_;
      call.pre_stage.volume = 0.125f;
      call.decay = 0.75f;
      call.routing = zq::delaybank::RoutingKind::kParallelStereo;
      for (int64_t i = 0; i < n; ++i) {
        if (reference_) {
          if (fractional_) {
            kernel_.RenderReference<true>(call);
          } else {
            kernel_.RenderReference<false>(call);
          }
        } else if (fractional_) {
          kernel_.Render<true>(call);
        } else {
          kernel_.Render<false>(call);
        }
      }
      sink_ = sink_ + out1_[0] + out2_[static_cast<size_t>(block_ - 1)];
    };
    w.perIteration = block_;
    return w;
  }

 private:
  bool fractional_;
  int32_t block_;
  bool reference_;
  zq::dsp::DelayLine lines_[kLines];
  std::vector<float> scratch_, in_, out1_, out2_, times_;
  float* outputs_[kLines];
  float* delay_times_[kLines];
  zq::delaybank::DelayBankKernel kernel_;
  volatile float sink_ = 0.0f;
};

// Eight comb lines, each over the whole block: y = line[(w + d) & m]; line[w & m] = x + g y; the
// outputs summed so that nothing is left unused. Fractional: the same with y0 + (y1 - y0) f.
class CombReference {
 public:
  CombReference(bool fractional, int32_t block)
      : fractional_(fractional),
        block_(block),
        lines_(kLines, std::vector<float>(kLength, 0.0f)),
        in_(Noise(block)),
        out_(static_cast<size_t>(block)) {}

  zqbench::Work Work() {
    zqbench::Work w;
    w.name = fractional_ ? "eight interpolated comb lines" : "eight plain comb lines";
    w.run = [this](int64_t n) {
      if (fractional_)
        Run<true>(n);
      else
        Run<false>(n);
    };
    w.perIteration = block_;
    return w;
  }

 private:
  template <bool Fractional>
  void Run(int64_t rounds) {
    const int32_t m = kLength - 1;
    const float g = 0.5f;
    const float f = 0.1f;
    for (int64_t r = 0; r < rounds; ++r) {
      for (int32_t k = 0; k < kLines; ++k) {
        float* line = lines_[static_cast<size_t>(k)].data();
        const int32_t d = kDelays[k];
        int32_t w = w0_;
        for (int32_t i = 0; i < block_; ++i) {
          float y;
          if (Fractional) {
            const float y0 = line[(w + d) & m];
            const float y1 = line[(w + d + 1) & m];
            y = y0 + (y1 - y0) * f;
          } else {
            y = line[(w + d) & m];
          }
          line[w & m] = in_[static_cast<size_t>(i)] + g * y;
          if (k == 0) {
            out_[static_cast<size_t>(i)] = y;
          } else {
            out_[static_cast<size_t>(i)] += y;
          }
          w = (w & m) - 1;
        }
      }
      w0_ = (w0_ - block_) & m;
      sink_ = sink_ + out_[static_cast<size_t>(r % block_)];
    }
  }

  bool fractional_;
  int32_t block_;
  std::vector<std::vector<float>> lines_;
  std::vector<float> in_, out_;
  int32_t w0_ = 0;
  volatile float sink_ = 0.0f;
};

auto Outputs(int32_t grouping) {
  return [grouping](zqhost::Instance& m) {
    if (grouping >= 1) m.MarkConnected(kOut2);
    if (grouping >= 2) m.MarkConnected(kOut3);
  };
}

void AgainstTodaysRender(const zqhost::Library& library) {
  struct Accuracy {
    const char* name;
    int32_t value;
  };
  const Accuracy accuracies[] = {{"Sample", kAccuracySample}, {"Fraction(econ)", kAccuracyEcon}};
  auto row = [](const Accuracy& a, bool damped, int32_t block) {
    return std::string(a.name) + (damped ? ", damped" : ", undamped") + ", block " + std::to_string(block);
  };
  auto target = [](int32_t block) { return zqbench::Target::RatioAtMost(block == 32 ? 0.6 : 0.35); };
  {
    zqbench::Table table(
        "ZQ_8x_Dly_Bank's render (pre-stage and eight lines, stereo outputs, feedback on), against today's "
        "scalar render of the same settings",
        zqbench::Unit::kNanoseconds, "per sample (whole bank)");
    for (int32_t block : {32, 256, 1024}) {
      for (const Accuracy& a : accuracies) {
        for (bool damped : {false, true}) {
          const bool fractional = a.value != kAccuracySample;
          KernelRender render(fractional, damped, block, false), today(fractional, damped, block, true);
          table.Add(row(a, damped, block), render.Work("render"), today.Work("today's scalar render"), target(block));
        }
      }
    }
  }
  zqbench::Table table(
      "ZQ_8x_Dly_Bank through its process entry (pins read, per-call values formed, render), against today's "
      "scalar render alone",
      zqbench::Unit::kNanoseconds, "per sample (whole bank)");
  for (int32_t block : {32, 256, 1024}) {
    for (const Accuracy& a : accuracies) {
      for (bool damped : {false, true}) {
        Settings s;
        s.beforeStartup = [a, damped](zqhost::Instance& m) {
          Outputs(1)(m);
          m.SetInt(kAccuracy, a.value, false);
          for (int32_t k = 0; k < kLines; ++k) m.SetFloat(kDamping1 + k, damped ? 0.3f : 0.0f, false);
        };
        Bank bank(library, s, block);
        KernelRender today(a.value != kAccuracySample, damped, block, true);
        table.Add(row(a, damped, block), bank.Work("bank"), today.Work("today's scalar render"), target(block));
      }
    }
  }
}

void Renderers(const zqhost::Library& library) {
  struct Renderer {
    const char* name;
    int32_t grouping;
    int32_t system;
    int32_t accuracy;
  };
  const Renderer renderers[] = {
      {"renderParallelMix", 0, 0, kAccuracySample},
      {"renderParallelStereo", 1, 0, kAccuracySample},
      {"renderRoutedLines (parallel)", 2, 0, kAccuracySample},
      {"renderRoutedLines (cascade)", 2, 1, kAccuracySample},
      {"renderParallelMixFractional", 0, 0, kAccuracyEcon},
      {"renderParallelStereoFractional", 1, 0, kAccuracyEcon},
      {"renderRoutedLinesFractional", 2, 0, kAccuracyEcon},
  };
  struct PreStage {
    const char* name;
    int32_t preEq;
    int32_t filter;
  };
  const PreStage preStages[] = {{"pre-stage off", 0, 0}, {"Damping 1", 1, 0}, {"Damping 2", 1, 1}, {"BiQuad", 1, 2}};

  struct Case {
    std::string name;
    bool fractional;
    Settings settings;
  };
  std::vector<Case> cases;
  for (const Renderer& r : renderers) {
    for (const PreStage& p : preStages) {
      Case c;
      c.name = std::string(r.name) + ", " + p.name;
      c.fractional = r.accuracy != kAccuracySample;
      c.settings.beforeStartup = [r, p](zqhost::Instance& m) {
        Outputs(r.grouping)(m);
        m.SetInt(kSystem, r.system, false);
        m.SetInt(kAccuracy, r.accuracy, false);
        m.SetInt(kPreEq, p.preEq, false);
        m.SetInt(kPreEqFilter, p.filter, false);
        m.SetFloat(kPreDamping, 0.3f, false);
        m.SetFloat(kA0 + 1, 0.1f, false);
        m.SetFloat(kDamping1 + 3, 0.2f, false);  // one damped line
      };
      cases.push_back(c);
    }
  }
  {
    Case c;
    c.name = "renderRoutedLinesFractional, every time streaming (per-sample reads)";
    c.fractional = true;
    c.settings.beforeStartup = [](zqhost::Instance& m) {
      Outputs(2)(m);
      m.SetInt(kAccuracy, kAccuracyFull, false);
    };
    c.settings.afterStartup = [](zqhost::Instance& m) {
      for (int32_t k = 0; k < kLines; ++k) m.SendStatusEvent(kTime1 + k, PIN_STREAMING);
    };
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "renderSilentBank (inactive)";
    c.fractional = false;
    c.settings.beforeStartup = [](zqhost::Instance& m) {
      Outputs(2)(m);
      m.SetInt(kActive, 0, false);
    };
    cases.push_back(c);
  }

  for (int32_t block : {32, 1024}) {
    zqbench::Table table("ZQ_8x_Dly_Bank: every renderer and pre-stage, block " + std::to_string(block) +
                             ", against plain comb-line loops",
                         zqbench::Unit::kNanoseconds, "per sample (whole bank)");
    CombReference whole(false, block), fractional(true, block);
    const zqbench::Work wholeWork = whole.Work(), fractionalWork = fractional.Work();
    for (const Case& c : cases) {
      Bank bank(library, c.settings, block);
      table.Add(c.name, bank.Work("bank"), c.fractional ? fractionalWork : wholeWork);
    }
  }
}

int32_t LineLength(int32_t maxDelay, float rate) {
  int32_t n = 524288 >> maxDelay;
  if (rate > 48000.0f) n *= 2;
  if (rate > 96000.0f) n *= 2;
  if (rate > 192000.0f) n *= 2;
  return n;
}

// "Active" OFF and ON again, each event followed by a one-sample call: ON makes and clears the lines.
void Activation(const zqhost::Library& library) {
  zqbench::Table table(
      "ZQ_8x_Dly_Bank: \"Active\" OFF then ON (the lines made and cleared), against allocating and "
      "clearing the same memory",
      zqbench::Unit::kMilliseconds, "per activation");
  for (float rate : {44100.0f, 96000.0f, 200000.0f}) {
    for (int32_t index : {0, 6, 11}) {
      zqhost::Instance m(library, zqbench::Options(1024, rate));
      m.Startup();
      m.SetInt(kMaxDelay, index);
      m.RunBlock(1);
      zqbench::Direct direct(m);
      zqbench::Work work;
      work.name = "bank";
      work.run = [&m, &direct](int64_t n) {
        for (int64_t i = 0; i < n; ++i) {
          m.SetInt(kActive, 0, false);
          direct.Status(kActive, PIN_ONE_CHANGE);
          direct.Calls(1, 1);
          m.SetInt(kActive, 1, false);
          direct.Status(kActive, PIN_ONE_CHANGE);
          direct.Calls(1, 1);
        }
      };
      const size_t samples = static_cast<size_t>(kLines) * static_cast<size_t>(LineLength(index, rate));
      zqbench::Work reference;
      reference.name = "new float[]() of the lines";
      reference.run = [samples](int64_t n) {
        for (int64_t i = 0; i < n; ++i) {
          std::unique_ptr<float[]> lines(new float[samples]());
          volatile float sink = lines[samples / 2];
          (void)sink;
        }
      };
      char name[96];
      std::snprintf(name, sizeof name, "%.0f Hz, Max Delay %d (%d samples a line)", rate, index,
                    LineLength(index, rate));
      table.Add(name, work, reference);
    }
  }
  table.Print();
  std::printf("\nMemory of the lines (eight lines of 32-bit floats) plus the scratch buffer of one block (1024)\n");
  std::printf("  %-10s %14s %14s %14s %14s\n", "Max Delay", "<=48000 Hz", "<=96000 Hz", "<=192000 Hz", ">192000 Hz");
  for (int32_t index = 0; index <= 11; ++index) {
    std::printf("  %-10d", index);
    for (float rate : {48000.0f, 96000.0f, 192000.0f, 200000.0f}) {
      const double bytes = 8.0 * 4.0 * LineLength(index, rate) + 4.0 * 1024;
      std::printf(" %10.1f KiB", bytes / 1024.0);
    }
    std::printf("\n");
  }
}

}  // namespace

// With the argument "render", only the tables against today's render.
int main(int argc, char** argv) {
  auto library = zqbench::LoadModule("ZQ_8x_Dly_Bank");
  AgainstTodaysRender(*library);
  if (argc > 1 && std::string(argv[1]) == "render") return 0;
  Renderers(*library);
  Activation(*library);
  return 0;
}
