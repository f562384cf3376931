// ZQ_Sample_Instrument_SYS2 through the test host: blocks, loads, announcements, background
// loading with a real second thread, and who frees the sample buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "common/instrument/layout.h"
#include "heap_in_use.h"
#include "instrument_loader/loader_state.h"
#include "loader_blocks.h"
#include "module_test.h"
#include "platform/memory.h"
#include "zqi_fixture.h"

namespace {

using namespace zq::instrument;
using namespace zqloadertest;
using zqfixture::Pcm16;
using zqfixture::Zqi;
using zqhost::HostEnvironment;
using zqhost::Instance;
using zqhost::InstanceOptions;

class LoaderTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { library_ = zqtest::LoadDeliverable("ZQ_Sample_Instrument_SYS2").release(); }
  static void TearDownTestSuite() { delete library_; }
  void TearDown() override { HostEnvironment::Get().ResetSharedBlocks(); }

  std::unique_ptr<Instance> Make(InstanceOptions options = InstanceOptions(), int32_t hostNumber = -1) {
    auto instance = std::make_unique<Instance>(*library_, options);
    if (hostNumber >= 0) instance->SetHostNumber(hostNumber);
    return instance;
  }
  // A started loader whose file pin names path (no event yet: Startup marks a load itself).
  std::unique_ptr<Instance> Started(const std::string& path, InstanceOptions options = InstanceOptions()) {
    auto instance = Make(options);
    instance->SetText(kFile, path, false);
    instance->Startup();
    return instance;
  }
  // Started, loaded in the first block, and the panel's answer to the attach of the initial
  // "Loading System" event handled in the second.
  std::unique_ptr<Instance> Loaded(const std::string& path, InstanceOptions options = InstanceOptions()) {
    auto instance = Started(path, options);
    instance->RunBlock();
    instance->RunBlock();
    return instance;
  }
  static std::vector<int32_t> PinsAnnounced(const Instance& instance) {
    std::vector<int32_t> pins;
    for (const zqhost::StatusRecord& s : instance.statuses) pins.push_back(s.pin);
    return pins;
  }

  static zqhost::Library* library_;
};
zqhost::Library* LoaderTest::library_ = nullptr;

std::string TwoSampleFile(const std::string& name, int16_t layerMode = 2) {
  Zqi z = Zqi::Zone(layerMode);
  z.Entry(1).Name("first").Fmt(1, 1, 44100, 16).Data(Pcm16({1000, 2000, 3000, 4000}));
  z.Entry(0);
  z.Entry(1).Name("third").Fmt(1, 2, 22050, 16).Data(Pcm16({10, -10, 20, -20}));
  z.EndEntry();
  return z.Write(name);
}

TEST_F(LoaderTest, DescriptionAndPins) {
  ModuleDescription d{};
  ASSERT_EQ(library_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_Sample_Instrument_SYS2");
  EXPECT_STREQ(d.moduleId, "Sample_Instrument_SYS2_ZQ2008");
  EXPECT_EQ(d.interfaceVersion, 2240);
  EXPECT_EQ(std::string(d.aboutText).rfind("Sample Instrument SYSTEM_2 Loader\nVer:2.90\n", 0), 0u);
  EXPECT_NE(std::string(d.aboutText).find("LOAD SYSTEM:-"), std::string::npos);
  auto loader = Make();
  struct Row {
    const char* name;
    int32_t direction, type;
    const char* def;
    const char* extra;
  };
  const Row rows[] = {
      {"ZQ_Sample Link >", DR_OUT, DT_FSAMPLE, "", ""},
      {"ZQ_Instrument Link >", DR_OUT, DT_FSAMPLE, "", ""},
      {"ZQ_Instrument Layer Mode>", DR_OUT, DT_CHOICE, "0", ""},
      {"RAM Storage System", DR_INPUT, DT_CHOICE, "2", "32bit,16bit,Mixed"},
      {"Reload Samples (Panic button)", DR_INPUT, DT_FSAMPLE, "", ""},
      {"Loading System", DR_INPUT, DT_CHOICE, "0", "Immediate,Background"},
      {"Instrument File", DR_INPUT, DT_STRING, "", "ZQi"},
      {"Stereo Mode", DR_INPUT, DT_CHOICE, "1", "Mono,Stereo"},
      {"Normalise (dBFS)", DR_INPUT, DT_CHOICE, "0", "OFF,0 dB,-6 dB,-12 dB,-18 dB,-24 dB"},
      {"LoFi", DR_INPUT, DT_CHOICE, "1", "OFF=1,1/2=2,1/4=4,1/8=8,1/16=16"},
  };
  ASSERT_EQ(loader->pins().size(), 10u);
  for (int i = 0; i < 10; ++i) {
    const zqhost::PinInfo& p = loader->pins()[i];
    EXPECT_EQ(p.name, rows[i].name);
    EXPECT_EQ(p.direction, rows[i].direction) << p.name;
    EXPECT_EQ(p.type, rows[i].type) << p.name;
    EXPECT_EQ(p.defaultText, rows[i].def) << p.name;
    EXPECT_EQ(p.extraText, rows[i].extra) << p.name;
    EXPECT_EQ(p.flags, i == kFile ? IO_FILE_PATH : 0) << p.name;
  }
}

TEST_F(LoaderTest, FirstStartupInitialisesTheBlocksASecondLeavesThem) {
  auto first = Make(InstanceOptions(), 0x5A1);
  first->Startup();
  // Startup announces pin 0, then pin 1, then the layer mode.
  EXPECT_EQ(PinsAnnounced(*first), (std::vector<int32_t>{kSampleLink, kInstrumentLink, kLayerMode}));
  Blocks b(0x5A1);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.identity->initMark, kInitMark);
  EXPECT_EQ(b.identity->presenceWord & kPresenceAudioHalf, kPresenceAudioHalf);
  EXPECT_EQ(b.identity->spare, 0u);
  const uint32_t* words = reinterpret_cast<const uint32_t*>(b.slots);
  for (int i = 0; i < kSlotElements; ++i) {
    if (i == 11)
      EXPECT_EQ(words[i], uint32_t(reinterpret_cast<uintptr_t>(b.names)));
    else
      ASSERT_EQ(words[i], 0xFFFFFFFFu) << "word " << i;
  }
  for (int i = 0; i < kSlotCount; ++i) {
    ASSERT_EQ(b.buffers[i], 0u);
    ASSERT_STREQ(b.names + i * kTextBytes, "C:\\<Empty>.wav");
  }
  EXPECT_EQ(b.file[0], 0);
  EXPECT_EQ(b.instrument->kind, 1);
  const ZoneInstrumentHeader& z = b.instrument->header.zone;
  EXPECT_EQ(z.baseRate, 0.0f);
  EXPECT_EQ(z.firstSample, 0);
  EXPECT_EQ(z.keysPerZone, 1);
  EXPECT_EQ(z.zoneRounding, 0);
  EXPECT_EQ(z.lastZone, 128);
  EXPECT_EQ(z.rootKey, 45);
  EXPECT_EQ(z.lowKey, 0);
  EXPECT_EQ(z.highKey, 127);
  EXPECT_EQ(z.layerCount, 0);
  EXPECT_EQ(first->IntValue(kLayerMode), z.layerMode);

  // A second instance with the same host number finds the mark and leaves the contents alone.
  b.slots[7].generation = 1234;
  std::strcpy(b.file, "kept");
  b.instrument->kind = 2;
  auto second = Make(InstanceOptions(), 0x5A1);
  second->Startup();
  EXPECT_EQ(b.slots[7].generation, 1234);
  EXPECT_STREQ(b.file, "kept");
  EXPECT_EQ(b.instrument->kind, 2);
}

