// The layer voice computation of the multi-sampling control: four layer voices from an instrument
// header and the notes a gate plays.
//
// From the header fields it copies (limited where they enter, so that no note indexes a table
// outside its bounds) and each note, it forms every voice's sample number, rate factor, level, pan
// and effect sends, and writes the block-constant outputs from them. It makes no host call: it
// tells a listener of every output it changes, in order and at the moment it changes it, and the
// module turns that into announcements. The moment matters: the host reads a choice output's
// variable at its announcement, so a value set and set again within one note is seen twice.
//
// The listener is a type with `void Changed(LayerOutput output, int32_t layer)`. The voices and
// the output buffer variables are the module's pin variables, handed in at construction.
#pragma once

#include <cstdint>

#include "common/extended_math.h"
#include "common/instrument/layout.h"
#include "common/precision.h"
#include "common/signal.h"

namespace zq {
namespace sampler {

constexpr int32_t kLayers = 4;  // Primary, Layer 2, Layer 3, Layer 4

// One of the four layer voices.
struct LayerVoice {
  int16_t sampleNumber = 0;      // the Sample # output's variable
  int16_t active = 0;            // the Active output's variable: 1 ON, 0 OFF
  float rootPitchAdjust = 0.1f;  // a playback-rate factor: 0.1 plays the sample at its recorded rate
  uint32_t panBits = 0;          // the Pan/Balance value as its bit pattern: a zone header's pans travel as bits
  float weight = 1.0f;           // the mix weight; a weight whose pattern is zero makes the layer inactive
  float levelScale = 1.0f;       // key maps: the level row x 0.01
  float fxSendA = 1.0f;          // key maps: the effect-send rows x 0.01
  float fxSendB = 1.0f;
};

// An output the computation changes: one of a layer voice's, or the note's pitch offset.
enum class LayerOutput : int32_t {
  kActive,
  kSampleNumber,
  kRootPitchAdjust,
  kLevel,
  kPan,
  kSendA,
  kSendB,
  kPitchOffset,  // layer 0
};

// The buffers it writes, as the addresses of the module's buffer variables (each array kLayers
// long), so that it writes whatever buffers the host has handed in.
struct LayerBuffers {
  float* const* pitch_offset;
  float* const* root_pitch_adjust;
  float* const* level;
  float* const* pan;
  float* const* send_a;
  float* const* send_b;
};

// Which layers write and announce their effect sends.
struct EffectSends {
  bool primary = false;   // Primary alone
  bool layer2 = false;    // Layer 2 alone
  bool layers12 = false;  // Primary and Layer 2
  bool layers34 = false;  // Layers 3 and 4
};

// What a process call reads besides the note: the module's settings at that call.
struct CallSettings {
  int16_t note_shift = 0;        // "Note Shift (semi)": moves a key-map note
  bool velocity_volume = false;  // "Velocity affects Volume?"
  float cached_velocity = 0.0f;  // the velocity at its last event: the level factor
  EffectSends sends;
};

// The first samples of a call: a rising gate plays a note of this pitch and velocity.
struct NoteOn {
  bool rising = false;
  float pitch = 0.0f;
  float velocity = 0.0f;
};

// The scalar header fields and table references of the block in use.
struct HeaderCopy {
  float baseRate = 0.0f;
  int16_t firstSample = 0;
  int16_t keysPerZone = 1;
  int16_t zoneRounding = 0;
  int16_t lastZone = 0;
  int16_t rootNote = 69;
  int16_t lowKey = 0;
  int16_t highKey = 127;
  int16_t layerCount = -3;  // no header read yet
  int16_t layerMode = 0;
  const float* rateBySample = nullptr;
  const float* panBySample = nullptr;
  const instrument::LayerKeyMap* keyMap = nullptr;
  const float (*rateByKey)[instrument::kKeyMapKeys] = nullptr;
};

template <class Listener>
class LayerVoices {
 public:
  // A last announced offset no pitch offset equals (-10 kV): the first offset is always announced.
  static constexpr float kOffsetNeverAnnounced = -1000.0f;
  // Velocity x layer count x this lies just below the whole number for a velocity of 1.0, so the
  // truncation gives the top layer, never one past it (4 layers: 3.9999919 at velocity 1.0).
  static constexpr float kLayerCountFactor = 0.999998f;
  // The idle outputs: a rate factor playing at the recorded rate, the offset of root note 69 with
  // no shift or transpose ((9 - 69) / 120), full level.
  static constexpr float kRecordedRate = 0.1f;
  static constexpr float kIdlePitchOffset = -0.5f;
  static constexpr float kFullLevel = 1.0f;

