// Cost of the note sequencer's step events: eight engines each playing one step (note-on and
// scheduled note-off) per round, through the library's exports and the test host.
// Run with ZQ_MODULE_DIR set to the build's modules folder.
#include <chrono>
#include <cstdio>
#include <string>

#include "host/test_host.h"
#include "bench/bench_report.h"

int main() {
  zqhost::Library library(zqhost::Library::ModulePath("ZQ_GUI_Midi_64_Note_Seq2"));
  if (!library.ok()) {
    std::fprintf(stderr, "cannot load: %s\n", library.error().c_str());
    return 1;
  }
  zqhost::InstanceOptions options;
  options.panel = false;
  zqhost::Instance m(library, options);
  m.Startup();
  std::string text;
  for (int s = 0; s < 64; ++s) {
    text += static_cast<char>(40 + s);
    text += static_cast<char>(100);
    text += static_cast<char>(1 + s);
    text += static_cast<char>(1 + 32 * (s & 7));
  }
  for (int p = 0; p < 8; ++p) m.SetText(p, text);
  m.SetInt(105, 1);  // Active
  m.SetInt(118, 0);  // highlight engine 1: its position word goes out too
  for (int e = 0; e < 8; ++e) m.SetInt(65 + 5 * e, e);  // engine e plays pattern e
  m.RunBlock();

  const int rounds = 20000;
  double eventSeconds = 0.0;
  for (int r = 0; r < rounds; ++r) {
    for (int e = 0; e < 8; ++e) m.SetInt(69 + 5 * e, r & 63, false);
    m.NewBuffer();
    for (int e = 0; e < 8; ++e) m.SendStatusEvent(69 + 5 * e, PIN_ONE_CHANGE);
    // The eight events are delivered at the start of this one-sample process call.
    const auto start = std::chrono::steady_clock::now();
    m.Process(1);
    eventSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.ClearRecords();
  }
  const double perEvent = eventSeconds / (static_cast<double>(rounds) * 8.0);
  zqbench::Row("ZQ_GUI_Midi_64_Note_Seq2", "step event, eight engines playing", perEvent * 1e9, "ns/event", "-", 0.0);
  std::printf("note_seq: %.1f ns per step event (eight engines, note-on + note-off, host callbacks included)\n",
              perEvent * 1e9);
  return 0;
}
