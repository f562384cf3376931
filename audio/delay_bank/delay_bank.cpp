// ZQ_8x_Dly_Bank: eight delay lines for building reverbs, parallel or cascade, on 1, 2 or 8 outputs.
#include <cstdint>
#include <new>

#include "audio/delay_bank/delay_bank_kernel.h"
#include "common/dsp/delay_line.h"
#include "common/gui_module.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/pin_binding.h"
#include "common/sample_rate.h"
#include "common/signal.h"
#include "common/sleep_countdown.h"
#include "common/update_mode.h"

namespace {

using zq::delaybank::kLines;

// The values double as positions in kPins and as the indexes that OnPinStatus tests, so a pin
// added, moved or removed here needs the same change in that table. The Delay Time, Feedback and
// Damping pins must stay three adjacent runs of eight, because the event code turns a pin index
// into an array slot by subtraction.
enum PinIndex : int32_t {
  PN_AUDIO_IN = 0,
  PN_MASTER_VOLUME = 1,
  PN_MASTER_SIZE = 2,
  PN_MASTER_DECAY = 3,
  PN_PRE_EQ = 4,
  PN_PRE_EQ_FILTER = 5,
  PN_PRE_DAMPING = 6,
  PN_A0 = 7,
  PN_A1 = 8,
  PN_A2 = 9,
  PN_B1 = 10,
  PN_B2 = 11,
  PN_OUT1 = 12,  // Out1 to Out8: 12 to 19
  PN_OUT2 = 13,
  PN_TIME_MODE = 20,
  PN_ACCURACY = 21,
  PN_DELAY_TIME1 = 22,  // to 29
  PN_FEEDBACK1 = 30,    // to 37
  PN_DAMPING1 = 38,     // to 45
  PN_ACTIVE = 46,
  PN_MAX_DELAY = 47,
  PN_LEVEL_COMPENSATION = 48,
  PN_VOLUME_MODE = 49,
  PN_MONO_MODE = 50,
  PN_GATE = 51,
  PN_BANK_SYSTEM = 52,
  PN_COUNT = 53
};

// The items of the choice pins (their variables are signed 16-bit).
enum class TimeMode : int16_t { kSeconds = 0, kMilliseconds = 1, kSamples = 2 };
// Sample selects the whole-sample renderers and both other items the fractional ones. The two
// fractional items differ only in CommonStep, where Fraction(full) lets a line with a streaming
// Delay Time read it at every sample.
enum class Accuracy : int16_t { kSample = 0, kFractionEcon = 1, kFractionFull = 2 };
enum class PreEqFilter : uint16_t { kDamping1 = 0, kDamping2 = 1, kBiQuad = 2 };  // read as unsigned
// Render tests only for Linear, so a value outside the list acts as Analogue.
enum class VolumeMode : int16_t { kLinear = 0, kAnalogue = 1 };
enum class BankSystem : int16_t { kParallel = 0, kCascade = 1 };

// The outputs in use, from the outputs connected at Startup.
enum class OutputGrouping : int16_t { kMix = 0, kStereo = 1, kPerLine = 2 };

constexpr const char* kUnit = "10,0,10,0";
constexpr const char* kCoeff = "1,-1,1,-1";
constexpr const char* kGain = "10,-10,10,-10";
constexpr const char* kDelayRange = "100,0,100,0";

const zq::Description kDescription = {
    "ZQ_8x_Dly_Bank", "8x_Dly_Bank_ZQ2005",
    "Parallel/Cascade Bank of Delays (Reverb Core)\n"
    "Ver:2.90\n"
    "\n"
    "Outputs: connect Out1 alone and all eight delays are mixed onto it. Connect Out1 and Out2 "
    "and delays 1-4 go to the left (Out1), delays 5-8 to the right (Out2). Connect any of Out3 "
    "to Out8 and each delay gets an output of its own. The choice is made when the module "
    "starts.\n"
    "Master Volume sets the overall level: linear, or squared in the Analogue mode (where a "
    "negative volume turns positive). Master Size scales every delay time, Master Decay every "
    "feedback level.\n"
    "Pre-filter: one or two one-pole damping stages, or a BiQuad whose coefficients come from "
    "the a0-b2 inputs scaled by ten (10 V gives a coefficient of 1.0).\n"
    "Delay times are in seconds, milliseconds or samples (Time Mode). Accuracy: whole samples "
    "at block rate, fractional at block rate, or fractional with real-time modulation.\n"
    "Level Compensation divides each delay's output by the number of delays.\n"
    "The gate input clears the bank, for use in a polyphonic chain.\n"
    "Inputs that are settings respond at block rate only."};

// Line lengths by "Max Delay(s)" index at rates up to 48000 Hz.
constexpr int32_t kLongestLine = 524288;
// The last of the twelve items of the "Max Delay(s)" pin: 524288 >> 11 gives 256 samples, the
// shortest line. A longer list needs this limit raised too, or MaxDelayIndex clamps the new items
// to this one.
constexpr int16_t kMaxDelayLast = 11;
// Item 6 gives 524288 >> 6 = 8192 samples, about 0.17 s at 48000 Hz. It matches the default "6" of
// the "Max Delay(s)" pin.
constexpr int16_t kMaxDelayDefault = 6;
// The scratch buffer never needs to be longer than this: longer calls are processed in pieces.
constexpr int32_t kScratchLimit = 65536;

// The outputs the working renderers feed: one summed, two summed, or one per line (also every
// cascade).
enum class Layout : int32_t { kMix = 0, kStereo = 1, kRouted = 2 };
// The number of rows in kRenderers, which is indexed by the value of Layout; the two have to grow
// together.
constexpr int32_t kLayouts = 3;

// Pin events and rendering share the work: OnPinStatus allocates or frees the lines, records which
// inputs stream and selects a renderer, while Render reads the settings at the first sample of its
// call and passes them to bank_. The module owns the line memory and the scratch buffer, and bank_
// works on both, so it must be detached or given the new buffer whenever they change.
class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE(Module, PN_COUNT);
  ~Module() override { delete[] scratch_; }

