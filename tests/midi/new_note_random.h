// ZQ_Midi_New_Note_ModFX's process-wide generator, as a test checks it: seeded once from the tick
// count by the first Startup in the process and shared by every instance. The generator is seeded
// only once per process, so each case runs alone in an executable of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "module_test.h"
#include "platform/ticks.h"

namespace new_note_random {

enum : int32_t { kMidiIn = 0, kMode = 2, kLow = 3, kHigh = 4, kOut = 5 };

// The generator as the module must run it, written out from its definition.
struct Reference {
  uint32_t s0 = 0x65470132u, s1 = 0xEF89CDABu;
  void Seed(uint32_t t) {
    const uint32_t swapped = ((t & 0xFFu) << 8) | ((t >> 8) & 0xFFu);
    const uint32_t m = t ^ (swapped << 16);
    s0 += m;
    s1 += m;
    if (s0 == 0) s0 = 0xAB89EFCDu;
  }
  float Next() {
    s1 ^= s0;
    s0 += s1;
    const long double v = static_cast<long double>(static_cast<int32_t>(s0)) / 4294967296.0L + 0.5L;
    return static_cast<float>(v);
  }
};

inline std::unique_ptr<zqhost::Instance> MakeRandom(const zqhost::Library& lib) {
  auto m = std::make_unique<zqhost::Instance>(lib);
  m->SetInt(kMode, 1, false);
  m->SetFloat(kLow, 0.0f, false);
  m->SetFloat(kHigh, 10.0f, false);  // scale 1, offset 0: the output is the draw itself
  m->Startup();
  m->RunBlock();
  return m;
}

inline float Play(zqhost::Instance& m) {
  m.QueueMidi(kMidiIn, 0x90u | (60u << 8) | (100u << 16));
  m.RunBlock();
  return m.Sample(kOut, 0);
}

// The first instances in the process, started at the tick count given, draw the reference
// sequence; a second instance started later does not seed again and draws on from the same state.
inline void CheckDraws(uint32_t ticks) {
  platform::SetTickCount(ticks);
  auto lib = zqtest::LoadDeliverable("ZQ_Midi_New_Note_ModFX");
  Reference ref;
  ref.Seed(ticks);
  auto a = MakeRandom(*lib);
  platform::SetTickCount(ticks + 12345);  // a later Startup does not seed again
  auto b = MakeRandom(*lib);
  // Instances draw from one sequence, in the order their notes come.
  for (int32_t i = 0; i < 6; ++i) {
    zqhost::Instance& m = (i % 3 == 2) ? *b : *a;
    EXPECT_EQ(Play(m), ref.Next()) << "draw " << i;
  }
  platform::ClearTickCount();
}

}  // namespace new_note_random
