// The module kit and scaffold, driven through built libraries' two exports.
#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "module_test.h"
#include "sdk/SEModule_base.h"

namespace {

using zqhost::Instance;
using zqhost::InstanceOptions;

TEST(Scaffold, PropertiesOnlyForIndexZero) {
  auto lib = zqtest::LoadDeliverable("ZQ_Host_BPM");
  ModuleDescription d;
  std::memset(&d, 0xCD, sizeof d);
  ModuleDescription untouched = d;
  EXPECT_EQ(lib->GetModuleProperties(1, &d), 0);
  EXPECT_EQ(std::memcmp(&d, &untouched, sizeof d), 0) << "index 1 must write nothing";
  EXPECT_EQ(lib->GetModuleProperties(-1, &d), 0);

  EXPECT_EQ(lib->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_Host_BPM");
  EXPECT_EQ(d.interfaceVersion, 2240);
  // Fields a module does not write keep the host's value.
  EXPECT_EQ(static_cast<uint32_t>(d.moduleFlags), 0xCDCDCDCDu);
  EXPECT_EQ(static_cast<uint32_t>(d.panelFlags), 0xCDCDCDCDu);
}

TEST(Scaffold, MakeModuleRefusesOtherIndexesAndTypes) {
  auto lib = zqtest::LoadDeliverable("ZQ_Host_BPM");
  EXPECT_EQ(lib->MakeModule(1, 1, nullptr, 0), nullptr);
  EXPECT_EQ(lib->MakeModule(1, 2, nullptr, 0), nullptr);
  EXPECT_EQ(lib->MakeModule(0, 0, nullptr, 0), nullptr);
  EXPECT_EQ(lib->MakeModule(0, 3, nullptr, 0), nullptr);
  EXPECT_EQ(lib->MakeModule(0, -1, nullptr, 0), nullptr);
}

TEST(Scaffold, RecordsAsTheHostSeesThem) {
  auto lib = zqtest::LoadDeliverable("ZQ_Host_BPM");
  auto* audio = static_cast<ModuleHostRecord*>(lib->MakeModule(0, 1, nullptr, 0x1234));
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->magic, 0x5345507B);
  EXPECT_EQ(audio->version, 1);
  EXPECT_EQ(audio->hostHandle, 0x1234);
  EXPECT_NE(audio->object, nullptr);
  EXPECT_EQ(audio->reserved0, 0);
  EXPECT_NE(audio->opcode, nullptr);
  EXPECT_NE(audio->process, nullptr);
  EXPECT_NE(audio->event, nullptr);
  for (int32_t word : audio->reserved) EXPECT_EQ(word, 0);
  // Opcode 13 answers the record of the current process function; unknown opcodes answer 0.
  EXPECT_NE(audio->opcode(audio, OP_PROCESS_RECORD, 0, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(audio->opcode(audio, 99, 0, 0, nullptr, 0.0f), 0);
  // DescribePin answers false past the last pin and zeroes the record first.
  SEPinProperties p;
  std::memset(&p, 0xEE, sizeof p);
  EXPECT_EQ(audio->opcode(audio, OP_DESCRIBE_PIN, 1, 0, &p, 0.0f), 0);
  std::memset(&p, 0xEE, sizeof p);
  EXPECT_EQ(audio->opcode(audio, OP_DESCRIBE_PIN, 0, 0, &p, 0.0f), 1);
  EXPECT_EQ(p.reserved, 0);
  audio->opcode(audio, OP_SHUTDOWN, 0, 0, nullptr, 0.0f);

  auto* panel = static_cast<PanelHostRecord*>(lib->MakeModule(0, 2, nullptr, 0x5678));
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->magic, 0x5345504D);
  EXPECT_EQ(panel->version, 1);
  EXPECT_NE(panel->opcode, nullptr);
  EXPECT_EQ(panel->hostHandle, 0x5678);
  EXPECT_NE(panel->object, nullptr);
  for (int32_t word : panel->reserved) EXPECT_EQ(word, 0);
  panel->opcode(panel, PO_SHUTDOWN, 0, 0, nullptr, 0.0f);
}

TEST(Scaffold, ProcessRecordHoldsTheCurrentProcessFunction) {
  auto lib = zqtest::LoadDeliverable("ZQ_Host_BPM");
  Instance m(*lib);
  ModuleHostRecord* r = m.record();
  const int32_t address = r->opcode(r, OP_PROCESS_RECORD, 0, 0, nullptr, 0.0f);
  ASSERT_NE(address, 0);
  uint8_t before[8], after[8];
  std::memcpy(before, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof before);
  m.Startup();  // the module chooses its process function
  EXPECT_EQ(r->opcode(r, OP_PROCESS_RECORD, 0, 0, nullptr, 0.0f), address) << "one record for the instance's life";
  std::memcpy(after, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof after);
  EXPECT_NE(std::memcmp(before, after, sizeof before), 0) << "the record follows the change";
  EXPECT_GE(m.processChanges, 1);
}

TEST(Scaffold, DoNothingPanelDrawsNothingAndNeverCapturesTheMouse) {
  auto lib = zqtest::LoadDeliverable("ZQ_Host_BPM");
  Instance m(*lib);
  ASSERT_TRUE(m.HasPanel());
  m.Startup();
  m.ClearRecords();
  m.PanelDraw(0x42, 100, 50);
  m.PanelMouseDown(10, 10);
  m.PanelMouseMove(12, 11);
  m.PanelMouseUp(12, 11);
  EXPECT_FALSE(m.mouseCaptured);
  int32_t requests = 0;
  for (int32_t n : m.panelRequests) requests += n;
  EXPECT_EQ(requests, 0);
}

class Probe : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadTestModule("ZQTest_Probe"); }
  std::unique_ptr<zqhost::Library> lib_;
  static constexpr int32_t kMode = 0, kIn = 1, kOut = 2, kSeen = 3, kHostNumber = 4, kMidiIn = 5, kMidiOut = 6;
};