  // Puts the module into a known state without making any delay lines; those are allocated when
  // the Active pin reports ON. The output grouping is decided here alone, so a cable connected
  // later has no effect on it until the next Startup.
  void Startup() override {
    SEModule_base::Startup();
    block_size_ = CurrentBlockSize();
    // Has to come before the pin events: the Time Mode factor and the line length are both derived
    // from this rate.
    zq::ProcessSampleRate().Write(CurrentSampleRate());

    time_factor_ = 0.0f;
    max_delay_ = kMaxDelayDefault;
    bank_.ResetParameters();
    for (int32_t& f : time_streaming_) f = 0;
    for (int32_t& f : feedback_streaming_) f = 0;

    FreeDelayLines();
    for (int32_t k = 0; k < kLines; ++k) output_pins_[k] = PinAt(PN_OUT1 + k);
    grouping_ = OutputGrouping::kMix;
    // The search starts at Out3 because one connection there is enough for an output per line,
    // even with Out1 and Out2 unconnected. Out2 is looked at only when this search finds nothing.
    for (int32_t k = 2; k < kLines; ++k)
      if (output_pins_[k] != nullptr && output_pins_[k]->HasConnection()) grouping_ = OutputGrouping::kPerLine;
    if (grouping_ == OutputGrouping::kMix && output_pins_[1] != nullptr && output_pins_[1]->HasConnection())
      grouping_ = OutputGrouping::kStereo;

    bank_.ResetFilters();
    level_compensation_ = 8.0f;

    delete[] scratch_;
    // A block size of 0 still gives one sample, and 100000 is cut to 65536. The parentheses after
    // the array size zero the buffer.
    int32_t capacity = zq::ClampInt(block_size_, 1, kScratchLimit);
    scratch_ = new (std::nothrow) float[static_cast<size_t>(capacity)]();
    // A capacity of 0 goes to the bank together with the null pointer, and allocateDelayLines then
    // refuses to make lines, so no working renderer runs without the buffer.
    if (scratch_ == nullptr) capacity = 0;
    bank_.SetScratch(scratch_, capacity);

    mono_mode_ = 0;
    gate_reset_armed_ = 0;
  }

  void OnRestart() override {
    SEModule_base::OnRestart();
    // In mono mode this lets one positive gate through to clear the bank; GateReset disarms it
    // again, so later notes of the same voice keep their tails.
    if (mono_mode_ != 0) gate_reset_armed_ = 1;
  }

