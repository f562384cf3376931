// The host's records, opcodes, requests and constants, as the host and other modules see them.
#pragma once

#include <cstddef>
#include <cstdint>

// Records hold 32-bit addresses: the pack is built for 32-bit hosts only.
static_assert(sizeof(void*) == 4, "the module kit is for 32-bit builds only");

// Interface versions written into ModuleDescription::interfaceVersion.
constexpr int32_t kInterfaceVersion = 2240;
constexpr int32_t kInterfaceVersionOld = 2120;
// Every audio buffer a host hands over holds at least the block size and at least this many samples.
constexpr int32_t kMinBufferSamples = 8192;

// ---- Pin data types, directions, flags, status --------------------------------------------
enum : int32_t {
  DT_CHOICE = 0,      // 16-bit signed enum value
  DT_STRING = 1,      // text
  DT_MIDI_WORDS = 2,  // MIDI words, delivered as events
  DT_SWITCH = 4,      // 8-bit boolean
  DT_FSAMPLE = 5,     // buffer of 32-bit float samples
  DT_REAL = 6,        // 32-bit float
  DT_WHOLE = 8,       // 32-bit integer
};

enum : int32_t {
  DR_INPUT = 0,
  DR_OUT = 1,
  DR_SPECIAL = 3,
};

enum : int32_t {
  IO_FILE_PATH = 0x10,
  IO_PRIVATE = 0x100,
  IO_UI_COMMUNICATION = 0x400,
  IO_HOST_OPTION = 0x4000,
  IO_AUDIO_SIDE_TOO = 0x8000,
  IO_PATCH_STORE = 0x10000,
};

// Flags of the hidden store pins that both sides share.
constexpr int32_t kHiddenStoreFlags = IO_PRIVATE | IO_UI_COMMUNICATION | IO_AUDIO_SIDE_TOO;

enum : int32_t {
  PIN_STATIC = 0,
  PIN_ONE_CHANGE = 1,
  PIN_STREAMING = 2,
};

// ---- Events --------------------------------------------------------------------------------
enum : int32_t {
  EV_PIN_STATUS = 0,  // pointerValue: pin index, intValue: new status
  EV_MIDI = 2,        // pointerValue: pin index, intValue: the MIDI word
};

struct HostEvent {
  uint32_t time_stamp;  // sample clock; equals the current clock when delivered
  int32_t eventType;
  int32_t intValue;
  int16_t shortValue;
  int16_t reserved0;
  void* pointerValue;
  HostEvent* next;  // host's own chaining; modules ignore it
};
static_assert(sizeof(HostEvent) == 24, "HostEvent layout");
static_assert(offsetof(HostEvent, time_stamp) == 0, "HostEvent layout");
static_assert(offsetof(HostEvent, eventType) == 4, "HostEvent layout");
static_assert(offsetof(HostEvent, intValue) == 8, "HostEvent layout");
static_assert(offsetof(HostEvent, shortValue) == 12, "HostEvent layout");
static_assert(offsetof(HostEvent, pointerValue) == 16, "HostEvent layout");

// ---- Host opcodes to the audio side ----------------------------------------------------------
enum : int32_t {
  OP_STARTUP = 0,
  OP_SHUTDOWN = 1,      // Shutdown, then the object deletes itself
  OP_SAMPLE_RATE = 2,   // float argument
  OP_BLOCK_SIZE = 3,    // value
  OP_DESCRIBE_PIN = 6,  // index, pointer to SEPinProperties; answers 1 or 0
  OP_RESTART = 8,
  OP_PANEL_MESSAGE = 12,   // value, index, pointer
  OP_PROCESS_RECORD = 13,  // answers the address of the ProcessFunctionRecord
};