TEST_F(LoaderTest, ImmediateLoadFillsBlocksAndAnnouncesInOrder) {
  const std::string path = TwoSampleFile("immediate", 3);
  auto loader = Started(path);
  Blocks b(loader->hostNumber());
  ASSERT_TRUE(b.ok());
  loader->ClearRecords();
  loader->RunBlock();
  // Pin 0 when the slots are emptied, pin 0 again with the new ids, then pin 2 and pin 1.
  EXPECT_EQ(PinsAnnounced(*loader), (std::vector<int32_t>{kSampleLink, kSampleLink, kLayerMode, kInstrumentLink}));
  EXPECT_EQ(loader->IntValue(kLayerMode), 3);
  EXPECT_STREQ(b.file, path.c_str());
  EXPECT_EQ(b.instrument->kind, 1);
  EXPECT_EQ(b.UsedSlots(), 2);
  EXPECT_NE(b.slots[0].generation, -1);
  EXPECT_EQ(b.slots[1].generation, -1);
  EXPECT_EQ(b.slots[2].generation, int32_t((uint32_t(b.slots[0].generation) + 1) & 0x7FFFFFFF));
  EXPECT_STREQ(b.names, "first");
  EXPECT_STREQ(b.names + 2 * kTextBytes, "third");
  EXPECT_EQ(b.slots[2].rightOffset, 3);
  EXPECT_EQ(b.slots[2].rateRatio, 0.5f);
  EXPECT_EQ(b.slots[2].playMode & kPlayMode16Bit, kPlayMode16Bit) << "Mixed stores 16-bit files as 16-bit";
  // The link outputs carry the block addresses as bits in the first block-size slots.
  for (int i = 0; i < 1024; ++i) {
    ASSERT_EQ(loader->SampleBits(kSampleLink, i), uint32_t(reinterpret_cast<uintptr_t>(b.slots)));
    ASSERT_EQ(loader->SampleBits(kInstrumentLink, i), uint32_t(reinterpret_cast<uintptr_t>(b.instrument)));
  }
  // The attach answer of the initial "Loading System" event: pin 0 once more.
  loader->ClearRecords();
  loader->RunBlock();
  EXPECT_EQ(PinsAnnounced(*loader), (std::vector<int32_t>{kSampleLink}));
  // Nothing left to do: a sleep request per call and nothing announced.
  loader->ClearRecords();
  loader->RunBlocks(3);
  EXPECT_TRUE(loader->statuses.empty());
  EXPECT_EQ(loader->sleepClocks.size(), 3u);
}