  // Turns a pin event into two flags, one for the delay times and one for feedback and damping,
  // and leaves the consequences to CommonStep. The streaming records are updated even while the
  // module is off, so they are right when it is switched on.
  void OnPinStatus(SEPin* pin) override {
    const int32_t index = pin->getIndex();
    const int32_t streaming = pin->getStatus() == PIN_STREAMING ? 1 : 0;
    bool time_event = false;
    bool feedback_event = false;

    if (index >= PN_DELAY_TIME1 && index < PN_DELAY_TIME1 + kLines) {
      // Slot 0 belongs to Master Size, hence the added 1: pin 22 goes to slot 1 and pin 29 to slot
      // 8.
      time_streaming_[1 + index - PN_DELAY_TIME1] = streaming;
      time_event = true;
    } else if (index >= PN_FEEDBACK1 && index < PN_DAMPING1 + kLines) {
      feedback_streaming_[index - PN_FEEDBACK1] = streaming;
      feedback_event = true;
    } else {
      switch (index) {
        case PN_MASTER_SIZE:
          time_streaming_[0] = streaming;
          time_event = true;
          break;
        case PN_PRE_EQ_FILTER: bank_.ResetPreFilter(); break;
        case PN_TIME_MODE:
          // Samples per unit of a Delay Time input (one tenth of its volts).
          switch (static_cast<TimeMode>(time_mode_)) {
            case TimeMode::kSeconds: time_factor_ = zq::ProcessSampleRate().times_ten(); break;
            case TimeMode::kMilliseconds: time_factor_ = zq::ProcessSampleRate().per_centisecond(); break;
            // A Delay Time of 409.1 V arrives as 40.91, and times 10 that is 409.1 samples at a
            // size ratio of 1.
            case TimeMode::kSamples: time_factor_ = 10.0f; break;
            default: break;  // an unknown mode keeps the previous factor
          }
          time_event = true;
          break;
        // The delays must be read again after this change: the whole-sample renderers do not store
        // a fraction, so a switch to a fractional one would otherwise use an old one.
        case PN_ACCURACY: time_event = true; break;
        case PN_ACTIVE:
          time_event = true;
          feedback_event = true;
          if (!Active()) {
            Deactivate();
            return;
          }
          Activate();
          break;
        case PN_MAX_DELAY:
          // The clamped index is compared, so a move from 11 to 20 keeps the present lines and the
          // sound in them. While the module is off nothing is allocated; Activate picks up the
          // current setting later.
          if (Active() && MaxDelayIndex() != allocated_max_delay_) {
            const bool was_ready = LinesReady();
            if (allocateDelayLines()) {
              if (!was_ready) {
                // The bank comes back from silence: announce it and read every setting.
                AnnounceActive();
                time_event = true;
                feedback_event = true;
              }
            } else if (was_ready) {
              EnterSilence();
            }
          }
          break;
        case PN_LEVEL_COMPENSATION:
          level_compensation_ = level_compensation_on_ != 0 ? 0.125f : 1.0f;  // one eighth: eight lines
          break;
        // A gate changes no setting and no routing, so the common step is skipped.
        case PN_GATE: GateReset(pin); return;
        default: break;
      }
    }
    // Runs for the remaining pins too, with both flags false: a change of "Delay Bank System", for
    // instance, sets no flag but can need another renderer.
    CommonStep(time_event, feedback_event);
  }

  // ---- Renderers ----
  void renderParallelMix(int32_t offset, int32_t count) { Render<Layout::kMix, false>(offset, count); }
  void renderParallelStereo(int32_t offset, int32_t count) { Render<Layout::kStereo, false>(offset, count); }
  void renderRoutedLines(int32_t offset, int32_t count) { Render<Layout::kRouted, false>(offset, count); }
  void renderParallelMixFractional(int32_t offset, int32_t count) { Render<Layout::kMix, true>(offset, count); }
  void renderParallelStereoFractional(int32_t offset, int32_t count) { Render<Layout::kStereo, true>(offset, count); }
  void renderRoutedLinesFractional(int32_t offset, int32_t count) { Render<Layout::kRouted, true>(offset, count); }

  void renderSilentBank(int32_t offset, int32_t count) {
    if (count <= 0) return;
    if (sleep_countdown_.CountDown(count)) HostRequest(HR_SLEEP, 0, 0, nullptr);
    // With everything mixed onto Out1 the other outputs are not written; in the other groupings
    // all eight buffers are zeroed, including Out3 to Out8 in stereo.
    const int32_t outputs = grouping_ != OutputGrouping::kMix ? kLines : 1;
    for (int32_t k = 0; k < outputs; ++k) {
      float* out = outputs_[k];
      if (out == nullptr) continue;
      for (int32_t i = 0; i < count; ++i) out[offset + i] = 0.0f;
    }
  }

