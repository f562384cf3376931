// ZQ_Stepper through the test host: quantising with ties to even, modes, status and sleep.
#include <cmath>
#include <cstring>

#include "module_test.h"

namespace {

using zqhost::Instance;
using zqhost::InstanceOptions;

// The values index the module's pins in the order the description lists them, so SetInt, SetFloat,
// Sample and pins() all share them. A pin inserted in between would shift every later one.
enum : int32_t { kInput = 0, kOutput, kSteps, kMode, kActive };
enum : int32_t { kSmooth = 0, kStep = 1 };

class Stepper : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = zqtest::LoadDeliverable("ZQ_Stepper"); }
  // Pins are set before Startup, so the module starts in the wanted state. The block run here lets
  // the start-up output pass before a test looks at anything.
  std::unique_ptr<Instance> Make(int32_t steps, int32_t mode = kStep, int32_t blockSize = 64) {
    InstanceOptions o;
    o.blockSize = blockSize;
    auto m = std::make_unique<Instance>(*lib_, o);
    m->SetInt(kSteps, steps, false);
    m->SetInt(kMode, mode, false);
    m->SetInt(kActive, 1, false);
    m->Startup();
    m->RunBlock();
    return m;
  }
  // Reading sample 0 demands that a new input value already shows at the first sample of the next
  // block.
  float Quantise(Instance& m, float v) {
    m.SetFloat(kInput, v);
    m.RunBlock();
    return m.Sample(kOutput, 0);
  }
  // Instances are locals of the test bodies, so they are gone before the fixture releases the
  // library they came from.
  std::unique_ptr<zqhost::Library> lib_;
};

// round(x N 10) x (0.1 / N), the product exact, ties to even; the reference uses long double.
float Expected(float v, int32_t n) {
  // The step is rounded to float here, before the multiplication, and the exact comparisons depend
  // on that rounding.
  const float size = 0.1f / static_cast<float>(n);
  // n * 10 is at most 1000 and fits 10 bits, so with the 24 bits of v the product needs 34 and
  // stays exact even where long double is no wider than double.
  const long double p = static_cast<long double>(v) * static_cast<long double>(static_cast<float>(n) * 10.0f);
  long double r = std::floor(p);
  // A tie moves up only from an odd floor: 2.5 has floor 2 and stays, 7.5 has floor 7 and becomes
  // 8. For -2.5 the floor is -3, which is odd, so the result is -2.
  if (p - r > 0.5L || (p - r == 0.5L && std::fmod(r, 2.0L) != 0)) r += 1;
  return static_cast<float>(r * static_cast<long double>(size));
}

TEST_F(Stepper, DescriptionAndLists) {
  ModuleDescription d;
  std::memset(&d, 0, sizeof d);
  ASSERT_EQ(lib_->GetModuleProperties(0, &d), 1);
  EXPECT_STREQ(d.moduleName, "ZQ_Stepper");
  EXPECT_STREQ(d.moduleId, "Volt_Stepper_(Glissando)_ZQ2007");
  // Only the first 26 characters are compared; whatever text follows them is left open.
  EXPECT_EQ(std::strncmp(d.aboutText, "Voltage Stepping\nVer:2.90\n", 26), 0);
  Instance m(*lib_);
  ASSERT_EQ(m.pins().size(), 5u);
  std::string list = "1=1";
  for (int n = 2; n <= 100; ++n) list += "," + std::to_string(n);
  EXPECT_EQ(m.pins()[kSteps].extraText, list);
  EXPECT_EQ(m.pins()[kSteps].defaultText, "12");
  EXPECT_EQ(m.pins()[kMode].extraText, "Smooth,Step");
  EXPECT_EQ(m.pins()[kMode].defaultText, "1");
  EXPECT_EQ(m.pins()[kOutput].direction, DR_OUT);
}

