// SEModule_base and SEPin.
#include "SEModule_base.h"

#include <new>

// ---- SEPin ----------------------------------------------------------------------------------

void SEPin::Init(SEModule_base* module, int32_t index, int32_t dataType, void* valueAddress) {
  module_ = module;
  index_ = index;
  data_type_ = dataType;
  status_ = PIN_STATIC;
  own_storage_ = 0;
  // own_storage_ lies inside the pin itself, so this address holds only while the pin stays where
  // it is in memory.
  value_address_ = valueAddress != nullptr ? valueAddress : &own_storage_;
  if (dataType == DT_FSAMPLE) {
    // The pin's variable is a float* that holds the host's buffer.
    const int32_t buffer = module->HostRequest(HR_PIN_BUFFER, index);
    if (buffer != 0) {
      float* address = reinterpret_cast<float*>(static_cast<uintptr_t>(buffer));
      // Writes the buffer's address into the variable, not samples. If the host answers 0, the
      // variable keeps its earlier content.
      std::memcpy(value_address_, &address, sizeof address);
    }
  }
}

void SEPin::SendStatus(int32_t status) {
  module_->HostRequest(HR_PIN_STATUS, index_, status, ClockToPointer(module_->SampleClock()));
}

bool SEPin::HasConnection() const { return module_->HostRequest(HR_PIN_CONNECTED, index_) != 0; }

float* SEPin::Buffer() const {
  float* buffer = nullptr;
  std::memcpy(&buffer, value_address_, sizeof buffer);
  return buffer;
}

uint32_t SEPin::CurrentSampleBits() const {
  const float* buffer = Buffer();
  if (buffer == nullptr) return 0;
  // The unsigned subtraction, read as signed, stays right when the clock wraps: clock 5 with a
  // buffer time of 0xFFFFFFFB gives position 10. A clock before the buffer gives a negative
  // position.
  const int32_t position =
      static_cast<int32_t>(module_->SampleClock() - static_cast<uint32_t>(module_->HostRequest(HR_BUFFER_TIME)));
  // Every buffer holds at least the block size and at least 8192 samples; a clock outside that
  // (a host's event before the buffer or past its end) reads 0 instead of memory beside it.
  const int32_t block = module_->CurrentBlockSize();
  // A block of 1024 gives 8192 readable samples, a block of 16384 gives 16384.
  const int32_t held = block > kMinBufferSamples ? block : kMinBufferSamples;
  if (position < 0 || position >= held) return 0;
  uint32_t bits;
  std::memcpy(&bits, buffer + position, sizeof bits);
  return bits;
}

