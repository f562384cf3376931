// ZQ_Sum_Diff_Integrated_FX through the test host: the transform, bypass bits, silence, statuses, sleep.
#include <cmath>
#include <cstring>
#include <string>

#include "common/precision.h"
#include "module_test.h"

namespace {

using zqhost::Instance;

constexpr int32_t kL = 0, kR = 1, kSumLev = 2, kSumPan = 3, kDiffLev = 4, kDiffPan = 5, kLeft = 6, kRight = 7,
                  kMode = 8;

struct Params {
  float sl, sp, dl, dp;
};

// The transform written out on its own, in long double.
void Reference(float l, float r, const Params& p, float* left, float* right) {
  zq::ExtendedPrecisionScope precision;
  const long double s = ((long double)l + (long double)r) * p.sl;
  const long double d = ((long double)l - (long double)r) * p.dl;
  const long double a = (0.5L - p.sp) * s + (0.5L - p.dp) * d;
  const long double b = (0.5L + p.sp) * s + (0.5L + p.dp) * d;
  *left = (float)((a + b) / 2);
  *right = (float)((a - b) / 2);
}

// Within one unit in the last place (folding the factors may round once differently).
void ExpectClose(float got, float want, const std::string& what) {
  if (got == want) return;
  EXPECT_LE(std::fabs(got - want), std::fabs(std::nextafter(want, INFINITY) - want)) << what << " " << got << " " << want;
}

class SumDiff : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_Sum_Diff_Integrated_FX"); }
  std::unique_ptr<Instance> Make(int32_t mode) {
    auto m = std::make_unique<Instance>(*lib_);
    m->Startup();
    m->SetInt(kMode, mode);
    m->RunBlock(0);
    return m;
  }
  void Signal(Instance& m) {
    for (int32_t i = 0; i < 1024; ++i) {
      m.SetSample(kL, i, std::sin(i * 0.01f) * 0.8f);
      m.SetSample(kR, i, std::cos(i * 0.013f) * 0.6f - 0.1f);
    }
  }
  std::unique_ptr<zqhost::Library> lib_;
};

TEST_F(SumDiff, DescriptionAndPins) {
  ModuleDescription d;
  std::memset(&d, 0, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_Sum_Diff_Integrated_FX");
  EXPECT_STREQ(d.moduleId, "Sum&Diff_FX_FX_ZQ2003");
  EXPECT_EQ(std::string(d.aboutText).rfind("SUM & DIFF Integrated Effect\nVer:2.90\n", 0), 0u);
  Instance m(*lib_);
  ASSERT_EQ(m.pins().size(), 9u);
  const char* names[] = {"LEFT_In", "RIGHT_In", "Sum Lev +/-10", "Sum Pan +/-5", "Diff Lev +/-10",
                         "Diff Pan +/-5", "Left", "Right", "Mode"};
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
    Reference(m->Sample(kL, i), m->Sample(kR, i),
              {m->Sample(kSumLev, i), m->Sample(kSumPan, i), 0.5f, 0.25f}, &l, &r);
    ASSERT_EQ(m->Sample(kLeft, i), l) << i;
    ASSERT_EQ(m->Sample(kRight, i), r) << i;
  }
  // Back to static: the first sample of the call holds for the whole call.
  m->SendStatusEvent(kSumLev, PIN_STATIC);
  m->SendStatusEvent(kSumPan, PIN_STATIC);
  m->RunBlock();
  const Params first = {m->Sample(kSumLev, 0), m->Sample(kSumPan, 0), 0.5f, 0.25f};
  for (int32_t i = 0; i < 1024; i += 97) {
    float l, r;
    Reference(m->Sample(kL, i), m->Sample(kR, i), first, &l, &r);
    ExpectClose(m->Sample(kLeft, i), l, "static");
    ExpectClose(m->Sample(kRight, i), r, "static");
  }
}

TEST_F(SumDiff, BypassIsABitCopy) {
  auto m = Make(1);
  const uint32_t patterns[] = {0x7FA00001u, 0xFFC00123u, 0x80000000u, 0x00000001u, 0x7F800000u,
                               0xFF800000u, 0x3F800000u, 0x807FFFFFu};
  for (int32_t i = 0; i < 1024; ++i) {
    m->SetSampleBits(kL, i, patterns[i % 8]);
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
  m->FillBuffer(kLeft, 3.0f);
  m->FillBuffer(kRight, 3.0f);
  m->SetFloat(kL, 0.5f, false);
  m->ClearRecords();
  m->RunBlock();
  for (const auto& s : m->statuses) EXPECT_EQ(s.status, PIN_ONE_CHANGE);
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
  EXPECT_EQ(m->processChanges, 0);
  EXPECT_EQ(m->StatusesOf(kLeft).size(), 1u);
}

TEST_F(SumDiff, NothingIsWrittenBeforeTheFirstModeEvent) {
  zqhost::InstanceOptions options;
  options.initialStatusEvents = false;
  Instance m(*lib_, options);
  m.Startup();
  m.FillBuffer(kLeft, 9.0f);
  m.RunBlock();
  EXPECT_EQ(m.Sample(kLeft, 0), 9.0f);
  EXPECT_TRUE(m.sleepClocks.empty());
}

}  // namespace