TEST_F(LoaderTest, UnchangedSettingsShortcutAndReloads) {
  const std::string path = TwoSampleFile("shortcut");
  auto loader = Loaded(path);
  Blocks b(loader->hostNumber());
  const int32_t generation = b.slots[0].generation;
  const uint32_t buffer = b.buffers[0];
  const float first = reinterpret_cast<const int16_t*>(uintptr_t(b.slots[0].samples))[0];

  // The same path with the same settings: the lock is released, nothing is touched or announced.
  loader->ClearRecords();
  loader->SetText(kFile, path);
  loader->RunBlock();
  EXPECT_TRUE(loader->statuses.empty());
  EXPECT_EQ(b.slots[0].generation, generation);
  EXPECT_EQ(b.buffers[0], buffer);
  EXPECT_EQ(b.instrument->kind, 1);
  // The lock is free again: the next change loads at once.
  loader->SetInt(kNormalise, 1);  // "0 dB"
  loader->RunBlock();
  EXPECT_EQ(PinsAnnounced(*loader), (std::vector<int32_t>{kSampleLink, kSampleLink, kLayerMode, kInstrumentLink}));
  EXPECT_NE(b.slots[0].generation, generation);
  const int16_t* s = reinterpret_cast<const int16_t*>(uintptr_t(b.slots[0].samples));
  EXPECT_EQ(first, 1000);
  EXPECT_EQ(s[3], 32766) << "normalised to the peak";
  EXPECT_EQ(s[0], 8192);  // 1000 x 32766 / 4000 = 8191.5, tie to even
  // A setting event whose values did not change marks nothing.
  loader->ClearRecords();
  loader->SetInt(kNormalise, 1);
  loader->RunBlock();
  EXPECT_TRUE(loader->statuses.empty());
  EXPECT_EQ(loader->sleepClocks.size(), 1u);
}

TEST_F(LoaderTest, NonZeroBufferOffsetNeitherLoadsNorSleeps) {
  const std::string path = TwoSampleFile("offset");
  auto loader = Loaded(path);
  loader->ClearRecords();
  loader->NewBuffer();
  loader->Process(16);  // offset 0, nothing to do: sleeps
  EXPECT_EQ(loader->sleepClocks.size(), 1u);
  loader->SetInt(kLofi, 2);
  loader->Process(16);  // offset 16: the event marks a load, but only a block start acts
  loader->Process(16);
  EXPECT_EQ(loader->sleepClocks.size(), 1u);
  EXPECT_TRUE(loader->statuses.empty());
  loader->RunBlock();
  EXPECT_EQ(loader->statuses.size(), 4u);
  EXPECT_EQ(Blocks(loader->hostNumber()).slots[0].frames, 2);
}

TEST_F(LoaderTest, PanicPinReloadsOnlyOnAPositiveChange) {
  const std::string path = TwoSampleFile("panic");
  auto loader = Loaded(path);
  Blocks b(loader->hostNumber());
  const int32_t generation = b.slots[0].generation;
  struct Case {
    float value;
    int32_t status;
    bool reloads;
  };
  for (const Case& c : {Case{0.0f, PIN_ONE_CHANGE, false}, Case{1.0f, PIN_STREAMING, false},
                        Case{-1.0f, PIN_ONE_CHANGE, false}, Case{1.0f, PIN_ONE_CHANGE, true}}) {
    loader->ClearRecords();
    loader->SetFloat(kPanic, c.value, true, c.status);
    loader->RunBlock();
    EXPECT_EQ(!loader->statuses.empty(), c.reloads) << c.value << " status " << c.status;
  }
  EXPECT_NE(b.slots[0].generation, generation) << "an unchanged file is reloaded";
  EXPECT_STREQ(b.file, path.c_str());
}

TEST_F(LoaderTest, GenerationIdsWrapToZero) {
  std::atomic<int32_t> counter{0x7FFFFFFE};
  EXPECT_EQ(zq::loader::NextGeneration(counter), 0x7FFFFFFF);
  EXPECT_EQ(zq::loader::NextGeneration(counter), 0);
  EXPECT_EQ(zq::loader::NextGeneration(counter), 1);
  std::atomic<int32_t> fresh{0};
  EXPECT_EQ(zq::loader::NextGeneration(fresh), 1) << "the first id is 1";
}

TEST_F(LoaderTest, PinTextIsCutToItsCapacity) {
  auto loader = Make();
  loader->SetPinPath(kFile, std::string(700, 'p'));
  loader->Startup();
  loader->RunBlock();
  Blocks b(loader->hostNumber());
  EXPECT_EQ(std::strlen(b.file), 511u);
  EXPECT_EQ(b.instrument->kind, 0) << "no such file";
  EXPECT_EQ(b.UsedSlots(), 0);
}

TEST_F(LoaderTest, TwoLoadersTakeTurnsOnTheLock) {
  const std::string path = TwoSampleFile("turns");
  // Loader a sends a background load to a panel that is gone: its claim stays.
  auto a = Loaded(path);
  auto b = Loaded(path);
  a->ShutdownPanel();
  a->SetInt(kLoadingSystem, 1);  // the attach goes nowhere: the flag stays at "awaiting"
  a->RunBlock();
  b->ClearRecords();
  b->SetInt(kLofi, 2);
  b->RunBlock();
  EXPECT_EQ(b->statuses.size(), 4u) << "b in Immediate mode does not wait for a's panel";
  // a's claim: with the flag cleared by b's panel answering an attach, a claims the lock and
  // its load message goes nowhere.
  b->SetInt(kLoadingSystem, 0);
  b->RunBlock();
  b->RunBlock();
  a->SetInt(kLofi, 4);
  a->RunBlock();
  ASSERT_EQ(a->toPanel.back().index, 0) << "a sent its load";
  b->ClearRecords();
  b->SetInt(kLofi, 8);
  b->RunBlocks(3);
  EXPECT_TRUE(b->statuses.empty()) << "the lock is taken: b waits";
  EXPECT_TRUE(b->sleepClocks.empty()) << "and stays awake";
  EXPECT_EQ(Blocks(b->hostNumber()).slots[0].frames, 2) << "still the LoFi 2 load";
  // a's panic pin drops its unanswered claim; a, now Immediate, loads; then b takes its turn.
  a->SetInt(kLoadingSystem, 0, false);
  a->SetFloat(kPanic, 1.0f);
  a->RunBlock();
  EXPECT_EQ(Blocks(a->hostNumber()).slots[0].frames, 1);
  b->RunBlock();
  EXPECT_EQ(b->statuses.size(), 4u);
  EXPECT_EQ(Blocks(b->hostNumber()).slots[0].frames, 0) << "4 samples at LoFi 8";
  EXPECT_EQ(Blocks(b->hostNumber()).UsedSlots(), 2);
}

