// ZQ_Sum_Diff_Integrated_FX through the test host: the transform, bypass bits, silence, statuses, sleep.
#include <cmath>
#include <cstring>
#include <string>

#include "common/precision.h"
#include "module_test.h"

namespace {

using zqhost::Instance;

// The indices follow the pin order that DescriptionAndPins checks by name, so both must change
// together.
constexpr int32_t kL = 0, kR = 1, kSumLev = 2, kSumPan = 3, kDiffLev = 4, kDiffPan = 5, kLeft = 6, kRight = 7,
                  kMode = 8;

// Sum level, sum pan, difference level and difference pan, in the units the pins carry, which are
// a tenth of the displayed text: the default texts 10.00, -5.00, 10.00 and 5.00 are 1, -0.5, 1 and
// 0.5 here.
struct Params {
  float sl, sp, dl, dp;
};

// The transform written out on its own, in long double.
void Reference(float l, float r, const Params& p, float* left, float* right) {
  // Declared before any arithmetic so that the long double steps below run inside the scope.
  zq::ExtendedPrecisionScope precision;
  const long double s = ((long double)l + (long double)r) * p.sl;
  const long double d = ((long double)l - (long double)r) * p.dl;
  // The default pans of -0.5 and 0.5 give a = L + R and b = L - R, so Left = (a + b) / 2 = L and
  // Right = (a - b) / 2 = R. The level is applied to s and d before the pan; this order of
  // rounding matters to the tests that compare exactly.
  const long double a = (0.5L - p.sp) * s + (0.5L - p.dp) * d;
  const long double b = (0.5L + p.sp) * s + (0.5L + p.dp) * d;
  *left = (float)((a + b) / 2);
  *right = (float)((a - b) / 2);
}

// Within one unit in the last place (folding the factors may round once differently).
void ExpectClose(float got, float want, const std::string& what) {
  if (got == want) return;
  // The allowed error is the distance from want to the next float above it, so it scales with the
  // size of want.
  EXPECT_LE(std::fabs(got - want), std::fabs(std::nextafter(want, INFINITY) - want))
      << what << " " << got << " " << want;
}

// Each test gets a freshly loaded library and builds its own instances from it.
class SumDiff : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_Sum_Diff_Integrated_FX"); }
  // Returns a started instance whose mode event has already been handled. The block of 0 samples
  // delivers that event without using up any of the sleep countdown, so a test still has the full
  // 1024 samples ahead of it.
  std::unique_ptr<Instance> Make(int32_t mode) {
    auto m = std::make_unique<Instance>(*lib_);
    m->Startup();
    m->SetInt(kMode, mode);
    m->RunBlock(0);
    return m;
  }
  // Two unrelated waves with a small offset on the right, so that the channels differ and a
  // swapped or dropped channel shows.
  void Signal(Instance& m) {
    for (int32_t i = 0; i < 1024; ++i) {
      m.SetSample(kL, i, std::sin(i * 0.01f) * 0.8f);
      m.SetSample(kR, i, std::cos(i * 0.013f) * 0.6f - 0.1f);
    }
  }
  // Instances are built from this library and are locals of the test bodies, so they are gone
  // before the fixture releases it.
  std::unique_ptr<zqhost::Library> lib_;
};

TEST_F(SumDiff, DescriptionAndPins) {
  ModuleDescription d;
  std::memset(&d, 0, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_Sum_Diff_Integrated_FX");
  EXPECT_STREQ(d.moduleId, "Sum&Diff_FX_FX_ZQ2003");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test and
  // the rest of the text is left open.
  EXPECT_EQ(std::string(d.aboutText).rfind("SUM & DIFF Integrated Effect\nVer:2.90\n", 0), 0u);
  Instance m(*lib_);
  ASSERT_EQ(m.pins().size(), 9u);
  const char* names[] = {"LEFT_In",       "RIGHT_In", "Sum Lev +/-10", "Sum Pan +/-5", "Diff Lev +/-10",
                         "Diff Pan +/-5", "Left",     "Right",         "Mode"};
  // The default mode 2 is Off in the list Active,Bypass,Off, which is why tests that need sound
  // must set the mode first.
  const char* defaults[] = {"0", "0", "10.00", "-5.00", "10.00", "5.00", "", "", "2"};
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(m.pins()[i].name, names[i]);
    EXPECT_EQ(m.pins()[i].defaultText, defaults[i]);
    EXPECT_EQ(m.pins()[i].flags, 0);
  }
  EXPECT_EQ(m.pins()[kMode].extraText, "Active,Bypass,Off");
  EXPECT_EQ(m.pins()[kSumPan].extraText, "5,-5,5,-5");
  EXPECT_EQ(m.pins()[kLeft].direction, DR_OUT);
}

