// ZQ_Multi_Out_Osc2_4 through the test host, against long double references.
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#if defined(_WIN32)
#include <process.h>
// Gives FreshCopy one spelling of the process id call for both platforms.
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include "module_test.h"
#include "osc_pins.h"
#include "set_reference.h"

namespace {

using zqhost::HostEnvironment;
using zqhost::Instance;
using zqhost::InstanceOptions;

const long double kPi = 3.141592653589793238462643383279502884L;
const char* const kName = "ZQ_Multi_Out_Osc2_4";

using namespace osc_pins;  // NOLINT(google-build-using-namespace)

const long double k440 = 440.0L / 44100.0L;  // cycles per sample of "Root Pitch" 0.5

// A copy of the built library under another file name: a second load with fresh process-wide
// state (drift generator, table pointers), as in a new host process.
std::unique_ptr<zqhost::Library> FreshCopy() {
  // The counter separates copies made inside one process, and the process id separates test
  // processes that run at the same time. Without either one, two copies could share a file name,
  // and a loader that already holds that path may hand back the library it has, with its old
  // state.
  static int copies = 0;
  std::string source = zqhost::Library::ModulePath(kName);
#if defined(_WIN32)
  // A path that begins with a slash is a Unix path seen from a Windows build. Wine maps the Unix
  // root to drive Z by default, so the prefix makes the path usable there.
  if (!source.empty() && source[0] == '/') source = "Z:" + source;
  const char* suffix = ".dll";
#else
  const char* suffix = ".so";
#endif
  // The error_code overloads keep the filesystem calls from throwing. Each call overwrites ec, so
  // the check after the copy reports the copy alone; a directory that could not be made shows up
  // there too, because the copy then has nowhere to go.
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec) / "zq_osc_copies";
  std::filesystem::create_directories(dir, ec);
  const std::filesystem::path target = dir / (std::string(kName) + "_" + std::to_string(static_cast<long>(getpid())) +
                                              "_" + std::to_string(++copies) + suffix);
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
  EXPECT_FALSE(ec) << ec.message();
  auto library = std::make_unique<zqhost::Library>(target.string());
  EXPECT_TRUE(library->ok()) << library->error();
#if !defined(_WIN32)
  // Windows does not delete a DLL while it is loaded, which is why this step is compiled only for
  // the other platforms.
  std::filesystem::remove(target, ec);  // the loaded library stays mapped; nothing is left behind
#endif
  return library;
}

// Amplitude of the component at a frequency (cycles per sample), Blackman-Harris window.
long double Amplitude(const std::vector<float>& y, long double frequency) {
  std::complex<long double> sum = 0.0L;
  long double weight = 0.0L;
  const size_t n = y.size();
  for (size_t i = 0; i < n; ++i) {
    const long double x = 2.0L * kPi * i / n;
    const long double w = 0.35875L - 0.48829L * std::cos(x) + 0.14128L * std::cos(2 * x) - 0.01168L * std::cos(3 * x);
    const long double a = -2.0L * kPi * frequency * i;
    sum += std::complex<long double>(std::cos(a), std::sin(a)) * (w * y[i]);
    weight += w;
  }
  return 2.0L * std::abs(sum) / weight;
}

// Linear interpolation weights the spectrum with a squared sinc, so upper harmonics come out
// weaker than the table holds them. For k = 45, x = 0.276 and the factor is about 0.975; for k =
// 255 it is about 0.41. k must not be 0, as x is a divisor.
long double DroopOf(int k) {  // linear interpolation of a 512-point table at harmonic k
  const long double x = kPi * k / 512.0L;
  const long double s = std::sin(x) / x;
  return s * s;
}

// This sum, about 1.641, is the scale of the shape tables: harmonic h is expected with amplitude
// 0.5 / (h * z), so a fundamental has about 0.305. It stops at 256 because that is the largest
// number of harmonics a table holds.
long double SumInverseSquares() {
  long double z = 0.0L;
  for (int k = 1; k <= 256; ++k) z += 1.0L / (static_cast<long double>(k) * k);
  return z;
}

// Each test gets its own fixture object and so its own lib_. Instances are locals of the test
// bodies and are therefore destroyed before the fixture lets go of the library; a test that loads
// a further copy has to declare it before the instances that use it.
class Osc : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable(kName); }

  // Started and switched on (the Active event is delivered with the next process call).
  std::unique_ptr<Instance> Running(InstanceOptions options = InstanceOptions(), zqhost::Library* lib = nullptr) {
    // A null lib means the fixture's library; tests that need untouched process-wide state pass a
    // FreshCopy instead.
    auto m = std::make_unique<Instance>(lib != nullptr ? *lib : *lib_, options);
    m->Startup();
    // Since the event waits for the next process call, settings a test makes after Running() and
    // before its first block already apply to the first sample that sounds.
    m->SetInt(kActive, 1);
    return m;
  }

  // Joins consecutive blocks into one signal without a gap, blocks * 1024 samples long. Each block
  // is copied out before the next one runs. Callers that go on to Fft must ask for a power of two
  // of blocks.
  static std::vector<float> Render(Instance& m, int32_t pin, int blocks) {
    std::vector<float> y;
    for (int b = 0; b < blocks; ++b) {
      m.RunBlock();
      const float* out = m.Buffer(pin);
      y.insert(y.end(), out, out + 1024);
    }
    return y;
  }

  std::unique_ptr<zqhost::Library> lib_;
};