TEST_F(LoaderTest, BackgroundLoadOnTheInterfaceThread) {
  const std::string path = TwoSampleFile("background", 1);
  auto loader = Make();
  loader->SetText(kFile, path, false);
  loader->SetInt(kLoadingSystem, 1, false);
  loader->Startup();  // the "Loading System" event sends the attach message
  Blocks b(loader->hostNumber());
  // Before the panel answers: no load starts and the module does not sleep. The interface thread
  // starts only after this call, so its answer cannot overtake it.
  loader->NewBuffer();
  loader->Process(1024);
  loader->StartPanelThread();
  ASSERT_TRUE(loader->WaitPanelIdle(5000));
  EXPECT_TRUE(loader->sleepClocks.empty());
  EXPECT_EQ(b.instrument->kind, 1);
  ASSERT_EQ(loader->toPanel.size(), 1u);
  const zqhost::MessageRecord attach = loader->toPanel[0];
  EXPECT_EQ(attach.index, 1);
  EXPECT_EQ(uint32_t(attach.value), uint32_t(reinterpret_cast<uintptr_t>(attach.pointer)));
  ASSERT_EQ(loader->toModule.size(), 1u);
  EXPECT_EQ(loader->toModule[0].value, -2);
  EXPECT_EQ(b.identity->presenceWord, 0xFFFFFFFFu) << "both sides present";

  // The answer arrives: the next block start sends the load.
  loader->ClearRecords();
  loader->RunBlock();
  ASSERT_EQ(loader->toPanel.size(), 1u);
  EXPECT_EQ(loader->toPanel[0].index, 0);
  EXPECT_EQ(loader->toPanel[0].pointer, nullptr);
  EXPECT_EQ(loader->toPanel[0].value, attach.value) << "the request record of the block set";
  ASSERT_TRUE(loader->WaitPanelIdle(5000));
  ASSERT_EQ(loader->toModule.size(), 1u);
  EXPECT_EQ(loader->toModule[0].value, 0);
  for (int i = 0; i < kSlotCount; ++i) ASSERT_EQ(b.slots[i].generation, -1) << "ids wait for the answer";
  loader->RunBlock();
  EXPECT_NE(b.slots[0].generation, -1);
  EXPECT_NE(b.slots[2].generation, -1);
  // The attach answer, the emptied slots, then the load's answer: pin 0, pin 2, pin 1.
  EXPECT_EQ(PinsAnnounced(*loader),
            (std::vector<int32_t>{kSampleLink, kSampleLink, kSampleLink, kLayerMode, kInstrumentLink}));
  EXPECT_EQ(loader->IntValue(kLayerMode), 1);

  // A failed load (missing file): -1, the slots stay at -1, the layer mode is announced.
  loader->ClearRecords();
  loader->SetPinPath(kFile, "/no/such/instrument.ZQi");
  loader->SendStatusEvent(kFile, PIN_ONE_CHANGE);
  loader->RunBlock();
  ASSERT_TRUE(loader->WaitPanelIdle(5000));
  loader->RunBlock();
  ASSERT_EQ(loader->toModule.size(), 1u);
  EXPECT_EQ(loader->toModule[0].value, -1);
  for (int i = 0; i < kSlotCount; ++i) ASSERT_EQ(b.slots[i].generation, -1);
  EXPECT_EQ(b.instrument->kind, 0);
  EXPECT_EQ(PinsAnnounced(*loader), (std::vector<int32_t>{kSampleLink, kLayerMode, kInstrumentLink}));
  EXPECT_EQ(loader->IntValue(kLayerMode), b.instrument->header.keyMap.layerMode) << "read at block byte 14";

  // Switching back and forth: one attach and one -2 answer each time, no load.
  loader->ClearRecords();
  loader->SetInt(kLoadingSystem, 0);
  loader->RunBlock();
  loader->SetInt(kLoadingSystem, 1);
  loader->RunBlock();
  ASSERT_TRUE(loader->WaitPanelIdle(5000));
  loader->RunBlock();
  ASSERT_EQ(loader->toPanel.size(), 2u);
  EXPECT_EQ(loader->toPanel[0].index, 1);
  EXPECT_EQ(loader->toPanel[1].index, 1);
  ASSERT_EQ(loader->toModule.size(), 2u);
  EXPECT_EQ(loader->toModule[0].value, -2);
  EXPECT_EQ(loader->toModule[1].value, -2);
  loader->Shutdown();
}

