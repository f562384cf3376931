// The test host.
#include "host/test_host.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zqhost {

namespace {

// Plays the host for one module library: it loads the library, creates audio and panel objects
// from it and answers their requests, which come in through one callback and are routed by the
// handle in each record. Pin values live in a store per pin and are copied to and from the
// module's own variables. Status and MIDI events wait in a pending list, and a process call is
// split at their clocks. Work between the audio and panel sides passes through locked queues, and
// wires carry buffers, values and events from one instance to the next.
constexpr int32_t kMinBufferCapacity = kMinBufferSamples;

// Guards g_live. It must not be held while a module is called, because the module may ask for
// HR_HEAD_RECORD, which takes it again.
std::mutex g_registry_mutex;
std::map<const Library*, std::vector<Instance*>> g_live;  // live instances per library, in creation order

// Copies text into a buffer of the given capacity, truncated and always terminated; answers
// the text's full length (the answer of the pin-text requests).
int32_t CopyText(const std::string& text, char* buffer, int32_t capacity) {
  if (buffer != nullptr && capacity > 0) {
    // One byte is kept for the terminator: "hello" into a buffer of 4 gives "hel" and the answer
    // 5, so an answer not below the capacity tells the caller that the text was cut.
    const size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int32_t>(text.size());
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 become where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Reads the leading number and ignores what follows, so "5 V" gives 5; empty text or text without
// a number gives 0.
float ParseFloat(const std::string& text) { return static_cast<float>(std::strtod(text.c_str(), nullptr)); }

int32_t ParseInt(const std::string& text) {
  // The words are matched in any case, so "ON" gives 1. Other text is read as a decimal number up
  // to the first character that does not fit: "12abc" gives 12 and "abc" gives 0.
  const std::string t = Lower(text);
  if (t == "true" || t == "on") return 1;
  if (t == "false" || t == "off") return 0;
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// ---- Library --------------------------------------------------------------------------------

Library::Library(const std::string& path) : path_(path) {
#if defined(_WIN32)
  std::string native = path;
  if (!native.empty() && native[0] == '/') native = "Z:" + native;  // Wine's view of the Unix tree
  // The replacement comes after the drive is added, so /tmp/a.dll ends up as Z:\tmp\a.dll.
  std::replace(native.begin(), native.end(), '/', '\\');
  HMODULE module = LoadLibraryA(native.c_str());
  if (module == nullptr) {
    error_ = "cannot load " + path;
    return;
  }
  handle_ = module;
  properties_ =
      reinterpret_cast<GetModulePropertiesFn>(reinterpret_cast<void*>(GetProcAddress(module, "getModuleProperties")));
  make_ = reinterpret_cast<MakeModuleFn>(reinterpret_cast<void*>(GetProcAddress(module, "makeModule")));
#else
  // NODELETE keeps a library's process-wide state mapped, as a host that never unloads would.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  // With RTLD_NOW an unresolved function makes the load fail here and not at some later call.
  // RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded after it, which
  // matters as each module exports the same two names.
  if (handle_ == nullptr) {
    // Reading dlerror also clears it, so the answer is kept in a variable and not asked for twice.
    const char* e = dlerror();
    error_ = std::string("cannot load ") + path + (e != nullptr ? std::string(": ") + e : std::string());
    return;
  }
  properties_ = reinterpret_cast<GetModulePropertiesFn>(dlsym(handle_, "getModuleProperties"));
  make_ = reinterpret_cast<MakeModuleFn>(dlsym(handle_, "makeModule"));
#endif
  // Reached only when the library did load, so this message cannot replace the reason for a failed
  // load. The handle stays open until the destructor.
  if (!ok()) error_ = path + " is not a module: it lacks getModuleProperties or makeModule";
}

Library::~Library() {
  // The instances made from the library must be gone by now, since their records hold pointers to
  // functions inside it.
  if (handle_ == nullptr) return;
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

int32_t Library::GetModuleProperties(int32_t index, ModuleDescription* description) const {
  return properties_ != nullptr ? properties_(index, description) : 0;
}

void* Library::MakeModule(int32_t index, int32_t type, seaudioMasterProc master, int32_t hostHandle) const {
  return make_ != nullptr ? make_(index, type, master, hostHandle) : nullptr;
}

std::string Library::ModulePath(const std::string& name) {
  // Without ZQ_MODULE_DIR the name is looked up in a directory relative to the working directory:
  // "Gain" becomes modules/Gain.so, or modules/Gain.dll on Windows.
  const char* dir = std::getenv("ZQ_MODULE_DIR");
  std::string base = dir != nullptr ? dir : "modules";
#if defined(_WIN32)
  return base + "/" + name + ".dll";
#else
  return base + "/" + name + ".so";
#endif
}

std::vector<PinInfo> DescribePins(ModuleHostRecord* record, int32_t limit) {
  std::vector<PinInfo> pins;
  if (record == nullptr) return pins;
  // Asks for pins 0, 1, 2 and so on until the module answers 0 or the limit is reached, so the
  // position in the list equals the pin's index; the rest of the host relies on this when it
  // indexes pins_ and store_.
  for (int32_t i = 0; i < limit; ++i) {
    SEPinProperties p;
    // Cleared for each pin, so a field the module leaves alone reads as zero or null and not as
    // the previous pin's value.
    std::memset(&p, 0, sizeof p);
    if (record->opcode(record, OP_DESCRIBE_PIN, i, 0, &p, 0.0f) == 0) break;
    PinInfo info;
    info.index = i;
    info.name = p.pinName != nullptr ? p.pinName : "";
    info.defaultText = p.defaultText != nullptr ? p.defaultText : "";
    info.extraText = p.extraText != nullptr ? p.extraText : "";
    info.direction = p.direction;
    info.type = p.pinType;
    info.flags = p.flags;
    info.valueAddress = p.valueAddress;
    pins.push_back(info);
  }
  return pins;
}

// ---- HostEnvironment --------------------------------------------------------------------------

HostEnvironment& HostEnvironment::Get() {
  // Created at the first use, once per process, so the shared blocks, the tempo and the host
  // numbers are common to the instances of every library.
  static HostEnvironment environment;
  return environment;
}

HostEnvironment::HostEnvironment() {
  std::memset(&time_info_, 0, sizeof time_info_);
  time_info_.sampleRate = 44100.0;
  time_info_.tempo = 120.0;
  time_info_.timeSigNumerator = 4;
  time_info_.timeSigDenominator = 4;
}

void* HostEnvironment::SharedBlock(const std::string& name, int32_t elements, bool* created) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = blocks_.find(name);
  // An existing block is handed out as it is: its contents stay, and its size stays that of the
  // first request whatever elements says now. Users of one name must therefore agree on the size.
  if (it != blocks_.end()) {
    if (created != nullptr) *created = false;
    return it->second.data();
  }
  // Elements are 32 bits wide and start at zero. A count of zero or less still gives one element,
  // so the caller gets an address it can use.
  const size_t count = elements > 0 ? static_cast<size_t>(elements) : 1;
  std::vector<uint32_t>& block = blocks_[name];
  block.assign(count, 0);
  if (created != nullptr) *created = true;
  return block.data();
}

void* HostEnvironment::FindSharedBlock(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = blocks_.find(name);
  return it == blocks_.end() ? nullptr : const_cast<uint32_t*>(it->second.data());
}

void HostEnvironment::ResetSharedBlocks() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Frees the memory, so no module may still hold a pointer to a block; RetireSharedBlocks is the
  // choice while one does.
  blocks_.clear();
}

void HostEnvironment::RetireSharedBlocks() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Moving a vector hands over its memory without copying it. Modules that hold the old address
  // can go on using it, while the next request for the same name creates a fresh, zeroed block.
  for (auto& entry : blocks_) retired_blocks_.push_back(std::move(entry.second));  // buffers keep their address
  blocks_.clear();
}

void HostEnvironment::SetTempo(double bpm) {
  // The time information is offered to modules from here on. ClearTimeInfo only makes TimeInfo
  // answer null again; the tempo set here stays in the structure.
  time_info_.tempo = bpm;
  has_time_info_ = true;
}
void HostEnvironment::ClearTimeInfo() { has_time_info_ = false; }
HostTimeInfo* HostEnvironment::TimeInfo() { return has_time_info_ ? &time_info_ : nullptr; }

int32_t HostEnvironment::NextHostNumber() {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_host_number_++;
}

// ---- Callback ---------------------------------------------------------------------------------

int32_t HostCallback(void* record, int32_t request, int32_t index, int32_t value, void* pointer, float opt) {
  if (record == nullptr) return 0;
  // Both kinds of record begin with a 32-bit mark, so it can be read before the type is known. The
  // mark decides how the rest is read and whether the request goes to the audio or the panel side;
  // an unknown mark is answered with 0.
  int32_t magic;
  std::memcpy(&magic, record, sizeof magic);
  if (magic == kModuleRecordMagic) {
    Instance* instance =
        reinterpret_cast<Instance*>(static_cast<uintptr_t>(static_cast<ModuleHostRecord*>(record)->hostHandle));
    return instance->AudioRequest(request, index, value, pointer, opt);
  }
  if (magic == kPanelRecordMagic) {
    Instance* instance =
        reinterpret_cast<Instance*>(static_cast<uintptr_t>(static_cast<PanelHostRecord*>(record)->hostHandle));
    return instance->PanelRequest(request, index, value, pointer, opt);
  }
  return 0;
}

// ---- Instance ---------------------------------------------------------------------------------

Instance::Instance(const Library& library, InstanceOptions options)
    : library_(library), options_(options), sample_rate_(options.sampleRate), block_size_(options.blockSize) {
  // The constructing thread counts as the audio thread from here on. ShareWithAudio writes module
  // variables directly only on this thread, so the process calls belong on it too.
  audio_thread_ = std::this_thread::get_id();
  host_number_ = HostEnvironment::Get().NextHostNumber();
  // valgrind's DRD knows a condition variable only once it has been signalled and reports the
  // destruction of one it does not know; an instance without panel work never signals this one.
  panel_cv_.notify_all();
  clock_ = buffer_time_ = options_.startClock;
  // The handle is the instance's own address in 32 bits, which HostCallback turns back into a
  // pointer, so the address must fit in that width. A replacement callback receives the same
  // handle.
  const int32_t handle = static_cast<int32_t>(reinterpret_cast<uintptr_t>(this));
  seaudioMasterProc master = nullptr;
  if (options_.callback) master = options_.master != nullptr ? options_.master : &HostCallback;
  record_ = static_cast<ModuleHostRecord*>(library_.MakeModule(0, 1, master, handle));
  // Without an audio object the pin list stays empty. The range checks of the pin setters and
  // getters then turn their calls into no-ops or zeros, and the instance is not registered.
  if (record_ == nullptr) return;
  if (options_.panel) panel_record_ = static_cast<PanelHostRecord*>(library_.MakeModule(0, 2, master, handle));
  {
    // Registered only now, so a module that asks for the head record while it is being made gets
    // an older instance's record or null. The lock ends before the opcodes below, which may ask
    // again.
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_live[&library_].push_back(this);
  }
  AudioOpcode(OP_SAMPLE_RATE, 0, 0, nullptr, sample_rate_);
  AudioOpcode(OP_BLOCK_SIZE, 0, block_size_, nullptr, 0.0f);
  // The pins come before the store, the buffers and the defaults, which are all sized or filled
  // from them. Binding is last, so that the module's variables receive the finished defaults and
  // the addresses of buffers that no longer move.
  pins_ = DescribePins(record_);
  store_.resize(pins_.size());
  AllocateBuffers();
  for (PinInfo& info : pins_) ApplyDefault(info);
  BindVariables();
}

Instance::~Instance() {
  // The module is shut down before the registry lock is taken, because it may ask for the head
  // record on its way out and would then wait for the same lock forever.
  Shutdown();
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  auto& list = g_live[&library_];
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

int32_t Instance::Pin(const std::string& name) const {
  // If two pins share a name, the first one wins. An unknown name gives -1, which setters such as
  // SetFloat ignore.
  for (const PinInfo& p : pins_)
    if (p.name == name) return p.index;
  return -1;
}

void Instance::AllocateBuffers() {
  // Fixed for the life of the instance. A small block still gets buffers of the minimum size, and
  // SetBlockSize can later grow the block only up to this capacity.
  capacity_ = std::max(block_size_, kMinBufferCapacity);
  for (size_t i = 0; i < pins_.size(); ++i)
    if (pins_[i].type == DT_FSAMPLE) store_[i].buffer.assign(static_cast<size_t>(capacity_), 0.0f);
}

void Instance::ApplyDefault(PinInfo& info) {
  PinStore& s = store_[static_cast<size_t>(info.index)];
  switch (info.type) {
    case DT_FSAMPLE: {
      // Audio pin defaults are in volts: 1.0 in the buffer stands for 10 V.
      const float v = ParseFloat(info.defaultText) * 0.1f;
      // "5" fills an input with 0.5. An output is left at the zeros from AllocateBuffers.
      if (!info.IsOutput()) std::fill(s.buffer.begin(), s.buffer.end(), v);
      break;
    }
    case DT_REAL: {
      const float v = ParseFloat(info.defaultText);
      std::memcpy(&s.bits, &v, sizeof v);
      break;
    }
    case DT_CHOICE:
    case DT_SWITCH:
    case DT_WHOLE: s.bits = ParseInt(info.defaultText); break;
    case DT_STRING: s.text = info.defaultText; break;
    default: break;
  }
}

float* Instance::BufferPointer(int32_t pin) {
  if (pin < 0 || pin >= static_cast<int32_t>(pins_.size())) return nullptr;
  PinStore& s = store_[static_cast<size_t>(pin)];
  if (pins_[static_cast<size_t>(pin)].type != DT_FSAMPLE) return nullptr;
  // A connected input has no samples of its own in use: it reads the memory of the output that
  // feeds it, so audio passes along a wire without a copy.
  return s.external != nullptr ? s.external : s.buffer.data();
}

void Instance::BindVariables() {
  for (size_t i = 0; i < pins_.size(); ++i) WriteVariable(static_cast<int32_t>(i));
}

void Instance::WriteVariable(int32_t pin) {
  // Copies a pin's value from the store into the module's own variable, in the width the module
  // reads for that type. The caller must not hold pin_mutex_, which is taken here and is not
  // recursive.
  if (pin < 0 || pin >= static_cast<int32_t>(pins_.size())) return;
  const PinInfo& info = pins_[static_cast<size_t>(pin)];
  // Once the audio object is gone its variables are gone with it.
  if (record_ == nullptr || info.valueAddress == nullptr || info.PanelOnly()) return;
  std::lock_guard<std::mutex> lock(pin_mutex_);
  PinStore& s = store_[static_cast<size_t>(pin)];
  switch (info.type) {
    case DT_FSAMPLE: {
      // An audio variable holds a pointer, so what is written is the buffer's address and not a
      // sample. It has to be written again whenever the buffer changes, as ConnectInputBuffer
      // does.
      float* buffer = BufferPointer(pin);
      std::memcpy(info.valueAddress, &buffer, sizeof buffer);
      break;
    }
    case DT_CHOICE: {
      // A choice is 16 bits wide in the module and a switch one byte, so copying all 32 stored
      // bits would overwrite whatever lies next to the variable.
      const int16_t v = static_cast<int16_t>(s.bits);
      std::memcpy(info.valueAddress, &v, sizeof v);
      break;
    }
    case DT_SWITCH: {
      const uint8_t v = s.bits != 0 ? 1 : 0;
      std::memcpy(info.valueAddress, &v, sizeof v);
      break;
    }
    case DT_REAL:
    case DT_WHOLE: std::memcpy(info.valueAddress, &s.bits, sizeof s.bits); break;
    case DT_STRING: {
      // The audio side reads its own copy, which only this thread changes.
      s.audio_text = s.text;
      const char* text = s.audio_text.c_str();
      std::memcpy(info.valueAddress, &text, sizeof text);
      break;
    }
    default: break;
  }
}

void Instance::ReadVariable(int32_t pin) {
  // The way back from WriteVariable: takes the value the module has put in its variable into the
  // store, where wires and the panel find it. Audio pins are left out, as their samples already
  // lie in the shared buffer.
  if (pin < 0 || pin >= static_cast<int32_t>(pins_.size())) return;
  const PinInfo& info = pins_[static_cast<size_t>(pin)];
  if (info.valueAddress == nullptr) return;
  std::lock_guard<std::mutex> lock(pin_mutex_);
  PinStore& s = store_[static_cast<size_t>(pin)];
  switch (info.type) {
    case DT_CHOICE: {
      int16_t v;
      std::memcpy(&v, info.valueAddress, sizeof v);
      s.bits = v;
      break;
    }
    case DT_SWITCH: {
      uint8_t v;
      std::memcpy(&v, info.valueAddress, sizeof v);
      s.bits = v != 0 ? 1 : 0;
      break;
    }
    case DT_REAL:
    case DT_WHOLE: std::memcpy(&s.bits, info.valueAddress, sizeof s.bits); break;
    case DT_STRING: {
      const char* text = nullptr;
      std::memcpy(&text, info.valueAddress, sizeof text);
      // If the variable still points at the host's own copy, the module has written nothing.
      // Taking that text would undo a newer one that the panel has stored but the audio side has
      // not picked up yet.
      if (text != nullptr && text != s.audio_text.c_str()) s.text = text;
      break;
    }
    default: break;
  }
}

void Instance::SetSampleRate(float rate) {
  sample_rate_ = rate;
  AudioOpcode(OP_SAMPLE_RATE, 0, 0, nullptr, rate);
}

void Instance::SetBlockSize(int32_t size) {
  // Kept between 1 and the capacity, because the buffers are not enlarged here: with a capacity of
  // 1024, a size of 5000 becomes 1024 and a size of 0 becomes 1.
  block_size_ = std::min(std::max(size, 1), capacity_);
  AudioOpcode(OP_BLOCK_SIZE, 0, block_size_, nullptr, 0.0f);
}

void Instance::Startup() {
  if (record_ == nullptr || started_) return;
  // Set before the opcode, so a second call does nothing and a pin set by the module's own startup
  // already queues its status event.
  started_ = true;
  AudioOpcode(OP_STARTUP, 0, 0, nullptr, 0.0f);
  if (options_.initialStatusEvents) {
    for (const PinInfo& info : pins_) {
      // Each input the audio side can see gets one static status before the first samples. MIDI
      // pins carry no value to report, and panel-only pins are unknown to the audio object.
      if (!info.IsInput() || info.PanelOnly() || info.type == DT_MIDI_WORDS) continue;
      // Sent at once and not queued, so these arrive ahead of any event already waiting.
      Deliver(PendingEvent{clock_, EV_PIN_STATUS, info.index, PIN_STATIC, 0});
    }
  }
  if (panel_record_ != nullptr && options_.panelStartup) PanelStartup(false);
}

void Instance::Shutdown() {
  // The audio object goes first; panel requests made after that still find the pin store, but
  // WriteVariable no longer touches the module's variables.
  ShutdownAudio();
  ShutdownPanel();
}

void Instance::ShutdownAudio() {
  StopPanelThread();
  if (record_ != nullptr) {
    ModuleHostRecord* r = record_;
    // Cleared before the call, so that during shutdown this record is not offered as the head
    // record, no pin variable is written and a nested or second shutdown does nothing.
    record_ = nullptr;
    r->opcode(r, OP_SHUTDOWN, 0, 0, nullptr, 0.0f);
  }
}

void Instance::ShutdownPanel() {
  StopPanelThread();
  if (panel_record_ != nullptr) {
    PanelHostRecord* p = panel_record_;
    panel_record_ = nullptr;
    p->opcode(p, PO_SHUTDOWN, 0, 0, nullptr, 0.0f);
  }
}

int32_t Instance::AudioOpcode(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
  // After shutdown, or when no object was made, the answer is 0 and nothing is called.
  if (record_ == nullptr) return 0;
  return record_->opcode(record_, opcode, index, value, pointer, opt);
}

int32_t Instance::PanelOpcode(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
  if (panel_record_ == nullptr) return 0;
  return panel_record_->opcode(panel_record_, opcode, index, value, pointer, opt);
}

// ---- Inputs ----

void Instance::SetFloat(int32_t pin, float value, bool notify, int32_t status) {
  if (pin < 0 || pin >= static_cast<int32_t>(pins_.size())) return;
  const PinInfo& info = pins_[static_cast<size_t>(pin)];
  PinStore& s = store_[static_cast<size_t>(pin)];
  if (info.type == DT_FSAMPLE) {
    float* buffer = BufferPointer(pin);
    std::fill(buffer, buffer + capacity_, value);
  } else {
    {
      // The lock covers only the store and ends before WriteVariable, which takes the same mutex.
      std::lock_guard<std::mutex> lock(pin_mutex_);
      std::memcpy(&s.bits, &value, sizeof value);
    }
    WriteVariable(pin);
  }
  // Before startup a value is only stored, since Startup can report the inputs itself. Afterwards
  // the event carries the current clock and reaches the module at the next process call.
  if (notify && started_) QueueStatus(pin, status, clock_);
}

void Instance::SetInt(int32_t pin, int32_t value, bool notify) {
  if (pin < 0 || pin >= static_cast<int32_t>(pins_.size())) return;
  {
    std::lock_guard<std::mutex> lock(pin_mutex_);
    store_[static_cast<size_t>(pin)].bits = value;
  }
  WriteVariable(pin);
  if (notify && started_) QueueStatus(pin, PIN_ONE_CHANGE, clock_);
}

void Instance::SetBool(int32_t pin, bool value, bool notify) { SetInt(pin, value ? 1 : 0, notify); }

void Instance::SetText(int32_t pin, const std::string& text, bool notify) {
  if (pin < 0 || pin >= static_cast<int32_t>(pins_.size())) return;
  {
    std::lock_guard<std::mutex> lock(pin_mutex_);
    store_[static_cast<size_t>(pin)].text = text;
  }
  WriteVariable(pin);
  if (notify && started_) QueueStatus(pin, PIN_ONE_CHANGE, clock_);
}

void Instance::SetPinPath(int32_t pin, const std::string& path) {
  if (pin < 0 || pin >= static_cast<int32_t>(pins_.size())) return;
  std::lock_guard<std::mutex> lock(pin_mutex_);
  // From now on HR_PIN_TEXT answers this path in place of the pin's text, even if the path is
  // empty. The module's variable keeps the text, and no event is sent.
  store_[static_cast<size_t>(pin)].path = path;
  store_[static_cast<size_t>(pin)].has_path = true;
}

void Instance::SetSample(int32_t pin, int32_t position, float value) {
  float* buffer = BufferPointer(pin);
  if (buffer != nullptr && position >= 0 && position < capacity_) buffer[position] = value;
}

void Instance::SetSampleBits(int32_t pin, int32_t position, uint32_t bits) {
  float* buffer = BufferPointer(pin);
  // Copies the bit pattern untouched, so a particular NaN or denormal can be put in the buffer
  // exactly as given.
  if (buffer != nullptr && position >= 0 && position < capacity_) std::memcpy(buffer + position, &bits, sizeof bits);
}

void Instance::SendStatusEvent(int32_t pin, int32_t status) { QueueStatus(pin, status, clock_); }

void Instance::QueueStatus(int32_t pin, int32_t status, uint32_t clock) {
  // The running order number settles ties: events with the same clock are delivered in the order
  // they were queued.
  pending_.push_back(PendingEvent{clock, EV_PIN_STATUS, pin, status, event_order_++});
}

void Instance::QueueMidi(int32_t pin, uint32_t word, int64_t clock) {
  // The parameter is 64 bits wide so that every 32-bit clock can be passed while a negative value
  // remains free to mean the present moment.
  const uint32_t c = clock < 0 ? clock_ : static_cast<uint32_t>(clock);
  pending_.push_back(PendingEvent{c, EV_MIDI, pin, static_cast<int32_t>(word), event_order_++});
}

// ---- Running ----

void Instance::Deliver(const PendingEvent& event) {
  if (record_ == nullptr) return;
  // Any event wakes a sleeping module, before the module sees it, so it may go back to sleep from
  // inside its event handler.
  asleep_ = false;
  HostEvent e;
  std::memset(&e, 0, sizeof e);
  // Stamped with the present clock and not the queued one. They are equal for an event that splits
  // a block; an event that came too late for its own clock is reported as happening now.
  e.time_stamp = clock_;
  e.eventType = event.type;
  e.intValue = event.value;
  // The pin number itself travels in the pointer field; it is not an address.
  e.pointerValue = reinterpret_cast<void*>(static_cast<intptr_t>(event.pin));
  record_->event(record_->object, &e);
}

void Instance::DeliverDue(uint32_t upTo) {
  // Delivers, in clock order, every pending event whose clock is not after upTo.
  for (;;) {
    auto best = pending_.end();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      // Clocks are compared by their signed difference, which holds across the wrap of the 32-bit
      // counter as long as they lie less than 2^31 apart. A clock of 0xFFFFFFF0 against an upTo of
      // 0x10 gives -32, so that event is due.
      if (static_cast<int32_t>(it->clock - upTo) > 0) continue;
      if (best == pending_.end() || static_cast<int32_t>(it->clock - best->clock) < 0 ||
          (it->clock == best->clock && it->order < best->order))
        best = it;
    }
    if (best == pending_.end()) return;
    // Copied and erased before delivery, because the handler may queue new events, through a wire
    // back to itself for example, and that would invalidate the iterator. The search starts afresh
    // for the same reason.
    const PendingEvent e = *best;
    pending_.erase(best);
    Deliver(e);
  }
}

void Instance::CallProcess(int32_t offset, int32_t count) {
  if (record_ == nullptr) return;
  // A sleeping module is skipped only if the options ask for it, but the clock and the offset
  // advance all the same, so later events still fall on the right samples.
  if (!(options_.honourSleep && asleep_)) {
    ++processCalls;
    if (options_.processCall)
      options_.processCall(record_, offset, count);
    else
      record_->process(record_->object, offset, count);
  }
  clock_ += static_cast<uint32_t>(count);
  offset_ += count;
}

void Instance::NewBuffer() {
  // Ties offset 0 to the present clock. CallProcess moves clock_ and offset_ together, so the
  // clock of any sample is buffer_time_ plus its position.
  buffer_time_ = clock_;
  offset_ = 0;
}

void Instance::Process(int32_t count) {
  if (record_ == nullptr) return;
  if (count < 0) count = 0;
  if (count > capacity_) count = capacity_;
  // A call never runs past the buffer's end and always starts inside it (a call of no samples
  // at the end starts a new buffer: modules read the first sample of every call).
  if (offset_ + count > capacity_ || offset_ >= capacity_) NewBuffer();
  // Panel values and messages come first, as they may queue status events at the present clock,
  // which the DeliverDue below then hands over before any sample is computed.
  DeliverToModule();
  const uint32_t end = clock_ + static_cast<uint32_t>(count);
  DeliverDue(clock_);
  if (count == 0) {
    CallProcess(offset_, 0);
    return;
  }
  while (clock_ != end) {
    // The next pending event inside this call splits it.
    uint32_t next = end;
    for (const PendingEvent& e : pending_)
      if (static_cast<int32_t>(e.clock - clock_) > 0 && static_cast<int32_t>(e.clock - next) < 0) next = e.clock;
    CallProcess(offset_, static_cast<int32_t>(next - clock_));
    // An event exactly at the end is left for the next call, where it comes before that call's
    // first sample.
    if (clock_ != end) DeliverDue(clock_);
  }
}

void Instance::RunBlock(int32_t count) {
  NewBuffer();
  // A negative count stands for the block size. Every block starts at offset 0, which keeps
  // connected instances at the same place in the buffers they share.
  Process(count < 0 ? block_size_ : count);
  // Without a panel thread the panel's work is done here, after the audio and on the same thread.
  // With one running, that thread owns the queue.
  if (panel_record_ != nullptr && !panel_thread_.joinable()) PumpPanel();
}

void Instance::RunBlocks(int32_t blocks) {
  for (int32_t i = 0; i < blocks; ++i) RunBlock();
}

// ---- Outputs ----

float* Instance::Buffer(int32_t pin) { return BufferPointer(pin); }

void Instance::FillBuffer(int32_t pin, float value) {
  float* buffer = BufferPointer(pin);
  if (buffer != nullptr) std::fill(buffer, buffer + capacity_, value);
}

float Instance::Sample(int32_t pin, int32_t position) {
  float* buffer = BufferPointer(pin);
  return buffer != nullptr && position >= 0 && position < capacity_ ? buffer[position] : 0.0f;
}

uint32_t Instance::SampleBits(int32_t pin, int32_t position) {
  float* buffer = BufferPointer(pin);
  uint32_t bits = 0;
  if (buffer != nullptr && position >= 0 && position < capacity_) std::memcpy(&bits, buffer + position, sizeof bits);
  return bits;
}

float Instance::FloatValue(int32_t pin) const {
  if (pin < 0 || pin >= static_cast<int32_t>(pins_.size())) return 0.0f;
  const PinInfo& info = pins_[static_cast<size_t>(pin)];
  float v = 0.0f;
  // Reads the module's variable itself and not the store, so it shows an output even if no status
  // was sent for it. It copies four bytes as a float, which makes sense only for a DT_REAL pin.
  if (info.valueAddress != nullptr) std::memcpy(&v, info.valueAddress, sizeof v);
  return v;
}

int32_t Instance::IntValue(int32_t pin) const {
  if (pin < 0 || pin >= static_cast<int32_t>(pins_.size())) return 0;
  const PinInfo& info = pins_[static_cast<size_t>(pin)];
  if (info.valueAddress == nullptr) return 0;
  // The widths match those in WriteVariable; a 16-bit choice is widened with its sign, so a stored
  // -1 stays -1.
  switch (info.type) {
    case DT_CHOICE: {
      int16_t v;
      std::memcpy(&v, info.valueAddress, sizeof v);
      return v;
    }
    case DT_SWITCH: return *static_cast<const uint8_t*>(info.valueAddress) != 0 ? 1 : 0;
    default: {
      int32_t v;
      std::memcpy(&v, info.valueAddress, sizeof v);
      return v;
    }
  }
}

std::vector<StatusRecord> Instance::StatusesOf(int32_t pin) const {
  std::vector<StatusRecord> out;
  for (const StatusRecord& s : statuses)
    if (s.pin == pin) out.push_back(s);
  return out;
}

void Instance::ClearRecords() {
  // Empties only what was recorded for inspection. Pending events, queued panel work, pin values
  // and the clock are untouched, so it can be called between blocks without changing what the
  // module does next.
  statuses.clear();
  midiOut.clear();
  sleepClocks.clear();
  processChanges = 0;
  processCalls = 0;
  requestLog.clear();
  toPanel.clear();
  toModule.clear();
  repaints = 0;
  std::fill(std::begin(panelRequests), std::end(panelRequests), 0);
  panelPinWrites.clear();
}

bool Instance::Connected(int32_t pin) const {
  // Uses find, so asking about a pin that was never connected answers false without adding an
  // entry.
  auto it = connected_.find(pin);
  return it != connected_.end() && it->second;
}

void Instance::ConnectInputBuffer(int32_t pin, float* buffer) {
  if (pin < 0 || pin >= static_cast<int32_t>(pins_.size())) return;
  // The buffer stays the caller's and must outlive its use here. Null returns the pin to its own
  // buffer, and the write below tells the module the new address in either case.
  store_[static_cast<size_t>(pin)].external = buffer;
  WriteVariable(pin);
}

// ---- Requests from the audio side ----

int32_t Instance::AudioRequest(int32_t request, int32_t index, int32_t value, void* pointer, float opt) {
  requestLog.push_back(request);
  switch (request) {
    case HR_PIN_STATUS: {
      const uint32_t clock = PointerToClock(pointer);
      // Recorded before the index is checked, so a status for a pin that does not exist still
      // shows up in the record.
      statuses.push_back(StatusRecord{index, value, clock});
      if (index >= 0 && index < static_cast<int32_t>(pins_.size())) {
        // Must precede the wires and the panel work, which take the value from the store and would
        // otherwise pass on the previous one.
        ReadVariable(index);
        if (pins_[static_cast<size_t>(index)].SharedWithPanel())
          QueuePanelWork(PanelWork{1, MessageRecord{0, 0, nullptr}, index});
        auto it = wires.find(index);
        if (it != wires.end()) {
          int32_t bits;
          std::string text;
          {
            // The value is copied out under this instance's lock, which is released before the
            // receiver's is taken. Two pin locks are never held together, so a wire back to the
            // same instance or a loop of wires cannot deadlock.
            std::lock_guard<std::mutex> lock(pin_mutex_);
            bits = store_[static_cast<size_t>(index)].bits;
            text = store_[static_cast<size_t>(index)].text;
          }
          for (const Wire& w : it->second) {
            // An audio input already points at the output's buffer, so only the status needs to
            // travel.
            if (pins_[static_cast<size_t>(index)].type != DT_FSAMPLE) {
              {
                std::lock_guard<std::mutex> lock(w.to->pin_mutex_);
                w.to->store_[static_cast<size_t>(w.pin)].bits = bits;
                w.to->store_[static_cast<size_t>(w.pin)].text = text;
              }
              w.to->WriteVariable(w.pin);
            }
            // The event keeps the sender's clock. A receiver that runs later in the same block is
            // split at that sample; one that has already run gets it at the start of its next
            // call.
            w.to->QueueStatus(w.pin, value, clock);
          }
        }
      }
      return 0;
    }
    case HR_PIN_CONNECTED: return Connected(index) ? 1 : 0;
    case HR_SAMPLE_TIME: return static_cast<int32_t>(clock_);
    case HR_SEND_MIDI: {
      const uint32_t clock = PointerToClock(pointer);
      midiOut.push_back(MidiRecord{index, static_cast<uint32_t>(value), clock, clock_});
      auto it = wires.find(index);
      // The word goes to every connected input with the clock it was sent for, so its timing
      // survives the wire to the sample.
      if (it != wires.end())
        for (const Wire& w : it->second) w.to->QueueMidi(w.pin, static_cast<uint32_t>(value), clock);
      return 0;
    }
    case HR_PIN_BUFFER: return static_cast<int32_t>(reinterpret_cast<uintptr_t>(BufferPointer(index)));
    case HR_BUFFER_TIME: return static_cast<int32_t>(buffer_time_);
    case HR_TIME_INFO: return static_cast<int32_t>(reinterpret_cast<uintptr_t>(HostEnvironment::Get().TimeInfo()));
    case HR_SLEEP:
      // Only noted here; CallProcess decides whether sleep is honoured, and Deliver ends it.
      sleepClocks.push_back(clock_);
      asleep_ = true;
      return 0;
    case HR_HEAD_RECORD: {
      if (pointer == nullptr) return 0;
      ModuleHostRecord* head = nullptr;
      if (has_head_override_) {
        head = head_override_;
      } else {
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        // The head is the oldest instance of this library that still has an audio object, so the
        // role passes on when that one shuts down. If there is none, null is written.
        for (Instance* i : g_live[&library_])
          if (i->record_ != nullptr) {
            head = i->record_;
            break;
          }
      }
      std::memcpy(pointer, &head, sizeof head);
      return 0;
    }
    case HR_PIN_COUNT: return static_cast<int32_t>(pins_.size());
    case HR_PIN_TEXT: {
      if (index < 0 || index >= static_cast<int32_t>(pins_.size())) return 0;
      std::string text;
      {
        std::lock_guard<std::mutex> lock(pin_mutex_);
        const PinStore& s = store_[static_cast<size_t>(index)];
        // A path set through SetPinPath takes the place of the text. The string is copied under
        // the lock, so the module's buffer is filled without holding it.
        text = s.has_path ? s.path : s.text;
      }
      return CopyText(text, static_cast<char*>(pointer), value);
    }
    case HR_TO_PANEL:
      toPanel.push_back(MessageRecord{value, index, pointer});
      // The pointer is handed on as it is, so what it points at must stay valid until the panel
      // has taken the message, which may be as late as the end of the block.
      if (panel_record_ != nullptr) QueuePanelWork(PanelWork{0, MessageRecord{value, index, pointer}, 0});
      return 0;
    case HR_HOST_NUMBER: return host_number_;
    case HR_SHARED_MEMORY: {
      if (pointer == nullptr || !options_.sharedBlocks) return 0;
      // A refused or disabled block is answered with 0 and leaves the module's variable as it was.
      if (!options_.refusedSharedBlock.empty() && options_.refusedSharedBlock == static_cast<const char*>(pointer))
        return 0;
      bool created = false;
      void* block = HostEnvironment::Get().SharedBlock(static_cast<const char*>(pointer), value, &created);
      // The index argument carries the address of the module's pointer variable, which receives
      // the block. The answer 1 tells the module that it is the first user and the block is still
      // all zeros.
      void** variable = reinterpret_cast<void**>(static_cast<uintptr_t>(static_cast<uint32_t>(index)));
      if (variable != nullptr) std::memcpy(variable, &block, sizeof block);
      return created ? 1 : 0;
    }
    case HR_PROCESS_CHANGED: ++processChanges; return 0;
    default: (void)opt; return 0;
  }
}

// ---- Panel side ----

void Instance::PanelStartup(bool flag) { PanelOpcode(PO_STARTUP, flag ? 1 : 0, 0, nullptr, 0.0f); }

void Instance::PanelDraw(int32_t deviceContext, int32_t width, int32_t height) {
  PanelArea area = {width, height, {hostWindow, 0}};
  PanelOpcode(PO_DRAW, 0, deviceContext, &area, 0.0f);
}

void Instance::PanelMouseDown(int32_t x, int32_t y, int32_t keyFlags) {
  PanelPoint p = {x, y};
  PanelOpcode(PO_MOUSE_DOWN, 0, keyFlags, &p, 0.0f);
}

void Instance::PanelMouseUp(int32_t x, int32_t y, int32_t keyFlags) {
  PanelPoint p = {x, y};
  PanelOpcode(PO_MOUSE_UP, 0, keyFlags, &p, 0.0f);
}

void Instance::PanelMouseMove(int32_t x, int32_t y, int32_t keyFlags) {
  PanelPoint p = {x, y};
  PanelOpcode(PO_MOUSE_MOVE, 0, keyFlags, &p, 0.0f);
}

void Instance::QueuePanelWork(const PanelWork& work) {
  // Notified under the lock, so valgrind's race checkers see the hand-over as one.
  std::lock_guard<std::mutex> lock(panel_mutex_);
  panel_queue_.push_back(work);
  panel_cv_.notify_all();
}

int32_t Instance::PumpPanel() {
  int32_t delivered = 0;
  for (;;) {
    PanelWork work;
    {
      std::lock_guard<std::mutex> lock(panel_mutex_);
      if (panel_queue_.empty()) break;
      // Taken out under the lock but delivered without it, because the panel's answer may queue
      // more work. Such work is delivered by this same loop and included in the count.
      work = panel_queue_.front();
      panel_queue_.pop_front();
    }
    if (work.kind == 0)
      PanelOpcode(PO_MODULE_MESSAGE, work.message.index, work.message.value, work.message.pointer, 0.0f);
    else
      PanelOpcode(PO_PIN_CHANGE, work.pin, 0, nullptr, 0.0f);
    ++delivered;
  }
  return delivered;
}

void Instance::PanelThreadMain() {
  std::unique_lock<std::mutex> lock(panel_mutex_);
  for (;;) {
    panel_cv_.wait(lock, [this] { return panel_thread_stop_ || !panel_queue_.empty(); });
    // Stopping does not discard work: the thread ends only once the queue is empty.
    if (panel_queue_.empty() && panel_thread_stop_) return;
    PanelWork work = panel_queue_.front();
    panel_queue_.pop_front();
    // While the last item runs the queue is already empty, so this flag is what keeps
    // WaitPanelIdle from reporting idle too early. The notification after it is cleared wakes that
    // wait.
    panel_busy_ = true;
    lock.unlock();
    if (work.kind == 0)
      PanelOpcode(PO_MODULE_MESSAGE, work.message.index, work.message.value, work.message.pointer, 0.0f);
    else
      PanelOpcode(PO_PIN_CHANGE, work.pin, 0, nullptr, 0.0f);
    lock.lock();
    panel_busy_ = false;
    panel_cv_.notify_all();
  }
}

void Instance::StartPanelThread() {
  if (panel_thread_.joinable()) return;
  // Needs no lock, as no panel thread exists yet. Clearing it allows a start after an earlier
  // stop.
  panel_thread_stop_ = false;
  panel_thread_ = std::thread(&Instance::PanelThreadMain, this);
}

void Instance::StopPanelThread() {
  // Both shutdown methods call this, and the second finds nothing to join. It must not run on the
  // panel thread, which cannot join itself.
  if (!panel_thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(panel_mutex_);
    panel_thread_stop_ = true;
    panel_cv_.notify_all();
  }
  // Joined after the lock is released, since the thread needs that lock to drain its queue and
  // leave.
  panel_thread_.join();
}

bool Instance::WaitPanelIdle(int32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(panel_mutex_);
  // Answers false if the time runs out first. Idle refers to work for the panel alone; messages
  // from the panel to the module may still be waiting.
  return panel_cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return panel_queue_.empty() && !panel_busy_; });
}

