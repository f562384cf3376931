// ZQ_Sum_Diff_Integrated_FX: sum-and-difference stereo effect with levels, cross pans and a mode switch.
#include <cstring>

#include "common/dsp/sum_diff.h"
#include "common/gui_module.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/pin_binding.h"
#include "common/precision.h"
#include "common/sleep_countdown.h"

namespace {

// The order is shared with kPins, where a pin's position is its index. The six inputs from
// PN_LEFT_IN to PN_DIFF_PAN must also stay first and together, because their values index
// streaming_ directly.
enum PinIndex : int32_t {
  PN_LEFT_IN = 0,
  PN_RIGHT_IN,
  PN_SUM_LEVEL,
  PN_SUM_PAN,
  PN_DIFF_LEVEL,
  PN_DIFF_PAN,
  PN_LEFT_OUT,
  PN_RIGHT_OUT,
  PN_MODE,
  PN_COUNT
};
// "Mode" items.
enum class Mode : int16_t { kActive = 0, kBypass = 1, kOff = 2 };

const zq::Description kDescription = {
    "ZQ_Sum_Diff_Integrated_FX", "Sum&Diff_FX_FX_ZQ2003",
    "SUM & DIFF Integrated Effect\nVer:2.90\n"
    "Sum and difference are also called centre and side, or mono and side.\n"
    "Chain: encoder, internal sum/difference mixing, decoder.\n"
    "Uses: stereo width and anti-phase effects; centre (sum) content can be moved to the side "
    "(difference) and back.\n"
    "Features: internal sum and difference levels, cross mixing (pan) of the two internal "
    "channels, and a mode switch (Active, Bypass, Off)."};

class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE(Module, PN_COUNT);

  void Startup() override {
    SEModule_base::Startup();
    block_size_ = CurrentBlockSize();
    left_pin_ = PinAt(PN_LEFT_OUT);
    right_pin_ = PinAt(PN_RIGHT_OUT);
    // The first "Mode" event selects the process function.
  }

  // Each event works out the module's whole state again: process function, output status and
  // permission to sleep. The streaming flags are updated first because the sums below read them.
  void OnPinStatus(SEPin* pin) override {
    const int32_t index = pin->getIndex();
    // The range test keeps Mode and the two outputs from indexing past the six elements of
    // streaming_.
    if (index >= PN_LEFT_IN && index <= PN_DIFF_PAN) streaming_[index] = pin->getStatus() == PIN_STREAMING ? 1 : 0;
    if (index == PN_MODE) {
      switch (static_cast<Mode>(mode_)) {
        case Mode::kActive: ChangeProcessFunction(&Module::renderSumDiff); break;
        case Mode::kBypass: ChangeProcessFunction(&Module::renderBypass); break;
        case Mode::kOff: ChangeProcessFunction(&Module::renderOff); break;
        default: break;  // other values keep the current function
      }
    }
    // A count from 0 to 4; anything above 0 makes renderSumDiff read levels and pans for each
    // sample.
    parameter_streaming_ =
        streaming_[PN_SUM_LEVEL] + streaming_[PN_SUM_PAN] + streaming_[PN_DIFF_LEVEL] + streaming_[PN_DIFF_PAN];
    const int32_t any = parameter_streaming_ + streaming_[PN_LEFT_IN] + streaming_[PN_RIGHT_IN];
    // With only LEFT_In streaming, any is 1 and the outputs stream in Active or Bypass. In Off
    // they are constant zeros, so they report a single change whatever the inputs do.
    const int32_t status = (static_cast<Mode>(mode_) != Mode::kOff && any > 0) ? PIN_STREAMING : PIN_ONE_CHANGE;
    if (left_pin_ != nullptr) left_pin_->SendStatus(status);
    if (right_pin_ != nullptr) right_pin_->SendStatus(status);
    may_sleep_ = status == PIN_ONE_CHANGE ? 1 : 0;
    // Restarting at every event puts sleep off, so the output buffers can first be filled with the
    // new steady values.
    sleep_countdown_.Restart(block_size_);
  }