TEST_F(Stepper, WorkedQuantisations) {
  struct Case {
    int32_t n;
    float in;
    int32_t steps;  // whole steps expected
  };
  const Case cases[] = {
      {12, 0.404f, 48},  // 48.48
      {1, 0.25f, 2},     // 2.5: ties to even
      {1, 0.75f, 8},     // 7.5
      {1, 0.35f, 3},     // 0.35f is 0.3499999940...: 3.4999999 in double (a float product rounds to 3.5)
      {1, -0.25f, -2},    {2, 0.125f, 2},        // 2.5
      {2, 0.375f, 8},                            // 7.5
      {100, 0.0123f, 12}, {100, -0.0625f, -62},  // -62.5
      {100, 0.0125f, 13},                        // 0.0125f is 0.01250000019: 12.5000002, not a tie
  };
  for (const Case& c : cases) {
    auto m = Make(c.n);
    const float out = Quantise(*m, c.in);
    // The first check is exact to the bit. The second uses the hand-counted steps, so a mistake in
    // Expected itself would show; its tolerance is a thousandth of the smallest step, 0.001 at N =
    // 100.
    EXPECT_EQ(out, Expected(c.in, c.n)) << c.n << " " << c.in;
    EXPECT_NEAR(out, c.steps * (0.1 / c.n), 1e-6) << c.n << " " << c.in;
  }
}

TEST_F(Stepper, StepCountOutsideTheListIsClamped) {
  struct Case {
    int32_t pin, behavesAs;
  };
  for (Case c : {Case{0, 1}, Case{-7, 1}, Case{101, 100}, Case{32767, 100}}) {
    auto m = Make(c.pin);
    for (float v : {0.0f, 0.26f, -0.73f, 1.234f}) {
      const float out = Quantise(*m, v);
      // With a count of 0 taken as it stands, 0.1 / 0 would be infinite, and NaN for an input of
      // 0.
      EXPECT_TRUE(std::isfinite(out)) << c.pin;
      EXPECT_EQ(out, Expected(v, c.behavesAs)) << c.pin << " " << v;
    }
  }
}

TEST_F(Stepper, SmoothCopiesAndOffWritesZero) {
  auto m = Make(12, kSmooth);
  EXPECT_EQ(Quantise(*m, 0.404f), 0.404f);
  // The input pin still holds 0.404 here, so the zero comes from the switch alone.
  m->SetInt(kActive, 0);
  m->RunBlock();
  EXPECT_EQ(m->Sample(kOutput, 0), 0.0f);
  m->SetInt(kActive, 1);
  m->SetInt(kMode, kStep);
  EXPECT_EQ(Quantise(*m, 0.404f), Expected(0.404f, 12));
}

TEST_F(Stepper, OutputStatusFollowsTheInputAndStaticInputsSleep) {
  auto m = Make(12, kStep, 64);
  m->ClearRecords();
  m->SetFloat(kInput, 0.2f);
  m->RunBlock();  // 65 - 64
  ASSERT_EQ(m->StatusesOf(kOutput).size(), 1u);
  EXPECT_EQ(m->StatusesOf(kOutput)[0].status, PIN_ONE_CHANGE);
  EXPECT_TRUE(m->sleepClocks.empty());
  // The first block after the change leaves one sample to go, so the module may sleep only in this
  // second one.
  m->RunBlock();
  EXPECT_EQ(m->sleepClocks.size(), 1u);

  m->ClearRecords();
  m->SetFloat(kInput, 0.2f, true, PIN_STREAMING);
  m->RunBlocks(5);
  EXPECT_TRUE(m->sleepClocks.empty()) << "a streaming input keeps it awake";
  // The input is still streaming, so the second status recorded since ClearRecords comes from the
  // mode change.
  m->SetInt(kMode, kSmooth);
  m->RunBlock();
  const auto st = m->StatusesOf(kOutput);
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[1].status, PIN_STREAMING) << "a mode change re-announces streaming";
  m->SetInt(kActive, 0);
  m->RunBlocks(2);
  EXPECT_EQ(m->StatusesOf(kOutput).back().status, PIN_ONE_CHANGE);
  EXPECT_FALSE(m->sleepClocks.empty()) << "off, it sleeps even with a streaming input";
}

}  // namespace