TEST_F(Probe, SleepOnlySleepsOnEveryCall) {
  Instance m(*lib_);
  m.Startup();
  m.SetInt(kMode, 1);
  m.RunBlocks(6);
  EXPECT_EQ(m.sleepClocks.size(), 6u);
  for (int i = 0; i < 5; ++i) m.Process(7);
  EXPECT_EQ(m.sleepClocks.size(), 11u);
}

TEST_F(Probe, ProcessChangeAnnouncedOnlyWhenTheFunctionChanges) {
  Instance m(*lib_);
  m.Startup();  // the initial status of "Mode" keeps the empty function: no change
  EXPECT_EQ(m.processChanges, 0);
  m.SetInt(kMode, 1);
  m.RunBlock();
  EXPECT_EQ(m.processChanges, 1);
  m.SetInt(kMode, 1);
  m.RunBlock();
  EXPECT_EQ(m.processChanges, 1);
  m.SetInt(kMode, 2);
  m.RunBlock();
  EXPECT_EQ(m.processChanges, 2);
  m.SetInt(kMode, 0);
  m.RunBlock();
  EXPECT_EQ(m.processChanges, 3);
}

TEST_F(Probe, NotifyStatusTurnsOneChangeBackIntoStatic) {
  Instance m(*lib_);
  m.Startup();
  m.SetInt(kMode, 2);
  m.SetFloat(kIn, 0.3f, true, PIN_ONE_CHANGE);
  m.RunBlock();
  EXPECT_EQ(m.IntValue(kSeen), PIN_ONE_CHANGE);
  EXPECT_EQ(m.Sample(kOut, 0), static_cast<float>(PIN_STATIC));
  m.SetFloat(kIn, 0.3f, true, PIN_STREAMING);
  m.RunBlock();
  EXPECT_EQ(m.IntValue(kSeen), PIN_STREAMING);
  EXPECT_EQ(m.Sample(kOut, 0), static_cast<float>(PIN_STREAMING));
}

TEST_F(Probe, HostRequestAnswersZeroWithoutACallback) {
  InstanceOptions without;
  without.callback = false;
  Instance silent(*lib_, without);
  silent.Startup();
  EXPECT_EQ(silent.IntValue(kHostNumber), 0);
  silent.RunBlock();  // no pins were built; nothing may fail

  Instance normal(*lib_);
  normal.Startup();
  EXPECT_NE(normal.IntValue(kHostNumber), 0);
}

TEST_F(Probe, EventsSplitProcessCallsAtTheirClocks) {
  Instance m(*lib_);
  m.Startup();
  m.SetInt(kMode, 2);
  m.RunBlock();
  // A streaming status at clock +100 inside the next block: samples before it still show static.
  m.QueueStatus(kIn, PIN_STREAMING, m.clock() + 100);
  m.RunBlock();
  EXPECT_EQ(m.Sample(kOut, 99), static_cast<float>(PIN_STATIC));
  EXPECT_EQ(m.Sample(kOut, 100), static_cast<float>(PIN_STREAMING));
}

