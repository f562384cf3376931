// A module built only for the tests: it exercises the kit's services through the host.
//   "Mode" 0: the base's empty process function, 1: processSleepOnly, 2: processWrite,
//   3: processMarked, which writes 1 into "Out" and names processStandIn (which writes 2) as its
//   stand-in; with "In" at 1 or more it first marks itself idle until woken, and the stand-in
//   with "In" at -1 or less chooses processMarked again.
//   processWrite writes the status that "In" holds into "Out"; "Seen Status" is the status
//   "In" had inside OnPinStatus; "Host Number" is what HR_HOST_NUMBER answered at Startup;
//   every word on "MIDI In" goes out on "MIDI Out" at the clock it came.
#include "common/gui_module.h"
#include "common/module_exports.h"
#include "common/pin_table.h"

namespace {

enum PinIndex : int32_t { PN_MODE, PN_IN, PN_OUT, PN_SEEN, PN_HOST_NUMBER, PN_MIDI_IN, PN_MIDI_OUT, PN_COUNT };

const zq::PinRow kPins[PN_COUNT] = {
    {"Mode", DR_INPUT, DT_CHOICE, "0", "Empty,Sleep Only,Write,Stand-in", 0},
    {"In", DR_INPUT, DT_FSAMPLE, "0", "", 0},
    {"Out", DR_OUT, DT_FSAMPLE, "", "", 0},
    {"Seen Status", DR_OUT, DT_WHOLE, "", "", 0},
    {"Host Number", DR_OUT, DT_WHOLE, "", "", 0},
    {"MIDI In", DR_INPUT, DT_MIDI_WORDS, "", "", 0},
    {"MIDI Out", DR_OUT, DT_MIDI_WORDS, "", "", 0},
};

void fillDescription(ModuleDescription* d) {
  d->moduleName = "ZQTest_Probe";
  d->moduleId = "Probe_ZQTest";
  d->aboutText = "Kit probe\nVer:0";
  d->interfaceVersion = kInterfaceVersion;
}

class Module : public SEModule_base {
 public:
  Module(seaudioMasterProc master, int32_t hostHandle) : SEModule_base(master, hostHandle) {}

  bool DescribePin(int32_t index, SEPinProperties* p) override {
    void* address[PN_COUNT] = {&mode_, &in_, &out_, &seen_, &host_number_, nullptr, nullptr};
    return zq::DescribeFromTable(kPins, PN_COUNT, index, index >= 0 && index < PN_COUNT ? address[index] : nullptr, p);
  }

  void Startup() override {
    SEModule_base::Startup();
    host_number_ = HostRequest(HR_HOST_NUMBER);
  }

  void OnPinStatus(SEPin* pin) override {
    if (pin->getIndex() == PN_IN) seen_ = pin->getStatus();
    if (pin->getIndex() == PN_MODE) {
      if (mode_ == 1)
        ChangeProcessFunction(&Module::processSleepOnly);
      else if (mode_ == 2)
        ChangeProcessFunction(&Module::processWrite);
      else if (mode_ == 3)
        ChangeProcessFunction(&Module::processMarked);
      else
        ChangeProcessFunction(&Module::processNothing);
    }
  }

  void OnMidi(SEPin*, uint32_t word) override { PinAt(PN_MIDI_OUT)->SendMidi(SampleClock(), word); }

  void processWrite(int32_t offset, int32_t count) {
    const float status = static_cast<float>(PinAt(PN_IN)->getStatus());
    for (int32_t i = 0; i < count; ++i) out_[offset + i] = status;
  }

  void processMarked(int32_t offset, int32_t count) {
    if (count <= 0) return;
    for (int32_t i = 0; i < count; ++i) out_[offset + i] = 1.0f;
    if (in_[offset] >= 1.0f) SleepUntilWoken(IdleCalls::kEvery);
    StandInUntilWoken(&EntryOf<&Module::processStandIn>);
  }
  void processStandIn(int32_t offset, int32_t count) {
    for (int32_t i = 0; i < count; ++i) out_[offset + i] = 2.0f;
    if (in_[offset] <= -1.0f) ChangeProcessFunction(&Module::processMarked);
  }

 private:
  int16_t mode_ = 0;
  float* in_ = nullptr;
  float* out_ = nullptr;
  int32_t seen_ = -1;
  int32_t host_number_ = 0;
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::GuiModule, fillDescription)
