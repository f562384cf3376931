// ZQ_Midi_Controllers: pitch bend, channel aftertouch and four controllers of one channel as six
// smoothed outputs, with optional reduction of status messages while controllers move.
#include <cmath>

#include "common/dsp/linear_ramp.h"
#include "common/gui_module.h"
#include "common/midi_word.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/number_list.h"
#include "common/pin_binding.h"
#include "common/sample_rate.h"
#include "common/signal.h"
#include "common/sleep_countdown.h"

namespace {

// Turns pitch bend, channel pressure and controller messages of one MIDI channel into levels that
// can glide to a new value instead of stepping. OnMidi picks the outputs a message concerns and
// Retarget starts a ramp or a jump; the process function then renders it, holds the final value
// for a block and, after a delay, asks for sleep. The installed process function is the module's
// state, and the records in out_ are shared by messages and rendering. Startup has to run first,
// since it looks up the pins and sets the block size and delay used later.
constexpr int32_t kOutputs = 6;  // Bender, Aftertouch, Controller 1..4
constexpr int32_t kControllers = 4;
// The numbers are also the row order of PinTable: the controller pairs take 5 to 12, and the
// outputs 15 to 20.
enum PinIndex : int32_t {
  PN_MIDI_IN = 0,
  PN_CHANNEL,
  PN_TRACKING_MODE,
  PN_BENDER_TIME,
  PN_AFTERTOUCH_TIME,
  PN_CONTROLLER1,  // number, then its tracking time; once per controller
  PN_REDUCE = PN_CONTROLLER1 + 2 * kControllers,
  PN_ACTIVE,
  PN_FIRST_OUTPUT,  // one per output
  PN_COUNT = PN_FIRST_OUTPUT + kOutputs
};
static_assert(PN_REDUCE == 13 && PN_COUNT == 21, "the pin numbers stored patches use");
// These index out_, buffers_ and tracking_times_ alike; controller_ starts at 0, so its index is
// the output's minus kFirstController.
enum : int32_t { kBender = 0, kAftertouch = 1, kFirstController = 2 };
// "Tracking Mode" items: a ramp of the tracking time per change, or per 10 V of change.
enum class TrackingMode : int16_t { kTime = 0, kRate = 1 };

// A controller's tracking time is the second pin of its pair: output 3 gives 5 + 2 * 1 + 1 = 8.
int32_t TrackingPin(int32_t output) {
  return output == kBender       ? PN_BENDER_TIME
         : output == kAftertouch ? PN_AFTERTOUCH_TIME
                                 : PN_CONTROLLER1 + 2 * (output - kFirstController) + 1;
}

// "OFF=-1,0=0,1,2,...,127".
const char* ControllerList() {
  // A local static is built on the first call and lives until the program ends, so the four
  // controller rows share one list.
  static const zq::NumberListText<127, 0> list("OFF=-1,");
  return list.text();
}

const zq::Description kDescription = {
    "ZQ_Midi_Controllers", "Midi_Controllers_ZQ2009",
    "Midi Controllers\nVer:2.90\n"
    "\"Reduce Messages\" keeps moving outputs streaming instead of announcing every settled value, "
    "which lowers the processor load of an exported instrument while controllers modulate."};

// Rounds a non-negative sample count to the nearest integer; NaN gives 0, huge values saturate.
int32_t RoundSamples(double x) {
  // The negated comparison is deliberate: a comparison with NaN is false, so NaN leaves here
  // together with the negative values.
  if (!(x >= 0.0)) return 0;
  if (x >= 2147483647.0) return 2147483647;
  return zq::RoundTiesEvenToInt(x);
}

// One output's smoothing; its pins' variables (tracking time, buffer) are the module's.
struct ControllerSmoother {
  zq::dsp::LinearRamp ramp;
  // Length of a full ramp in Time mode, or of a change of 1.0 (10 V) in Rate mode; 0 makes the
  // output jump.
  int32_t tracking_samples = 0;
  int32_t connected = 0;
  // Samples of settled value still to be written; while it is not 0 the module cannot go on to the
  // delay and sleep.
  int32_t hold_left = 0;
  uint32_t ramp_end_clock = 0;
  // The status announced last, kept so that an output already streaming is not announced as
  // streaming again.
  int32_t last_status = PIN_ONE_CHANGE;
  SEPin* pin = nullptr;
};

// The reduce delay, 150 ms: with "Reduce Messages" ON a changed output stays announced as streaming
// this long after its ramp, and once every output has settled the module waits this long before
// it announces them and sleeps.
constexpr double kReduceDelayMs = 150.0;

// The process functions form a cycle: sleeping, ramps, delay, sleeping. An accepted message
// returns to the ramps from whichever state is current, and switching off leaves the cycle through
// processControllersOff.
class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE_BUILT(Module, PinTable);