 private:
  using Renderer = void (Module::*)(int32_t, int32_t);
  // The working renderers by [layout][accuracy other than Sample].
  static const Renderer kRenderers[kLayouts][2];

  bool Active() const { return active_ != 0; }
  bool LinesReady() const { return lines_ready_; }
  // Any value other than Parallel is Cascade.
  bool Cascade() const { return bank_system_ != zq::ChoiceValue(BankSystem::kParallel); }
  // Any grouping other than one output or two counts as one output per line.
  bool PerLine() const { return grouping_ != OutputGrouping::kMix && grouping_ != OutputGrouping::kStereo; }
  // A cascade takes the routed renderers whatever the grouping, so the mix and stereo layouts
  // occur only with parallel lines. RoutingOf relies on this when it maps those two layouts
  // without looking at the bank system.
  Layout CurrentLayout() const {
    if (Cascade() || PerLine()) return Layout::kRouted;
    return grouping_ == OutputGrouping::kStereo ? Layout::kStereo : Layout::kMix;
  }
  // The routing of a layout; the routed renderers follow "Delay Bank System" and the grouping.
  zq::delaybank::RoutingKind RoutingOf(Layout layout) const {
    using zq::delaybank::RoutingKind;
    if (layout == Layout::kMix) return RoutingKind::kParallelMix;
    if (layout == Layout::kStereo) return RoutingKind::kParallelStereo;
    if (!Cascade()) return RoutingKind::kParallelPerLine;
    if (grouping_ == OutputGrouping::kMix) return RoutingKind::kCascadeMix;
    if (grouping_ == OutputGrouping::kStereo) return RoutingKind::kCascadeStereo;
    return RoutingKind::kCascadePerLine;
  }
  // "Pre_Eq" OFF, else "Pre_Eq Filter" (read as unsigned; values past the list act as Damping 1).
  zq::delaybank::PreFilter CurrentPreFilter() const {
    using zq::delaybank::PreFilter;
    if (pre_eq_ == 0) return PreFilter::kNone;
    // A stored -1 becomes 65535 through the unsigned conversion and so falls to the default
    // branch.
    switch (static_cast<PreEqFilter>(static_cast<uint16_t>(pre_eq_filter_))) {
      case PreEqFilter::kBiQuad: return PreFilter::kBiQuad;
      case PreEqFilter::kDamping2: return PreFilter::kDamping2;
      default: return PreFilter::kDamping1;
    }
  }
  // "Max Delay(s)" as an index into the line lengths; values outside the list are clamped.
  int16_t MaxDelayIndex() const {
    const int16_t i = max_delay_;
    return i < 0 ? int16_t{0} : (i > kMaxDelayLast ? kMaxDelayLast : i);
  }

  // The bank is detached before the memory goes, so it holds no pointer into freed lines, and the
  // ready flag drops so that Render returns early. Calling it with no lines allocated is normal:
  // Startup does so.
  void FreeDelayLines() {
    bank_.DetachLines();
    for (zq::dsp::DelayLine& line : lines_) line.Free();
    lines_ready_ = false;
  }

  // Makes eight silent lines for the current "Max Delay(s)" and sample rate. When the memory (or
  // the scratch buffer) is missing the bank has no lines and stays silent.
  bool allocateDelayLines() {
    // The old lines go first, so the old and new sets never occupy memory together. The price is
    // that a failure leaves no lines at all, not the previous ones.
    FreeDelayLines();
    // Recorded before anything can fail, so a repeated "Max Delay(s)" event with the same index
    // does not retry a failed allocation. A different index or an Active event does.
    allocated_max_delay_ = MaxDelayIndex();
    // The length stays a power of two, as wrapping by a mask of length - 1 requires. Index 6 gives
    // 8192 samples up to 48000 Hz, 16384 at 96000 Hz, 32768 at 192000 Hz and 65536 above that.
    int32_t length = kLongestLine >> allocated_max_delay_;
    const float rate = zq::ProcessSampleRate().rate();
    if (rate > 48000.0f) length *= 2;
    if (rate > 96000.0f) length *= 2;
    if (rate > 192000.0f) length *= 2;
    if (scratch_ == nullptr) return false;
    for (zq::dsp::DelayLine& line : lines_) {
      if (!line.Allocate(length)) {
        // Lines allocated before the failing one are released as well: the bank has eight lines or
        // none.
        FreeDelayLines();
        return false;
      }
    }
    bank_.AttachLines(lines_);  // the write position starts at 0
    lines_ready_ = true;
    return true;
  }