  LayerVoices(LayerVoice (&voices)[kLayers], const LayerBuffers& buffers) : voices_(voices), buffers_(buffers) {}
  LayerVoices(const LayerVoices&) = delete;
  LayerVoices& operator=(const LayerVoices&) = delete;

  // The start values (the module's Startup).
  void Reset() {
    kind_ = instrument::kKindNone;
    previous_kind_ = kNoKind;
    header_ = HeaderCopy();
    previous_layer_count_ = kNoLayout;
    previous_layer_mode_ = kNoLayout;
    last_announced_offset_ = kOffsetNeverAnnounced;
    for (int32_t k = 0; k < kLayers; ++k) voices_[k] = LayerVoice();
    zone_write_ = true;
    keymap_write_layers12_ = false;
    keymap_write_layers34_ = false;
    keymap_write_offset_ = false;
  }

  // ---- Configuration, at the module's events ----

  void ReadZoneHeader(const instrument::ZoneInstrumentHeader& zone) {
    HeaderCopy copy;
    copy.baseRate = zone.baseRate;
    copy.firstSample = zone.firstSample;
    copy.keysPerZone = zone.keysPerZone < 1 ? 1 : zone.keysPerZone;
    copy.zoneRounding = zone.zoneRounding;
    copy.lastZone = ClampToInt16(zone.lastZone, 0, kMaxSampleNumber);
    copy.rootNote = zone.rootKey;
    copy.lowKey = zone.lowKey;
    copy.highKey = zone.highKey;
    copy.layerCount = zone.layerCount < 1 ? 1 : zone.layerCount;
    copy.layerMode = zone.layerMode;
    copy.rateBySample = zone.rateBySample;
    copy.panBySample = zone.panBySample;
    header_ = copy;
    kind_ = instrument::kKindZone;
    const int16_t rounding = copy.zoneRounding;
    zone_index_ = kZoneIndex[rounding >= 0 && rounding <= 2 ? rounding : 3];
  }

  void ReadKeyMapHeader(const instrument::KeyMapInstrumentHeader& map) {
    HeaderCopy copy;
    copy.baseRate = map.baseRate;
    copy.firstSample = header_.firstSample;  // kept from the last zone header
    copy.lowKey = ClampToInt16(map.lowKey, 0, kMaxKey);
    copy.highKey = ClampToInt16(map.highKey, 0, kMaxKey);
    copy.layerCount = ClampToInt16(map.layerCount, 1, instrument::kKeyMapLayers);
    copy.layerMode = map.layerMode;
    copy.keyMap = &map.keyMap;
    copy.rateByKey = map.rateByKey;
    copy.rootNote = kKeyMapRootNote;
    header_ = copy;
    kind_ = instrument::kKindKeyMap;
  }

  // The next Configure resets the weights and the layer writes, as for a new layout.
  void ForgetLayout() { previous_layer_mode_ = kForgottenLayout; }

  // After a header has been read: the layer mode in use (a mode the header's kind has no rule for
  // plays as "Vel Switch"), the weights of a new layout, the root shift and the pitch offset. A
  // new layout of a zone header after another kind writes 1.0 into the effect sends, count
  // samples from the first.
  void Configure(int16_t layer_mode, int16_t note_shift, int16_t transpose, int32_t count, Listener& listener) {
    ExtendedPrecisionScope extended;
    const bool zone = kind_ == instrument::kKindZone;
    const bool known = layer_mode == instrument::kLayerModeVelSwitch ||
                       layer_mode == instrument::kLayerModeVelMixingB || layer_mode == instrument::kLayerModeOverlay ||
                       (layer_mode == instrument::kLayerModeVelMixingA && !zone);
    layer_mode_ = known ? layer_mode : instrument::kLayerModeVelSwitch;

    if (header_.layerCount != previous_layer_count_ || layer_mode_ != previous_layer_mode_) {
      previous_layer_mode_ = layer_mode_;
      previous_layer_count_ = header_.layerCount;
      layer_count_factor_ = static_cast<float>(header_.layerCount * static_cast<long double>(kLayerCountFactor));
      if (kind_ != previous_kind_) {
        previous_kind_ = kind_;
        if (zone) WriteSendsOfOne(count, listener);
      }
      ResetWeights(listener);
      if (zone) {
        zone_write_ = true;
        for (int32_t k = 0; k < kLayers; ++k) listener.Changed(LayerOutput::kLevel, k);
      }
      keymap_write_layers12_ = true;
      keymap_write_layers34_ = true;
    }
    if (zone) {
      zone_stride_ = header_.lastZone + 1;
      highest_key_offset_ = header_.keysPerZone * header_.lastZone;
    }
    int32_t shift = header_.rootNote + note_shift;
    if (shift < 0 || shift > kMaxKey) shift = 0;
    root_shift_ = static_cast<int16_t>(shift);
    // (9 + transpose - root shift) / 120: 12 semitones per 0.1 (1 V per octave), note 9 at 0 V.
    pitch_offset_ = static_cast<float>((root_shift_ - transpose - kNoteAtZero) * (-1.0L / kNotesPerUnit));
    // One layer plays as "Vel Switch": ResetWeights has made it the mode in use.
    layer_step_ = kLayerSteps[zone ? 0 : 1][layer_mode_];
  }