TEST_F(Osc, DescriptionAndPins) {
  ModuleDescription d;
  std::memset(&d, 0, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_Multi_Out_Osc2_4");
  EXPECT_STREQ(d.moduleId, "Audio_Multi_Out_Osc4_Pulse_ZQ2008");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the text is left open.
  EXPECT_EQ(std::string(d.aboutText).rfind("Multi-Oscillator2 ( Multiple Waves/Voices )\nVer:2.90\n", 0), 0u);
  EXPECT_EQ(d.interfaceVersion, 2240);
  EXPECT_EQ(d.moduleFlags, 0);
  EXPECT_EQ(d.panelFlags, 0);

  Instance m(*lib_);
  // Fatal on purpose: the rows below index pins up to 39, which would run past a shorter list.
  ASSERT_EQ(m.pins().size(), 40u);
  struct Row {
    int32_t pin;
    const char* name;
    int32_t direction;
    int32_t type;
    const char* defaultText;
  };
  const Row rows[] = {
      {0, "Root Pitch", DR_INPUT, DT_FSAMPLE, "5.000"},
      {3, "Analogue Drift Rate(s)", DR_INPUT, DT_CHOICE, "10"},
      {6, "Wave Out 1", DR_OUT, DT_FSAMPLE, "10.0"},
      {9, "Wave Out 4", DR_OUT, DT_FSAMPLE, ""},
      {13, "Waveform 4", DR_INPUT, DT_CHOICE, "0"},
      {17, "Harmonics 4", DR_INPUT, DT_CHOICE, "255"},
      {25, "Tuning 4", DR_INPUT, DT_FSAMPLE, "4.0"},
      {26, "# Active Waves", DR_INPUT, DT_CHOICE, "1"},
      {28, "Freq Limit (Hz)", DR_INPUT, DT_FSAMPLE, "20000"},
      {30, "Remove Root>Limit? Wave2+", DR_INPUT, DT_CHOICE, "0"},
      {34, "Active", DR_INPUT, DT_CHOICE, "0"},
      {35, "", DR_SPECIAL, DT_FSAMPLE, ""},
      {39, "Pulse Width 4", DR_INPUT, DT_FSAMPLE, ""},
  };
  for (const Row& r : rows) {
    const zqhost::PinInfo& p = m.pins()[static_cast<size_t>(r.pin)];
    EXPECT_EQ(p.name, r.name) << r.pin;
    EXPECT_EQ(p.direction, r.direction) << r.pin;
    EXPECT_EQ(p.type, r.type) << r.pin;
    EXPECT_EQ(p.defaultText, r.defaultText) << r.pin;
  }
  // 255 commas mean 256 entries, "1" to "256". The pin's value counts from 0, so value 255 selects
  // 256 harmonics.
  const std::string& harmonics = m.pins()[14].extraText;
  EXPECT_EQ(harmonics.rfind("1,2,3,4,5,6,7,8,9,10,11,", 0), 0u);
  EXPECT_EQ(harmonics.substr(harmonics.size() - 12), ",254,255,256");
  EXPECT_EQ(std::count(harmonics.begin(), harmonics.end(), ','), 255);
  // The "=255" gives the Noise item its value, the one the noise test sets. The next line checks
  // that pin 11 does not offer it, which agrees with value 255 being silent on wave 2 in the
  // out-of-list test.
  EXPECT_EQ(m.pins()[10].extraText.substr(m.pins()[10].extraText.size() - 24), "Pulse:Cluster2,Noise=255");
  EXPECT_EQ(m.pins()[11].extraText.find("Noise"), std::string::npos);
}

TEST_F(Osc, NothingIsWrittenBeforeTheFirstEvent) {
  InstanceOptions options;
  options.initialStatusEvents = false;
  Instance m(*lib_, options);
  m.Startup();
  // -7 lies far outside the +-0.5 range of the outputs, so a sample that still holds it was not
  // written. Several tests below use the same marker.
  for (int n = 0; n < 4; ++n) m.FillBuffer(Out(n), -7.0f);
  m.RunBlocks(2);
  for (int n = 0; n < 4; ++n) EXPECT_EQ(m.Sample(Out(n), 500), -7.0f);
  EXPECT_TRUE(m.statuses.empty());
}

TEST_F(Osc, ActiveOnAnnouncesWaveOneStreamingAndZeroesTheRest) {
  auto m = Running();
  for (int n = 0; n < 4; ++n) m->FillBuffer(Out(n), -7.0f);
  // Drops what Startup recorded, so that the counts below belong to the first active block alone.
  m->ClearRecords();
  m->RunBlock();
  ASSERT_EQ(m->StatusesOf(Out(0)).size(), 1u);
  EXPECT_EQ(m->StatusesOf(Out(0))[0].status, PIN_STREAMING);
  for (int n = 1; n < 4; ++n) {
    ASSERT_EQ(m->StatusesOf(Out(n)).size(), 1u) << n;
    EXPECT_EQ(m->StatusesOf(Out(n))[0].status, PIN_ONE_CHANGE);
    EXPECT_EQ(m->Sample(Out(n), 0), 0.0f);
    EXPECT_EQ(m->Sample(Out(n), 1023), 0.0f);
  }
  EXPECT_TRUE(m->sleepClocks.empty());
}

TEST_F(Osc, SineAt440HzPeaksAtHalf) {
  auto m = Running();
  // 440 / 44100 is 22 / 2205, so the sine runs through 2205 evenly spaced phases, all of them met
  // within 44 blocks. Some sample lies within half a step of the crest and misses 0.5 by less than
  // 1e-6, which makes the tight peak check possible. A frequency error would grow with s, and the
  // pointwise bound is applied to the first eight blocks.
  const std::vector<float> y = Render(*m, Out(0), 44);
  float peak = 0.0f;
  long double worst = 0.0L;
  for (size_t s = 0; s < y.size(); ++s) {
    peak = std::max(peak, std::fabs(y[s]));
    if (s < 8192) worst = std::max(worst, std::fabs(y[s] - 0.5L * std::sin(2.0L * kPi * k440 * s)));
  }
  EXPECT_LT(worst, 3e-5L);
  EXPECT_NEAR(peak, 0.5f, 2e-5f);
  EXPECT_LE(peak, 0.5f);
}

TEST_F(Osc, HarmonicLimitKeepsHarmonicsBelowTheLimitFrequency) {
  struct Case {
    int16_t system;
    float root;
    float reference;
    float tuning;
    float limit;            // "Freq Limit (Hz)" sample: Hz / 10
    int present;            // the highest harmonic that sounds (or one that must sound)
    int absent;             // the next one, 0 when none is checked
    long double frequency;  // of wave 1, cycles per sample
  };
  // The count is the whole part of limit / frequency: 20000 / 440 = 45.45 keeps 45 harmonics.
  // System 2 divides by the frequency of the reference pitch instead, where 0.6 is 880 Hz and
  // leaves 22, although the wave still plays 440 Hz. The last two rows keep the reference at 0.6
  // as well, so treating them as system 2 would show as 22 instead of 45.
  const Case cases[] = {
      {1, 0.5f, 0.5f, 0.1f, 2000.0f, 45, 46, k440},      // 20000 / 440
      {0, 0.5f, 0.5f, 0.1f, 2000.0f, 46, 0, k440},       // no limit
      {1, 0.5f, 0.5f, 0.1f, 200.0f, 4, 5, k440},         // 2000 / 440
      {2, 0.5f, 0.6f, 0.1f, 2000.0f, 22, 23, k440},      // against 880 Hz
      {1, 0.5f, 0.5f, 0.2f, 2000.0f, 22, 23, 2 * k440},  // ratio 2: 880 Hz
      {1, 0.5f, 0.5f, 0.1f, 0.0f, 1, 2, k440},           // a limit below 1 Hz becomes 1 Hz
      {3, 0.5f, 0.6f, 0.1f, 2000.0f, 45, 46, k440},      // outside the list: not OFF, not B
      {-1, 0.5f, 0.6f, 0.1f, 2000.0f, 45, 46, k440},
  };
  const long double z = SumInverseSquares();
  for (const Case& c : cases) {
    auto m = Running();
    m->SetInt(Waveform(0), 1);  // Saw
    m->SetInt(kLimitSystem, c.system);
    m->SetFloat(kRoot, c.root);
    m->SetFloat(kReference, c.reference);
    m->SetFloat(Tuning(0), c.tuning);
    m->SetFloat(kLimit, c.limit);
    m->RunBlock();
    // 16 blocks are 16384 samples, or 2.7 Hz per bin. At 440 Hz, harmonics folded at Nyquist land
    // on multiples of 20 Hz, at least 7 bins from one another, so in the unlimited case they stay
    // outside the window's main lobe around the harmonic being measured.
    const std::vector<float> y = Render(*m, Out(0), 16);
    const int h = c.present;
    // For h = 45 this is 0.5 / (45 * 1.641) * 0.975, about 0.0066. A missing harmonic is then held
    // below 2e-5, more than two orders of magnitude under what its neighbour gives here.
    const long double expected = 0.5L / (h * z) * DroopOf(h);
    EXPECT_NEAR(Amplitude(y, h * c.frequency) / expected, 1.0L, 0.01L) << "system " << c.system << " h " << h;
    if (c.absent != 0) {
      EXPECT_LT(Amplitude(y, c.absent * c.frequency), 2e-5L) << "system " << c.system << " h " << h;
    }
  }
}

TEST_F(Osc, RemoveRootSilencesOnlyWavesTwoToFour) {
  for (int16_t remove : {0, 1}) {
    auto m = Running();
    m->SetInt(kActiveWaves, 2);
    m->SetInt(kRemoveRoot, remove);
    m->SetFloat(Level(1), 1.0f);
    // Tuning 0.1 is ratio 1, so 5.0 is ratio 50 and 440 Hz becomes 22000 Hz: above the limit, yet
    // still below the Nyquist frequency of 22050 Hz, so a wave that is kept can be seen in the
    // output.
    m->SetFloat(Tuning(0), 5.0f);  // ratio 50: 22 kHz, above the 20 kHz limit
    m->SetFloat(Tuning(1), 5.0f);
    m->RunBlock();
    // With the marker in place, a peak of exactly 0 proves that zeros were written; an untouched
    // buffer would give 7.
    m->FillBuffer(Out(1), -7.0f);
    m->RunBlock();
    // So close to Nyquist the samples alternate in sign under a slow envelope of 50 Hz, whose
    // magnitude peaks once in 441 samples. One block of 1024 therefore contains a crest, and the
    // 0.1 threshold cannot fail by an unlucky phase.
    float wave1 = 0.0f, wave2 = 0.0f;
    for (int s = 0; s < 1024; ++s) {
      wave1 = std::max(wave1, std::fabs(m->Sample(Out(0), s)));
      wave2 = std::max(wave2, std::fabs(m->Sample(Out(1), s)));
    }
    EXPECT_GT(wave1, 0.1f) << "wave 1's fundamental always sounds";
    if (remove != 0)
      EXPECT_EQ(wave2, 0.0f);
    else
      EXPECT_GT(wave2, 0.1f);
  }
}

// A pulse sample is the table read at phase plus width minus the table read at phase. Widths 0 and
// 1 land on the same point of the period, so the difference has to be exactly zero, not just
// small. Width 0.5 is the control that shows the wave is running at all.
TEST_F(Osc, PulseWidthsZeroAndOneCancel) {
  for (bool streaming : {false, true}) {
    for (float width : {0.0f, 1.0f, 0.5f}) {
      auto m = Running();
      m->SetInt(Waveform(0), 11);  // Pulse:Saw
      // The same width is sent once as a single change and once as a streaming pin, so both ways
      // of receiving it have to cancel.
      m->SetFloat(PulseWidth(0), width, true, streaming ? PIN_STREAMING : PIN_ONE_CHANGE);
      const std::vector<float> y = Render(*m, Out(0), 3);
      float peak = 0.0f;
      for (float v : y) peak = std::max(peak, std::fabs(v));
      if (width == 0.5f)
        EXPECT_GT(peak, 0.2f) << streaming;
      else
        EXPECT_EQ(peak, 0.0f) << "width " << width << (streaming ? " streaming" : " static");
    }
  }
}

// The expected generator runs beside the module and its state is carried over the three calls. The
// second call is only 100 samples long: a module that advanced its state by whole blocks, or
// restarted it, would differ from the first sample of the third call.
TEST_F(Osc, NoiseFollowsTheXorAddSequenceAcrossCalls) {
  auto m = Running();
  m->SetInt(Waveform(0), 255);
  uint32_t s0 = 0xEFCDAB89u, s1 = 0x67453201u;
  for (int call = 0; call < 3; ++call) {
    m->RunBlock(call == 1 ? 100 : 1024);
    const int count = call == 1 ? 100 : 1024;
    for (int s = 0; s < count; ++s) {
      // Both operations wrap modulo 2^32, and the order matters because the sum uses the new s1.
      // First step: s1 = 0x67453201 ^ 0xEFCDAB89 = 0x88889988, then s0 = 0x78564511, which gives a
      // first sample of about 0.470.
      s1 ^= s0;
      s0 += s1;
      // s0 as a signed integer x 2^-32, rounded once to float (level 1.0).
      const float expected = static_cast<float>(static_cast<int32_t>(s0) / 4294967296.0L);
      const float v = m->Sample(Out(0), s);
      ASSERT_EQ(v, expected) << call << " " << s;
      ASSERT_GE(v, -0.5f);
      // The upper end is inclusive: the largest value, (2^31 - 1) / 2^32, rounds to 0.5 as a
      // float.
      ASSERT_LE(v, 0.5f);
    }
  }
}

TEST_F(Osc, DriftDrawsFromTheSharedSequenceAndStepsOncePerCall) {
  // The generator is shared by the whole library, so draws made by other instances would shift the
  // sequence. A fresh copy guarantees that this instance gets the first draw. It is declared
  // before m so that it is destroyed after m.
  auto fresh = FreshCopy();
  auto m = Running(InstanceOptions(), fresh.get());
  m->SetFloat(kDriftDepth, 1.0f);  // 10 V: up to 1.5 %
  m->SetInt(kDriftRate, 7);        // 1 s: 44100 samples, 43 blocks
  // The first draw of the library's generator (seed 554284).
  const uint32_t seed = 554284u * 196314165u + 907633515u;
  // The product wraps to 1711822215, positive as a signed integer, so r is about 0.01196. The
  // largest possible magnitude, 2^31 * 6.98e-12, is the 1.5 % named above.
  const float r = static_cast<float>(static_cast<int32_t>(seed) * static_cast<long double>(6.984919e-12f));
  ASSERT_GT(std::fabs(r), 0.005f);
  long double phase = 0.0L, worst = 0.0L, worst_without = 0.0L;
  for (int call = 1; call <= 3; ++call) {
    m->RunBlock();
    // The drift moves towards its target in 43 equal steps, one for each call, and stays constant
    // inside a block. In the first call the factor is 1 + 0.01196 / 43, or 1.000278, which turns
    // 440 Hz into about 440.12 Hz.
    const long double factor = 1.0L + call * (static_cast<long double>(r) / 43.0L);
    for (int s = 0; s < 1024; ++s) {
      const long double v = m->Sample(Out(0), s);
      worst = std::max(worst, std::fabs(v - 0.5L * std::sin(2.0L * kPi * phase)));
      // The phase the wave would have without drift. Comparing against it proves that the small
      // tolerance above really tells a drifting wave from a steady one.
      const long double plain = ((call - 1) * 1024 + s) * k440;
      worst_without = std::max(worst_without, std::fabs(v - 0.5L * std::sin(2.0L * kPi * plain)));
      phase += k440 * factor;
    }
  }
  EXPECT_LT(worst, 5e-5L);
  EXPECT_GT(worst_without, 1e-3L) << "the drift is audible in the comparison";
}

TEST_F(Osc, SyncModesAtAnEdge) {
  struct Case {
    int16_t accuracy;
    int16_t mode;
    float root;
    long double phase_after;  // wave phase at the edge sample, cycles
  };
  // The sync signal goes from -0.1 to 0.3 between two samples and crosses zero after a quarter of
  // the interval, so 0.75 of a sample has passed since the crossing when the edge sample is due.
  const long double part = 0.3L / 0.4L;
  // Accuracy 0 restarts the wave at phase 0 on the edge sample. Accuracy 1 adds the part of a
  // sample already elapsed: 0.75 * 440 / 44100 = 0.0075 cycles, so the edge sample is about 0.0235
  // instead of 0. The third row repeats this in another pitch mode.
  const Case cases[] = {
      {0, 0, 0.5f, 0.0L}, {1, 0, 0.5f, part * k440}, {1, 1, 0.044f, part * k440},  // Khz: 0.044 is 440 Hz
  };
  for (const Case& c : cases) {
    auto m = Running();
    m->SetInt(kSyncAccuracy, c.accuracy);
    m->SetInt(kPitchMode, c.mode);
    m->SetFloat(kRoot, c.root);
    m->SetFloat(kSync, -0.1f, true, PIN_STREAMING);
    m->RunBlock();
    m->RunBlock();  // phases continue: 2048 samples so far
    // From here the test fills the input itself, so it takes a new buffer and calls Process
    // directly rather than RunBlock.
    m->NewBuffer();
    float* sync = m->Buffer(kSync);
    for (int s = 0; s < 1024; ++s) sync[s] = s < 100 ? -0.1f : 0.3f;
    m->Process(1024);
    for (int s : {0, 50, 99}) {
      const long double expected = 0.5L * std::sin(2.0L * kPi * k440 * (2048 + s));
      EXPECT_NEAR(m->Sample(Out(0), s), expected, 2e-4L) << "before the edge, mode " << c.mode << " s " << s;
    }
    // Sample 100 is the first high one and already belongs to the restarted wave; the later
    // samples show that the wave runs on from there at an unchanged frequency.
    for (int s : {100, 101, 400}) {
      const long double expected = 0.5L * std::sin(2.0L * kPi * (c.phase_after + k440 * (s - 100)));
      EXPECT_NEAR(m->Sample(Out(0), s), expected, 3e-5L)
          << "accuracy " << c.accuracy << " mode " << c.mode << " s " << s;
    }
  }
}

TEST_F(Osc, StaticSyncRiseResetsThePhasesAtTheEvent) {
  auto m = Running();
  m->SetFloat(kSync, -0.1f);
  m->RunBlock();
  m->NewBuffer();
  // Splitting the block places the sync event between samples 99 and 100 of one buffer. Sample 99
  // must still belong to the old wave, its sample number 1023 + 100 = 1123, while sample 100 is
  // the new wave's first.
  m->Process(100);
  m->SetFloat(kSync, 0.1f);  // a static rise at clock 1124
  m->Process(924);
  EXPECT_EQ(m->Sample(Out(0), 100), 0.0f);
  EXPECT_NEAR(m->Sample(Out(0), 101), 0.5L * std::sin(2.0L * kPi * k440), 2e-5L);
  EXPECT_NEAR(m->Sample(Out(0), 99), 0.5L * std::sin(2.0L * kPi * k440 * 1123), 1e-4L);
}

TEST_F(Osc, NanSyncIsNoEdgeAndLeavesNoNanPhase) {
  // A quiet NaN, the same with the sign bit set, and a signalling NaN. They are written as bit
  // patterns because passing a signalling NaN through float operations can change it to a quiet
  // one.
  for (uint32_t nan_bits : {0x7FC00000u, 0xFFC00000u, 0x7F800001u}) {
    for (int16_t accuracy : {0, 1}) {
      auto m = Running();
      m->SetInt(kSyncAccuracy, accuracy);
      m->SetFloat(kSync, -1.0f, true, PIN_STREAMING);
      m->RunBlock();
      m->NewBuffer();
      for (int s = 0; s < 1024; ++s) {
        if (s < 100)
          m->SetSample(kSync, s, -1.0f);
        else if (s < 150)
          m->SetSampleBits(kSync, s, nan_bits);
        else
          m->SetSample(kSync, s, 1.0f);
      }
      m->Process(1024);
      EXPECT_NEAR(m->Sample(Out(0), 100), 0.5L * std::sin(2.0L * kPi * k440 * 1124), 1e-4L)
          << "NaN after a low sample is no edge";
      // Exactly 0 is expected for both accuracies: with NaN as the previous sample there is no
      // crossing point from which a fraction could be worked out.
      EXPECT_EQ(m->Sample(Out(0), 150), 0.0f) << "the rise after NaN restarts the wave at 0";
      m->RunBlock();
      for (int s = 0; s < 1024; ++s) ASSERT_TRUE(std::isfinite(m->Sample(Out(0), s))) << s;
      // The wave restarted at sample 150, so 1024 - 150 = 874 samples had passed when this block
      // began, and sample 10 is number 884 of the new wave.
      EXPECT_NEAR(m->Sample(Out(0), 10), 0.5L * std::sin(2.0L * kPi * k440 * (1024 - 150 + 10)), 1e-4L);
    }
  }
}

TEST_F(Osc, HoldRepeatsTheLastSampleThenSleeps) {
  auto m = Running();
  m->SetInt(kActiveWaves, 2);
  m->SetFloat(Level(1), 1.0f);
  m->RunBlock();
  const float last1 = m->Sample(Out(0), 1023), last2 = m->Sample(Out(1), 1023);
  // A last sample of 0 could not be told from silence, so the hold checks below would prove
  // nothing.
  ASSERT_NE(last1, 0.0f);
  m->SetInt(kHold, 1);
  m->ClearRecords();
  m->RunBlock();
  for (int s : {0, 511, 1023}) {
    EXPECT_EQ(m->Sample(Out(0), s), last1);
    EXPECT_EQ(m->Sample(Out(1), s), last2);
  }
  EXPECT_EQ(m->StatusesOf(Out(0)).back().status, PIN_ONE_CHANGE);
  EXPECT_EQ(m->sleepClocks.size(), 1u) << "one block of hold, then sleep";
  m->RunBlock();
  // Hold keeps its state: a further block asks for sleep again, without any new event.
  EXPECT_EQ(m->sleepClocks.size(), 2u);
  m->SetInt(kHold, 0);
  m->ClearRecords();
  m->RunBlock();
  EXPECT_TRUE(m->sleepClocks.empty());
  EXPECT_EQ(m->StatusesOf(Out(0)).back().status, PIN_STREAMING);
}

TEST_F(Osc, ActiveOffZeroesAllFourThenSleeps) {
  auto m = Running();
  m->SetInt(kActiveWaves, 4);
  // Giving waves 2 to 4 a level makes them sound first, so the zeros checked later come from
  // switching off.
  for (int n = 1; n < 4; ++n) m->SetFloat(Level(n), 1.0f);
  m->RunBlock();
  m->SetInt(kActive, 0);
  m->ClearRecords();
  m->RunBlock();
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(m->StatusesOf(Out(n)).back().status, PIN_ONE_CHANGE) << n;
    EXPECT_EQ(m->Sample(Out(n), 0), 0.0f);
    EXPECT_EQ(m->Sample(Out(n), 1023), 0.0f);
  }
  EXPECT_EQ(m->sleepClocks.size(), 1u);
}