  void SendOutputStatuses(int32_t first_status, int32_t others_status) {
    if (output_pins_[0] != nullptr) output_pins_[0]->SendStatus(first_status);
    // Stereo reports on Out1 and Out2 only; the mix and per-line groupings go through all eight
    // pins.
    const int32_t last = grouping_ == OutputGrouping::kStereo ? 2 : kLines;
    for (int32_t k = 1; k < last; ++k)
      if (output_pins_[k] != nullptr) output_pins_[k]->SendStatus(others_status);
  }

  void AnnounceActive() {
    if (grouping_ == OutputGrouping::kMix) {
      SendOutputStatuses(PIN_STREAMING, PIN_ONE_CHANGE);
    } else {
      SendOutputStatuses(PIN_STREAMING, PIN_STREAMING);
    }
  }

  // Zeros on the outputs and a sleep request after one block.
  void EnterSilence() {
    ChangeProcessFunction(&Module::renderSilentBank);
    sleep_countdown_.Restart(block_size_);
    // In the mix grouping the other outputs were already announced as unchanging by
    // AnnounceActive, so only Out1 has a new status to send.
    if (grouping_ == OutputGrouping::kMix) {
      if (output_pins_[0] != nullptr) output_pins_[0]->SendStatus(PIN_ONE_CHANGE);
    } else {
      SendOutputStatuses(PIN_ONE_CHANGE, PIN_ONE_CHANGE);
    }
  }

  void Activate() {
    // Lines that already exist are kept with their contents, so a repeated ON does not cut the
    // sound. If allocation fails, the caller still goes on to CommonStep, whose own check leaves
    // the silent renderer in place.
    if (!LinesReady() && !allocateDelayLines()) {
      EnterSilence();
      return;
    }
    AnnounceActive();
  }

  // Freeing the lines also means that the next activation starts from new, silent ones and not
  // from an old tail.
  void Deactivate() {
    FreeDelayLines();
    EnterSilence();
  }

  void CommonStep(bool time_event, bool feedback_event) {
    if (!Active()) return;
    if (time_event) {
      int32_t any = 0;
      for (int32_t f : time_streaming_) any |= f;
      // The nine inputs share one update mode: a single streaming Delay Time, or Master Size
      // alone, decides it for the whole group.
      time_update_mode_ = zq::UpdateAfterEvent(any != 0);
      // Only Fraction(full) reads a streaming Delay Time at every sample; Master Size never.
      const bool full = accuracy_ == zq::ChoiceValue(Accuracy::kFractionFull);
      // The flag is set per line, so with Fraction(full) a line whose Delay Time is steady still
      // takes its delay once per call, even when its neighbours are modulated.
      for (int32_t k = 0; k < kLines; ++k) bank_.line(k).set_per_sample_time(full && time_streaming_[1 + k] != 0);
    }
    if (feedback_event) {
      int32_t any = 0;
      for (int32_t f : feedback_streaming_) any |= f;
      feedback_update_mode_ = zq::UpdateAfterEvent(any != 0);
    }
    if (!LinesReady()) return;  // silent for want of memory: no working renderer
    const bool fractional = accuracy_ != zq::ChoiceValue(Accuracy::kSample);
    ChangeProcessFunction(kRenderers[static_cast<int32_t>(CurrentLayout())][fractional ? 1 : 0]);
  }

  void GateReset(SEPin* pin) {
    if (mono_mode_ != 0 && gate_reset_armed_ == 0) return;
    const float gate = pin->CurrentSample();
    // Written as a negation so that a NaN gate also counts as no gate.
    if (!(gate > 0.0f)) return;
    // The one permitted reset is used up here even if the module is off and there is nothing to
    // clear.
    gate_reset_armed_ = 0;
    if (!Active()) return;
    // Filter states and line contents go together; clearing the lines alone would let the old
    // damping states feed sound back in. Delays, feedback levels and streaming records are left as
    // they are.
    bank_.ResetFilters();
    for (zq::dsp::DelayLine& line : lines_) line.Clear();
  }