// ---- Host opcodes to the panel side ----------------------------------------------------------
enum : int32_t {
  PO_STARTUP = 0,  // index 1 sets the start-up flag
  PO_SHUTDOWN = 1,
  PO_DRAW = 2,        // value: device context, pointer: PanelArea
  PO_MOUSE_DOWN = 3,  // value: key flags, pointer: PanelPoint
  PO_MOUSE_UP = 4,
  PO_MOUSE_MOVE = 5,
  PO_MODULE_MESSAGE = 6,  // value, index, pointer
  PO_PIN_CHANGE = 7,      // index: pin
};

// Key flags passed with the mouse opcodes (Windows MK_ values).
enum : int32_t {
  MOUSE_LEFT = 0x0001,
  MOUSE_RIGHT = 0x0002,
  MOUSE_SHIFT = 0x0004,
  MOUSE_CONTROL = 0x0008,
};

// ---- Requests from the audio side (HostRequest) -----------------------------------------
enum : int32_t {
  HR_PIN_STATUS = 0,     // index pin, value status, pointer carries the clock
  HR_PIN_CONNECTED = 1,  // index pin; non-zero when connected
  HR_SAMPLE_TIME = 3,    // answers the current sample clock
  HR_SEND_MIDI = 4,      // index pin, value word, pointer carries the clock
  HR_PIN_BUFFER = 7,     // index pin; answers the buffer address
  HR_BUFFER_TIME = 8,    // answers the clock of the buffers' first sample
  HR_TIME_INFO = 9,      // value 1024; answers the address of a VST 2 time record or 0
  HR_SLEEP = 10,
  HR_HEAD_RECORD = 12,  // pointer: where the host stores the head ModuleHostRecord address
  HR_PIN_COUNT = 14,
  HR_PIN_TEXT = 16,  // index pin, value capacity, pointer buffer; answers the text length
  HR_TO_PANEL = 17,  // index, value, pointer
  HR_HOST_NUMBER = 18,
  HR_SHARED_MEMORY = 20,  // index address of the pointer, value element count, pointer name, float -1
  HR_PROCESS_CHANGED = 22,
};

// ---- Requests from the panel side (PanelHostRequest) -----------------------------------
enum : int32_t {
  PR_REPAINT = 0,
  PR_TO_MODULE = 2,    // index, value, pointer
  PR_CONSTRUCT_3 = 3,  // sent once by some panel constructors; no result used
  PR_CONSTRUCT_4 = 4,
  PR_SET_PIN_TEXT = 6,    // index pin, pointer text
  PR_GET_PIN_TEXT = 7,    // index pin, value capacity, pointer buffer; answers the text length
  PR_NATIVE_WINDOW = 12,  // answers the panel's window handle
  PR_GET_PIN_VALUE = 14,  // index pin; answers the value's 32-bit pattern
  PR_SET_PIN_VALUE = 15,  // index pin; a float in the float argument, other values in value
  PR_CAPTURE_MOUSE = 18,
  PR_RELEASE_MOUSE = 19,
  PR_MOUSE_CAPTURED = 20,   // non-zero while this panel holds the mouse
  PR_DESTRUCT_22 = 22,      // sent once by the toggle panel's destructor
  PR_PARENT_WINDOW = 27,    // value: a window; answers its owner
  PR_POINT_TO_SCREEN = 29,  // pointer: a PanelPoint converted in place
};

// ---- Callback and entry points ---------------------------------------------------------------
// The host callback: (record, request, index, value, pointer, float). The record is the
// ModuleHostRecord or PanelHostRecord of the asking object.
typedef int32_t (*seaudioMasterProc)(void* record, int32_t request, int32_t index, int32_t value, void* pointer,
                                     float opt);

struct ModuleHostRecord;
struct PanelHostRecord;
struct SEPinProperties;

typedef int32_t (*OpcodeEntry)(void* record, int32_t opcode, int32_t index, int32_t value, void* pointer, float opt);
typedef void (*ProcessEntry)(void* object, int32_t bufferOffset, int32_t sampleFrames);
typedef void (*EventEntry)(void* object, HostEvent* event);

constexpr int32_t kModuleRecordMagic = 0x5345507B;
constexpr int32_t kPanelRecordMagic = 0x5345504D;

