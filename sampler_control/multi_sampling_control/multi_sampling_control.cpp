// ZQ_Multi_Sampling_Control_SYS2: turns gate, pitch and velocity into four layer voices (sample
// number, rate factor, level, pan, effect sends) from the loader's instrument block or a user block.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/gui_module.h"
#include "common/instrument/layout.h"
#include "common/link_pin.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/pin_binding.h"
#include "common/signal.h"
#include "common/sleep_countdown.h"
#include "sampler_control/multi_sampling_control/layer_voices.h"

namespace {

namespace inst = zq::instrument;

using zq::sampler::kLayers;
using zq::sampler::LayerVoice;

// Each layer's pins: Active, Sample #, Root Pitch Adjust, Level, Pan; and its two FX sends, A and B.
constexpr int32_t kLayerPins = 5;
constexpr int32_t kSendPins = 2;

// The order is that of the rows in PinTable, which are filled by position, so a pin added here
// needs its row at the same place. With four layers PN_ACTIVE is 11 + 5 * 4 = 31, PN_FX_FIRST is
// 33 and PN_COUNT is 33 + 2 * 4 = 41.
enum PinIndex : int32_t {
  PN_INSTRUMENT_LINK = 0,
  PN_INSTRUMENT_LAYER_MODE,
  PN_USER_LINK,
  PN_PARAMETERS,
  PN_TRANSPOSE,
  PN_NOTE_SHIFT,
  PN_GATE,
  PN_PITCH,
  PN_VELOCITY,
  PN_VELOCITY_VOLUME,
  PN_PITCH_OFFSET_OUT,
  PN_LAYER_FIRST,  // the layers' pins, layer by layer
  PN_ACTIVE = PN_LAYER_FIRST + kLayerPins * kLayers,
  PN_FX_ACTIVE,
  PN_FX_FIRST,  // the sends, layer by layer
  PN_COUNT = PN_FX_FIRST + kSendPins * kLayers
};
static_assert(PN_ACTIVE == 31 && PN_COUNT == 41, "the pin numbers stored patches use");
// Layers count from 0, so k = 2 is the layer whose pins are titled "Layer 3": its Active pin is 11
// + 5 * 2 = 21 and its Pan pin 25. Its second send is 33 + 2 * 2 + 1 = 38.
constexpr int32_t LayerActivePin(int32_t k) { return PN_LAYER_FIRST + kLayerPins * k; }
constexpr int32_t LayerSamplePin(int32_t k) { return LayerActivePin(k) + 1; }
constexpr int32_t LayerRatePin(int32_t k) { return LayerActivePin(k) + 2; }
constexpr int32_t LayerLevelPin(int32_t k) { return LayerActivePin(k) + 3; }
constexpr int32_t LayerPanPin(int32_t k) { return LayerActivePin(k) + 4; }
constexpr int32_t LayerSendPin(int32_t k, int32_t send) { return PN_FX_FIRST + kSendPins * k + send; }

// "Multi Sampling Parameters" items: where the header is read from.
enum class Source : int16_t { kUser = 0, kInstrument = 1 };
// The "Instrument" item of "< ZQ_Instrument Layer Mode": the header's own layer mode.
constexpr int16_t kLayerModeFromInstrument = -1;

// "-48 (-4 Oct)=-48,-47,...,0,+1,...,+48 (+4 Oct)": the 97 semitone values, built once.
const char* SemitoneList() {
  // The finished list takes 443 characters plus the terminator, well inside the 1024 of the
  // buffer. A wider semitone range or longer item texts must keep within it, because the remaining
  // size below is an unsigned difference.
  struct Builder {
    char text[1024];
    Builder() {
      size_t used = 0;
      for (int32_t v = -48; v <= 48; ++v) {
        char item[32];
        const char* sign = v > 0 ? "+" : "";
        // The remainder of a negative multiple is 0 as well, so both sides get their octave text:
        // -24 becomes "-24 (-2 Oct)" and 24 becomes "+24 (+2 Oct)". Zero is a multiple too, and is
        // kept out so that it stays a plain "0".
        if (v != 0 && v % 12 == 0) {
          std::snprintf(item, sizeof item, "%s%d (%s%d Oct)", sign, v, sign, v / 12);
        } else {
          std::snprintf(item, sizeof item, "%s%d", sign, v);
        }
        // Only the first item carries an explicit value; the later ones count up from it by their
        // place in the list, so no semitone may be skipped or reordered.
        const int written =
            std::snprintf(text + used, sizeof text - used, "%s%s%s", v > -48 ? "," : "", item, v == -48 ? "=-48" : "");
        used += static_cast<size_t>(written);
      }
    }
  };
  // A function-local static is built on the first call and lives until the program ends, so both
  // semitone pins can be given the same pointer.
  static const Builder list;
  return list.text;
}

const char* const kOffOn = "OFF,ON";

const zq::Description kDescription = {"ZQ_Multi_Sampling_Control_SYS2", "Multi_Sample_Control_SYS2_ZQ2008",
                                      "Multi-Sampling Multi-Layer Control SYSTEM_2\n"
                                      "Ver:2.90\n"
                                      "\n"
                                      "Allows Multi-sampling control with ZQ_Sample players"};

// Pin events store settings and call applyConfiguration(), which reads the header of the selected
// block and selects one of the three process functions. The two working functions check the block
// with BlockReady(), take a note from the buffers and leave the layer arithmetic to layers_, which
// reports changed outputs back through Changed(). The sleep countdown is started again by each
// configuration and each change to idle.
class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE_BUILT(Module, PinTable);