  // One working renderer: the setting inputs' first samples to the kernel's values, then the call.
  template <Layout L, bool Fractional>
  void Render(int32_t offset, int32_t count) {
    if (count <= 0 || !lines_ready_) return;
    zq::delaybank::BankCall call;
    // Worked out anew in every call, because the routed layout covers four routings and the
    // template parameter alone does not tell them apart.
    call.routing = RoutingOf(L);
    const bool as_is = zq::delaybank::kRoutingTable[static_cast<int32_t>(call.routing)].volume_as_is;
    const bool squared = volume_mode_ != zq::ChoiceValue(VolumeMode::kLinear);
    call.pre_stage.volume = zq::delaybank::BankVolume(master_volume_[offset], level_compensation_, squared, as_is);

    // These inputs are read at the first sample of the call only. Non-finite values are replaced
    // because a NaN written into a line would keep returning through the feedback.
    if (zq::TakeUpdate(feedback_update_mode_)) {
      for (int32_t k = 0; k < kLines; ++k)
        bank_.line(k).SetFeedback(zq::FiniteOrZero(feedback_[k][offset]), zq::FiniteOrZero(damping_[k][offset]));
    }
    if (zq::TakeUpdate(time_update_mode_)) {
      const float size = zq::delaybank::SizeRatio(master_size_[offset]);
      // The scale must be set before the loop, since the delays are derived from it, and it is set
      // even if every line is then skipped: the per-sample reads multiply by it too.
      bank_.SetTimeScale(static_cast<double>(time_factor_) * static_cast<double>(size));
      for (int32_t k = 0; k < kLines; ++k) {
        // Such a line takes its delay from the time input at every sample, so a value stored for
        // the call would not be used.
        if (Fractional && bank_.line(k).per_sample_time()) continue;
        bank_.SetDelayTime(k, delay_time_[k][offset], Fractional);
      }
    }

    // From here on the settings are read in every call without an update mode, so a changing
    // Master Decay or pre-filter input takes effect at the next call.
    call.decay = zq::delaybank::DecayFactor(master_decay_[offset]);
    call.pre_stage.filter = CurrentPreFilter();
    call.pre_stage.damping = zq::FiniteOrZero(pre_damping_[offset]);
    call.pre_stage.biquad.a0 = zq::FiniteOrZero(a0_[offset]);
    call.pre_stage.biquad.a1 = zq::FiniteOrZero(a1_[offset]);
    call.pre_stage.biquad.a2 = zq::FiniteOrZero(a2_[offset]);
    call.pre_stage.biquad.b1 = zq::FiniteOrZero(b1_[offset]);
    call.pre_stage.biquad.b2 = zq::FiniteOrZero(b2_[offset]);
    call.audio_in = audio_in_;
    call.outputs = outputs_;
    call.delay_times = delay_time_;
    call.offset = offset;
    call.count = count;
    bank_.Render<Fractional>(call);
  }

  // Pin variables: buffer addresses of the audio pins, values of the enum pins.
  float* audio_in_ = nullptr;
  float* master_volume_ = nullptr;
  float* master_size_ = nullptr;
  float* master_decay_ = nullptr;
  float* pre_damping_ = nullptr;
  float* a0_ = nullptr;
  float* a1_ = nullptr;
  float* a2_ = nullptr;
  float* b1_ = nullptr;
  float* b2_ = nullptr;
  float* outputs_[kLines] = {};  // Out1 to Out8
  float* delay_time_[kLines] = {};
  float* feedback_[kLines] = {};
  float* damping_[kLines] = {};
  float* gate_ = nullptr;
  int16_t pre_eq_ = 0;
  int16_t pre_eq_filter_ = 0;
  int16_t time_mode_ = 0;
  int16_t accuracy_ = 0;
  int16_t active_ = 0;
  int16_t max_delay_ = 0;
  int16_t level_compensation_on_ = 0;
  int16_t volume_mode_ = 0;
  int16_t mono_mode_ = 0;
  int16_t bank_system_ = 0;

  // The lines' memory (the kernel works on it), made only in the event handlers.
  zq::dsp::DelayLine lines_[kLines];
  bool lines_ready_ = false;
  // Starts at -1, which MaxDelayIndex never returns, so no setting is mistaken for one already
  // allocated.
  int16_t allocated_max_delay_ = -1;
  // Owned here and lent to bank_; Startup replaces it and the destructor frees it.
  float* scratch_ = nullptr;
  int32_t block_size_ = 1024;
  zq::delaybank::DelayBankKernel bank_;  // line parameters and states, pre-filter, write position