  void Startup() override {
    SEModule_base::Startup();
    ChangeProcessFunction(&Module::processSleepOnly);
    for (int32_t k = 0; k < kOutputs; ++k) {
      ControllerSmoother& c = out_[k];
      c.pin = PinAt(PN_FIRST_OUTPUT + k);
      // Connections are looked up here and kept; OnMidi skips an output that had none.
      c.connected = (c.pin != nullptr && c.pin->HasConnection()) ? 1 : 0;
      c.last_status = PIN_ONE_CHANGE;
      c.ramp.Reset(0.0f);
      c.hold_left = 0;
    }
    // Samples per millisecond, 44.0999985 at 44100 Hz: the delay is 6614 samples, not 6615.
    zq::ProcessSampleRate().Write(CurrentSampleRate());
    // Reads the rate written just above, so the two statements must stay in this order.
    reduce_delay_ = zq::TruncateToInt(kReduceDelayMs * static_cast<double>(zq::ProcessSampleRate().per_millisecond()));
    if (reduce_delay_ < 0) reduce_delay_ = 0;
    block_size_ = CurrentBlockSize();
  }

  void Shutdown() override {}

  // Just the tracking times and switching off need work here. The other settings are read from
  // their variables when a message or a block is handled, and a ramp already running keeps its
  // length.
  void OnPinStatus(SEPin* pin) override {
    const int32_t index = pin->getIndex();
    for (int32_t k = 0; k < kOutputs; ++k) {
      if (index != TrackingPin(k)) continue;
      // The product of two floats is exact in double: rounded once, to the nearest integer.
      const float ms = std::fabs(tracking_times_[k]);
      const double per_ms = zq::ProcessSampleRate().per_millisecond();
      // At 44100 Hz the default 16 ms is about 705.6 samples and becomes 706.
      out_[k].tracking_samples = RoundSamples(static_cast<double>(ms) * per_ms);
    }
    if (index == PN_ACTIVE && active_ == 0) SwitchOff();
  }

  void OnMidi(SEPin*, uint32_t word) override {
    if (active_ == 0 || static_cast<int32_t>(zq::MidiChannel(word)) != channel_) return;
    const uint32_t d1 = (word >> 8) & 0x7Fu, d2 = (word >> 16) & 0x7Fu;
    const uint32_t clock = SampleClock();
    bool any = false;
    switch (zq::MidiType(word)) {
      case zq::kMidiPitchBend:
        if (out_[kBender].connected != 0) {
          // The second data byte holds the upper seven bits: 64 and 0 give 8192 and thus 0.0, 0
          // and 0 give -1.0, and 127 and 127 give 8191 / 8192, just below 1.0.
          Retarget(out_[kBender], static_cast<float>(static_cast<int32_t>(d2 * 128 + d1) - 8192) * (1.0f / 8192.0f),
                   clock);
          any = true;
        }
        break;
      case zq::kMidiChannelPressure:
        if (out_[kAftertouch].connected != 0) {
          Retarget(out_[kAftertouch], static_cast<float>(d1) * (1.0f / 127.0f), clock);
          any = true;
        }
        break;
      case zq::kMidiController:
        for (int32_t k = kFirstController; k < kOutputs; ++k) {
          // The loop goes on after a match because several outputs may follow the same controller
          // number. OFF is -1 and cannot equal a data byte of 0 to 127.
          if (out_[k].connected == 0 || controller_[k - kFirstController] != static_cast<int32_t>(d1)) continue;
          Retarget(out_[k], static_cast<float>(d2) * (1.0f / 127.0f), clock);
          any = true;
        }
        break;
      default: break;
    }
    // A message that moved no output leaves the current state alone, so it neither restarts
    // rendering nor cuts a running delay short.
    if (any) ChangeProcessFunction(&Module::processControllerRamps);
  }

  void processControllerRamps(int32_t offset, int32_t count) {
    bool all_settled = true;
    for (int32_t k = 0; k < kOutputs; ++k) {
      ControllerSmoother& c = out_[k];
      zq::dsp::LinearRamp& r = c.ramp;
      if (r.left > 0) {
        // With "Reduce Messages" ON the end of the ramp is not announced here; last_status stays
        // at streaming until processReduceDelay settles it.
        if (r.Render(buffers_[k] + offset, count) >= 0 && reduce_ == 0) {
          c.last_status = PIN_ONE_CHANGE;
          // A ramp of 706 samples started at clock 1000 has 1706 as its end clock, so its last
          // sample is at 1705.
          Announce(c, PIN_ONE_CHANGE, c.ramp_end_clock - 1);  // the clock of the last ramp sample
        }
      } else if (r.left == 0) {
        float* out = buffers_[k] + offset;
        for (int32_t i = 0; i < count; ++i) out[i] = r.current;
        // The final value is written for a whole block size, over several calls if they are
        // shorter: 96 samples in calls of 64 and 32 leave 32, then 0.
        c.hold_left -= count;
        if (c.hold_left <= 0) {
          c.hold_left = 0;
          // Neither branch above matches -1, so later calls leave this buffer as it is until a new
          // message.
          r.left = -1;
        }
      }
      // Retarget sets hold_left and it is not reduced during a ramp, so a moving output also
      // counts as unsettled.
      if (c.hold_left != 0) all_settled = false;
    }
    if (all_settled) {
      settle_deadline_ = SampleClock() + static_cast<uint32_t>(count) + static_cast<uint32_t>(reduce_delay_);
      ChangeProcessFunction(&Module::processReduceDelay);
    }
  }