  // Nothing to play: the Primary alone at the idle values.
  void EnterIdle(Listener& listener) {
    voices_[0].weight = 1.0f;
    pitch_offset_ = kIdlePitchOffset;
    voices_[0].rootPitchAdjust = kRecordedRate;
    listener.Changed(LayerOutput::kRootPitchAdjust, 0);
    listener.Changed(LayerOutput::kPitchOffset, 0);
    // Downstream modules now hold the idle offset: the working function that takes over announces
    // (and, for a key map, writes) its own offset once, whatever it was before.
    last_announced_offset_ = kOffsetNeverAnnounced;
    listener.Changed(LayerOutput::kLevel, 0);
    voices_[0].sampleNumber = header_.firstSample;
    listener.Changed(LayerOutput::kSampleNumber, 0);
    voices_[0].active = 1;
    listener.Changed(LayerOutput::kActive, 0);
    for (int32_t k = 1; k < kLayers; ++k) {
      voices_[k].active = 0;
      listener.Changed(LayerOutput::kActive, k);
    }
  }

  // 1.0 into all eight effect-send buffers, count samples from the first, each announced.
  void WriteSendsOfOne(int32_t count, Listener& listener) {
    for (int32_t k = 0; k < kLayers; ++k) {
      Fill(buffers_.send_a[k], 0, count, 1.0f);
      listener.Changed(LayerOutput::kSendA, k);
      Fill(buffers_.send_b[k], 0, count, 1.0f);
      listener.Changed(LayerOutput::kSendB, k);
    }
  }

  // ---- Process calls ----

  // The idle outputs: the Primary's rate factor and level and the pitch offset.
  void WriteIdle(int32_t offset, int32_t count) const {
    Fill(buffers_.root_pitch_adjust[0], offset, count, kRecordedRate);
    Fill(*buffers_.pitch_offset, offset, count, kIdlePitchOffset);
    Fill(buffers_.level[0], offset, count, kFullLevel);
  }

  // A call of a zone header: the note of a rising gate, the pitch offset announced when it
  // changed, the outputs written: the offset and the Primary's rate and pan always, the other
  // rates and pans and the four levels while the zone write is on.
  void ProcessZone(const NoteOn& note, const CallSettings& settings, int32_t offset, int32_t count,
                   Listener& listener) {
    ExtendedPrecisionScope extended;
    if (note.rising) ZoneNote(NoteNumber(note.pitch), LayerVelocity(note.velocity), settings, listener);
    AnnounceOffsetChange(listener);
    Fill(*buffers_.pitch_offset, offset, count, pitch_offset_);
    Fill(buffers_.root_pitch_adjust[0], offset, count, voices_[0].rootPitchAdjust);
    FillBits(buffers_.pan[0], offset, count, voices_[0].panBits);
    if (!zone_write_) return;
    for (int32_t k = 1; k < kLayers; ++k) {
      Fill(buffers_.root_pitch_adjust[k], offset, count, voices_[k].rootPitchAdjust);
      FillBits(buffers_.pan[k], offset, count, voices_[k].panBits);
    }
    for (int32_t k = 0; k < kLayers; ++k) {
      const LayerVoice& voice = voices_[k];
      Fill(buffers_.level[k], offset, count,
           settings.velocity_volume ? voice.weight * settings.cached_velocity : voice.weight);
    }
  }

