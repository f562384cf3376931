// Cost of the multi-sampling control's layer computation alone, without the host: one 1024-sample
// call of a four-layer key map ("Overlay", effect sends on) and of a four-layer zone header ("Vel
// Mixing B"), each with a note on every call beside the same call without one.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_report.h"
#include "common/instrument/layout.h"
#include "sampler_control/multi_sampling_control/layer_voices.h"

namespace {

namespace inst = zq::instrument;
using zq::sampler::LayerOutput;

constexpr int32_t kBlock = 1024;

// Stands in for the control's listener: it ignores which output changed and only counts, which
// adds little to the timed call.
struct CountingListener {
  int32_t changes = 0;
  void Changed(LayerOutput, int32_t) { ++changes; }
};

// The outputs point into storage and the Works capture this, so a Rig must stay where it was built
// and outlive the Works made from it. Members initialize in declaration order: storage has to
// precede pitch_offset, and voices has to precede layers.
struct Rig {
  // One block for the pitch offset plus five outputs for each of four layers: 1 + 4 * 5 = 21.
  std::vector<float> storage = std::vector<float>(21 * kBlock);
  float* pitch_offset = storage.data();
  float* rate[4];
  float* level[4];
  float* pan[4];
  float* send_a[4];
  float* send_b[4];
  zq::sampler::LayerVoice voices[4];
  CountingListener listener;
  // Takes the addresses of the pointer arrays, which the constructor body fills only afterwards.
  zq::sampler::LayerVoices<CountingListener> layers{voices, {&pitch_offset, rate, level, pan, send_a, send_b}};
  zq::sampler::CallSettings settings;

  Rig() {
    for (int32_t k = 0; k < 4; ++k) {
      // Layer k starts at block 1 + 5k. Layer 3 starts at block 16 and its send_b is block 20, the
      // last one.
      rate[k] = storage.data() + (1 + 5 * k) * kBlock;
      level[k] = rate[k] + kBlock;
      pan[k] = level[k] + kBlock;
      send_a[k] = pan[k] + kBlock;
      send_b[k] = send_a[k] + kBlock;
    }
    settings.sends = {true, true, true, true};
    layers.Reset();
  }

  // One call per iteration, a note on every call or on none.
  template <bool kZone>
  zqbench::Work CallWork(const char* name, bool notes) {
    return {name,
            [this, notes](int64_t n) {
              zq::sampler::NoteOn on;
              // Stays set for the whole run, so with notes on every call sees a rising gate.
              on.rising = notes;
              for (int64_t r = 0; r < n; ++r) {
                // Pitch runs through 100 values from 0 to 0.825 and velocity through 7 from 0 to
                // about 0.857; a pair of them recurs only after 700 calls.
                on.pitch = static_cast<float>(r % 100) / 120.0f;
                on.velocity = static_cast<float>(r % 7) / 7.0f;
                if (kZone) {
                  layers.ProcessZone(on, settings, 0, kBlock, listener);
                } else {
                  layers.ProcessKeyMap(on, settings, 0, kBlock, listener);
                }
              }
            },
            1.0};
  }
};

}  // namespace

int main() {
  auto block = std::make_unique<inst::InstrumentBlock>();
  // Fields not assigned below stay zero, so this has to come before them.
  std::memset(block.get(), 0, sizeof *block);
  inst::KeyMapInstrumentHeader& map = block->header.keyMap;
  map.baseRate = 0.1f;
  map.highKey = 127;
  map.layerCount = 4;
  map.layerMode = inst::kLayerModeOverlay;
  for (int32_t L = 0; L < 16; ++L)
    for (int32_t k = 0; k < 128; ++k) {
      map.keyMap.bytes[L][inst::kRowLevel][k] = 100;
      map.rateByKey[L][k] = 1.0f;
    }
  Rig keyMap;
  // The header is read first, then the layers are configured for its mode; the timed calls come
  // after both.
  keyMap.layers.ReadKeyMapHeader(map);
  keyMap.layers.Configure(map.layerMode, 0, 0, kBlock, keyMap.listener);
  zqbench::Table table("ZQ_Multi_Sampling_Control_SYS2 layer kernel alone, 1024-sample calls",
                       zqbench::Unit::kNanoseconds, "per call");
  // Both Works run on the same Rig, so they share its voices and its change count.
  table.Add("key-map call, Overlay with sends, a note each", keyMap.CallWork<false>("key map", true),
            keyMap.CallWork<false>("the same call without a note", false));

  auto zoneBlock = std::make_unique<inst::InstrumentBlock>();
  std::memset(zoneBlock.get(), 0, sizeof *zoneBlock);
  inst::ZoneInstrumentHeader& zone = zoneBlock->header.zone;
  zone.baseRate = 0.1f;
  zone.keysPerZone = 3;
  zone.lastZone = 20;
  zone.rootKey = 36;
  zone.highKey = 127;
  zone.layerCount = 4;
  zone.layerMode = inst::kLayerModeVelMixingB;
  for (int32_t n = 0; n < 128; ++n) zone.rateBySample[n] = 1.0f;
  Rig zoneRig;
  zoneRig.layers.ReadZoneHeader(zone);
  zoneRig.layers.Configure(zone.layerMode, 0, 0, kBlock, zoneRig.listener);
  table.Add("zone call, Vel Mixing B, a note each", zoneRig.CallWork<true>("zone", true),
            zoneRig.CallWork<true>("the same call without a note", false));
  table.Print();
  // Includes changes reported during Configure as well as in the timed calls.
  std::printf("(%d changes reported)\n", keyMap.listener.changes + zoneRig.listener.changes);
  return 0;
}