TEST_F(LoaderTest, AudioSideGoingWithItsLoadUnansweredFreesTheLock) {
  const std::string path = TwoSampleFile("goes");
  auto a = Loaded(path);
  Blocks blocksA(a->hostNumber());
  a->SetInt(kLoadingSystem, 1);
  a->RunBlock();
  a->RunBlock();  // attached
  a->SetInt(kLofi, 2);
  a->NewBuffer();
  a->Process(1024);  // the load message waits for the panel, which is not pumped
  ASSERT_EQ(a->toPanel.back().index, 0);
  a->ShutdownAudio();
  // Another loader is not kept waiting by the claim of one that is gone.
  auto b = Started(path);
  b->ClearRecords();
  b->RunBlock();
  EXPECT_EQ(b->statuses.size(), 4u);
  EXPECT_EQ(Blocks(b->hostNumber()).UsedSlots(), 2);
  // The late message finds its claim dropped: -1, nothing read; the panel, last to go, frees.
  a->PumpPanel();
  ASSERT_FALSE(a->toModule.empty());
  EXPECT_EQ(a->toModule.back().value, -1);
  EXPECT_EQ(blocksA.slots[0].frames, 4) << "still the first load";
  a->ShutdownPanel();
  EXPECT_EQ(blocksA.UsedSlots(), 0);
}

TEST_F(LoaderTest, LateMessageOfADroppedClaimNeverTakesUpAnotherLoad) {
  const std::string path = TwoSampleFile("late");
  auto a = Loaded(path);
  auto b = Loaded(path);
  Blocks blocksA(a->hostNumber()), blocksB(b->hostNumber());
  for (Instance* i : {a.get(), b.get()}) {
    i->SetInt(kLoadingSystem, 1);
    i->RunBlock();
    i->RunBlock();  // attached
  }
  // a sends a load its panel does not take up yet; its panic pin drops the claim.
  a->SetInt(kLofi, 2);
  a->NewBuffer();
  a->Process(1024);
  a->SetFloat(kPanic, 1.0f);
  a->NewBuffer();
  a->Process(1024);
  // b's attach answer clears the flag; b claims and sends its own load.
  b->SetInt(kLoadingSystem, 1);
  b->RunBlock();
  b->RunBlock();
  b->ClearRecords();
  b->SetInt(kLofi, 4);
  b->NewBuffer();
  b->Process(1024);
  ASSERT_EQ(b->toPanel.size(), 1u);
  ASSERT_EQ(b->toPanel[0].index, 0);
  // a's late message: -1, nothing read, b's claim untouched.
  a->ClearRecords();
  a->PumpPanel();
  ASSERT_EQ(a->toModule.size(), 1u);
  EXPECT_EQ(a->toModule[0].value, -1);
  EXPECT_EQ(blocksA.slots[0].frames, 4) << "a's blocks keep the first load";
  // b's load runs on its claim.
  b->PumpPanel();
  ASSERT_EQ(b->toModule.size(), 1u);
  EXPECT_EQ(b->toModule[0].value, 0);
  b->RunBlock();
  EXPECT_EQ(blocksB.slots[0].frames, 1);
  EXPECT_NE(blocksB.slots[0].generation, -1);
  a->SetInt(kLoadingSystem, 0);
  a->RunBlock();
  b->SetInt(kLoadingSystem, 0);
  b->RunBlock();
}

TEST_F(LoaderTest, AudioSideGoingAfterItsClaimWasDroppedLeavesAnotherLoadsClaim) {
  const std::string path = TwoSampleFile("gone-after-drop");
  auto a = Loaded(path);
  auto b = Loaded(path);
  Blocks blocksB(b->hostNumber());
  for (Instance* i : {a.get(), b.get()}) {
    i->SetInt(kLoadingSystem, 1);
    i->RunBlock();
    i->RunBlock();  // attached
  }
  // a sends a load its panel does not take up; its panic pin drops the claim.
  a->SetInt(kLofi, 2);
  a->NewBuffer();
  a->Process(1024);
  ASSERT_EQ(a->toPanel.back().index, 0);
  a->SetFloat(kPanic, 1.0f);
  a->NewBuffer();
  a->Process(1024);
  // b's attach answer clears the flag; b claims and sends its own load.
  b->SetInt(kLoadingSystem, 1);
  b->RunBlock();
  b->RunBlock();
  b->ClearRecords();
  b->SetInt(kLofi, 4);
  b->NewBuffer();
  b->Process(1024);
  ASSERT_EQ(b->toPanel.size(), 1u);
  ASSERT_EQ(b->toPanel[0].index, 0);
  // a's audio side goes while its old message is unanswered: the claim now held is b's.
  a->ShutdownAudio();
  b->PumpPanel();
  ASSERT_EQ(b->toModule.size(), 1u);
  EXPECT_EQ(b->toModule[0].value, 0) << "b's load ran on its own claim";
  b->RunBlock();
  EXPECT_EQ(blocksB.slots[0].frames, 1) << "4 samples at LoFi 4";
  EXPECT_NE(blocksB.slots[0].generation, -1);
  a->PumpPanel();
  ASSERT_FALSE(a->toModule.empty());
  EXPECT_EQ(a->toModule.back().value, -1) << "a's late message reads nothing";
  b->SetInt(kLoadingSystem, 0);
  b->RunBlock();
}

TEST_F(LoaderTest, PanelRefusesAddressesItDidNotHandOut) {
  auto loader = Loaded(TwoSampleFile("refuse"));
  Blocks b(loader->hostNumber());
  loader->ClearRecords();
  int32_t bogus[16] = {};
  loader->SendToPanel(int32_t(reinterpret_cast<uintptr_t>(bogus)), 0, nullptr);
  loader->SendToPanel(0, 0, nullptr);
  loader->SendToPanel(-2, 0, nullptr);
  ASSERT_EQ(loader->toModule.size(), 3u);
  EXPECT_EQ(loader->toModule[0].value, -1);
  EXPECT_EQ(loader->toModule[1].value, -1);
  EXPECT_EQ(loader->toModule[2].value, -2);
  EXPECT_EQ(b.UsedSlots(), 2);
}