  void processReduceDelay(int32_t, int32_t) {
    const uint32_t now = SampleClock();
    // The signed difference stays right when the 32-bit clock wraps: now 0xFFFFFFFE against a
    // deadline of 5 gives -7, so the wait goes on.
    if (static_cast<int32_t>(now - settle_deadline_) <= 0) return;  // not yet past the deadline
    for (ControllerSmoother& c : out_) {
      // Outputs whose end was already announced, as with "Reduce Messages" OFF, are not announced
      // twice.
      if (c.last_status == PIN_ONE_CHANGE) continue;
      c.last_status = PIN_ONE_CHANGE;
      Announce(c, PIN_ONE_CHANGE, now);
    }
    ChangeProcessFunction(&Module::processSleepOnly);
    HostRequest(HR_SLEEP, 0, 0, nullptr);
  }

  void processControllersOff(int32_t offset, int32_t count) {
    // The result is kept until the zeros are written, so the call that ends the countdown still
    // fills its part of the buffers before asking for sleep.
    const bool run_out = countdown_.CountDown(count);
    for (float* buffer : buffers_)
      for (int32_t i = 0; i < count; ++i) buffer[offset + i] = 0.0f;
    if (run_out) {
      ChangeProcessFunction(&Module::processSleepOnly);
      HostRequest(HR_SLEEP, 0, 0, nullptr);
    }
  }

 private:
  void Announce(ControllerSmoother& c, int32_t status, uint32_t clock) {
    if (c.pin == nullptr) return;
    // The request carries the sample clock in its pointer argument; it is a number there, not an
    // address.
    HostRequest(HR_PIN_STATUS, c.pin->getIndex(), status, reinterpret_cast<void*>(static_cast<uintptr_t>(clock)));
  }

  // Sends one output towards a new value, starting from where it is now, even in the middle of a
  // ramp. If no ramp starts, the value is set at once.
  void Retarget(ControllerSmoother& c, float target, uint32_t clock) {
    zq::dsp::LinearRamp& r = c.ramp;
    bool ramping = false;
    if (c.tracking_samples > 0) {
      int32_t samples = c.tracking_samples;
      const bool by_rate = static_cast<TrackingMode>(tracking_mode_) == TrackingMode::kRate;
      // The length grows with the distance: at 706 samples per 1.0, a change of 0.5 takes 353
      // samples and a bend from -1.0 to 1.0 takes 1412.
      if (by_rate) samples = RoundSamples(static_cast<double>(std::fabs(target - r.current)) * c.tracking_samples);
      // In Rate mode a change worth one sample or less is not ramped and takes the jump below.
      if (!(by_rate && samples <= 1)) ramping = r.Start(target, samples);
      if (ramping) {
        if (c.last_status != PIN_STREAMING) {
          c.last_status = PIN_STREAMING;
          Announce(c, PIN_STREAMING, clock);
        }
        c.ramp_end_clock =
            clock + static_cast<uint32_t>(samples) + (reduce_ != 0 ? static_cast<uint32_t>(reduce_delay_) : 0u);
      }
    }
    if (!ramping) {
      // Even a jump is announced as streaming in this mode, so a run of controller messages costs
      // one announcement until the outputs settle.
      if (reduce_ != 0) {
        if (c.last_status != PIN_STREAMING) {
          c.last_status = PIN_STREAMING;
          Announce(c, PIN_STREAMING, clock);
        }
        c.ramp_end_clock = clock + static_cast<uint32_t>(reduce_delay_);
      } else {
        c.last_status = PIN_ONE_CHANGE;
        Announce(c, PIN_ONE_CHANGE, clock);
        c.ramp_end_clock = clock;
      }
      r.Jump(target);
    }
    // Set for ramps and jumps alike; a message during the hold starts it over at full length.
    c.hold_left = block_size_;
  }

