// The multi-sampling control's layer computation alone, without the test host, on hand-built
// instrument headers: zones, velocity layers and cross-fades, key ranges, the pitch offset, the
// order of the changes it reports and the values seen at each, and the outputs it writes.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "instrument_blocks.h"
#include "sampler_control/multi_sampling_control/layer_voices.h"

namespace {

using namespace ctl;
using zq::sampler::CallSettings;
using zq::sampler::LayerOutput;
using zq::sampler::LayerVoice;
using zq::sampler::NoteOn;

// Records each change with the choice value it had at that moment (Active, Sample #).
struct Recorder {
  struct Change {
    LayerOutput output;
    int32_t layer;
    int32_t value;
    bool operator==(const Change& o) const { return output == o.output && layer == o.layer && value == o.value; }
  };
  const LayerVoice* voices = nullptr;
  std::vector<Change> changes;

  void Changed(LayerOutput output, int32_t layer) {
    int32_t value = 0;
    if (output == LayerOutput::kActive) value = voices[layer].active;
    if (output == LayerOutput::kSampleNumber) value = voices[layer].sampleNumber;
    changes.push_back({output, layer, value});
  }
  int32_t Count(LayerOutput output, int32_t layer) const {
    int32_t n = 0;
    for (const Change& c : changes) n += c.output == output && c.layer == layer ? 1 : 0;
    return n;
  }
};

constexpr int32_t kCall = 16;  // samples per process call

class LayerVoices : public ::testing::Test {
 protected:
  LayerVoices() {
    float* next = storage_.data();
    auto take = [&] {
      float* p = next;
      next += kCall;
      return p;
    };
    pitch_offset_ = take();
    for (int32_t k = 0; k < 4; ++k) {
      rate_[k] = take();
      level_[k] = take();
      pan_[k] = take();
      send_a_[k] = take();
      send_b_[k] = take();
    }
    recorder_.voices = voices_;
    layers_.Reset();
  }

  void Zone(const ZoneFields& fields, int16_t mode = kModeFromHeader, int16_t shift = 0, int16_t transpose = 0) {
    FillZone(block_.get(), fields);
    layers_.ReadZoneHeader(block_->header.zone);
    Configure(mode, shift, transpose);
  }
  void KeyMap(const KeyMapFields& fields, int16_t mode = kModeFromHeader, int16_t shift = 0, int16_t transpose = 0) {
    FillKeyMap(block_.get(), fields);
    layers_.ReadKeyMapHeader(block_->header.keyMap);
    Configure(mode, shift, transpose);
  }
  void Configure(int16_t mode, int16_t shift, int16_t transpose) {
    layers_.Configure(mode == kModeFromHeader ? layers_.header().layerMode : mode, shift, transpose, kCall, recorder_);
  }
  // One call with a rising gate.
  void Play(int32_t note, float velocity) {
    recorder_.changes.clear();
    NoteOn on;
    on.rising = true;
    on.pitch = PitchOfNote(note);
    on.velocity = velocity;
    if (layers_.kind() == inst::kKindZone) {
      layers_.ProcessZone(on, settings_, 0, kCall, recorder_);
    } else {
      layers_.ProcessKeyMap(on, settings_, 0, kCall, recorder_);
    }
  }

