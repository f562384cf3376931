// Cost of ZQ_Midi_Controllers per 1024-sample process call through its record's entries: asleep,
// all six outputs ramping (a new message for each before every call) and one output jumping and
// holding, beside a bare call through a function pointer that calls the callback once.
// Run with ZQ_MODULE_DIR set to the build's modules folder.
#include <cstdio>
#include <functional>
#include <memory>

#include "bench/bench_host.h"
#include "bench/bench_report.h"

namespace {

// The module set up through the test host (all six outputs connected, Active, controllers 1 to 4,
// 4410-sample ramps), then run directly.
class Controllers {
 public:
  explicit Controllers(const zqhost::Library& library) : instance_(library, zqbench::Options(1024)) {
    zqhost::Instance& m = instance_;
    for (int32_t pin = 15; pin <= 20; ++pin) m.MarkConnected(pin);
    m.Startup();
    m.SetInt(14, 1);  // Active
    for (int32_t k = 0; k < 4; ++k) m.SetInt(5 + 2 * k, 1 + k);
    for (int32_t pin : {3, 4, 6, 8, 10, 12}) m.SetFloat(pin, 100.0f);
    m.RunBlocks(20);
    direct_ = std::make_unique<zqbench::Direct>(m);
  }
  zqhost::Instance& instance() { return instance_; }
  zqbench::Direct& direct() { return *direct_; }
  // Calls of 1024 samples, each after the words that before(call number) sends.
  zqbench::Work Work(std::function<void(int64_t)> before) {
    zqbench::Work w;
    w.name = "module";
    w.run = [this, before](int64_t n) {
      for (int64_t i = 0; i < n; ++i) {
        before(round_++);
        direct_->Calls(1, 1024);
      }
    };
    return w;
  }

 private:
  zqhost::Instance instance_;
  std::unique_ptr<zqbench::Direct> direct_;
  int64_t round_ = 0;
};

}  // namespace

int main() {
  auto library = zqbench::LoadModule("ZQ_Midi_Controllers");
  const zqbench::Work bare = zqbench::BareIdleCall();
  zqbench::Table table("ZQ_Midi_Controllers: 1024-sample calls with the MIDI words before them, against a bare call",
                       zqbench::Unit::kNanoseconds, "per call");
  {
    Controllers c(*library);
    table.Add("asleep", c.Work([](int64_t) {}), bare);
  }
  {
    Controllers c(*library);
    zqbench::Direct& d = c.direct();
    table.Add("six outputs ramping, six messages", c.Work([&d](int64_t r) {
      const uint32_t v = static_cast<uint32_t>(r * 7) & 0x7F;
      d.Midi(0, 0xE0u | (v << 8) | (v << 16));
      d.Midi(0, 0xD0u | (v << 8));
      for (uint32_t k = 1; k <= 4; ++k) d.Midi(0, 0xB0u | (k << 8) | (((v + k * 9) & 0x7F) << 16));
    }),
              bare);
  }
  {
    Controllers c(*library);
    zqhost::Instance& m = c.instance();
    zqbench::Direct& d = c.direct();
    for (int32_t pin : {3, 4, 6, 8, 10, 12}) {
      m.SetFloat(pin, 0.0f, false);  // jumps: then one block of holding
      d.Status(pin, PIN_ONE_CHANGE);
    }
    table.Add("one output jumping and holding",
              c.Work([&d](int64_t r) { d.Midi(0, 0xB0u | (1u << 8) | ((static_cast<uint32_t>(r) & 0x7F) << 16)); }),
              bare);
  }
  return 0;
}
