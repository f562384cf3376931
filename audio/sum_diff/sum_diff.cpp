// ZQ_Sum_Diff_Integrated_FX: sum-and-difference stereo effect with levels, cross pans and a mode switch.
#include <cstring>

#include "common/dsp/sum_diff.h"
#include "common/gui_module.h"
#include "common/module_exports.h"
#include "common/pin_table.h"
#include "common/precision.h"

namespace {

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
enum Mode : int16_t { kActive = 0, kBypass = 1, kOff = 2 };

const zq::PinRow kPins[PN_COUNT] = {
    {"LEFT_In", DR_INPUT, DT_FSAMPLE, "0", "", 0},
    {"RIGHT_In", DR_INPUT, DT_FSAMPLE, "0", "", 0},
    {"Sum Lev +/-10", DR_INPUT, DT_FSAMPLE, "10.00", "10,-10,10,-10", 0},
    {"Sum Pan +/-5", DR_INPUT, DT_FSAMPLE, "-5.00", "5,-5,5,-5", 0},
    {"Diff Lev +/-10", DR_INPUT, DT_FSAMPLE, "10.00", "10,-10,10,-10", 0},
    {"Diff Pan +/-5", DR_INPUT, DT_FSAMPLE, "5.00", "5,-5,5,-5", 0},
    {"Left", DR_OUT, DT_FSAMPLE, "", "", 0},
    {"Right", DR_OUT, DT_FSAMPLE, "", "", 0},
    {"Mode", DR_INPUT, DT_CHOICE, "2", "Active,Bypass,Off", 0},
};

void fillDescription(ModuleDescription* d) {
  d->moduleName = "ZQ_Sum_Diff_Integrated_FX";
  d->moduleId = "Sum&Diff_FX_FX_ZQ2003";
  d->aboutText =
      "SUM & DIFF Integrated Effect\nVer:2.90\n"
      "Sum and difference are also called centre and side, or mono and side.\n"
      "Chain: encoder, internal sum/difference mixing, decoder.\n"
      "Uses: stereo width and anti-phase effects; centre (sum) content can be moved to the side "
      "(difference) and back.\n"
      "Features: internal sum and difference levels, cross mixing (pan) of the two internal "
      "channels, and a mode switch (Active, Bypass, Off).";
  d->interfaceVersion = kInterfaceVersion;
}

class Module : public SEModule_base {
 public:
  Module(seaudioMasterProc master, int32_t hostHandle) : SEModule_base(master, hostHandle) {}

  bool DescribePin(int32_t index, SEPinProperties* properties) override {
    return zq::DescribeFromTable(kPins, PN_COUNT, index, VariableOf(index), properties);
  }

  void Startup() override {
    SEModule_base::Startup();
    block_size_ = CurrentBlockSize();
    left_pin_ = PinAt(PN_LEFT_OUT);
    right_pin_ = PinAt(PN_RIGHT_OUT);
    // The first "Mode" event selects the process function.
  }

  void OnPinStatus(SEPin* pin) override {
    const int32_t index = pin->getIndex();
    if (index >= PN_LEFT_IN && index <= PN_DIFF_PAN) streaming_[index] = pin->getStatus() == PIN_STREAMING ? 1 : 0;
    if (index == PN_MODE) {
      switch (mode_) {
        case kActive: ChangeProcessFunction(&Module::renderSumDiff); break;
        case kBypass: ChangeProcessFunction(&Module::renderBypass); break;
        case kOff: ChangeProcessFunction(&Module::renderOff); break;
        default: break;  // other values keep the current function
      }
    }
    parameter_streaming_ = streaming_[PN_SUM_LEVEL] + streaming_[PN_SUM_PAN] + streaming_[PN_DIFF_LEVEL] +
                           streaming_[PN_DIFF_PAN];
    const int32_t any = parameter_streaming_ + streaming_[PN_LEFT_IN] + streaming_[PN_RIGHT_IN];
    const int32_t status = (mode_ != kOff && any > 0) ? PIN_STREAMING : PIN_ONE_CHANGE;
    if (left_pin_ != nullptr) left_pin_->SendStatus(status);
    if (right_pin_ != nullptr) right_pin_->SendStatus(status);
    may_sleep_ = status == PIN_ONE_CHANGE ? 1 : 0;
    sleep_countdown_ = block_size_;
  }

  void renderSumDiff(int32_t offset, int32_t count) {
    CountDown(count);
    const float* l = in_left_ + offset;
    const float* r = in_right_ + offset;
    float* left = out_left_ + offset;
    float* right = out_right_ + offset;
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
    zq::dsp::SumDiffMix mix;
    mix.Fold(sum_level_[offset], sum_pan_[offset], diff_level_[offset], diff_pan_[offset]);
    for (int32_t i = 0; i < count; ++i) mix.Apply(l[i], r[i], &left[i], &right[i]);
  }

  // A bit copy: NaN payloads and the sign of zero pass unchanged.
  void renderBypass(int32_t offset, int32_t count) {
    CountDown(count);
    const size_t bytes = static_cast<size_t>(count) * sizeof(uint32_t);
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
  void CountDown(int32_t count) {
    if (may_sleep_ == 0) return;
    // Once run out the countdown stays out: a host that keeps calling never wraps it.
    if (sleep_countdown_ > 0) sleep_countdown_ -= count;
    if (sleep_countdown_ <= 0) HostRequest(HR_SLEEP, 0, 0, nullptr);
  }

  void* VariableOf(int32_t index) {
    switch (index) {
      case PN_LEFT_IN: return &in_left_;
      case PN_RIGHT_IN: return &in_right_;
      case PN_SUM_LEVEL: return &sum_level_;
      case PN_DIFF_LEVEL: return &diff_level_;
      case PN_SUM_PAN: return &sum_pan_;
      case PN_DIFF_PAN: return &diff_pan_;
      case PN_LEFT_OUT: return &out_left_;
      case PN_RIGHT_OUT: return &out_right_;
      case PN_MODE: return &mode_;
      default: return nullptr;
    }
  }

  float* in_left_ = nullptr;
  float* in_right_ = nullptr;
  float* sum_level_ = nullptr;
  float* diff_level_ = nullptr;
  float* sum_pan_ = nullptr;
  float* diff_pan_ = nullptr;
  float* out_left_ = nullptr;
  float* out_right_ = nullptr;
  SEPin* left_pin_ = nullptr;
  SEPin* right_pin_ = nullptr;
  int32_t block_size_ = 0;
  int32_t sleep_countdown_ = 0;
  int32_t may_sleep_ = 0;
  int32_t streaming_[6] = {};
  int32_t parameter_streaming_ = 0;
  int16_t mode_ = 0;
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, fillDescription)