TEST_F(SumDiff, DefaultsPassAudioThroughExactly) {
  auto m = Make(0);
  Signal(*m);
  // In plain float both 1 + 1e-8 and 1 - 1e-8 round to 1, so Right would come back as (1 - 1) / 2
  // = 0 instead of 1e-8. Sample 6 tries the same with the small value on the left.
  m->SetSample(kL, 5, 1.0f);
  m->SetSample(kR, 5, 1e-8f);  // a difference far below the float step of the sum
  m->SetSample(kL, 6, 1e-8f);
  m->SetSample(kR, 6, -1.0f);
  m->RunBlock();
  for (int32_t i = 0; i < 1024; ++i) {
    ASSERT_EQ(m->SampleBits(kLeft, i), m->SampleBits(kL, i)) << i;
    ASSERT_EQ(m->SampleBits(kRight, i), m->SampleBits(kR, i)) << i;
  }
}

TEST_F(SumDiff, TransformMatchesTheReference) {
  struct Case {
    Params p;
    const char* what;
  };
  // With centre pans a and b are both (s + d) / 2 = L, hence Left = L and Right = 0. Swapped pans
  // give a = d and b = s, hence Right = (d - s) / 2 = -R.
  const Case cases[] = {
      {{1.0f, 0.0f, 1.0f, 0.0f}, "centre pans: Left = L, Right = 0"},
      {{1.0f, 0.5f, 1.0f, -0.5f}, "swapped pans: Left = L, Right = -R"},
      {{0.7f, -0.3f, 0.0f, 0.2f}, "no difference"},
      {{-1.0f, 0.1f, 0.35f, -0.45f}, "inverted sum"},
      {{1.0f, -0.5f, -1.0f, 0.5f}, "inverted difference"},
  };
  for (const Case& c : cases) {
    auto m = Make(0);
    m->SetFloat(kSumLev, c.p.sl);
    m->SetFloat(kSumPan, c.p.sp);
    m->SetFloat(kDiffLev, c.p.dl);
    m->SetFloat(kDiffPan, c.p.dp);
    Signal(*m);
    m->RunBlock();
    for (int32_t i = 0; i < 1024; ++i) {
      float l, r;
      Reference(m->Sample(kL, i), m->Sample(kR, i), c.p, &l, &r);
      ExpectClose(m->Sample(kLeft, i), l, c.what);
      ExpectClose(m->Sample(kRight, i), r, c.what);
    }
  }
  // The worked forms.
  auto m = Make(0);
  // The levels stay at their default of 1. The inputs and results are exact binary fractions, so
  // these checks need no tolerance.
  m->SetFloat(kSumPan, 0.0f);
  m->SetFloat(kDiffPan, 0.0f);
  m->SetFloat(kL, 0.25f);
  m->SetFloat(kR, 0.5f);
  m->RunBlock();
  EXPECT_EQ(m->Sample(kLeft, 0), 0.25f);
  EXPECT_EQ(m->Sample(kRight, 0), 0.0f);
  m->SetFloat(kSumPan, 0.5f);
  m->SetFloat(kDiffPan, -0.5f);
  m->RunBlock();
  EXPECT_EQ(m->Sample(kLeft, 0), 0.25f);
  EXPECT_EQ(m->Sample(kRight, 0), -0.5f);
}

