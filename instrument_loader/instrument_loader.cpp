// ZQ_Sample_Instrument_SYS2: loads ".ZQi" instruments into the six shared instrument blocks and
// announces them on its link outputs, in the audio thread ("Immediate") or through its panel
// object in the interface thread ("Background").
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/instrument/layout.h"
#include "common/link_pin.h"
#include "common/module_base.h"
#include "common/module_exports.h"
#include "common/pin_binding.h"
#include "instrument_loader/instrument_reader.h"
#include "instrument_loader/loader_panel.h"
#include "instrument_loader/loader_state.h"

namespace {

using namespace zq::instrument;
using namespace zq::loader;

enum PinIndex : int32_t {
  PN_SAMPLE_LINK = 0,
  PN_INSTRUMENT_LINK,
  PN_LAYER_MODE,
  PN_RAM_STORAGE,
  PN_PANIC,
  PN_LOADING_SYSTEM,
  PN_FILE,
  PN_STEREO_MODE,
  PN_NORMALISE,
  PN_LOFI,
  PN_COUNT
};

constexpr int32_t kLoadingImmediate = 0;
constexpr int32_t kLoadingBackground = 1;

// Gains of the "Normalise (dBFS)" choices; any other value does not normalise.
float NormaliseGainOf(int32_t choice) {
  static const float kGains[6] = {0.0f, 1.0f, 0.5f, 0.25f, 0.125f, 0.0625f};
  return choice >= 0 && choice < 6 ? kGains[choice] : 0.0f;
}

const zq::Description kDescription = {
    "ZQ_Sample_Instrument_SYS2", "Sample_Instrument_SYS2_ZQ2008",
    "Sample Instrument SYSTEM_2 Loader\n"
    "Ver:2.90\n"
    "Loads \".ZQi\" instrument files into memory for the sample players: up to 255 samples, "
    "stored as 32-bit floats or 16-bit integers, optionally normalised or thinned out (LoFi). "
    "See the example patch for the typical wiring to the multi-sampling control and the players.\n"
    "LOAD SYSTEM:-\n"
    "Immediate: all audio stops while the samples load, which causes processor spikes.\n"
    "Background: audio keeps playing while the samples load in the background."};

class Module : public zq::BoundModule<Module> {
  ZQ_BOUND_MODULE(Module, PN_COUNT);

  ~Module() override {
    sample_link_pin_ = nullptr;
    // Going with a background load still unanswered: its record is withdrawn so a late message
    // reads nothing, and the claim no reader took up is dropped (a reader that took it up keeps
    // it), so the other loaders of the process do not wait for good.
    if (load_message_out_ && WithdrawRecord(record_)) DropUnusedClaim();
    // Nor do they wait for an answer this instance will never receive.
    if (background_sent_ != kBackgroundNothing) {
      int32_t mine = background_sent_;
      BackgroundPending().compare_exchange_strong(mine, kBackgroundNothing);
    }
    if (identity_ != nullptr && AudioSideGoes(record_)) {
      // The last side of the set: no slot is used from here on (in the audio thread, where the players read
      // them), even while the areas wait for the lock.
      for (int32_t i = 0; i < kSlotCount; ++i)
        if (slots_[i].generation != -1) slots_[i].generation = -1;
      FreeWhenLockAllows(record_);
    }
    // Last: the record may serve a later module once nothing can reach it any more.
    RetireRequestRecord(record_);
  }