  float time_factor_ = 0.0f;
  float level_compensation_ = 8.0f;
  int32_t time_streaming_[1 + kLines] = {};      // Master Size, then Delay Time:1 to 8
  int32_t feedback_streaming_[2 * kLines] = {};  // Feedback:1 to 8, then Damping:1 to 8
  // Set by CommonStep after an event and taken by Render at the start of a call, so events between
  // two calls lead to one reading of the inputs.
  zq::UpdateMode time_update_mode_ = zq::UpdateMode::kNone;
  zq::UpdateMode feedback_update_mode_ = zq::UpdateMode::kNone;

  SEPin* output_pins_[kLines] = {};
  OutputGrouping grouping_ = OutputGrouping::kMix;
  int32_t gate_reset_armed_ = 0;
  zq::SleepCountdown sleep_countdown_;  // started only when "Active" turns OFF
};

// Rows follow the values of Layout, and the second column holds the fractional versions.
// CommonStep indexes the table directly, so a changed order would silently select the wrong
// renderer.
const Module::Renderer Module::kRenderers[kLayouts][2] = {
    {&Module::renderParallelMix, &Module::renderParallelMixFractional},
    {&Module::renderParallelStereo, &Module::renderParallelStereoFractional},
    {&Module::renderRoutedLines, &Module::renderRoutedLinesFractional},
};

