// Cost of ZQ_Glide per sample through its exports and the test host, gliding Non-Linear and
// Linear after a streaming input, ramping towards a static target and passing its input through,
// beside the slew it runs, alone on the same buffers.
// Run with ZQ_MODULE_DIR set to the build's modules folder.
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/bench_report.h"
#include "control/glide/slew.h"
#include "host/test_host.h"

namespace {

enum : int32_t { kInput = 0, kOut, kRise, kFall, kSystem, kLinearMode, kOutputMode, kActive };
constexpr int32_t kBlock = 1024;

// One block through the module per iteration.
zqbench::Work ModuleWork(zqhost::Instance& m) {
  return {"module",
          [&m](int64_t n) {
            for (int64_t r = 0; r < n; ++r) {
              m.NewBuffer();
              m.Process(kBlock);
              m.ClearRecords();
            }
          },
          static_cast<double>(kBlock)};
}

// One block of body(in, out) per iteration.
template <class Body>
zqbench::Work KernelWork(const char* name, const std::vector<float>& in, Body body) {
  auto out = std::make_shared<std::vector<float>>(kBlock);
  return {name,
          [&in, out, body](int64_t n) mutable {
            volatile float sink = 0.0f;
            for (int64_t r = 0; r < n; ++r) {
              body(in.data(), out->data());
              sink = sink + (*out)[static_cast<size_t>(r & (kBlock - 1))];
            }
          },
          static_cast<double>(kBlock)};
}

}  // namespace

int main() {
  zqhost::Library library(zqhost::Library::ModulePath("ZQ_Glide"));
  if (!library.ok()) {
    std::fprintf(stderr, "cannot load: %s\n", library.error().c_str());
    return 1;
  }
  std::vector<float> input(kBlock);
  for (int32_t i = 0; i < kBlock; ++i) input[static_cast<size_t>(i)] = 0.4f * std::sin(i * 0.013f) + 0.1f;

  zqhost::InstanceOptions options;
  options.panel = false;
  zqhost::Instance m(library, options);
  m.Startup();
  m.SetFloat(kRise, 0.5f);
  m.SetFloat(kFall, 2.0f);
  m.SetInt(kSystem, 0);  // Non-Linear
  m.SetFloat(kInput, 0.0f, true, PIN_STREAMING);
  for (int32_t i = 0; i < kBlock; ++i) m.SetSample(kInput, i, input[static_cast<size_t>(i)]);
  m.RunBlock();
  const float rise = zq::glide::ExponentialSlew::Coefficient(0.5f, 44100.0f);
  const float fall = zq::glide::ExponentialSlew::Coefficient(2.0f, 44100.0f);
  zqbench::Table table("ZQ_Glide per sample, block 1024", zqbench::Unit::kNanoseconds, "per sample");
  zq::glide::ExponentialSlew exponential;
  exponential.set_coefficients(rise, fall);
  float y = 0.0f;
  table.Add("Non-Linear, streaming input", ModuleWork(m),
            KernelWork("ExponentialSlew alone", input,
                       [&](const float* in, float* out) { exponential.Process<false>(&y, in, out, kBlock); }));

  m.SetInt(kSystem, 1);      // Linear
  m.SetInt(kLinearMode, 0);  // Rate
  m.RunBlock();
  zq::glide::LinearSlew linear;
  linear.set_steps(zq::glide::LinearSlew::RateStep(0.5f, 441.0f), zq::glide::LinearSlew::RateStep(2.0f, 441.0f));
  table.Add("Linear, streaming input", ModuleWork(m),
            KernelWork("LinearSlew alone", input,
                       [&](const float* in, float* out) { linear.Process<false>(&y, in, out, kBlock); }));

  // 1 V per 5 s towards 10 kV: out of reach for every call of the run.
  m.SetFloat(kRise, 500.0f);
  m.SetFloat(kInput, 1000.0f);
  m.RunBlock();
  linear.set_steps(zq::glide::LinearSlew::RateStep(500.0f, 441.0f), 0.0f);
  const std::vector<float> target(kBlock, 1000.0f);
  y = 0.0f;
  table.Add("Linear Rate, ramp towards a static target", ModuleWork(m),
            KernelWork("LinearSlew ramp alone", target, [&](const float* in, float* out) {
              linear.ProcessTowards<false>(&y, 1000.0f, in, out, kBlock);
            }));

  m.SetInt(kActive, 0);  // Bypass
  m.SetFloat(kInput, 0.0f, true, PIN_STREAMING);
  for (int32_t i = 0; i < kBlock; ++i) m.SetSample(kInput, i, input[static_cast<size_t>(i)]);
  m.RunBlock();
  table.Add("Bypass, streaming input", ModuleWork(m),
            KernelWork("PassThrough alone", input,
                       [&](const float* in, float* out) { zq::glide::PassThrough<false>(&y, in, out, kBlock); }));
  return 0;
}