  void Startup() override {
    SEModule_base::Startup();
    link_fill_pending_ = 1;
    HostSampleRate().store(CurrentSampleRate());

    // The six blocks, named with this instance's host number.
    const uint32_t hostNumber = static_cast<uint32_t>(HostRequest(HR_HOST_NUMBER));
    const bool created = RequestBlock(kIdentityBlockName, kIdentityElements, hostNumber, &identity_) != 0;
    RequestBlock(kSlotBlockName, kSlotElements, hostNumber, &slots_);
    RequestBlock(kBufferBlockName, kBufferElements, hostNumber, &buffers_);
    RequestBlock(kNameBlockName, kNameElements, hostNumber, &names_);
    RequestBlock(kFileBlockName, kFileElements, hostNumber, &file_);
    RequestBlock(kInstrumentBlockName, kInstrumentElements, hostNumber, &instrument_);
    blocks_ok_ = identity_ != nullptr && slots_ != nullptr && buffers_ != nullptr && names_ != nullptr &&
                 file_ != nullptr && instrument_ != nullptr;
    if (!blocks_ok_) {
      // Without its blocks the loader has nothing to publish: it only sleeps.
      identity_ = nullptr;
      ChangeProcessFunction(&SEModule_base::processSleepOnly);
      return;
    }
    if (created) identity_->initMark = 0;
    record_ = NewRequestRecord(identity_, file_, slots_, buffers_, names_, instrument_);
    if (record_ == nullptr) {
      identity_ = nullptr;
      blocks_ok_ = false;
      ChangeProcessFunction(&SEModule_base::processSleepOnly);
      return;
    }
    AudioSideArrives(record_);
    identity_->spare = 0;

    ChangeProcessFunction(&Module::processLoader);
    sample_link_pin_ = PinAt(PN_SAMPLE_LINK);
    block_size_ = CurrentBlockSize();

    if (identity_->initMark != kInitMark) InitialiseBlocks();

    seen_settings_[kSeenStereo] = -1;
    seen_settings_[kSeenNormalise] = -1;
    seen_settings_[kSeenLofi] = -1;

    slots_[0].nameBlockAddress = static_cast<int32_t>(reinterpret_cast<uintptr_t>(names_));
    // The instrument block is read only while no reader writes it; with the lock taken, the load
    // marked below announces the layer mode when it ends.
    if (HoldLoadLock()) {
      layer_mode_out_ = ReportedLayerMode(instrument_);
      ReleaseLoadLock();
    }
    sample_link_pin_->SendStatus(PIN_ONE_CHANGE);
    instrument_link_pin_ = PinAt(PN_INSTRUMENT_LINK);
    instrument_link_pin_->SendStatus(PIN_ONE_CHANGE);
    layer_mode_pin_ = PinAt(PN_LAYER_MODE);
    layer_mode_pin_->SendStatus(PIN_ONE_CHANGE);

    load_pending_ = 1;
    BackgroundPending().store(kBackgroundAwaitingAttach);
    background_sent_ = kBackgroundAwaitingAttach;
  }

  void Shutdown() override {
    sample_link_pin_ = nullptr;
    SEModule_base::Shutdown();
  }

  void OnPinStatus(SEPin* pin) override {
    if (!blocks_ok_) return;
    switch (pin->getIndex()) {
      case PN_RAM_STORAGE:
      case PN_STEREO_MODE:
      case PN_LOFI: CheckSettings(); break;
      case PN_NORMALISE:
        normalise_gain_ = NormaliseGainOf(normalise_);
        CheckSettings();
        break;
      case PN_PANIC:
        if (pin->getStatus() == PIN_ONE_CHANGE && pin->CurrentSample() > 0.0f) {
          load_pending_ = 1;
          DropUnusedClaim();  // a claim no reader took up; never a running reader
          // So the next load cannot take the shortcut. The file text is written only while no
          // reader may be opening it; else the next claim on the set empties it first.
          if (HoldLoadLock()) {
            std::strcpy(file_, kEmptySlotName);
            ReleaseLoadLock();
          } else {
            record_->set->reloadForced.store(1);
          }
        }
        break;
      case PN_LOADING_SYSTEM:
        // The record's block addresses were written at Startup; the attach message lends them.
        BackgroundPending().store(kBackgroundAwaitingAttach);
        background_sent_ = kBackgroundAwaitingAttach;
        CountMessageOut(record_);
        SendPanelMessage(static_cast<int32_t>(reinterpret_cast<uintptr_t>(&record_->request)), kMessageAttach,
                         &record_->request);
        break;
      case PN_FILE: load_pending_ = 1; break;
      default: break;
    }
  }

  void OnPanelMessage(int32_t value, int32_t /*index*/, void* /*pointer*/) override {
    if (sample_link_pin_ == nullptr) return;  // not started, or shut down
    BackgroundPending().store(kBackgroundNothing);
    background_sent_ = kBackgroundNothing;
    load_message_out_ = false;
    if (value == kAnswerAttached) {
      slots_[0].nameBlockAddress = static_cast<int32_t>(reinterpret_cast<uintptr_t>(names_));
      sample_link_pin_->SendStatus(PIN_ONE_CHANGE);
      return;
    }
    if (value == kAnswerLoaded) announce_ids_ = true;
    announce_pending_ = true;
    TryAnnounce();
  }