TEST_F(SumDiff, StreamingParametersAreReadEverySample) {
  auto m = Make(0);
  Signal(*m);
  for (int32_t i = 0; i < 1024; ++i) {
    // The sum level falls from 1 towards 0 while its pan sweeps from -0.5 to almost 0.5, so a
    // value held from an earlier sample gives a wrong result.
    m->SetSample(kSumLev, i, 1.0f - i / 1024.0f);
    m->SetSample(kSumPan, i, -0.5f + i / 1024.0f);
    m->SetSample(kDiffLev, i, 0.5f);
    m->SetSample(kDiffPan, i, 0.25f);
  }
  m->SendStatusEvent(kSumLev, PIN_STREAMING);
  m->SendStatusEvent(kSumPan, PIN_STREAMING);
  m->RunBlock();
  for (int32_t i = 0; i < 1024; ++i) {
    float l, r;
    Reference(m->Sample(kL, i), m->Sample(kR, i), {m->Sample(kSumLev, i), m->Sample(kSumPan, i), 0.5f, 0.25f}, &l, &r);
    // Equality is exact here because Reference rounds in the same order as the per-sample path;
    // the static path folds its factors first and is allowed one step of difference.
    ASSERT_EQ(m->Sample(kLeft, i), l) << i;
    ASSERT_EQ(m->Sample(kRight, i), r) << i;
  }
  // Back to static: the first sample of the call holds for the whole call.
  m->SendStatusEvent(kSumLev, PIN_STATIC);
  m->SendStatusEvent(kSumPan, PIN_STATIC);
  m->RunBlock();
  // The buffers still hold the ramps, so only a module that reads sample 0 (level 1, pan -0.5) and
  // keeps it can match.
  const Params first = {m->Sample(kSumLev, 0), m->Sample(kSumPan, 0), 0.5f, 0.25f};
  for (int32_t i = 0; i < 1024; i += 97) {
    float l, r;
    Reference(m->Sample(kL, i), m->Sample(kR, i), first, &l, &r);
    ExpectClose(m->Sample(kLeft, i), l, "static");
    ExpectClose(m->Sample(kRight, i), r, "static");
  }
}

// Still parameters: the four factors formed once, in long double, then applied to L + R and L - R.
void FoldedReference(float l, float r, const Params& p, float* left, float* right) {
  zq::ExtendedPrecisionScope precision;
  // Level and pan are multiplied together before they meet the signal. Reference scales the signal
  // first, which can round differently in the last bit, so the two functions are not
  // interchangeable in bit-exact tests.
  const long double f1 = (0.5L - p.sp) * (long double)p.sl, f2 = (0.5L - p.dp) * (long double)p.dl;
  const long double f3 = (0.5L + p.sp) * (long double)p.sl, f4 = (0.5L + p.dp) * (long double)p.dl;
  const long double s = (long double)l + r, d = (long double)l - r;
  const long double a = f1 * s + f2 * d;
  const long double b = f3 * s + f4 * d;
  *left = (float)((a + b) * 0.5L);
  *right = (float)((a - b) * 0.5L);
}

// The x87 precision a Windows host built with the usual compilers leaves in its audio thread:
// 53-bit mantissas. The module must widen it itself wherever it works in long double. (Linux
// hosts run at 64 bits; the MinGW runtime of the test process starts at 64 bits as well.)
class HostPrecision53 {
 public:
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
  // Saves the control word, then sets its two precision-control bits to the 53-bit setting and
  // leaves the other bits alone. On other targets the class changes nothing.
  HostPrecision53() {
    __asm__ __volatile__("fnstcw %0" : "=m"(saved_));
    const uint16_t host = static_cast<uint16_t>((saved_ & ~0x0300u) | 0x0200u);
    __asm__ __volatile__("fldcw %0" : : "m"(host));
  }
  // Puts the saved word back, so the lowered precision ends with the object's scope.
  ~HostPrecision53() { __asm__ __volatile__("fldcw %0" : : "m"(saved_)); }
#endif
 private:
  uint16_t saved_ = 0;
};