TEST_F(Probe, OnlyWellFormedMidiWordsAreSent) {
  struct Case {
    uint32_t word;
    bool sent;
  };
  const Case cases[] = {
      {0x00643C90u, true},   // note-on
      {0x00007FB0u, true},   // controller 127, value 0
      {0x000000F8u, true},   // clock
      {0x00E43C90u, false},  // velocity byte 0xE4
      {0x0064BC90u, false},  // note byte 0xBC
      {0x01643C90u, false},  // bits above the second data byte
      {0x00643C10u, false},  // no status bit
      {0xFFFFFFFFu, false}, {0x00000000u, false},
  };
  Instance m(*lib_);
  m.Startup();
  for (const Case& c : cases) {
    m.ClearRecords();
    m.QueueMidi(kMidiIn, c.word);
    m.RunBlock();
    ASSERT_EQ(m.midiOut.size(), c.sent ? 1u : 0u) << std::hex << c.word;
    if (c.sent) {
      EXPECT_EQ(m.midiOut[0].word, c.word);
      EXPECT_EQ(m.midiOut[0].pin, kMidiOut);
    }
  }
}

TEST_F(Probe, ACallOfNoSamplesAtTheBufferEndStartsANewBuffer) {
  // Modules read the first sample of every call: no call starts at the buffer's end.
  Instance m(*lib_);
  m.Startup();
  m.SetInt(kMode, 2);
  m.NewBuffer();
  m.Process(m.bufferCapacity());
  const uint32_t end = m.clock();
  m.Process(0);
  EXPECT_EQ(m.bufferTime(), end);
  m.Process(5);
  EXPECT_EQ(m.Sample(kOut, 0), static_cast<float>(PIN_STATIC)) << "the new buffer's first samples";
}

// What the audio side of the level module holds in its "Data_Store" variable.
std::string AudioSideText(const Instance& m) {
  const char* text = nullptr;
  std::memcpy(&text, m.pins()[0].valueAddress, sizeof text);
  return text != nullptr ? text : "";
}

TEST(TestHostThreads, APanelWriteFromAnotherThreadReachesTheAudioSideAtItsNextCall) {
  auto lib = zqtest::LoadDeliverable("ZQ_GUI_Multi_Levels_x16");
  Instance m(*lib);  // this thread is its audio thread
  m.Startup();
  m.RunBlock();
  const std::string before = AudioSideText(m);
  const std::string written(90, '\x02');
  std::thread panel([&] { m.SetPanelText(0, written, false); });  // "Data_Store": panel and audio side
  panel.join();
  EXPECT_EQ(m.PanelText(0), written) << "the panel sees its write at once";
  EXPECT_EQ(AudioSideText(m), before) << "the audio side's variable changes only in its own thread";
  m.ClearRecords();
  m.RunBlock();
  EXPECT_EQ(AudioSideText(m), written);
  EXPECT_FALSE(m.StatusesOf(1).empty()) << "the store's event reached the audio side: Level 1 announced";
}

TEST(TestHostThreads, APanelPinWriteAfterTheAudioSideWentTouchesNothingOfIt) {
  // Under AddressSanitizer a write into the gone audio object is a use after free.
  auto lib = zqtest::LoadDeliverable("ZQ_GUI_Multi_Levels_x16");
  Instance m(*lib);
  m.Startup();
  m.RunBlock();
  m.ShutdownAudio();
  const std::string written(90, '\x03');
  m.SetPanelText(0, written);
  EXPECT_EQ(m.PanelText(0), written);
  m.RunBlock();  // no audio side: nothing runs
}

// Every audio-side request as the module made it, before the test host answers it.
struct Request {
  void* record;
  int32_t request, index, value;
  void* pointer;
  uint32_t optBits;
};
std::vector<Request> g_requests;

int32_t Recording(void* record, int32_t request, int32_t index, int32_t value, void* pointer, float opt) {
  uint32_t bits;
  std::memcpy(&bits, &opt, sizeof bits);
  g_requests.push_back(Request{record, request, index, value, pointer, bits});
  return zqhost::HostCallback(record, request, index, value, pointer, opt);
}

