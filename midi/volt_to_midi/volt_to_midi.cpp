// ZQ_Volt_to_Midi: a 0-10 V input as a controller, channel aftertouch or pitch bend, sent on change.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/gui_module.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/pin_binding.h"

namespace {

// This module keeps the interface version it was first released with.
constexpr int32_t kVoltToMidiInterfaceVersion = 2230;

enum PinIndex : int32_t { PN_VOLTS = 0, PN_CHANNEL, PN_TARGET, PN_MIDI_OUT, PN_UPDATE_RATE, PN_COUNT };

// "OFF=-1,Bend=-3,Aft=-2," 8 tabs "00=0,01,...,09," then per ten 5 tabs and its numbers.
const char* TargetListText() {
  struct Builder {
    char text[640];
    Builder() {
      size_t used = 0;
      auto put = [&](const char* s) {
        const size_t n = std::strlen(s);
        std::memcpy(text + used, s, n);
        used += n;
      };
      put("OFF=-1,Bend=-3,Aft=-2,");
      put("\t\t\t\t\t\t\t\t");
      put("00=0,01,02,03,04,05,06,07,08,09,");
      for (int ten = 10; ten <= 120; ten += 10) {
        put("\t\t\t\t\t");
        for (int n = ten; n < ten + 10 && n <= 127; ++n) {
          char number[8];
          std::snprintf(number, sizeof number, n == 127 ? "%d" : "%d,", n);
          put(number);
        }
      }
      text[used] = '\0';
    }
  };
  static const Builder list;
  return list.text;
}

const zq::Description kDescription = {
    "ZQ_Volt_to_Midi", "Volt_to_Midi_ZQ2004",
    "Voltage to Midi Converter\n"
    "Ver:2.0\n"
    "Turns a 0 to 10 V voltage into a MIDI controller, channel aftertouch or pitch bend.\n"
    "Bend accuracy is reduced to keep the amount of MIDI data down.\n"
    "Realtime sends MIDI in real time: a fast or deep modulation can produce a great deal of MIDI.\n"
    "Block sends MIDI only once per block, which cuts MIDI data and processor load.",
    kVoltToMidiInterfaceVersion};

// "CC#/Aft/Bend" values: these three, or a controller number 0 to 127.
enum : int32_t { kTargetBend = -3, kTargetAftertouch = -2, kTargetOff = -1, kTargetLastController = 127 };
// "Update Rate" items: every sample of a streaming input, or its first sample of each call.
enum class UpdateRate : int16_t { kRealtime = 0, kBlock = 1 };
// The last sent value before any: no conversion gives it, so the first value is always sent.
enum : int32_t { kNoValue = -32768 };
// A streaming input's bend keeps the top 9 of its 14 bits: a new bend goes out only every 32 steps,
// which keeps the amount of MIDI data down.
enum : uint32_t { kStreamingBendMask = 0x3FE0 };

// What a mode event selected; kNone until the first one has set the status word.
enum class Target { kNone, kOff, kController, kAftertouch, kBend };

// The conversions clamp to the message's range: a value below 0 V sends 0, above 10 V the maximum.
inline int32_t ToSevenBits(float v) {
  const double p = std::floor(static_cast<double>(v) * 127.0);  // exact product
  if (!(p > 0.0)) return 0;                                     // NaN too
  return p >= 127.0 ? 127 : static_cast<int32_t>(p);
}
inline int32_t ToFourteenBits(float v) {
  const double p = std::floor(static_cast<double>(v) * 16383.0 + 0.5);
  if (!(p > 0.0)) return 0;
  return p >= 16383.0 ? 16383 : static_cast<int32_t>(p);
}

class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE(Module, PN_COUNT);

  bool DescribePin(int32_t index, SEPinProperties* properties) override {
    if (!zq::DescribeBound(kPins, *this, index, properties)) return false;
    if (index == PN_TARGET) properties->extraText = TargetListText();
    return true;
  }

  void Startup() override {
    SEModule_base::Startup();
    out_pin_ = PinAt(PN_MIDI_OUT);
    last_value_ = kNoValue;
    input_static_ = 1;
  }

  void OnPinStatus(SEPin* pin) override {
    switch (pin->getIndex()) {
      case PN_CHANNEL:
      case PN_TARGET: SelectTarget(); break;
      case PN_VOLTS: OnInput(pin); break;
      default: break;
    }
  }

  void processVoltToController(int32_t offset, int32_t count) {
    Stream(
        offset, count, [](float v) { return ToSevenBits(v); }, &Module::ControllerWord);
  }
  void processVoltToAftertouch(int32_t offset, int32_t count) {
    Stream(
        offset, count, [](float v) { return ToSevenBits(v); }, &Module::AftertouchWord);
  }
  void processVoltToBend(int32_t offset, int32_t count) {
    Stream(
        offset, count, [](float v) { return ToFourteenBits(v) & static_cast<int32_t>(kStreamingBendMask); },
        &Module::BendWord);
  }

