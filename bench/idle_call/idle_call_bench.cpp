// The idle process call: modules whose process call, in the state set up here, only asks the host
// to let them sleep, called through their record's process entry, beside a bare call through a
// function pointer to a function that calls the callback once.
// Run with ZQ_MODULE_DIR set to the build's modules folder.
#include <cstdio>
#include <functional>
#include <string>

#include "bench/bench_host.h"
#include "bench/bench_report.h"

namespace {

struct Case {
  const char* module;
  const char* state;
  std::function<void(zqhost::Instance&)> setUp;  // after Startup
};

}  // namespace

int main() {
  const Case cases[] = {
      {"ZQ_GUI_Panel_Toggle4", "processSleepOnly", [](zqhost::Instance&) {}},
      {"ZQ_GUI_Midi_Multi_Trigger24", "processSleepOnly", [](zqhost::Instance&) {}},
      {"ZQ_GUI_Midi_64_Note_Seq2", "processSleepOnly", [](zqhost::Instance&) {}},
      {"ZQ_Midi_Controllers", "processSleepOnly (nothing ramping)", [](zqhost::Instance&) {}},
      {"ZQ_Sample_Instrument_SYS2", "no load pending", [](zqhost::Instance&) {}},
      {"ZQ_Classic_Arp", "not playing", [](zqhost::Instance&) {}},
  };
  const zqbench::Work bare = zqbench::BareIdleCall();
  zqbench::Table table("Idle process call: a module that only asks to sleep, through its record's process entry",
                       zqbench::Unit::kNanoseconds, "per call");
  for (const Case& c : cases) {
    auto library = zqbench::LoadModule(c.module);
    zqhost::Instance m(*library, zqbench::Options(64));
    m.Startup();
    c.setUp(m);
    m.RunBlocks(4);
    zqbench::Direct direct(m);
    const uint64_t before = zqbench::Host().sleeps;
    direct.Calls(16, 64);
    const std::string name = std::string(c.module) + ", " + c.state;
    if (zqbench::Host().sleeps - before != 16) {
      table.Note(name + ": does not ask to sleep on every call; not measured");
      continue;
    }
    table.Add(name, direct.PerCall(name, 64), bare, zqbench::Target::CostAtMost(10.0));
  }
  return 0;
}