TEST_F(LoaderTest, LastSideToGoFreesTheBuffers) {
  for (bool panelFirst : {true, false}) {
    SCOPED_TRACE(panelFirst ? "panel first" : "audio first");
    auto loader = Loaded(TwoSampleFile("destroy"));
    Blocks b(loader->hostNumber());
    ASSERT_EQ(b.UsedSlots(), 2);
    ASSERT_EQ(b.identity->presenceWord, 0xFFFFFFFFu);
    if (panelFirst)
      loader->ShutdownPanel();
    else
      loader->ShutdownAudio();
    EXPECT_EQ(b.UsedSlots(), 2) << "one side alone keeps them";
    EXPECT_EQ(b.identity->presenceWord, panelFirst ? kPresenceAudioHalf : kPresencePanelHalf);
    if (panelFirst)
      loader->ShutdownAudio();
    else
      loader->ShutdownPanel();
    EXPECT_EQ(b.UsedSlots(), 0);
    EXPECT_EQ(b.identity->presenceWord, 0u);
    for (int i = 0; i < kSlotCount; ++i) ASSERT_EQ(b.slots[i].generation, -1);
    EXPECT_EQ(b.file[0], 0);
  }
  // Without a panel object the audio side frees them alone.
  InstanceOptions noPanel;
  noPanel.panel = false;
  auto loader = Started(TwoSampleFile("nopanel"), noPanel);
  loader->RunBlock();
  Blocks b(loader->hostNumber());
  ASSERT_EQ(b.UsedSlots(), 2);
  loader->Shutdown();
  EXPECT_EQ(b.UsedSlots(), 0);
}

TEST_F(LoaderTest, OutsideReaderFindsEverythingFromTheLinkBits) {
  Zqi z = Zqi::KeyMap(2);
  z.Entry(1).Name("bell").Fmt(1, 1, 44100, 16).Data(Pcm16({-16384, 8192, 4096})).Loop(-1, -1, 1, 3, 9, 4);
  z.EndEntry();
  InstanceOptions o;
  auto loader = Started(z.Write("outside"), o);
  loader->SetInt(kRamStorage, 0);
  loader->RunBlock();
  // Only the bits of the two link outputs.
  const SlotInfo* slots = reinterpret_cast<const SlotInfo*>(uintptr_t(loader->SampleBits(kSampleLink, 5)));
  const uint8_t* block = reinterpret_cast<const uint8_t*>(uintptr_t(loader->SampleBits(kInstrumentLink, 5)));
  ASSERT_NE(slots, nullptr);
  ASSERT_NE(block, nullptr);
  int32_t kind;
  std::memcpy(&kind, block, 4);
  EXPECT_EQ(kind, 2);
  int16_t layerMode;
  std::memcpy(&layerMode, block + 14, 2);
  EXPECT_EQ(layerMode, 2);
  EXPECT_EQ(0, std::memcmp(block + 4, z.header.data(), z.header.size()));
  const SlotInfo& s = slots[0];
  ASSERT_NE(s.generation, -1);
  EXPECT_EQ(s.playMode, 4);
  const float* samples = reinterpret_cast<const float*>(uintptr_t(s.samples));
  EXPECT_EQ(samples[0], static_cast<float>(-16384 * (static_cast<long double>(0.99998) / 32768)));
  EXPECT_EQ(reinterpret_cast<const float*>(uintptr_t(s.loopStart))[0], samples[1]);
  EXPECT_EQ(samples[3], samples[1]) << "guard";
  const char* names = reinterpret_cast<const char*>(uintptr_t(uint32_t(slots[0].nameBlockAddress)));
  EXPECT_STREQ(names, "bell");
  EXPECT_STREQ(names + kTextBytes, "C:\\<Empty>.wav");
  EXPECT_EQ(slots[1].generation, -1);
}

TEST_F(LoaderTest, RepeatedReloadsKeepOneSetOfBuffers) {
  auto loader = Started(TwoSampleFile("reloads"));
  loader->RunBlock();
  Blocks b(loader->hostNumber());
  for (int i = 0; i < 300; ++i) {
    loader->SetFloat(kPanic, 1.0f);
    loader->RunBlock();
    ASSERT_EQ(b.UsedSlots(), 2);
  }
  // The sanitizer build's leak check shows every earlier buffer was freed.
}

