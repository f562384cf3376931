// ZQ_Host_BPM: the host's tempo as a voltage (BPM x 0.1); never sleeps.
#include <cstring>

#include "common/gui_module.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/pin_binding.h"

namespace {

enum PinIndex : int32_t { PN_TEMPO_OUT = 0, PN_COUNT };

// The tempo in beats per minute times this single-precision constant (0.100000001490116) is the
// output: 120 BPM reads as 12.0.
constexpr float kVoltsPerBpm = 0.1f;
// Without a tempo (0): 120 BPM.
constexpr float kNoTempoOutput = 12.0f;

const zq::Description kDescription = {"ZQ_Host_BPM", "HOST_BPM_VALUE_ZQ2003a", "Host Tempo/Bpm Value\nVer:2.90"};

class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE(Module, PN_COUNT);

  void Startup() override {
    SEModule_base::Startup();
    value_ = 0.0f;
    countdown_ = 0;
    out_pin_ = PinAt(PN_TEMPO_OUT);
    ChangeProcessFunction(&Module::processHostTempo);
    block_size_ = CurrentBlockSize();
  }

  void processHostTempo(int32_t offset, int32_t count) {
    const int32_t record = HostRequest(HR_TIME_INFO, 0, kTimeInfoTempoRequest);
    if (record != 0) {
      double tempo;
      std::memcpy(&tempo, reinterpret_cast<const char*>(static_cast<uintptr_t>(record)) + offsetof(HostTimeInfo, tempo),
                  sizeof tempo);
      float x = static_cast<float>(tempo * static_cast<double>(kVoltsPerBpm));
      if (x == 0.0f) x = kNoTempoOutput;
      if (x != value_) {
        value_ = x;
        countdown_ = block_size_;
        if (out_pin_ != nullptr) out_pin_->SendStatus(PIN_ONE_CHANGE);
      }
    }
    // After a change the value is written until the countdown falls below 0 (two calls of one
    // block each); the buffer keeps it afterwards. The countdown stops once below 0: it never wraps.
    if (countdown_ < 0 || out_buffer_ == nullptr) return;
    countdown_ -= count;
    float* out = out_buffer_ + offset;
    for (int32_t i = 0; i < count; ++i) out[i] = value_;
  }

 private:
  float* out_buffer_ = nullptr;
  SEPin* out_pin_ = nullptr;
  float value_ = 0.0f;
  int32_t countdown_ = 0;
  int32_t block_size_ = 1024;
};

const zq::BoundPin<Module> Module::kPins[PN_COUNT] = {
    zq::Bind<DT_FSAMPLE, &Module::out_buffer_>("Tempo/BPM Out", DR_OUT, "", ""),
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, kDescription)