TEST_F(Osc, StaticZeroLevelIsWrittenUntilItsCountdownRunsOut) {
  auto m = Running();
  m->SetInt(kActiveWaves, 3);
  m->SetFloat(Level(1), 1.0f);
  m->SetFloat(Level(2), 1.0f);  // announced streaming: a countdown of one block
  m->RunBlock();
  m->SetFloat(Level(2), 0.0f);
  // Countdown 1024: written in the calls that take it to 0 and to -1024, then left alone.
  for (int call = 0; call < 4; ++call) {
    m->FillBuffer(Out(2), -7.0f);
    m->FillBuffer(Out(1), -7.0f);
    m->RunBlock();
    EXPECT_EQ(m->Sample(Out(2), 0), call < 2 ? 0.0f : -7.0f) << call;
    EXPECT_NE(m->Sample(Out(1), 5), -7.0f) << "wave 2 keeps sounding";
  }
  EXPECT_EQ(m->StatusesOf(Out(2)).back().status, PIN_ONE_CHANGE);
}

TEST_F(Osc, PerSamplePitchFollowsAGlide) {
  auto m = Running();
  m->SetFloat(kRoot, 0.5f, true, PIN_STREAMING);
  m->RunBlock();  // constant 0.5: the same 440 Hz sine
  for (int s : {0, 300, 1023}) EXPECT_NEAR(m->Sample(Out(0), s), 0.5L * std::sin(2.0L * kPi * k440 * s), 2e-5L) << s;

  // The steady block before the glide has already advanced the wave by 1024 samples at 440 Hz.
  long double phase = 1024 * k440;
  long double worst = 0.0L;
  for (int b = 0; b < 4; ++b) {
    m->NewBuffer();
    float* root = m->Buffer(kRoot);
    // The pitch rises from 0.4 to 0.6 over four blocks, from 13.75 * 2^4 = 220 Hz to nearly 880
    // Hz, with a different value at each sample.
    for (int s = 0; s < 1024; ++s) root[s] = 0.4f + 0.2f * (b * 1024 + s) / 4096.0f;
    m->Process(1024);
    for (int s = 0; s < 1024; ++s) {
      worst = std::max(worst, std::fabs(m->Sample(Out(0), s) - 0.5L * std::sin(2.0L * kPi * phase)));
      // The phase moves on after the comparison, so a sample's pitch sets the step to the next
      // sample and not its own value. Doing this first would shift the whole reference by one
      // step.
      phase += 13.75L * std::pow(2.0L, 10.0L * root[s]) / 44100.0L;
    }
  }
  EXPECT_LT(worst, 3e-4L);
}