  void processLoader(int32_t bufferOffset, int32_t /*sampleFrames*/) {
    if (link_fill_pending_ != 0) {
      link_fill_pending_ = 0;
      zq::WriteLinkAddress(sample_link_out_, block_size_, slots_);
      zq::WriteLinkAddress(instrument_link_out_, block_size_, instrument_);
    }
    if (bufferOffset != 0) return;
    if (announce_pending_ && !TryAnnounce()) return;  // the lock is taken: the next block start tries again
    if (loading_system_ == kLoadingBackground && BackgroundPending().load() != kBackgroundNothing) return;
    if (load_pending_ == 0) {
      HostRequest(HR_SLEEP);
      // Idle in "Immediate" mode: only an event or a panel message starts the next load, and the
      // calls until then ask to sleep at each buffer start. In "Background" mode the answer
      // depends on another instance's background load too, which no event announces.
      if (loading_system_ != kLoadingBackground) SleepUntilWoken(IdleCalls::kAtBufferStart);
      return;
    }
    if (!ClaimLoadLock()) return;  // another load runs
    const bool background = loading_system_ == kLoadingBackground;
    if (background && !ReclaimRecord(record_)) {
      ReleaseLoadLock();  // a reader is still giving the record back: the next block start tries again
      return;
    }

    load_pending_ = 0;
    std::memset(path_text_, 0, sizeof path_text_);
    HostRequest(HR_PIN_TEXT, PN_FILE, kTextBytes, path_text_);
    path_text_[kTextBytes - 1] = 0;
    if (record_->set->reloadForced.exchange(0) != 0) std::strcpy(file_, kEmptySlotName);

    const int32_t settings[4] = {ram_storage_, lofi_, stereo_mode_, normalise_};
    if (std::memcmp(settings, loaded_settings_, sizeof settings) == 0 &&
        std::strncmp(path_text_, file_, kTextBytes) == 0) {
      ReleaseLoadLock();  // nothing changed
      return;
    }
    std::memcpy(file_, path_text_, kTextBytes);
    std::memcpy(loaded_settings_, settings, sizeof settings);

    for (int32_t i = 0; i < kSlotCount; ++i) {
      slots_[i].generation = -1;
      std::strcpy(names_ + i * kTextBytes, kEmptySlotName);
    }
    instrument_->kind = kKindNone;
    sample_link_pin_->SendStatus(PIN_ONE_CHANGE);
    load_start_ = record_->set->loadStarts.fetch_add(1) + 1;

    LoadRequest request = record_->request;  // the block addresses
    request.normaliseGain = normalise_gain_;
    request.hostSampleRate = HostSampleRate().load();
    request.lofi = lofi_;
    request.stereoMode = stereo_mode_;
    request.ramStorage = ram_storage_;
    request.claimEpoch = DroppedClaims().load();

    if (background) {
      LendRecord(record_, request);
      BackgroundPending().store(kBackgroundLoadOut);
      background_sent_ = kBackgroundLoadOut;
      load_message_out_ = true;
      CountMessageOut(record_);
      SendPanelMessage(static_cast<int32_t>(reinterpret_cast<uintptr_t>(&record_->request)), kMessageLoad, nullptr);
      return;
    }
    loadInstrument(request);  // a failed load keeps the slots it completed
    announce_ids_ = true;
    announce_pending_ = true;
    TryAnnounce();
  }

 private:
  enum { kSeenStereo = 0, kSeenNormalise, kSeenLofi, kSeenStorage };

  template <typename T>
  int32_t RequestBlock(const char* pattern, int32_t elements, uint32_t hostNumber, T** variable) {
    // The pattern's text before "%x", then the host number in lower-case hexadecimal.
    char name[64];
    const char* number = std::strstr(pattern, "%x");
    const size_t keep =
        std::min(number != nullptr ? static_cast<size_t>(number - pattern) : std::strlen(pattern), sizeof name - 9);
    std::memcpy(name, pattern, keep);
    std::snprintf(name + keep, sizeof name - keep, "%x", static_cast<unsigned>(hostNumber));
    *variable = nullptr;
    return HostRequest(HR_SHARED_MEMORY, static_cast<int32_t>(reinterpret_cast<uintptr_t>(variable)), elements, name,
                       -1.0f);
  }

  void InitialiseBlocks() {
    identity_->initMark = kInitMark;
    std::memset(slots_, 0xFF, kSlotElements * 4);
    for (int32_t i = 0; i < kSlotCount; ++i) {
      buffers_[i] = 0;
      std::strcpy(names_ + i * kTextBytes, kEmptySlotName);
    }
    int32_t* words = reinterpret_cast<int32_t*>(instrument_);
    words[0] = kKindZone;
    words[1] = 0;
    words[2] = 0x10000;
    words[3] = 0x800000;
    words[4] = 45;
    words[5] = 127;
    words[6] = 0;  // layer mode "Vel Switch" and the reserved bytes
    file_[0] = 0;
    load_pending_ = 1;
  }

  void CheckSettings() {
    const int16_t now[4] = {stereo_mode_, normalise_, lofi_, ram_storage_};
    if (std::memcmp(now, seen_settings_, sizeof now) == 0) return;
    std::memcpy(seen_settings_, now, sizeof now);
    load_pending_ = 1;
  }