  // A call of a key-map header: the same frame; the voices the layer writes cover, each in full
  // (rate, level, pan, and its sends while they are on), the offset while it is new.
  void ProcessKeyMap(const NoteOn& note, const CallSettings& settings, int32_t offset, int32_t count,
                     Listener& listener) {
    ExtendedPrecisionScope extended;
    if (note.rising) KeyMapNote(NoteNumber(note.pitch), LayerVelocity(note.velocity), settings, listener);
    if (AnnounceOffsetChange(listener)) keymap_write_offset_ = true;
    if (keymap_write_offset_) Fill(*buffers_.pitch_offset, offset, count, pitch_offset_);
    const EffectSends& sends = settings.sends;
    if (keymap_write_layers12_) {
      WriteKeyMapVoice(0, offset, count, sends.layers12, settings);
      WriteKeyMapVoice(1, offset, count, sends.layers12, settings);
    } else {
      WriteKeyMapVoice(0, offset, count, sends.primary, settings);
    }
    if (keymap_write_layers34_) {
      WriteKeyMapVoice(2, offset, count, sends.layers34, settings);
      WriteKeyMapVoice(3, offset, count, sends.layers34, settings);
    }
  }

  // The countdown ran out: from now on only the outputs written on every call are written.
  void StopZoneWrites() { zone_write_ = false; }
  void StopKeyMapWrites() {
    keymap_write_layers12_ = false;
    keymap_write_layers34_ = false;
    keymap_write_offset_ = false;
  }

  int32_t kind() const { return kind_; }
  const HeaderCopy& header() const { return header_; }
  int16_t layer_mode() const { return layer_mode_; }
  float layer_count_factor() const { return layer_count_factor_; }
  int16_t root_shift() const { return root_shift_; }
  float pitch_offset() const { return pitch_offset_; }

 private:
  using LayerStep = void (LayerVoices::*)(int32_t, float, const CallSettings&, Listener&);
  using ZoneIndex = int32_t (*)(int32_t, int32_t);

  static constexpr int32_t kNoKind = -3;            // the previous kind before any header
  static constexpr int16_t kNoLayout = -2;          // the previous layout before any header
  static constexpr int16_t kForgottenLayout = -1;   // no layer mode is this: the next layout is new
  static constexpr int32_t kMaxSampleNumber = 127;  // rateBySample and panBySample hold 128 entries
  static constexpr int32_t kMaxKey = 127;           // MIDI keys; the key-map rows hold 128 entries
  static constexpr int32_t kMaxMapLayer = instrument::kKeyMapLayers - 1;
  static constexpr int16_t kKeyMapRootNote = 69;  // a key map has no root key of its own: A 440 Hz
  // Note number = pitch x 120 + 9: 120 semitones per 1.0 (1 V per octave), note 9 at 0 V, so 69 at 5 V.
  static constexpr long double kNotesPerUnit = 120.0L;
  static constexpr int32_t kNoteAtZero = 9;
  static constexpr long double kPanScale = 0.005L;  // signed pan byte to -0.64 .. +0.635
  static constexpr long double kByteScale = 0.01L;  // level and send bytes to 0 .. 2.55
  // "Vel Mixing B" counts the velocity in thousandths.
  static constexpr long double kVelocityUnits = 1000.0L;

  static int16_t ClampToInt16(int32_t v, int32_t lo, int32_t hi) { return static_cast<int16_t>(ClampInt(v, lo, hi)); }
  static int16_t ZoneSample(int32_t n) { return ClampToInt16(n, 0, kMaxSampleNumber); }
  // The layer choice takes the velocity within 0..1 (NaN as 0).
  static float LayerVelocity(float v) {
    if (!(v > 0.0f)) return 0.0f;
    return v > 1.0f ? 1.0f : v;
  }
  static float NoteNumber(float pitch) { return static_cast<float>(pitch * kNotesPerUnit + kNoteAtZero); }
  static float RowValue(uint8_t stored) { return static_cast<float>(stored * kByteScale); }
  static float PanValue(uint8_t stored) { return static_cast<float>(static_cast<int8_t>(stored) * kPanScale); }

  static void Fill(float* out, int32_t offset, int32_t count, float value) {
    if (out != nullptr) FillConstant(out + offset, count, value);
  }
  static void FillBits(float* out, int32_t offset, int32_t count, uint32_t bits) {
    if (out != nullptr) zq::FillBits(out + offset, count, bits);
  }

  // ---- Common to both kinds ----

