// Cost of the oscillator's kernels alone, without the host: nanoseconds per sample of each wave
// renderer, the noise, the per-sample root steps and the sync edge walk, at blocks of 32 and 1024
// samples, beside the plain reference of the module benchmark (a linear-interpolated lookup in one
// 512-point table with a float phase increment); then the four-lane fixed-point loops and noise
// against the scalar loops they replace (kept in osc_kernels.h as the reference), at blocks of 32,
// 256 and 1024.
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/multi_out_osc/osc_kernels.h"
#include "bench/bench_report.h"
#include "common/dsp/osc_tables.h"
#include "common/precision.h"

namespace {

namespace osc = zq::osc;

// The reference: one block of the plain table lookup, its phase carried from block to block.
zqbench::Work ReferenceWork(int32_t block) {
  // The state sits behind a shared_ptr because std::function copies its closure: copies of the
  // Work share one table and one phase, and the state lives as long as the last copy.
  struct State {
    // 513 points for a cycle of 512: the last one closes the cycle, so a phase of 511.5 can
    // interpolate between points 511 and 512 without wrapping the index.
    std::vector<float> table = std::vector<float>(513), out, level;
    float phase = 0.0f;
    // Reading and writing a volatile object counts as a side effect, so the optimizer can't
    // discard the sum below.
    volatile float sink = 0.0f;
  };
  auto st = std::make_shared<State>();
  for (int i = 0; i <= 512; ++i) st->table[static_cast<size_t>(i)] = 0.5f * std::sin(6.283185307f * i / 512.0f);
  st->out.assign(static_cast<size_t>(block), 0.0f);
  st->level.assign(static_cast<size_t>(block), 1.0f);
  // In table points per sample: 512 * 440 / 48000 is about 4.69.
  const float increment = 512.0f * 440.0f / 48000.0f;
  return {"512-point table lookup",
          [st, block, increment](int64_t n) {
            for (int64_t r = 0; r < n; ++r) {
              for (int32_t s = 0; s < block; ++s) {
                const int32_t i = static_cast<int32_t>(st->phase);
                // The phase is never negative, so the truncating cast gives the floor and f lies
                // in [0, 1).
                const float f = st->phase - static_cast<float>(i);
                const size_t k = static_cast<size_t>(i);
                st->out[static_cast<size_t>(s)] =
                    (st->table[k] + (st->table[k + 1] - st->table[k]) * f) * st->level[static_cast<size_t>(s)];
                st->phase += increment;
                // One subtraction is enough because the increment is far below 512. It keeps the
                // phase in [0, 512), hence k at most 511 and k + 1 inside the table.
                if (st->phase >= 512.0f) st->phase -= 512.0f;
              }
              // Read back after the whole block, at a position that moves with r, so the compiler
              // can't settle for computing one fixed sample.
              st->sink = st->sink + st->out[static_cast<size_t>(r % block)];
            }
          },
          static_cast<double>(block)};
}

// Inputs and output of one kernel run, one element per sample. The inputs are constant over the
// block. A step of 46.93 times a tuning of 0.1 gives 4.693 table points, the 440 Hz step that the
// other cases use.
struct Buffers {
  std::vector<float> out, level, tuning, width, steps, roots, sync;
  explicit Buffers(int32_t block)
      : out(static_cast<size_t>(block)),
        level(static_cast<size_t>(block), 1.0f),
        tuning(static_cast<size_t>(block), 0.1f),
        width(static_cast<size_t>(block), 0.3f),
        steps(static_cast<size_t>(block), static_cast<float>(5120.0 * 440.0 / 48000.0)),
        roots(static_cast<size_t>(block), 0.5f),
        sync(static_cast<size_t>(block), -1.0f) {}
};

// One block of fn(buffers, block) per iteration.
zqbench::Work KernelWork(const char* name, int32_t block, std::function<void(Buffers&, int32_t)> fn) {
  // Each Work gets its own buffers, shared among copies of its closure. What fn captures by
  // reference is not kept alive here, so the Work must run while those objects exist.
  auto b = std::make_shared<Buffers>(block);
  return {name,
          [b, block, fn](int64_t n) {
            volatile float sink = 0.0f;
            for (int64_t r = 0; r < n; ++r) {
              // The indirect call through std::function is timed too. It happens once per block,
              // so its share per sample is 32 times larger at 32 samples than at 1024.
              fn(*b, block);
              sink = sink + b->out[static_cast<size_t>(r % block)];
            }
          },
          static_cast<double>(block)};
}

}  // namespace

