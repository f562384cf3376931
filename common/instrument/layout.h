// Byte layouts of the loader's six shared instrument blocks, the sample header in front of every
// sample area, and the two instrument headers. Sample players outside the pack read these bytes,
// so every size and offset is fixed and checked below. All addresses are 32-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zq {
namespace instrument {

// ---- Block names and sizes (elements of 4 bytes). "%x": the host number, lower-case hex. ----
constexpr const char* kIdentityBlockName = "ZQInstID %x";
constexpr const char* kSlotBlockName = "ZQInstINFO %x";
constexpr const char* kBufferBlockName = "ZQInstBUFF %x";
constexpr const char* kNameBlockName = "ZQInstNAME %x";
constexpr const char* kFileBlockName = "ZQInstFILE %x";
constexpr const char* kInstrumentBlockName = "ZQInstMulti %x";

constexpr int32_t kIdentityElements = 3;
constexpr int32_t kSlotElements = 3072;
constexpr int32_t kBufferElements = 255;
constexpr int32_t kNameElements = 32640;
constexpr int32_t kFileElements = 128;
constexpr int32_t kInstrumentElements = 4644;

constexpr int32_t kSlotCount = 255;        // slots 0-254
constexpr int32_t kSlotRecordCount = 256;  // record 255 is never used
constexpr int32_t kTextBytes = 512;        // one name, or the file path, zero-terminated
constexpr const char* kEmptySlotName = "C:\\<Empty>.wav";

// ---- Identity block ----
constexpr uint32_t kInitMark = 0x98765432u;
constexpr uint32_t kPresenceAudioHalf = 0xFFFF0000u;  // set by every loader Startup
constexpr uint32_t kPresencePanelHalf = 0x0000FFFFu;  // set by the panel side when attached

struct IdentityBlock {
  uint32_t initMark;      // kInitMark once the block set has been initialised
  uint32_t presenceWord;  // audio half | panel half; accessed atomically
  uint32_t spare;         // 0 after every Startup; nobody reads it
};
static_assert(sizeof(IdentityBlock) == kIdentityElements * 4, "identity block");

// ---- Slot records ----
// playMode: low byte 3 no loop, 4 loop, 5 loop reaching the sample's end; 0x10000 16-bit elements;
// bit 31 alternating loop.
constexpr int32_t kPlayModeNoLoop = 3;
constexpr int32_t kPlayModeLoop = 4;
constexpr int32_t kPlayModeLoopToEnd = 5;
constexpr int32_t kPlayMode16Bit = 0x10000;
constexpr uint32_t kPlayModeAlternating = 0x80000000u;

struct SlotInfo {
  uint32_t samples;          // 0: address of the first stored element (behind the SampleHeader)
  float rateRatio;           // 1: file rate / host rate / LoFi factor
  int32_t rightOffset;       // 2: split stereo: element index of the right channel; else 0
  int32_t frames;            // 3: frames per channel
  int32_t generation;        // 4: -1 while empty or loading; else a GenerationCounter value
  uint32_t playStart;        // 5: element address of the play start frame
  uint32_t playEnd;          // 6: element address of the play end frame
  uint32_t loopStart;        // 7: element address of the loop start frame
  uint32_t loopEnd;          // 8: element address of the first frame after the loop
  int32_t playMode;          // 9
  int32_t loopExtra;         // 10: passed through from the file
  int32_t nameBlockAddress;  // 11: record 0 only: address of the names block; -1 elsewhere
};
static_assert(sizeof(SlotInfo) == 48, "SlotInfo is 12 words");
static_assert(offsetof(SlotInfo, samples) == 0, "");
static_assert(offsetof(SlotInfo, rateRatio) == 4, "");
static_assert(offsetof(SlotInfo, rightOffset) == 8, "");
static_assert(offsetof(SlotInfo, frames) == 12, "");
static_assert(offsetof(SlotInfo, generation) == 16, "");
static_assert(offsetof(SlotInfo, playStart) == 20, "");
static_assert(offsetof(SlotInfo, playEnd) == 24, "");
static_assert(offsetof(SlotInfo, loopStart) == 28, "");
static_assert(offsetof(SlotInfo, loopEnd) == 32, "");
static_assert(offsetof(SlotInfo, playMode) == 36, "");
static_assert(offsetof(SlotInfo, loopExtra) == 40, "");
static_assert(offsetof(SlotInfo, nameBlockAddress) == 44, "");
static_assert(kSlotRecordCount * sizeof(SlotInfo) == kSlotElements * 4u, "slot-record block");

// Buffer block: per slot the address of its sample area (same as its samples), 0 when empty.
static_assert(kBufferElements == kSlotCount, "buffer block");
// Names block: 255 texts of 512 bytes.
static_assert(kNameElements * 4 == kSlotCount * kTextBytes, "names block");
// File block: one text of 512 bytes.
static_assert(kFileElements * 4 == kTextBytes, "file block");

// ---- Sample header in front of every sample area ----
struct SampleHeader {
  uint8_t byteTableA[128];  // default: every byte 1
  uint8_t byteTableB[128];  // default: every byte 163
  uint8_t byteTableC[128];  // default: every byte 97
  float floatTableA[129];   // default: 0.0, then 128 times 100.0
  float floatTableB[129];   // default: 0.0, then 128 times 100.0
};
static_assert(sizeof(SampleHeader) == 1416, "SampleHeader");
static_assert(offsetof(SampleHeader, byteTableA) == 0, "");
static_assert(offsetof(SampleHeader, byteTableB) == 128, "");
static_assert(offsetof(SampleHeader, byteTableC) == 256, "");
static_assert(offsetof(SampleHeader, floatTableA) == 384, "");
static_assert(offsetof(SampleHeader, floatTableB) == 900, "");
constexpr uint32_t kSampleHeaderBytes = sizeof(SampleHeader);

inline void initSampleHeader(SampleHeader* header) {
  for (int i = 0; i < 128; ++i) {
    header->byteTableA[i] = 1;
    header->byteTableB[i] = 163;
    header->byteTableC[i] = 97;
  }
  header->floatTableA[0] = 0.0f;
  header->floatTableB[0] = 0.0f;
  for (int i = 1; i < 129; ++i) {
    header->floatTableA[i] = 100.0f;
    header->floatTableB[i] = 100.0f;
  }
}

// ---- Instrument headers ----
// Layer modes (both kinds).
constexpr int16_t kLayerModeVelSwitch = 0;
constexpr int16_t kLayerModeVelMixingB = 1;
constexpr int16_t kLayerModeOverlay = 2;
constexpr int16_t kLayerModeVelMixingA = 3;

// Kind 1, magic "ZQik".
struct ZoneInstrumentHeader {
  float baseRate;
  int16_t firstSample;
  int16_t keysPerZone;
  int16_t zoneRounding;  // 0 nearest, 1 zone below, 2 zone above, else the offset itself
  int16_t lastZone;
  int16_t rootKey;
  int16_t lowKey;
  int16_t highKey;
  int16_t layerCount;
  int16_t layerMode;
  uint8_t reserved[2];
  float rateBySample[128];
  float panBySample[128];
};
static_assert(sizeof(ZoneInstrumentHeader) == 1048, "zone header");
static_assert(offsetof(ZoneInstrumentHeader, baseRate) == 0, "");
static_assert(offsetof(ZoneInstrumentHeader, firstSample) == 4, "");
static_assert(offsetof(ZoneInstrumentHeader, keysPerZone) == 6, "");
static_assert(offsetof(ZoneInstrumentHeader, zoneRounding) == 8, "");
static_assert(offsetof(ZoneInstrumentHeader, lastZone) == 10, "");
static_assert(offsetof(ZoneInstrumentHeader, rootKey) == 12, "");
static_assert(offsetof(ZoneInstrumentHeader, lowKey) == 14, "");
static_assert(offsetof(ZoneInstrumentHeader, highKey) == 16, "");
static_assert(offsetof(ZoneInstrumentHeader, layerCount) == 18, "");
static_assert(offsetof(ZoneInstrumentHeader, layerMode) == 20, "");
static_assert(offsetof(ZoneInstrumentHeader, reserved) == 22, "");
static_assert(offsetof(ZoneInstrumentHeader, rateBySample) == 24, "");
static_assert(offsetof(ZoneInstrumentHeader, panBySample) == 536, "");

// Key map: 16 layers x 5 rows x 128 keys. Rows: 0 sample number (byte), 1 pan (signed byte,
// x 0.005), 2 level (x 0.01), 3 effect send A (x 0.01), 4 effect send B (x 0.01).
constexpr int32_t kKeyMapLayers = 16;
constexpr int32_t kKeyMapRows = 5;
constexpr int32_t kKeyMapKeys = 128;
enum KeyMapRow : int32_t { kRowSample = 0, kRowPan = 1, kRowLevel = 2, kRowSendA = 3, kRowSendB = 4 };

struct LayerKeyMap {
  uint8_t bytes[kKeyMapLayers][kKeyMapRows][kKeyMapKeys];
  uint8_t at(int32_t layer, int32_t row, int32_t key) const { return bytes[layer][row][key]; }
};
static_assert(sizeof(LayerKeyMap) == 10240, "LayerKeyMap");

// Kind 2, magic "ZQi2"; also every user multi-sampling block behind its kind word.
struct KeyMapInstrumentHeader {
  float baseRate;
  int16_t lowKey;
  int16_t highKey;
  int16_t layerCount;
  int16_t layerMode;
  uint8_t reserved[128];
  LayerKeyMap keyMap;
  float rateByKey[kKeyMapLayers][kKeyMapKeys];
};
static_assert(sizeof(KeyMapInstrumentHeader) == 18572, "key-map header");
static_assert(offsetof(KeyMapInstrumentHeader, baseRate) == 0, "");
static_assert(offsetof(KeyMapInstrumentHeader, lowKey) == 4, "");
static_assert(offsetof(KeyMapInstrumentHeader, highKey) == 6, "");
static_assert(offsetof(KeyMapInstrumentHeader, layerCount) == 8, "");
static_assert(offsetof(KeyMapInstrumentHeader, layerMode) == 10, "");
static_assert(offsetof(KeyMapInstrumentHeader, reserved) == 12, "");
static_assert(offsetof(KeyMapInstrumentHeader, keyMap) == 140, "");
static_assert(offsetof(KeyMapInstrumentHeader, rateByKey) == 10380, "");

constexpr uint32_t kZoneHeaderBytes = sizeof(ZoneInstrumentHeader);
constexpr uint32_t kKeyMapHeaderBytes = sizeof(KeyMapInstrumentHeader);

// ---- Instrument block: kind word, then the header bytes exactly as the file holds them. ----
constexpr int32_t kKindNone = 0;    // a load is running, or the last file failed before its magic
constexpr int32_t kKindZone = 1;    // "ZQik"
constexpr int32_t kKindKeyMap = 2;  // "ZQi2"

struct InstrumentBlock {
  int32_t kind;
  union {
    ZoneInstrumentHeader zone;
    KeyMapInstrumentHeader keyMap;
    uint8_t bytes[sizeof(KeyMapInstrumentHeader)];
  } header;
};
static_assert(sizeof(InstrumentBlock) == kInstrumentElements * 4, "instrument block");
static_assert(offsetof(InstrumentBlock, header) == 4, "header behind the kind word");

// Block byte offset of the layer mode the loader reports: 24 for kind 1, 14 otherwise.
constexpr uint32_t kZoneLayerModeBlockOffset = 4 + offsetof(ZoneInstrumentHeader, layerMode);
constexpr uint32_t kKeyMapLayerModeBlockOffset = 4 + offsetof(KeyMapInstrumentHeader, layerMode);
static_assert(kZoneLayerModeBlockOffset == 24, "");
static_assert(kKeyMapLayerModeBlockOffset == 14, "");

inline int16_t ReportedLayerMode(const InstrumentBlock* block) {
  int16_t mode;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block);
  std::memcpy(&mode, bytes + (block->kind == kKindZone ? kZoneLayerModeBlockOffset : kKeyMapLayerModeBlockOffset),
              sizeof mode);
  return mode;
}

}  // namespace instrument
}  // namespace zq
