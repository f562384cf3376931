// ZQ_Midi_New_Note_ModFX: a new constant value at every note-on of one channel (random, stepping
// or ping-pong between a low and a high voltage).
#include <cstdint>

#include "common/gui_module.h"
#include "common/midi_word.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/pin_binding.h"
#include "common/sleep_countdown.h"
#include "common/xor_add_random.h"
#include "platform/ticks.h"

namespace {

enum PinIndex : int32_t { PN_MIDI_IN = 0, PN_CHANNEL, PN_MODE, PN_LOW, PN_HIGH, PN_OUT, PN_ACTIVE, PN_RESET, PN_COUNT };

const zq::Description kDescription = {"ZQ_Midi_New_Note_ModFX", "Midi_New_Note_ModFX_ZQ2009",
                                      "Midi New Note Mod FX\n"
                                      "Ver:2.90\n"
                                      "Generates a different output value for each new note played."};

// What each "Mode" item sets: the last step (-1 random, 0 silent) and the span of one step.
struct ModeRow {
  int32_t lastStep;
  float span;
};
constexpr int32_t kModeCount = 15;
constexpr int32_t kLastUpOnlyMode = 8;  // modes above this one turn at the top (ping-pong)
const ModeRow kModes[kModeCount] = {
    {0, 1.0f},                                                                                // Off
    {-1, 1.0f},                                                                               // Rnd
    {1, 1.0f},                                                                                // 2+
    {2, 0.5f},  {3, 1.0f / 3.0f}, {4, 0.25f}, {5, 0.2f}, {6, 1.0f / 6.0f}, {7, 1.0f / 7.0f},  // 3+..8+
    {2, 0.5f},  {3, 1.0f / 3.0f}, {4, 0.25f}, {5, 0.2f}, {6, 1.0f / 6.0f}, {7, 1.0f / 7.0f},  // 3+-..8+-
};

constexpr int32_t kCounterRestart = 1000;  // above every last step: the next note wraps to step 0

// The steps of a counting mode, one per new note: 0 up to the last step and round again, or, in
// the ping-pong modes, back down from the last step to 0.
class NoteSteps {
 public:
  // A "Mode" event or a reset pulse: the mode's row, and step 0 next, counting up.
  void Select(int32_t mode) {
    row_ = kModes[mode];
    ping_pong_ = mode > kLastUpOnlyMode;
    counter_ = kCounterRestart;
    increment_ = 1;
  }
  // Startup and switching off: step 0 next.
  void Rewind() { counter_ = kCounterRestart; }

  int32_t last_step() const { return row_.lastStep; }  // -1 random, 0 silent
  float span() const { return row_.span; }

  int32_t Next() {
    counter_ += increment_;
    if (counter_ == 0) increment_ = -increment_;                            // bottom turn
    if (counter_ == row_.lastStep && ping_pong_) increment_ = -increment_;  // top turn
    if (counter_ > row_.lastStep) {  // the wrap, and the first step after a restart
      // Counting up from step 0 again: a ping-pong switched off on its way down would otherwise
      // step on below 0, past Low without end.
      counter_ = 0;
      increment_ = 1;
    }
    return counter_;
  }

 private:
  ModeRow row_ = {0, 1.0f};  // until the first mode event the module is silent
  bool ping_pong_ = false;
  int32_t counter_ = kCounterRestart;
  int32_t increment_ = 1;
};

// The generator every instance of the library draws from, seeded once per process.
zq::XorAddRandom g_random = {0x65470132u, 0xEF89CDABu};
bool g_random_seeded = false;

class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE(Module, PN_COUNT);

  void Startup() override {
    if (!g_random_seeded) {
      g_random.SeedFromTicks(platform::TickCount());
      g_random_seeded = true;
    }
    SEModule_base::Startup();
    block_size_ = CurrentBlockSize();
    out_pin_ = PinAt(PN_OUT);
    countdown_.Expire();
    steps_.Rewind();
    value_ = 0.0f;
  }

  void OnPinStatus(SEPin* pin) override {
    switch (pin->getIndex()) {
      case PN_MODE: RestartStepping(); break;
      case PN_RESET:
        if (pin->getStatus() == PIN_ONE_CHANGE && pin->CurrentSample() > 0.0f) RestartStepping();
        break;
      case PN_LOW:
      case PN_HIGH: UpdateRange(); break;
      case PN_ACTIVE:
        if (active_ == 0) SwitchOff();
        break;
      default: break;
    }
  }