  void Startup() override {
    SEModule_base::Startup();
    block_size_ = CurrentBlockSize();
    instrument_link_connected_ = Connected(PN_INSTRUMENT_LINK);
    user_link_connected_ = Connected(PN_USER_LINK);
    instrument_link_ = 0;
    user_link_ = 0;
    block_ = nullptr;
    configured_kind_word_ = 0;
    layers_.Reset();
    gate_.Reset();
    cached_velocity_ = 0.0f;
    countdown_.Restart(block_size_);
    // Must follow the two connection flags above, which SelectableSource() consults to replace a
    // source that has no link.
    source_ = SelectableSource(parameters_);

    // Layers 1 and 2 are tracked separately, layers 3 and 4 only as a pair: one connected send on
    // layer 4 marks both. Either send of a layer is enough to mark it.
    send_connected_.primary = Connected(LayerSendPin(0, 0)) || Connected(LayerSendPin(0, 1));
    send_connected_.layer2 = Connected(LayerSendPin(1, 0)) || Connected(LayerSendPin(1, 1));
    send_connected_.layers12 = send_connected_.primary || send_connected_.layer2;
    send_connected_.layers34 = Connected(LayerSendPin(2, 0)) || Connected(LayerSendPin(2, 1)) ||
                               Connected(LayerSendPin(3, 0)) || Connected(LayerSendPin(3, 1));
    // No send is written until an event of "FX Send Levels Active?" finds it ON.
    SwitchSends(false);
  }

