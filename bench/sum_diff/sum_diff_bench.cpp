// Cost of ZQ_Sum_Diff_Integrated_FX per sample through its record's process entry, in Active mode
// with still and with streaming parameters and in Bypass, beside a plain loop doing the same
// extended-precision arithmetic (four multiplications per sample on folded factors, the halving
// of the decoder folded in).
// Run with ZQ_MODULE_DIR set to the build's modules folder.
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_report.h"
#include "common/precision.h"

namespace {

constexpr int32_t kBlock = 1024;

// One instance in a state, set up through the test host and then run directly.
class SumDiff {
 public:
  SumDiff(const zqhost::Library& library, int32_t mode, bool streamingParameters)
      : instance_(library, zqbench::Options(kBlock)) {
    zqhost::Instance& m = instance_;
    m.Startup();
    m.SetInt(8, mode);
    m.SendStatusEvent(0, PIN_STREAMING);
    m.SendStatusEvent(1, PIN_STREAMING);
    for (int32_t i = 0; i < kBlock; ++i) {
      m.SetSample(0, i, std::sin(i * 0.01f));
      m.SetSample(1, i, std::cos(i * 0.017f));
    }
    m.SetFloat(2, 0.8f);
    m.SetFloat(3, -0.2f);
    m.SetFloat(4, 0.6f);
    m.SetFloat(5, 0.3f);
    if (streamingParameters) m.SendStatusEvent(2, PIN_STREAMING);
    m.RunBlock();
    direct_ = std::make_unique<zqbench::Direct>(m);
  }
  zqbench::Work Work() { return direct_->PerSample("module", kBlock); }

 private:
  zqhost::Instance instance_;
  std::unique_ptr<zqbench::Direct> direct_;
};

// The same arithmetic in a plain loop, one block per iteration.
class PlainLoop {
 public:
  PlainLoop() : l_(kBlock), r_(kBlock), left_(kBlock), right_(kBlock) {
    for (int32_t i = 0; i < kBlock; ++i) {
      l_[i] = std::sin(i * 0.01f);
      r_[i] = std::cos(i * 0.017f);
    }
  }
  zqbench::Work Work() {
    zqbench::Work w;
    w.name = "plain long double loop";
    w.run = [this](int64_t n) {
      for (int64_t k = 0; k < n; ++k) Block(k);
    };
    w.perIteration = kBlock;
    return w;
  }

 private:
  void Block(int64_t round) {
    zq::ExtendedPrecisionScope precision;
    const long double sl = 0.8f, sp = -0.2f, dl = 0.6f, dp = 0.3f;
    const long double sa = (0.5L - sp) * sl * 0.5L, da = (0.5L - dp) * dl * 0.5L, sb = (0.5L + sp) * sl * 0.5L,
                      db = (0.5L + dp) * dl * 0.5L;
    for (int32_t i = 0; i < kBlock; ++i) {
      const long double s = static_cast<long double>(l_[i]) + r_[i];
      const long double d = static_cast<long double>(l_[i]) - r_[i];
      const long double a = sa * s + da * d, b = sb * s + db * d;
      left_[i] = static_cast<float>(a + b);
      right_[i] = static_cast<float>(a - b);
    }
    sink_ = sink_ + left_[static_cast<size_t>(round & (kBlock - 1))];
  }
  std::vector<float> l_, r_, left_, right_;
  volatile float sink_ = 0.0f;
};

}  // namespace

int main() {
  auto library = zqbench::LoadModule("ZQ_Sum_Diff_Integrated_FX");
  PlainLoop plain;
  const zqbench::Work reference = plain.Work();
  zqbench::Table table("ZQ_Sum_Diff_Integrated_FX: block 1024, against the same arithmetic in a plain loop",
                       zqbench::Unit::kNanoseconds, "per sample");
  {
    SumDiff m(*library, 0, false);
    table.Add("Active, still parameters", m.Work(), reference);
  }
  {
    SumDiff m(*library, 0, true);
    table.Add("Active, streaming parameters", m.Work(), reference);
  }
  {
    SumDiff m(*library, 1, false);
    table.Add("Bypass", m.Work(), reference);
  }
  return 0;
}
