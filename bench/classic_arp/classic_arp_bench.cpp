// Cost of ZQ_Classic_Arp per 1024-sample process call through its exports and the test host:
// stopped, and playing a four-note chord over four octaves at a fast and at a normal step.
// Run with ZQ_MODULE_DIR set to the build's modules folder.
#include <cstdio>

#include "bench/bench_report.h"
#include "host/test_host.h"

namespace {

double PerCall(zqhost::Instance& m, int rounds) {
  double seconds = 0.0;
  for (int r = 0; r < rounds; ++r) {
    m.NewBuffer();
    seconds += zqbench::Seconds([&] { m.Process(1024); });
    m.ClearRecords();
  }
  return seconds / rounds * 1e6;
}

}  // namespace

int main() {
  zqhost::Library library(zqhost::Library::ModulePath("ZQ_Classic_Arp"));
  if (!library.ok()) {
    std::fprintf(stderr, "cannot load: %s\n", library.error().c_str());
    return 1;
  }
  zqhost::InstanceOptions options;
  options.panel = false;
  zqhost::Instance m(library, options);
  m.Startup();
  m.SetInt(5, 3);   // Up+Down
  m.SetInt(6, 36);  // four octaves
  m.RunBlock();
  const int rounds = 20000;
  const double stopped = PerCall(m, rounds);
  for (uint32_t n : {48u, 55u, 60u, 64u}) m.QueueMidi(0, 0x640090u | (n << 8));
  m.SetFloat(2, 24.0f);   // 240 BPM
  m.SetFloat(3, 0.005f);  // ratio 0.05: 551 samples per step
  m.RunBlock();
  const double fast = PerCall(m, rounds);
  m.SetFloat(2, 12.0f);
  m.SetFloat(3, 0.025f);  // 120 BPM, sixteenths
  m.RunBlock();
  const double normal = PerCall(m, rounds);
  zqbench::Row("ZQ_Classic_Arp", "stopped", stopped, "us/call", "-", 0.0);
  zqbench::Row("ZQ_Classic_Arp", "playing, 551-sample steps", fast, "us/call", "stopped", stopped);
  zqbench::Row("ZQ_Classic_Arp", "playing, 5512-sample steps", normal, "us/call", "stopped", stopped);
  return 0;
}