  void OnPinStatus(SEPin* pin) override {
    // Taken before anything else, since the configuration below can announce outputs, and
    // Announce() stamps them with this clock.
    event_clock_ = SampleClock();
    switch (pin->getIndex()) {
      case PN_INSTRUMENT_LINK:
        instrument_link_ = zq::ReadLinkAddress(pin, instrument_link_connected_);
        // The layout is forgotten only when this link belongs to the source in use. An address
        // arriving for the other source is merely stored, and the configuration that follows still
        // uses the block of the current one.
        if (source_ == Source::kInstrument) layers_.ForgetLayout();
        applyConfiguration();
        break;
      case PN_INSTRUMENT_LAYER_MODE:
        if (source_ == Source::kInstrument) layers_.ForgetLayout();
        applyConfiguration();
        break;
      case PN_USER_LINK:
        user_link_ = zq::ReadLinkAddress(pin, user_link_connected_);
        if (source_ == Source::kUser) layers_.ForgetLayout();
        applyConfiguration();
        break;
      case PN_PARAMETERS:
        source_ = SelectableSource(parameters_);
        layers_.ForgetLayout();
        applyConfiguration();
        break;
      case PN_GATE:
        // A gate going up reads the header again and restarts the countdown, so the module keeps
        // running long enough to play the note. A falling gate changes nothing here. The note
        // itself is started in NoteAt(), from the gate buffer.
        if (pin->CurrentSample() > 0.0f) applyConfiguration();
        break;
      // Nothing to prepare: the pitch is taken from its buffer when a note starts.
      case PN_PITCH: break;
      case PN_VELOCITY: {
        const float velocity = pin->CurrentSample();
        cached_velocity_ = std::isnan(velocity) ? 0.0f : velocity;  // a NaN level would reach the audio
        break;
      }
      case PN_VELOCITY_VOLUME:
        layers_.ForgetLayout();
        applyConfiguration();
        break;
      case PN_ACTIVE:
        // The edge detector starts over whether the module is switched on or off, so the gate
        // state from before the switch does not carry over.
        gate_.Reset();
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
          // The last write must come before the switch, over a full block: afterwards sends_ is
          // empty, and Settings() passes that on to the working functions.
          layers_.WriteSendsOfOne(block_size_, *this);
          SwitchSends(false);
        }
        break;
      // Transpose and note shift arrive here. The configuration runs again with the new values,
      // but without forgetting the layout first.
      default: applyConfiguration(); break;
    }
  }

  // ---- Process functions ----

  void processMultiSamplingIdle(int32_t offset, int32_t count) {
    // The result is not needed, because CountDown() requests the sleep itself and idling has no
    // further writes to stop.
    CountDown(count);
    layers_.WriteIdle(offset, count);
  }

  void processZoneInstrument(int32_t offset, int32_t count) {
    // On false the countdown of this call is left alone as well, so the module does not fall
    // asleep while it waits for a block to finish loading.
    if (!BlockReady(offset, count)) return;
    layers_.ProcessZone(NoteAt(offset), Settings(), offset, count, *this);
    // The writes are stopped only after this call has filled its samples, in the same call that
    // requests the sleep. A later configuration restarts the countdown.
    if (CountDown(count)) layers_.StopZoneWrites();
  }

  void processKeyMapInstrument(int32_t offset, int32_t count) {
    // Also serves the user block, whatever its kind word says; see applyConfiguration().
    if (!BlockReady(offset, count)) return;
    layers_.ProcessKeyMap(NoteAt(offset), Settings(), offset, count, *this);
    if (CountDown(count)) layers_.StopKeyMapWrites();
  }

  // The layer computation's listener: every output it changes is announced at once.
  void Changed(zq::sampler::LayerOutput output, int32_t k) { Announce(PinOf(output, k)); }

 private:
  using LayerOutput = zq::sampler::LayerOutput;

  // ---- Pins ----
  // The pin rows, built at first use: the semitone list is.
  struct PinTable {
    zq::BoundPin<Module> rows[PN_COUNT];
    PinTable();
  };

  // Translates an output of the layer computation to its pin number. The pitch offset is a single
  // pin shared by the layers, so it leaves the switch and k is ignored.
  static int32_t PinOf(LayerOutput output, int32_t k) {
    switch (output) {
      case LayerOutput::kActive: return LayerActivePin(k);
      case LayerOutput::kSampleNumber: return LayerSamplePin(k);
      case LayerOutput::kRootPitchAdjust: return LayerRatePin(k);
      case LayerOutput::kLevel: return LayerLevelPin(k);
      case LayerOutput::kPan: return LayerPanPin(k);
      case LayerOutput::kSendA: return LayerSendPin(k, 0);
      case LayerOutput::kSendB: return LayerSendPin(k, 1);
      case LayerOutput::kPitchOffset: break;
    }
    return PN_PITCH_OFFSET_OUT;
  }

  bool Connected(int32_t index) {
    SEPin* pin = PinAt(index);
    return pin != nullptr && pin->HasConnection();
  }
  bool Active() const { return active_ != 0; }

  // The module's copy of "Multi Sampling Parameters": a source whose link was not connected at
  // Startup is replaced by the other one.
  Source SelectableSource(int16_t value) const {
    // Any stored value other than "User" counts as "Instrument". The replacement below is made at
    // most once: with "User" chosen and only the instrument link connected, the result is the
    // instrument; the else keeps it from being swapped back.
    Source source = value == zq::ChoiceValue(Source::kUser) ? Source::kUser : Source::kInstrument;
    if (source == Source::kInstrument && !instrument_link_connected_)
      source = Source::kUser;
    else if (source == Source::kUser && !user_link_connected_)
      source = Source::kInstrument;
    return source;
  }

  // "FX Send Levels Active?": ON writes the sends whose outputs are connected.
  void SwitchSends(bool on) { sends_ = on ? send_connected_ : zq::sampler::EffectSends(); }

  // Every announcement carries the clock of the most recent pin event.
  void Announce(int32_t index) { HostRequest(HR_PIN_STATUS, index, PIN_ONE_CHANGE, ClockToPointer(event_clock_)); }

  // Counts down; true (and HR_SLEEP) once the countdown has run out.
  bool CountDown(int32_t count) {
    // The countdown moves by the samples of the call, so sleep depends on samples processed and
    // not on the number of calls.
    if (!countdown_.CountDown(count)) return false;
    HostRequest(HR_SLEEP);
    return true;
  }

  // What the working functions read at a call: a note on a rising first gate sample, with the
  // first samples of "Pitch" and the velocity input; the settings.
  zq::sampler::NoteOn NoteAt(int32_t offset) {
    static const float kNoGate = 0.0f;
    zq::sampler::NoteOn note;
    // Advances the edge detector, so it must run exactly once per working call. An unassigned gate
    // buffer is read as a gate of 0, which starts no note.
    note.rising = gate_.Rising(gate_buffer_ != nullptr ? gate_buffer_ + offset : &kNoGate);
    // Pitch and velocity are sampled at the start of a note only; on other calls the note keeps
    // its default values and changes later in the buffers have no effect through it.
    if (note.rising) {
      note.pitch = pitch_buffer_ != nullptr ? pitch_buffer_[offset] : 0.0f;
      note.velocity = velocity_buffer_ != nullptr ? velocity_buffer_[offset] : 0.0f;
    }
    return note;
  }
  zq::sampler::CallSettings Settings() const {
    zq::sampler::CallSettings settings;
    settings.note_shift = note_shift_;
    settings.velocity_volume = velocity_volume_ != 0;
    // This is the velocity of the latest pin event, distinct from the one NoteAt() samples at the
    // rising gate.
    settings.cached_velocity = cached_velocity_;
    settings.sends = sends_;
    return settings;
  }

  // ---- Configuration ----

  static int32_t LoadKindWord(const inst::InstrumentBlock* block) {
    // The acquire order keeps the header reads that follow from being moved ahead of the kind
    // word, so the kind is known before the data it describes is read.
    return __atomic_load_n(&block->kind, __ATOMIC_ACQUIRE);
  }

  // Reads the selected block and puts the matching process function in place. While the module is
  // off it returns at once, since the "Active" event has already entered idle and will call here
  // again when switched on.
  void applyConfiguration() {
    if (!Active()) return;
    const uint32_t address = source_ == Source::kInstrument ? instrument_link_ : user_link_;
    if (address == 0) {
      enterIdle();
      return;
    }
    block_ = reinterpret_cast<const inst::InstrumentBlock*>(static_cast<uintptr_t>(address));
    // Remembered for BlockReady(). If the word is still 0 at this point, no working call writes
    // anything until it changes, and the change then brings a new configuration with the finished
    // header.
    configured_kind_word_ = LoadKindWord(block_);
    // The kind word decides only for the instrument source. A user block is read as a key map in
    // any case, as is an instrument block of any other kind.
    if (source_ == Source::kInstrument && configured_kind_word_ == inst::kKindZone) {
      layers_.ReadZoneHeader(block_->header.zone);
      ChangeProcessFunction(&Module::processZoneInstrument);
    } else {
      layers_.ReadKeyMapHeader(block_->header.keyMap);
      ChangeProcessFunction(&Module::processKeyMapInstrument);
    }
    const int16_t header_mode = layers_.header().layerMode;
    int16_t mode = header_mode;
    // The pin overrides the header for the instrument source alone. With a header mode of 2, the
    // pin at -1 gives 2 and the pin at 3 gives 3; for a user block the header's 2 stands whatever
    // the pin says.
    if (source_ == Source::kInstrument && instrument_layer_mode_ != kLayerModeFromInstrument) {
      mode = instrument_layer_mode_;
    }
    layers_.Configure(mode, note_shift_, transpose_, block_size_, *this);
    // Restarted last, so that the outputs just configured are written for a while before the
    // module sleeps.
    countdown_.Restart(block_size_);
  }

  // Used when the module is switched off and when the selected link has no address. The countdown
  // lets the idle function fill the output buffers before sleep.
  void enterIdle() {
    ChangeProcessFunction(&Module::processMultiSamplingIdle);
    layers_.EnterIdle(*this);
    countdown_.Restart(block_size_);
  }

  // ---- Common frame of the working process functions ----

  // False when this call writes nothing: no block, a block being loaded (kind word 0), or a
  // block whose kind word changed since it was configured, which is configured again and the
  // call handed to the process function that configuration selects.
  bool BlockReady(int32_t offset, int32_t count) {
    if (block_ == nullptr) return false;
    const int32_t kind = LoadKindWord(block_);
    if (kind == inst::kKindNone) {
      // Without this a reload of the same kind would go unnoticed: zone, then 0, then zone again
      // would compare equal to the remembered zone, and the old header values would stay in use.
      configured_kind_word_ = inst::kKindNone;  // the header is rewritten: read it again later
      return false;
    }
    if (kind == configured_kind_word_) return true;
    // The process function called below comes back through here. If the kind word has changed yet
    // again by then, that inner call gives up instead of configuring recursively.
    if (reconfiguring_) return false;
    reconfiguring_ = true;
    applyConfiguration();
    // Equal only if the configuration really read the block in the state seen above. If it
    // returned early or the word moved on meanwhile, this call writes nothing and the next one
    // tries again.
    if (configured_kind_word_ == kind) (this->*CurrentProcessFunction())(offset, count);
    reconfiguring_ = false;
    // False even after a successful inner call, which has already written the samples and counted
    // them down; the outer function must not do either a second time.
    return false;
  }

  // ---- Pin variables ----
  float* instrument_link_buffer_ = nullptr;
  float* user_link_buffer_ = nullptr;
  float* gate_buffer_ = nullptr;
  float* pitch_buffer_ = nullptr;
  float* velocity_buffer_ = nullptr;
  // layers_ receives the addresses of these output pointers, not their values, so it follows
  // whatever buffers are assigned to them later.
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
  LayerVoice voices_[kLayers];  // the Active and Sample # outputs' variables

  // ---- State ----
  zq::sampler::LayerVoices<Module> layers_{
      voices_, {&pitch_offset_out_, rate_out_, level_out_, pan_out_, send_a_out_, send_b_out_}};
  int32_t block_size_ = 1024;
  bool instrument_link_connected_ = false;
  bool user_link_connected_ = false;
  uint32_t instrument_link_ = 0;
  uint32_t user_link_ = 0;
  // The source actually used, which differs from parameters_ when the chosen link was not
  // connected.
  Source source_ = Source::kUser;
  // Points into memory this class neither allocates nor frees. It is set by applyConfiguration()
  // and read again by each working call.
  const inst::InstrumentBlock* block_ = nullptr;
  int32_t configured_kind_word_ = 0;  // the block's kind word when its header was last read
  bool reconfiguring_ = false;
  zq::GateEdge gate_;
  float cached_velocity_ = 0.0f;
  zq::sampler::EffectSends send_connected_;  // the layers whose effect-send outputs were connected at Startup
  zq::sampler::EffectSends sends_;           // the layers whose sends are written
  zq::SleepCountdown countdown_;
  uint32_t event_clock_ = 0;
};