// The guard lives only as long as this call, so the module runs at 53 bits while the expected
// values are worked out later at the test's own precision.
void RunAtHostPrecision(Instance& m) {
  HostPrecision53 precision;
  m.RunBlock();
}

// Left near 1 with full mantissas, right from the same size down to 2^-39 of it: sums and
// differences that need the 64-bit mantissa to come back to the bit (53 bits lose them).
void WideSignal(Instance& m) {
  for (int32_t i = 0; i < 1024; ++i) {
    // A fixed hash of the index gives scattered bits that are the same on every run, so a failure
    // can be repeated.
    uint32_t x = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
    x ^= x >> 15;
    const float l = 1.0f + static_cast<float>(x & 0xFFFFu) / 65536.0f;
    // At a shift of 39 the lowest bit of r can stand at 2^-62 while l starts at 2^0. Their sum
    // then spans 63 bits, which fits a 64-bit mantissa but not a 53-bit one.
    const float r = std::ldexp(1.0f + static_cast<float>((x >> 16) & 0x7FFFFFu) / 8388608.0f, -(i % 40));
    // Over four successive samples the signs run through all four combinations, so both the sum
    // and the difference meet cancellation.
    m.SetSample(kL, i, (i & 2) ? -l : l);
    m.SetSample(kR, i, (i & 1) ? r : -r);
  }
}

TEST_F(SumDiff, StillParametersAreFoldedAtExtendedPrecisionToTheBit) {
  const Params cases[] = {
      {1.0f, -0.5f, 1.0f, 0.5f},     // the defaults: L and R come back unchanged
      {1.0f, 0.5f, 1.0f, -0.5f},     // swapped: Left = L, Right = -R
      {1.0f, -0.5f, -1.0f, 0.5f},    // inverted difference
      {0.7f, -0.3f, 0.0f, 0.2f},     // no difference
      {-1.0f, 0.1f, 0.35f, -0.45f},  // inverted sum
      {0.9f, 0.13f, 1.7f, -0.37f},
  };
  for (const Params& p : cases) {
    auto m = Make(0);
    m->SetFloat(kSumLev, p.sl);
    m->SetFloat(kSumPan, p.sp);
    m->SetFloat(kDiffLev, p.dl);
    m->SetFloat(kDiffPan, p.dp);
    WideSignal(*m);
    RunAtHostPrecision(*m);
    for (int32_t i = 0; i < 1024; ++i) {
      float l, r;
      FoldedReference(m->Sample(kL, i), m->Sample(kR, i), p, &l, &r);
      uint32_t lb, rb;
      std::memcpy(&lb, &l, sizeof lb);
      std::memcpy(&rb, &r, sizeof rb);
      // Comparing bits rather than values also tells -0 from +0.
      ASSERT_EQ(m->SampleBits(kLeft, i), lb) << p.sl << " " << p.sp << " " << p.dl << " " << p.dp << " @" << i;
      ASSERT_EQ(m->SampleBits(kRight, i), rb) << p.sl << " " << p.sp << " " << p.dl << " " << p.dp << " @" << i;
    }
  }
  // With the defaults every input comes back bit for bit, the smallest differences included.
  auto m = Make(0);
  WideSignal(*m);
  RunAtHostPrecision(*m);
  for (int32_t i = 0; i < 1024; ++i) {
    ASSERT_EQ(m->SampleBits(kLeft, i), m->SampleBits(kL, i)) << i;
    ASSERT_EQ(m->SampleBits(kRight, i), m->SampleBits(kR, i)) << i;
  }
}