  void ResetWeights(Listener& listener) {
    if (header_.layerCount == 1) {
      layer_mode_ = instrument::kLayerModeVelSwitch;
      previous_layer_mode_ = instrument::kLayerModeVelSwitch;
    }
    if (layer_mode_ == instrument::kLayerModeVelMixingB) return;
    if (layer_mode_ == instrument::kLayerModeOverlay) {
      for (int32_t k = 0; k < kLayers; ++k) {
        const bool sounds = k == 0 || header_.layerCount > k;
        voices_[k].weight = sounds ? 1.0f : 0.0f;
        voices_[k].active = sounds ? 1 : 0;
      }
    } else {
      for (int32_t k = 0; k < kLayers; ++k) {
        voices_[k].weight = k == 0 ? 1.0f : 0.0f;
        voices_[k].active = k == 0 ? 1 : 0;
      }
    }
    for (int32_t k = 0; k < kLayers; ++k) listener.Changed(LayerOutput::kActive, k);
  }

  bool AnnounceOffsetChange(Listener& listener) {
    if (FloatBits(pitch_offset_) == FloatBits(last_announced_offset_)) return false;
    last_announced_offset_ = pitch_offset_;
    listener.Changed(LayerOutput::kPitchOffset, 0);
    return true;
  }

  // Key-range test: a key outside lowKey..highKey turns every layer off and ends the note.
  bool KeyInRange(int32_t key, Listener& listener) {
    const bool sounding = key >= header_.lowKey && key <= header_.highKey;
    if (sounding) {
      if (voices_[0].active == 0) {
        voices_[0].active = 1;
        listener.Changed(LayerOutput::kActive, 0);
      }
      return true;
    }
    const bool primary_changed = voices_[0].active != 0;
    if (primary_changed) {
      voices_[0].active = 0;
      listener.Changed(LayerOutput::kActive, 0);
    }
    for (int32_t k = 1; k < kLayers; ++k) {
      const bool was = voices_[k].active != 0;
      voices_[k].active = 0;
      if (layer_mode_ != instrument::kLayerModeVelSwitch && (primary_changed || was))
        listener.Changed(LayerOutput::kActive, k);
    }
    return false;
  }

  // "Vel Switch": the velocity picks one layer.
  int32_t SwitchedLayer(float velocity, int32_t highest) const {
    const int32_t layer = TruncateToInt(velocity * static_cast<long double>(layer_count_factor_));
    return ClampInt(layer, 0, highest);
  }

  // "Vel Mixing B": cross-fade between neighbouring layers in equal velocity bands. v counts the
  // velocity in thousandths; 2, 3 or 4 layers make one band of 1000, two of 500 or three of 333
  // (the last held at 333), and across a band the upper weight rises by one step per thousandth:
  // 1/1000, 1/500 (0.002) or 1/333, formed at extended precision.
  void MixingBWeights(float velocity, Listener& listener) {
    int32_t v = TruncateToInt(velocity * kVelocityUnits);
    v = ClampInt(v, 0, 1000);
    const int32_t n = header_.layerCount > 4 ? 4 : header_.layerCount;
    long double step;
    int32_t u;
    int32_t lower;
    if (n <= 2) {
      step = 0.001L;
      u = v;
      lower = 0;
    } else if (n == 3) {
      step = 0.002L;
      lower = v < 500 ? 0 : 1;
      u = v < 500 ? v : v - 500;
    } else {
      step = 1.0L / 333.0L;
      if (v < 333) {
        lower = 0;
        u = v;
      } else if (v < 666) {
        lower = 1;
        u = v - 333;
      } else {
        lower = 2;
        u = v - 666 > 333 ? 333 : v - 666;
      }
    }
    const long double upper_weight = u * step;
    for (int32_t k = 0; k < kLayers; ++k) voices_[k].weight = 0.0f;
    voices_[lower].weight = static_cast<float>(1.0L - upper_weight);
    voices_[lower + 1].weight = static_cast<float>(upper_weight);
    listener.Changed(LayerOutput::kSampleNumber, lower);
    listener.Changed(LayerOutput::kSampleNumber, lower + 1);
  }

  void UpdateActiveFromWeights(Listener& listener) {
    for (int32_t k = 0; k < kLayers; ++k) {
      const int16_t active = FloatBits(voices_[k].weight) != 0 ? 1 : 0;
      if (active != voices_[k].active) {
        voices_[k].active = active;
        listener.Changed(LayerOutput::kActive, k);
      }
    }
  }

  // ---- Zone headers ----

