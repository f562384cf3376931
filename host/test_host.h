// The test host: loads a plug-in library through its two exports and plays the host around it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/se_types.h"

namespace zqhost {

typedef int32_t (*GetModulePropertiesFn)(int32_t index, ModuleDescription* description);
typedef void* (*MakeModuleFn)(int32_t index, int32_t type, seaudioMasterProc master, int32_t hostHandle);

// A loaded plug-in library.
class Library {
 public:
  explicit Library(const std::string& path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool ok() const { return properties_ != nullptr && make_ != nullptr; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

  int32_t GetModuleProperties(int32_t index, ModuleDescription* description) const;
  void* MakeModule(int32_t index, int32_t type, seaudioMasterProc master, int32_t hostHandle) const;

  // The path of a built deliverable: $ZQ_MODULE_DIR/NAME.so (NAME.dll on Windows).
  static std::string ModulePath(const std::string& name);

 private:
  std::string path_;
  std::string error_;
  void* handle_ = nullptr;
  GetModulePropertiesFn properties_ = nullptr;
  MakeModuleFn make_ = nullptr;
};

struct PinInfo {
  int32_t index = 0;
  std::string name;
  std::string defaultText;
  std::string extraText;
  int32_t direction = 0;
  int32_t type = 0;
  int32_t flags = 0;
  void* valueAddress = nullptr;

  bool PanelOnly() const { return (flags & IO_UI_COMMUNICATION) != 0 && (flags & IO_AUDIO_SIDE_TOO) == 0; }
  bool SharedWithPanel() const { return (flags & IO_UI_COMMUNICATION) != 0 && (flags & IO_AUDIO_SIDE_TOO) != 0; }
  bool IsInput() const { return direction == DR_INPUT; }
  bool IsOutput() const { return direction == DR_OUT; }
};

// Describes a module's pins through opcode 6 until it answers false (at most limit pins).
std::vector<PinInfo> DescribePins(ModuleHostRecord* record, int32_t limit = 4096);

struct StatusRecord {
  int32_t pin;
  int32_t status;
  uint32_t clock;
};
struct MidiRecord {
  int32_t pin;
  uint32_t word;
  uint32_t clock;   // the clock the module gave
  uint32_t sentAt;  // the host's clock when it was sent
};
struct MessageRecord {
  int32_t value;
  int32_t index;
  void* pointer;
};

// Process-wide host state: shared blocks, host numbers, time information.
class HostEnvironment {
 public:
  static HostEnvironment& Get();

  // Shared blocks by name; the first request creates a zeroed block.
  void* SharedBlock(const std::string& name, int32_t elements, bool* created);
  void* FindSharedBlock(const std::string& name) const;
  void ResetSharedBlocks();
  // Forgets every name as a new host process would, but keeps the old blocks' memory alive, so a
  // library that stays loaded and still holds their addresses reads stale blocks, never freed ones.
  void RetireSharedBlocks();

  // Time information; null when cleared.
  void SetTempo(double bpm);
  void ClearTimeInfo();
  HostTimeInfo* TimeInfo();

  int32_t NextHostNumber();

 private:
  HostEnvironment();
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<uint32_t>> blocks_;
  std::vector<std::vector<uint32_t>> retired_blocks_;
  HostTimeInfo time_info_;
  bool has_time_info_ = true;
  int32_t next_host_number_ = 0x3A0;
};

struct InstanceOptions {
  bool panel = true;                // also create the panel object (makeModule type 2)
  bool initialStatusEvents = true;  // one status event per input after Startup
  bool callback = true;             // hand the objects a host callback
  // The callback handed to the objects in place of HostCallback (null: HostCallback). It may pass
  // requests on to HostCallback; benchmarks answer the hot ones themselves.
  seaudioMasterProc master = nullptr;
  bool honourSleep = false;        // stop process calls after HR_SLEEP until the next event
  bool sharedBlocks = true;        // answer HR_SHARED_MEMORY; false: no block for any name
  std::string refusedSharedBlock;  // a name HR_SHARED_MEMORY gives no block for ("": none)
  float sampleRate = 44100.0f;
  int32_t blockSize = 1024;
  uint32_t startClock = 0;   // the sample clock of the first sample (tests of its wrap)
  bool panelStartup = true;  // Startup also starts the panel object (false: the test calls
                             // PanelStartup itself, e.g. on its interface thread)
  // Makes each process call (record, buffer offset, count) in place of the record's process
  // entry: e.g. through the function that opcode 13's record holds, as a host that calls it
  // itself (null: the entry).
  std::function<void(ModuleHostRecord*, int32_t, int32_t)> processCall;
};

class Patch;

// One module instance: its audio object and, optionally, its panel object.
class Instance {
 public:
  explicit Instance(const Library& library, InstanceOptions options = InstanceOptions());
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool created() const { return record_ != nullptr; }
  ModuleHostRecord* record() const { return record_; }
  PanelHostRecord* panelRecord() const { return panel_record_; }
  const std::vector<PinInfo>& pins() const { return pins_; }
  int32_t Pin(const std::string& name) const;  // index by name; -1 when unknown
  int32_t hostNumber() const { return host_number_; }
  // What HR_HOST_NUMBER answers from now on (default: a number unique to this instance).
  void SetHostNumber(int32_t number) { host_number_ = number; }

  // ---- Set-up (opcodes 2, 3, 6, 0) ----
  void SetSampleRate(float rate);
  void SetBlockSize(int32_t size);
  void Startup();
  void Shutdown();  // opcode 1 to both sides; the objects delete themselves
  // One side only (the other stays until Shutdown), for tests of destruction order. The panel
  // thread, if running, is stopped first.
  void ShutdownAudio();
  void ShutdownPanel();
  bool started() const { return started_; }

  // ---- Inputs: values are written to the module's variable (or buffer) at once; with notify
  // a status event goes out at the current clock. ----
  void SetFloat(int32_t pin, float value, bool notify = true, int32_t status = PIN_ONE_CHANGE);
  void SetInt(int32_t pin, int32_t value, bool notify = true);
  void SetBool(int32_t pin, bool value, bool notify = true);
  void SetText(int32_t pin, const std::string& text, bool notify = true);
  // Writes one sample of an input buffer (relative to the buffer start).
  void SetSample(int32_t pin, int32_t position, float value);
  void SetSampleBits(int32_t pin, int32_t position, uint32_t bits);
  void SendStatusEvent(int32_t pin, int32_t status);
  // A MIDI word for a MIDI input, delivered at clock (default: the current clock).
  void QueueMidi(int32_t pin, uint32_t word, int64_t clock = -1);
  void QueueStatus(int32_t pin, int32_t status, uint32_t clock);

  // ---- Running ----
  // Starts a new buffer: the buffer time becomes the current clock.
  void NewBuffer();
  // One process call at the current buffer offset; events queued for clocks inside it are
  // delivered first, splitting the call.
  void Process(int32_t count);
  // NewBuffer, then Process(count) (the block size by default).
  void RunBlock(int32_t count = -1);
  void RunBlocks(int32_t blocks);
  uint32_t clock() const { return clock_; }
  uint32_t bufferTime() const { return buffer_time_; }
  int32_t bufferCapacity() const { return capacity_; }

  // ---- Outputs and what the module asked ----
  float* Buffer(int32_t pin);  // the pin's sample buffer (input or output)
  void FillBuffer(int32_t pin, float value);
  float Sample(int32_t pin, int32_t position);
  uint32_t SampleBits(int32_t pin, int32_t position);
  float FloatValue(int32_t pin) const;  // a non-buffer pin's variable
  int32_t IntValue(int32_t pin) const;

  std::vector<StatusRecord> statuses;  // HR_PIN_STATUS, in order
  std::vector<MidiRecord> midiOut;     // HR_SEND_MIDI
  std::vector<uint32_t> sleepClocks;   // clock of each HR_SLEEP
  int32_t processChanges = 0;          // HR_PROCESS_CHANGED
  int32_t processCalls = 0;
  std::vector<int32_t> requestLog;     // every audio-side request number
  std::vector<MessageRecord> toPanel;  // HR_TO_PANEL as sent

  std::vector<StatusRecord> StatusesOf(int32_t pin) const;
  void ClearRecords();

  // ---- Host answers that tests control ----
  void SetPinPath(int32_t pin, const std::string& path);  // what HR_PIN_TEXT answers (default: the text)
  void SetHeadRecord(ModuleHostRecord* record) {
    head_override_ = record;
    has_head_override_ = true;
  }

  // ---- Panel side ----
  bool HasPanel() const { return panel_record_ != nullptr; }
  void PanelStartup(bool flag = false);
  void PanelDraw(int32_t deviceContext, int32_t width, int32_t height);
  void PanelMouseDown(int32_t x, int32_t y, int32_t keyFlags = MOUSE_LEFT);
  void PanelMouseUp(int32_t x, int32_t y, int32_t keyFlags = MOUSE_LEFT);
  void PanelMouseMove(int32_t x, int32_t y, int32_t keyFlags = 0);
  // Delivers what waits for the panel (module messages, pin changes from the audio side).
  // Runs on the caller's thread unless a panel thread is running. The thread that created the
  // instance is its audio thread; a panel served on another thread (the instance's panel thread
  // or one of the test's own) writes its pins as a host does across threads: the panel sees
  // the new value at once, the audio side at its next process call.
  int32_t PumpPanel();
  void StartPanelThread();  // a second thread that delivers panel work as it arrives
  void StopPanelThread();
  bool WaitPanelIdle(int32_t timeoutMs);
  // Delivers the panel's pin writes and messages (opcode 12) to the audio side now; every
  // process call does it first.
  void DeliverToModule();

  // A module message delivered to the panel at once (opcode 6), as if the audio side sent it.
  void SendToPanel(int32_t value, int32_t index = 0, void* pointer = nullptr);
  std::string PanelText(int32_t pin);
  int32_t PanelValue(int32_t pin);
  // A change made by the host to a panel pin (as if the user or another module set it).
  void SetPanelValue(int32_t pin, int32_t bits, bool notifyPanel = true);
  void SetPanelText(int32_t pin, const std::string& text, bool notifyPanel = true);

  int32_t repaints = 0;
  int32_t panelRequests[32] = {};
  // The panel's pin writes in order: PR_SET_PIN_VALUE (value) and PR_SET_PIN_TEXT (text).
  struct PanelPinWrite {
    int32_t request;
    int32_t pin;
    int32_t value;
    std::string text;
  };
  std::vector<PanelPinWrite> panelPinWrites;
  bool mouseCaptured = false;
  std::vector<MessageRecord> toModule;           // PR_TO_MODULE as sent
  int32_t nativeWindow = 0x00010010;             // PR_NATIVE_WINDOW
  int32_t hostWindow = 0x00020020;               // the third word of each PanelArea
  std::function<int32_t(int32_t)> parentWindow;  // PR_PARENT_WINDOW
  PanelPoint screenOffset = {100, 200};          // PR_POINT_TO_SCREEN

  // ---- Wiring (used by Patch) ----
  void ConnectInputBuffer(int32_t pin, float* buffer);
  void MarkConnected(int32_t pin) { connected_[pin] = true; }
  bool Connected(int32_t pin) const;
  struct Wire {
    Instance* to;
    int32_t pin;
  };
  std::map<int32_t, std::vector<Wire>> wires;  // output pin -> inputs it feeds

 private:
  friend int32_t HostCallback(void*, int32_t, int32_t, int32_t, void*, float);
  friend class Patch;
  struct PendingEvent {
    uint32_t clock;
    int32_t type;  // EV_PIN_STATUS or EV_MIDI
    int32_t pin;
    int32_t value;
    uint64_t order;
  };
  struct PanelWork {
    int32_t kind;  // 0 module message, 1 pin change
    MessageRecord message;
    int32_t pin;
  };
  struct PinStore {
    std::vector<float> buffer;
    float* external = nullptr;  // a connected input reads the sender's buffer
    std::string text;
    std::string audio_text;  // the text the audio side's variable points to
    std::string path;
    bool has_path = false;
    int32_t bits = 0;
  };

  int32_t AudioRequest(int32_t request, int32_t index, int32_t value, void* pointer, float opt);
  int32_t PanelRequest(int32_t request, int32_t index, int32_t value, void* pointer, float opt);
  int32_t AudioOpcode(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt);
  int32_t PanelOpcode(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt);
  void Deliver(const PendingEvent& event);
  void DeliverDue(uint32_t upTo);
  void CallProcess(int32_t offset, int32_t count);
  void AllocateBuffers();
  void BindVariables();
  void WriteVariable(int32_t pin);
  void ReadVariable(int32_t pin);
  float* BufferPointer(int32_t pin);
  void ApplyDefault(PinInfo& info);
  void QueuePanelWork(const PanelWork& work);
  void ShareWithAudio(int32_t pin);  // a panel's write of a pin that the audio side has too
  void PanelThreadMain();

  const Library& library_;
  InstanceOptions options_;
  ModuleHostRecord* record_ = nullptr;
  PanelHostRecord* panel_record_ = nullptr;
  std::vector<PinInfo> pins_;
  std::vector<PinStore> store_;
  std::map<int32_t, bool> connected_;
  int32_t host_number_ = 0;
  int32_t capacity_ = 0;
  float sample_rate_;
  int32_t block_size_;
  bool started_ = false;
  bool asleep_ = false;
  uint32_t clock_ = 0;
  uint32_t buffer_time_ = 0;
  int32_t offset_ = 0;
  uint64_t event_order_ = 0;
  std::vector<PendingEvent> pending_;
  std::mutex to_module_mutex_;
  std::deque<MessageRecord> to_module_queue_;
  std::deque<int32_t> panel_pin_queue_;  // pins the panel wrote from another thread
  std::mutex pin_mutex_;                 // the pin values (bits, texts) both threads reach
  std::thread::id audio_thread_;
  std::mutex panel_mutex_;
  std::condition_variable panel_cv_;
  std::deque<PanelWork> panel_queue_;
  bool panel_busy_ = false;
  std::thread panel_thread_;
  bool panel_thread_stop_ = false;
  ModuleHostRecord* head_override_ = nullptr;
  bool has_head_override_ = false;
};

int32_t HostCallback(void* record, int32_t request, int32_t index, int32_t value, void* pointer, float opt);

// A small patch: instances run in the order they were added, one block at a time; an output
// feeds the inputs wired to it (buffers shared, status changes and MIDI forwarded).
class Patch {
 public:
  void Add(Instance* instance) { instances_.push_back(instance); }
  // Must be called before the instances start.
  void Connect(Instance* from, int32_t outPin, Instance* to, int32_t inPin);
  void Startup();
  void RunBlock(int32_t count = -1);

 private:
  std::vector<Instance*> instances_;
};

// Parses a value text the way the host reads default texts.
float ParseFloat(const std::string& text);
int32_t ParseInt(const std::string& text);

}  // namespace zqhost