// A host may call the record's process entry or the process function that opcode 13's record
// holds; an idle loader answers its calls at the entry, without the function. Both ways the host
// sees the same: one run of loads, shortcuts, failures, settings, mode switches and calls at
// every buffer position, once through each.
TEST_F(LoaderTest, TheEntryAndTheProcessRecordShowTheHostTheSameRun) {
  const std::string first = TwoSampleFile("entry_first", 3);
  const std::string second = TwoSampleFile("entry_second", 1);
  struct Seen {
    zqtest::HostView view;
    std::vector<std::string> files;
    std::vector<int32_t> kinds, layerModes, usedSlots;
  };
  auto run = [&](bool throughRecord) {
    InstanceOptions options;
    if (throughRecord) options.processCall = zqtest::ThroughProcessRecord();
    auto m = Started(first, options);
    Blocks b(m->hostNumber());
    Seen seen;
    auto note = [&] {
      seen.files.push_back(b.file);
      seen.kinds.push_back(b.instrument->kind);
      seen.layerModes.push_back(m->IntValue(kLayerMode));
      seen.usedSlots.push_back(b.UsedSlots());
    };
    m->RunBlocks(4);
    note();
    m->NewBuffer();  // calls at every position of an idle buffer, one of no samples
    for (int32_t count : {16, 1, 0, 100, 907}) m->Process(count);
    m->NewBuffer();  // a setting event inside a buffer: only the next buffer start loads
    m->Process(16);
    m->SetInt(kLofi, 2);
    m->Process(16);
    m->Process(16);
    m->RunBlocks(2);
    note();
    m->SetText(kFile, first);  // unchanged: the shortcut
    m->RunBlocks(2);
    m->SetText(kFile, second);
    m->RunBlocks(2);
    note();
    m->SetFloat(kPanic, 1.0f);
    m->RunBlocks(2);
    m->SetFloat(kPanic, 0.0f);
    m->RunBlocks(2);
    m->SetInt(kNormalise, 1);
    m->RunBlocks(2);
    note();
    m->SetInt(kLoadingSystem, 1);  // "Background", the panel answering in this thread
    m->RunBlocks(3);
    m->SetText(kFile, first);
    m->RunBlocks(4);
    note();
    {
      // Another loader's background attach: no load of this one starts, nor does it sleep, until
      // that is answered, though no event reaches this one.
      auto other = Make();
      other->SetText(kFile, second, false);
      other->SetInt(kLoadingSystem, 1, false);
      other->Startup();
      m->RunBlocks(2);
      other->RunBlocks(2);
      m->RunBlocks(2);
      other->Shutdown();
    }
    m->SetInt(kLoadingSystem, 0);
    m->RunBlocks(3);
    m->SetText(kFile, "/no/such/instrument.ZQi");
    m->RunBlocks(3);
    note();
    m->SetText(kFile, second);
    m->RunBlocks(3);
    note();
    seen.view = zqtest::ViewOf(*m);
    m->Shutdown();
    return seen;
  };
  const Seen entry = run(false);
  const Seen record = run(true);
  EXPECT_TRUE(entry.view == record.view);
  EXPECT_EQ(entry.view.requests, record.view.requests);
  EXPECT_EQ(entry.view.sleeps, record.view.sleeps);
  EXPECT_EQ(entry.files, record.files);
  EXPECT_EQ(entry.kinds, record.kinds);
  EXPECT_EQ(entry.layerModes, record.layerModes);
  EXPECT_EQ(entry.usedSlots, record.usedSlots);
  // The run did load, fail and sleep.
  EXPECT_EQ(entry.layerModes.front(), 3);
  EXPECT_EQ(entry.kinds[5], 0) << "the missing file";
  EXPECT_EQ(entry.layerModes.back(), 1);
  EXPECT_GT(entry.view.sleeps.size(), 20u);
}

// The value a 16-bit sample takes in float storage, from an extended-precision product.
float FloatOf16(int32_t v) { return static_cast<float>(v * (static_cast<long double>(0.99998) / 32768.0L)); }

std::vector<int32_t> Ramp(int32_t frames, int32_t seed) {
  std::vector<int32_t> v(frames);
  for (int32_t f = 0; f < frames; ++f) v[f] = (f * 37 + seed * 101) % 30001 - 15000;
  return v;
}

TEST_F(LoaderTest, ReloadIntoTheAreasOfTheLastInstrumentWritesThemAfresh) {
  // The first instrument: a mono sample with a header chunk and a loop, and a split stereo one.
  const std::vector<int32_t> longer = Ramp(1000, 1), stereo = Ramp(2 * 700, 2), shorter = Ramp(900, 3),
                             stereoShorter = Ramp(2 * 650, 4);
  Zqi x = Zqi::Zone(1);
  x.Entry(1)
      .Fmt(1, 1, 44100, 16)
      .Data(Pcm16(longer))
      .Loop(-1, -1, 10, 500, 0, 0)
      .Chunk("ZQch", std::vector<uint8_t>(1416, 0x55));
  x.Entry(1).Fmt(1, 2, 44100, 16).Data(Pcm16(stereo));
  x.EndEntry();
  // The second: shorter samples, no header chunk, no loop.
  Zqi y = Zqi::Zone(1);
  y.Entry(1).Fmt(1, 1, 44100, 16).Data(Pcm16(shorter));
  y.Entry(1).Fmt(1, 2, 44100, 16).Data(Pcm16(stereoShorter));
  y.EndEntry();
  const std::string xPath = x.Write("reuse_x"), yPath = y.Write("reuse_y");

  auto loader = Make();
  loader->SetInt(kRamStorage, 0, false);  // 32-bit
  loader->SetText(kFile, xPath, false);
  loader->Startup();
  loader->RunBlocks(2);
  Blocks b(loader->hostNumber());
  ASSERT_EQ(b.UsedSlots(), 2);
  const std::vector<uint32_t> first = {b.buffers[0], b.buffers[1]};
  EXPECT_EQ(reinterpret_cast<const SampleHeader*>(uintptr_t(b.buffers[0]) - kSampleHeaderBytes)->byteTableA[7], 0x55);

  loader->SetText(kFile, yPath);
  loader->RunBlock();
  ASSERT_EQ(b.UsedSlots(), 2);
  // Both samples fit the areas of the last instrument: no new memory was asked for.
  std::vector<uint32_t> second = {b.buffers[0], b.buffers[1]}, before = first;
  std::sort(second.begin(), second.end());
  std::sort(before.begin(), before.end());
  EXPECT_EQ(second, before);

  // Everything in them is the new instrument's: defaults in the header, the values, the guard
  // and zeros behind them where the longer samples lay.
  const SampleHeader* h = reinterpret_cast<const SampleHeader*>(uintptr_t(b.buffers[0]) - kSampleHeaderBytes);
  for (int i = 0; i < 128; ++i) {
    ASSERT_EQ(h->byteTableA[i], 1);
    ASSERT_EQ(h->byteTableB[i], 163);
    ASSERT_EQ(h->byteTableC[i], 97);
  }
  EXPECT_EQ(h->floatTableA[0], 0.0f);
  EXPECT_EQ(h->floatTableB[128], 100.0f);
  const SlotInfo& mono = b.slots[0];
  EXPECT_EQ(mono.frames, 900);
  EXPECT_EQ(mono.playMode, kPlayModeNoLoop);
  EXPECT_EQ(mono.loopStart, mono.samples);
  const float* m = reinterpret_cast<const float*>(uintptr_t(mono.samples));
  for (int32_t f = 0; f < 900; ++f) ASSERT_EQ(m[f], FloatOf16(shorter[f])) << f;
  EXPECT_EQ(m[900], m[0]) << "guard: a copy of the loop start";
  for (int32_t f = 901; f < 905; ++f) EXPECT_EQ(m[f], 0.0f) << f;
  const SlotInfo& split = b.slots[1];
  ASSERT_EQ(split.rightOffset, 651);
  EXPECT_EQ(split.frames, 650);
  const float* e = reinterpret_cast<const float*>(uintptr_t(split.samples));
  for (int32_t f = 0; f < 650; ++f) {
    ASSERT_EQ(e[f], FloatOf16(stereoShorter[2 * f])) << f;
    ASSERT_EQ(e[651 + f], FloatOf16(stereoShorter[2 * f + 1])) << f;
  }
  EXPECT_EQ(e[650], e[0]) << "left guard";
  EXPECT_EQ(e[651 + 650], e[651]) << "right guard";
  for (int32_t i = 651 + 651; i < 1300 + 5; ++i) EXPECT_EQ(e[i], 0.0f) << i;
}