  std::unique_ptr<inst::InstrumentBlock> block_ = NewBlock();
  std::vector<float> storage_ = std::vector<float>(21 * kCall, -7.0f);
  float* pitch_offset_ = nullptr;
  float* rate_[4] = {};
  float* level_[4] = {};
  float* pan_[4] = {};
  float* send_a_[4] = {};
  float* send_b_[4] = {};
  LayerVoice voices_[4];
  Recorder recorder_;
  CallSettings settings_;
  zq::sampler::LayerVoices<Recorder> layers_{voices_, {&pitch_offset_, rate_, level_, pan_, send_a_, send_b_}};
};

// firstSample 10, 3 keys per zone, last zone 4, root key 60: note 64 is key offset 4, zone
// truncate(4/3 + 0.5) = 1, sample 11, rate divisor baseRate / 2^(3/12). Zone rounding 2 puts note
// 61 in zone 1, rounding 1 in zone 0; note 80 (offset 20) is held at the highest offset 12, zone 4;
// any other rounding takes the offset itself as the zone.
TEST_F(LayerVoices, ZoneNotesPickTheirZone) {
  struct Case {
    int16_t rounding;
    int32_t note;
    int32_t zone;
  };
  const Case cases[] = {{0, 64, 1}, {0, 60, 0}, {0, 62, 1}, {2, 61, 1}, {2, 60, 0}, {2, 63, 1},
                        {1, 61, 0}, {1, 65, 1}, {0, 80, 4}, {0, 40, 0}, {7, 62, 2}};
  for (const Case& c : cases) {
    ZoneFields f;
    f.firstSample = 10;
    f.keysPerZone = 3;
    f.zoneRounding = c.rounding;
    f.lastZone = 4;
    f.rootKey = 60;
    Zone(f);
    Play(c.note, 0.5f);
    const int32_t n = 10 + c.zone;
    EXPECT_EQ(voices_[0].sampleNumber, n) << c.note << " rounding " << c.rounding;
    EXPECT_EQ(voices_[0].rootPitchAdjust, RefZoneRate(0.1f, 3, c.zone, n)) << c.note;
    EXPECT_EQ(voices_[0].panBits, zq::FloatBits(ZonePan(n)));
    EXPECT_EQ(zq::LoadBits(rate_[0]), zq::FloatBits(RefZoneRate(0.1f, 3, c.zone, n)));
    EXPECT_EQ(zq::LoadBits(pan_[0] + kCall - 1), zq::FloatBits(ZonePan(n)));
  }
}

// 12 keys per zone, zone below, root key 36: notes 36 to 47 are zone 0, 48 to 59 zone 1.
TEST_F(LayerVoices, TwelveKeysPerZoneHaveNoNoteShift) {
  ZoneFields f;
  f.keysPerZone = 12;
  f.zoneRounding = 1;
  f.rootKey = 36;
  f.lastZone = 3;
  Zone(f);
  for (int32_t note = 36; note < 60; ++note) {
    Play(note, 0.5f);
    EXPECT_EQ(voices_[0].sampleNumber, note < 48 ? 0 : 1) << note;
  }
}

// "Vel Switch": the layer is velocity x layers x 0.999998, truncated, so each whole number is just
// missed (4 layers: 3.9999919 at velocity 1.0) and 16 key-map layers top out at layer 15.
TEST_F(LayerVoices, VelSwitchPicksALayerJustBelowEachWholeNumber) {
  ZoneFields f;
  f.firstSample = 2;
  f.lastZone = 4;  // zone stride 5
  f.layerCount = 4;
  Zone(f);
  EXPECT_EQ(layers_.layer_count_factor(), 3.9999919f);
  const float velocities[] = {1.0f, 0.75f, 0.5f, 0.25f, 0.0f};
  const int32_t expected[] = {3, 2, 1, 0, 0};
  for (int32_t i = 0; i < 5; ++i) {
    Play(60, velocities[i]);
    EXPECT_EQ(voices_[0].sampleNumber, 2 + 5 * expected[i]) << velocities[i];
  }
  KeyMapFields m;
  m.layerCount = 16;
  KeyMap(m);
  for (float v : {1.0f, 1.5f}) {
    Play(60, v);
    EXPECT_EQ(voices_[0].sampleNumber, MapSample(15, 60)) << v;
    EXPECT_EQ(voices_[0].rootPitchAdjust, RefMapRate(0.1f, 15, 60));
  }
}

// "Vel Mixing B": 3 layers at velocity 0.75 (v 750) weigh 0, 0.5, 0.5; 4 layers at 1.0 give Layer 4
// all and Layer 3 exactly 0; 3 layers at 1.0 leave Layer 2 a weight of about 2^-64 (the extended
// 1 - 500 x 0.002), so it stays active.
TEST_F(LayerVoices, VelMixingBWeightsInEqualBands) {
  struct Case {
    int16_t layers;
    float velocity;
    float weights[4];
    int16_t active[4];
    int32_t lower;
  };
  const Case cases[] = {
      {3, 0.75f, {0.0f, 0.5f, 0.5f, 0.0f}, {0, 1, 1, 0}, 1},
      {4, 1.0f, {0.0f, 0.0f, 0.0f, 1.0f}, {0, 0, 0, 1}, 2},
      {2, 0.25f, {0.75f, 0.25f, 0.0f, 0.0f}, {1, 1, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    ZoneFields f;
    f.lastZone = 2;
    f.layerCount = c.layers;
    f.layerMode = kVelMixingB;
    Zone(f);
    Play(60, c.velocity);
    for (int32_t k = 0; k < 4; ++k) {
      EXPECT_NEAR(voices_[k].weight, c.weights[k], 1e-6) << c.layers << " layer " << k;
      EXPECT_EQ(voices_[k].active, c.active[k]) << c.layers << " layer " << k;
      EXPECT_EQ(zq::LoadBits(level_[k]), zq::FloatBits(voices_[k].weight)) << "the weights are the levels";
    }
    EXPECT_EQ(recorder_.Count(LayerOutput::kSampleNumber, c.lower), 1);
    EXPECT_EQ(recorder_.Count(LayerOutput::kSampleNumber, c.lower + 1), 1);
    if (c.layers == 4) {
      EXPECT_EQ(zq::FloatBits(voices_[2].weight), 0u) << "4 layers at 1.0: Layer 3 exactly 0";
    }
  }
  ZoneFields f;
  f.layerCount = 3;
  f.layerMode = kVelMixingB;
  Zone(f);
  Play(60, 1.0f);
  EXPECT_GT(voices_[1].weight, 0.0f);
  EXPECT_LT(voices_[1].weight, 1e-18f);
  EXPECT_EQ(voices_[1].active, 1);
}

// "Vel Mixing A", 4 layers at velocity 0.5: f = 1.5, so the Primary plays map layer 1 and Layer 2
// map layer 2, each at weight 0.5; a level is the weight times the layer's level scale.
TEST_F(LayerVoices, VelMixingACrossFadesAdjacentMapLayers) {
  KeyMapFields m;
  m.layerCount = 4;
  m.layerMode = kVelMixingA;
  KeyMap(m);
  Play(64, 0.5f);
  EXPECT_EQ(voices_[0].sampleNumber, MapSample(1, 64));
  EXPECT_EQ(voices_[1].sampleNumber, MapSample(2, 64));
  EXPECT_EQ(voices_[0].weight, 0.5f);
  EXPECT_EQ(voices_[1].weight, 0.5f);
  EXPECT_EQ(voices_[0].rootPitchAdjust, RefMapRate(0.1f, 1, 64));
  EXPECT_EQ(voices_[1].rootPitchAdjust, RefMapRate(0.1f, 2, 64));
  EXPECT_EQ(voices_[1].panBits, zq::FloatBits(RefPan(MapPan(2, 64))));
  EXPECT_EQ(level_[0][0], static_cast<float>(0.5L * RefScale(MapLevel(1))));
  EXPECT_EQ(level_[1][kCall - 1], static_cast<float>(0.5L * RefScale(MapLevel(2))));
  EXPECT_EQ(zq::LoadBits(level_[2]), 0u) << "Layers 3 and 4 weigh 0";
  // With "Velocity affects Volume?" the level is also times the velocity of the last velocity event.
  settings_.velocity_volume = true;
  settings_.cached_velocity = 0.3f;
  Play(64, 0.5f);
  EXPECT_EQ(level_[1][0], static_cast<float>(0.5L * RefScale(MapLevel(2)) * 0.3f));
}

// A zone header has no cross-fade of adjacent layers: its "Vel Mixing A", and any mode outside
// 0..3, play as "Vel Switch"; so does one layer with any mode.
TEST_F(LayerVoices, ModesWithoutARulePlayAsVelSwitch) {
  struct Case {
    bool zone;
    int16_t layers;
    int16_t mode;
  };
  for (const Case& c : {Case{true, 4, kVelMixingA}, Case{true, 4, 9}, Case{false, 4, -5}, Case{true, 1, kOverlay},
                        Case{false, 1, kVelMixingB}}) {
    if (c.zone) {
      ZoneFields f;
      f.layerCount = c.layers;
      Zone(f, c.mode);
    } else {
      KeyMapFields m;
      m.layerCount = c.layers;
      KeyMap(m, c.mode);
    }
    EXPECT_EQ(layers_.layer_mode(), kVelSwitch) << c.zone << " " << c.mode;
    EXPECT_EQ(voices_[0].active, 1);
    EXPECT_EQ(voices_[1].active, 0);
  }
  KeyMapFields m;
  m.layerCount = 4;
  KeyMap(m, kVelMixingA);
  EXPECT_EQ(layers_.layer_mode(), kVelMixingA) << "a key map has the cross-fade";
}

// "Overlay" with 3 layers: Primary, Layer 2 and Layer 3 sound at weight 1.0, Layer 4 does not. A
// note outside the key range turns all four off, each announced, and leaves the sample numbers;
// the next note inside turns them on again.
TEST_F(LayerVoices, OverlayAndTheKeyRange) {
  KeyMapFields m;
  m.layerCount = 3;
  m.layerMode = kOverlay;
  m.lowKey = 40;
  m.highKey = 80;
  KeyMap(m);
  const int16_t sounding[4] = {1, 1, 1, 0};
  for (int32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(voices_[k].active, sounding[k]);
    EXPECT_EQ(voices_[k].weight, sounding[k] ? 1.0f : 0.0f);
  }
  Play(60, 0.5f);
  for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(voices_[k].sampleNumber, MapSample(k, 60));
  Play(90, 0.5f);
  for (int32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(voices_[k].active, 0) << k;
    EXPECT_EQ(voices_[k].sampleNumber, MapSample(k, 60)) << k;
    EXPECT_EQ(recorder_.Count(LayerOutput::kActive, k), 1) << k;
  }
  EXPECT_EQ(recorder_.Count(LayerOutput::kSampleNumber, 0), 0);
  Play(20, 0.5f);
  for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(recorder_.Count(LayerOutput::kActive, k), 0) << "already off: " << k;
  Play(41, 0.5f);
  for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(voices_[k].active, sounding[k]) << k;
}

// Root note 60, note shift -12, transpose +5: root shift 48, offset (9 + 5 - 48) / 120. Root note
// 120 with shift +12 lies outside 0..127: root shift 0, offset (9 + transpose) / 120. A key map
// always has root note 69: offset -0.5 without shift or transpose.
TEST_F(LayerVoices, PitchOffsetFromRootShiftAndTranspose) {
  ZoneFields f;
  f.rootKey = 60;
  Zone(f, kModeFromHeader, -12, 5);
  EXPECT_EQ(layers_.root_shift(), 48);
  EXPECT_EQ(layers_.pitch_offset(), static_cast<float>(-34.0L / 120.0L));
  f.rootKey = 120;
  Zone(f, kModeFromHeader, 12, 7);
  EXPECT_EQ(layers_.root_shift(), 0);
  EXPECT_EQ(layers_.pitch_offset(), static_cast<float>(16.0L / 120.0L));
  KeyMap(KeyMapFields());
  EXPECT_EQ(layers_.pitch_offset(), -0.5f);
  // The offset is announced and written by the first call after it changed, and only then.
  Play(60, 0.5f);
  EXPECT_EQ(recorder_.Count(LayerOutput::kPitchOffset, 0), 1);
  EXPECT_EQ(pitch_offset_[kCall - 1], -0.5f);
  Play(61, 0.5f);
  EXPECT_EQ(recorder_.Count(LayerOutput::kPitchOffset, 0), 0);
}

// A key-map note in "Overlay" with every send on reports, in order: the four sample numbers; the
// Primary's level, rate and pan and its sends; the three other levels, pans and rates; the sends
// of Layers 2, 3 and 4.
TEST_F(LayerVoices, KeyMapNoteReportsItsOutputsInOrder) {
  settings_.sends = {true, true, true, true};
  KeyMapFields m;
  m.layerCount = 4;
  m.layerMode = kOverlay;
  KeyMap(m);
  Play(64, 0.5f);
  using O = LayerOutput;
  std::vector<Recorder::Change> expected;
  for (int32_t k = 0; k < 4; ++k) expected.push_back({O::kSampleNumber, k, MapSample(k, 64)});
  for (O o : {O::kLevel, O::kRootPitchAdjust, O::kPan, O::kSendA, O::kSendB}) expected.push_back({o, 0, 0});
  for (O o : {O::kLevel, O::kPan, O::kRootPitchAdjust})
    for (int32_t k = 1; k < 4; ++k) expected.push_back({o, k, 0});
  for (int32_t k = 1; k < 4; ++k) {
    expected.push_back({O::kSendA, k, 0});
    expected.push_back({O::kSendB, k, 0});
  }
  expected.push_back({O::kPitchOffset, 0, 0});
  EXPECT_EQ(recorder_.changes, expected);
  for (int32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(voices_[k].fxSendA, RefScale(MapSendA(k)));
    EXPECT_EQ(send_b_[k][kCall - 1], RefScale(MapSendB(k)));
    EXPECT_EQ(zq::LoadBits(pan_[k]), zq::FloatBits(RefPan(MapPan(k, 64))));
  }
  // Sends of the Primary and Layer 2 only: Layers 3 and 4 keep theirs unannounced and unwritten.
  settings_.sends = {true, true, true, false};
  std::fill(storage_.begin(), storage_.end(), -7.0f);
  Play(65, 0.5f);
  EXPECT_EQ(recorder_.Count(LayerOutput::kSendA, 1), 1);
  EXPECT_EQ(recorder_.Count(LayerOutput::kSendB, 1), 1);
  EXPECT_EQ(recorder_.Count(LayerOutput::kSendA, 2), 0);
  EXPECT_EQ(recorder_.Count(LayerOutput::kSendB, 3), 0);
  EXPECT_EQ(send_a_[1][0], RefScale(MapSendA(1)));
  EXPECT_EQ(send_a_[2][0], -7.0f);
}

// The listener sees each choice value at the moment it changes: a second "Vel Mixing B" note that
// the key range turns on again turns the Primary on and then, by its weight of 0, off.
TEST_F(LayerVoices, ValuesAreReportedAtTheMomentTheyChange) {
  ZoneFields f;
  f.layerCount = 3;
  f.layerMode = kVelMixingB;
  f.lastZone = 2;
  Zone(f);
  Play(60, 0.75f);
  ASSERT_EQ(voices_[0].active, 0);
  Play(60, 0.75f);
  std::vector<int32_t> primary;
  for (const auto& c : recorder_.changes)
    if (c.output == LayerOutput::kActive && c.layer == 0) primary.push_back(c.value);
  EXPECT_EQ(primary, (std::vector<int32_t>{1, 0}));
}

// Idle: the Primary alone, rate factor 0.1, level 1.0, offset -0.5, the first sample of the last
// zone header; the working call that follows announces its own offset again.
TEST_F(LayerVoices, IdleValues) {
  ZoneFields f;
  f.firstSample = 17;
  Zone(f);
  recorder_.changes.clear();
  layers_.EnterIdle(recorder_);
  EXPECT_EQ(voices_[0].sampleNumber, 17);
  EXPECT_EQ(voices_[0].active, 1);
  for (int32_t k = 1; k < 4; ++k) EXPECT_EQ(voices_[k].active, 0);
  ASSERT_EQ(recorder_.changes.size(), 8u);
  EXPECT_EQ(recorder_.changes[0].output, LayerOutput::kRootPitchAdjust);
  EXPECT_EQ(recorder_.changes[1].output, LayerOutput::kPitchOffset);
  layers_.WriteIdle(4, 8);
  EXPECT_EQ(rate_[0][4], 0.1f);
  EXPECT_EQ(level_[0][11], 1.0f);
  EXPECT_EQ(pitch_offset_[4], -0.5f);
  EXPECT_EQ(pitch_offset_[3], -7.0f) << "only the call's samples";
  EXPECT_EQ(pitch_offset_[12], -7.0f);
  Configure(kModeFromHeader, 0, 0);
  Play(60, 0.5f);
  EXPECT_EQ(recorder_.Count(LayerOutput::kPitchOffset, 0), 1);
}

// After the countdown the zone writes stop: only the offset and the Primary's rate and pan are
// written; a level step starts them again.
TEST_F(LayerVoices, ZoneWritesStopWithTheCountdown) {
  ZoneFields f;
  f.layerCount = 4;
  f.layerMode = kOverlay;
  f.lastZone = 1;
  Zone(f);
  settings_.velocity_volume = true;
  settings_.cached_velocity = 0.5f;
  Play(60, 1.0f);
  EXPECT_EQ(level_[3][0], 0.5f) << "weight 1.0 x the cached velocity";
  layers_.StopZoneWrites();
  std::fill(storage_.begin(), storage_.end(), -7.0f);
  layers_.ProcessZone(NoteOn(), settings_, 0, kCall, recorder_);
  EXPECT_NE(rate_[0][0], -7.0f);
  EXPECT_NE(pitch_offset_[0], -7.0f);
  for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(level_[k][0], -7.0f) << k;
  EXPECT_EQ(rate_[1][0], -7.0f);
  Play(61, 1.0f);
  EXPECT_EQ(level_[1][0], 0.5f);
}

// Headers that break their limits are limited where they are read: no note indexes a table outside
// its bounds.
TEST_F(LayerVoices, BrokenHeadersStayInsideTheTables) {
  ZoneFields f;
  f.firstSample = 120;
  f.keysPerZone = 0;
  f.lastZone = 300;
  f.layerCount = 3;
  f.layerMode = kOverlay;
  Zone(f);
  EXPECT_EQ(layers_.header().keysPerZone, 1);
  EXPECT_EQ(layers_.header().lastZone, 127);
  Play(127, 1.0f);
  for (int32_t k = 0; k < 4; ++k) EXPECT_LE(voices_[k].sampleNumber, 127) << k;
  KeyMapFields m;
  m.lowKey = -40;
  m.highKey = 400;
  m.layerCount = 90;
  KeyMap(m);
  EXPECT_EQ(layers_.header().lowKey, 0);
  EXPECT_EQ(layers_.header().highKey, 127);
  EXPECT_EQ(layers_.header().layerCount, 16);
  for (float pitch : {-3.0f, 3.0f, NAN}) {
    recorder_.changes.clear();
    NoteOn on;
    on.rising = true;
    on.pitch = pitch;
    on.velocity = 1.0f;
    layers_.ProcessKeyMap(on, settings_, 0, kCall, recorder_);
    EXPECT_EQ(voices_[0].active, 0) << pitch;
  }
}

}  // namespace
