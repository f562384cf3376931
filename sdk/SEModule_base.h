// SEModule_base and SEPin: the audio side of a module as the host sees it.
#pragma once

#include <cstring>
#include <vector>

#include "se_types.h"

class SEModule_base;

// A process function of a module: (buffer offset, sample count).
typedef void (SEModule_base::*ProcessFunction)(int32_t bufferOffset, int32_t sampleFrames);

// The record whose address opcode 13 answers: the current ProcessFunction.
struct ProcessFunctionRecord {
  ProcessFunction function;
};
// The member-function pointer as the compiler's i386 ABI lays it out: two 32-bit words, the
// function's address (1 plus its vtable offset for a virtual one), then the adjustment added to
// the object's address; the record is that pointer and nothing else.
static_assert(sizeof(ProcessFunction) == 8, "a ProcessFunction is two 32-bit words");
static_assert(sizeof(ProcessFunctionRecord) == 8, "ProcessFunctionRecord is 8 bytes");
static_assert(offsetof(ProcessFunctionRecord, function) == 0, "ProcessFunctionRecord layout");

// The audio-side pin object.
class SEPin {
 public:
  SEPin() = default;
  void Init(SEModule_base* module, int32_t index, int32_t dataType, void* valueAddress);

  int32_t getIndex() const { return index_; }
  int32_t getDataType() const { return data_type_; }
  int32_t getStatus() const { return status_; }
  void setStatus(int32_t status) { status_ = status; }
  void* getValueAddress() const { return value_address_; }
  SEModule_base* getModule() const { return module_; }

  // Announces a status of this pin at the current clock (HR_PIN_STATUS).
  void SendStatus(int32_t status);
  // HR_PIN_CONNECTED not 0.
  bool HasConnection() const;
  // The sample of this audio input at the current clock, 0 when the clock lies outside the
  // buffer. The bit pattern variant never passes through a float value (on i386 a float return
  // would quieten signalling NaNs).
  float CurrentSample() const;
  uint32_t CurrentSampleBits() const;
  // Sends one MIDI word; a clock earlier than the current one is moved up to it. A word that is
  // not a MIDI message (no status bit, a data byte above 0x7F, bits above 23) is not sent.
  void SendMidi(uint32_t clock, uint32_t word);

  // The pin's buffer (DT_FSAMPLE) as the host gave it.
  float* Buffer() const;
  // Typed views of the pin's variable.
  float getFloat() const;
  int32_t getInt() const;
  int16_t getEnum() const;
  bool getBool() const;
  const char* getText() const;

 private:
  void* value_address_ = nullptr;
  SEModule_base* module_ = nullptr;
  int32_t index_ = -1;
  int32_t status_ = PIN_STATIC;
  int32_t data_type_ = 0;
  uint32_t own_storage_ = 0;  // used when the module names no variable
};

class SEModule_base {
 public:
  SEModule_base(seaudioMasterProc master, int32_t hostHandle);
  SEModule_base(const SEModule_base&) = delete;
  SEModule_base& operator=(const SEModule_base&) = delete;

  // ---- Virtual operations, in the host's slot order ----
  virtual ~SEModule_base();
  virtual void OnPinStatus(SEPin* pin);
  virtual void ReceiveEvent(HostEvent* event);
  virtual int32_t HandleOpcode(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt);
  virtual void Startup();
  virtual void Shutdown();
  virtual void Reserved6();
  virtual void OnSampleRate(float sampleRate);
  virtual void OnBlockSize(int32_t blockSize);
  virtual float CurrentSampleRate();
  virtual int32_t CurrentBlockSize();
  virtual bool DescribePin(int32_t index, SEPinProperties* properties);
  virtual void Reserved12();
  virtual void Reserved13();
  virtual void OnRestart();
#ifndef ZQ_OLD_INTERFACE
  virtual void OnRestartIndex(int32_t index);
#endif
  virtual void OnMidi(SEPin* pin, uint32_t word);
  virtual void OnPanelMessage(int32_t value, int32_t index, void* pointer);

  // ---- Services for modules ----
  ModuleHostRecord* Record() { return &record_; }
  // The host callback with this object's record; 0 when the object has no callback. Inline, so
  // that a process function reaches the host in one call.
  int32_t HostRequest(int32_t request, int32_t index = 0, int32_t value = 0, void* pointer = nullptr,
                      float opt = 0.0f) {
    return master_ != nullptr ? master_(&record_, request, index, value, pointer, opt) : 0;
  }
  SEPin* PinAt(int32_t index);
  int32_t PinCount() const { return static_cast<int32_t>(pins_.size()); }
  uint32_t SampleClock() { return static_cast<uint32_t>(HostRequest(HR_SAMPLE_TIME)); }
  void SendPanelMessage(int32_t value, int32_t index, void* pointer);

