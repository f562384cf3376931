// ZQ_GUI_Panel_Toggle4 through the test host: switch values to A/B pins, write order, start-up write.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "module_test.h"

namespace {

using zqhost::Instance;

// Drives a module of four panel switches through the test host and compares the pin writes it
// makes with exact, ordered lists. SwitchPin and ExpectedWrites produce those lists, while Bits
// turns floats into the 32-bit patterns the pins carry, so that NaNs can be compared too. Tests of
// the writes start the audio side, then the panel, and clear the host's records just before the
// step they measure.
int32_t Bits(float f) {
  int32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}
// Each switch owns five pins in a row, the switch itself first, so n from 0 to 3 gives pins 0, 5,
// 10 and 15.
int32_t SwitchPin(int32_t n) { return 5 * n; }

// Instances are locals of the test bodies, so they are destroyed before the library held here.
class PanelToggle : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_GUI_Panel_Toggle4"); }
  std::unique_ptr<zqhost::Library> lib_;
};

// The four A/B writes of one switch: (pin, value) in the order they must come.
std::vector<std::pair<int32_t, int32_t>> ExpectedWrites(int32_t p, bool b) {
  // A is the inverse of B, and both A pins come before both B pins. For p = 5 and b true the list
  // is (6, 0), (8, 0), (7, 1), (9, 1).
  const int32_t a = b ? 0 : 1, bv = b ? 1 : 0;
  return {{p + 1, a}, {p + 3, a}, {p + 2, bv}, {p + 4, bv}};
}

TEST_F(PanelToggle, DescriptionAndPins) {
  ModuleDescription d;
  // The fill pattern shows which fields the module leaves alone: both flag fields must still read
  // 0xCDCDCDCD after the call.
  std::memset(&d, 0xCD, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_GUI_Panel_Toggle4");
  EXPECT_STREQ(d.moduleId, "GUI_Panel_Toggle_4_ZQ2010");
  // rfind from position 0 can match only at the start, so this checks a prefix and leaves the rest
  // of the text open.
  EXPECT_EQ(std::string(d.aboutText).rfind("GUI Panel Toggle\nVer:2.90\n", 0), 0u);
  EXPECT_EQ(d.interfaceVersion, 2240);
  EXPECT_EQ(static_cast<uint32_t>(d.moduleFlags), 0xCDCDCDCDu);
  EXPECT_EQ(static_cast<uint32_t>(d.panelFlags), 0xCDCDCDCDu);

  Instance m(*lib_);
  const auto& pins = m.pins();
  ASSERT_EQ(pins.size(), 20u);
  for (int32_t n = 0; n < 4; ++n) {
    const std::string k = std::to_string(n + 1);
    const int32_t p = SwitchPin(n);
    struct Row {
      int32_t pin;
      std::string name;
      int32_t dir, type, flags;
    };
    const Row rows[] = {
        {p, k + " Switch (Animation)", DR_INPUT, DT_REAL, 0x10400},
        {p + 1, "A Controls on Parent " + k, DR_OUT, DT_SWITCH, 0x400},
        {p + 2, "B Controls on Parent " + k, DR_OUT, DT_SWITCH, 0x400},
        {p + 3, "A Controls on Parent " + k, DR_INPUT, DT_SWITCH, 0x400},
        {p + 4, "B Controls on Parent " + k, DR_INPUT, DT_SWITCH, 0x400},
    };
    for (const Row& r : rows) {
      EXPECT_EQ(pins[r.pin].name, r.name);
      EXPECT_EQ(pins[r.pin].direction, r.dir) << r.pin;
      EXPECT_EQ(pins[r.pin].type, r.type) << r.pin;
      EXPECT_EQ(pins[r.pin].flags, r.flags) << r.pin;
      EXPECT_EQ(pins[r.pin].defaultText, "") << r.pin;
      EXPECT_EQ(pins[r.pin].extraText, "") << r.pin;
      EXPECT_EQ(pins[r.pin].valueAddress, nullptr) << r.pin;
    }
  }
}

TEST_F(PanelToggle, SwitchValuesDriveAAndBInOrder) {
  Instance m(*lib_);
  m.Startup();
  m.PanelStartup();
  struct Case {
    float value;
    bool b;
  };
  // The limit is 0.5 inclusive, and 0.49999997f is the float just below it. NaN must count as off,
  // which a test written as "not below 0.5" would get wrong. Neighbouring cases such as 0.49 and
  // 0.0 give the same A and B, yet all four writes are expected again.
  const Case cases[] = {
      {0.5f, true},
      {0.49f, false},
      {0.0f, false},
      {1.0f, true},
      {-3.0f, false},
      {std::numeric_limits<float>::quiet_NaN(), false},
      {std::numeric_limits<float>::infinity(), true},
      {0.49999997f, false},
  };
  for (int32_t n = 0; n < 4; ++n) {
    for (const Case& c : cases) {
      m.ClearRecords();
      m.SetPanelValue(SwitchPin(n), Bits(c.value));
      const auto expected = ExpectedWrites(SwitchPin(n), c.b);
      // Stops the test on a wrong count, because the loop below indexes the records by the
      // expected size.
      ASSERT_EQ(m.panelPinWrites.size(), expected.size()) << n << " " << c.value;
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(m.panelPinWrites[i].request, PR_SET_PIN_VALUE);
        EXPECT_EQ(m.panelPinWrites[i].pin, expected[i].first) << n << " " << c.value << " " << i;
        EXPECT_EQ(m.panelPinWrites[i].value, expected[i].second) << n << " " << c.value << " " << i;
      }
      // Compared as bits, since a NaN never equals itself as a float.
      EXPECT_EQ(m.PanelValue(SwitchPin(n)), Bits(c.value)) << "the switch itself is left alone";
    }
  }
}