// The rows stand in the order of PinIndex. "Primary" is layer index 0 and "Layer 2" index 1, so
// the titles run one ahead of the indices. In the layer mode list "Vel Switch" follows -1 and so
// has the value 0.
Module::PinTable::PinTable()
    : rows{
          zq::Bind<DT_FSAMPLE, &Module::instrument_link_buffer_>("< ZQ_Instrument Link", DR_INPUT, "", ""),
          zq::Bind<DT_CHOICE, &Module::instrument_layer_mode_>(
              "< ZQ_Instrument Layer Mode", DR_INPUT, "0",
              "Instrument=-1,Vel Switch,Vel Mixing A=3,Vel Mixing B=1,Overlay=2"),
          zq::Bind<DT_FSAMPLE, &Module::user_link_buffer_>("< ZQ_USER_Multi_Sampling Link", DR_INPUT, "", ""),
          zq::Bind<DT_CHOICE, &Module::parameters_>("Multi Sampling Parameters", DR_INPUT, "", "User,Instrument"),
          zq::Bind<DT_CHOICE, &Module::transpose_>("Pitch Transpose (semi)", DR_INPUT, "0", SemitoneList(),
                                                   IO_HOST_OPTION),
          zq::Bind<DT_CHOICE, &Module::note_shift_>("Note Shift (semi)", DR_INPUT, "0", SemitoneList(), IO_HOST_OPTION),
          zq::Bind<DT_FSAMPLE, &Module::gate_buffer_>("Midi_to_CV:Gate", DR_INPUT, "", ""),
          zq::Bind<DT_FSAMPLE, &Module::pitch_buffer_>("Pitch", DR_INPUT, "", ""),
          zq::Bind<DT_FSAMPLE, &Module::velocity_buffer_>("Velocity (Layer Switch/Mix)", DR_INPUT, "", ""),
          zq::Bind<DT_CHOICE, &Module::velocity_volume_>("Velocity affects Volume?", DR_INPUT, "0", kOffOn),
          zq::Bind<DT_FSAMPLE, &Module::pitch_offset_out_>("Pitch/Root Offset:Out", DR_OUT, "", ""),
          zq::BindElementField<DT_CHOICE, &Module::voices_, &LayerVoice::active>(0, "Primary Active", DR_OUT, "1",
                                                                                 kOffOn),
          zq::BindElementField<DT_CHOICE, &Module::voices_, &LayerVoice::sampleNumber>(0, "Primary Sample #", DR_OUT,
                                                                                       "", "", IO_HOST_OPTION),
          zq::BindElement<DT_FSAMPLE, &Module::rate_out_>(0, "Primary Root Pitch Adjust", DR_OUT, "", ""),
          zq::BindElement<DT_FSAMPLE, &Module::level_out_>(0, "Primary Level", DR_OUT, "", ""),
          zq::BindElement<DT_FSAMPLE, &Module::pan_out_>(0, "Primary Pan/Balance", DR_OUT, "", ""),
          zq::BindElementField<DT_CHOICE, &Module::voices_, &LayerVoice::active>(1, "Layer 2 Active", DR_OUT, "0",
                                                                                 kOffOn),
          zq::BindElementField<DT_CHOICE, &Module::voices_, &LayerVoice::sampleNumber>(1, "Layer 2 Sample #", DR_OUT,
                                                                                       "", "", IO_HOST_OPTION),
          zq::BindElement<DT_FSAMPLE, &Module::rate_out_>(1, "Layer 2 Root Pitch Adjust", DR_OUT, "", ""),
          zq::BindElement<DT_FSAMPLE, &Module::level_out_>(1, "Layer 2 Level", DR_OUT, "", ""),
          zq::BindElement<DT_FSAMPLE, &Module::pan_out_>(1, "Layer 2 Pan/Balance", DR_OUT, "", ""),
          zq::BindElementField<DT_CHOICE, &Module::voices_, &LayerVoice::active>(2, "Layer 3 Active", DR_OUT, "0",
                                                                                 kOffOn),
          zq::BindElementField<DT_CHOICE, &Module::voices_, &LayerVoice::sampleNumber>(2, "Layer 3 Sample #", DR_OUT,
                                                                                       "", "", IO_HOST_OPTION),
          zq::BindElement<DT_FSAMPLE, &Module::rate_out_>(2, "Layer 3 Root Pitch Adjust", DR_OUT, "", ""),
          zq::BindElement<DT_FSAMPLE, &Module::level_out_>(2, "Layer 3 Level", DR_OUT, "", ""),
          zq::BindElement<DT_FSAMPLE, &Module::pan_out_>(2, "Layer 3 Pan/Balance", DR_OUT, "", ""),
          zq::BindElementField<DT_CHOICE, &Module::voices_, &LayerVoice::active>(3, "Layer 4 Active", DR_OUT, "0",
                                                                                 kOffOn),
          zq::BindElementField<DT_CHOICE, &Module::voices_, &LayerVoice::sampleNumber>(3, "Layer 4 Sample #", DR_OUT,
                                                                                       "", "", IO_HOST_OPTION),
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

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, kDescription)