void Instance::DeliverToModule() {
  // First the pins the panel wrote from its own thread, each with its status event.
  for (;;) {
    int32_t pin;
    {
      std::lock_guard<std::mutex> lock(to_module_mutex_);
      if (panel_pin_queue_.empty()) break;
      pin = panel_pin_queue_.front();
      panel_pin_queue_.pop_front();
    }
    // The value is written before its status event is queued, so the module finds the new value
    // when the event arrives.
    WriteVariable(pin);
    if (started_ && record_ != nullptr) QueueStatus(pin, PIN_ONE_CHANGE, clock_);
  }
  for (;;) {
    MessageRecord m;
    {
      std::lock_guard<std::mutex> lock(to_module_mutex_);
      if (to_module_queue_.empty()) return;
      m = to_module_queue_.front();
      to_module_queue_.pop_front();
    }
    // Called without the lock, because the handler may cause the panel to send another message,
    // which takes the same mutex. This loop delivers that one as well.
    AudioOpcode(OP_PANEL_MESSAGE, m.index, m.value, m.pointer, 0.0f);
  }
}

void Instance::SendToPanel(int32_t value, int32_t index, void* pointer) {
  // Goes straight to the panel on the caller's thread, ahead of anything in the queue.
  PanelOpcode(PO_MODULE_MESSAGE, index, value, pointer, 0.0f);
}