  // The zone of a key offset o, by zoneRounding: 0 the nearest zone start, 1 the zone below, 2 the
  // zone above, any other value the offset itself.
  static int32_t NearestZone(int32_t o, int32_t keys_per_zone) {
    return TruncateToInt(static_cast<long double>(o) / keys_per_zone + 0.5L);
  }
  static int32_t ZoneBelow(int32_t o, int32_t keys_per_zone) { return o / keys_per_zone; }
  static int32_t ZoneAbove(int32_t o, int32_t keys_per_zone) { return (keys_per_zone + o - 1) / keys_per_zone; }
  static int32_t OffsetAsZone(int32_t o, int32_t) { return o; }
  static constexpr ZoneIndex kZoneIndex[4] = {&NearestZone, &ZoneBelow, &ZoneAbove, &OffsetAsZone};

  void ZoneNote(float note, float velocity, const CallSettings& settings, Listener& listener) {
    const int32_t test_key = RoundTiesEvenToInt(note);
    int32_t key_offset = RoundTiesEvenToInt(static_cast<long double>(note) - root_shift_);
    if (!KeyInRange(test_key, listener)) return;
    key_offset = ClampInt(key_offset, 0, highest_key_offset_);
    const int32_t keys_per_zone = header_.keysPerZone;
    const int32_t z = zone_index_(key_offset, keys_per_zone);
    (this->*layer_step_)(z + header_.firstSample, velocity, settings, listener);

    // The divisor: baseRate over 2 to the zone's distance from the root in octaves (keys_per_zone
    // x z semitones, 12 to the octave).
    const long double exponent = static_cast<long double>(keys_per_zone) * z / 12.0L;
    const float divisor =  // the power correctly rounded to double: the same in every build
        static_cast<float>(header_.baseRate / static_cast<long double>(Exp2Double(static_cast<double>(exponent))));
    const int32_t layers_with_rates = layer_mode_ == instrument::kLayerModeVelSwitch ? 1 : kLayers;
    for (int32_t k = 0; k < layers_with_rates; ++k) {
      const int32_t n = voices_[k].sampleNumber;
      voices_[k].rootPitchAdjust = static_cast<float>(static_cast<long double>(divisor) * header_.rateBySample[n]);
      voices_[k].panBits = LoadBits(&header_.panBySample[n]);
    }
    listener.Changed(LayerOutput::kRootPitchAdjust, 0);
    listener.Changed(LayerOutput::kPan, 0);
    for (int32_t k = 1; k < layers_with_rates; ++k) listener.Changed(LayerOutput::kRootPitchAdjust, k);
    for (int32_t k = 1; k < layers_with_rates; ++k) listener.Changed(LayerOutput::kPan, k);
  }

  // The sample numbers (and weights) of a zone note by layer mode; first is the zone's sample in
  // layer 0, each further layer lies one zone stride above.
  void ZoneVelSwitch(int32_t first, float velocity, const CallSettings& settings, Listener& listener) {
    const int32_t layer = SwitchedLayer(velocity, header_.layerCount - 1);
    voices_[0].sampleNumber = ZoneSample(first + layer * zone_stride_);
    listener.Changed(LayerOutput::kSampleNumber, 0);
    if (settings.velocity_volume) ZoneLevelStep(listener);
  }
  void ZoneOverlay(int32_t first, float, const CallSettings& settings, Listener& listener) {
    ZoneLayerSamples(first);
    for (int32_t k = 0; k < kLayers; ++k) listener.Changed(LayerOutput::kSampleNumber, k);
    UpdateActiveFromWeights(listener);  // layers a note outside the key range turned off sound again
    if (settings.velocity_volume) {
      ZoneLevelStep(listener);
    } else {
      zone_write_ = true;
    }
  }
  void ZoneVelMixingB(int32_t first, float velocity, const CallSettings&, Listener& listener) {
    ZoneLayerSamples(first);
    MixingBWeights(velocity, listener);
    UpdateActiveFromWeights(listener);
    ZoneLevelStep(listener);
  }

  void ZoneLayerSamples(int32_t first) {
    int32_t n = ZoneSample(first);
    voices_[0].sampleNumber = static_cast<int16_t>(n);
    for (int32_t k = 1; k < kLayers; ++k) {
      n = ZoneSample(n + zone_stride_);
      voices_[k].sampleNumber = static_cast<int16_t>(n);
    }
  }

  void ZoneLevelStep(Listener& listener) {
    zone_write_ = true;
    listener.Changed(LayerOutput::kLevel, 0);
    if (layer_mode_ != instrument::kLayerModeVelSwitch)
      for (int32_t k = 1; k < kLayers; ++k) listener.Changed(LayerOutput::kLevel, k);
  }

