// Cost of ZQ_Sum_Diff_Integrated_FX per sample through its exports and the test host, in Active mode
// with still and with streaming parameters and in Bypass, beside a plain loop doing the same
// extended-precision arithmetic (four multiplications per sample on folded factors, the halving
// of the decoder folded in).
// Run with ZQ_MODULE_DIR set to the build's modules folder.
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/bench_report.h"
#include "common/precision.h"
#include "host/test_host.h"

namespace {

constexpr int32_t kBlock = 1024;
constexpr int kRounds = 20000;

double ModuleNs(zqhost::Instance& m) {
  double seconds = 0.0;
  for (int r = 0; r < kRounds; ++r) {
    m.NewBuffer();
    seconds += zqbench::Seconds([&] { m.Process(kBlock); });
    m.ClearRecords();
  }
  return seconds / (static_cast<double>(kRounds) * kBlock) * 1e9;
}

}  // namespace

int main() {
  zqhost::Library library(zqhost::Library::ModulePath("ZQ_Sum_Diff_Integrated_FX"));
  if (!library.ok()) {
    std::fprintf(stderr, "cannot load: %s\n", library.error().c_str());
    return 1;
  }
  zqhost::InstanceOptions options;
  options.panel = false;
  zqhost::Instance m(library, options);
  m.Startup();
  m.SetInt(8, 0);  // Active
  m.SendStatusEvent(0, PIN_STREAMING);
  m.SendStatusEvent(1, PIN_STREAMING);
  std::vector<float> l(kBlock), r(kBlock);
  for (int32_t i = 0; i < kBlock; ++i) {
    l[i] = std::sin(i * 0.01f);
    r[i] = std::cos(i * 0.017f);
    m.SetSample(0, i, l[i]);
    m.SetSample(1, i, r[i]);
  }
  m.SetFloat(2, 0.8f);
  m.SetFloat(3, -0.2f);
  m.SetFloat(4, 0.6f);
  m.SetFloat(5, 0.3f);
  m.RunBlock();
  const double still = ModuleNs(m);

  // The same arithmetic in a plain loop.
  std::vector<float> left(kBlock), right(kBlock);
  double seconds = 0.0;
  volatile float sink = 0.0f;
  for (int round = 0; round < kRounds; ++round) {
    seconds += zqbench::Seconds([&] {
      zq::ExtendedPrecisionScope precision;
      const long double sl = 0.8f, sp = -0.2f, dl = 0.6f, dp = 0.3f;
      const long double sa = (0.5L - sp) * sl * 0.5L, da = (0.5L - dp) * dl * 0.5L, sb = (0.5L + sp) * sl * 0.5L,
                        db = (0.5L + dp) * dl * 0.5L;
      for (int32_t i = 0; i < kBlock; ++i) {
        const long double s = static_cast<long double>(l[i]) + r[i];
        const long double d = static_cast<long double>(l[i]) - r[i];
        const long double a = sa * s + da * d, b = sb * s + db * d;
        left[i] = static_cast<float>(a + b);
        right[i] = static_cast<float>(a - b);
      }
    });
    sink = sink + left[static_cast<size_t>(round & (kBlock - 1))];
  }
  const double plain = seconds / (static_cast<double>(kRounds) * kBlock) * 1e9;
  zqbench::Row("ZQ_Sum_Diff_Integrated_FX", "Active, still parameters", still, "ns/sample", "plain long double loop", plain);

  m.SendStatusEvent(2, PIN_STREAMING);
  m.RunBlock();
  zqbench::Row("ZQ_Sum_Diff_Integrated_FX", "Active, streaming parameters", ModuleNs(m), "ns/sample",
               "plain long double loop", plain);
  m.SetInt(8, 1);
  m.RunBlock();
  zqbench::Row("ZQ_Sum_Diff_Integrated_FX", "Bypass", ModuleNs(m), "ns/sample", "plain long double loop", plain);
  return 0;
}