std::string Instance::PanelText(int32_t pin) {
  if (pin < 0 || pin >= static_cast<int32_t>(pins_.size())) return std::string();
  std::lock_guard<std::mutex> lock(pin_mutex_);
  return store_[static_cast<size_t>(pin)].text;
}

int32_t Instance::PanelValue(int32_t pin) {
  if (pin < 0 || pin >= static_cast<int32_t>(pins_.size())) return 0;
  std::lock_guard<std::mutex> lock(pin_mutex_);
  return store_[static_cast<size_t>(pin)].bits;
}

void Instance::ShareWithAudio(int32_t pin) {
  // The index is not checked here; SetPanelValue and SetPanelText have done so. A pin that is not
  // shared with the panel stops here, its value staying in the store alone.
  if (!pins_[static_cast<size_t>(pin)].SharedWithPanel()) return;
  if (std::this_thread::get_id() == audio_thread_) {
    WriteVariable(pin);
    if (started_) QueueStatus(pin, PIN_ONE_CHANGE, clock_);
    return;
  }
  // From another thread the audio side takes the value at its next process call.
  std::lock_guard<std::mutex> lock(to_module_mutex_);
  // Only the pin number is queued, so if the panel writes the same pin several times before the
  // next call, each event finds the latest value.
  panel_pin_queue_.push_back(pin);
}

