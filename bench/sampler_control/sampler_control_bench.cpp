// Cost of the sampler control modules through their record's process entry:
//   the pitch-to-rate converter in "Realtime" with a streaming pitch, per sample over 1024-sample
//   blocks, against today's render (the same loop with the x87 conversion's truncation, which
//   switches the rounding mode twice per sample) and beside a plain loop computing
//   0.1 x exp2(10 x) over the same input;
//   the multi-sampling control's process call: idle, working without a note, working with a
//   rising gate on every second call, beside a bare call that calls the callback once.
// Run with ZQ_MODULE_DIR set to the build's modules folder.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_report.h"
#include "common/dsp/playback_rate.h"
#include "common/instrument/layout.h"
#include "common/precision.h"

namespace {

constexpr int32_t kBlock = 1024;

std::vector<float> PitchRamp() {
  std::vector<float> input(kBlock);
  for (int32_t i = 0; i < kBlock; ++i) input[static_cast<size_t>(i)] = -2.9f + 5.8f * i / kBlock;
  return input;
}

// The converter in "Realtime", Active, with a streaming pitch ramp.
class Rate {
 public:
  explicit Rate(const zqhost::Library& library) : instance_(library, zqbench::Options(kBlock)) {
    zqhost::Instance& m = instance_;
    m.Startup();
    m.SetInt(3, 1);  // Realtime
    m.SetInt(4, 1);  // Active
    m.SetFloat(0, 0.0f, true, PIN_STREAMING);
    const std::vector<float> input = PitchRamp();
    for (int32_t i = 0; i < kBlock; ++i) m.SetSample(0, i, input[static_cast<size_t>(i)]);
    m.RunBlock();
    direct_ = std::make_unique<zqbench::Direct>(m);
  }
  zqbench::Work Work(const std::string& name) { return direct_->PerSample(name, kBlock); }

 private:
  zqhost::Instance instance_;
  std::unique_ptr<zqbench::Direct> direct_;
};

// Today's render of the same settings: the module's per-sample loop over the same input, with
// the table position truncated by the x87 conversion.
class TodaysRender {
 public:
  TodaysRender() : pitch_(PitchRamp()), offset_(kBlock, 0.0f), out_(kBlock) { zq::BuildPlaybackRateTablesOnce(); }
  zqbench::Work Work() {
    zqbench::Work w;
    w.name = "today's render (x87 truncation)";
    w.run = [this](int64_t n) {
      const zq::PlaybackRateTables& tables = zq::g_playback_rate_tables;
      for (int64_t r = 0; r < n; ++r) {
        zq::ExtendedPrecisionScope extended;
        const float* pitch = pitch_.data();
        const float* offset = offset_.data();
        float* out = out_.data();
        for (int32_t i = 0; i < kBlock; ++i) {
          const long double s = static_cast<long double>(pitch[i]) + static_cast<long double>(offset[i]);
          out[i] = zq::RateOfSum<zq::Truncation::kX87Conversion>(s, tables.octave, tables.exp2);
        }
        sink_ = sink_ + out_[static_cast<size_t>(r & (kBlock - 1))];
      }
    };
    w.perIteration = kBlock;
    return w;
  }

 private:
  std::vector<float> pitch_, offset_, out_;
  volatile float sink_ = 0.0f;
};

class Exp2Loop {
 public:
  Exp2Loop() : input_(PitchRamp()), out_(kBlock) {}
  zqbench::Work Work() {
    zqbench::Work w;
    w.name = "plain 0.1*exp2(10x) loop";
    w.run = [this](int64_t n) {
      for (int64_t r = 0; r < n; ++r) {
        for (int32_t i = 0; i < kBlock; ++i)
          out_[static_cast<size_t>(i)] = 0.1f * std::exp2(10.0f * input_[static_cast<size_t>(i)]);
        sink_ = sink_ + out_[static_cast<size_t>(r & (kBlock - 1))];
      }
    };
    w.perIteration = kBlock;
    return w;
  }

 private:
  std::vector<float> input_, out_;
  volatile float sink_ = 0.0f;
};

void RateBench(const zqhost::Library& library) {
  zqbench::Table table("ZQ_Pitch_to_Playback_Rate: \"Realtime\", streaming pitch, block 1024",
                       zqbench::Unit::kNanoseconds, "per sample");
  Rate rate(library);
  TodaysRender today;
  table.Add("Realtime, against today's render", rate.Work("module"), today.Work(), zqbench::Target::RatioAtMost(0.5));
  Exp2Loop plain;
  table.Add("Realtime, against a plain loop", rate.Work("module"), plain.Work());
}

void ControlBench() {
  auto library = zqbench::LoadModule("ZQ_Multi_Sampling_Control_SYS2");
  auto block = std::make_unique<zq::instrument::InstrumentBlock>();
  std::memset(block.get(), 0, sizeof *block);
  block->kind = zq::instrument::kKindKeyMap;
  auto& h = block->header.keyMap;
  h.baseRate = 0.1f;
  h.lowKey = 0;
  h.highKey = 127;
  h.layerCount = 4;
  h.layerMode = zq::instrument::kLayerModeOverlay;
  for (int L = 0; L < 16; ++L)
    for (int k = 0; k < 128; ++k) {
      h.keyMap.bytes[L][2][k] = 100;
      h.rateByKey[L][k] = 1.0f;
    }

  // A control reading the block above, effect sends on; active: "Active" ON after the set-up.
  struct Control {
    zqhost::Instance m;
    std::unique_ptr<zqbench::Direct> direct;
    Control(const zqhost::Library& library, const zq::instrument::InstrumentBlock* block, bool active)
        : m(library, zqbench::Options(kBlock)) {
      m.MarkConnected(0);
      for (int pin = 33; pin <= 40; ++pin) m.MarkConnected(pin);
      const uint32_t bits = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
      for (int32_t i = 0; i < m.bufferCapacity(); ++i) m.SetSampleBits(0, i, bits);
      m.Startup();
      m.SetInt(3, 1);   // Instrument
      m.SetInt(1, -1);  // layer mode from the header
      m.SetInt(32, 1);  // effect sends on
      if (active) m.SetInt(31, 1);
      m.RunBlock();
      direct = std::make_unique<zqbench::Direct>(m);
    }
  };
  const zqbench::Work bare = zqbench::BareIdleCall();
  zqbench::Table table("ZQ_Multi_Sampling_Control_SYS2: 1024-sample calls, against a bare call",
                       zqbench::Unit::kNanoseconds, "per call");
  {
    Control c(*library, block.get(), false);
    table.Add("idle (\"Active\" OFF)", c.direct->PerCall("module", kBlock), bare);
  }
  {
    Control c(*library, block.get(), true);
    table.Add("working, no note", c.direct->PerCall("module", kBlock), bare);
  }
  {
    Control c(*library, block.get(), true);
    int64_t round = 0;
    zqbench::Work notes;
    notes.name = "module";
    notes.run = [&c, &round](int64_t n) {
      // Gates are read at the first sample of a call: a rising gate on every second call.
      for (int64_t i = 0; i < n; ++i, ++round) {
        c.m.SetSample(6, 0, (round & 1) ? 1.0f : 0.0f);
        c.m.SetSample(7, 0, static_cast<float>(round % 100) / 120.0f);
        c.direct->Calls(1, kBlock);
      }
    };
    table.Add("working, a rising gate every second call", notes, bare);
  }
}

}  // namespace

int main() {
  auto library = zqbench::LoadModule("ZQ_Pitch_to_Playback_Rate");
  RateBench(*library);
  ControlBench();
  return 0;
}
