// Hand-built instrument and user blocks for the multi-sampling control and its layer
// computation, with independent references of the values they give.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/instrument/layout.h"

namespace ctl {

namespace inst = zq::instrument;

enum : int16_t { kModeFromHeader = -1, kVelSwitch = 0, kVelMixingB = 1, kOverlay = 2, kVelMixingA = 3 };

inline uint32_t AddressBits(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// A zeroed block of the full instrument-block size.
inline std::unique_ptr<inst::InstrumentBlock> NewBlock() {
  auto block = std::make_unique<inst::InstrumentBlock>();
  std::memset(block.get(), 0, sizeof *block);
  return block;
}

// Distinct table values: the rate and pan of sample number n.
inline float ZoneRate(int32_t n) { return 1.0f + n / 256.0f; }
inline float ZonePan(int32_t n) { return -0.5f + n / 128.0f; }

struct ZoneFields {
  int16_t firstSample = 0;
  int16_t keysPerZone = 1;
  int16_t zoneRounding = 0;
  int16_t lastZone = 0;
  int16_t rootKey = 60;
  int16_t lowKey = 0;
  int16_t highKey = 127;
  int16_t layerCount = 1;
  int16_t layerMode = kVelSwitch;
  float baseRate = 0.1f;
};

inline void FillZone(inst::InstrumentBlock* block, const ZoneFields& s) {
  block->kind = inst::kKindZone;
  inst::ZoneInstrumentHeader& h = block->header.zone;
  h.baseRate = s.baseRate;
  h.firstSample = s.firstSample;
  h.keysPerZone = s.keysPerZone;
  h.zoneRounding = s.zoneRounding;
  h.lastZone = s.lastZone;
  h.rootKey = s.rootKey;
  h.lowKey = s.lowKey;
  h.highKey = s.highKey;
  h.layerCount = s.layerCount;
  h.layerMode = s.layerMode;
  for (int32_t n = 0; n < 128; ++n) {
    h.rateBySample[n] = ZoneRate(n);
    h.panBySample[n] = ZonePan(n);
  }
}

// Key-map bytes of layer L at key k: sample 10 L + k % 10, pan (L - 8) x 3 + k % 7 - 3,
// level 50 + L, sends 10 + L and 20 + L; rate 1 + L / 16 + k / 1024.
inline uint8_t MapSample(int32_t L, int32_t k) { return static_cast<uint8_t>(10 * L + k % 10); }
inline int8_t MapPan(int32_t L, int32_t k) { return static_cast<int8_t>((L - 8) * 3 + k % 7 - 3); }
inline uint8_t MapLevel(int32_t L) { return static_cast<uint8_t>(50 + L); }
inline uint8_t MapSendA(int32_t L) { return static_cast<uint8_t>(10 + L); }
inline uint8_t MapSendB(int32_t L) { return static_cast<uint8_t>(20 + L); }
inline float MapRate(int32_t L, int32_t k) { return 1.0f + L / 16.0f + k / 1024.0f; }

struct KeyMapFields {
  int16_t lowKey = 0;
  int16_t highKey = 127;
  int16_t layerCount = 1;
  int16_t layerMode = kVelSwitch;
  float baseRate = 0.1f;
};

inline void FillKeyMap(inst::InstrumentBlock* block, const KeyMapFields& s, int32_t kind = inst::kKindKeyMap) {
  block->kind = kind;
  inst::KeyMapInstrumentHeader& h = block->header.keyMap;
  h.baseRate = s.baseRate;
  h.lowKey = s.lowKey;
  h.highKey = s.highKey;
  h.layerCount = s.layerCount;
  h.layerMode = s.layerMode;
  for (int32_t L = 0; L < 16; ++L) {
    for (int32_t k = 0; k < 128; ++k) {
      h.keyMap.bytes[L][inst::kRowSample][k] = MapSample(L, k);
      h.keyMap.bytes[L][inst::kRowPan][k] = static_cast<uint8_t>(MapPan(L, k));
      h.keyMap.bytes[L][inst::kRowLevel][k] = MapLevel(L);
      h.keyMap.bytes[L][inst::kRowSendA][k] = MapSendA(L);
      h.keyMap.bytes[L][inst::kRowSendB][k] = MapSendB(L);
      h.rateByKey[L][k] = MapRate(L, k);
    }
  }
}

// Independent references of the per-layer values (extended products rounded once).
inline float RefPan(int8_t stored) { return static_cast<float>(stored * 0.005L); }
inline float RefScale(uint8_t stored) { return static_cast<float>(stored * 0.01L); }
inline float RefMapRate(float base, int32_t L, int32_t k) {
  return static_cast<float>(static_cast<long double>(base) * MapRate(L, k));
}
// Zone rate: (baseRate / 2^(keysPerZone z / 12)) rounded, times the sample's rate entry.
inline float RefZoneRate(float base, int32_t keysPerZone, int32_t z, int32_t n) {
  const float divisor = static_cast<float>(base / std::pow(2.0L, keysPerZone * z / 12.0L));
  return static_cast<float>(static_cast<long double>(divisor) * ZoneRate(n));
}
inline float PitchOfNote(int32_t note) { return static_cast<float>((note - 9) / 120.0L); }

}  // namespace ctl