int main() {
  zq::ExtendedPrecisionScope extended;  // as in the module's process functions
  float sine[osc::kSinePoints];
  // The sine comes first: FillHarmonicSet reads it, together with the amplitudes, to build the saw
  // tables.
  osc::FillSineTable(sine);
  std::vector<float> saw(osc::kSetElements);
  float amplitudes[osc::kHarmonicTables];
  osc::FillAmplitudes(0, amplitudes);
  osc::FillHarmonicSet(amplitudes, sine, saw.data());
  // The index is the harmonic count less one. 45 * 440 = 19800 Hz stays under 20 kHz, while a 46th
  // harmonic would lie at 20240 Hz.
  const float* table = saw.data() + 44 * osc::kHarmonicStride;  // 45 harmonics: 440 Hz under 20 kHz
  osc::PitchTables pitch;
  osc::FillFrequencyTable(pitch.frequency);
  osc::FillPowerOfTwoTable(pitch.power_of_two);
  osc::FillExpSegmentTable(pitch.exp_segments, 13.75 / 48000.0);
  // In cycles per sample, about 0.00917. The fixed-point kernels take it as it is or scaled to 32
  // bits, the floating ones scaled to table points.
  const double increment = 440.0 / 48000.0;

  // The cases below capture these objects by reference, so the five table cases run on one wave
  // object and its state carries over from row to row and between block sizes.
  osc::TableWave wave;
  osc::NoiseWave noise;
  osc::SyncEdges edges;
  struct Case {
    const char* name;
    std::function<void(Buffers&, int32_t)> render;
  };
  const Case cases[] = {
      {"fixed-point shape (Saw)",
       [&](Buffers& b, int32_t n) {
         wave.RenderFixed<osc::WaveShape::kShape>(table, increment, 0.0f, b.level.data(), b.out.data(), n);
       }},
      {"fixed-point pulse",
       [&](Buffers& b, int32_t n) {
         wave.RenderFixed<osc::WaveShape::kPulse>(table, increment, 0.3f, b.level.data(), b.out.data(), n);
       }},
      {"floating pulse, one step",
       [&](Buffers& b, int32_t n) {
         // ConstantStep gets the step in table points: 440 / 48000 * 512 is about 4.69.
         wave.RenderPoints<osc::WaveShape::kPulse>(table, osc::ConstantStep{increment * 512.0}, b.width.data(),
                                                   b.level.data(), b.out.data(), n);
       }},
      {"floating shape, steps per sample",
       [&](Buffers& b, int32_t n) {
         // The shape is rendered without pulse widths, hence the null pointer; the pulse case
         // below passes the width buffer.
         wave.RenderPoints<osc::WaveShape::kShape>(table, osc::TunedSteps{b.steps.data(), b.tuning.data()}, nullptr,
                                                   b.level.data(), b.out.data(), n);
       }},
      {"floating pulse, steps per sample",
       [&](Buffers& b, int32_t n) {
         wave.RenderPoints<osc::WaveShape::kPulse>(table, osc::TunedSteps{b.steps.data(), b.tuning.data()},
                                                   b.width.data(), b.level.data(), b.out.data(), n);
       }},
      {"noise", [&](Buffers& b, int32_t n) { noise.Render(b.level.data(), b.out.data(), n); }},
      {"root steps per sample (Oct)",
       [&](Buffers& b, int32_t n) { osc::FillOctaveSteps(pitch, b.roots.data(), 5120.0, b.out.data(), n); }},
      {"sync edge walk, no edge",
       [&](Buffers& b, int32_t n) {
         // Storing the length in the output makes the walk's result visible to the sink in
         // KernelWork, so the walk can't be optimized away.
         const auto stretch = [&](int32_t start, int32_t length) {
           b.out[static_cast<size_t>(start)] = static_cast<float>(length);
         };
         // The sync input is -1 throughout and never rises, so this callback only completes the
         // call.
         edges.Walk(b.sync.data(), n, stretch,
                    [&](int32_t s, uint32_t, uint32_t) { b.out[static_cast<size_t>(s)] = 0.0f; });
       }},
  };
  // Each side keeps its own phase, so timing one doesn't move the other. The three table pairs go
  // on from the same two variables.
  uint32_t scalar_phase = 0, vector_phase = 0;
  zq::XorAddRandom scalar_noise = {osc::NoiseWave::kSeed0, osc::NoiseWave::kSeed1};
  // A copy of the seeded state: both generators start from the same point and then advance
  // separately.
  zq::XorAddRandom vector_noise = scalar_noise;
  // A full cycle is 2^32, so unsigned overflow wraps the phase without a test. For 440 Hz the step
  // is 39370533, the fraction being cut off.
  const uint32_t step = static_cast<uint32_t>(increment * 4294967296.0);
  const uint32_t width = 0x4CCCCCCDu;  // 0.3 of a cycle
  // The two loops to compare on equal arguments; targeted marks the pairs that are held to a ratio
  // limit at the larger blocks.
  struct Pair {
    const char* name;
    std::function<void(Buffers&, int32_t)> scalar, vector;
    bool targeted;
  };
  const Pair pairs[] = {
      {"fixed-point shape (Saw)",
       [&](Buffers& b, int32_t n) {
         // The kernel takes the phase by value and returns where it ended; storing that lets the
         // next block go on from there.
         scalar_phase = osc::RenderFixedPoint<osc::WaveShape::kShape>(table, scalar_phase, step, 0u, b.level.data(),
                                                                      b.out.data(), n);
       },
       [&](Buffers& b, int32_t n) {
         vector_phase = osc::RenderFixedPointVector<osc::WaveShape::kShape>(table, vector_phase, step, 0u,
                                                                            b.level.data(), b.out.data(), n);
       },
       true},
      {"fixed-point sine",
       [&](Buffers& b, int32_t n) {
         // The same kernel as for the saw, reading the plain sine table instead of one from the
         // harmonic set.
         scalar_phase = osc::RenderFixedPoint<osc::WaveShape::kShape>(sine, scalar_phase, step, 0u, b.level.data(),
                                                                      b.out.data(), n);
       },
       [&](Buffers& b, int32_t n) {
         vector_phase = osc::RenderFixedPointVector<osc::WaveShape::kShape>(sine, vector_phase, step, 0u,
                                                                            b.level.data(), b.out.data(), n);
       },
       true},
      {"fixed-point pulse",
       [&](Buffers& b, int32_t n) {
         scalar_phase = osc::RenderFixedPoint<osc::WaveShape::kPulse>(table, scalar_phase, step, width, b.level.data(),
                                                                      b.out.data(), n);
       },
       [&](Buffers& b, int32_t n) {
         vector_phase = osc::RenderFixedPointVector<osc::WaveShape::kPulse>(table, vector_phase, step, width,
                                                                            b.level.data(), b.out.data(), n);
       },
       false},
      {"noise",
       [&](Buffers& b, int32_t n) {
         for (int32_t s = 0; s < n; ++s) b.out[static_cast<size_t>(s)] = scalar_noise.DrawCentred() * b.level[s];
       },
       [&](Buffers& b, int32_t n) { osc::RenderNoiseVector(vector_noise, b.level.data(), b.out.data(), n); }, false},
  };
  for (int32_t block : {32, 256, 1024}) {
    zqbench::Table vector_table(
        "ZQ_Multi_Out_Osc2_4 kernels alone, four lanes against the scalar loop, block " + std::to_string(block),
        zqbench::Unit::kNanoseconds, "per sample");
    for (const Pair& p : pairs) {
      // The reference is built per pair, since each vector loop is measured against its own scalar
      // twin and not against a common baseline.
      const zqbench::Work scalar = KernelWork("scalar loop", block, p.scalar);
      // At 32 samples no limit applies. At 256 and 1024 a targeted pair may take at most 0.45 of
      // the scalar time, for example 0.45 ns against 1 ns.
      const bool targeted = block != 32 && p.targeted;  // the table shapes and the sine
      vector_table.Add(std::string("four lanes: ") + p.name, KernelWork(p.name, block, p.vector), scalar,
                       targeted ? zqbench::Target::RatioAtMost(0.45) : zqbench::Target::None());
    }
  }
  for (int32_t block : {32, 1024}) {
    zqbench::Table table_of_block("ZQ_Multi_Out_Osc2_4 kernels alone, block " + std::to_string(block),
                                  zqbench::Unit::kNanoseconds, "per sample");
    // One reference serves all rows of this block size; its phase simply runs on between them.
    const zqbench::Work reference = ReferenceWork(block);
    for (const Case& c : cases)
      table_of_block.Add(std::string("kernel: ") + c.name, KernelWork(c.name, block, c.render), reference);
  }
  return 0;
}