  // Drops the outputs to 0 without a ramp. OnMidi ignores messages while active_ is 0, so none can
  // restart a ramp during the closing block of zeros.
  void SwitchOff() {
    const uint32_t now = SampleClock();
    for (ControllerSmoother& c : out_) {
      c.ramp.Reset(0.0f);
      c.hold_left = 0;
      c.last_status = PIN_ONE_CHANGE;
      Announce(c, PIN_ONE_CHANGE, now);
    }
    countdown_.Restart(block_size_);
    ChangeProcessFunction(&Module::processControllersOff);
  }

  // The pin rows, built at first use: the controller pins' list text is.
  struct PinTable {
    zq::BoundPin<Module> rows[PN_COUNT];
    PinTable();
  };

  ControllerSmoother out_[kOutputs];
  float* buffers_[kOutputs] = {};                                                // Bender, Aftertouch, Controller 1..4
  float tracking_times_[kOutputs] = {16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f};  // ms, as the pins give them
  int16_t channel_ = 0;
  int16_t tracking_mode_ = zq::ChoiceValue(TrackingMode::kTime);
  int16_t controller_[kControllers] = {-1, -1, -1, -1};
  int16_t reduce_ = 0;
  int16_t active_ = 0;
  int32_t block_size_ = 1024;
  int32_t reduce_delay_ = 0;
  uint32_t settle_deadline_ = 0;
  zq::SleepCountdown countdown_;
};

// Rows must follow PinIndex, and a tracking row must bind the element that TrackingPin maps to it:
// "Controller 3 Tracking (ms)" is row 10, and TrackingPin(4) is 10.
Module::PinTable::PinTable()
    : rows{
          zq::Unbound<Module>("MIDI In", DR_INPUT, DT_MIDI_WORDS, "", ""),
          zq::Bind<DT_CHOICE, &Module::channel_>("Channel (1-16)", DR_INPUT, "0",
                                                 "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"),
          zq::Bind<DT_CHOICE, &Module::tracking_mode_>("Tracking Mode", DR_INPUT, "0", "Time,Rate"),
          zq::BindElement<DT_REAL, &Module::tracking_times_>(kBender, "Bender Tracking (ms)", DR_INPUT, "16", ""),
          zq::BindElement<DT_REAL, &Module::tracking_times_>(kAftertouch, "Aftertouch Tracking (ms)", DR_INPUT, "16",
                                                             ""),
          zq::BindElement<DT_CHOICE, &Module::controller_>(0, "Controller 1", DR_INPUT, "-1", ControllerList()),
          zq::BindElement<DT_REAL, &Module::tracking_times_>(kFirstController, "Controller 1 Tracking (ms)", DR_INPUT,
                                                             "16", ""),
          zq::BindElement<DT_CHOICE, &Module::controller_>(1, "Controller 2", DR_INPUT, "-1", ControllerList()),
          zq::BindElement<DT_REAL, &Module::tracking_times_>(kFirstController + 1, "Controller 2 Tracking (ms)",
                                                             DR_INPUT, "16", ""),
          zq::BindElement<DT_CHOICE, &Module::controller_>(2, "Controller 3", DR_INPUT, "-1", ControllerList()),
          zq::BindElement<DT_REAL, &Module::tracking_times_>(kFirstController + 2, "Controller 3 Tracking (ms)",
                                                             DR_INPUT, "16", ""),
          zq::BindElement<DT_CHOICE, &Module::controller_>(3, "Controller 4", DR_INPUT, "-1", ControllerList()),
          zq::BindElement<DT_REAL, &Module::tracking_times_>(kFirstController + 3, "Controller 4 Tracking (ms)",
                                                             DR_INPUT, "16", ""),
          zq::Bind<DT_CHOICE, &Module::reduce_>("Reduce Messages", DR_INPUT, "0", "OFF,ON"),
          zq::Bind<DT_CHOICE, &Module::active_>("Active", DR_INPUT, "0", "OFF,ON"),
          zq::BindElement<DT_FSAMPLE, &Module::buffers_>(kBender, "Bender", DR_OUT, "", ""),
          zq::BindElement<DT_FSAMPLE, &Module::buffers_>(kAftertouch, "Aftertouch", DR_OUT, "", ""),
          zq::BindElement<DT_FSAMPLE, &Module::buffers_>(kFirstController, "Controller 1", DR_OUT, "", ""),
          zq::BindElement<DT_FSAMPLE, &Module::buffers_>(kFirstController + 1, "Controller 2", DR_OUT, "", ""),
          zq::BindElement<DT_FSAMPLE, &Module::buffers_>(kFirstController + 2, "Controller 3", DR_OUT, "", ""),
          zq::BindElement<DT_FSAMPLE, &Module::buffers_>(kFirstController + 3, "Controller 4", DR_OUT, "", ""),
      } {}

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, kDescription)