// Energy of a band-limited saw outside its harmonics, against the image energy of a linear
// interpolation in a 512-point table: the component at (512 m + k) f0 has the amplitude
// a_k (sin(pi k / 512) / (pi (m + k / 512)))^2; all of it folds into the band.
long double ImageRatioBound(int harmonics) {
  long double image = 0.0L, total = 0.0L;
  for (int k = 1; k <= harmonics; ++k) {
    // Only the ratio is returned, so the common scale 0.5 / z of the tables cancels and plain 1 /
    // k is enough.
    const long double a = 1.0L / k;
    const long double x = static_cast<long double>(k) / 512.0L;
    // m = 0 is left out because it is the harmonic itself. The power 4 turns the squared sinc of
    // the amplitude into energy. For k = 45 the nearest image, m = -1, gives (0.2726 / 2.865)^4,
    // about 8.2e-5; terms fall with the fourth power of m, so stopping at 64 loses next to
    // nothing.
    long double sum = 0.0L;
    for (int m = -64; m <= 64; ++m)
      if (m != 0) sum += std::pow(std::sin(kPi * x) / (kPi * (m + x)), 4);
    image += a * a * sum;
    total += a * a;
  }
  return image / total;
}

// In-place radix-2 transform without scaling, which the caller does not miss because it uses
// energy ratios only. The length must be a power of two; with any other length the butterflies
// would index past the end.
void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  // j counts in bit-reversed order while i counts normally. For n = 8, i = 1 meets j = 4 and they
  // swap; when i reaches 4, j is 1 and nothing happens. The test i < j keeps a pair from being
  // swapped back.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w(std::cos(-2.0 * 3.14159265358979323846 / len),
                                 std::sin(-2.0 * 3.14159265358979323846 / len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wn(1.0, 0.0);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wn;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        wn *= w;
      }
    }
  }
}

