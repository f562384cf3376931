// ZQ_Multi_Sampling_Control_SYS2 through the test host, with hand-built instrument blocks.
#include <cmath>
#include <cstring>
#include <string>

#include "control_fixture.h"
#include "host/choice_list.h"

namespace {

using namespace ctl;
using zqhost::Instance;

// Shared fixture: the library is loaded afresh for each test, and one instrument block backs the
// instruments that Zone and KeyMap build. The module is given the address of that block, so a test
// can refill block_ while a Rig is running and the module will see the new bytes. Two rigs built
// through these helpers in one test would share the same block.
class Control : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_Multi_Sampling_Control_SYS2"); }
  // The header is filled before the Rig is built, because the rig already runs the configuration
  // while it is being set up. The options are taken by value: an instrument address set by the
  // caller is replaced by block_, while other options such as connected sends pass through
  // unchanged.
  std::unique_ptr<Rig> Zone(const ZoneFields& fields, RigOptions o = RigOptions()) {
    FillZone(block_.get(), fields);
    o.instrument = block_.get();
    return std::make_unique<Rig>(*lib_, o);
  }
  std::unique_ptr<Rig> KeyMap(const KeyMapFields& fields, RigOptions o = RigOptions()) {
    FillKeyMap(block_.get(), fields);
    o.instrument = block_.get();
    return std::make_unique<Rig>(*lib_, o);
  }
  std::unique_ptr<zqhost::Library> lib_;
  // Must outlive the rigs that point into it. Rigs are locals or unique_ptrs inside a test body,
  // so they are gone before the fixture and this block are destroyed.
  std::unique_ptr<inst::InstrumentBlock> block_ = NewBlock();
};

// ---- Description and pins ----

