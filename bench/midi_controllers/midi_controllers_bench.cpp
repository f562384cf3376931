// Cost of ZQ_Midi_Controllers per 1024-sample process call through its exports and the test host:
// asleep, all six outputs ramping (a new message for each every call) and holding.
// Run with ZQ_MODULE_DIR set to the build's modules folder.
#include <cstdio>

#include "bench/bench_report.h"
#include "host/test_host.h"

int main() {
  zqhost::Library library(zqhost::Library::ModulePath("ZQ_Midi_Controllers"));
  if (!library.ok()) {
    std::fprintf(stderr, "cannot load: %s\n", library.error().c_str());
    return 1;
  }
  zqhost::InstanceOptions options;
  options.panel = false;
  zqhost::Instance m(library, options);
  for (int32_t pin = 15; pin <= 20; ++pin) m.MarkConnected(pin);
  m.Startup();
  m.SetInt(14, 1);  // Active
  for (int32_t k = 0; k < 4; ++k) m.SetInt(5 + 2 * k, 1 + k);
  for (int32_t pin : {3, 4, 6, 8, 10, 12}) m.SetFloat(pin, 100.0f);  // 4410-sample ramps
  m.RunBlocks(20);

  const int rounds = 20000;
  double asleep = 0.0, ramping = 0.0, holding = 0.0;
  for (int r = 0; r < rounds; ++r) {
    m.NewBuffer();
    asleep += zqbench::Seconds([&] { m.Process(1024); });
    m.ClearRecords();
  }
  for (int r = 0; r < rounds; ++r) {
    const uint32_t v = static_cast<uint32_t>(r * 7) & 0x7F;
    m.QueueMidi(0, 0xE0u | (v << 8) | (v << 16));
    m.QueueMidi(0, 0xD0u | (v << 8));
    for (uint32_t c = 1; c <= 4; ++c) m.QueueMidi(0, 0xB0u | (c << 8) | (((v + c * 9) & 0x7F) << 16));
    m.NewBuffer();
    ramping += zqbench::Seconds([&] { m.Process(1024); });
    m.ClearRecords();
  }
  for (int32_t pin : {3, 4, 6, 8, 10, 12}) m.SetFloat(pin, 0.0f);  // jumps: then one block of holding
  for (int r = 0; r < rounds; ++r) {
    m.QueueMidi(0, 0xB0u | (1u << 8) | ((static_cast<uint32_t>(r) & 0x7F) << 16));
    m.NewBuffer();
    holding += zqbench::Seconds([&] { m.Process(1024); });
    m.ClearRecords();
  }
  const double us = 1e6 / rounds;
  zqbench::Row("ZQ_Midi_Controllers", "asleep", asleep * us, "us/call", "-", 0.0);
  zqbench::Row("ZQ_Midi_Controllers", "six outputs ramping, six messages", ramping * us, "us/call", "asleep", asleep * us);
  zqbench::Row("ZQ_Midi_Controllers", "one output jumping and holding", holding * us, "us/call", "asleep", asleep * us);
  return 0;
}