// Energy away from the first `harmonics` harmonics, as a part of the whole.
long double OffHarmonicRatio(const std::vector<float>& y, long double f0, int harmonics) {
  const size_t n = y.size();
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < n; ++i) {
    const double x = 2.0 * 3.14159265358979323846 * i / n;
    const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    a[i] = w * y[i];
  }
  Fft(a);
  long double off = 0.0L, total = 0.0L;
  // Starts at 1 to leave out DC and stops below n / 2, since the upper half mirrors the lower for
  // real input.
  for (size_t b = 1; b < n / 2; ++b) {
    const long double e = std::norm(a[b]);
    total += e;
    const long double k = std::round(b / (f0 * n));
    // The window's main lobe reaches 4 bins to each side; 6 leaves room for harmonics that fall
    // between bins. k >= 1 keeps bins close to DC from passing as a harmonic.
    const bool near = k >= 1 && k <= harmonics && std::fabs(b - k * f0 * n) <= 6.0L;
    if (!near) off += e;
  }
  return off / total;
}

TEST_F(Osc, BandLimitedSawAliasesOnlyThroughInterpolationImages) {
  struct Case {
    float root;
    int16_t system;
    long double f0;
    int harmonics;  // what the limit leaves below 20 kHz
  };
  // Root 0.3 is 110 Hz, and 20000 / 110 = 181.8 leaves 181 harmonics. Root 0.65 is 13.75 * 2^6.5 =
  // 1244.5 Hz, and 16.07 leaves 16.
  const Case cases[] = {
      {0.3f, 1, 110.0L / 44100.0L, 181},
      {0.5f, 1, k440, 45},
      {0.65f, 1, 1244.50793L / 44100.0L, 16},
  };
  for (const Case& c : cases) {
    auto m = Running();
    m->SetInt(Waveform(0), 1);
    m->SetFloat(kRoot, c.root);
    m->RunBlock();
    const std::vector<float> y = Render(*m, Out(0), 32);
    // Twice the predicted image energy, plus a small floor for float rounding.
    const long double bound = 2.0L * ImageRatioBound(c.harmonics) + 1e-9L;
    const long double ratio = OffHarmonicRatio(y, c.f0, c.harmonics);
    EXPECT_LT(ratio, bound) << "root " << c.root;
  }
  // Without the limit the upper harmonics fold back: the measure sees it.
  auto m = Running();
  m->SetInt(Waveform(0), 1);
  m->SetInt(kLimitSystem, 0);
  m->RunBlock();
  const std::vector<float> y = Render(*m, Out(0), 32);
  // 50 harmonics of 440 Hz reach 22000 Hz, so every harmonic that belongs below Nyquist is
  // accepted and what remains is folded energy.
  EXPECT_GT(OffHarmonicRatio(y, k440, 50), 1000.0L * ImageRatioBound(45));
}

// ---- Values from outside ----