TEST_F(PanelToggle, WritesToTheAAndBPinsNeverChangeASwitch) {
  Instance m(*lib_);
  m.Startup();
  m.PanelStartup();
  m.ClearRecords();
  for (int32_t pin = 0; pin < 20; ++pin) {
    // Skips the switches at 0, 5, 10 and 15; the other 16 pins each get a 1 and then a 0.
    if (pin % 5 == 0) continue;
    m.SetPanelValue(pin, 1);
    m.SetPanelValue(pin, 0);
  }
  EXPECT_TRUE(m.panelPinWrites.empty());
}

TEST_F(PanelToggle, StartupWritesEachSwitchAwayAndBackThenApplies) {
  // Stored switch values, as bit patterns, and whether B comes out true. NaNs, with a payload or
  // signalling, must come back bit for bit through the float argument.
  struct Stored {
    int32_t bits[4];
    bool b[4];
  };
  // The first set has a quiet NaN with a payload, the second two signalling NaNs and negative
  // zero. Copying through a float operation could quiet a signalling NaN and change its bits.
  const Stored sets[] = {
      {{Bits(1.0f), Bits(0.0f), 0x7FC01234, Bits(0.5f)}, {true, false, false, true}},
      {{static_cast<int32_t>(0xFF800001u), 0x7F812345, static_cast<int32_t>(0x80000000u), Bits(0.49f)},
       {false, false, false, false}},
  };
  for (const Stored& set : sets) {
    Instance m(*lib_);
    m.Startup();
    for (int32_t n = 0; n < 4; ++n) m.SetPanelValue(SwitchPin(n), set.bits[n], false);
    m.ClearRecords();
    m.PanelStartup();

    std::vector<std::pair<int32_t, int32_t>> expected;
    for (int32_t n = 0; n < 4; ++n) {
      // 1.1 differs from every stored value here, so writing the stored one back is always a
      // change. The step away brings no A or B writes of its own, although 1.1 is above the limit.
      // Each switch finishes its six writes before the next begins, 24 in all.
      expected.push_back({SwitchPin(n), 0x3F8CCCCD});  // 1.1
      expected.push_back({SwitchPin(n), set.bits[n]});
      for (const auto& w : ExpectedWrites(SwitchPin(n), set.b[n])) expected.push_back(w);
    }
    ASSERT_EQ(m.panelPinWrites.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(m.panelPinWrites[i].pin, expected[i].first) << i;
      EXPECT_EQ(m.panelPinWrites[i].value, expected[i].second) << std::hex << set.bits[0] << " " << i;
    }
    for (int32_t n = 0; n < 4; ++n) EXPECT_EQ(m.PanelValue(SwitchPin(n)), set.bits[n]);
    // A later change applies once more, normally.
    m.ClearRecords();
    // Four writes rather than six: the move away and back belongs to start-up alone.
    m.SetPanelValue(SwitchPin(0), Bits(0.2f));
    EXPECT_EQ(m.panelPinWrites.size(), 4u);
  }
}

TEST_F(PanelToggle, AudioSideSleepsAndPanelSendsItsRequestOnDestruction) {
  Instance m(*lib_);
  m.Startup();
  m.PanelStartup();
  m.RunBlocks(3);
  EXPECT_EQ(m.sleepClocks.size(), 3u);
  // Checked before Shutdown as well, so that the single request seen afterwards is tied to the
  // shutdown.
  EXPECT_EQ(m.panelRequests[22], 0);
  m.Shutdown();
  EXPECT_EQ(m.panelRequests[22], 1);
}

// The audio side asks to sleep on every call, however long the host keeps calling.
TEST_F(PanelToggle, SleepRequestsGoOnPastTwoToTheThirtyOneSamples) {
  zqhost::InstanceOptions o;
  // Only the audio side is under test, so no panel is made and PanelStartup is not called.
  o.panel = false;
  o.blockSize = zqtest::kLongRunBlock;
  Instance m(*lib_, o);
  m.Startup();
  const zqtest::LongRun run = zqtest::RunPastTwoToTheThirtyOneSamples(m);
  // Comparing with the number of calls catches even one call without a request, for example after
  // a signed 32-bit sample count has overflowed.
  EXPECT_EQ(run.callsAsking, run.calls);
}

}  // namespace
