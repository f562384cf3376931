// The delay bank's building blocks alone: delay line, damping stages, BiQuad.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/dsp/biquad.h"
#include "common/dsp/damping.h"
#include "common/dsp/delay_line.h"

namespace {

using zq::dsp::DelayLine;

TEST(DelayLine, AllocatesOnlyPowersOfTwoAndStartsSilent) {
  DelayLine line;
  for (int32_t bad : {0, -8, 3, 12, 1000}) {
    EXPECT_FALSE(line.Allocate(bad)) << bad;
    EXPECT_FALSE(line.allocated());
    EXPECT_EQ(line.length(), 0);
  }
  ASSERT_TRUE(line.Allocate(16));
  EXPECT_EQ(line.length(), 16);
  EXPECT_EQ(line.mask(), 15);
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(line.samples()[i], 0.0f);
  line.samples()[3] = 5.0f;
  line.Clear();
  EXPECT_EQ(line.samples()[3], 0.0f);
  line.Free();
  EXPECT_FALSE(line.allocated());
}

// Writes 1, 2, 3, ... one per sample the way a process loop does, then reads behind the
// next write position.
TEST(DelayLine, ReadFindsTheSampleWrittenDelaySamplesAgoAndWrapsThroughTheMask) {
  constexpr int32_t kLength = 8;
  DelayLine line;
  ASSERT_TRUE(line.Allocate(kLength));
  const zq::dsp::DelayLineView v = line.view();
  int32_t w = 0;
  for (int32_t n = 1; n <= 20; ++n) {
    v.Write(w, static_cast<float>(n));
    w = v.Next(w);
    EXPECT_GE(w, -1);
    EXPECT_LT(w, kLength);
  }
  // The next sample would be 21; the one written j samples ago is 21 - j.
  struct Case {
    int32_t delay;
    float expected;
  };
  const Case cases[] = {
      {1, 20.0f},
      {5, 16.0f},
      {7, 14.0f},
      {0, 13.0f},        // a full line length ago
      {kLength, 13.0f},  // the same
      {kLength + 5, 16.0f},
      {-1, 14.0f},  // N - 1
      {-3, 16.0f},  // N - 3
      {3 * kLength + 2, 19.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(v.Read(w, c.delay), c.expected) << c.delay;
}

TEST(DelayLine, FractionalReadInterpolatesTowardTheOlderSample) {
  DelayLine line;
  ASSERT_TRUE(line.Allocate(8));
  const zq::dsp::DelayLineView v = line.view();
  int32_t w = 0;
  for (float x : {1.0f, 2.0f, 4.0f, 8.0f}) {  // 8 is one sample ago, 4 two, 2 three
    v.Write(w, x);
    w = v.Next(w);
  }
  EXPECT_EQ(v.ReadFractional(w, 1, 0.0f), 8.0f);
  EXPECT_EQ(v.ReadFractional(w, 1, 0.25f), 7.0f);  // 8 + (4 - 8) * 0.25
  EXPECT_EQ(v.ReadFractional(w, 2, 0.5f), 3.0f);   // 4 + (2 - 4) * 0.5
  EXPECT_EQ(v.ReadFractional(w, 2, -0.5f), 5.0f);  // negative fraction: 4 + (2 - 4) x -0.5
  EXPECT_EQ(v.ReadFractional(w, 0, 0.5f), 4.0f);   // 0 reads 8 ago (0.0), then 7 ago: 0 + 8 * 0.5
}

TEST(DelayLine, DelayTimesAreClampedIntoTheLineBeforeConversion) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double t;
    double expected;
  };
  const Case cases[] = {
      {409.1, 409.1},
      {-1.0, -1.0},
      {1073741823.0, 1073741823.0},  // 2^30 - 1 passes
      {1073741824.0, 0.0},           // 2^30 mod 8192
      {1.0e12 + 0.5, 4096.5},        // 10^12 = 122070312.5 x 8192: the remainder of 10^12 is 4096
      {-(1.0e12 + 0.5), -4096.5},
      {std::nan(""), 0.0},
      {inf, 0.0},
      {-inf, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zq::dsp::ClampDelayIntoLine(c.t, 8192), c.expected) << c.t;
  }
}

TEST(DelayLine, SplitTruncatesTowardZero) {
  struct Case {
    double t;
    int32_t whole;
    float fraction;
  };
  const Case cases[] = {
      {409.1, 409, 0.1f},  // 0.100000000000023 rounds to the float 0.1
      {6.99999988079071, 6, 0.99999988079071f},
      {-1.25, -1, -0.25f},
      {-0.5, 0, -0.5f},
      {0.0, 0, 0.0f},
  };
  for (const Case& c : cases) {
    const zq::dsp::SplitDelay s = zq::dsp::SplitDelayTime(c.t);
    EXPECT_EQ(s.whole, c.whole) << c.t;
    EXPECT_EQ(s.fraction, c.fraction) << c.t;
  }
}

TEST(Damping, OnePoleWorkedValues) {
  zq::dsp::OnePoleDamping d;
  // s := x - (x - s) c with x = 1, c = 0.5: 0.5, 0.75, 0.875
  EXPECT_EQ(d.Process(1.0f, 0.5f), 0.5f);
  EXPECT_EQ(d.Process(1.0f, 0.5f), 0.75f);
  EXPECT_EQ(d.Process(1.0f, 0.5f), 0.875f);
  EXPECT_EQ(d.Process(0.25f, 0.0f), 0.25f);  // c = 0 passes the input
  EXPECT_EQ(d.Process(3.0f, 1.0f), 0.25f);   // c = 1 holds the state
  d.Reset();
  EXPECT_EQ(d.state, 0.0f);
}

TEST(Damping, TwoStagesInSeries) {
  zq::dsp::TwoPoleDamping d;
  EXPECT_EQ(d.Process(1.0f, 0.5f), 0.25f);  // 0.5, then 0.5 - 0.5 x 0.5
  EXPECT_EQ(d.first.state, 0.5f);
  EXPECT_EQ(d.Process(1.0f, 0.5f), 0.5f);  // 0.75, then 0.75 - (0.75 - 0.25) x 0.5
  d.Reset();
  EXPECT_EQ(d.first.state, 0.0f);
  EXPECT_EQ(d.second.state, 0.0f);
}

TEST(BiQuad, ImpulseResponseWorkedValues) {
  zq::dsp::BiQuadCoefficients k;
  k.a0 = 0.5f;
  k.a1 = 0.25f;
  k.a2 = 0.125f;
  k.b1 = -0.5f;
  k.b2 = 0.25f;
  zq::dsp::BiQuad q;
  // y0 = 0.5; y1 = 0.25 + 0.5 x 0.5; y2 = 0.125 + 0.5 x 0.5 - 0.25 x 0.5; y3 = 0.5 x 0.25 - 0.25 x 0.5
  const float expected[] = {0.5f, 0.5f, 0.25f, 0.0f, -0.0625f};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(q.Process(i == 0 ? 1.0f : 0.0f, k, 0.0f), expected[i]) << i;
  EXPECT_EQ(q.x1, 0.0f);
  EXPECT_EQ(q.y1, -0.0625f);
  EXPECT_EQ(q.y2, 0.0f);
}

TEST(BiQuad, TheOffsetStaysInTheOutputHistory) {
  // An integrator (b1 = -1) of silence accumulates the offset: y_n = y_(n-1) + 0.25.
  zq::dsp::BiQuadCoefficients k;
  k.b1 = -1.0f;
  zq::dsp::BiQuad q;
  EXPECT_EQ(q.Process(0.0f, k, 0.25f), 0.25f);
  EXPECT_EQ(q.Process(0.0f, k, 0.25f), 0.5f);
  EXPECT_EQ(q.Process(0.0f, k, 0.25f), 0.75f);
  EXPECT_EQ(q.y2, 0.5f);
  q.Reset();
  EXPECT_EQ(q.y1, 0.0f);
}

}  // namespace