  void OnMidi(SEPin* pin, uint32_t word) override {
    if (pin == nullptr || pin->getIndex() != PN_MIDI_IN) return;
    if (active_ == 0 || steps_.last_step() == 0) return;
    if (static_cast<int32_t>(zq::MidiChannel(word)) != channel_) return;
    if (!zq::IsNoteOn(word)) return;
    const float v = steps_.last_step() < 0 ? g_random.Draw01() : static_cast<float>(steps_.Next());
    value_ = v * scale_ + offset_;
    if (out_pin_ != nullptr) out_pin_->SendStatus(PIN_ONE_CHANGE);
    countdown_.Restart(block_size_);
    ChangeProcessFunction(&Module::processNewNoteHold);
  }

  void processNewNoteHold(int32_t offset, int32_t count) { HoldFor(value_, offset, count); }
  void processNewNoteOff(int32_t offset, int32_t count) { HoldFor(0.0f, offset, count); }

 private:
  // A "Mode" event or a reset pulse: the stepping starts again at step 0.
  void RestartStepping() {
    // A value outside the list selects no row of the table: the module goes silent as with Off.
    steps_.Select((mode_ >= 0 && mode_ < kModeCount) ? mode_ : 0);
    if (steps_.last_step() == 0) SwitchOff();
    UpdateRange();
  }

  // "Low (Range)" and "High (Range)" are volts; the output is in units of 10 V.
  void UpdateRange() {
    offset_ = low_ * 0.1f;
    scale_ = (high_ - low_) * 0.1f * steps_.span();
  }

  void SwitchOff() {
    ChangeProcessFunction(&Module::processNewNoteOff);
    countdown_.Restart(block_size_);
    if (out_pin_ != nullptr) out_pin_->SendStatus(PIN_ONE_CHANGE);
    steps_.Rewind();
  }

  void HoldFor(float value, int32_t offset, int32_t count) {
    if (countdown_.CountDown(count)) {
      ChangeProcessFunction(&SEModule_base::processSleepOnly);
      HostRequest(HR_SLEEP, 0, 0, nullptr);
    }
    if (out_buffer_ == nullptr) return;
    float* out = out_buffer_ + offset;
    for (int32_t i = 0; i < count; ++i) out[i] = value;
  }

  // Pin variables.
  int16_t channel_ = 0;
  int16_t mode_ = 0;
  float low_ = 0.0f;
  float high_ = 0.0f;
  float* out_buffer_ = nullptr;
  int16_t active_ = 0;
  float* reset_buffer_ = nullptr;

  NoteSteps steps_;
  float scale_ = 0.0f;
  float offset_ = 0.0f;

  float value_ = 0.0f;
  int32_t block_size_ = 1024;
  zq::SleepCountdown countdown_;
  SEPin* out_pin_ = nullptr;
};

const zq::BoundPin<Module> Module::kPins[PN_COUNT] = {
    zq::Unbound<Module>("MIDI In", DR_INPUT, DT_MIDI_WORDS, "", ""),
    zq::Bind<DT_CHOICE, &Module::channel_>("Channel (1-16)", DR_INPUT, "0", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"),
    zq::Bind<DT_CHOICE, &Module::mode_>("Mode", DR_INPUT, "2", "Off,Rnd,2+,3+,4+,5+,6+,7+,8+,3+-,4+-,5+-,6+-,7+-,8+-"),
    zq::Bind<DT_REAL, &Module::low_>("Low (Range)", DR_INPUT, "0", ""),
    zq::Bind<DT_REAL, &Module::high_>("High (Range)", DR_INPUT, "10", ""),
    zq::Bind<DT_FSAMPLE, &Module::out_buffer_>("New Note ModFX", DR_OUT, "", ""),
    zq::Bind<DT_CHOICE, &Module::active_>("Active", DR_INPUT, "1", "OFF,ON"),
    zq::Bind<DT_FSAMPLE, &Module::reset_buffer_>("Play/Transport Reset", DR_INPUT, "", ""),
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, kDescription)