// The bytes this process holds for sample areas and everything else it allocates: on Linux the
// heap and the platform layer's large areas; on Windows the committed private memory of the
// whole process (each DLL counts its own large areas, out of the test's reach).
size_t HeldBytes() {
#if defined(_WIN32)
  size_t total = 0;
  MEMORY_BASIC_INFORMATION info;
  for (uintptr_t at = 0; VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) == sizeof info;) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
    const uintptr_t next = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
#else
  return zqtest::HeapBytesInUse() + platform::LargeAreaBytes();
#endif
}

TEST_F(LoaderTest, MemoryStaysBoundedOverManyLoadsOfVaryingSizes) {
  // Large samples (areas of several MiB, straight from the system) and many small ones, loaded
  // in a shuffled order of files, storages and LoFi factors, so that areas are reused, outgrown
  // and left over.
  struct File {
    std::string path;
    std::vector<int32_t> frames;  // per sample, mono 16-bit
  };
  std::vector<File> files;
  const std::vector<std::vector<int32_t>> shapes = {{1100000, 1100000}, {2200000}, std::vector<int32_t>(30, 2000)};
  for (size_t i = 0; i < shapes.size(); ++i) {
    Zqi z = Zqi::Zone(1);
    for (int32_t frames : shapes[i]) z.Sample16(Ramp(frames, int32_t(i)));
    z.EndEntry();
    files.push_back({z.Write("bounded_" + std::to_string(i)), shapes[i]});
  }
  // What the areas of one load need at least: header and elements (with the spares) per sample.
  auto needed = [](const File& f, int32_t storage, int32_t lofi) {
    size_t bytes = 0;
    for (int32_t frames : f.frames) bytes += kSampleHeaderBytes + size_t(frames / lofi + 5) * (storage == 1 ? 2 : 4);
    return bytes;
  };
  const bool exact = zqtest::HeapBytesKnown();
  auto loader = Make();
  loader->SetText(kFile, files[2].path, false);
  loader->SetInt(kRamStorage, 0, false);
  loader->Startup();
  loader->RunBlocks(2);
  Blocks b(loader->hostNumber());
  const size_t baseline = HeldBytes() - needed(files[2], 0, 1);
  // Each held area is at most twice what its sample needs, or its size rounded to the system's
  // unit; the rest is the heap's own keeping.
  constexpr size_t kSlack = size_t(6) << 20;
  uint32_t x = 2024;
  size_t most = 0;
  for (int32_t load = 0; load < 48; ++load) {
    x = x * 1664525u + 1013904223u;
    const File& f = files[(x >> 8) % files.size()];
    const int32_t storage = int32_t((x >> 12) & 1);
    const int32_t lofi = 1 << ((x >> 16) % 3);
    loader->SetInt(kRamStorage, storage, false);
    loader->SetInt(kLofi, lofi, false);
    loader->SetText(kFile, f.path);
    loader->RunBlock();
    ASSERT_EQ(b.UsedSlots(), int32_t(f.frames.size())) << "load " << load;
    ASSERT_EQ(b.slots[0].frames, f.frames[0] / lofi) << "load " << load;
    const size_t held = HeldBytes();
    most = std::max(most, held);
    if (exact) {
      EXPECT_LE(held, baseline + 2 * needed(f, storage, lofi) + kSlack)
          << "load " << load << ": " << f.frames.size() << " samples, storage " << storage << ", LoFi " << lofi;
    }
  }
  loader.reset();
  if (exact) {
    EXPECT_LE(HeldBytes(), baseline + kSlack) << "after the module went (at most " << most << " held)";
  }
}

}  // namespace
