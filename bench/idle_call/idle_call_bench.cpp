// The idle process call, through the record's process entry, beside a bare call through a function
// pointer to a function that calls the callback once:
//   modules whose process call, in the state set up here, only asks the host to let them sleep
//   (the target applies to these);
//   modules that ask to sleep on every call once their countdown has run out but still write
//   their outputs in every call (their cost is shown, with no target).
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

constexpr int32_t kCall = 64;  // samples per call, and the block size

// Each case after its set-up and four blocks, then 16 calls that must each ask to sleep.
void Measure(zqbench::Table& table, const Case& c, const zqbench::Work& bare, zqbench::Target target) {
  auto library = zqbench::LoadModule(c.module);
  zqhost::Instance m(*library, zqbench::Options(kCall));
  m.Startup();
  c.setUp(m);
  m.RunBlocks(4);
  zqbench::Direct direct(m);
  const uint64_t before = zqbench::Host().sleeps;
  direct.Calls(16, kCall);
  const std::string name = std::string(c.module) + ", " + c.state;
  if (zqbench::Host().sleeps - before != 16) {
    table.Note(name + ": does not ask to sleep on every call; not measured");
    return;
  }
  table.Add(name, direct.PerCall(name, kCall), bare, target);
}

}  // namespace

int main() {
  const auto none = [](zqhost::Instance&) {};
  const Case onlySleep[] = {
      {"ZQ_GUI_Panel_Toggle4", "processSleepOnly", none},
      {"ZQ_GUI_Midi_Multi_Trigger24", "processSleepOnly", none},
      {"ZQ_GUI_Midi_64_Note_Seq2", "processSleepOnly", none},
      {"ZQ_Midi_Controllers", "processSleepOnly (nothing ramping)", none},
      {"ZQ_Midi_New_Note_ModFX", "processSleepOnly (after a note, countdown run out)",
       [](zqhost::Instance& m) { m.QueueMidi(0, 0x644090u); }},  // note-on, channel 1
      {"ZQ_Volt_to_Midi", "static input", none},
      {"ZQ_Pitch_General_Latch", "processSleepOnly (countdown run out)", none},
      {"ZQ_Sample_Instrument_SYS2", "no load pending (\"Immediate\")", none},
      {"ZQ_Classic_Arp", "not playing", none},
  };
  const Case stillWriting[] = {
      {"ZQ_Pitch_to_Playback_Rate", "idle (\"Active\" OFF)", none},
      {"ZQ_Multi_Sampling_Control_SYS2", "idle", none},
      {"ZQ_Glide", "settled", none},
      {"ZQ_Stepper", "settled", none},
      {"ZQ_Gate_Combiner_Retrig", "settled", none},
      {"ZQ_Counter_IndexingV2", "settled", none},
      {"ZQ_Sum_Diff_Integrated_FX", "settled", none},
      {"ZQ_8x_Dly_Bank", "settled", none},
      {"ZQ_Multi_Out_Osc2_4", "settled", none},
      {"YOX_MIDI_to_KBD", "settled", none},
  };
  const zqbench::Work bare = zqbench::BareIdleCall();
  {
    zqbench::Table table("Idle process call: a module that only asks to sleep, through its record's process entry",
                         zqbench::Unit::kNanoseconds, "per call");
    for (const Case& c : onlySleep) Measure(table, c, bare, zqbench::Target::CostAtMost(10.0));
  }
  {
    zqbench::Table table("Sleeping process call of a module that still writes its outputs (64 samples a call)",
                         zqbench::Unit::kNanoseconds, "per call");
    for (const Case& c : stillWriting) Measure(table, c, bare, zqbench::Target::None());
  }
  return 0;
}