TEST_F(SumDiff, StreamingParametersKeepExtendedPrecisionToTheBit) {
  auto m = Make(0);
  WideSignal(*m);
  for (int32_t i = 0; i < 1024; ++i) {
    // Every third sample carries the default settings, for which the output must equal the input;
    // the samples between use other values, so the parameters jump from one sample to the next.
    m->SetSample(kSumLev, i, (i % 3 == 0) ? 1.0f : 0.9f - i / 4096.0f);
    m->SetSample(kSumPan, i, (i % 3 == 0) ? -0.5f : 0.13f);
    m->SetSample(kDiffLev, i, (i % 3 == 0) ? 1.0f : 1.7f);
    m->SetSample(kDiffPan, i, (i % 3 == 0) ? 0.5f : -0.37f + i / 8192.0f);
  }
  // Only two of the four parameters are announced as streaming, yet the expected values use all
  // four at each sample: one streaming parameter is enough to have every one read per sample.
  m->SendStatusEvent(kSumLev, PIN_STREAMING);
  m->SendStatusEvent(kDiffPan, PIN_STREAMING);
  RunAtHostPrecision(*m);
  for (int32_t i = 0; i < 1024; ++i) {
    float l, r;
    Reference(m->Sample(kL, i), m->Sample(kR, i),
              {m->Sample(kSumLev, i), m->Sample(kSumPan, i), m->Sample(kDiffLev, i), m->Sample(kDiffPan, i)}, &l, &r);
    uint32_t lb, rb;
    std::memcpy(&lb, &l, sizeof lb);
    std::memcpy(&rb, &r, sizeof rb);
    ASSERT_EQ(m->SampleBits(kLeft, i), lb) << i;
    ASSERT_EQ(m->SampleBits(kRight, i), rb) << i;
    if (i % 3 == 0) {
      // This compares with the input itself and so does not depend on Reference being right.
      ASSERT_EQ(m->SampleBits(kRight, i), m->SampleBits(kR, i)) << "defaults at " << i;
    }
  }
}

TEST_F(SumDiff, BypassIsABitCopy) {
  auto m = Make(1);
  // Raw bit patterns, NaN and denormal encodings among them, because arithmetic or a
  // floating-point load may alter such values where a plain copy keeps them.
  const uint32_t patterns[] = {0x7FA00001u, 0xFFC00123u, 0x80000000u, 0x00000001u,
                               0x7F800000u, 0xFF800000u, 0x3F800000u, 0x807FFFFFu};
  for (int32_t i = 0; i < 1024; ++i) {
    m->SetSampleBits(kL, i, patterns[i % 8]);
    // The shifted index and the flipped bit make the right word differ from the left one at every
    // sample, so exchanged channels would be noticed.
    m->SetSampleBits(kR, i, patterns[(i + 3) % 8] ^ 0x00000010u);
  }
  m->RunBlock();
  for (int32_t i = 0; i < 1024; ++i) {
    ASSERT_EQ(m->SampleBits(kLeft, i), patterns[i % 8]) << i;
    ASSERT_EQ(m->SampleBits(kRight, i), patterns[(i + 3) % 8] ^ 0x00000010u) << i;
  }
}

TEST_F(SumDiff, OffWritesZerosAndSleepsAfterOneBlockEvenWhileStreaming) {
  auto m = Make(2);
  m->SendStatusEvent(kL, PIN_STREAMING);
  m->SendStatusEvent(kR, PIN_STREAMING);
  // A non-zero fill proves that the zeros checked below were written by the module.
  m->FillBuffer(kLeft, 3.0f);
  m->FillBuffer(kRight, 3.0f);
  m->SetFloat(kL, 0.5f, false);
  // Drops what was recorded during Make, so the counts below cover only the blocks that follow.
  m->ClearRecords();
  m->RunBlock();
  for (const auto& s : m->statuses) EXPECT_EQ(s.status, PIN_ONE_CHANGE);
  // The count matches the two input events sent above; the next test sends one event and gets one
  // announcement.
  EXPECT_EQ(m->StatusesOf(kLeft).size(), 2u);
  EXPECT_EQ(m->Sample(kLeft, 0), 0.0f);
  EXPECT_EQ(m->Sample(kRight, 1023), 0.0f);
  EXPECT_EQ(m->sleepClocks.size(), 1u) << "the countdown of one block runs out in the first block";
  m->RunBlock();
  EXPECT_EQ(m->sleepClocks.size(), 2u) << "and the request repeats";
}