struct ModuleHostRecord {
  int32_t magic;    // kModuleRecordMagic
  int32_t version;  // 1
  int32_t hostHandle;
  void* object;  // the owning SEModule_base
  int32_t reserved0;
  OpcodeEntry opcode;
  ProcessEntry process;  // calls the current ProcessFunction
  EventEntry event;
  int32_t reserved[4];
};
static_assert(sizeof(ModuleHostRecord) == 48, "ModuleHostRecord is 48 bytes");
static_assert(offsetof(ModuleHostRecord, hostHandle) == 8, "ModuleHostRecord layout");
static_assert(offsetof(ModuleHostRecord, object) == 12, "ModuleHostRecord layout");
static_assert(offsetof(ModuleHostRecord, opcode) == 20, "ModuleHostRecord layout");
static_assert(offsetof(ModuleHostRecord, process) == 24, "ModuleHostRecord layout");
static_assert(offsetof(ModuleHostRecord, event) == 28, "ModuleHostRecord layout");

struct PanelHostRecord {
  int32_t magic;    // kPanelRecordMagic
  int32_t version;  // 1
  OpcodeEntry opcode;
  int32_t hostHandle;
  void* object;  // the owning SEGUI_base
  int32_t reserved[5];
};
static_assert(sizeof(PanelHostRecord) == 40, "PanelHostRecord is 40 bytes");
static_assert(offsetof(PanelHostRecord, opcode) == 8, "PanelHostRecord layout");
static_assert(offsetof(PanelHostRecord, hostHandle) == 12, "PanelHostRecord layout");
static_assert(offsetof(PanelHostRecord, object) == 16, "PanelHostRecord layout");

struct ModuleDescription {
  const char* moduleName;
  const char* moduleId;
  const char* aboutText;
  int32_t moduleFlags;
  int32_t panelFlags;
  int32_t interfaceVersion;
};
static_assert(sizeof(ModuleDescription) == 24, "ModuleDescription is six 32-bit fields");

struct SEPinProperties {
  void* valueAddress;  // the module's variable for this pin, or null
  int32_t direction;   // DR_*
  int32_t pinType;     // DT_*
  const char* pinName;
  const char* defaultText;
  const char* extraText;  // list text, file extension or range text
  int32_t flags;          // IO_*
  int32_t reserved;
};
static_assert(sizeof(SEPinProperties) == 32, "SEPinProperties is 32 bytes");
static_assert(offsetof(SEPinProperties, pinName) == 12, "SEPinProperties layout");
static_assert(offsetof(SEPinProperties, flags) == 24, "SEPinProperties layout");

// Panel geometry handed with the draw and mouse opcodes.
struct PanelArea {
  int32_t width;
  int32_t height;
  int32_t reserved[2];  // reserved[0]: the host's window handle for this panel
};
struct PanelPoint {
  int32_t x;
  int32_t y;
};

// The host's time information: the published VST 2 layout (88 bytes).
struct HostTimeInfo {
  double samplePos;
  double sampleRate;
  double nanoSeconds;
  double ppqPos;
  double tempo;  // beats per minute, byte offset 32
  double barStartPos;
  double cycleStartPos;
  double cycleEndPos;
  int32_t timeSigNumerator;
  int32_t timeSigDenominator;
  int32_t smpteOffset;
  int32_t smpteFrameRate;
  int32_t samplesToNextClock;
  int32_t flags;
};
static_assert(offsetof(HostTimeInfo, tempo) == 32, "tempo at byte 32");
static_assert(sizeof(HostTimeInfo) == 88, "VST 2 time information is 88 bytes");
constexpr int32_t kTimeInfoTempoRequest = 1024;

// Carrying integers in the host callback's pointer argument.
inline void* ClockToPointer(uint32_t clock) { return reinterpret_cast<void*>(static_cast<uintptr_t>(clock)); }
inline uint32_t PointerToClock(void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