// Entries must stand in the order of PinIndex. The size PN_COUNT catches a surplus entry at
// compile time, but not two that have changed places.
const zq::BoundPin<Module> Module::kPins[PN_COUNT] = {
    zq::Bind<DT_FSAMPLE, &Module::audio_in_>("Audio_In", DR_INPUT, "0", ""),
    zq::Bind<DT_FSAMPLE, &Module::master_volume_>("Master Volume 10=100%", DR_INPUT, "10", kUnit),
    zq::Bind<DT_FSAMPLE, &Module::master_size_>("Master Size (Delay Time Ratio)", DR_INPUT, "1", "2,0,2,0"),
    zq::Bind<DT_FSAMPLE, &Module::master_decay_>("Master Decay (Fbk Scaling)", DR_INPUT, "5", kUnit),
    zq::Bind<DT_CHOICE, &Module::pre_eq_>("Pre_Eq", DR_INPUT, "0", "OFF,ON"),
    zq::Bind<DT_CHOICE, &Module::pre_eq_filter_>("Pre_Eq Filter", DR_INPUT, "0", "Damping 1,Damping 2,BiQuad"),
    zq::Bind<DT_FSAMPLE, &Module::pre_damping_>("Pre_Damping (0-10)", DR_INPUT, "0.0", kUnit),
    zq::Bind<DT_FSAMPLE, &Module::a0_>("a0 (*) Pre_Eq BiQuad Coeff", DR_INPUT, "1", kCoeff),
    zq::Bind<DT_FSAMPLE, &Module::a1_>("a1", DR_INPUT, "0", kCoeff),
    zq::Bind<DT_FSAMPLE, &Module::a2_>("a2", DR_INPUT, "0", kCoeff),
    zq::Bind<DT_FSAMPLE, &Module::b1_>("b1", DR_INPUT, "0", kCoeff),
    zq::Bind<DT_FSAMPLE, &Module::b2_>("b2", DR_INPUT, "0", kCoeff),
    zq::BindElement<DT_FSAMPLE, &Module::outputs_>(0, "All Combined: Left (1-4): Out1", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::outputs_>(1, "Right (5-8): Out2", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::outputs_>(2, "Out3", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::outputs_>(3, "Out4", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::outputs_>(4, "Out5", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::outputs_>(5, "Out6", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::outputs_>(6, "Out7", DR_OUT, "", ""),
    zq::BindElement<DT_FSAMPLE, &Module::outputs_>(7, "Out8", DR_OUT, "", ""),
    zq::Bind<DT_CHOICE, &Module::time_mode_>("Time Mode", DR_INPUT, "2", "Time(s)=0, Time(ms),Samples"),
    zq::Bind<DT_CHOICE, &Module::accuracy_>("Accuracy", DR_INPUT, "0", "Sample,Fraction(econ),Fraction(full)"),
    zq::BindElement<DT_FSAMPLE, &Module::delay_time_>(0, "Delay Time:1", DR_INPUT, "409.1", kDelayRange),
    zq::BindElement<DT_FSAMPLE, &Module::delay_time_>(1, "Delay Time:2", DR_INPUT, "433.1", kDelayRange),
    zq::BindElement<DT_FSAMPLE, &Module::delay_time_>(2, "Delay Time:3", DR_INPUT, "463.1", kDelayRange),
    zq::BindElement<DT_FSAMPLE, &Module::delay_time_>(3, "Delay Time:4", DR_INPUT, "509.1", kDelayRange),
    zq::BindElement<DT_FSAMPLE, &Module::delay_time_>(4, "Delay Time:5", DR_INPUT, "541.1", kDelayRange),
    zq::BindElement<DT_FSAMPLE, &Module::delay_time_>(5, "Delay Time:6", DR_INPUT, "569.1", kDelayRange),
    zq::BindElement<DT_FSAMPLE, &Module::delay_time_>(6, "Delay Time:7", DR_INPUT, "607.1", kDelayRange),
    zq::BindElement<DT_FSAMPLE, &Module::delay_time_>(7, "Delay Time:8", DR_INPUT, "641.1", kDelayRange),
    zq::BindElement<DT_FSAMPLE, &Module::feedback_>(0, "Feedback:1 (+/-10)", DR_INPUT, "0.0", kGain),
    zq::BindElement<DT_FSAMPLE, &Module::feedback_>(1, "Feedback:2", DR_INPUT, "0.0", kGain),
    zq::BindElement<DT_FSAMPLE, &Module::feedback_>(2, "Feedback:3", DR_INPUT, "0.0", kGain),
    zq::BindElement<DT_FSAMPLE, &Module::feedback_>(3, "Feedback:4", DR_INPUT, "0.0", kGain),
    zq::BindElement<DT_FSAMPLE, &Module::feedback_>(4, "Feedback:5", DR_INPUT, "0.0", kGain),
    zq::BindElement<DT_FSAMPLE, &Module::feedback_>(5, "Feedback:6", DR_INPUT, "0.0", kGain),
    zq::BindElement<DT_FSAMPLE, &Module::feedback_>(6, "Feedback:7", DR_INPUT, "0.0", kGain),
    zq::BindElement<DT_FSAMPLE, &Module::feedback_>(7, "Feedback:8", DR_INPUT, "0.0", kGain),
    zq::BindElement<DT_FSAMPLE, &Module::damping_>(0, "Damping:1 (0-10)", DR_INPUT, "0.0", kUnit),
    zq::BindElement<DT_FSAMPLE, &Module::damping_>(1, "Damping:2", DR_INPUT, "0.0", kUnit),
    zq::BindElement<DT_FSAMPLE, &Module::damping_>(2, "Damping:3", DR_INPUT, "0.0", kUnit),
    zq::BindElement<DT_FSAMPLE, &Module::damping_>(3, "Damping:4", DR_INPUT, "0.0", kUnit),
    zq::BindElement<DT_FSAMPLE, &Module::damping_>(4, "Damping:5", DR_INPUT, "0.0", kUnit),
    zq::BindElement<DT_FSAMPLE, &Module::damping_>(5, "Damping:6", DR_INPUT, "0.0", kUnit),
    zq::BindElement<DT_FSAMPLE, &Module::damping_>(6, "Damping:7", DR_INPUT, "0.0", kUnit),
    zq::BindElement<DT_FSAMPLE, &Module::damping_>(7, "Damping:8", DR_INPUT, "0.0", kUnit),
    zq::Bind<DT_CHOICE, &Module::active_>("Active", DR_INPUT, "0", "OFF,ON"),
    zq::Bind<DT_CHOICE, &Module::max_delay_>(
        "Max Delay(s)", DR_SPECIAL, "6",
        "10.920=0,5.460,2.730,1.360,0.680,0.340,0.170,0.085 (4096sm),0.040 (2048sm),0.020 (1024sm),0.010 (512sm),"
        "0.005 (256sm)"),
    zq::Bind<DT_CHOICE, &Module::level_compensation_on_>("Level Compensation", DR_INPUT, "1", "OFF,ON"),
    zq::Bind<DT_CHOICE, &Module::volume_mode_>("Master Volume Mode", DR_INPUT, "0", "Linear,Analogue"),
    zq::Bind<DT_CHOICE, &Module::mono_mode_>("Midi_to_CV:Mono Mode(Poly Reset)", DR_INPUT, "0", "On=1,Off=0"),
    zq::Bind<DT_FSAMPLE, &Module::gate_>("Midi_to_CV:Gate(Poly Reset)", DR_INPUT, "0", ""),
    zq::Bind<DT_CHOICE, &Module::bank_system_>("Delay Bank System", DR_INPUT, "0", "Parallel,Cascade"),
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, kDescription)
