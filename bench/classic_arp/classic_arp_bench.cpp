// Cost of ZQ_Classic_Arp per 1024-sample process call through its record's process entry: not
// playing, and playing a four-note chord over four octaves at a fast and at a normal step, beside
// a bare call through a function pointer that calls the callback once.
// Run with ZQ_MODULE_DIR set to the build's modules folder.
#include <cstdio>
#include <memory>

#include "bench/bench_host.h"
#include "bench/bench_report.h"

namespace {

// An arpeggiator set up through the test host, then run directly; chord: the notes are played.
class Arp {
 public:
  Arp(const zqhost::Library& library, bool chord, float tempo, float ratio)
      : instance_(library, zqbench::Options(1024)) {
    zqhost::Instance& m = instance_;
    m.Startup();
    m.SetInt(5, 3);   // Up+Down
    m.SetInt(6, 36);  // four octaves
    if (chord)
      for (uint32_t n : {48u, 55u, 60u, 64u}) m.QueueMidi(0, 0x640090u | (n << 8));
    m.SetFloat(2, tempo);
    m.SetFloat(3, ratio);
    m.RunBlock();
    direct_ = std::make_unique<zqbench::Direct>(m);
  }
  zqbench::Work Work() { return direct_->PerCall("arp", 1024); }

 private:
  zqhost::Instance instance_;
  std::unique_ptr<zqbench::Direct> direct_;
};

}  // namespace

int main() {
  auto library = zqbench::LoadModule("ZQ_Classic_Arp");
  const zqbench::Work bare = zqbench::BareIdleCall();
  zqbench::Table table("ZQ_Classic_Arp: 1024-sample calls, against a bare call", zqbench::Unit::kNanoseconds,
                       "per call");
  {
    Arp arp(*library, false, 12.0f, 0.025f);
    table.Add("not playing", arp.Work(), bare);
  }
  {
    Arp arp(*library, true, 24.0f, 0.005f);  // 240 BPM, ratio 0.05: 551 samples per step
    table.Add("playing, 551-sample steps", arp.Work(), bare);
  }
  {
    Arp arp(*library, true, 12.0f, 0.025f);  // 120 BPM, sixteenths
    table.Add("playing, 5512-sample steps", arp.Work(), bare);
  }
  return 0;
}