TEST_F(Osc, OutOfListValuesNeverIndexTables) {
  struct Case {
    int32_t pin;
    int32_t value;
    int wave;     // the wave to look at
    bool silent;  // that wave writes zeros
  };
  // Two kinds of outcome: a waveform number outside the list silences its wave, while the other
  // pins fall back to a usable setting and the wave goes on. Value 255 appears for wave 2 because
  // Noise exists only on wave 1. With 9 active waves it is wave 4 that has to sound, so the count
  // is taken as 4.
  const Case cases[] = {
      {Waveform(0), 21, 0, true},   {Waveform(0), -1, 0, true},    {Waveform(0), 32767, 0, true},
      {Waveform(0), 254, 0, true},  {Waveform(1), 255, 1, true},   {Waveform(1), -32768, 1, true},
      {Harmonics(0), -3, 0, false}, {Harmonics(0), 300, 0, false}, {Harmonics(1), 32767, 1, false},
      {kPitchMode, 7, 0, false},    {kPitchMode, -2, 0, false},    {kLimitSystem, 9, 0, false},
      {kDriftRate, 40, 0, false},   {kDriftRate, -5, 0, false},    {kActiveWaves, 9, 3, false},
      {kActiveWaves, -4, 0, false},
  };
  for (const Case& c : cases) {
    auto m = Running();
    m->SetInt(kActiveWaves, 2);
    m->SetFloat(Level(1), 1.0f);
    // Wave 4 needs a level too, or the case with 9 active waves would be silent whatever the count
    // became.
    m->SetFloat(Level(3), 1.0f);
    m->SetInt(Waveform(0), 2);
    m->SetInt(Waveform(1), 9);
    m->SetFloat(kDriftDepth, 1.0f);
    // Sent last, so that it replaces the ordinary value set above when both go to the same pin.
    m->SetInt(c.pin, c.value);
    m->RunBlocks(2);
    float peak = 0.0f;
    for (int s = 0; s < 1024; ++s) {
      const float v = m->Sample(Out(c.wave), s);
      ASSERT_TRUE(std::isfinite(v)) << c.pin << " = " << c.value;
      peak = std::max(peak, std::fabs(v));
    }
    if (c.silent)
      EXPECT_EQ(peak, 0.0f) << c.pin << " = " << c.value;
    else
      EXPECT_GT(peak, 0.05f) << c.pin << " = " << c.value;
  }
}

TEST_F(Osc, HarmonicSettingsAreClampedToOneAndAllHarmonics) {
  const long double z = SumInverseSquares();
  struct Case {
    int16_t value;
    int harmonics;
  };
  // Harmonic 256 falls on the table's zero crossings: the full count is seen at 255.
  const Case cases[] = {{-3, 1}, {0, 1}, {1, 2}, {254, 255}, {255, 255}, {300, 255}};
  // A setting v stands for v + 1 harmonics, held between 1 and 256: -3 gives 1, 1 gives 2 and 300
  // gives 256. Harmonic 256 of a 512-point table has two points to a cycle, both on zeros, which
  // is why 255 is the highest one that can be measured.
  for (const Case& c : cases) {
    auto m = Running();
    m->SetInt(Waveform(0), 2);  // Ramp
    m->SetInt(kLimitSystem, 0);
    m->SetFloat(kRoot, 0.2f);  // 55 Hz: 256 harmonics stay below Nyquist
    m->SetInt(Harmonics(0), c.value);
    m->RunBlock();
    const std::vector<float> y = Render(*m, Out(0), 16);
    const long double f0 = 55.0L / 44100.0L;
    const int h = c.harmonics;
    EXPECT_NEAR(Amplitude(y, h * f0) / (0.5L / (h * z) * DroopOf(h)), 1.0L, 0.02L) << c.value;
    if (h < 255) {
      EXPECT_LT(Amplitude(y, (h + 1) * f0), 2e-5L) << c.value;
    }
  }
  // Before any event the count comes from the pin's value, at least 1.
  InstanceOptions options;
  options.initialStatusEvents = false;
  Instance m(*lib_, options);
  // The last argument false sets the pin's value without sending an event, so what the module uses
  // must have been read from the pin. The single event on Root Pitch that follows concerns none of
  // these pins.
  m.SetInt(Harmonics(0), -50, false);
  m.SetInt(Waveform(0), 2, false);
  m.SetInt(kLimitSystem, 0, false);
  m.Startup();
  m.SendStatusEvent(kRoot, PIN_STATIC);
  m.SetInt(kActive, 1);
  const std::vector<float> y = Render(m, Out(0), 16);
  // DroopOf is left out because for the fundamental it differs from 1 by only about 1e-5.
  EXPECT_NEAR(Amplitude(y, k440) / (0.5L / z), 1.0L, 0.01L);
  EXPECT_LT(Amplitude(y, 2 * k440), 2e-5L);
}

TEST_F(Osc, PitchInputsOfAnyValueStayFiniteAndRecover) {
  const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          1e30f,
                          -1e30f,
                          3.5f};
  for (int16_t mode : {0, 1, 2}) {
    for (int32_t status : {PIN_ONE_CHANGE, PIN_STREAMING}) {
      for (float bad : values) {
        // A new instance for each combination, so that a phase spoiled by one value cannot
        // influence the next case.
        auto m = Running();
        m->SetInt(kPitchMode, mode);
        m->SetInt(kActiveWaves, 2);
        m->SetFloat(Level(1), 1.0f);
        // The second wave is a pulse with a streaming width, so bad pitches also reach the code
        // that reads a table at two places.
        m->SetInt(Waveform(1), 13);  // Pulse:Soft Ramp
        m->SetFloat(PulseWidth(1), 0.25f, true, PIN_STREAMING);
        m->SetFloat(kRoot, bad, true, status);
        m->SetFloat(Tuning(1), bad, true, status);
        m->SetFloat(kSync, bad, true, PIN_STREAMING);
        m->RunBlocks(2);
        for (int n = 0; n < 2; ++n)
          for (int s = 0; s < 1024; ++s)
            ASSERT_TRUE(std::isfinite(m->Sample(Out(n), s))) << mode << " " << bad << " wave " << n;
        // A good pitch again: the 440 Hz sine comes back.
        m->SetInt(kPitchMode, 0);
        m->SetFloat(kRoot, 0.5f, true, status);
        m->SetFloat(Tuning(1), 0.1f, true, status);
        // A low sync level brings no rising edge, so no restart repairs the phase here. NaN stays
        // NaN under addition: a phase that had become NaN in the bad blocks would keep the sine
        // from coming back.
        m->SetFloat(kSync, -1.0f, true, PIN_STREAMING);
        m->RunBlocks(2);
        float peak = 0.0f;
        for (int s = 0; s < 1024; ++s) peak = std::max(peak, std::fabs(m->Sample(Out(0), s)));
        EXPECT_NEAR(peak, 0.5f, 1e-4f) << mode << " " << bad;
      }
    }
  }
}