float SEPin::CurrentSample() const {
  // Goes through the bit variant so that both share its null and range checks.
  const uint32_t bits = CurrentSampleBits();
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void SEPin::SendMidi(uint32_t clock, uint32_t word) {
  // Only a well-formed word leaves a module: a status byte, two seven-bit data bytes, nothing
  // above them. Anything else (a malformed word passed through from an input) is dropped.
  if ((word & 0x80u) == 0 || (word & 0xFF808000u) != 0) return;
  const uint32_t now = module_->SampleClock();
  // The signed difference keeps the order right across a clock wrap. Clock 100 at now 130 gives
  // -30 and is sent with 130.
  if (static_cast<int32_t>(clock - now) < 0) clock = now;
  module_->HostRequest(HR_SEND_MIDI, index_, static_cast<int32_t>(word), ClockToPointer(clock));
}

float SEPin::getFloat() const {
  float v;
  std::memcpy(&v, value_address_, sizeof v);
  return v;
}
int32_t SEPin::getInt() const {
  int32_t v;
  std::memcpy(&v, value_address_, sizeof v);
  return v;
}
int16_t SEPin::getEnum() const {
  // Reads just two bytes, the width of a DT_CHOICE variable; a wider read would take in its
  // neighbours.
  int16_t v;
  std::memcpy(&v, value_address_, sizeof v);
  return v;
}
bool SEPin::getBool() const { return *static_cast<const uint8_t*>(value_address_) != 0; }
const char* SEPin::getText() const {
  const char* text = nullptr;
  std::memcpy(&text, value_address_, sizeof text);
  // Callers get a valid string even while the variable is still null.
  return text != nullptr ? text : "";
}

// ---- SEModule_base --------------------------------------------------------------------------

SEModule_base::SEModule_base(seaudioMasterProc master, int32_t hostHandle) : master_(master) {
  std::memset(&record_, 0, sizeof record_);
  record_.magic = kModuleRecordMagic;
  record_.version = 1;
  record_.hostHandle = hostHandle;
  record_.object = this;
  record_.opcode = &SEModule_base::OpcodeEntryFn;
  record_.process = &SEModule_base::ProcessEntryFn;
  record_.event = &SEModule_base::EventEntryFn;
  // The function and the entry are both set here, so a process call is valid before the module
  // chooses its own function.
  process_record_.function = &SEModule_base::processNothing;
  entry_ = &SEModule_base::CallInstalled;
}

SEModule_base::~SEModule_base() = default;

void SEModule_base::OnPinStatus(SEPin*) {}
void SEModule_base::Shutdown() {}
void SEModule_base::Reserved6() {}
void SEModule_base::Reserved12() {}
void SEModule_base::Reserved13() {}
void SEModule_base::OnRestart() {}
#ifndef ZQ_OLD_INTERFACE
void SEModule_base::OnRestartIndex(int32_t) {}
#endif
void SEModule_base::OnMidi(SEPin*, uint32_t) {}
void SEModule_base::OnPanelMessage(int32_t, int32_t, void*) {}
// CurrentSampleRate answers this stored value, so an override that skips the base call leaves it
// at the old rate. OnBlockSize works the same way, and CurrentSampleBits relies on its result.
void SEModule_base::OnSampleRate(float sampleRate) { sample_rate_ = sampleRate; }
void SEModule_base::OnBlockSize(int32_t blockSize) { block_size_ = blockSize; }
float SEModule_base::CurrentSampleRate() { return sample_rate_; }
int32_t SEModule_base::CurrentBlockSize() { return block_size_; }
bool SEModule_base::DescribePin(int32_t, SEPinProperties*) { return false; }

void SEModule_base::Startup() {
  int32_t count = HostRequest(HR_PIN_COUNT);
  // A negative count would turn into a huge size in the reserve below.
  if (count < 0) count = 0;
  // A repeated start-up rebuilds the pins, so SEPin pointers taken before it are no longer valid.
  pins_.clear();
  // Room for all pins is made first, because growth would move them and leave value_address_
  // pointing at the old own_storage_.
  pins_.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    SEPinProperties properties;
    std::memset(&properties, 0, sizeof properties);
    // Stops instead of skipping: PinAt uses the pin index as the position in pins_, so there can
    // be no gaps.
    if (!DescribePin(i, &properties)) break;
    // Panel-only pins are described after all others and get no SEPin.
    if ((properties.flags & IO_UI_COMMUNICATION) != 0 && (properties.flags & IO_AUDIO_SIDE_TOO) == 0) break;
    pins_.emplace_back();
    // Init runs on the element in its final place, since it may store the address of own_storage_.
    pins_.back().Init(this, i, properties.pinType, properties.valueAddress);
  }
}

int32_t SEModule_base::HandleOpcode(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
  switch (opcode) {
    case OP_STARTUP: Startup(); return 0;
    case OP_SAMPLE_RATE: OnSampleRate(opt); return 0;
    case OP_BLOCK_SIZE: OnBlockSize(value); return 0;
    case OP_DESCRIBE_PIN: {
      SEPinProperties* properties = static_cast<SEPinProperties*>(pointer);
      if (properties == nullptr) return 0;
      // Fields that DescribePin leaves unset reach the host as 0 or null.
      std::memset(properties, 0, sizeof *properties);
      return DescribePin(index, properties) ? 1 : 0;
    }
    case OP_RESTART: OnRestart();
#ifndef ZQ_OLD_INTERFACE
      // Restart with an index above 0 calls both handlers, the plain one first.
      if (index > 0) OnRestartIndex(index);
#endif
      return 0;
    case OP_PANEL_MESSAGE: OnPanelMessage(value, index, pointer); return 0;
#ifndef ZQ_OLD_INTERFACE
    // Answers the address of the live record, so later changes of the function show through it.
    case OP_PROCESS_RECORD: return static_cast<int32_t>(reinterpret_cast<uintptr_t>(&process_record_));
#endif
    default: return 0;
  }
}

int32_t SEModule_base::OpcodeEntryFn(void* record, int32_t opcode, int32_t index, int32_t value, void* pointer,
                                     float opt) {
  ModuleHostRecord* r = static_cast<ModuleHostRecord*>(record);
  SEModule_base* module = static_cast<SEModule_base*>(r->object);
  module->Wake();  // an opcode may change what the module does
  if (opcode == OP_SHUTDOWN) {
    module->Shutdown();
    // The host record is a member of the module, so nothing may use it after this.
    delete module;
    return 0;
  }
  return module->HandleOpcode(opcode, index, value, pointer, opt);
}

