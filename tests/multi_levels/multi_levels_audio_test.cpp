// ZQ_GUI_Multi_Levels_x16, audio side: description, pins, and the level outputs written for one
// writing period after each "Data_Store" event.
#include <cstring>
#include <string>

#include "common/level_store_text.h"
#include "module_test.h"

namespace {

using zqhost::Instance;
using zqhost::InstanceOptions;

constexpr int32_t kStore = 0;

// Levels are copied as bytes so that NaN patterns and the sign of zero survive. The buffer holds
// 90 characters and the terminator, and building the string up to the first zero loses nothing,
// because packed bytes are at least 1.
std::string StoreText(const float (&levels)[16], float minimum = -1.0f, float maximum = 1.0f) {
  zq::LevelStoreText s;
  std::memcpy(s.levels, levels, sizeof s.levels);
  s.minimum = minimum;
  s.maximum = maximum;
  char text[91];
  s.Pack(text);
  return std::string(text);
}

// Loads the module afresh for each test. Instances are made from *lib_, and those local to a test
// body are destroyed before the fixture releases the library.
class MultiLevelsAudio : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_GUI_Multi_Levels_x16"); }
  // An audio side alone, without the start-up status events.
  std::unique_ptr<Instance> Audio() {
    InstanceOptions options;
    options.panel = false;
    options.initialStatusEvents = false;
    auto m = std::make_unique<Instance>(*lib_, options);
    m->Startup();
    return m;
  }
  std::unique_ptr<zqhost::Library> lib_;
};