  // ---- Key-map headers ----

  void KeyMapNote(float note, float velocity, const CallSettings& settings, Listener& listener) {
    const int32_t key = RoundTiesEvenToInt(static_cast<long double>(note) - settings.note_shift);
    if (!KeyInRange(key, listener)) return;  // lowKey..highKey lie within 0..127
    (this->*layer_step_)(key, velocity, settings, listener);
  }

  // The layer voices of a key-map note by layer mode.
  void KeyMapVelSwitch(int32_t key, float velocity, const CallSettings& settings, Listener& listener) {
    const int32_t layer = SwitchedLayer(velocity, kMaxMapLayer);
    voices_[0].sampleNumber = header_.keyMap->at(layer, instrument::kRowSample, key);
    listener.Changed(LayerOutput::kSampleNumber, 0);
    LoadKeyMapVoice(0, layer, key, settings.sends.primary, listener);
  }
  void KeyMapOverlay(int32_t key, float, const CallSettings& settings, Listener& listener) {
    for (int32_t k = 0; k < kLayers; ++k) voices_[k].sampleNumber = header_.keyMap->at(k, instrument::kRowSample, key);
    for (int32_t k = 0; k < kLayers; ++k) listener.Changed(LayerOutput::kSampleNumber, k);
    UpdateActiveFromWeights(listener);  // layers a note outside the key range turned off sound again
    LoadKeyMapVoice(0, 0, key, settings.sends.primary, listener);
    LoadUpperLayers(key, settings.sends, listener);
  }
  void KeyMapVelMixingA(int32_t key, float velocity, const CallSettings& settings, Listener& listener) {
    const float f = static_cast<float>((header_.layerCount - 1) * static_cast<long double>(velocity));
    const int32_t i = TruncateToInt(f);
    const float fraction = static_cast<float>(static_cast<long double>(f) - i);
    const int32_t layer = ClampInt(i, 0, kMaxMapLayer);
    const int32_t next = ClampInt(layer + 1, 0, kMaxMapLayer);
    voices_[0].sampleNumber = header_.keyMap->at(layer, instrument::kRowSample, key);
    voices_[1].sampleNumber = header_.keyMap->at(next, instrument::kRowSample, key);
    voices_[1].weight = fraction;
    voices_[0].weight = static_cast<float>(1.0L - fraction);
    voices_[2].weight = 0.0f;
    voices_[3].weight = 0.0f;
    listener.Changed(LayerOutput::kSampleNumber, 0);
    listener.Changed(LayerOutput::kSampleNumber, 1);
    UpdateActiveFromWeights(listener);
    LoadKeyMapVoice(0, layer, key, settings.sends.primary, listener);
    keymap_write_layers12_ = true;
    LoadKeyMapVoice(1, next, key, settings.sends.layer2, listener);
  }
  void KeyMapVelMixingB(int32_t key, float velocity, const CallSettings& settings, Listener& listener) {
    for (int32_t k = 0; k < kLayers; ++k) voices_[k].sampleNumber = header_.keyMap->at(k, instrument::kRowSample, key);
    MixingBWeights(velocity, listener);
    UpdateActiveFromWeights(listener);
    LoadKeyMapVoice(0, 0, key, settings.sends.primary, listener);
    LoadUpperLayers(key, settings.sends, listener);
  }

  // Pan and level scale, rate factor and effect sends of one voice from a map layer at a key.
  void LoadPanAndLevel(int32_t k, int32_t map_layer, int32_t key) {
    const instrument::LayerKeyMap& map = *header_.keyMap;
    voices_[k].panBits = FloatBits(PanValue(map.at(map_layer, instrument::kRowPan, key)));
    voices_[k].levelScale = RowValue(map.at(map_layer, instrument::kRowLevel, key));
  }
  void LoadRate(int32_t k, int32_t map_layer, int32_t key) {
    voices_[k].rootPitchAdjust =
        static_cast<float>(static_cast<long double>(header_.baseRate) * header_.rateByKey[map_layer][key]);
  }
  void LoadSends(int32_t k, int32_t map_layer, int32_t key, Listener& listener) {
    const instrument::LayerKeyMap& map = *header_.keyMap;
    voices_[k].fxSendA = RowValue(map.at(map_layer, instrument::kRowSendA, key));
    voices_[k].fxSendB = RowValue(map.at(map_layer, instrument::kRowSendB, key));
    listener.Changed(LayerOutput::kSendA, k);
    listener.Changed(LayerOutput::kSendB, k);
  }

