// Cost of the sampler control modules through their exports and the test host:
//   the pitch-to-rate converter in "Realtime" with a streaming pitch, per sample over 1024-sample
//   blocks, beside a plain loop computing 0.1 x exp2(10 x) over the same input;
//   the multi-sampling control's process call: idle, working without a note, working with a note.
// Run with ZQ_MODULE_DIR set to the build's modules folder.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/instrument/layout.h"
#include "host/test_host.h"
#include "bench/bench_report.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kBlock = 1024;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int RateBench() {
  zqhost::Library library(zqhost::Library::ModulePath("ZQ_Pitch_to_Playback_Rate"));
  if (!library.ok()) {
    std::fprintf(stderr, "cannot load: %s\n", library.error().c_str());
    return 1;
  }
  zqhost::InstanceOptions options;
  options.panel = false;
  zqhost::Instance m(library, options);
  m.Startup();
  m.SetInt(3, 1);  // Realtime
  m.SetInt(4, 1);  // Active
  m.SetFloat(0, 0.0f, true, PIN_STREAMING);
  std::vector<float> input(kBlock);
  for (int32_t i = 0; i < kBlock; ++i) input[static_cast<size_t>(i)] = -2.9f + 5.8f * i / kBlock;
  for (int32_t i = 0; i < kBlock; ++i) m.SetSample(0, i, input[static_cast<size_t>(i)]);
  m.RunBlock();

  const int rounds = 20000;
  double moduleSeconds = 0.0;
  for (int r = 0; r < rounds; ++r) {
    m.NewBuffer();
    const auto start = Clock::now();
    m.Process(kBlock);
    moduleSeconds += Seconds(start);
    m.ClearRecords();
  }
  std::vector<float> out(kBlock);
  volatile float sink = 0.0f;
  const auto start = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    const float* in = input.data();
    for (int32_t i = 0; i < kBlock; ++i) out[static_cast<size_t>(i)] = 0.1f * std::exp2(10.0f * in[i]);
    sink = sink + out[static_cast<size_t>(r & (kBlock - 1))];
  }
  const double loopSeconds = Seconds(start);
  const double samples = static_cast<double>(rounds) * kBlock;
  std::printf("pitch_to_rate Realtime: %.2f ns/sample (module call, host included); plain 0.1*exp2(10x) loop: %.2f ns/sample\n",
              moduleSeconds / samples * 1e9, loopSeconds / samples * 1e9);
  zqbench::Row("ZQ_Pitch_to_Playback_Rate", "Realtime, streaming pitch", moduleSeconds / samples * 1e9, "ns/sample",
               "plain 0.1*exp2(10x) loop", loopSeconds / samples * 1e9);
  return 0;
}

int ControlBench() {
  zqhost::Library library(zqhost::Library::ModulePath("ZQ_Multi_Sampling_Control_SYS2"));
  if (!library.ok()) {
    std::fprintf(stderr, "cannot load: %s\n", library.error().c_str());
    return 1;
  }
  auto block = std::make_unique<zq::instrument::InstrumentBlock>();
  std::memset(block.get(), 0, sizeof *block);
  block->kind = zq::instrument::kKindKeyMap;
  auto& h = block->header.keyMap;
  h.baseRate = 0.1f;
  h.lowKey = 0;
  h.highKey = 127;
  h.layerCount = 4;
  h.layerMode = zq::instrument::kLayerModeOverlay;
  for (int L = 0; L < 16; ++L)
    for (int k = 0; k < 128; ++k) {
      h.keyMap.bytes[L][2][k] = 100;
      h.rateByKey[L][k] = 1.0f;
    }

  zqhost::InstanceOptions options;
  options.panel = false;
  zqhost::Instance m(library, options);
  m.MarkConnected(0);
  for (int pin = 33; pin <= 40; ++pin) m.MarkConnected(pin);
  const uint32_t bits = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block.get()));
  for (int32_t i = 0; i < m.bufferCapacity(); ++i) m.SetSampleBits(0, i, bits);
  m.Startup();
  m.SetInt(3, 1);   // Instrument
  m.SetInt(1, -1);  // layer mode from the header
  m.SetInt(32, 1);  // effect sends on
  m.RunBlock();

  const int rounds = 20000;
  auto perCall = [&](bool note) {
    double seconds = 0.0;
    for (int r = 0; r < rounds; ++r) {
      if (note) {
        m.FillBuffer(6, (r & 1) ? 1.0f : 0.0f);
        m.FillBuffer(7, static_cast<float>(r % 100) / 120.0f);
      }
      m.NewBuffer();
      const auto start = Clock::now();
      m.Process(kBlock);
      seconds += Seconds(start);
      m.ClearRecords();
    }
    return seconds / rounds * 1e9;
  };
  const double idle = perCall(false);  // "Active" OFF after the initial events
  m.SetInt(31, 1);
  m.RunBlock();
  const double working = perCall(false);
  const double withNotes = perCall(true);  // a rising gate on every second call
  std::printf("multi_sampling_control per %d-sample call: idle %.0f ns, working %.0f ns (%.1fx), with notes %.0f ns (%.1fx)\n",
              kBlock, idle, working, working / idle, withNotes, withNotes / idle);
  zqbench::Row("ZQ_Multi_Sampling_Control_SYS2", "working call", working, "ns/call", "idle call", idle);
  zqbench::Row("ZQ_Multi_Sampling_Control_SYS2", "call with a rising gate", withNotes, "ns/call", "idle call", idle);
  return 0;
}

}  // namespace

int main() {
  const int a = RateBench();
  const int b = ControlBench();
  return a != 0 ? a : b;
}
