// The oscillator's four-lane loops against the scalar loops they replace (kept beside them as the
// reference): the same bits for every call length, start offset, phase and step, and wraps of the
// phase at every lane; the phase a wave keeps between fixed-point calls; the four-lane noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/multi_out_osc/osc_kernels.h"
#include "common/precision.h"
#include "osc_random.h"

namespace {

namespace osc = zq::osc;
using osc::WaveShape;

float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Tables whose every point is a different float, so that any change in the order of the float
// operations shows: a real sine, a band-limited saw, and random finite values of every exponent
// (tiny, huge, negative, subnormal) between which the differences round in every way.
std::vector<std::vector<float>> Tables() {
  std::vector<std::vector<float>> tables;
  std::vector<float> sine(osc::kSinePoints);
  osc::FillSineTable(sine.data());
  tables.push_back(sine);
  std::vector<float> set(osc::kSetElements);
  float amplitudes[osc::kHarmonicTables];
  osc::FillAmplitudes(0, amplitudes);
  osc::FillHarmonicSet(amplitudes, sine.data(), set.data());
  tables.emplace_back(set.begin() + 44 * osc::kHarmonicStride, set.begin() + 45 * osc::kHarmonicStride);
  Random r(7);
  std::vector<float> wild(osc::kSinePoints);
  for (float& v : wild) {
    uint32_t bits;
    do bits = r.Next();
    while ((bits & 0x7F800000u) == 0x7F800000u);  // finite only
    v = FromBits(bits);
  }
  tables.push_back(wild);
  for (float& v : wild) v = std::ldexp(static_cast<float>(r.Below(2000) - 1000), r.Below(40) - 20) * 0.5f;
  tables.push_back(wild);
  return tables;
}

// Levels and outputs of 4096 + 8 samples (the call starts at an offset up to 7), the outputs with
// a guard pattern beyond the call.
constexpr int32_t kMost = 4096;
constexpr uint32_t kGuard = 0x7FC0DEADu;

struct Call {
  uint32_t phase, step, width;
  int32_t count, level_offset, out_offset;
};

Call RandomCall(Random& r) {
  Call c;
  c.phase = r.Next();
  switch (r.Below(6)) {
    case 0: c.step = r.Next(); break;                              // any step, wraps nearly every sample
    case 1: c.step = r.Next() >> (8 + r.Below(20)); break;         // audio and low pitches
    case 2: c.step = 0u - (r.Next() >> (8 + r.Below(20))); break;  // backwards
    case 3: c.step = 0u; break;
    case 4: c.step = 0x80000000u; break;  // half a cycle: two phases in turn
    default: c.step = 1u << r.Below(32); break;
  }
  c.width = r.Below(4) == 0 ? 0u : r.Next();
  const int32_t kind = r.Below(10);
  c.count = kind < 5 ? 1 + r.Below(9) : (kind < 8 ? 1 + r.Below(200) : 1 + r.Below(kMost));
  c.level_offset = r.Below(8);
  c.out_offset = r.Below(8);
  return c;
}

template <WaveShape Shape>
void ExpectSameAsScalar(const float* table, const Call& c, const std::vector<float>& level, const char* what) {
  std::vector<uint32_t> scalar(kMost + 16, kGuard), lanes(kMost + 16, kGuard);
  float* scalar_out = reinterpret_cast<float*>(scalar.data()) + c.out_offset;
  float* lanes_out = reinterpret_cast<float*>(lanes.data()) + c.out_offset;
  const uint32_t scalar_end =
      osc::RenderFixedPoint<Shape>(table, c.phase, c.step, c.width, level.data() + c.level_offset, scalar_out, c.count);
  const uint32_t lanes_end = osc::RenderFixedPointVector<Shape>(table, c.phase, c.step, c.width,
                                                                level.data() + c.level_offset, lanes_out, c.count);
  ASSERT_EQ(lanes_end, scalar_end) << what;
  ASSERT_EQ(lanes_end, c.phase + static_cast<uint32_t>(c.count) * c.step) << what;
  if (std::memcmp(scalar.data(), lanes.data(), scalar.size() * sizeof(uint32_t)) == 0) return;
  for (size_t i = 0; i < scalar.size(); ++i)
    ASSERT_EQ(lanes[i], scalar[i]) << what << ": word " << i << " (call of " << c.count << " at offset " << c.out_offset
                                   << ", phase " << c.phase << ", step " << c.step << ")";
}

TEST(OscLanes, FixedPointLoopsMatchTheScalarLoopsToTheBit) {
  zq::ExtendedPrecisionScope extended;
  const std::vector<std::vector<float>> tables = Tables();
  Random r(1);
  std::vector<float> level(kMost + 8);
  for (float& v : level) v = r.Below(5) == 0 ? 1.0f : FromBits((r.Next() & 0x807FFFFFu) | 0x3E000000u);
  for (int32_t call = 0; call < 6000; ++call) {
    const Call c = RandomCall(r);
    const float* table = tables[static_cast<size_t>(call % 4)].data();
    ExpectSameAsScalar<WaveShape::kShape>(table, c, level, "shape");
    ExpectSameAsScalar<WaveShape::kPulse>(table, c, level, "pulse");
  }
}

// The phase wraps at each lane of a group, and reads reach the last pair of points (511, 512).
TEST(OscLanes, WrapsAtEveryLaneAndTheLastPoint) {
  const std::vector<std::vector<float>> tables = Tables();
  std::vector<float> level(kMost + 8, 1.0f);
  for (uint32_t step : {0x00123457u, 0x01000000u, 0x3FFFFFFFu, 0xFFFFFF01u}) {
    for (int32_t lane = 0; lane < 8; ++lane) {
      for (uint32_t before : {0u, 1u, 0x007FFFFFu, 0x00800000u}) {
        // Sample `lane` of the call is the first past the wrap (or, for a backward step, the
        // first below zero); the sample before it reads at 2^32 - 1 - before.
        Call c;
        c.step = step;
        c.phase = static_cast<uint32_t>(0u - 1u - before - static_cast<uint32_t>(lane - 1) * step);
        c.width = 0x80000001u;
        for (int32_t count : {lane + 1, lane + 4, 13, 64}) {
          c.count = count;
          c.level_offset = lane % 3;
          c.out_offset = lane % 5;
          for (const auto& table : tables) {
            ExpectSameAsScalar<WaveShape::kShape>(table.data(), c, level, "shape");
            ExpectSameAsScalar<WaveShape::kPulse>(table.data(), c, level, "pulse");
          }
        }
      }
    }
  }
}

// A wave keeps its 32-bit phase between fixed-point calls; what it reports in cycles, and where a
// floating call or a set phase starts, is what rounding back and forth through cycles would give.
TEST(OscLanes, TheKeptPhaseIsThePhaseInCycles) {
  const std::vector<std::vector<float>> tables = Tables();
  const float* table = tables[1].data();
  Random r(3);
  std::vector<float> level(kMost + 8, 0.75f), out(kMost + 8), expected(kMost + 8);
  osc::TableWave wave;
  double cycles = 0.0;  // the reference: the phase carried in cycles, as a double
  for (int32_t call = 0; call < 3000; ++call) {
    const int32_t count = 1 + r.Below(r.Below(4) == 0 ? 2000 : 40);
    const int32_t kind = r.Below(8);
    if (kind < 5) {
      const double increment = static_cast<double>(r.Next()) / 4294967296.0 * (r.Below(2) ? 0.01 : 1.0);
      const float width = static_cast<float>(r.Below(1000)) / 999.0f;
      const uint32_t step = osc::WrapToPhase(increment * osc::kPhaseOne);
      const uint32_t ahead = osc::WrapToPhase(static_cast<double>(width) * osc::kPhaseOne);
      const uint32_t start = osc::WrapToPhase(cycles * osc::kPhaseOne);
      uint32_t end;
      if (kind < 3) {
        wave.RenderFixed<WaveShape::kShape>(table, increment, width, level.data(), out.data(), count);
        end = osc::RenderFixedPoint<WaveShape::kShape>(table, start, step, 0u, level.data(), expected.data(), count);
      } else {
        wave.RenderSteps<WaveShape::kPulse>(table, step, ahead, level.data(), out.data(), count);
        end = osc::RenderFixedPoint<WaveShape::kPulse>(table, start, step, ahead, level.data(), expected.data(), count);
      }
      cycles = static_cast<double>(static_cast<int32_t>(end)) * (1.0 / osc::kPhaseOne);
    } else if (kind < 7) {
      const osc::ConstantStep points{static_cast<double>(r.Below(100000)) / 97.0};
      wave.RenderPoints<WaveShape::kShape>(table, points, nullptr, level.data(), out.data(), count);
      const double end = osc::RenderTablePoints<WaveShape::kShape>(table, cycles * osc::kPointsPerCycle, points,
                                                                   nullptr, level.data(), expected.data(), count);
      cycles = osc::WrapUnit(end / osc::kPointsPerCycle);
    } else {
      cycles = static_cast<double>(r.Below(1000)) / 1000.0 - 0.3;
      wave.set_phase(cycles);
      continue;
    }
    ASSERT_EQ(std::memcmp(out.data(), expected.data(), static_cast<size_t>(count) * sizeof(float)), 0) << call;
    ASSERT_EQ(wave.phase(), cycles) << call;
  }
}

// The steady renderers' in-line steps: a wave in fixed point through a run of calls, mostly of
// fewer than four samples (written out sample by sample), each with its own step and width and
// levels that differ from sample to sample, against the scalar loop from the phase the last call
// left; nothing is written past the call.
TEST(OscLanes, InLineStepsOfShortCallsMatchTheScalarLoop) {
  const std::vector<std::vector<float>> tables = Tables();
  Random r(11);
  std::vector<float> level(kMost + 8);
  for (float& v : level) v = r.Below(5) == 0 ? 1.0f : FromBits((r.Next() & 0x807FFFFFu) | 0x3E000000u);
  osc::TableWave shape_wave, pulse_wave;
  uint32_t shape_phase = 0u, pulse_phase = 0u;  // the reference: each call's end by the scalar loop
  for (int32_t call = 0; call < 6000; ++call) {
    Call c = RandomCall(r);
    c.count = r.Below(8) == 0 ? 4 + r.Below(10) : r.Below(4);
    const float* table = tables[static_cast<size_t>(call % 4)].data();
    const float* l = level.data() + c.level_offset;
    std::vector<uint32_t> expected(32, kGuard), out(32, kGuard);
    float* expected_out = reinterpret_cast<float*>(expected.data()) + c.out_offset;
    float* wave_out = reinterpret_cast<float*>(out.data()) + c.out_offset;
    shape_phase = osc::RenderFixedPoint<WaveShape::kShape>(table, shape_phase, c.step, 0u, l, expected_out, c.count);
    shape_wave.RenderStepsInLine<WaveShape::kShape>(table, c.step, 0u, l, wave_out, c.count);
    ASSERT_EQ(out, expected) << "shape, call " << call << " of " << c.count;
    pulse_phase =
        osc::RenderFixedPoint<WaveShape::kPulse>(table, pulse_phase, c.step, c.width, l, expected_out, c.count);
    pulse_wave.RenderStepsInLine<WaveShape::kPulse>(table, c.step, c.width, l, wave_out, c.count);
    ASSERT_EQ(out, expected) << "pulse, call " << call << " of " << c.count;
    ASSERT_EQ(shape_wave.phase(), static_cast<double>(static_cast<int32_t>(shape_phase)) / osc::kPhaseOne) << call;
    ASSERT_EQ(pulse_wave.phase(), static_cast<double>(static_cast<int32_t>(pulse_phase)) / osc::kPhaseOne) << call;
  }
}

// The noise: the generator steps one at a time, the conversions and products run four at a time;
// every call length continues the same sequence.
TEST(OscLanes, NoiseMatchesTheScalarDrawsAcrossCalls) {
  Random r(5);
  std::vector<float> level(kMost + 8), out(kMost + 16), expected(kMost + 16);
  for (float& v : level) v = static_cast<float>(r.Below(2001) - 1000) / 997.0f;
  zq::XorAddRandom lanes = {osc::NoiseWave::kSeed0, osc::NoiseWave::kSeed1};
  zq::XorAddRandom scalar = lanes;
  for (int32_t call = 0; call < 3000; ++call) {
    const int32_t count = r.Below(3) == 0 ? 1 + r.Below(kMost) : 1 + r.Below(11);
    const int32_t from = r.Below(8);
    osc::RenderNoiseVector(lanes, level.data() + from, out.data() + from, count);
    for (int32_t s = 0; s < count; ++s) {
      const float draw = scalar.DrawCentred();
      // The draw is s0 read as a signed integer times 2^-32, rounded once.
      ASSERT_EQ(draw, static_cast<float>(static_cast<double>(static_cast<int32_t>(scalar.s0)) / 4294967296.0));
      expected[static_cast<size_t>(from + s)] = draw * level[static_cast<size_t>(from + s)];
    }
    ASSERT_EQ(std::memcmp(out.data() + from, expected.data() + from, static_cast<size_t>(count) * sizeof(float)), 0)
        << call;
    ASSERT_EQ(lanes.s0, scalar.s0);
    ASSERT_EQ(lanes.s1, scalar.s1);
  }
}

}  // namespace
