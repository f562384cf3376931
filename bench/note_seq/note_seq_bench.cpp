// Cost of the note sequencer's step events: eight engines each playing one step (note-on and
// scheduled note-off) per round, delivered through the record's event entry, each round followed
// by a one-sample process call.
// Run with ZQ_MODULE_DIR set to the build's modules folder.
#include <cstdio>
#include <string>

#include "bench/bench_host.h"
#include "bench/bench_report.h"

int main() {
  auto library = zqbench::LoadModule("ZQ_GUI_Midi_64_Note_Seq2");
  zqhost::Instance m(*library, zqbench::Options(1024));
  m.Startup();
  std::string text;
  for (int s = 0; s < 64; ++s) {
    text += static_cast<char>(40 + s);
    text += static_cast<char>(100);
    text += static_cast<char>(1 + s);
    text += static_cast<char>(1 + 32 * (s & 7));
  }
  for (int p = 0; p < 8; ++p) m.SetText(p, text);
  m.SetInt(105, 1);                                     // Active
  m.SetInt(118, 0);                                     // highlight engine 1: its position word goes out too
  for (int e = 0; e < 8; ++e) m.SetInt(65 + 5 * e, e);  // engine e plays pattern e
  m.RunBlock();
  zqbench::Direct direct(m);
  int64_t round = 0;
  zqbench::Work steps;
  steps.name = "module";
  steps.run = [&](int64_t n) {
    for (int64_t i = 0; i < n; ++i, ++round) {
      for (int e = 0; e < 8; ++e) {
        m.SetInt(69 + 5 * e, static_cast<int32_t>(round & 63), false);
        direct.Status(69 + 5 * e, PIN_ONE_CHANGE);
      }
      direct.Calls(1, 1);
    }
  };
  steps.perIteration = 8;
  zqbench::Table table("ZQ_GUI_Midi_64_Note_Seq2: step events, eight engines playing", zqbench::Unit::kNanoseconds,
                       "per event");
  table.Add("step event (note-on, scheduled note-off)", steps, nullptr);
  return 0;
}