TEST_F(MultiLevelsAudio, DescriptionAndPins) {
  ModuleDescription d;
  std::memset(&d, 0, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_GUI_Multi_Levels_x16");
  EXPECT_STREQ(d.moduleId, "GUI_Multi_Levels_16_Stage_ZQ2007");
  EXPECT_EQ(d.moduleFlags, 0x240);
  EXPECT_EQ(d.panelFlags, 0x180);
  EXPECT_EQ(d.interfaceVersion, 2240);
  // A match at position 0 checks only how the about text begins, so whatever follows the version
  // line is free to change.
  EXPECT_EQ(std::string(d.aboutText).rfind("Multi Level Setting by GUI\nVer:2.90\n", 0), 0u);

  Instance m(*lib_);
  ASSERT_EQ(m.pins().size(), 60u);
  struct Row {
    int32_t pin;
    const char* name;
    int32_t direction, type, flags;
    const char* list;
  };
  // The rows give only the first and last of the level outputs and of the level names. The loop
  // after them covers pins 1-16 and 32-47 in full, so between them all 60 pins are checked.
  const Row rows[] = {
      {0, "Data_Store", DR_INPUT, DT_STRING, 0x8500, ""},
      {1, "Level 1", DR_OUT, DT_FSAMPLE, 0, ""},
      {16, "Level 16", DR_OUT, DT_FSAMPLE, 0, ""},
      {17, "Background Red", DR_INPUT, DT_WHOLE, 0x400, ""},
      {18, "Background Green", DR_INPUT, DT_WHOLE, 0x400, ""},
      {19, "Background Blue", DR_INPUT, DT_WHOLE, 0x400, ""},
      {20, "Level Bars Red", DR_INPUT, DT_WHOLE, 0x400, ""},
      {21, "Level Bars Green", DR_INPUT, DT_WHOLE, 0x400, ""},
      {22, "Level Bars Blue", DR_INPUT, DT_WHOLE, 0x400, ""},
      {23, "Text Red", DR_INPUT, DT_WHOLE, 0x400, ""},
      {24, "Text Green", DR_INPUT, DT_WHOLE, 0x400, ""},
      {25, "Text Blue", DR_INPUT, DT_WHOLE, 0x400, ""},
      {26, "Display Mode", DR_INPUT, DT_CHOICE, 0x400, "Solid,Gap 1,Gap 2,Solid:Fix_Y=4,Gap 1:Fix_Y,Gap2:Fix_Y"},
      {27, "Minimum Level", DR_INPUT, DT_REAL, 0x400, ""},
      {28, "Maximum Level", DR_INPUT, DT_REAL, 0x400, ""},
      {29, "Edit Resolution (Single)", DR_INPUT, DT_CHOICE, 0x400, "Normal,High,Ultra"},
      {30, "Display Start Level #", DR_INPUT, DT_CHOICE, 0x400, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"},
      {31, "# Levels Displayed", DR_INPUT, DT_CHOICE, 0x400, "1=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"},
      {32, "1: Level Name", DR_SPECIAL, DT_STRING, 0x400, ""},
      {47, "16: Level Name", DR_SPECIAL, DT_STRING, 0x400, ""},
      {48, "Level Value", DR_INPUT, DT_REAL, 0x400, ""},
      {49, "Edit Mode", DR_INPUT, DT_CHOICE, 0x400, "Single,Draw"},
      {50, "GUI_FX_Mode", DR_INPUT, DT_CHOICE, 0x400, "OFF,Blend,Blend+Smooth"},
      {51, "Background Alpha (blend)", DR_INPUT, DT_WHOLE, 0x400, ""},
      {52, "Level Bars Alpha (blend)", DR_INPUT, DT_WHOLE, 0x400, ""},
      {53, "Text Alpha (blend)", DR_INPUT, DT_WHOLE, 0x400, ""},
      {54, "Shading Red", DR_INPUT, DT_WHOLE, 0x400, ""},
      {55, "Shading Green", DR_INPUT, DT_WHOLE, 0x400, ""},
      {56, "Shading Blue", DR_INPUT, DT_WHOLE, 0x400, ""},
      {57, "Shading Alpha (blend)", DR_INPUT, DT_WHOLE, 0x400, ""},
      {58, "Shading X%", DR_INPUT, DT_WHOLE, 0x400, ""},
      {59, "Shading Y%", DR_INPUT, DT_WHOLE, 0x400, ""},
  };
  for (const Row& r : rows) {
    const zqhost::PinInfo& p = m.pins()[static_cast<size_t>(r.pin)];
    EXPECT_EQ(p.name, r.name) << r.pin;
    EXPECT_EQ(p.direction, r.direction) << r.pin;
    EXPECT_EQ(p.type, r.type) << r.pin;
    EXPECT_EQ(p.flags, r.flags) << r.pin;
    EXPECT_EQ(p.extraText, r.list) << r.pin;
    EXPECT_EQ(p.defaultText, "") << r.pin;
  }
  for (int n = 1; n <= 16; ++n) {
    const zqhost::PinInfo& out = m.pins()[static_cast<size_t>(n)];
    EXPECT_EQ(out.name, "Level " + std::to_string(n));
    EXPECT_EQ(out.direction, DR_OUT);
    EXPECT_EQ(out.type, DT_FSAMPLE);
    EXPECT_EQ(out.flags, 0);
    // Names start at pin 32, so the name of level n is at 31 + n: level 1 at 32, level 16 at 47.
    const zqhost::PinInfo& name = m.pins()[static_cast<size_t>(31 + n)];
    EXPECT_EQ(name.name, std::to_string(n) + ": Level Name");
    EXPECT_EQ(name.direction, DR_SPECIAL);
    EXPECT_EQ(name.type, DT_STRING);
    EXPECT_EQ(name.flags, 0x400);
  }
}

TEST_F(MultiLevelsAudio, NothingBeforeTheFirstStoreEvent) {
  auto m = Audio();
  // -7.0 is a value the module has no reason to produce, so finding it afterwards proves that an
  // output was not written, which a buffer of zeros could not show.
  for (int n = 1; n <= 16; ++n) m->FillBuffer(n, -7.0f);
  m->RunBlocks(3);
  for (int n = 1; n <= 16; ++n) EXPECT_EQ(m->Sample(n, 0), -7.0f);
  EXPECT_TRUE(m->sleepClocks.empty());
  EXPECT_TRUE(m->statuses.empty());
}

TEST_F(MultiLevelsAudio, OneChangedLevelIsAnnouncedWrittenForOnePeriodThenSleepsOnce) {
  auto m = Audio();
  float levels[16] = {};
  levels[4] = 0.5f;  // Level 5
  for (int n = 1; n <= 16; ++n) m->FillBuffer(n, -7.0f);
  // Running one block first puts the event at clock 1024 instead of 0, so the status clock checked
  // below is that of the event and not a default of zero.
  m->RunBlock();  // clock 1024
  m->SetText(kStore, StoreText(levels, -1.0f, 1.0f));
  m->RunBlock();
  ASSERT_EQ(m->statuses.size(), 1u);
  EXPECT_EQ(m->statuses[0].pin, 5);
  EXPECT_EQ(m->statuses[0].status, PIN_ONE_CHANGE);
  EXPECT_EQ(m->statuses[0].clock, 1024u);
  EXPECT_EQ(m->Sample(5, 0), 0.5f);
  // Sample 1023 is the last of the block, so the level is held to the end of the period and not
  // just written at its start.
  EXPECT_EQ(m->Sample(5, 1023), 0.5f);
  for (int n = 1; n <= 16; ++n) {
    if (n == 5) continue;
    EXPECT_EQ(m->Sample(n, 0), -7.0f) << "output " << n << " is not written";
  }
  ASSERT_EQ(m->sleepClocks.size(), 1u);

  // Idle: nothing written, no second sleep request.
  m->FillBuffer(5, -7.0f);
  m->RunBlocks(3);
  EXPECT_EQ(m->Sample(5, 0), -7.0f);
  EXPECT_EQ(m->sleepClocks.size(), 1u);
}

// A store event starts a writing period even when no level differs. Here only the limits change,
// so there is no status and no output, yet the period must still run out and ask for sleep once.
TEST_F(MultiLevelsAudio, EventWithoutChangeStillEndsWithOneSleep) {
  auto m = Audio();
  float levels[16] = {};
  for (int n = 1; n <= 16; ++n) m->FillBuffer(n, -7.0f);
  // The limits (characters 80-89) never reach an output.
  m->SetText(kStore, StoreText(levels, -0.75f, 0.25f));
  m->RunBlocks(2);
  EXPECT_TRUE(m->statuses.empty());
  for (int n = 1; n <= 16; ++n) EXPECT_EQ(m->Sample(n, 0), -7.0f);
  EXPECT_EQ(m->sleepClocks.size(), 1u);
}

TEST_F(MultiLevelsAudio, SecondEventInAPeriodRestartsItAndAnnouncesAgain) {
  InstanceOptions options;
  options.panel = false;
  options.initialStatusEvents = false;
  // With a block of 64 samples the period is 64 as well, short enough to place a second event
  // inside it by calling Process with part lengths.
  options.blockSize = 64;
  Instance m(*lib_, options);
  m.Startup();
  float levels[16] = {};
  levels[0] = 0.25f;
  m.SetText(kStore, StoreText(levels));
  m.NewBuffer();
  m.Process(40);  // countdown 64 -> 24
  levels[1] = -0.5f;
  m.SetText(kStore, StoreText(levels));
  m.Process(40);  // restarted: 64 -> 24
  // 80 samples have passed by now. Without the restart at sample 40 the first period would have
  // ended at 64 and a sleep request would be recorded here.
  EXPECT_TRUE(m.sleepClocks.empty());
  // One status comes from the first event and two from the second. Level 1 did not change between
  // the two texts, but it is compared with its settled level of 0.0, which is not replaced until a
  // period ends.
  ASSERT_EQ(m.statuses.size(), 3u);
  EXPECT_EQ(m.statuses[0].pin, 1);
  EXPECT_EQ(m.statuses[1].pin, 1) << "still differs from its settled level";
  EXPECT_EQ(m.statuses[2].pin, 2);
  EXPECT_EQ(m.statuses[1].clock, 40u);
  // 24 samples of the restarted period are left, so these 30 carry it past its end and bring the
  // single sleep request.
  m.Process(30);
  ASSERT_EQ(m.sleepClocks.size(), 1u);
  EXPECT_EQ(m.Sample(1, 79), 0.25f);
  EXPECT_EQ(m.Sample(2, 79), -0.5f);
}

// Comparing the new text with the settled levels alone would find no difference when the level
// returns to 0.0, and would leave 0.75 in the output. The return has to count as a change while
// the period is still running.
TEST_F(MultiLevelsAudio, LevelThatReturnsWithinAPeriodIsWrittenBackAndAnnounced) {
  InstanceOptions options;
  options.panel = false;
  options.initialStatusEvents = false;
  options.blockSize = 64;
  Instance m(*lib_, options);
  m.Startup();
  float levels[16] = {};
  levels[2] = 0.75f;
  m.SetText(kStore, StoreText(levels));
  m.NewBuffer();
  m.Process(32);
  EXPECT_EQ(m.Sample(3, 0), 0.75f);
  levels[2] = 0.0f;  // back to its settled value within the same period
  m.SetText(kStore, StoreText(levels));
  m.Process(32);
  ASSERT_EQ(m.StatusesOf(3).size(), 2u) << "the return is announced";
  EXPECT_EQ(m.Sample(3, 32), 0.0f);
  EXPECT_EQ(m.Sample(3, 63), 0.0f) << "the output does not keep the value its level no longer has";
  // The second event restarted the count at sample 32, so 32 of its 64 samples remain, and this
  // call runs it out. Both events together give one sleep request.
  m.Process(64);
  EXPECT_EQ(m.sleepClocks.size(), 1u);
  // After sleeping, an unchanged store writes nothing.
  m.FillBuffer(3, -7.0f);
  // The period has ended and 0.0 is the settled level again, so the same text now brings neither a
  // write nor a third status.
  m.SetText(kStore, StoreText(levels));
  m.RunBlock();
  EXPECT_EQ(m.Sample(3, 0), -7.0f);
  EXPECT_EQ(m.StatusesOf(3).size(), 2u);
}

TEST_F(MultiLevelsAudio, BitPatternsReachTheOutputsUnchanged) {
  auto m = Audio();
  float levels[16] = {};
  // -0.0 equals 0.0 as a float, so the module must compare bits to notice it. The signalling NaN
  // shows that levels are passed on without arithmetic that could change their pattern.
  const uint32_t negative_zero = 0x80000000u, signalling = 0x7F800001u;
  std::memcpy(&levels[0], &negative_zero, 4);
  std::memcpy(&levels[1], &signalling, 4);
  m->SetText(kStore, StoreText(levels));
  m->RunBlock();
  EXPECT_EQ(m->SampleBits(1, 0), negative_zero) << "-0.0 differs from 0.0 bit for bit";
  EXPECT_EQ(m->SampleBits(2, 100), signalling);
  EXPECT_EQ(m->StatusesOf(1).size(), 1u);
}

TEST_F(MultiLevelsAudio, ShortAndOddStoreTexts) {
  struct Case {
    std::string text;
    uint32_t level1, level16;
  };
  float levels[16];
  for (int i = 0; i < 16; ++i) levels[i] = 0.5f;
  const std::string full = StoreText(levels);
  // In the case of 300 bytes of 0x80, each byte gives 127. The fifth byte of a word has only four
  // bits of room, so its upper bits drop out and the word is 0xFFFFFFFF. Characters after the 90th
  // play no part.
  const Case cases[] = {
      {"", 0u, 0u},
      {full.substr(0, 7), 0x3F000000u, 0u},   // one whole word, the rest missing: 0.0
      {full.substr(0, 79), 0x3F000000u, 0u},  // the last level's word is cut
      {full.substr(0, 80), 0x3F000000u, 0x3F000000u},
      {std::string(300, '\x80'), 0xFFFFFFFFu, 0xFFFFFFFFu},  // bytes of 0x80 read unsigned
  };
  for (const Case& c : cases) {
    auto m = Audio();
    float before[16];
    // Every level first settles at 0.25, so a missing word that must read as 0.0 is a real change
    // and is written. Had the levels stayed at 0.0, the short texts could not show whether missing
    // words are cleared or keep their former value. LevelStoreText::Unpack alone leaves such
    // fields untouched.
    for (int i = 0; i < 16; ++i) before[i] = 0.25f;
    m->SetText(kStore, StoreText(before));
    m->RunBlock();
    m->SetText(kStore, c.text);
    m->RunBlock();
    EXPECT_EQ(m->SampleBits(1, 0), c.level1) << c.text.size();
    EXPECT_EQ(m->SampleBits(16, 0), c.level16) << c.text.size();
  }
}

// The level module asks once, when its writing period ends, and then does nothing: no further
// request and no writes, however long the host keeps calling.
TEST_F(MultiLevelsAudio, AsksOnceAndStaysQuietPastTwoToTheThirtyOneSamples) {
  // A signed 32-bit countdown that kept falling after its period could wrap round to a positive
  // number after 2^31 samples and start writing again, which only a run of this length would
  // reveal.
  InstanceOptions options;
  options.panel = false;
  options.initialStatusEvents = false;
  options.blockSize = zqtest::kLongRunBlock;
  Instance m(*lib_, options);
  m.Startup();
  float levels[16] = {};
  levels[3] = 0.25f;
  m.SetText(kStore, StoreText(levels));
  m.RunBlock();
  ASSERT_EQ(m.sleepClocks.size(), 1u) << "the writing period of one block ends in this call";
  EXPECT_EQ(m.Sample(4, zqtest::kLongRunBlock - 1), 0.25f);
  // Overwrites the last written level, so that any later write of 0.25 would show up against -9.0.
  m.FillBuffer(4, -9.0f);
  const zqtest::LongRun run = zqtest::RunPastTwoToTheThirtyOneSamples(m);
  EXPECT_EQ(run.requests, 0);
  EXPECT_EQ(m.Sample(4, 0), -9.0f) << "nothing written";
  // The next store event starts a new period, which ends with one request again.
  levels[3] = 0.5f;
  // Drops the request recorded for the first period, so the count of one below belongs to the new
  // period alone.
  m.ClearRecords();
  m.SetText(kStore, StoreText(levels));
  m.RunBlock();
  EXPECT_EQ(m.sleepClocks.size(), 1u);
  EXPECT_EQ(m.Sample(4, 0), 0.5f);
}

}  // namespace
