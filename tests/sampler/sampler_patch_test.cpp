// End to end in one patch: the loader loads a zone instrument file, its instrument link and
// layer-mode outputs feed the multi-sampling control, and the control's pitch offset feeds the
// pitch-to-rate converter.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "control_fixture.h"

namespace {

using zqhost::Instance;
using zqhost::Patch;

enum : int32_t { kLoaderInstrumentLink = 1, kLoaderLayerMode = 2, kLoaderFile = 6 };
enum : int32_t { kRatePitch = 0, kRateOffset = 1, kRateOut = 2, kRateMode = 3, kRateActive = 4 };

void Put16(std::vector<uint8_t>& b, int32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutF(std::vector<uint8_t>& b, float v) { Put32(b, zq::FloatBits(v)); }
void PutTag(std::vector<uint8_t>& b, const char* t) { b.insert(b.end(), t, t + 4); }

// A zone instrument: 12 keys per zone from root 48 (zones 0 and 1), two velocity layers, every
// sample's rate entry 0.1 and pan n/100; four short 16-bit mono samples.
std::string WriteZoneInstrument() {
  std::vector<uint8_t> b;
  PutTag(b, "ZQik");
  PutF(b, 1.0f);  // baseRate
  Put16(b, 0);    // firstSample
  Put16(b, 12);   // keysPerZone
  Put16(b, 1);    // zoneRounding: the zone below
  Put16(b, 1);    // lastZone
  Put16(b, 48);   // rootKey
  Put16(b, 36);   // lowKey
  Put16(b, 83);   // highKey
  Put16(b, 2);    // layerCount
  Put16(b, 0);    // layerMode: Vel Switch
  Put16(b, 0);    // reserved
  for (int n = 0; n < 128; ++n) PutF(b, 0.1f);
  for (int n = 0; n < 128; ++n) PutF(b, n / 100.0f);
  for (int s = 0; s < 4; ++s) {
    PutTag(b, "ZQWv");
    Put32(b, 1);
    PutTag(b, "Info");
    PutTag(b, "fmt ");
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, 1);
    Put32(b, 44100);
    Put32(b, 88200);
    Put16(b, 2);
    Put16(b, 16);
    PutTag(b, "data");
    Put32(b, 16);
    for (int i = 0; i < 8; ++i) Put16(b, 1000 * (s + 1) * (i % 2 ? 1 : -1));
  }
  PutTag(b, "ZQWv");
  Put32(b, static_cast<uint32_t>(-1));
  PutTag(b, "Info");
  // A name of this process's own: test programs running at once never share the file.
#if defined(_WIN32)
  const std::string id = std::to_string(_getpid());
#else
  const std::string id = std::to_string(getpid());
#endif
  const std::filesystem::path path = std::filesystem::temp_directory_path() / ("zq_sampler_patch_zone_" + id + ".ZQi");
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  return path.string();
}

TEST(SamplerPatch, LoaderFeedsTheControlAndTheControlFeedsTheConverter) {
  auto loaderLib = zqtest::LoadDeliverable("ZQ_Sample_Instrument_SYS2");
  auto controlLib = zqtest::LoadDeliverable("ZQ_Multi_Sampling_Control_SYS2");
  auto rateLib = zqtest::LoadDeliverable("ZQ_Pitch_to_Playback_Rate");
  zqhost::InstanceOptions options;
  Instance loader(*loaderLib, options);
  Instance control(*controlLib, options);
  Instance rate(*rateLib, options);
  Patch patch;
  patch.Add(&loader);
  patch.Add(&control);
  patch.Add(&rate);
  patch.Connect(&loader, kLoaderInstrumentLink, &control, ctl::kInstrumentLink);
  patch.Connect(&loader, kLoaderLayerMode, &control, ctl::kLayerModeIn);
  patch.Connect(&control, ctl::kOffsetOut, &rate, kRateOffset);
  const std::string instrumentPath = WriteZoneInstrument();
  loader.SetText(kLoaderFile, instrumentPath, false);
  patch.Startup();
  control.SetInt(ctl::kParameters, ctl::kInstrument);
  control.SetInt(ctl::kActive, 1);
  rate.SetInt(kRateMode, 1);  // Realtime
  rate.SetInt(kRateActive, 1);
  patch.RunBlock();
  patch.RunBlock();
  ASSERT_EQ(control.IntValue(ctl::kLayerModeIn), ctl::kVelSwitch) << "the loader's layer mode reached the control";
  // The root shift 48 gives the offset (9 - 48) / 120.
  EXPECT_EQ(control.Sample(ctl::kOffsetOut, 0), static_cast<float>(-39.0L / 120));

  struct Note {
    int32_t note;
    float velocity;
    int32_t sample;
    float rootPitchAdjust;  // baseRate / 2^zone x 0.1
  };
  const Note notes[] = {
      {48, 0.2f, 0, 0.1f},  // zone 0, layer 0
      {59, 0.2f, 0, 0.1f},
      {60, 0.9f, 3, 0.05f},  // zone 1, layer 1
      {50, 0.9f, 2, 0.1f},   // zone 0, layer 1
  };
  for (const Note& n : notes) {
    SCOPED_TRACE(testing::Message() << "note " << n.note << " velocity " << n.velocity);
    const float pitch = ctl::PitchOfNote(n.note);
    control.FillBuffer(ctl::kGate, 0.0f);
    patch.RunBlock();
    control.FillBuffer(ctl::kPitch, pitch);
    control.FillBuffer(ctl::kVelocity, n.velocity);
    control.FillBuffer(ctl::kGate, 1.0f);
    rate.SetFloat(kRatePitch, pitch);
    patch.RunBlock();
    EXPECT_EQ(control.IntValue(ctl::SamplePin(0)), n.sample);
    EXPECT_EQ(control.IntValue(ctl::ActivePin(0)), 1);
    EXPECT_EQ(control.Sample(ctl::RatePin(0), 0), n.rootPitchAdjust);
    EXPECT_EQ(control.Sample(ctl::PanPin(0), 0), n.sample / 100.0f);
    EXPECT_EQ(control.Sample(ctl::LevelPin(0), 0), 1.0f);
    // The converter plays the note relative to the instrument's root; with the sample's own
    // root adjust the product is the recorded rate of the sample's root key.
    const float playback = rate.Sample(kRateOut, 0);
    const long double expected = 0.1L * std::pow(2.0L, (n.note - 48) / 12.0L);
    EXPECT_NEAR(playback, static_cast<float>(expected), static_cast<float>(expected) * 4e-7f);
    const long double rootKeyRate = static_cast<long double>(playback) * n.rootPitchAdjust / 0.1L;
    const long double rootKeyExpected = 0.1L * std::pow(2.0L, (n.note - 48 - 12 * (n.sample % 2)) / 12.0L);
    EXPECT_NEAR(static_cast<double>(rootKeyRate), static_cast<double>(rootKeyExpected), 1e-6);
  }
  // The root key itself plays at exactly 0.1.
  control.FillBuffer(ctl::kGate, 0.0f);
  patch.RunBlock();
  rate.SetFloat(kRatePitch, ctl::PitchOfNote(48));
  patch.RunBlock();
  EXPECT_EQ(rate.Sample(kRateOut, 0), 0.1f);

  // A note outside 36..83 turns the primary off.
  control.FillBuffer(ctl::kPitch, ctl::PitchOfNote(90));
  control.FillBuffer(ctl::kGate, 1.0f);
  patch.RunBlock();
  EXPECT_EQ(control.IntValue(ctl::ActivePin(0)), 0);
  std::remove(instrumentPath.c_str());
}

}  // namespace
