// ZQ_Multi_Sampling_Control_SYS2: turns gate, pitch and velocity into four layer voices (sample
// number, rate factor, level, pan, effect sends) from the loader's instrument block or a user block.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/extended_math.h"
#include "common/gui_module.h"
#include "common/instrument/layout.h"
#include "common/link_pin.h"
#include "common/module_exports.h"
#include "common/pin_binding.h"
#include "common/precision.h"
#include "common/signal.h"
#include "common/sleep_countdown.h"

namespace {

namespace inst = zq::instrument;

constexpr int32_t kLayers = 4;

enum PinIndex : int32_t {
  PN_INSTRUMENT_LINK = 0,
  PN_INSTRUMENT_LAYER_MODE = 1,
  PN_USER_LINK = 2,
  PN_PARAMETERS = 3,
  PN_TRANSPOSE = 4,
  PN_NOTE_SHIFT = 5,
  PN_GATE = 6,
  PN_PITCH = 7,
  PN_VELOCITY = 8,
  PN_VELOCITY_VOLUME = 9,
  PN_PITCH_OFFSET_OUT = 10,
  PN_LAYER_FIRST = 11,  // five pins per layer: Active, Sample #, Root Pitch Adjust, Level, Pan
  PN_ACTIVE = 31,
  PN_FX_ACTIVE = 32,
  PN_FX_FIRST = 33,     // two pins per layer: send A, send B
  PN_COUNT = 41
};
constexpr int32_t LayerActivePin(int32_t k) { return PN_LAYER_FIRST + 5 * k; }
constexpr int32_t LayerSamplePin(int32_t k) { return PN_LAYER_FIRST + 5 * k + 1; }
constexpr int32_t LayerRatePin(int32_t k) { return PN_LAYER_FIRST + 5 * k + 2; }
constexpr int32_t LayerLevelPin(int32_t k) { return PN_LAYER_FIRST + 5 * k + 3; }
constexpr int32_t LayerPanPin(int32_t k) { return PN_LAYER_FIRST + 5 * k + 4; }
constexpr int32_t LayerSendPin(int32_t k, int32_t send) { return PN_FX_FIRST + 2 * k + send; }

// "Multi Sampling Parameters" items: where the header is read from.
enum class Source : int16_t { kUser = 0, kInstrument = 1 };
constexpr int16_t kLayerModeFromInstrument = -1;

// "-48 (-4 Oct)=-48,-47,...,0,+1,...,+48 (+4 Oct)": the 97 semitone values, built once.
const char* SemitoneList() {
  struct Builder {
    char text[1024];
    Builder() {
      size_t used = 0;
      for (int32_t v = -48; v <= 48; ++v) {
        char item[32];
        const char* sign = v > 0 ? "+" : "";
        if (v != 0 && v % 12 == 0) {
          std::snprintf(item, sizeof item, "%s%d (%s%d Oct)", sign, v, sign, v / 12);
        } else {
          std::snprintf(item, sizeof item, "%s%d", sign, v);
        }
        const int written = std::snprintf(text + used, sizeof text - used, "%s%s%s", v > -48 ? "," : "", item,
                                          v == -48 ? "=-48" : "");
        used += static_cast<size_t>(written);
      }
    }
  };
  static const Builder list;
  return list.text;
}

const char* const kOffOn = "OFF,ON";

void fillDescription(ModuleDescription* d) {
  d->moduleName = "ZQ_Multi_Sampling_Control_SYS2";
  d->moduleId = "Multi_Sample_Control_SYS2_ZQ2008";
  d->aboutText =
      "Multi-Sampling Multi-Layer Control SYSTEM_2\n"
      "Ver:2.90\n"
      "\n"
      "Allows Multi-sampling control with ZQ_Sample players";
  d->interfaceVersion = kInterfaceVersion;
}

// One of the four layer voices (Primary, Layer 2, Layer 3, Layer 4).
struct LayerVoice {
  int16_t sampleNumber = 0;  // the Sample # pin's variable
  int16_t active = 0;        // the Active pin's variable
  float rootPitchAdjust = 0.1f;
  uint32_t panBits = 0;      // written to the Pan/Balance output as a bit pattern
  float weight = 1.0f;
  float levelScale = 1.0f;
  float fxSendA = 1.0f;
  float fxSendB = 1.0f;
};

// The scalar header fields and table references of the block in use, limited where they enter
// so that no note can index a table outside its bounds.
struct HeaderCopy {
  float baseRate = 0.0f;
  int16_t firstSample = 0;
  int16_t keysPerZone = 1;
  int16_t zoneRounding = 0;
  int16_t lastZone = 0;
  int16_t rootNote = 69;
  int16_t lowKey = 0;
  int16_t highKey = 127;
  int16_t layerCount = -3;
  int16_t layerMode = 0;
  const float* rateBySample = nullptr;
  const float* panBySample = nullptr;
  const inst::LayerKeyMap* keyMap = nullptr;
  const float (*rateByKey)[inst::kKeyMapKeys] = nullptr;
};

// A last announced offset no pitch offset equals (-10 kV): the first offset is always announced.
constexpr float kOffsetNeverAnnounced = -1000.0f;
// Velocity x layer count x this lies just below the whole number for a velocity of 1.0, so the
// truncation gives the top layer, never one past it (4 layers: 3.9999919 at velocity 1.0).
constexpr float kLayerCountFactor = 0.999998f;
constexpr int32_t kMaxSampleNumber = 127;
constexpr int32_t kMaxKey = 127;
constexpr int32_t kMaxMapLayer = inst::kKeyMapLayers - 1;

int16_t ClampToInt16(int32_t v, int32_t lo, int32_t hi) { return static_cast<int16_t>(zq::ClampInt(v, lo, hi)); }

// The layer choice takes the velocity within 0..1 (NaN as 0).
float LayerVelocity(float v) {
  if (!(v > 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

float RowValue(uint8_t stored, long double scale) { return static_cast<float>(stored * scale); }
float PanValue(uint8_t stored) { return static_cast<float>(static_cast<int8_t>(stored) * 0.005L); }

class Module : public SEModule_base {
 public:
  Module(seaudioMasterProc master, int32_t hostHandle) : SEModule_base(master, hostHandle) {}

  bool DescribePin(int32_t index, SEPinProperties* properties) override {
    return zq::DescribeBound(zq::PinTableAtFirstUse<PinTable>().rows, *this, index, properties);
  }

  void Startup() override {
    SEModule_base::Startup();
    block_size_ = CurrentBlockSize();
    instrument_link_connected_ = Connected(PN_INSTRUMENT_LINK);
    user_link_connected_ = Connected(PN_USER_LINK);
    instrument_link_ = 0;
    user_link_ = 0;
    block_ = nullptr;
    configured_kind_word_ = 0;
    kind_in_use_ = 0;
    previous_kind_ = -3;
    header_ = HeaderCopy();
    previous_layer_count_ = -2;
    previous_layer_mode_ = -2;
    last_announced_offset_ = kOffsetNeverAnnounced;
    previous_gate_ = zq::GateEdge::kMinusOne;
    note_ = 0.0f;
    cached_velocity_ = 0.0f;
    for (LayerVoice& voice : voices_) voice = LayerVoice();
    voices_[0].active = 0;
    zone_write_ = true;
    keymap_write_layers12_ = false;
    keymap_write_layers34_ = false;
    keymap_write_offset_ = false;
    countdown_.Restart(block_size_);
    source_ = SelectableSource(parameters_);

    const bool primary = Connected(LayerSendPin(0, 0)) || Connected(LayerSendPin(0, 1));
    const bool layer2 = Connected(LayerSendPin(1, 0)) || Connected(LayerSendPin(1, 1));
    send_connected_primary_ = primary;
    send_connected_layer2_ = layer2;
    send_connected_layers12_ = primary || layer2;
    send_connected_layers34_ = Connected(LayerSendPin(2, 0)) || Connected(LayerSendPin(2, 1)) ||
                               Connected(LayerSendPin(3, 0)) || Connected(LayerSendPin(3, 1));
    SwitchSends(false);
  }

  void OnPinStatus(SEPin* pin) override {
    event_clock_ = SampleClock();
    switch (pin->getIndex()) {
      case PN_INSTRUMENT_LINK:
        instrument_link_ = zq::ReadLinkAddress(pin, instrument_link_connected_);
        if (source_ == Source::kInstrument) previous_layer_mode_ = -1;
        applyConfiguration();
        break;
      case PN_INSTRUMENT_LAYER_MODE:
        if (source_ == Source::kInstrument) previous_layer_mode_ = -1;
        applyConfiguration();
        break;
      case PN_USER_LINK:
        user_link_ = zq::ReadLinkAddress(pin, user_link_connected_);
        if (source_ == Source::kUser) previous_layer_mode_ = -1;
        applyConfiguration();
        break;
      case PN_PARAMETERS:
        source_ = SelectableSource(parameters_);
        previous_layer_mode_ = -1;
        applyConfiguration();
        break;
      case PN_GATE:
        if (pin->CurrentSample() > 0.0f) applyConfiguration();
        break;
      case PN_PITCH:
        break;
      case PN_VELOCITY: {
        const float velocity = pin->CurrentSample();
        cached_velocity_ = std::isnan(velocity) ? 0.0f : velocity;  // a NaN level would reach the audio
        break;
      }
      case PN_VELOCITY_VOLUME:
        previous_layer_mode_ = -1;
        applyConfiguration();
        break;
      case PN_ACTIVE:
        previous_gate_ = zq::GateEdge::kMinusOne;
        if (Active()) {
          applyConfiguration();
        } else {
          enterIdle();
        }
        break;
      case PN_FX_ACTIVE:
        if (fx_active_ != 0) {
          SwitchSends(true);
        } else {
          for (int32_t k = 0; k < kLayers; ++k) {
            for (int32_t send = 0; send < 2; ++send) {
              FillBlock(SendOut(k, send), 1.0f);
              Announce(LayerSendPin(k, send));
            }
          }
          SwitchSends(false);
        }
        break;
      default:
        applyConfiguration();
        break;
    }
  }

  // ---- Process functions ----

  void processMultiSamplingIdle(int32_t offset, int32_t count) {
    CountDown(count);
    Fill(rate_out_[0], offset, count, 0.1f);
    Fill(pitch_offset_out_, offset, count, -0.5f);
    Fill(level_out_[0], offset, count, 1.0f);
  }

  void processZoneInstrument(int32_t offset, int32_t count) {
    if (!BlockReady(offset, count)) return;
    zq::ExtendedPrecisionScope extended;
    if (RisingGate(offset)) EvaluateZoneNote();
    AnnounceOffsetChange();

    Fill(pitch_offset_out_, offset, count, pitch_offset_);
    Fill(rate_out_[0], offset, count, voices_[0].rootPitchAdjust);
    FillBits(pan_out_[0], offset, count, voices_[0].panBits);
    if (zone_write_) {
      for (int32_t k = 1; k < kLayers; ++k) {
        Fill(rate_out_[k], offset, count, voices_[k].rootPitchAdjust);
        FillBits(pan_out_[k], offset, count, voices_[k].panBits);
      }
      for (int32_t k = 0; k < kLayers; ++k) Fill(level_out_[k], offset, count, ZoneLevel(k));
    }
    if (CountDown(count)) zone_write_ = false;
  }

  void processKeyMapInstrument(int32_t offset, int32_t count) {
    if (!BlockReady(offset, count)) return;
    zq::ExtendedPrecisionScope extended;
    if (RisingGate(offset)) EvaluateKeyMapNote();
    if (AnnounceOffsetChange()) keymap_write_offset_ = true;

    if (keymap_write_offset_) Fill(pitch_offset_out_, offset, count, pitch_offset_);
    if (keymap_write_layers12_) {
      WriteKeyMapVoice(0, offset, count, send_layers12_);
      WriteKeyMapVoice(1, offset, count, send_layers12_);
    } else {
      WriteKeyMapVoice(0, offset, count, send_primary_);
    }
    if (keymap_write_layers34_) {
      WriteKeyMapVoice(2, offset, count, send_layers34_);
      WriteKeyMapVoice(3, offset, count, send_layers34_);
    }
    if (CountDown(count)) {
      keymap_write_layers12_ = false;
      keymap_write_layers34_ = false;
      keymap_write_offset_ = false;
    }
  }

 private:
  // ---- Pins ----
  // The pin rows, built at first use: the semitone list is.
  struct PinTable {
    zq::BoundPin<Module> rows[PN_COUNT];
    PinTable();
  };

  bool Connected(int32_t index) {
    SEPin* pin = PinAt(index);
    return pin != nullptr && pin->HasConnection();
  }
  bool Active() const { return active_ != 0; }
  bool VelocityAffectsVolume() const { return velocity_volume_ != 0; }

  // The module's copy of "Multi Sampling Parameters": a source whose link was not connected at
  // Startup is replaced by the other one.
  Source SelectableSource(int16_t value) const {
    Source source = value == zq::ChoiceValue(Source::kUser) ? Source::kUser : Source::kInstrument;
    if (source == Source::kInstrument && !instrument_link_connected_) source = Source::kUser;
    else if (source == Source::kUser && !user_link_connected_) source = Source::kInstrument;
    return source;
  }

  void SwitchSends(bool on) {
    send_primary_ = on && send_connected_primary_;
    send_layer2_ = on && send_connected_layer2_;
    send_layers12_ = on && send_connected_layers12_;
    send_layers34_ = on && send_connected_layers34_;
  }

  // Every announcement carries the clock of the most recent pin event.
  void Announce(int32_t index) { HostRequest(HR_PIN_STATUS, index, PIN_ONE_CHANGE, ClockToPointer(event_clock_)); }

  float* SendOut(int32_t k, int32_t send) const { return send == 0 ? send_a_out_[k] : send_b_out_[k]; }
  static void Fill(float* out, int32_t offset, int32_t count, float value) {
    if (out != nullptr) zq::FillConstant(out + offset, count, value);
  }
  static void FillBits(float* out, int32_t offset, int32_t count, uint32_t bits) {
    if (out != nullptr) zq::FillBits(out + offset, count, bits);
  }
  // From the first element, block-size elements.
  void FillBlock(float* out, float value) const { Fill(out, 0, block_size_, value); }

  // Counts down; true (and HR_SLEEP) once the countdown has run out.
  bool CountDown(int32_t count) {
    if (!countdown_.CountDown(count)) return false;
    HostRequest(HR_SLEEP);
    return true;
  }

  // ---- Configuration ----

  static int32_t LoadKindWord(const inst::InstrumentBlock* block) {
    return __atomic_load_n(&block->kind, __ATOMIC_ACQUIRE);
  }

  void applyConfiguration() {
    if (!Active()) return;
    const uint32_t address = source_ == Source::kInstrument ? instrument_link_ : user_link_;
    if (address == 0) {
      enterIdle();
      return;
    }
    zq::ExtendedPrecisionScope extended;
    block_ = reinterpret_cast<const inst::InstrumentBlock*>(static_cast<uintptr_t>(address));
    configured_kind_word_ = LoadKindWord(block_);
    HeaderCopy copy;
    int16_t mode;
    if (source_ == Source::kInstrument && configured_kind_word_ == inst::kKindZone) {
      const inst::ZoneInstrumentHeader& zone = block_->header.zone;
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
      kind_in_use_ = inst::kKindZone;
      ChangeProcessFunction(&Module::processZoneInstrument);
    } else {
      const inst::KeyMapInstrumentHeader& map = block_->header.keyMap;
      copy.baseRate = map.baseRate;
      copy.firstSample = header_.firstSample;  // kept from the last zone header
      copy.lowKey = ClampToInt16(map.lowKey, 0, kMaxKey);
      copy.highKey = ClampToInt16(map.highKey, 0, kMaxKey);
      copy.layerCount = ClampToInt16(map.layerCount, 1, inst::kKeyMapLayers);
      copy.layerMode = map.layerMode;
      copy.keyMap = &map.keyMap;
      copy.rateByKey = map.rateByKey;
      copy.rootNote = 69;
      kind_in_use_ = inst::kKindKeyMap;
      ChangeProcessFunction(&Module::processKeyMapInstrument);
    }
    header_ = copy;
    if (source_ == Source::kUser) {
      mode = header_.layerMode;
    } else {
      mode = instrument_layer_mode_ == kLayerModeFromInstrument ? header_.layerMode : instrument_layer_mode_;
    }
    // Modes the note evaluation has no rule for play as "Vel Switch"; so does "Vel Mixing A",
    // which a zone header has no layer cross-fade for.
    const bool known = mode == inst::kLayerModeVelSwitch || mode == inst::kLayerModeVelMixingB ||
                       mode == inst::kLayerModeOverlay ||
                       (mode == inst::kLayerModeVelMixingA && kind_in_use_ == inst::kKindKeyMap);
    layer_mode_ = known ? mode : inst::kLayerModeVelSwitch;

    if (header_.layerCount != previous_layer_count_ || layer_mode_ != previous_layer_mode_) {
      previous_layer_mode_ = layer_mode_;
      previous_layer_count_ = header_.layerCount;
      layer_count_factor_ = static_cast<float>(header_.layerCount * static_cast<long double>(kLayerCountFactor));
      if (kind_in_use_ != previous_kind_) {
        previous_kind_ = kind_in_use_;
        if (kind_in_use_ == inst::kKindZone) {
          for (int32_t k = 0; k < kLayers; ++k) {
            for (int32_t send = 0; send < 2; ++send) {
              FillBlock(SendOut(k, send), 1.0f);
              Announce(LayerSendPin(k, send));
            }
          }
        }
      }
      ResetWeights();
      if (kind_in_use_ == inst::kKindZone) {
        zone_write_ = true;
        for (int32_t k = 0; k < kLayers; ++k) Announce(LayerLevelPin(k));
      }
      keymap_write_layers12_ = true;
      keymap_write_layers34_ = true;
    }
    if (kind_in_use_ == inst::kKindZone) {
      zone_stride_ = header_.lastZone + 1;
      highest_key_offset_ = header_.keysPerZone * header_.lastZone;
    }
    int32_t shift = header_.rootNote + note_shift_;
    if (shift < 0 || shift > kMaxKey) shift = 0;
    root_shift_ = static_cast<int16_t>(shift);
    // (9 + transpose - root shift) / 120: 12 semitones per 0.1 (1 V per octave), note 9 at 0 V.
    pitch_offset_ = static_cast<float>((root_shift_ - transpose_ - 9) * (-1.0L / 120.0L));
    countdown_.Restart(block_size_);
  }

  void ResetWeights() {
    if (header_.layerCount == 1) {
      layer_mode_ = inst::kLayerModeVelSwitch;
      previous_layer_mode_ = inst::kLayerModeVelSwitch;
    }
    if (layer_mode_ == inst::kLayerModeVelMixingB) return;
    if (layer_mode_ == inst::kLayerModeOverlay) {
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
    for (int32_t k = 0; k < kLayers; ++k) Announce(LayerActivePin(k));
  }

  void enterIdle() {
    ChangeProcessFunction(&Module::processMultiSamplingIdle);
    voices_[0].weight = 1.0f;
    pitch_offset_ = -0.5f;
    voices_[0].rootPitchAdjust = 0.1f;
    Announce(LayerRatePin(0));
    Announce(PN_PITCH_OFFSET_OUT);
    // Downstream modules now hold the idle offset: the working function that takes over
    // announces (and, for a key map, writes) its own offset once, whatever it was before.
    last_announced_offset_ = kOffsetNeverAnnounced;
    Announce(LayerLevelPin(0));
    voices_[0].sampleNumber = header_.firstSample;
    Announce(LayerSamplePin(0));
    countdown_.Restart(block_size_);
    voices_[0].active = 1;
    Announce(LayerActivePin(0));
    for (int32_t k = 1; k < kLayers; ++k) {
      voices_[k].active = 0;
      Announce(LayerActivePin(k));
    }
  }

  // ---- Common frame of the working process functions ----

  // False when this call writes nothing: no block, a block being loaded (kind word 0), or a
  // block whose kind word changed since it was configured, which is configured again and the
  // call handed to the process function that configuration selects.
  bool BlockReady(int32_t offset, int32_t count) {
    if (block_ == nullptr) return false;
    const int32_t kind = LoadKindWord(block_);
    if (kind == inst::kKindNone) {
      configured_kind_word_ = inst::kKindNone;  // the header is rewritten: read it again later
      return false;
    }
    if (kind == configured_kind_word_) return true;
    if (reconfiguring_) return false;
    reconfiguring_ = true;
    applyConfiguration();
    if (configured_kind_word_ == kind) (this->*CurrentProcessFunction())(offset, count);
    reconfiguring_ = false;
    return false;
  }

  bool RisingGate(int32_t offset) {
    uint32_t gate = 0;
    if (gate_buffer_ != nullptr) gate = zq::LoadBits(gate_buffer_ + offset);
    const bool rising = !zq::GateBitsHigh(previous_gate_) && zq::GateBitsHigh(gate);
    if (rising) {
      // The note number: 120 semitones per 1.0 (1 V per octave), note 9 at 0 V, so 69 (A 440 Hz) at 5 V.
      const float pitch = pitch_buffer_ != nullptr ? pitch_buffer_[offset] : 0.0f;
      note_ = static_cast<float>(pitch * 120.0L + 9.0L);
      layer_velocity_ = LayerVelocity(velocity_buffer_ != nullptr ? velocity_buffer_[offset] : 0.0f);
    }
    previous_gate_ = gate;
    return rising;
  }

  bool AnnounceOffsetChange() {
    if (zq::FloatBits(pitch_offset_) == zq::FloatBits(last_announced_offset_)) return false;
    last_announced_offset_ = pitch_offset_;
    Announce(PN_PITCH_OFFSET_OUT);
    return true;
  }

  // Key-range test: a key outside lowKey..highKey turns every layer off and ends the note.
  bool KeyInRange(int32_t key) {
    const bool sounding = key >= header_.lowKey && key <= header_.highKey;
    if (sounding) {
      if (voices_[0].active == 0) {
        voices_[0].active = 1;
        Announce(LayerActivePin(0));
      }
      return true;
    }
    const bool primaryChanged = voices_[0].active != 0;
    if (primaryChanged) {
      voices_[0].active = 0;
      Announce(LayerActivePin(0));
    }
    for (int32_t k = 1; k < kLayers; ++k) {
      const bool was = voices_[k].active != 0;
      voices_[k].active = 0;
      if (layer_mode_ != inst::kLayerModeVelSwitch && (primaryChanged || was)) Announce(LayerActivePin(k));
    }
    return false;
  }

  // "Vel Mixing B": cross-fade between neighbouring layers in equal velocity bands.
  void MixingBWeights() {
    int32_t v = zq::TruncateToInt(layer_velocity_ * 1000.0L);
    v = zq::ClampInt(v, 0, 1000);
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
    const long double upperWeight = u * step;
    for (LayerVoice& voice : voices_) voice.weight = 0.0f;
    voices_[lower].weight = static_cast<float>(1.0L - upperWeight);
    voices_[lower + 1].weight = static_cast<float>(upperWeight);
    Announce(LayerSamplePin(lower));
    Announce(LayerSamplePin(lower + 1));
  }

  void UpdateActiveFromWeights() {
    for (int32_t k = 0; k < kLayers; ++k) {
      const int16_t active = zq::FloatBits(voices_[k].weight) != 0 ? 1 : 0;
      if (active != voices_[k].active) {
        voices_[k].active = active;
        Announce(LayerActivePin(k));
      }
    }
  }

  // ---- Zone instruments ----

  static int16_t ZoneSample(int32_t n) { return ClampToInt16(n, 0, kMaxSampleNumber); }

  void EvaluateZoneNote() {
    const int32_t testKey = zq::RoundTiesEvenToInt(note_);
    int32_t keyOffset = zq::RoundTiesEvenToInt(static_cast<long double>(note_) - root_shift_);
    if (!KeyInRange(testKey)) return;
    keyOffset = zq::ClampInt(keyOffset, 0, highest_key_offset_);
    const int32_t kpz = header_.keysPerZone;
    int32_t z;
    switch (header_.zoneRounding) {
      case 0: z = zq::TruncateToInt(static_cast<long double>(keyOffset) / kpz + 0.5L); break;
      case 1: z = keyOffset / kpz; break;
      case 2: z = (kpz + keyOffset - 1) / kpz; break;
      default: z = keyOffset; break;
    }
    const int32_t first = z + header_.firstSample;
    const bool velocityVolume = VelocityAffectsVolume();
    if (header_.layerCount <= 1) {
      voices_[0].sampleNumber = ZoneSample(first);
      Announce(LayerSamplePin(0));
      if (velocityVolume) ZoneLevelStep();
    } else if (layer_mode_ == inst::kLayerModeVelSwitch) {
      int32_t layer = zq::TruncateToInt(layer_velocity_ * static_cast<long double>(layer_count_factor_));
      layer = zq::ClampInt(layer, 0, header_.layerCount - 1);
      voices_[0].sampleNumber = ZoneSample(first + layer * zone_stride_);
      Announce(LayerSamplePin(0));
      if (velocityVolume) ZoneLevelStep();
    } else if (layer_mode_ == inst::kLayerModeOverlay) {
      ZoneLayerSamples(first);
      for (int32_t k = 0; k < kLayers; ++k) Announce(LayerSamplePin(k));
      UpdateActiveFromWeights();  // layers a note outside the key range turned off sound again
      if (velocityVolume) {
        ZoneLevelStep();
      } else {
        zone_write_ = true;
      }
    } else if (layer_mode_ == inst::kLayerModeVelMixingB) {
      ZoneLayerSamples(first);
      MixingBWeights();
      UpdateActiveFromWeights();
      ZoneLevelStep();
    }

    const long double exponent = static_cast<long double>(kpz) * z / 12.0L;
    const float divisor =  // the power correctly rounded to double: the same in every build
        static_cast<float>(header_.baseRate / static_cast<long double>(zq::Exp2Double(static_cast<double>(exponent))));
    const int32_t layersWithRates = layer_mode_ == inst::kLayerModeVelSwitch ? 1 : kLayers;
    for (int32_t k = 0; k < layersWithRates; ++k) {
      const int32_t n = voices_[k].sampleNumber;
      voices_[k].rootPitchAdjust = static_cast<float>(static_cast<long double>(divisor) * header_.rateBySample[n]);
      voices_[k].panBits = zq::LoadBits(&header_.panBySample[n]);
    }
    Announce(LayerRatePin(0));
    Announce(LayerPanPin(0));
    for (int32_t k = 1; k < layersWithRates; ++k) Announce(LayerRatePin(k));
    for (int32_t k = 1; k < layersWithRates; ++k) Announce(LayerPanPin(k));
  }

  void ZoneLayerSamples(int32_t first) {
    int32_t n = ZoneSample(first);
    voices_[0].sampleNumber = static_cast<int16_t>(n);
    for (int32_t k = 1; k < kLayers; ++k) {
      n = ZoneSample(n + zone_stride_);
      voices_[k].sampleNumber = static_cast<int16_t>(n);
    }
  }

  void ZoneLevelStep() {
    zone_write_ = true;
    Announce(LayerLevelPin(0));
    if (layer_mode_ != inst::kLayerModeVelSwitch)
      for (int32_t k = 1; k < kLayers; ++k) Announce(LayerLevelPin(k));
  }

  float ZoneLevel(int32_t k) const {
    if (!VelocityAffectsVolume()) return voices_[k].weight;
    return voices_[k].weight * cached_velocity_;
  }

  // ---- Key-map instruments ----

  // Pan and level scale, rate factor, and effect sends of one layer voice from a map layer at a key.
  void LoadPanAndLevel(int32_t k, int32_t mapLayer, int32_t key) {
    const inst::LayerKeyMap& map = *header_.keyMap;
    voices_[k].panBits = zq::FloatBits(PanValue(map.at(mapLayer, inst::kRowPan, key)));
    voices_[k].levelScale = RowValue(map.at(mapLayer, inst::kRowLevel, key), 0.01L);
  }
  void LoadRate(int32_t k, int32_t mapLayer, int32_t key) {
    voices_[k].rootPitchAdjust =
        static_cast<float>(static_cast<long double>(header_.baseRate) * header_.rateByKey[mapLayer][key]);
  }
  void LoadSends(int32_t k, int32_t mapLayer, int32_t key) {
    const inst::LayerKeyMap& map = *header_.keyMap;
    voices_[k].fxSendA = RowValue(map.at(mapLayer, inst::kRowSendA, key), 0.01L);
    voices_[k].fxSendB = RowValue(map.at(mapLayer, inst::kRowSendB, key), 0.01L);
    Announce(LayerSendPin(k, 0));
    Announce(LayerSendPin(k, 1));
  }

  // One layer voice in full: Level, Root Pitch Adjust and Pan/Balance announced, then the sends.
  void LoadKeyMapVoice(int32_t k, int32_t mapLayer, int32_t key, bool sends) {
    LoadPanAndLevel(k, mapLayer, key);
    LoadRate(k, mapLayer, key);
    Announce(LayerLevelPin(k));
    Announce(LayerRatePin(k));
    Announce(LayerPanPin(k));
    if (sends) LoadSends(k, mapLayer, key);
  }

  void EvaluateKeyMapNote() {
    const int32_t key = zq::RoundTiesEvenToInt(static_cast<long double>(note_) - note_shift_);
    if (!KeyInRange(key)) return;  // lowKey..highKey lie within 0..127
    const inst::LayerKeyMap& map = *header_.keyMap;
    int32_t layer = 0;
    if (header_.layerCount <= 1) {
      voices_[0].sampleNumber = map.at(0, inst::kRowSample, key);
      Announce(LayerSamplePin(0));
    } else if (layer_mode_ == inst::kLayerModeVelSwitch) {
      layer = zq::TruncateToInt(layer_velocity_ * static_cast<long double>(layer_count_factor_));
      layer = zq::ClampInt(layer, 0, kMaxMapLayer);
      voices_[0].sampleNumber = map.at(layer, inst::kRowSample, key);
      Announce(LayerSamplePin(0));
    } else if (layer_mode_ == inst::kLayerModeOverlay) {
      for (int32_t k = 0; k < kLayers; ++k) voices_[k].sampleNumber = map.at(k, inst::kRowSample, key);
      for (int32_t k = 0; k < kLayers; ++k) Announce(LayerSamplePin(k));
      UpdateActiveFromWeights();  // layers a note outside the key range turned off sound again
    } else if (layer_mode_ == inst::kLayerModeVelMixingA) {
      const float f = static_cast<float>((header_.layerCount - 1) * static_cast<long double>(layer_velocity_));
      const int32_t i = zq::TruncateToInt(f);
      const float fraction = static_cast<float>(static_cast<long double>(f) - i);
      layer = zq::ClampInt(i, 0, kMaxMapLayer);
      voices_[0].sampleNumber = map.at(layer, inst::kRowSample, key);
      voices_[1].sampleNumber = map.at(zq::ClampInt(layer + 1, 0, kMaxMapLayer), inst::kRowSample, key);
      voices_[1].weight = fraction;
      voices_[0].weight = static_cast<float>(1.0L - fraction);
      voices_[2].weight = 0.0f;
      voices_[3].weight = 0.0f;
      Announce(LayerSamplePin(0));
      Announce(LayerSamplePin(1));
      UpdateActiveFromWeights();
    } else if (layer_mode_ == inst::kLayerModeVelMixingB) {
      for (int32_t k = 0; k < kLayers; ++k) voices_[k].sampleNumber = map.at(k, inst::kRowSample, key);
      MixingBWeights();
      UpdateActiveFromWeights();
    }

    LoadKeyMapVoice(0, layer, key, send_primary_);
    if (header_.layerCount <= 1 || layer_mode_ == inst::kLayerModeVelSwitch) return;
    if (layer_mode_ == inst::kLayerModeVelMixingA) {
      keymap_write_layers12_ = true;
      LoadKeyMapVoice(1, zq::ClampInt(layer + 1, 0, kMaxMapLayer), key, send_layer2_);
      return;
    }
    // Layers 2 to 4 from the three map layers above: levels and pans, then rates, then sends.
    keymap_write_layers12_ = true;
    keymap_write_layers34_ = true;
    int32_t mapLayers[kLayers] = {};
    for (int32_t k = 1; k < kLayers; ++k) {
      mapLayers[k] = zq::ClampInt(layer + k, 0, kMaxMapLayer);
      LoadPanAndLevel(k, mapLayers[k], key);
    }
    for (int32_t k = 1; k < kLayers; ++k) Announce(LayerLevelPin(k));
    for (int32_t k = 1; k < kLayers; ++k) Announce(LayerPanPin(k));
    for (int32_t k = 1; k < kLayers; ++k) LoadRate(k, mapLayers[k], key);
    for (int32_t k = 1; k < kLayers; ++k) Announce(LayerRatePin(k));
    if (send_layer2_) LoadSends(1, mapLayers[1], key);
    if (send_layers34_) {
      LoadSends(2, mapLayers[2], key);
      LoadSends(3, mapLayers[3], key);
    }
  }

  float KeyMapLevel(int32_t k) const {
    const LayerVoice& voice = voices_[k];
    long double level = static_cast<long double>(voice.weight) * voice.levelScale;
    if (VelocityAffectsVolume()) level *= cached_velocity_;
    return static_cast<float>(level);
  }

  void WriteKeyMapVoice(int32_t k, int32_t offset, int32_t count, bool sends) {
    Fill(rate_out_[k], offset, count, voices_[k].rootPitchAdjust);
    Fill(level_out_[k], offset, count, KeyMapLevel(k));
    FillBits(pan_out_[k], offset, count, voices_[k].panBits);
    if (sends) {
      Fill(send_a_out_[k], offset, count, voices_[k].fxSendA);
      Fill(send_b_out_[k], offset, count, voices_[k].fxSendB);
    }
  }

  // ---- Pin variables ----
  float* instrument_link_buffer_ = nullptr;
  float* user_link_buffer_ = nullptr;
  float* gate_buffer_ = nullptr;
  float* pitch_buffer_ = nullptr;
  float* velocity_buffer_ = nullptr;
  float* pitch_offset_out_ = nullptr;
  float* rate_out_[kLayers] = {};  // the layers' Root Pitch Adjust outputs
  float* level_out_[kLayers] = {};
  float* pan_out_[kLayers] = {};
  float* send_a_out_[kLayers] = {};
  float* send_b_out_[kLayers] = {};
  int16_t instrument_layer_mode_ = 0;
  int16_t parameters_ = 0;
  int16_t transpose_ = 0;
  int16_t note_shift_ = 0;
  int16_t velocity_volume_ = 0;
  int16_t active_ = 0;
  int16_t fx_active_ = 0;
  LayerVoice voices_[kLayers];

  // ---- State ----
  int32_t block_size_ = 1024;
  bool instrument_link_connected_ = false;
  bool user_link_connected_ = false;
  uint32_t instrument_link_ = 0;
  uint32_t user_link_ = 0;
  Source source_ = Source::kUser;
  const inst::InstrumentBlock* block_ = nullptr;
  int32_t configured_kind_word_ = 0;  // the block's kind word when its header was last read
  bool reconfiguring_ = false;
  int32_t kind_in_use_ = 0;
  int32_t previous_kind_ = -3;
  HeaderCopy header_;
  int16_t layer_mode_ = 0;
  int16_t previous_layer_count_ = -2;
  int16_t previous_layer_mode_ = -2;
  float layer_count_factor_ = 0.0f;
  int32_t zone_stride_ = 1;
  int32_t highest_key_offset_ = 0;
  int16_t root_shift_ = 0;
  float pitch_offset_ = -0.5f;
  float last_announced_offset_ = kOffsetNeverAnnounced;
  uint32_t previous_gate_ = zq::GateEdge::kMinusOne;
  float note_ = 0.0f;
  float layer_velocity_ = 0.0f;
  float cached_velocity_ = 0.0f;
  bool send_connected_primary_ = false;
  bool send_connected_layer2_ = false;
  bool send_connected_layers12_ = false;
  bool send_connected_layers34_ = false;
  bool send_primary_ = false;
  bool send_layer2_ = false;
  bool send_layers12_ = false;
  bool send_layers34_ = false;
  bool zone_write_ = true;
  bool keymap_write_layers12_ = false;
  bool keymap_write_layers34_ = false;
  bool keymap_write_offset_ = false;
  zq::SleepCountdown countdown_;
  uint32_t event_clock_ = 0;
};

Module::PinTable::PinTable() : rows{
    zq::Bind<DT_FSAMPLE, &Module::instrument_link_buffer_>("< ZQ_Instrument Link", DR_INPUT, "", ""),
    zq::Bind<DT_CHOICE, &Module::instrument_layer_mode_>("< ZQ_Instrument Layer Mode", DR_INPUT, "0",
                                                          "Instrument=-1,Vel Switch,Vel Mixing A=3,Vel Mixing B=1,Overlay=2"),
    zq::Bind<DT_FSAMPLE, &Module::user_link_buffer_>("< ZQ_USER_Multi_Sampling Link", DR_INPUT, "", ""),
    zq::Bind<DT_CHOICE, &Module::parameters_>("Multi Sampling Parameters", DR_INPUT, "", "User,Instrument"),
    zq::Bind<DT_CHOICE, &Module::transpose_>("Pitch Transpose (semi)", DR_INPUT, "0", SemitoneList(), IO_HOST_OPTION),
    zq::Bind<DT_CHOICE, &Module::note_shift_>("Note Shift (semi)", DR_INPUT, "0", SemitoneList(), IO_HOST_OPTION),
    zq::Bind<DT_FSAMPLE, &Module::gate_buffer_>("Midi_to_CV:Gate", DR_INPUT, "", ""),
    zq::Bind<DT_FSAMPLE, &Module::pitch_buffer_>("Pitch", DR_INPUT, "", ""),
    zq::Bind<DT_FSAMPLE, &Module::velocity_buffer_>("Velocity (Layer Switch/Mix)", DR_INPUT, "", ""),
    zq::Bind<DT_CHOICE, &Module::velocity_volume_>("Velocity affects Volume?", DR_INPUT, "0", kOffOn),
    zq::Bind<DT_FSAMPLE, &Module::pitch_offset_out_>("Pitch/Root Offset:Out", DR_OUT, "", ""),
    zq::BindElementField<DT_CHOICE, &Module::voices_, &LayerVoice::active>(0, "Primary Active", DR_OUT, "1", kOffOn),
    zq::BindElementField<DT_CHOICE, &Module::voices_, &LayerVoice::sampleNumber>(0, "Primary Sample #", DR_OUT, "", "",
                                                                                IO_HOST_OPTION),
    zq::BindElement<DT_FSAMPLE, &Module::rate_out_>(0, "Primary Root Pitch Adjust", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::level_out_>(0, "Primary Level", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::pan_out_>(0, "Primary Pan/Balance", DR_OUT, "", ""),
    zq::BindElementField<DT_CHOICE, &Module::voices_, &LayerVoice::active>(1, "Layer 2 Active", DR_OUT, "0", kOffOn),
    zq::BindElementField<DT_CHOICE, &Module::voices_, &LayerVoice::sampleNumber>(1, "Layer 2 Sample #", DR_OUT, "", "",
                                                                                IO_HOST_OPTION),
    zq::BindElement<DT_FSAMPLE, &Module::rate_out_>(1, "Layer 2 Root Pitch Adjust", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::level_out_>(1, "Layer 2 Level", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::pan_out_>(1, "Layer 2 Pan/Balance", DR_OUT, "", ""),
    zq::BindElementField<DT_CHOICE, &Module::voices_, &LayerVoice::active>(2, "Layer 3 Active", DR_OUT, "0", kOffOn),
    zq::BindElementField<DT_CHOICE, &Module::voices_, &LayerVoice::sampleNumber>(2, "Layer 3 Sample #", DR_OUT, "", "",
                                                                                IO_HOST_OPTION),
    zq::BindElement<DT_FSAMPLE, &Module::rate_out_>(2, "Layer 3 Root Pitch Adjust", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::level_out_>(2, "Layer 3 Level", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::pan_out_>(2, "Layer 3 Pan/Balance", DR_OUT, "", ""),
    zq::BindElementField<DT_CHOICE, &Module::voices_, &LayerVoice::active>(3, "Layer 4 Active", DR_OUT, "0", kOffOn),
    zq::BindElementField<DT_CHOICE, &Module::voices_, &LayerVoice::sampleNumber>(3, "Layer 4 Sample #", DR_OUT, "", "",
                                                                                IO_HOST_OPTION),
    zq::BindElement<DT_FSAMPLE, &Module::rate_out_>(3, "Layer 4 Root Pitch Adjust", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::level_out_>(3, "Layer 4 Level", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::pan_out_>(3, "Layer 4 Pan/Balance", DR_OUT, "", ""),
    zq::Bind<DT_CHOICE, &Module::active_>("Active", DR_INPUT, "0", kOffOn),
    zq::Bind<DT_CHOICE, &Module::fx_active_>("FX Send Levels Active?", DR_INPUT, "0", kOffOn),
    zq::BindElement<DT_FSAMPLE, &Module::send_a_out_>(0, "Primary FX Send Lev:A", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::send_b_out_>(0, "Primary FX Send Lev:B", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::send_a_out_>(1, "Layer 2 FX Send Lev:A", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::send_b_out_>(1, "Layer 2 FX Send Lev:B", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::send_a_out_>(2, "Layer 3 FX Send Lev:A", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::send_b_out_>(2, "Layer 3 FX Send Lev:B", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::send_a_out_>(3, "Layer 4 FX Send Lev:A", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::send_b_out_>(3, "Layer 4 FX Send Lev:B", DR_OUT, "", ""),
} {}

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, fillDescription)