  // Installs a ProcessFunction; tells the host only when it really changes.
  void ChangeProcessFunction(ProcessFunction function);
  template <class M>
  void ChangeProcessFunction(void (M::*function)(int32_t, int32_t)) {
    ChangeProcessFunction(static_cast<ProcessFunction>(function));
  }
  ProcessFunction CurrentProcessFunction() const { return process_record_.function; }

  // Which process calls only ask to sleep while a module is idle (SleepUntilWoken).
  enum class IdleCalls : uint8_t { kNone = 0, kEvery, kAtBufferStart };
  // Called from a process function that found nothing to do but ask to sleep, in a state that
  // only an event or an opcode can change: until the next one reaches the module, its process
  // entry makes that call's requests itself, without calling the ProcessFunction: HR_SLEEP on
  // every call (kEvery), or on calls at buffer offset 0 and nothing on the others
  // (kAtBufferStart). The ProcessFunction stays as it is, so a host sees the same requests and
  // the same record whether it calls the entry or the function itself.
  void SleepUntilWoken(IdleCalls calls) {
    idle_calls_ = calls;
    UpdateEntry();
  }

  // What the process entry calls: a plain function of the object and the call's offset and count.
  typedef void (*EntryFunction)(SEModule_base* module, int32_t bufferOffset, int32_t sampleFrames);
  // The EntryFunction of a process function named when compiling (&M::f): a direct call of it,
  // which the compiler may inline, in place of a call through a member-function pointer.
  template <auto Function>
  static void EntryOf(SEModule_base* module, int32_t bufferOffset, int32_t sampleFrames) {
    using M = typename MemberClass<decltype(Function)>::type;
    (static_cast<M*>(module)->*Function)(bufferOffset, sampleFrames);
  }
  // Called from a process function: until the next event, opcode or ChangeProcessFunction, the
  // process entry calls `function` in its place, a faster stand-in that makes the same writes and
  // the same requests (EntryOf a process function of the module). The host is not told (no
  // HR_PROCESS_CHANGED) and opcode 13's record still holds the installed function, so a host sees
  // the same whether it calls the entry or the record. A module idle until woken stays idle.
  void StandInUntilWoken(EntryFunction function) {
    stand_in_ = function;
    UpdateEntry();
  }

  // The process function of a module with nothing to write: asks to sleep on every call.
  void processSleepOnly(int32_t bufferOffset, int32_t sampleFrames);
  // The base's empty process function: writes nothing.
  void processNothing(int32_t bufferOffset, int32_t sampleFrames);

  // Stores the status, calls OnPinStatus, then turns PIN_ONE_CHANGE back into PIN_STATIC.
  void NotifyStatus(SEPin* pin, int32_t status);

 private:
  template <class F>
  struct MemberClass;
  template <class M>
  struct MemberClass<void (M::*)(int32_t, int32_t)> {
    using type = M;
  };

  static int32_t OpcodeEntryFn(void* record, int32_t opcode, int32_t index, int32_t value, void* pointer, float opt);
  static void ProcessEntryFn(void* object, int32_t bufferOffset, int32_t sampleFrames);
  static void EventEntryFn(void* object, HostEvent* event);
  // The entry functions of the kit: the installed ProcessFunction, and the idle calls' answers.
  static void CallInstalled(SEModule_base* module, int32_t bufferOffset, int32_t sampleFrames);
  static void SleepEveryCall(SEModule_base* module, int32_t bufferOffset, int32_t sampleFrames);
  static void SleepAtBufferStart(SEModule_base* module, int32_t bufferOffset, int32_t sampleFrames);

  ModuleHostRecord record_;
  seaudioMasterProc master_;
  // What the process entry calls, one plain call, kept from the three below: the idle answer
  // while idle_calls_ is set, else the stand-in while there is one, else the installed function.
  EntryFunction entry_;
  ProcessFunctionRecord process_record_;
  // The process calls the entry answers itself: kEvery while the ProcessFunction is
  // processSleepOnly; what SleepUntilWoken set, until the next event or opcode.
  IdleCalls idle_calls_ = IdleCalls::kNone;
  IdleCalls function_idle_calls_ = IdleCalls::kNone;  // what the ProcessFunction alone gives
  EntryFunction stand_in_ = nullptr;                  // until the next event or opcode; null: none
  void UpdateEntry();
  void Wake() {
    idle_calls_ = function_idle_calls_;
    stand_in_ = nullptr;
    UpdateEntry();
  }
  float sample_rate_ = 44100.0f;
  int32_t block_size_ = 1024;
  std::vector<SEPin> pins_;
};