// The host may call the record's process entry or the member-function pointer that opcode 13's
// record holds: a sleep-only call makes one request, HR_SLEEP (0, 0, null, 0.0), either way, and
// the entry follows every change of the process function.
TEST_F(Probe, ASleepOnlyCallAsksOnceToSleepThroughTheEntryAndThroughTheProcessRecord) {
  InstanceOptions options;
  options.master = &Recording;
  Instance m(*lib_, options);
  m.Startup();
  ModuleHostRecord* r = m.record();
  ProcessFunction function;
  const int32_t address = r->opcode(r, OP_PROCESS_RECORD, 0, 0, nullptr, 0.0f);
  ASSERT_NE(address, 0);
  auto current = [&] {
    std::memcpy(&function, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof function);
    return function;
  };
  SEModule_base* object = static_cast<SEModule_base*>(r->object);
  auto expectSleeps = [&](int calls, const char* path) {
    for (const Request& q : g_requests) {
      EXPECT_EQ(q.record, r) << path;
      EXPECT_EQ(q.request, HR_SLEEP) << path;
      EXPECT_EQ(q.index, 0) << path;
      EXPECT_EQ(q.value, 0) << path;
      EXPECT_EQ(q.pointer, nullptr) << path;
      EXPECT_EQ(q.optBits, 0u) << path;
    }
    EXPECT_EQ(g_requests.size(), static_cast<size_t>(calls)) << path;
    g_requests.clear();
  };
  struct Step {
    int16_t mode;
    bool sleeps;
  };
  for (const Step& step : {Step{1, true}, Step{2, false}, Step{1, true}, Step{0, false}, Step{1, true}}) {
    m.SetInt(kMode, step.mode);
    m.Process(0);  // delivers the event
    g_requests.clear();
    for (int i = 0; i < 3; ++i) r->process(r->object, 0, 16);
    expectSleeps(step.sleeps ? 3 : 0, "entry");
    const ProcessFunction f = current();
    for (int i = 0; i < 2; ++i) (object->*f)(0, 16);
    expectSleeps(step.sleeps ? 2 : 0, "process record");
  }
}

// A stand-in that a process function names takes the entry's calls until the next event, opcode
// or choice of the function (even the same one); the host is told of no change and opcode 13's
// record keeps the installed function. A module idle until woken stays idle when it names one.
TEST_F(Probe, AStandInTakesTheCallsUntilTheNextEventOpcodeOrChoiceOfTheFunction) {
  Instance m(*lib_);
  m.Startup();
  m.SetInt(kMode, 3);
  m.Process(0);  // delivers the event; a call of 0 samples names no stand-in
  ModuleHostRecord* r = m.record();
  const int32_t address = r->opcode(r, OP_PROCESS_RECORD, 0, 0, nullptr, 0.0f);
  ASSERT_NE(address, 0);
  uint8_t installed[8], now[8];
  std::memcpy(installed, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof installed);
  const int32_t changes = m.processChanges;
  const size_t sleeps = m.sleepClocks.size();
  struct Step {
    const char* what;
    std::function<void()> before;
    std::vector<float> writes;  // the first sample of each call: 1 processMarked, 2 its stand-in, 0 none
    size_t sleeps;              // HR_SLEEP requests of the calls
  };
  const Step steps[] = {
      {"the installed function, then its stand-in", [] {}, {1, 2, 2}, 0},
      {"an event",
       [&] {
         m.SetFloat(kIn, 0.0f);
         m.Process(0);
       },
       {1, 2},
       0},
      {"an opcode", [&] { r->opcode(r, OP_RESTART, 0, 0, nullptr, 0.0f); }, {1, 2}, 0},
      {"the stand-in chooses the installed function again", [&] { m.SetFloat(kIn, -1.0f, false); }, {2, 1, 2, 1}, 0},
      {"idle until woken, then a stand-in named",
       [&] {
         m.SetFloat(kIn, 1.0f, false);
         r->opcode(r, OP_RESTART, 0, 0, nullptr, 0.0f);
       },
       {1, 0, 0},
       2},
      {"woken by an event",
       [&] {
         m.SetFloat(kIn, 0.0f);
         m.Process(0);
       },
       {1, 2},
       0},
  };
  float* out = m.Buffer(kOut);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    const size_t sleeps_before = m.sleepClocks.size();
    for (size_t i = 0; i < step.writes.size(); ++i) {
      std::fill(out, out + 16, 0.0f);
      r->process(r->object, 4, 8);
      EXPECT_EQ(out[4], step.writes[i]) << "call " << i;
      EXPECT_EQ(out[11], step.writes[i]) << "call " << i;
    }
    EXPECT_EQ(m.sleepClocks.size() - sleeps_before, step.sleeps);
    std::memcpy(now, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof now);
    EXPECT_EQ(std::memcmp(installed, now, sizeof now), 0) << "the record holds the installed function";
  }
  EXPECT_EQ(m.processChanges, changes) << "no process change told";
  EXPECT_EQ(m.sleepClocks.size() - sleeps, 2u);
}

}  // namespace