void SEModule_base::ProcessEntryFn(void* object, int32_t bufferOffset, int32_t sampleFrames) {
  SEModule_base* module = static_cast<SEModule_base*>(object);
  module->entry_(module, bufferOffset, sampleFrames);
}

void SEModule_base::CallInstalled(SEModule_base* module, int32_t bufferOffset, int32_t sampleFrames) {
  (module->*(module->process_record_.function))(bufferOffset, sampleFrames);
}

// A module that only sleeps (processSleepOnly, or idle until woken): the call's one request,
// without the call through the member-function pointer (the idle call, made for every such module
// in every block).
void SEModule_base::SleepEveryCall(SEModule_base* module, int32_t, int32_t) {
  module->HostRequest(HR_SLEEP, 0, 0, nullptr);
}

void SEModule_base::SleepAtBufferStart(SEModule_base* module, int32_t bufferOffset, int32_t) {
  // For calls at offsets 0, 256 and 512, only the first sends the request.
  if (bufferOffset == 0) module->HostRequest(HR_SLEEP, 0, 0, nullptr);
}

void SEModule_base::UpdateEntry() {
  switch (idle_calls_) {
    case IdleCalls::kEvery: entry_ = &SEModule_base::SleepEveryCall; return;
    case IdleCalls::kAtBufferStart: entry_ = &SEModule_base::SleepAtBufferStart; return;
    case IdleCalls::kNone: break;
  }
  entry_ = stand_in_ != nullptr ? stand_in_ : &SEModule_base::CallInstalled;
}

void SEModule_base::EventEntryFn(void* object, HostEvent* event) {
  SEModule_base* module = static_cast<SEModule_base*>(object);
  module->Wake();  // the event wakes a module idle until woken and ends a stand-in
  module->ReceiveEvent(event);
}

void SEModule_base::ReceiveEvent(HostEvent* event) {
  if (event == nullptr) return;
  // pointerValue carries the pin index as a number and is not an address to follow.
  const int32_t index = static_cast<int32_t>(reinterpret_cast<intptr_t>(event->pointerValue));
  SEPin* pin = PinAt(index);
  switch (event->eventType) {
    case EV_PIN_STATUS:
      if (pin != nullptr) NotifyStatus(pin, event->intValue);
      break;
    // Unlike a status event, MIDI is passed on even when the index names no pin, so an override
    // must expect a null pin.
    case EV_MIDI: OnMidi(pin, static_cast<uint32_t>(event->intValue)); break;
    default: break;
  }
}

void SEModule_base::NotifyStatus(SEPin* pin, int32_t status) {
  pin->setStatus(status);
  OnPinStatus(pin);
  // The status is read again because OnPinStatus may have changed it; a PIN_STREAMING set there
  // stays.
  if (pin->getStatus() == PIN_ONE_CHANGE) pin->setStatus(PIN_STATIC);
}

SEPin* SEModule_base::PinAt(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(pins_.size())) return nullptr;
  return &pins_[static_cast<size_t>(index)];
}

void SEModule_base::SendPanelMessage(int32_t value, int32_t index, void* pointer) {
  HostRequest(HR_TO_PANEL, index, value, pointer);
}

void SEModule_base::ChangeProcessFunction(ProcessFunction function) {
  stand_in_ = nullptr;  // a stand-in ends with any choice of the function
  // Choosing processNothing on a new module sends no request, because it is already installed.
  if (function != process_record_.function) {
    process_record_.function = function;
    // Wake goes back to this value, so a module on processSleepOnly keeps its short idle entry
    // after events and opcodes.
    function_idle_calls_ = function == &SEModule_base::processSleepOnly ? IdleCalls::kEvery : IdleCalls::kNone;
    idle_calls_ = function_idle_calls_;
    UpdateEntry();
    // Sent last, so a host that reads the record or calls the entry during this request already
    // meets the new function.
    HostRequest(HR_PROCESS_CHANGED);
    return;
  }
  UpdateEntry();
}

// Runs when the function is called through the record; the process entry uses SleepEveryCall,
// which makes the same request.
void SEModule_base::processSleepOnly(int32_t, int32_t) { HostRequest(HR_SLEEP, 0, 0, nullptr); }

void SEModule_base::processNothing(int32_t, int32_t) {}