  void renderSumDiff(int32_t offset, int32_t count) {
    CountDown(count);
    const float* l = in_left_ + offset;
    const float* r = in_right_ + offset;
    float* left = out_left_ + offset;
    float* right = out_right_ + offset;
    // Lives until the function returns, so it covers both the per-sample loop and the folded one.
    zq::ExtendedPrecisionScope precision;
    if (parameter_streaming_ != 0) {
      const float* sl = sum_level_ + offset;
      const float* sp = sum_pan_ + offset;
      const float* dl = diff_level_ + offset;
      const float* dp = diff_pan_ + offset;
      for (int32_t i = 0; i < count; ++i)
        zq::dsp::SumDiffMix::ApplyDirect(l[i], r[i], sl[i], sp[i], dl[i], dp[i], &left[i], &right[i]);
      return;
    }
    // None of the four controls is streaming here, so their values at offset hold for the whole
    // call and are folded once, outside the loop.
    zq::dsp::SumDiffMix mix;
    mix.Fold(sum_level_[offset], sum_pan_[offset], diff_level_[offset], diff_pan_[offset]);
    for (int32_t i = 0; i < count; ++i) mix.Apply(l[i], r[i], &left[i], &right[i]);
  }

  // A bit copy: NaN payloads and the sign of zero pass unchanged.
  void renderBypass(int32_t offset, int32_t count) {
    // Sleep may be requested here, before the copy, but this call still writes its full range. The
    // other render functions keep the same order.
    CountDown(count);
    const size_t bytes = static_cast<size_t>(count) * sizeof(uint32_t);
    // memmove stays defined if an input buffer and its output buffer overlap, which memcpy does
    // not.
    std::memmove(out_left_ + offset, in_left_ + offset, bytes);
    std::memmove(out_right_ + offset, in_right_ + offset, bytes);
  }

  void renderOff(int32_t offset, int32_t count) {
    CountDown(count);
    for (int32_t i = 0; i < count; ++i) {
      out_left_[offset + i] = 0.0f;
      out_right_[offset + i] = 0.0f;
    }
  }

 private:
  // Does nothing while the outputs stream, so a module with moving signals keeps being called.
  void CountDown(int32_t count) {
    if (may_sleep_ == 0) return;
    if (sleep_countdown_.CountDown(count)) HostRequest(HR_SLEEP, 0, 0, nullptr);
  }

  float* in_left_ = nullptr;
  float* in_right_ = nullptr;
  float* sum_level_ = nullptr;
  float* diff_level_ = nullptr;
  float* sum_pan_ = nullptr;
  float* diff_pan_ = nullptr;
  float* out_left_ = nullptr;
  float* out_right_ = nullptr;
  // Fetched in Startup and tested for null before each status is sent.
  SEPin* left_pin_ = nullptr;
  SEPin* right_pin_ = nullptr;
  int32_t block_size_ = 0;
  zq::SleepCountdown sleep_countdown_;
  int32_t may_sleep_ = 0;
  // Indexed by PinIndex 0 to 5; 1 while that input streams, otherwise 0.
  int32_t streaming_[6] = {};
  int32_t parameter_streaming_ = 0;
  int16_t mode_ = 0;
};

// Entries must follow PinIndex order, since OnPinStatus and PinAt go by index.
const zq::BoundPin<Module> Module::kPins[PN_COUNT] = {
    zq::Bind<DT_FSAMPLE, &Module::in_left_>("LEFT_In", DR_INPUT, "0", ""),
    zq::Bind<DT_FSAMPLE, &Module::in_right_>("RIGHT_In", DR_INPUT, "0", ""),
    zq::Bind<DT_FSAMPLE, &Module::sum_level_>("Sum Lev +/-10", DR_INPUT, "10.00", "10,-10,10,-10"),
    zq::Bind<DT_FSAMPLE, &Module::sum_pan_>("Sum Pan +/-5", DR_INPUT, "-5.00", "5,-5,5,-5"),
    zq::Bind<DT_FSAMPLE, &Module::diff_level_>("Diff Lev +/-10", DR_INPUT, "10.00", "10,-10,10,-10"),
    zq::Bind<DT_FSAMPLE, &Module::diff_pan_>("Diff Pan +/-5", DR_INPUT, "5.00", "5,-5,5,-5"),
    zq::Bind<DT_FSAMPLE, &Module::out_left_>("Left", DR_OUT, "", ""),
    zq::Bind<DT_FSAMPLE, &Module::out_right_>("Right", DR_OUT, "", ""),
    zq::Bind<DT_CHOICE, &Module::mode_>("Mode", DR_INPUT, "2", "Active,Bypass,Off"),
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, kDescription)