void Instance::SetPanelValue(int32_t pin, int32_t bits, bool notifyPanel) {
  if (pin < 0 || pin >= static_cast<int32_t>(pins_.size())) return;
  {
    std::lock_guard<std::mutex> lock(pin_mutex_);
    store_[static_cast<size_t>(pin)].bits = bits;
  }
  // Called after the lock is released, since WriteVariable takes pin_mutex_ again. The panel is
  // told last and can read the value back in its handler.
  ShareWithAudio(pin);
  if (notifyPanel) PanelOpcode(PO_PIN_CHANGE, pin, 0, nullptr, 0.0f);
}

void Instance::SetPanelText(int32_t pin, const std::string& text, bool notifyPanel) {
  if (pin < 0 || pin >= static_cast<int32_t>(pins_.size())) return;
  {
    std::lock_guard<std::mutex> lock(pin_mutex_);
    store_[static_cast<size_t>(pin)].text = text;
  }
  ShareWithAudio(pin);
  if (notifyPanel) PanelOpcode(PO_PIN_CHANGE, pin, 0, nullptr, 0.0f);
}

int32_t Instance::PanelRequest(int32_t request, int32_t index, int32_t value, void* pointer, float opt) {
  // The check keeps an unknown request number from writing outside the counters.
  if (request >= 0 && request < 32) ++panelRequests[request];
  switch (request) {
    case PR_REPAINT: ++repaints; return 0;
    case PR_TO_MODULE: {
      toModule.push_back(MessageRecord{value, index, pointer});
      std::lock_guard<std::mutex> lock(to_module_mutex_);
      to_module_queue_.push_back(MessageRecord{value, index, pointer});
      return 0;
    }
    case PR_SET_PIN_TEXT:
      panelPinWrites.push_back(
          PanelPinWrite{request, index, 0, pointer != nullptr ? static_cast<const char*>(pointer) : ""});
      SetPanelText(index, pointer != nullptr ? static_cast<const char*>(pointer) : "", true);
      return 0;
    case PR_GET_PIN_TEXT: {
      if (index < 0 || index >= static_cast<int32_t>(pins_.size())) return 0;
      return CopyText(PanelText(index), static_cast<char*>(pointer), value);
    }
    case PR_GET_PIN_VALUE: return PanelValue(index);
    case PR_SET_PIN_VALUE: {
      // Floats travel in the float argument, everything else in the value argument.
      int32_t bits = value;
      // A float of 0.5 is stored as the bits 0x3F000000, the form in which WriteVariable copies a
      // DT_REAL pin to the module. An index out of range keeps the plain value, and SetPanelValue
      // then ignores it.
      if (index >= 0 && index < static_cast<int32_t>(pins_.size()) &&
          (pins_[static_cast<size_t>(index)].type == DT_REAL || pins_[static_cast<size_t>(index)].type == DT_FSAMPLE))
        std::memcpy(&bits, &opt, sizeof bits);
      panelPinWrites.push_back(PanelPinWrite{request, index, bits, std::string()});
      SetPanelValue(index, bits, true);
      return 0;
    }
    case PR_CAPTURE_MOUSE: mouseCaptured = true; return 0;
    case PR_RELEASE_MOUSE: mouseCaptured = false; return 0;
    case PR_MOUSE_CAPTURED: return mouseCaptured ? 1 : 0;
    case PR_NATIVE_WINDOW: return nativeWindow;
    case PR_PARENT_WINDOW: return parentWindow ? parentWindow(value) : 0;
    case PR_POINT_TO_SCREEN: {
      PanelPoint* p = static_cast<PanelPoint*>(pointer);
      if (p != nullptr) {
        // Wraps like the 32-bit screen arithmetic of the window system, for any coordinate.
        p->x = static_cast<int32_t>(static_cast<uint32_t>(p->x) + static_cast<uint32_t>(screenOffset.x));
        p->y = static_cast<int32_t>(static_cast<uint32_t>(p->y) + static_cast<uint32_t>(screenOffset.y));
      }
      return 0;
    }
    default: return 0;
  }
}

// ---- Patch ----

void Patch::Connect(Instance* from, int32_t outPin, Instance* to, int32_t inPin) {
  // One output may feed many inputs, but an audio input has room for one source, so a later
  // connection replaces the buffer. The wire holds a plain pointer, so the receiver must live as
  // long as the sender runs.
  from->wires[outPin].push_back(Instance::Wire{to, inPin});
  from->MarkConnected(outPin);
  to->MarkConnected(inPin);
  float* buffer = from->BufferPointer(outPin);
  // Both ends read and write this memory at their own offsets, so they must run the same block
  // sizes. For other pin types there is no buffer, and values travel with each status.
  if (buffer != nullptr) to->ConnectInputBuffer(inPin, buffer);
}

void Patch::Startup() {
  for (Instance* i : instances_) i->Startup();
}

void Patch::RunBlock(int32_t count) {
  // The order of the list matters: an instance placed after its source hears the samples of this
  // block, while one placed before it still finds those of the previous block, a delay of one
  // block.
  for (Instance* i : instances_) i->RunBlock(count);
}

}  // namespace zqhost