  // One voice in full: Level, Root Pitch Adjust and Pan/Balance announced, then the sends.
  void LoadKeyMapVoice(int32_t k, int32_t map_layer, int32_t key, bool sends, Listener& listener) {
    LoadPanAndLevel(k, map_layer, key);
    LoadRate(k, map_layer, key);
    listener.Changed(LayerOutput::kLevel, k);
    listener.Changed(LayerOutput::kRootPitchAdjust, k);
    listener.Changed(LayerOutput::kPan, k);
    if (sends) LoadSends(k, map_layer, key, listener);
  }

  // Layers 2 to 4 from map layers 1 to 3: levels and pans, then rates, then sends.
  void LoadUpperLayers(int32_t key, const EffectSends& sends, Listener& listener) {
    keymap_write_layers12_ = true;
    keymap_write_layers34_ = true;
    for (int32_t k = 1; k < kLayers; ++k) LoadPanAndLevel(k, k, key);
    for (int32_t k = 1; k < kLayers; ++k) listener.Changed(LayerOutput::kLevel, k);
    for (int32_t k = 1; k < kLayers; ++k) listener.Changed(LayerOutput::kPan, k);
    for (int32_t k = 1; k < kLayers; ++k) LoadRate(k, k, key);
    for (int32_t k = 1; k < kLayers; ++k) listener.Changed(LayerOutput::kRootPitchAdjust, k);
    if (sends.layer2) LoadSends(1, 1, key, listener);
    if (sends.layers34) {
      LoadSends(2, 2, key, listener);
      LoadSends(3, 3, key, listener);
    }
  }

  void WriteKeyMapVoice(int32_t k, int32_t offset, int32_t count, bool sends, const CallSettings& settings) {
    const LayerVoice& voice = voices_[k];
    long double level = static_cast<long double>(voice.weight) * voice.levelScale;
    if (settings.velocity_volume) level *= settings.cached_velocity;
    Fill(buffers_.root_pitch_adjust[k], offset, count, voice.rootPitchAdjust);
    Fill(buffers_.level[k], offset, count, static_cast<float>(level));
    FillBits(buffers_.pan[k], offset, count, voice.panBits);
    if (sends) {
      Fill(buffers_.send_a[k], offset, count, voice.fxSendA);
      Fill(buffers_.send_b[k], offset, count, voice.fxSendB);
    }
  }

  // The layer step of a note by kind (zone, key map) and layer mode ("Vel Switch", "Vel Mixing B",
  // "Overlay", "Vel Mixing A"); a zone header has no cross-fade of two adjacent layers, so its
  // "Vel Mixing A" is never the mode in use.
  static constexpr LayerStep kLayerSteps[2][4] = {
      {&LayerVoices::ZoneVelSwitch, &LayerVoices::ZoneVelMixingB, &LayerVoices::ZoneOverlay,
       &LayerVoices::ZoneVelSwitch},
      {&LayerVoices::KeyMapVelSwitch, &LayerVoices::KeyMapVelMixingB, &LayerVoices::KeyMapOverlay,
       &LayerVoices::KeyMapVelMixingA},
  };

  LayerVoice* const voices_;
  const LayerBuffers buffers_;

  HeaderCopy header_;
  int32_t kind_ = instrument::kKindNone;  // the kind in use: 1 zone header, 2 key-map layout
  int32_t previous_kind_ = kNoKind;
  int16_t layer_mode_ = 0;  // 0 to 3, the mode in use
  int16_t previous_layer_count_ = kNoLayout;
  int16_t previous_layer_mode_ = kNoLayout;
  float layer_count_factor_ = 0.0f;
  int32_t zone_stride_ = 1;         // lastZone + 1: the sample numbers one layer spans
  int32_t highest_key_offset_ = 0;  // keysPerZone x lastZone
  int16_t root_shift_ = 0;
  float pitch_offset_ = kIdlePitchOffset;
  float last_announced_offset_ = kOffsetNeverAnnounced;
  LayerStep layer_step_ = &LayerVoices::ZoneVelSwitch;
  ZoneIndex zone_index_ = &NearestZone;
  // Which outputs the process calls write beyond those they always write.
  bool zone_write_ = true;
  bool keymap_write_layers12_ = false;
  bool keymap_write_layers34_ = false;
  bool keymap_write_offset_ = false;
};

}  // namespace sampler
}  // namespace zq