 private:
  void SelectTarget() {
    last_value_ = kNoValue;
    const uint32_t channel = static_cast<uint32_t>(channel_ < 0 ? 0 : (channel_ > 15 ? 15 : channel_));
    if (target_ == kTargetBend) {
      status_word_ = 0xE0u | channel;
      mode_ = Target::kBend;
      ChangeProcessFunction(&Module::processVoltToBend);
    } else if (target_ == kTargetAftertouch) {
      status_word_ = 0xD0u | channel;
      mode_ = Target::kAftertouch;
      ChangeProcessFunction(&Module::processVoltToAftertouch);
    } else if (target_ >= 0 && target_ <= kTargetLastController) {
      status_word_ = (static_cast<uint32_t>(target_) << 8) | 0xB0u | channel;
      mode_ = Target::kController;
      ChangeProcessFunction(&Module::processVoltToController);
    } else {
      // OFF, and any value that is not in the list.
      if (mode_ != Target::kNone) mode_ = Target::kOff;
      ChangeProcessFunction(&SEModule_base::processSleepOnly);
    }
  }

  void OnInput(SEPin* pin) {
    if (pin->getStatus() == PIN_STREAMING) {
      input_static_ = 0;
      return;
    }
    input_static_ = 1;
    // While OFF, and before the first mode event has set the status word, nothing is sent; the
    // input's status is still kept, so a streaming input is converted once a mode is chosen.
    if (mode_ == Target::kNone || mode_ == Target::kOff) return;
    const float v = pin->CurrentSample();
    int32_t d;
    uint32_t (Module::*word)(int32_t) const;
    switch (mode_) {
      case Target::kController:
        d = ToSevenBits(v);
        word = &Module::ControllerWord;
        break;
      case Target::kAftertouch:
        d = ToSevenBits(v);
        word = &Module::AftertouchWord;
        break;
      default:
        d = ToFourteenBits(v);
        word = &Module::BendWord;
        break;
    }
    if (d == last_value_) return;
    last_value_ = d;
    if (out_pin_ != nullptr) out_pin_->SendMidi(SampleClock(), (this->*word)(d));
  }

  template <class Convert>
  void Stream(int32_t offset, int32_t count, Convert convert, uint32_t (Module::*word)(int32_t) const) {
    if (input_static_ != 0 || volts_ == nullptr || out_pin_ == nullptr) {
      HostRequest(HR_SLEEP, 0, 0, nullptr);
      SleepUntilWoken(IdleCalls::kEvery);  // only an input or mode event starts the stream again
      return;
    }
    const int32_t n = static_cast<UpdateRate>(update_rate_) == UpdateRate::kBlock ? (count > 0 ? 1 : 0) : count;
    const float* in = volts_ + offset;
    const uint32_t clock = SampleClock();
    for (int32_t i = 0; i < n; ++i) {
      const int32_t d = convert(in[i]);
      if (d == last_value_) continue;
      last_value_ = d;
      out_pin_->SendMidi(clock + static_cast<uint32_t>(i), (this->*word)(d));
    }
  }

  uint32_t ControllerWord(int32_t d) const { return status_word_ | ((static_cast<uint32_t>(d) & 0x7Fu) << 16); }
  uint32_t AftertouchWord(int32_t d) const { return status_word_ | ((static_cast<uint32_t>(d) & 0x7Fu) << 8); }
  uint32_t BendWord(int32_t d) const {
    const uint32_t u = static_cast<uint32_t>(d);
    return status_word_ | ((u & 0x7Fu) << 8) | (((u >> 7) & 0x7Fu) << 16);
  }

  // Pin variables; the target reads OFF until the host writes it.
  float* volts_ = nullptr;
  int16_t channel_ = 0;
  int16_t target_ = kTargetOff;
  int16_t update_rate_ = zq::ChoiceValue(UpdateRate::kRealtime);

  SEPin* out_pin_ = nullptr;
  int32_t last_value_ = kNoValue;
  uint32_t status_word_ = 0;
  int32_t input_static_ = 1;
  Target mode_ = Target::kNone;
};

const zq::BoundPin<Module> Module::kPins[PN_COUNT] = {
    zq::Bind<DT_FSAMPLE, &Module::volts_>("Volts (0-10)", DR_INPUT, "", ""),
    zq::Bind<DT_CHOICE, &Module::channel_>("Channel (1-16)", DR_INPUT, "0", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"),
    zq::Bind<DT_CHOICE, &Module::target_>("CC#/Aft/Bend", DR_INPUT, "-2", nullptr),  // list text built at first use
    zq::Unbound<Module>("Midi Out>", DR_OUT, DT_MIDI_WORDS, "", ""),
    zq::Bind<DT_CHOICE, &Module::update_rate_>("Update Rate", DR_INPUT, "0", "Realtime,Block"),
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, kDescription)