  // The end of a load: slots that hold samples get new generation ids, in slot order, and the
  // layer mode is read from the instrument block, both only while no other load or free works on
  // the blocks (a short hold of the lock). If another load of the set began meanwhile, its slots
  // are left to it. False while the lock is taken.
  bool TryAnnounce() {
    if (!HoldLoadLock()) return false;
    if (announce_ids_ && record_->set->loadStarts.load() == load_start_) {
      for (int32_t i = 0; i < kSlotCount; ++i)
        if (buffers_[i] != 0) slots_[i].generation = NextGeneration(GenerationCounter());
    }
    layer_mode_out_ = ReportedLayerMode(instrument_);
    ReleaseLoadLock();
    if (announce_ids_) sample_link_pin_->SendStatus(PIN_ONE_CHANGE);
    announce_ids_ = false;
    announce_pending_ = false;
    layer_mode_pin_->SendStatus(PIN_ONE_CHANGE);
    instrument_link_pin_->SendStatus(PIN_ONE_CHANGE);
    return true;
  }

  // Pin variables.
  float* sample_link_out_ = nullptr;
  float* instrument_link_out_ = nullptr;
  int16_t layer_mode_out_ = 0;
  int16_t ram_storage_ = kRamStorageMixed;
  float* panic_in_ = nullptr;
  int16_t loading_system_ = kLoadingImmediate;
  const char* file_text_ = nullptr;
  int16_t stereo_mode_ = kStereoModeStereo;
  int16_t normalise_ = 0;
  int16_t lofi_ = 1;

  int32_t load_pending_ = 0;
  char path_text_[kTextBytes] = {};
  float normalise_gain_ = 0.0f;
  int32_t link_fill_pending_ = 0;
  int32_t block_size_ = 0;
  int32_t loaded_settings_[4] = {};  // storage, LoFi, stereo, normalise of the last load
  int16_t seen_settings_[4] = {-1, -1, -1, -1};
  SEPin* sample_link_pin_ = nullptr;
  SEPin* instrument_link_pin_ = nullptr;
  SEPin* layer_mode_pin_ = nullptr;
  bool blocks_ok_ = false;
  bool load_message_out_ = false;                 // a load message of this instance awaits its answer
  int32_t background_sent_ = kBackgroundNothing;  // the BackgroundPending value this instance set, unanswered
  bool announce_pending_ = false;                 // a load ended; its announcements wait for the lock
  bool announce_ids_ = false;                     // ... and its slots get generation ids
  uint32_t load_start_ = 0;                       // the set's load count when this instance's latest load began
  RequestRecord* record_ = nullptr;

  IdentityBlock* identity_ = nullptr;
  SlotInfo* slots_ = nullptr;
  uint32_t* buffers_ = nullptr;
  char* names_ = nullptr;
  char* file_ = nullptr;
  InstrumentBlock* instrument_ = nullptr;
};

const zq::BoundPin<Module> Module::kPins[PN_COUNT] = {
    zq::Bind<DT_FSAMPLE, &Module::sample_link_out_>("ZQ_Sample Link >", DR_OUT, "", ""),
    zq::Bind<DT_FSAMPLE, &Module::instrument_link_out_>("ZQ_Instrument Link >", DR_OUT, "", ""),
    zq::Bind<DT_CHOICE, &Module::layer_mode_out_>("ZQ_Instrument Layer Mode>", DR_OUT, "0", ""),
    zq::Bind<DT_CHOICE, &Module::ram_storage_>("RAM Storage System", DR_INPUT, "2", "32bit,16bit,Mixed"),
    zq::Bind<DT_FSAMPLE, &Module::panic_in_>("Reload Samples (Panic button)", DR_INPUT, "", ""),
    zq::Bind<DT_CHOICE, &Module::loading_system_>("Loading System", DR_INPUT, "0", "Immediate,Background"),
    zq::Bind<DT_STRING, &Module::file_text_>("Instrument File", DR_INPUT, "", "ZQi", IO_FILE_PATH),
    zq::Bind<DT_CHOICE, &Module::stereo_mode_>("Stereo Mode", DR_INPUT, "1", "Mono,Stereo"),
    zq::Bind<DT_CHOICE, &Module::normalise_>("Normalise (dBFS)", DR_INPUT, "0", "OFF,0 dB,-6 dB,-12 dB,-18 dB,-24 dB"),
    zq::Bind<DT_CHOICE, &Module::lofi_>("LoFi", DR_INPUT, "1", "OFF=1,1/2=2,1/4=4,1/8=8,1/16=16"),
};

}  // namespace

ZQ_MODULE_EXPORTS(Module, zq::loader::LoaderPanel, kDescription)