TEST_F(Control, Description) {
  ModuleDescription d;
  // Cleared first so that a field the library leaves alone compares as zero or null instead of as
  // an indeterminate value.
  std::memset(&d, 0, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_Multi_Sampling_Control_SYS2");
  EXPECT_STREQ(d.moduleId, "Multi_Sample_Control_SYS2_ZQ2008");
  EXPECT_STREQ(
      d.aboutText,
      "Multi-Sampling Multi-Layer Control SYSTEM_2\nVer:2.90\n\nAllows Multi-sampling control with ZQ_Sample players");
  EXPECT_EQ(d.moduleFlags, 0);
  EXPECT_EQ(d.panelFlags, 0);
  EXPECT_EQ(d.interfaceVersion, 2240);
}

TEST_F(Control, PinTable) {
  Instance m(*lib_);
  const auto& pins = m.pins();
  // An ASSERT, not an EXPECT: the rows and the layer loop below index pins by fixed numbers up to
  // 40, which would run off a shorter list.
  ASSERT_EQ(pins.size(), 41u);
  struct Row {
    int32_t index;
    const char* name;
    int32_t direction, type;
    const char* def;
    const char* list;
    int32_t flags;
  };
  // The rows leave out pins 4 and 5, the two semitone lists with their long generated texts, which
  // SemitoneLists checks by name. Pins 16 to 30 and 35 to 40 repeat by layer and are checked by
  // the loop further down.
  const Row rows[] = {
      {0, "< ZQ_Instrument Link", DR_INPUT, DT_FSAMPLE, "", "", 0},
      {1, "< ZQ_Instrument Layer Mode", DR_INPUT, DT_CHOICE, "0",
       "Instrument=-1,Vel Switch,Vel Mixing A=3,Vel Mixing B=1,Overlay=2", 0},
      {2, "< ZQ_USER_Multi_Sampling Link", DR_INPUT, DT_FSAMPLE, "", "", 0},
      {3, "Multi Sampling Parameters", DR_INPUT, DT_CHOICE, "", "User,Instrument", 0},
      {6, "Midi_to_CV:Gate", DR_INPUT, DT_FSAMPLE, "", "", 0},
      {7, "Pitch", DR_INPUT, DT_FSAMPLE, "", "", 0},
      {8, "Velocity (Layer Switch/Mix)", DR_INPUT, DT_FSAMPLE, "", "", 0},
      {9, "Velocity affects Volume?", DR_INPUT, DT_CHOICE, "0", "OFF,ON", 0},
      {10, "Pitch/Root Offset:Out", DR_OUT, DT_FSAMPLE, "", "", 0},
      {11, "Primary Active", DR_OUT, DT_CHOICE, "1", "OFF,ON", 0},
      {12, "Primary Sample #", DR_OUT, DT_CHOICE, "", "", IO_HOST_OPTION},
      {13, "Primary Root Pitch Adjust", DR_OUT, DT_FSAMPLE, "", "", 0},
      {14, "Primary Level", DR_OUT, DT_FSAMPLE, "", "", 0},
      {15, "Primary Pan/Balance", DR_OUT, DT_FSAMPLE, "", "", 0},
      {31, "Active", DR_INPUT, DT_CHOICE, "0", "OFF,ON", 0},
      {32, "FX Send Levels Active?", DR_INPUT, DT_CHOICE, "0", "OFF,ON", 0},
      {33, "Primary FX Send Lev:A", DR_OUT, DT_FSAMPLE, "", "", 0},
      {34, "Primary FX Send Lev:B", DR_OUT, DT_FSAMPLE, "", "", 0},
  };
  for (const Row& r : rows) {
    const auto& p = pins[static_cast<size_t>(r.index)];
    EXPECT_EQ(p.name, r.name) << r.index;
    EXPECT_EQ(p.direction, r.direction) << r.index;
    EXPECT_EQ(p.type, r.type) << r.index;
    EXPECT_EQ(p.defaultText, r.def) << r.index;
    EXPECT_EQ(p.extraText, r.list) << r.index;
    EXPECT_EQ(p.flags, r.flags) << r.index;
  }
  // Layers 2 to 4 repeat the Layer 2 rows under their own number; so do their effect sends.
  for (int32_t layer = 2; layer <= 4; ++layer) {
    const std::string n = "Layer " + std::to_string(layer) + " ";
    // Five pins per layer after the Primary block at 11: Layer 2 starts at 16, Layer 3 at 21 and
    // Layer 4 at 26, ending at pin 30, just before "Active" at 31.
    const int32_t base = 11 + 5 * (layer - 1);
    const char* names[5] = {"Active", "Sample #", "Root Pitch Adjust", "Level", "Pan/Balance"};
    for (int32_t f = 0; f < 5; ++f) {
      const auto& p = pins[static_cast<size_t>(base + f)];
      EXPECT_EQ(p.name, n + names[f]);
      EXPECT_EQ(p.direction, DR_OUT);
      EXPECT_EQ(p.type, f < 2 ? DT_CHOICE : DT_FSAMPLE);
      // The further layers default to OFF, while "Primary Active" defaults to ON. This matches the
      // idle state, in which the Primary alone is reported active.
      EXPECT_EQ(p.defaultText, f == 0 ? "0" : "");
      EXPECT_EQ(p.extraText, f == 0 ? "OFF,ON" : "");
      EXPECT_EQ(p.flags, f == 1 ? IO_HOST_OPTION : 0);
    }
    // Effect sends come in pairs from pin 33: Layer 2 has 35 and 36, Layer 4 has 39 and 40, the
    // last pins of the module.
    EXPECT_EQ(pins[static_cast<size_t>(33 + 2 * (layer - 1))].name, n + "FX Send Lev:A");
    EXPECT_EQ(pins[static_cast<size_t>(34 + 2 * (layer - 1))].name, n + "FX Send Lev:B");
  }
  for (const auto& p : pins) EXPECT_NE(p.valueAddress, nullptr) << p.index;
}

TEST_F(Control, SemitoneLists) {
  Instance m(*lib_);
  EXPECT_EQ(m.pins()[kTranspose].name, "Pitch Transpose (semi)");
  EXPECT_EQ(m.pins()[kNoteShift].name, "Note Shift (semi)");
  for (int32_t pin : {kTranspose, kNoteShift}) {
    const auto& p = m.pins()[static_cast<size_t>(pin)];
    EXPECT_EQ(p.direction, DR_INPUT);
    EXPECT_EQ(p.type, DT_CHOICE);
    EXPECT_EQ(p.defaultText, "0");
    EXPECT_EQ(p.flags, IO_HOST_OPTION);
    const std::string& list = p.extraText;
    // rfind with position 0 is a starts-with test. Only the first entry carries an explicit
    // "=-48"; the later entries count up by one from it, which is why the list must open exactly
    // this way.
    EXPECT_EQ(list.rfind("-48 (-4 Oct)=-48,-47,-46", 0), 0u) << list;
    const std::string tail = "+46,+47,+48 (+4 Oct)";
    // Stops the test before the subtraction below, which would wrap around as an unsigned size if
    // the list were shorter than the expected tail.
    ASSERT_GE(list.size(), tail.size());
    EXPECT_EQ(list.substr(list.size() - tail.size()), tail);
    const auto items = zqhost::ParseChoiceList(list);
    // 48 steps down, zero and 48 steps up make 97 entries, so the entry at index i has the value i
    // - 48: index 36 is -12 and index 60 is +12. Whole octaves carry an extra label.
    ASSERT_EQ(items.size(), 97u);
    for (int32_t i = 0; i < 97; ++i) EXPECT_EQ(items[static_cast<size_t>(i)].value, i - 48);
    EXPECT_EQ(items[12].name, "-36 (-3 Oct)");
    EXPECT_EQ(items[36].name, "-12 (-1 Oct)");
    EXPECT_EQ(items[47].name, "-1");
    EXPECT_EQ(items[48].name, "0");
    EXPECT_EQ(items[49].name, "+1");
    EXPECT_EQ(items[60].name, "+12 (+1 Oct)");
    EXPECT_EQ(items[84].name, "+36 (+3 Oct)");
  }
}

// ---- Idle ----

TEST_F(Control, IdleOutputs) {
  // Reaches idle in three ways: switched off from the start, switched off after a header was read,
  // and left on without a block address. The outputs must be the same in all three except for the
  // Primary sample number, which depends on whether a header was read before.
  struct Case {
    const char* what;
    bool zoneFirst;  // a zone header with firstSample 10 was read before
    bool active;
    bool linked;
  };
  const Case cases[] = {
      {"inactive, nothing read", false, false, true},
      {"inactive after a zone header", true, false, true},
      {"active, then no block address", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZoneFields fields;
    fields.firstSample = 10;
    FillZone(block_.get(), fields);
    RigOptions o;
    o.instrument = block_.get();
    // The second case has to start active, since the module must read the zone header before it is
    // switched off below. In the first case the module is inactive from the start and the header
    // is not read.
    o.active = c.zoneFirst || c.active;
    Rig r(*lib_, o);
    if (!c.linked) r.SetLink(kInstrumentLink, nullptr);
    if (!c.active) r.m.SetInt(kActive, 0);
    // Cleared after the events and before the block, so that the counts below cover this one idle
    // block and not the start-up of the rig.
    r.m.ClearRecords();
    r.m.RunBlock();
    EXPECT_EQ(r.Out(kOffsetOut), -0.5f);
    EXPECT_EQ(r.m.Sample(kOffsetOut, 1023), -0.5f);
    EXPECT_EQ(r.Out(RatePin(0)), 0.1f);
    EXPECT_EQ(r.Out(LevelPin(0)), 1.0f);
    EXPECT_EQ(r.ActiveOut(0), 1);
    for (int32_t k = 1; k < 4; ++k) EXPECT_EQ(r.ActiveOut(k), 0);
    // Idle falls back to the first sample of the last header read: 10 from the zone header, or 0
    // when none was read.
    EXPECT_EQ(r.SampleNumber(0), c.zoneFirst ? 10 : 0);
    for (int32_t pin : {RatePin(0), int32_t{kOffsetOut}, LevelPin(0), SamplePin(0), ActivePin(0), ActivePin(1),
                        ActivePin(2), ActivePin(3)})
      EXPECT_EQ(r.Announced(pin), 1) << pin;
    EXPECT_EQ(r.m.sleepClocks.size(), 1u) << "asleep once the block size has been processed";
    // Idle writes nothing else.
    r.m.FillBuffer(PanPin(0), -7.0f);
    r.m.RunBlock();
    EXPECT_EQ(r.Out(PanPin(0)), -7.0f);
  }
}

TEST_F(Control, WorkingAgainAfterIdleAnnouncesAndWritesItsOffset) {
  // The idle state announced -0.5 on "Pitch/Root Offset:Out"; when work resumes with another
  // offset, downstream modules must hear of it, and a key map must write it again.
  struct Case {
    const char* what;
    bool keyMap;
    int16_t transpose;
    bool viaLink;  // idle because the link lost its address, instead of "Active" OFF
    long double expected;
  };
  // The offset is (9 - root + transpose) / 120. For the zone with root 60 that is (9 - 60) / 120 =
  // -51/120; a key map plays from root 69, so a transpose of 5 gives (9 - 69 + 5) / 120 = -55/120.
  // The last case lands on -60/120, the idle value itself, so a comparison with the old value
  // alone would not announce it.
  const Case cases[] = {
      {"zone, Active OFF and ON", false, 0, false, -51.0L / 120},
      {"key map, Active OFF and ON", true, 5, false, -55.0L / 120},
      {"key map, link lost and back", true, 5, true, -55.0L / 120},
      {"key map at -0.5 like the idle offset", true, 0, false, -0.5L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Rig> r;
    if (c.keyMap) {
      r = KeyMap(KeyMapFields());
    } else {
      ZoneFields fields;
      fields.rootKey = 60;
      r = Zone(fields);
    }
    r->m.SetInt(kTranspose, c.transpose);
    r->Play(64, 0.5f);
    ASSERT_EQ(r->Out(kOffsetOut), static_cast<float>(c.expected));
    if (c.viaLink) {
      r->SetLink(kInstrumentLink, nullptr);
    } else {
      r->m.SetInt(kActive, 0);
    }
    r->m.RunBlock();
    ASSERT_EQ(r->Out(kOffsetOut), -0.5f);
    // From here on only the return to work is counted; the announcement that went with entering
    // idle is dropped.
    r->m.ClearRecords();
    if (c.viaLink) {
      r->SetLink(kInstrumentLink, block_.get());
    } else {
      r->m.SetInt(kActive, 1);
    }
    r->m.RunBlock();
    EXPECT_EQ(r->Out(kOffsetOut), static_cast<float>(c.expected));
    EXPECT_EQ(r->m.Sample(kOffsetOut, 1023), static_cast<float>(c.expected));
    EXPECT_EQ(r->Announced(kOffsetOut), 1);
    r->m.RunBlock();
    EXPECT_EQ(r->Announced(kOffsetOut), 1) << "once";
  }
}

TEST_F(Control, NothingIsWrittenBeforeAnEventSelectsAProcessFunction) {
  zqhost::InstanceOptions options;
  // Without the initial status events no pin change reaches the module, so no process function is
  // chosen. The marker value in the buffer must then survive two blocks, with no announcement and
  // no sleep request.
  options.initialStatusEvents = false;
  Instance m(*lib_, options);
  m.Startup();
  m.FillBuffer(kOffsetOut, -7.0f);
  m.RunBlocks(2);
  EXPECT_EQ(m.Sample(kOffsetOut, 0), -7.0f);
  EXPECT_TRUE(m.statuses.empty());
  EXPECT_TRUE(m.sleepClocks.empty());
}

// ---- Zone instruments ----

TEST_F(Control, ZoneNotesToSampleNumbersAndRates) {
  // Each case gives the rounding word, the note played, the zone expected and the resulting sample
  // number, which is firstSample plus the zone. Rounding 0 goes to the nearest zone, 1 down and 2
  // up. The key offset is held between 0 and keysPerZone x lastZone, here 3 x 4 = 12, before it is
  // divided.
  struct Case {
    int16_t rounding;
    int32_t note;
    int32_t zone;
    int32_t sample;
  };
  // firstSample 10, 3 keys per zone, zones 0..4 from root 60.
  const Case cases[] = {
      {0, 64, 1, 11},                  // key offset 4: truncate(4/3 + 0.5) = 1
      {0, 60, 0, 10}, {0, 61, 0, 10},  // 1/3 + 0.5 truncates to 0
      {0, 62, 1, 11}, {2, 61, 1, 11},  // the zone above
      {1, 61, 0, 10},                  // the zone below
      {1, 65, 1, 11}, {0, 80, 4, 14},  // key offset 20 is held at 12
      {0, 40, 0, 10},                  // below the root: key offset held at 0
      {7, 63, 3, 13},                  // any other rounding: the key offset is the zone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rounding " << c.rounding << " note " << c.note);
    ZoneFields fields;
    fields.firstSample = 10;
    fields.keysPerZone = 3;
    fields.zoneRounding = c.rounding;
    fields.lastZone = 4;
    fields.baseRate = 0.25f;
    auto r = Zone(fields);
    r->Play(c.note, 1.0f);
    EXPECT_EQ(r->SampleNumber(0), c.sample);
    EXPECT_EQ(r->Out(RatePin(0)), RefZoneRate(0.25f, 3, c.zone, c.sample));
    // Compared as bits, since a zone pan must arrive exactly as stored and not merely as an equal
    // number.
    EXPECT_EQ(r->m.SampleBits(PanPin(0), 0), zq::FloatBits(ZonePan(c.sample)));
    // The first and the last sample of the block are compared to show that the whole buffer was
    // filled, not just its start.
    EXPECT_EQ(r->m.Sample(RatePin(0), 1023), r->Out(RatePin(0)));
    EXPECT_EQ(r->Announced(SamplePin(0)), 1);
    EXPECT_EQ(r->Announced(RatePin(0)), 1);
    EXPECT_EQ(r->Announced(PanPin(0)), 1);
  }
}

TEST_F(Control, ZoneWithTwelveKeysPerZoneHasNoNoteShift) {
  ZoneFields fields;
  fields.keysPerZone = 12;
  fields.zoneRounding = 1;
  fields.rootKey = 36;
  fields.lastZone = 2;
  auto r = Zone(fields);
  // Rounding down with root 36 gives 36..47 zone 0, 48..59 zone 1 and 60..71 zone 2. The top note
  // is 35 keys above the root, and 35 / 12 = 2 still fits lastZone.
  for (int32_t note = 36; note < 72; ++note) {
    r->Play(note, 1.0f);
    EXPECT_EQ(r->SampleNumber(0), (note - 36) / 12) << note;
  }
}

TEST_F(Control, ZonePanTravelsAsItsBitPattern) {
  ZoneFields fields;
  auto r = Zone(fields);
  // A signalling NaN: all exponent bits set, the quiet bit clear and a nonzero mantissa. Loading
  // it as a float on the x87 unit would turn it into a quiet NaN with different bits, so the pan
  // has to be moved as an integer to pass this test.
  const uint32_t signalling = 0x7F800001u;
  // Stored after the rig has read the header, so the test also shows that the pan table is read
  // when the note starts and is not copied at configuration.
  zq::StoreBits(&block_->header.zone.panBySample[0], signalling);
  r->Play(60, 1.0f);
  EXPECT_EQ(r->m.SampleBits(PanPin(0), 0), signalling);
  EXPECT_EQ(r->m.SampleBits(PanPin(0), 700), signalling);
}

TEST_F(Control, PitchOffsetFromRootShiftAndTranspose) {
  // Note shift moves the root and transpose is added afterwards: offset = (9 - (root + shift) +
  // transpose) / 120. Root 60, shift -12 and transpose 5 give (9 - 48 + 5) / 120 = -34/120. A
  // shifted root outside 0..127 becomes 0, so 120 + 12 with transpose 3 gives (9 - 0 + 3) / 120.
  struct Case {
    bool keyMap;
    int16_t root, shift, transpose;
    long double expected;
  };
  const Case cases[] = {
      {false, 60, -12, 5, -34.0L / 120}, {false, 120, 12, 3, 12.0L / 120},  // root shift 132 lies outside 0..127: 0
      {false, 60, 0, 0, -51.0L / 120},   {true, 0, 0, 0, -0.5L},            // key maps play from root 69
      {true, 0, -9, 0, -51.0L / 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.root << " " << c.shift << " " << c.transpose);
    std::unique_ptr<Rig> r;
    if (c.keyMap) {
      r = KeyMap(KeyMapFields());
    } else {
      ZoneFields fields;
      fields.rootKey = c.root;
      r = Zone(fields);
    }
    r->m.SetInt(kNoteShift, c.shift);
    r->m.SetInt(kTranspose, c.transpose);
    r->m.ClearRecords();
    r->m.RunBlock();
    EXPECT_EQ(r->Out(kOffsetOut), static_cast<float>(c.expected));
    // The rig has already announced the plain offset during set-up. Only a case that changes shift
    // or transpose moves the value afterwards and so owes one more announcement.
    const int32_t changed = c.shift != 0 || c.transpose != 0 ? 1 : 0;
    EXPECT_EQ(r->Announced(kOffsetOut), changed);
    r->m.RunBlock();
    EXPECT_EQ(r->Announced(kOffsetOut), changed) << "announced only when it changes";
  }
}

TEST_F(Control, ZoneVelSwitchPicksALayerJustBelowEachWholeNumber) {
  struct Case {
    float velocity;
    int32_t layer;
  };
  // Velocity times the four layers is taken just below a whole number: 0.5 x 4 = 2 still selects
  // layer 1, while 0.26 x 4 = 1.04 also selects layer 1 because it has passed the boundary at
  // 0.25. Values above 1 stay at layer 3; negative values and NaN fall to layer 0.
  const Case cases[] = {{1.0f, 3},  {0.75f, 2}, {0.5f, 1},  {0.25f, 0}, {0.0f, 0},
                        {0.26f, 1}, {1.5f, 3},  {-0.3f, 0}, {NAN, 0}};
  ZoneFields fields;
  fields.lastZone = 4;  // five samples per layer
  fields.layerCount = 4;
  fields.layerMode = kVelSwitch;
  auto r = Zone(fields);
  for (const Case& c : cases) {
    r->Play(60, c.velocity);
    // Each velocity layer owns lastZone + 1 = 5 consecutive samples, so the root note plays sample
    // 0, 5, 10 or 15.
    EXPECT_EQ(r->SampleNumber(0), 5 * c.layer) << c.velocity;
    EXPECT_EQ(r->Out(RatePin(0)), RefZoneRate(0.1f, 1, 0, 5 * c.layer)) << c.velocity;
    EXPECT_EQ(r->ActiveOut(1), 0);
  }
}

TEST_F(Control, ZoneOverlayAndLayerCounts) {
  ZoneFields fields;
  fields.firstSample = 2;
  fields.lastZone = 9;  // stride 10
  fields.keysPerZone = 2;
  fields.layerCount = 3;
  fields.layerMode = kOverlay;
  auto r = Zone(fields);
  EXPECT_EQ(r->ActiveOut(0), 1);
  EXPECT_EQ(r->ActiveOut(1), 1);
  EXPECT_EQ(r->ActiveOut(2), 1);
  EXPECT_EQ(r->ActiveOut(3), 0);
  r->Play(64, 0.3f);  // key offset 4, zone 2
  for (int32_t k = 0; k < 4; ++k) {
    // First sample 2, plus zone 2, plus a stride of 10 per layer: 4, 14, 24 and 34. The fourth
    // layer lies beyond the layer count, yet its number, rate and pan are still written; its level
    // of 0 and its Active output keep it silent.
    const int32_t n = 2 + 2 + 10 * k;
    EXPECT_EQ(r->SampleNumber(k), n) << k;
    EXPECT_EQ(r->Announced(SamplePin(k)), 1) << k;
    EXPECT_EQ(r->Out(RatePin(k)), RefZoneRate(0.1f, 2, 2, n)) << k;
    EXPECT_EQ(r->m.SampleBits(PanPin(k), 0), zq::FloatBits(ZonePan(n))) << k;
    EXPECT_EQ(r->Out(LevelPin(k)), k < 3 ? 1.0f : 0.0f) << k;
  }

  // Layer sample numbers are held at 127.
  fields.firstSample = 100;
  FillZone(block_.get(), fields);
  // Sending the same address again is a link event, which makes the module read the changed
  // header. With first sample 100 the layers would be 100, 110, 120 and 130, and the last is held
  // at 127.
  r->SetLink(kInstrumentLink, block_.get());
  r->Play(60, 0.3f);
  EXPECT_EQ(r->SampleNumber(0), 100);
  EXPECT_EQ(r->SampleNumber(1), 110);
  EXPECT_EQ(r->SampleNumber(2), 120);
  EXPECT_EQ(r->SampleNumber(3), 127);
}

TEST_F(Control, LayerCountOneWithOverlayBehavesAsVelSwitch) {
  ZoneFields fields;
  fields.layerCount = 1;
  fields.layerMode = kOverlay;
  fields.lastZone = 3;
  auto r = Zone(fields);
  EXPECT_EQ(r->ActiveOut(0), 1);
  for (int32_t k = 1; k < 4; ++k) EXPECT_EQ(r->ActiveOut(k), 0);
  r->m.FillBuffer(RatePin(1), -7.0f);
  r->Play(61, 1.0f);
  EXPECT_EQ(r->SampleNumber(0), 1);
  EXPECT_EQ(r->Announced(SamplePin(1)), 0);
  EXPECT_EQ(r->Announced(RatePin(1)), 0);
}

TEST_F(Control, ZoneVelMixingBWeightsAreTheLevels) {
  ZoneFields fields;
  fields.lastZone = 0;
  fields.layerCount = 3;
  fields.layerMode = kVelMixingB;
  auto r = Zone(fields);
  // Three layers leave two cross-fade bands, so 0.75 x 2 = 1.5 lies halfway between Layer 2 and
  // Layer 3 and each gets 0.5. With lastZone 0 the stride is one sample, so the layer index is
  // also the sample number.
  r->Play(60, 0.75f);
  EXPECT_EQ(r->Out(LevelPin(0)), 0.0f);
  EXPECT_EQ(r->Out(LevelPin(1)), 0.5f);
  EXPECT_EQ(r->Out(LevelPin(2)), 0.5f);
  EXPECT_EQ(r->Out(LevelPin(3)), 0.0f);
  EXPECT_EQ(r->ActiveOut(0), 0);
  EXPECT_EQ(r->ActiveOut(1), 1);
  EXPECT_EQ(r->ActiveOut(2), 1);
  EXPECT_EQ(r->SampleNumber(1), 1);
  EXPECT_EQ(r->SampleNumber(2), 2);
  // The Primary has weight 0 and its sample number is not announced, whereas the level is
  // announced for all four layers, including those at 0.
  EXPECT_EQ(r->Announced(SamplePin(0)), 0);
  EXPECT_EQ(r->Announced(SamplePin(1)), 1);
  EXPECT_EQ(r->Announced(SamplePin(2)), 1);
  for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(r->Announced(LevelPin(k)), 1) << k;
}

TEST_F(Control, VelocityAffectsVolumeUsesTheCachedVelocity) {
  ZoneFields fields;
  fields.layerCount = 4;
  fields.lastZone = 0;
  fields.layerMode = kVelSwitch;
  auto r = Zone(fields);
  r->m.SetInt(kVelocityVolume, 1);
  // SetFloat sends a status event as well as a value, and the module remembers the velocity from
  // that event. Play then puts 1.0 in the velocity buffer, so the remembered value and the sample
  // at the start of the call differ on purpose.
  r->m.SetFloat(kVelocity, 0.5f);  // the event caches 0.5
  r->m.RunBlock();
  r->m.ClearRecords();
  // The layer follows the first sample of the call (1.0: layer 3), the level the cached 0.5.
  r->Play(60, 1.0f);
  EXPECT_EQ(r->SampleNumber(0), 3);
  EXPECT_EQ(r->Out(LevelPin(0)), 0.5f);
  EXPECT_EQ(r->Announced(LevelPin(0)), 1);
  // A velocity event with NaN leaves a silent, finite level.
  r->m.SetFloat(kVelocity, NAN);
  r->m.RunBlock();
  r->Play(60, 0.3f);
  // The layer still comes from the buffer: 0.3 x 4 = 1.2 gives layer 1. Only the level uses the
  // remembered velocity, which here was NaN and counts as 0.
  EXPECT_EQ(r->SampleNumber(0), 1);
  EXPECT_EQ(r->Out(LevelPin(0)), 0.0f);
}

// ---- Gate handling ----

TEST_F(Control, OnlyTheFirstSampleOfACallSeesTheGate) {
  ZoneFields fields;
  fields.lastZone = 20;
  auto r = Zone(fields);
  // A low block first, so that the later high gate is a rise against the last seen state and not a
  // gate that was already up.
  r->m.FillBuffer(kGate, 0.0f);
  r->m.RunBlock();
  r->m.FillBuffer(kPitch, PitchOfNote(65));
  // The gate rises at sample 100 and stays high to the end, but sample 0 is still low. The module
  // compares the first sample of successive calls, so this call must not start a note.
  for (int32_t i = 100; i < 1024; ++i) r->m.SetSample(kGate, i, 1.0f);
  r->m.RunBlock();
  EXPECT_EQ(r->Announced(SamplePin(0)), 0) << "a rise inside a call is not seen";
  r->m.RunBlock();  // the first sample is low again
  r->m.FillBuffer(kGate, 1.0f);
  r->m.RunBlock();
  EXPECT_EQ(r->SampleNumber(0), 5);
  r->m.RunBlock();  // still high: no new note
  EXPECT_EQ(r->Announced(SamplePin(0)), 1);
}

TEST_F(Control, GatePitchAndVelocityEventsChangeNothing) {
  ZoneFields fields;
  auto r = Zone(fields);
  // Two blocks use up the countdown left from set-up. Afterwards each block yields exactly one
  // sleep request unless something restarts the countdown, which makes the counts below
  // meaningful.
  r->m.RunBlocks(2);
  r->m.ClearRecords();
  r->m.SetFloat(kGate, 0.0f);
  r->m.SetFloat(kGate, -1.0f);
  r->m.SetFloat(kPitch, 0.3f);
  r->m.SetFloat(kVelocity, 0.2f);
  r->m.RunBlock();
  EXPECT_TRUE(r->m.statuses.empty());
  EXPECT_EQ(r->m.sleepClocks.size(), 1u) << "no event restarted the countdown";
  // A gate event above 0 runs the configuration again, which restarts the countdown.
  r->m.ClearRecords();
  r->m.SetFloat(kGate, 0.5f);
  r->m.RunBlock();
  EXPECT_EQ(r->m.sleepClocks.size(), 1u);
  r->m.SetFloat(kGate, 0.5f);
  // Half a block leaves the restarted countdown unfinished, so no new sleep request is added and
  // the count stays at the one from the previous full block.
  r->m.RunBlock(512);
  EXPECT_EQ(r->m.sleepClocks.size(), 1u);
}

TEST_F(Control, SleepsOneBlockAfterTheLastEventAndStopsTheLayerWrites) {
  ZoneFields fields;
  fields.layerCount = 2;
  fields.layerMode = kOverlay;
  auto r = Zone(fields);
  // The configuration ran one block ago: the countdown is out.
  r->m.FillBuffer(LevelPin(1), -7.0f);
  r->m.FillBuffer(RatePin(0), -7.0f);
  r->m.RunBlock();
  EXPECT_EQ(r->m.sleepClocks.size(), 1u);
  EXPECT_EQ(r->Out(LevelPin(1)), -7.0f) << "layer outputs stop once the countdown ran out";
  EXPECT_NE(r->Out(RatePin(0)), -7.0f) << "the primary rate keeps being written";
}

// After the countdown has run out, a zone instrument asks to sleep on every call, however long the
// host keeps calling; the outputs it writes unconditionally keep their values.
TEST_F(Control, SleepRequestsGoOnPastTwoToTheThirtyOneSamples) {
  RigOptions o;
  o.instance.panel = false;
  // Large blocks keep the number of calls manageable. The total passes 2^31 samples, where a
  // signed 32-bit counter that went on counting down after reaching zero would wrap and appear to
  // be running again.
  o.instance.blockSize = zqtest::kLongRunBlock;
  auto r = Zone(ZoneFields(), o);  // the configuration ran one block ago: the countdown is out
  // A marker unlike the expected offset, so that the final comparison can only succeed if the
  // module is still writing this output at the end of the run.
  r->m.FillBuffer(kOffsetOut, 9.0f);
  const zqtest::LongRun run = zqtest::RunPastTwoToTheThirtyOneSamples(r->m);
  EXPECT_EQ(run.callsAsking, run.calls) << "every call after the countdown ran out asks to sleep";
  EXPECT_FLOAT_EQ(r->m.Sample(kOffsetOut, zqtest::kLongRunBlock - 1), -PitchOfNote(60))
      << "root key 60 to 0 V, still written";
}

// ---- Key-map instruments ----

TEST_F(Control, KeyMapVelSwitchReadsTheVelocityLayer) {
  struct Case {
    int16_t layers;
    float velocity;
    int32_t layer;
  };
  // The same just-below rule as for zones, with the result held to the layers present: 0.5 x 16 =
  // 8 selects layer 7, 0.99 x 16 = 15.84 selects layer 15, and a velocity of a million is held at
  // 15.
  const Case cases[] = {
      {4, 1.0f, 3},    {4, 0.75f, 2}, {4, 0.5f, 1},     {4, 0.25f, 0}, {16, 1.0f, 15},
      {16, 0.99f, 15}, {16, 0.5f, 7}, {16, 1.0e6f, 15}, {1, 1.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layers << " layers, velocity " << c.velocity);
    KeyMapFields fields;
    fields.layerCount = c.layers;
    fields.baseRate = 0.5f;
    RigOptions o;
    // Sends are written when their outputs are connected and the "FX Send Levels Active?" switch
    // is on; both options are needed for the send checks below.
    o.sendsConnected = true;
    o.fxActive = true;
    auto r = KeyMap(fields, o);
    r->Play(72, c.velocity);
    EXPECT_EQ(r->SampleNumber(0), MapSample(c.layer, 72));
    EXPECT_EQ(r->Out(RatePin(0)), RefMapRate(0.5f, c.layer, 72));
    EXPECT_EQ(r->Out(LevelPin(0)), RefScale(MapLevel(c.layer)));
    EXPECT_EQ(r->Out(PanPin(0)), RefPan(MapPan(c.layer, 72)));
    EXPECT_EQ(r->Out(SendPin(0, 0)), RefScale(MapSendA(c.layer)));
    EXPECT_EQ(r->Out(SendPin(0, 1)), RefScale(MapSendB(c.layer)));
    for (int32_t pin : {SamplePin(0), LevelPin(0), RatePin(0), PanPin(0), SendPin(0, 0), SendPin(0, 1)})
      EXPECT_EQ(r->Announced(pin), 1) << pin;
    EXPECT_EQ(r->ActiveOut(1), 0);
  }
}

TEST_F(Control, KeyMapNoteShiftMovesTheKey) {
  KeyMapFields fields;
  auto r = KeyMap(fields);
  // The shift moves the root from 69 to 64, so the key looked up moves the other way: 60 - (-5) =
  // 65. The pitch offset follows the shifted root, giving -(64 - 9) / 120.
  r->m.SetInt(kNoteShift, -5);
  r->Play(60, 0.0f);
  EXPECT_EQ(r->SampleNumber(0), MapSample(0, 65));
  EXPECT_EQ(r->Out(kOffsetOut), static_cast<float>(-(64 - 9) / 120.0L));
}

TEST_F(Control, KeyMapVelMixingBWeights) {
  struct Case {
    int16_t layers;
    float velocity;
    float weights[4];
  };
  const float tiny = static_cast<float>(1.0L / 18446744073709551616.0L);  // 2^-64
  // Velocity is taken in thousandths and split into layers - 1 bands. Three layers have bands of
  // 500, so 750 is 250 into the second band and 250 x 0.002 = 0.5. Four layers have bands of 333,
  // so 500 is 167 into the second band and the upper weight is 167/333.
  const Case cases[] = {
      {3, 0.75f, {0.0f, 0.5f, 0.5f, 0.0f}},
      {4, 1.0f, {0.0f, 0.0f, 0.0f, 1.0f}},  // the top band: Layer 3 exactly 0
      {3, 1.0f, {0.0f, tiny, 1.0f, 0.0f}},  // 1 - 500 x 0.002 at extended precision
      {2, 1.0f, {tiny, 1.0f, 0.0f, 0.0f}},
      {2, 0.25f, {0.75f, 0.25f, 0.0f, 0.0f}},
      {4, 0.5f, {0.0f, static_cast<float>(1 - 167 / 333.0L), static_cast<float>(167 / 333.0L), 0.0f}},
      {3, 1.7f, {0.0f, tiny, 1.0f, 0.0f}},   // above 1.0 counts as 1.0
      {3, -0.5f, {1.0f, 0.0f, 0.0f, 0.0f}},  // below 0 counts as 0: no negative weight
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layers << " layers, velocity " << c.velocity);
    KeyMapFields fields;
    fields.layerCount = c.layers;
    fields.layerMode = kVelMixingB;
    auto r = KeyMap(fields);
    r->Play(64, c.velocity);
    for (int32_t k = 0; k < 4; ++k) {
      // Active follows the exact weight, not an audible threshold: the residue of 2^-64 at full
      // velocity is not zero, so that layer still reports itself active.
      EXPECT_EQ(r->ActiveOut(k), c.weights[k] != 0.0f ? 1 : 0) << k;
      // The product is formed in long double and rounded to float once, because the comparison is
      // exact and a rounding in between could change the last bit.
      const float expected = static_cast<float>(static_cast<long double>(c.weights[k]) * RefScale(MapLevel(k)));
      EXPECT_EQ(r->Out(LevelPin(k)), expected) << k;
      EXPECT_EQ(r->SampleNumber(k), MapSample(k, 64)) << k;
      EXPECT_EQ(r->Out(RatePin(k)), RefMapRate(0.1f, k, 64)) << k;
    }
  }
}

TEST_F(Control, KeyMapVelMixingBAnnouncesTheTwoWeightedSampleNumbers) {
  KeyMapFields fields;
  fields.layerCount = 3;
  fields.layerMode = kVelMixingB;
  auto r = KeyMap(fields);
  r->Play(64, 0.75f);
  // Every layer's sample number is set on a note, but only the two layers that carry weight are
  // announced. At 0.75 with three layers these are Layer 2 and Layer 3.
  EXPECT_EQ(r->Announced(SamplePin(0)), 0);
  EXPECT_EQ(r->Announced(SamplePin(1)), 1);
  EXPECT_EQ(r->Announced(SamplePin(2)), 1);
  EXPECT_EQ(r->Announced(SamplePin(3)), 0);
  EXPECT_EQ(r->Announced(ActivePin(0)), 1) << "Primary turned OFF";
}

// The position is velocity x (layers - 1): its whole part is the map layer for the Primary, its
// fraction the level weight of Layer 2, and the Primary gets the rest. With four layers 0.5 gives
// 1.5, hence map layers 1 and 2 at half weight each.
TEST_F(Control, KeyMapVelMixingACrossFadesAdjacentMapLayers) {
  struct Case {
    int16_t layers;
    float velocity;
    int32_t lower;
    float fraction;
    int32_t upper;  // the map layer Layer 2 reads
  };
  const Case cases[] = {
      {4, 0.5f, 1, 0.5f, 2},    {4, 0.0f, 0, 0.0f, 1},
      {5, 0.25f, 1, 0.0f, 2},   {16, 0.9f, 13, static_cast<float>(static_cast<float>(15 * 0.9L) - 13.0L), 14},
      {16, 1.0f, 15, 0.0f, 15},  // Layer 2 would read a 17th layer: held at map layer 15
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layers << " layers, velocity " << c.velocity);
    KeyMapFields fields;
    fields.layerCount = c.layers;
    fields.layerMode = kVelMixingA;
    fields.baseRate = 2.0f;
    RigOptions o;
    o.sendsConnected = true;
    o.fxActive = true;
    auto r = KeyMap(fields, o);
    r->Play(50, c.velocity);
    EXPECT_EQ(r->SampleNumber(0), MapSample(c.lower, 50));
    EXPECT_EQ(r->SampleNumber(1), MapSample(c.upper, 50));
    // The weight is rounded to float before it is multiplied, unlike the final product, so the
    // expected value repeats both roundings.
    const float w0 = static_cast<float>(1.0L - c.fraction);
    EXPECT_EQ(r->Out(LevelPin(0)), static_cast<float>(static_cast<long double>(w0) * RefScale(MapLevel(c.lower))));
    EXPECT_EQ(r->Out(LevelPin(1)),
              static_cast<float>(static_cast<long double>(c.fraction) * RefScale(MapLevel(c.upper))));
    EXPECT_EQ(r->Out(RatePin(0)), RefMapRate(2.0f, c.lower, 50));
    EXPECT_EQ(r->Out(RatePin(1)), RefMapRate(2.0f, c.upper, 50));
    EXPECT_EQ(r->Out(PanPin(1)), RefPan(MapPan(c.upper, 50)));
    EXPECT_EQ(r->Out(SendPin(1, 0)), RefScale(MapSendA(c.upper)));
    EXPECT_EQ(r->Out(SendPin(1, 1)), RefScale(MapSendB(c.upper)));
    EXPECT_EQ(r->ActiveOut(0), 1);
    // With a fraction of 0 Layer 2 is switched off, yet its sample number, rate, pan and sends are
    // still those of the upper map layer, as the checks above require.
    EXPECT_EQ(r->ActiveOut(1), c.fraction != 0.0f ? 1 : 0);
    EXPECT_EQ(r->ActiveOut(2), 0);
    EXPECT_EQ(r->ActiveOut(3), 0);
  }
}

TEST_F(Control, KeyMapOverlayReadsFourMapLayers) {
  KeyMapFields fields;
  fields.layerCount = 4;
  fields.layerMode = kOverlay;
  RigOptions o;
  o.sendsConnected = true;
  o.fxActive = true;
  auto r = KeyMap(fields, o);
  r->Play(33, 0.1f);
  for (int32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(r->ActiveOut(k), 1);
    EXPECT_EQ(r->SampleNumber(k), MapSample(k, 33));
    // The note is played at velocity 0.1, yet the expected level is the plain map level: in
    // overlay the velocity neither selects nor weights a layer.
    EXPECT_EQ(r->Out(LevelPin(k)), RefScale(MapLevel(k)));
    EXPECT_EQ(r->Out(RatePin(k)), RefMapRate(0.1f, k, 33));
    EXPECT_EQ(r->Out(PanPin(k)), RefPan(MapPan(k, 33)));
    EXPECT_EQ(r->Out(SendPin(k, 0)), RefScale(MapSendA(k)));
    EXPECT_EQ(r->Out(SendPin(k, 1)), RefScale(MapSendB(k)));
    EXPECT_EQ(r->Announced(SamplePin(k)), 1);
  }
}

TEST_F(Control, KeyMapNoteAnnouncesItsOutputsInOrder) {
  // Sample numbers and Active changes first, then the Primary in full, then the other layers:
  // "Vel Mixing A" Layer 2 in full; every other mode the levels and pans of Layers 2 to 4, their
  // rates, then their effect sends.
  const std::vector<int32_t> overlay = {SamplePin(0),  SamplePin(1),  SamplePin(2),  SamplePin(3),  LevelPin(0),
                                        RatePin(0),    PanPin(0),     SendPin(0, 0), SendPin(0, 1), LevelPin(1),
                                        LevelPin(2),   LevelPin(3),   PanPin(1),     PanPin(2),     PanPin(3),
                                        RatePin(1),    RatePin(2),    RatePin(3),    SendPin(1, 0), SendPin(1, 1),
                                        SendPin(2, 0), SendPin(2, 1), SendPin(3, 0), SendPin(3, 1)};
  // Active for Layer 2 appears here because 0.5 gives it weight for the first time. The overlay
  // list has no Active entries, since the configuration has already switched all four layers on.
  const std::vector<int32_t> mixingA = {SamplePin(0), SamplePin(1),  ActivePin(1),  LevelPin(0), RatePin(0),
                                        PanPin(0),    SendPin(0, 0), SendPin(0, 1), LevelPin(1), RatePin(1),
                                        PanPin(1),    SendPin(1, 0), SendPin(1, 1)};
  struct Case {
    int16_t mode;
    const std::vector<int32_t>* expected;
  };
  for (const Case& c : {Case{kOverlay, &overlay}, Case{kVelMixingA, &mixingA}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    KeyMapFields fields;
    fields.layerCount = 4;
    fields.layerMode = c.mode;
    RigOptions o;
    o.sendsConnected = true;
    o.fxActive = true;
    auto r = KeyMap(fields, o);
    r->Play(70, 0.5f);
    std::vector<int32_t> pins;
    for (const auto& status : r->m.statuses) pins.push_back(status.pin);
    EXPECT_EQ(pins, *c.expected);
  }
}

TEST_F(Control, KeyMapUserBlockUsesItsOwnLayerMode) {
  auto user = NewBlock();
  KeyMapFields fields;
  fields.layerCount = 4;
  fields.layerMode = kOverlay;
  // The kind word is an arbitrary value that is neither the zone kind nor the empty one, and the
  // layout must still be read as a key map.
  FillKeyMap(user.get(), fields, 0x55);  // a user block is a key map whatever its kind word
  RigOptions o;
  o.user = user.get();
  o.source = kUser;
  o.layerMode = kVelSwitch;  // not used for a user block
  Rig r(*lib_, o);
  r.Play(40, 0.0f);
  // Four layers with their own samples at velocity 0 show that the overlay mode stored in the
  // block was used; velocity switch from the pin would have played the lowest layer alone.
  for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(r.SampleNumber(k), MapSample(k, 40));
  EXPECT_EQ(r.Out(kOffsetOut), -0.5f);
}

TEST_F(Control, ParametersFallBackToTheConnectedSource) {
  // Only the instrument link is connected: "User" reads the instrument block.
  ZoneFields fields;
  fields.firstSample = 7;
  fields.lastZone = 10;
  FillZone(block_.get(), fields);
  RigOptions o;
  o.instrument = block_.get();
  o.source = kUser;
  Rig r(*lib_, o);
  r.Play(62, 1.0f);
  EXPECT_EQ(r.SampleNumber(0), 9);
  // Only the user link connected: "Instrument" reads the user block.
  auto user = NewBlock();
  FillKeyMap(user.get(), KeyMapFields());
  RigOptions u;
  u.user = user.get();
  u.source = kInstrument;
  Rig ru(*lib_, u);
  ru.Play(62, 1.0f);
  EXPECT_EQ(ru.SampleNumber(0), MapSample(0, 62));
}

TEST_F(Control, UnconnectedLinkYieldsNoAddress) {
  ZoneFields fields;
  FillZone(block_.get(), fields);
  RigOptions o;
  Rig r(*lib_, o);  // nothing connected
  // The address arrives, but whether a link is connected was settled at Startup. The module
  // therefore keeps treating both sources as absent and stays idle, whatever source the parameter
  // pin names.
  r.SetLink(kInstrumentLink, block_.get());
  r.m.SetInt(kParameters, kInstrument);
  r.m.ClearRecords();
  r.m.RunBlock();
  EXPECT_EQ(r.Out(kOffsetOut), -0.5f) << "idle: the link was not connected at Startup";
  r.m.ClearRecords();
  r.Play(64, 1.0f);
  EXPECT_EQ(r.Announced(SamplePin(0)), 0);
}

// ---- Effect sends ----

TEST_F(Control, EffectSendsSwitchedOffHoldOne) {
  KeyMapFields fields;
  fields.layerCount = 4;
  fields.layerMode = kOverlay;
  RigOptions o;
  o.sendsConnected = true;
  o.fxActive = true;
  auto r = KeyMap(fields, o);
  r->Play(70, 0.5f);
  // Confirms that a map value was on the output before the switch goes off, so the 1.0 seen
  // afterwards comes from switching off and not from the start-up state.
  EXPECT_EQ(r->Out(SendPin(3, 1)), RefScale(MapSendB(3)));
  r->m.ClearRecords();
  r->m.SetInt(kFxActive, 0);
  r->m.RunBlock();
  for (int32_t pin = 33; pin <= 40; ++pin) {
    EXPECT_EQ(r->Out(pin), 1.0f) << pin;
    EXPECT_EQ(r->m.Sample(pin, 1023), 1.0f) << pin;
    EXPECT_EQ(r->Announced(pin), 1) << pin;
  }
  // A further note must leave the held 1.0 in place: after the single fill the send outputs are
  // not touched again while the switch is off.
  r->Play(71, 0.5f);
  for (int32_t pin = 33; pin <= 40; ++pin) EXPECT_EQ(r->Out(pin), 1.0f) << "no longer written: " << pin;
}

TEST_F(Control, UnconnectedSendsAreNotWritten) {
  KeyMapFields fields;
  RigOptions o;
  o.fxActive = true;  // on, but no send output connected
  auto r = KeyMap(fields, o);
  r->m.FillBuffer(SendPin(0, 0), -7.0f);
  r->Play(70, 0.5f);
  EXPECT_EQ(r->Out(SendPin(0, 0)), -7.0f);
  EXPECT_EQ(r->Announced(SendPin(0, 0)), 0);
}

TEST_F(Control, ZoneHeaderAfterAKeyMapSetsTheSendsToOneOnce) {
  KeyMapFields fields;
  RigOptions o;
  o.sendsConnected = true;
  o.fxActive = true;
  auto r = KeyMap(fields, o);
  r->Play(70, 0.5f);
  EXPECT_EQ(r->Out(SendPin(0, 0)), RefScale(MapSendA(0)));
  r->m.ClearRecords();
  ZoneFields zone;
  zone.layerCount = 2;
  FillZone(block_.get(), zone);
  r->SetLink(kInstrumentLink, block_.get());
  r->m.RunBlock();
  // All eight send outputs go to 1.0, not just those of the zone's two layers, because a zone
  // instrument supplies no send levels and the key map's values would otherwise linger.
  for (int32_t pin = 33; pin <= 40; ++pin) {
    EXPECT_EQ(r->Out(pin), 1.0f) << pin;
    EXPECT_EQ(r->Announced(pin), 1) << pin;
  }
  // The same zone header again: no new fill.
  r->SetLink(kInstrumentLink, block_.get());
  r->m.RunBlock();
  EXPECT_EQ(r->Announced(33), 1);
}

// ---- Mended faults ----

TEST_F(Control, NoteOutsideTheKeyRangeTurnsEveryLayerOff) {
  struct Case {
    bool keyMap;
    int16_t mode;
    float velocity;  // of the sounding note before
  };
  const Case cases[] = {
      {false, kOverlay, 0.5f},     {true, kOverlay, 0.5f},
      {true, kVelMixingB, 0.75f},  // the Primary is already inactive (weight 0)
      {false, kVelMixingB, 0.75f}, {true, kVelMixingA, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.keyMap ? "key map" : "zone") << " mode " << c.mode);
    std::unique_ptr<Rig> r;
    if (c.keyMap) {
      KeyMapFields fields;
      fields.lowKey = 40;
      fields.highKey = 80;
      fields.layerCount = 3;
      fields.layerMode = c.mode;
      r = KeyMap(fields);
    } else {
      ZoneFields fields;
      fields.lowKey = 40;
      fields.highKey = 80;
      fields.layerCount = 3;
      fields.lastZone = 30;
      fields.layerMode = c.mode;
      r = Zone(fields);
    }
    r->Play(60, c.velocity);
    // Remembers the sounding state so that two things can be checked: an out-of-range note keeps
    // the sample numbers and changes only Active, and a note back in range restores exactly the
    // same set of layers.
    int32_t samples[4];
    int32_t actives[4];
    for (int32_t k = 0; k < 4; ++k) {
      samples[k] = r->SampleNumber(k);
      actives[k] = r->ActiveOut(k);
    }
    // Either layer will do, because under "Vel Mixing B" at 0.75 the Primary has weight 0 and the
    // sound comes from the layers above it.
    ASSERT_TRUE(r->ActiveOut(1) == 1 || r->ActiveOut(0) == 1);
    r->m.ClearRecords();
    r->Play(90, 1.0f);
    for (int32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(r->ActiveOut(k), 0) << k;
      EXPECT_EQ(r->SampleNumber(k), samples[k]) << k;
      EXPECT_EQ(r->Announced(SamplePin(k)), 0) << k;
      EXPECT_EQ(r->Announced(LevelPin(k)), 0) << k;
    }
    EXPECT_GE(r->Announced(ActivePin(1)), 1);
    // Back in range, the same note sounds on the same layers as before, and each layer turned
    // on again is announced.
    r->m.ClearRecords();
    r->Play(60, c.velocity);
    for (int32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(r->ActiveOut(k), actives[k]) << k;
      // A layer that was silent before stays silent and owes no announcement; one that sounded was
      // switched off by note 90 and must be announced again.
      if (actives[k] == 1) {
        EXPECT_GE(r->Announced(ActivePin(k)), 1) << k;
      }
    }
  }
}

TEST_F(Control, OverlayLayersSoundAgainAfterIdle) {
  // Idle turns Layers 2 to 4 OFF; the next note after work resumes sounds them again.
  for (bool keyMap : {false, true}) {
    SCOPED_TRACE(keyMap ? "key map" : "zone");
    std::unique_ptr<Rig> r;
    if (keyMap) {
      KeyMapFields fields;
      fields.layerCount = 3;
      fields.layerMode = kOverlay;
      r = KeyMap(fields);
    } else {
      ZoneFields fields;
      fields.layerCount = 3;
      fields.lastZone = 20;
      fields.layerMode = kOverlay;
      r = Zone(fields);
    }
    r->m.SetInt(kActive, 0);
    r->m.RunBlock();
    r->m.SetInt(kActive, 1);
    r->Play(64, 0.5f);
    EXPECT_EQ(r->ActiveOut(0), 1);
    EXPECT_EQ(r->ActiveOut(1), 1);
    EXPECT_EQ(r->ActiveOut(2), 1);
    EXPECT_EQ(r->ActiveOut(3), 0) << "beyond the layer count";
  }
}

TEST_F(Control, KeysOutsideTheTablesNeverIndexThem) {
  // A header whose key range lies outside 0..127 is limited to it.
  KeyMapFields fields;
  fields.lowKey = -40;
  fields.highKey = 300;
  // With 40 layers taken literally, full velocity would select layer 39. The count is limited to
  // 16, so the checks at notes 127 and 0 expect map layer 15.
  fields.layerCount = 40;  // beyond the 16 layers of the map
  fields.layerMode = kVelSwitch;
  auto r = KeyMap(fields);
  for (int32_t note : {-30, -1, 128, 200}) {
    r->Play(note, 1.0f);
    EXPECT_EQ(r->ActiveOut(0), 0) << note;
  }
  // NaN fails every ordered comparison, and converting NaN or 1e30 to an integer is undefined in
  // C++. Both have to end as a note outside the range, not as some arbitrary key.
  r->PlayPitch(NAN, 1.0f);
  EXPECT_EQ(r->ActiveOut(0), 0);
  r->PlayPitch(1e30f, 1.0f);
  EXPECT_EQ(r->ActiveOut(0), 0);
  r->Play(127, 1.0f);
  EXPECT_EQ(r->ActiveOut(0), 1);
  EXPECT_EQ(r->SampleNumber(0), MapSample(15, 127));
  r->Play(0, 1.0f);
  EXPECT_EQ(r->SampleNumber(0), MapSample(15, 0));
}

TEST_F(Control, BrokenZoneHeadersStayInsideTheTables) {
  struct Case {
    const char* what;
    ZoneFields fields;
    int32_t note;
    float velocity;
  };
  ZoneFields zeroWidth;
  // Zero keys per zone would be a division by zero when the key offset is turned into a zone.
  zeroWidth.keysPerZone = 0;
  zeroWidth.lastZone = 5;
  ZoneFields farFirst;
  farFirst.firstSample = 200;
  ZoneFields negativeFirst;
  negativeFirst.firstSample = -50;
  ZoneFields hugeLayers;
  hugeLayers.layerCount = 30000;
  hugeLayers.lastZone = 30000;
  hugeLayers.layerMode = kVelSwitch;
  ZoneFields rounding;
  rounding.zoneRounding = 9;
  rounding.lastZone = 127;
  const Case cases[] = {
      {"zero keys per zone", zeroWidth, 64, 1.0f},
      {"first sample beyond 127", farFirst, 60, 1.0f},
      {"negative first sample", negativeFirst, 60, 1.0f},
      {"huge layer count and zones", hugeLayers, 127, 1.0f},
      {"offset as zone", rounding, 127, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Zone(c.fields);
    r->Play(c.note, c.velocity);
    // The exact sample is left open for these headers. What counts is that the number stays inside
    // the 128 entries of the tables and that the rate is finite.
    EXPECT_GE(r->SampleNumber(0), 0);
    EXPECT_LE(r->SampleNumber(0), 127);
    EXPECT_TRUE(std::isfinite(r->Out(RatePin(0))));
  }
}

TEST_F(Control, BlockBeingLoadedWritesNothingAndIsReadAgainInItsNewLayout) {
  // Configured while the kind word is 0: a key-map reading of leftover bytes.
  block_->kind = inst::kKindNone;
  RigOptions o;
  o.instrument = block_.get();
  Rig r(*lib_, o);
  r.m.FillBuffer(kOffsetOut, -7.0f);
  // The kind word is 0 for all three blocks, so the module waits: it writes no offset and starts
  // no countdown, which would otherwise let it fall asleep before the load is finished.
  r.m.RunBlocks(3);
  EXPECT_EQ(r.Out(kOffsetOut), -7.0f) << "nothing written while loading";
  EXPECT_TRUE(r.m.sleepClocks.empty()) << "and no countdown";

  // The load finishes with a zone header, and no link event arrives: the next call reads it
  // as a zone header.
  ZoneFields fields;
  fields.firstSample = 20;
  fields.lastZone = 10;
  fields.rootKey = 48;
  FillZone(block_.get(), fields);
  r.Play(50, 1.0f);
  // First sample 20 plus two keys above root 48. The number can only come out if the header was
  // read anew as a zone, as the block held no zone data when the rig was built.
  EXPECT_EQ(r.SampleNumber(0), 22);
  EXPECT_EQ(r.Out(kOffsetOut), static_cast<float>((9 - 48) / 120.0L));

  // A key-map load over it, again without a link event.
  block_->kind = inst::kKindNone;
  // This call lets the module see the kind word at 0. The sound then follows the key-map layout
  // once the new kind word is in place.
  r.m.RunBlock();
  KeyMapFields map;
  map.lowKey = 10;
  map.highKey = 100;
  FillKeyMap(block_.get(), map);
  r.Play(50, 1.0f);
  EXPECT_EQ(r.SampleNumber(0), MapSample(0, 50));
  EXPECT_EQ(r.Out(kOffsetOut), -0.5f);

  // Another key map with a new key range: read again after the kind word was seen at 0.
  block_->kind = inst::kKindNone;
  // The kind word is the same before and after this load, so the 0 seen during this call is what
  // tells the module to read the key range again. Note 50 then falls below the new low key of 60.
  r.m.RunBlock();
  map.lowKey = 60;
  FillKeyMap(block_.get(), map);
  r.Play(50, 1.0f);
  EXPECT_EQ(r.ActiveOut(0), 0) << "the new key range holds";
}

TEST_F(Control, KindWordChangeWithoutALoadIsNeverReadInTheOtherLayout) {
  KeyMapFields map;
  auto r = KeyMap(map);
  r->Play(64, 0.0f);
  EXPECT_EQ(r->SampleNumber(0), MapSample(0, 64));
  ZoneFields fields;
  fields.firstSample = 3;
  fields.lastZone = 40;
  FillZone(block_.get(), fields);  // kind word 1 now
  // The kind word went straight from key map to zone without a 0 in between and without a link
  // event. The module must notice the different kind on this call and reread the header first: 64
  // is 4 above the root, and 3 + 4 = 7.
  r->Play(64, 0.0f);
  EXPECT_EQ(r->SampleNumber(0), 7);
}

}  // namespace
