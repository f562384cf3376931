// The scaffold's helpers on their own: pins bound to array elements, numbered pin names and number
// lists, the description's flags, the library's sample-rate values, update modes and the sleep
// countdown.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/module_base.h"
#include "common/number_list.h"
#include "common/numbered_names.h"
#include "common/pin_binding.h"
#include "common/sample_rate.h"
#include "common/signal.h"
#include "common/sleep_countdown.h"
#include "common/update_mode.h"

namespace {

// Checks each helper on objects built in the test itself, with no host or built library, against
// constants worked out beforehand. Voice and Fixture exist only to give the binding test members
// whose addresses it can compare. Results are compared as bit patterns where ordinary equality
// would hide a difference, as with NaN payloads and the sign of zero. The tests keep their state
// local except the sample-rate one, which writes to the object shared by the whole process and
// leaves 88200 Hz in it.
struct Voice {
  int16_t active = 0;
  float* level = nullptr;
};
// Three lines and two voices, so element 3 of lines_ and element 2 of voices_ are the first ones
// past each array.
struct Fixture {
  float* lines_[3] = {};
  int16_t mode_ = 0;
  Voice voices_[2];
};

TEST(ScaffoldPins, ElementRowsDescribeTheirOwnElement) {
  // Rows 2 and 3 bind elements 2 and 1 in that order, so a lookup that took the row number for the
  // element number would fail.
  const zq::BoundPin<Fixture> pins[] = {
      zq::Bind<DT_CHOICE, &Fixture::mode_>("Mode", DR_INPUT, "1", "A,B", IO_HOST_OPTION),
      zq::BindElement<DT_FSAMPLE, &Fixture::lines_>(0, "Line:1", DR_INPUT, "0", "1,0,1,0"),
      zq::BindElement<DT_FSAMPLE, &Fixture::lines_>(2, "Line:3", DR_OUT, "", ""),
      zq::BindElement<DT_FSAMPLE, &Fixture::lines_>(1, "Line:2", DR_OUT, "", ""),
      zq::BindElement<DT_FSAMPLE, &Fixture::lines_>(3, "Past the array", DR_OUT, "", ""),
      zq::BindElementField<DT_CHOICE, &Fixture::voices_, &Voice::active>(1, "Voice 2 Active", DR_OUT, "0", ""),
      zq::BindElementField<DT_FSAMPLE, &Fixture::voices_, &Voice::level>(0, "Voice 1 Level", DR_OUT, "", ""),
      zq::BindElementField<DT_FSAMPLE, &Fixture::voices_, &Voice::level>(2, "Past the voices", DR_OUT, "", ""),
  };
  Fixture f;
  // Runs parallel to pins. The two rows bound past their arrays are still described, with their
  // names, but their address must be null.
  const void* want[] = {&f.mode_, &f.lines_[0],         &f.lines_[2],        &f.lines_[1],
                        nullptr,  &f.voices_[1].active, &f.voices_[0].level, nullptr};
  for (int32_t i = 0; i < 8; ++i) {
    SEPinProperties p;
    // Garbage first, so that a null valueAddress can only come from the helper writing it. The
    // ASSERT below then stops the test before pinName is read from a record that was not filled.
    std::memset(&p, 0xAB, sizeof p);
    ASSERT_TRUE(zq::DescribeBound(pins, f, i, &p)) << i;
    EXPECT_EQ(p.valueAddress, want[i]) << i;
    EXPECT_STREQ(p.pinName, pins[i].row.name);
  }
  SEPinProperties p;
  ASSERT_TRUE(zq::DescribeBound(pins, f, 1, &p));
  EXPECT_EQ(p.direction, DR_INPUT);
  EXPECT_EQ(p.pinType, DT_FSAMPLE);
  EXPECT_STREQ(p.defaultText, "0");
  EXPECT_STREQ(p.extraText, "1,0,1,0");
  EXPECT_EQ(p.flags, 0);
  ASSERT_TRUE(zq::DescribeBound(pins, f, 0, &p));
  EXPECT_EQ(p.flags, IO_HOST_OPTION);
  // With eight rows, 8 is the first index refused. The last check passes the row count explicitly
  // and gives a valid index, so only the null record can cause the refusal.
  EXPECT_FALSE(zq::DescribeBound(pins, f, 8, &p));
  EXPECT_FALSE(zq::DescribeBound(pins, f, -1, &p));
  EXPECT_FALSE(zq::DescribeBound(&pins[0], 8, f, 0, nullptr));
}

TEST(ScaffoldPins, NumberedNamesInFrontBehindAndCut) {
  const zq::NumberedNames<16, 24> levels("Level ", 1, "");
  const zq::NumberedNames<16, 24> names("", 1, ": Level Name");
  // Eight bytes hold the seven characters of "Switch " and the terminator, so no digit fits:
  // neither the 9 of element 0 nor the 12 of element 3.
  const zq::NumberedNames<4, 8> cut("Switch ", 9, "");
  EXPECT_STREQ(levels[0], "Level 1");
  EXPECT_STREQ(levels[15], "Level 16");
  EXPECT_STREQ(names[8], "9: Level Name");
  EXPECT_STREQ(names[15], "16: Level Name");
  EXPECT_STREQ(cut[0], "Switch ");  // "Switch 9" needs 9 bytes: cut, terminated
  EXPECT_STREQ(cut[3], "Switch ");
}

uint32_t Bits(float f) { return zq::FloatBits(f); }

// Worked values the modules rely on, written out as constants.
TEST(ScaffoldPins, NumberListsFromTheirFirstNumber) {
  const zq::NumberListText<12> from_one;
  EXPECT_STREQ(from_one.text(), "1=1,2,3,4,5,6,7,8,9,10,11,12");
  // The first template argument is the last number, not a count: 3 from 0 gives four items. Only
  // the first item carries "=value".
  const zq::NumberListText<3, 0> from_zero("OFF=-1,");
  EXPECT_STREQ(from_zero.text(), "OFF=-1,0=0,1,2,3");
  const zq::NumberListText<1000, 998> one_item_each("Off,");
  EXPECT_STREQ(one_item_each.text(), "Off,998=998,999,1000");
}

// The host's record as the host hands it over: flag bits of its own in both fields.
TEST(ScaffoldDescription, FlagsKeptAddedOrReplaced) {
  struct Case {
    zq::Description description;
    int32_t module_flags, panel_flags;
  } cases[] = {
      {{"N", "I", "A"}, 0x1001, 0x2002},
      {{"N", "I", "A", kInterfaceVersion, zq::AddFlags(0x40)}, 0x1041, 0x2002},
      {{"N", "I", "A", kInterfaceVersionOld, zq::ReplaceFlags(0x240), zq::ReplaceFlags(0x180)}, 0x240, 0x180},
      {{"N", "I", "A", kInterfaceVersion, {}, zq::ReplaceFlags(0)}, 0x1001, 0},
  };
  // Each case starts from the host's 0x1001 and 0x2002. Adding 0x40 gives 0x1041, replacing
  // discards the host's bits, and ReplaceFlags(0) clears the field where an empty setting keeps
  // it.
  for (const Case& c : cases) {
    ModuleDescription d;
    std::memset(&d, 0, sizeof d);
    d.moduleFlags = 0x1001;
    d.panelFlags = 0x2002;
    zq::FillDescription(c.description, &d);
    EXPECT_STREQ(d.moduleName, "N");
    EXPECT_STREQ(d.moduleId, "I");
    EXPECT_STREQ(d.aboutText, "A");
    EXPECT_EQ(d.interfaceVersion, c.description.interface_version);
    EXPECT_EQ(d.moduleFlags, c.module_flags);
    EXPECT_EQ(d.panelFlags, c.panel_flags);
  }
}

TEST(ScaffoldSampleRate, DerivedValuesAtKnownRates) {
  zq::SampleRateValues v;  // before any Startup: the kit's 44100 Hz
  EXPECT_EQ(v.rate(), 44100.0f);
  EXPECT_EQ(v.per_centisecond(), 441.0f);
  EXPECT_EQ(v.times_ten(), 441000.0f);
  EXPECT_EQ(Bits(v.per_millisecond()), 0x42306666u);                   // 44.0999985, the float nearest 44.1
  // 150 times 44.0999985 is about 6614.9998, which the cast truncates. The double literal matters:
  // the same product rounded to float would be 6615.
  EXPECT_EQ(static_cast<int32_t>(150.0 * v.per_millisecond()), 6614);  // not 6615
  EXPECT_EQ(v.per_minute(), 2646000.0);
  EXPECT_EQ(v.gate_rate_factor(), 2646.0f);

  v.Write(48000.0f);
  EXPECT_EQ(v.rate(), 48000.0f);
  EXPECT_EQ(v.per_centisecond(), 480.0f);
  EXPECT_EQ(static_cast<int32_t>(150.0 * v.per_millisecond()), 7200);
  EXPECT_EQ(v.per_minute(), 2880000.0);

  // Both writes go through separate calls, so reading 88200 back shows they reach one shared
  // object.
  zq::ProcessSampleRate().Write(96000.0f);
  zq::ProcessSampleRate().Write(88200.0f);  // the last Startup wins
  EXPECT_EQ(zq::ProcessSampleRate().rate(), 88200.0f);
  EXPECT_EQ(&zq::ProcessSampleRate(), &zq::ProcessSampleRate());
}

// Every slot of the run holds the pattern (a signalling NaN's payload included), none beyond it.
TEST(ScaffoldSignal, FillBitsCoversTheRunExactly) {
  // The quiet bit, 0x00400000, is clear. A copy that treated the slots as float values could set
  // it and change the pattern.
  const uint32_t pattern = 0x7F80ABCDu;
  // Lengths on both sides of 64 and 128 catch errors at block edges, and 0 must write nothing.
  for (int32_t count : {0, 1, 63, 64, 65, 127, 128, 129, 1000, 65536}) {
    // Eight extra slots leave four guards before the run and four after it.
    std::vector<uint32_t> slots(static_cast<size_t>(count) + 8, 0x12345678u);
    zq::FillBits(reinterpret_cast<float*>(slots.data() + 4), count, pattern);
    for (size_t i = 0; i < slots.size(); ++i) {
      const bool inside = i >= 4 && i < static_cast<size_t>(count) + 4;
      ASSERT_EQ(slots[i], inside ? pattern : 0x12345678u) << count << " slot " << i;
    }
  }
}

uint64_t DoubleBits(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

TEST(ScaffoldSignal, WholeRoundingTiesToEvenAtEveryMagnitude) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Values beyond 2^31 and 2^32 rule out a detour through a 32-bit integer. From 2^52
  // (4503599627370496) upwards a double has no fraction, so the input must come back unchanged.
  const double cases[][2] = {
      {0.5, 0.0},
      {1.5, 2.0},
      {2.5, 2.0},
      {-2.5, -2.0},
      {-3.5, -4.0},
      {-0.7, -1.0},
      {-0.5, 0.0},  // a negative value rounding to zero gives +0.0
      {-0.3, 0.0},
      {-0.0, -0.0},  // a zero keeps its sign
      {2147483647.5, 2147483648.0},
      {-2147483648.5, -2147483648.0},
      {4294967296.5, 4294967296.0},
      {4294967297.5, 4294967298.0},
      {4503599627370495.5, 4503599627370496.0},
      {-4503599627370494.5, -4503599627370494.0},
      {4503599627370497.0, 4503599627370497.0},
      {1e300, 1e300},
      {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()},
  };
  // Bits, because == takes +0.0 and -0.0 as equal and a NaN as unequal even to itself.
  for (const auto& c : cases) EXPECT_EQ(DoubleBits(zq::RoundTiesEvenWhole(c[0])), DoubleBits(c[1])) << c[0];
  EXPECT_EQ(DoubleBits(zq::RoundTiesEvenWhole(nan)), DoubleBits(nan));
}

TEST(ScaffoldUpdates, OnceIsUsedUpEveryCallStays) {
  zq::UpdateMode mode = zq::UpdateMode::kNone;
  EXPECT_FALSE(zq::TakeUpdate(mode));
  // TakeUpdate changes the mode it is given: a single update is spent by the first call, while
  // kEveryCall survives each one.
  mode = zq::UpdateAfterEvent(false);
  EXPECT_TRUE(zq::TakeUpdate(mode));
  EXPECT_FALSE(zq::TakeUpdate(mode));
  mode = zq::UpdateAfterEvent(true);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(zq::TakeUpdate(mode));
  EXPECT_EQ(mode, zq::UpdateMode::kEveryCall);
}

TEST(ScaffoldSleep, CountdownRunsOutOnceAndStaysOut) {
  zq::SleepCountdown c;
  EXPECT_TRUE(c.RunOut()) << "a countdown never started has run out";
  // 1025 less 1024 leaves 1, a call of no samples leaves it there, and the last sample brings it
  // to 0, which already counts as run out.
  c.Restart(1025);
  EXPECT_FALSE(c.CountDown(1024));
  EXPECT_FALSE(c.CountDown(0));
  EXPECT_TRUE(c.CountDown(1));
  // Any number of further samples, also past 2^31 of them, keeps it out.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(c.CountDown(INT32_MAX));
  EXPECT_EQ(c.remaining(), 0);
  c.Restart(10);
  EXPECT_FALSE(c.RunOut());
  c.Expire();
  EXPECT_TRUE(c.RunOut());
}

}  // namespace