TEST_F(SumDiff, StatusFollowsStreamingInputsAndRestartsTheCountdown) {
  auto m = Make(0);
  m->ClearRecords();
  // The countdown is in samples, not calls: 512 leave it running and the next 512 complete the
  // 1024.
  m->RunBlock(512);
  EXPECT_TRUE(m->sleepClocks.empty());
  m->RunBlock(512);
  EXPECT_EQ(m->sleepClocks.size(), 1u);

  m->SendStatusEvent(kR, PIN_STREAMING);
  m->ClearRecords();
  m->RunBlocks(3);
  ASSERT_EQ(m->StatusesOf(kLeft).size(), 1u);
  EXPECT_EQ(m->StatusesOf(kLeft)[0].status, PIN_STREAMING);
  EXPECT_EQ(m->StatusesOf(kRight)[0].status, PIN_STREAMING);
  EXPECT_TRUE(m->sleepClocks.empty()) << "a streaming input keeps the module awake";

  // Going static restarts the countdown in full, so 1000 samples are not enough and the following
  // 24 finish it.
  m->SendStatusEvent(kR, PIN_STATIC);
  m->ClearRecords();
  m->RunBlock(1000);
  EXPECT_EQ(m->StatusesOf(kLeft)[0].status, PIN_ONE_CHANGE);
  EXPECT_TRUE(m->sleepClocks.empty());
  m->RunBlock(24);
  EXPECT_EQ(m->sleepClocks.size(), 1u);

  // A mode outside 0..2 keeps the function and still announces.
  m->SetInt(kMode, 7);
  m->SetFloat(kL, 0.5f, false);
  m->ClearRecords();
  m->RunBlock();
  EXPECT_EQ(m->Sample(kLeft, 0), 0.5f) << "still Active";
  // An unknown mode must not make the module choose another processing function, although the
  // event is still answered with a status.
  EXPECT_EQ(m->processChanges, 0);
  EXPECT_EQ(m->StatusesOf(kLeft).size(), 1u);
}

// A host that keeps calling a module that asked to sleep: past 2^31 samples (13.5 hours at
// 44.1 kHz) the countdown must neither wrap nor stop the requests.
TEST_F(SumDiff, SleepRequestsGoOnPastTwoToTheThirtyOneSamples) {
  zqhost::InstanceOptions options;
  options.panel = false;
  options.blockSize = 65536;
  // Built directly because Make uses the default options and this test needs the long block.
  Instance m(*lib_, options);
  m.Startup();
  m.SetInt(kMode, 1);  // Bypass: statics, so the outputs are announced as one change
  m.FillBuffer(kL, -0.25f);
  m.ClearRecords();
  // 2^31 / 65536 is 32768, so the loop makes 32772 calls and the last four lie beyond the limit.
  const int64_t calls = (int64_t{1} << 31) / 65536 + 4;  // the last ones past 2^31 samples
  size_t missing = 0;
  for (int64_t i = 0; i < calls; ++i) {
    const size_t before = m.sleepClocks.size();
    m.RunBlock();
    // Exactly one new request is expected per call. Misses are counted and checked once at the
    // end, so a failure does not print thousands of lines.
    if (m.sleepClocks.size() != before + 1) ++missing;
    // Emptying the records every 256 calls keeps them from growing through the run. It must come
    // after the comparison, since the count is read afresh at the top of each turn.
    if ((i & 255) == 0) m.ClearRecords();
  }
  EXPECT_EQ(missing, 0u) << "every call after the first block asks to sleep";
  EXPECT_EQ(m.Sample(kLeft, 65535), -0.25f);
}

TEST_F(SumDiff, NothingIsWrittenBeforeTheFirstModeEvent) {
  zqhost::InstanceOptions options;
  // Without the initial events the module never learns its mode, so it must leave the output
  // marker of 9 alone and must not ask to sleep.
  options.initialStatusEvents = false;
  Instance m(*lib_, options);
  m.Startup();
  m.FillBuffer(kLeft, 9.0f);
  m.RunBlock();
  EXPECT_EQ(m.Sample(kLeft, 0), 9.0f);
  EXPECT_TRUE(m.sleepClocks.empty());
}

}  // namespace