TEST_F(Osc, DriftWithoutDepthOrWithNanDepthStaysInTune) {
  struct Case {
    float rate;
    int16_t item;  // "Analogue Drift Rate(s)" event, -1 for none
    bool nan_depth;
  };
  // The drift advances once per block, so a period shorter than a block holds no whole step: 441 /
  // 1024 is 0 in whole blocks, and dividing by that count would give infinity or NaN. Raised to
  // 1024 samples, the period has one step.
  const Case cases[] = {
      {1000.0f, -1, false},  // 1000 Hz x 0.5 s is 500 samples at Startup, raised to the block
      {1000.0f, -1, true},
      {44100.0f, 0, false},  // 0.01 s is 441 samples, raised to the block at the event
  };
  for (const Case& c : cases) {
    InstanceOptions options;
    options.initialStatusEvents = false;
    options.sampleRate = c.rate;
    Instance m(*lib_, options);
    m.Startup();
    m.SetFloat(kRoot, 0.1f);  // 27.5 Hz
    m.SetFloat(Level(0), 1.0f);
    if (c.item >= 0) m.SetInt(kDriftRate, c.item);
    if (c.nan_depth)
      m.SetFloat(kDriftDepth, std::numeric_limits<float>::quiet_NaN());
    else
      m.SetFloat(kDriftDepth, 0.0f, true, PIN_STREAMING);  // drift runs, depth 0
    m.SetInt(kActive, 1);
    // With depth 0 or NaN the result has to be the plain 27.5 Hz sine from the first sample on, so
    // any drift or NaN that leaks into the pitch shows up here.
    const std::vector<float> y = Render(m, Out(0), 3);
    for (size_t s = 0; s < y.size(); ++s)
      ASSERT_NEAR(y[s], 0.5L * std::sin(2.0L * kPi * 27.5L / c.rate * s), 2e-5L)
          << c.rate << " item " << c.item << " nan " << c.nan_depth << " s " << s;
  }
}

// ---- Shared tables ----

// Each case plays a new host process: the host forgets its blocks (their memory stays, for the
// library copies that still hold them) and a fresh copy of the library starts with no tables.
class OscSharedTables : public Osc {
 protected:
  void SetUp() override {
    Osc::SetUp();
    NewProcess();
  }
  // The blocks are retired before the new copy is loaded, so that the copy finds none. Assigning
  // fresh_ releases the previous copy, so instances made from it must be gone first; the tests
  // that call this in a loop declare them inside the loop body.
  void NewProcess() {
    HostEnvironment::Get().RetireSharedBlocks();
    fresh_ = FreshCopy();
  }
  static const float* Block(const char* name) {
    return static_cast<const float*>(HostEnvironment::Get().FindSharedBlock(name));
  }
  // Returns 0 both for a missing marker block and for one not yet set. The value is compared as
  // bits, so no float conversion or rounding takes part.
  static uint32_t MarkerBits() {
    const float* marker = Block("ZQWT_512");
    uint32_t bits = 0;
    if (marker != nullptr) std::memcpy(&bits, marker, sizeof bits);
    return bits;
  }
  static void ExpectFilled() {
    const long double z = SumInverseSquares();
    const float* ramp = Block("ZQ_OSC_A_RAMP");
    ASSERT_NE(ramp, nullptr);
    // Table 0 of a set holds one harmonic only, and point 128 is a quarter of its 512-point
    // period, the crest of the sine: 0.5 / 1.641, about 0.305. The saw has the opposite sign.
    EXPECT_NEAR(ramp[128], static_cast<double>(0.5L / z), 1e-7);
    const float* saw = Block("ZQ_OSC_A_SAW");
    ASSERT_NE(saw, nullptr);
    EXPECT_NEAR(saw[128], static_cast<double>(-0.5L / z), 1e-7);
    const float* clust2 = Block("ZQ_OSC_A_CLUST2");
    ASSERT_NE(clust2, nullptr);
    // Tables lie 516 floats apart. This point belongs to table 255, the last of the set, so it
    // shows that filling went through to the end.
    EXPECT_NE(clust2[255 * 516 + 100], 0.0f);
    EXPECT_EQ(MarkerBits(), 0x4E8696AFu);
  }
  // How often an instance sent a request (from its start on).
  static int Requests(const Instance& m, int32_t request) {
    return static_cast<int>(std::count(m.requestLog.begin(), m.requestLog.end(), request));
  }
  // Looks at the latest block only, so call it after the block of interest has run.
  static float Peak(Instance& m, int32_t pin) {
    float peak = 0.0f;
    for (int s = 0; s < 1024; ++s) peak = std::max(peak, std::fabs(m.Sample(pin, s)));
    return peak;
  }
  std::unique_ptr<zqhost::Library> fresh_;
};

TEST_F(OscSharedTables, FilledOnceWhicheverInstanceStartsFirst) {
  for (bool head_first : {true, false}) {
    NewProcess();
    Instance head(*fresh_);  // the first live instance: the host's head record
    Instance other(*fresh_);
    // The creation order stays fixed and makes head the host's head record in both passes; only
    // the order of starting is exchanged.
    Instance& first = head_first ? head : other;
    Instance& second = head_first ? other : head;
    first.Startup();
    EXPECT_EQ(Requests(first, HR_SHARED_MEMORY), 11) << "the marker and the ten sets";
    if (head_first) {
      ExpectFilled();
    } else {
      EXPECT_EQ(MarkerBits(), 0u) << "not marked while nothing is filled";
      EXPECT_EQ(Block("ZQ_OSC_A_SAW")[128], 0.0f);
    }
    // A later start must not fill again: a mark left in a table survives it.
    float* saw = const_cast<float*>(Block("ZQ_OSC_A_SAW"));
    const float kept = saw[3];
    if (head_first) saw[3] = 12345.0f;
    second.Startup();
    ExpectFilled();
    if (head_first) {
      EXPECT_EQ(Block("ZQ_OSC_A_SAW")[3], 12345.0f);
      EXPECT_EQ(Requests(second, HR_SHARED_MEMORY), 0) << "a start at the same rate after the mark: no table work";
      EXPECT_EQ(Requests(second, HR_HEAD_RECORD), 0);
    } else {
      EXPECT_EQ(Requests(second, HR_SHARED_MEMORY), 11) << "the mark is still missing: ask again and fill";
    }
    // A start at a new sample rate asks for the blocks again but does not refill the sets.
    InstanceOptions at48k;
    at48k.sampleRate = 48000.0f;
    Instance third(*fresh_, at48k);
    third.Startup();
    EXPECT_EQ(Requests(third, HR_SHARED_MEMORY), 11);
    EXPECT_EQ(Requests(third, HR_HEAD_RECORD), 0) << "marked: no set is filled";
    if (head_first) {
      EXPECT_EQ(Block("ZQ_OSC_A_SAW")[3], 12345.0f);
    }
    third.SetInt(kActive, 1);
    third.RunBlock();
    // The sine has to be in tune at the new rate, 440 / 48000 cycles per sample.
    EXPECT_NEAR(third.Sample(Out(0), 300), 0.5L * std::sin(2.0L * kPi * 440.0L / 48000.0L * 300), 2e-5L);
    saw[3] = kept;
  }
}

// The ten sets as the host holds them, every point of every table, against the reference rebuild
// over the reference sine (its entry 256, 0.5 x (pi - the 64-bit pi), enters point 256 of every
// table through each odd harmonic); and what a listener gets from it: "Pulse:Saw" at pulse width
// 5 V starts on point 256 of its table.
TEST_F(OscSharedTables, EverySetMatchesTheReferenceToTheBit) {
  Instance m(*fresh_);
  m.Startup();
  const std::vector<float> sine = osc_reference::SineTable();
  std::vector<float> expected(256 * 516);
  std::vector<float> saw;
  for (int shape = 0; shape < 10; ++shape) {
    const char* const names[10] = {"ZQ_OSC_A_SAW",    "ZQ_OSC_A_RAMP",  "ZQ_OSC_A_SOFT_RAMP", "ZQ_OSC_A_PEAK_RAMP",
                                   "ZQ_OSC_A_SQUARE", "ZQ_OSC_A_TRI",   "ZQ_OSC_A_PEAKS",     "ZQ_OSC_A_OCTAVA",
                                   "ZQ_OSC_A_CLUST1", "ZQ_OSC_A_CLUST2"};
    const char* name = names[shape];
    const float* set = Block(name);
    ASSERT_NE(set, nullptr) << name;
    osc_reference::FillSet(shape, sine.data(), expected.data());
    int differing = 0;
    std::string first;
    // Points 0 to 512 are compared, 513 per table; the remaining three of the 516 floats are left
    // out. Comparing bits also tells 0 from -0, which an ordinary float comparison would not.
    for (int n = 0; n < 256; ++n) {
      for (int i = 0; i <= 512; ++i) {
        const uint32_t got = osc_reference::BitsOf(set[n * 516 + i]);
        const uint32_t want = osc_reference::BitsOf(expected[n * 516 + i]);
        // The count goes up for each difference, but only the first three are written to the
        // message, which keeps a badly wrong set readable.
        if (got != want && differing++ < 3)
          first += " table " + std::to_string(n) + " point " + std::to_string(i) + ";";
      }
    }
    EXPECT_EQ(differing, 0) << name << ":" << first;
    if (shape == 0) saw = expected;
  }

  m.SetInt(kActive, 1);
  m.SetInt(Waveform(0), 11);    // Pulse:Saw
  m.SetInt(Harmonics(0), 255);  // all 256 harmonics
  m.SetInt(kLimitSystem, 0);
  m.SetFloat(PulseWidth(0), 0.5f);
  m.RunBlock();
  const float* table = saw.data() + 255 * 516;
  // At phase 0 with width 0.5 the offset is 256 of 512 points, so the first sample is exactly this
  // difference times the level of 1, with no interpolation between points.
  EXPECT_EQ(osc_reference::BitsOf(m.Sample(Out(0), 0)), osc_reference::BitsOf((table[256] - table[0]) * 1.0f));
}

TEST_F(OscSharedTables, AnInstanceThatIsNotTheHeadFillsNothingAndReadsSilence) {
  Instance head(*fresh_);  // never started: the sets wait for it
  Instance other(*fresh_);
  // Set before Startup, because it is during the start that an instance fills the sets or leaves
  // them to the head.
  other.SetHeadRecord(head.record());
  other.Startup();
  EXPECT_EQ(MarkerBits(), 0u);
  other.SetInt(kActive, 1);
  other.SetInt(Waveform(0), 1);
  other.RunBlocks(2);
  for (int s = 0; s < 1024; ++s) ASSERT_EQ(other.Sample(Out(0), s), 0.0f);
  other.SetInt(Waveform(0), 0);
  other.RunBlock();
  EXPECT_NE(other.Sample(Out(0), 20), 0.0f) << "the sine is the library's own";
}

// A running instance reads the tables its library holds now: when another instance's start at a
// new rate takes new blocks (here a new host process whose blocks nobody fills, as the head never
// starts), the waves that sounded from the old ones go silent at the next call, whatever the
// waves and however many.
TEST_F(OscSharedTables, ARunningInstanceFollowsBlocksTakenByAnotherStart) {
  for (int32_t waves : {1, 2, 4}) {
    NewProcess();
    InstanceOptions options;
    options.sampleRate = 48000.0f;
    auto m = Running(options, fresh_.get());
    m->SetInt(kActiveWaves, waves);
    for (int n = 0; n < waves; ++n) {
      // Gives waveforms 1, 11, 3 and 4 for waves 1 to 4.
      m->SetInt(Waveform(n), n == 1 ? 11 : 1 + n);  // wave 2 a pulse, the others shapes
      m->SetFloat(Level(n), 1.0f);
      m->SetFloat(PulseWidth(n), 0.25f);
    }
    m->RunBlocks(3);
    for (int n = 0; n < waves; ++n) ASSERT_GT(Peak(*m, Out(n)), 0.1f) << waves << " waves, wave " << n + 1;

    // The order matters: the old blocks are retired first, then the other instance starts at 44100
    // Hz. As the library last started at 48000 Hz, the new rate makes it ask for blocks again, and
    // it receives new, empty ones.
    HostEnvironment::Get().RetireSharedBlocks();
    Instance head(*fresh_);  // never started: the new blocks stay empty
    InstanceOptions other_options;
    other_options.sampleRate = 44100.0f;
    Instance other(*fresh_, other_options);
    other.SetHeadRecord(head.record());
    other.Startup();
    m->RunBlock();
    for (int n = 0; n < waves; ++n) EXPECT_EQ(Peak(*m, Out(n)), 0.0f) << waves << " waves, wave " << n + 1;
  }
}

TEST_F(OscSharedTables, MissingBlocksLeaveShapesSilent) {
  InstanceOptions options;
  options.sharedBlocks = false;  // no block is ever given to this library copy
  // Plain shapes, pulses and finally waveform 0, the sine, which needs no shared block and so
  // proves that the instance is running.
  for (int16_t waveform : {1, 5, 11, 20, 0}) {
    auto m = Running(options, fresh_.get());
    m->SetInt(Waveform(0), waveform);
    m->SetInt(kActiveWaves, 2);
    m->SetFloat(Level(1), 1.0f);
    m->SetInt(Waveform(1), waveform);
    m->SetFloat(kRoot, 0.5f, true, PIN_STREAMING);  // the per-sample renderer too
    m->RunBlocks(2);
    const float peak = std::max(Peak(*m, Out(0)), Peak(*m, Out(1)));
    if (waveform == 0)
      EXPECT_NEAR(peak, 0.5f, 1e-4f);
    else
      EXPECT_EQ(peak, 0.0f) << waveform;
  }
}

TEST_F(OscSharedTables, AMissingSetSilencesOnlyItsOwnShapes) {
  InstanceOptions options;
  options.refusedSharedBlock = "ZQ_OSC_A_SQUARE";
  Instance m(*fresh_, options);
  m.Startup();
  EXPECT_EQ(Block("ZQ_OSC_A_SQUARE"), nullptr);
  // The other sets are filled and the marker is set although one block was refused.
  ExpectFilled();
  m.SetInt(kActive, 1);
  m.SetInt(kActiveWaves, 2);
  m.SetFloat(Level(1), 1.0f);
  struct Case {
    int16_t waveform;
    bool sounds;
  };
  // Shapes 1 to 10 follow the order of the sets and 11 to 20 are their pulses, so the refused
  // square set belongs to 5 and 15. Their neighbours 6 and 16 must still sound, as must 1 and 20
  // at the ends of the list.
  const Case cases[] = {{5, false}, {15, false}, {1, true}, {6, true}, {16, true}, {20, true}};
  for (const Case& c : cases) {
    m.SetInt(Waveform(0), c.waveform);
    m.SetInt(Waveform(1), c.waveform);
    // A width of 0.25 keeps the pulse waveforms from cancelling, so silence can only come from the
    // missing set.
    m.SetFloat(PulseWidth(0), 0.25f);
    m.SetFloat(PulseWidth(1), 0.25f);
    m.RunBlocks(2);
    for (int n = 0; n < 2; ++n) {
      if (c.sounds)
        EXPECT_GT(Peak(m, Out(n)), 0.1f) << "waveform " << c.waveform << " wave " << n + 1;
      else
        EXPECT_EQ(Peak(m, Out(n)), 0.0f) << "waveform " << c.waveform << " wave " << n + 1;
    }
  }
}

}  // namespace
