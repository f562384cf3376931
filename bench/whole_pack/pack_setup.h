// The whole pack's patch and its set-up, shared by the benchmarks that time it: all 21
// deliverables in one patch at 48 kHz, block 256, with typical settings (below). A pack is loaded
// from one modules folder; the test host sets it up (pins by name, wires, events, an instrument
// loaded, the arpeggiator given a chord to play) and runs it for a while; the benchmark then
// times the records' process entries. Several packs, each from its own folder, can be alive at
// once, so that two builds of the same modules are timed against each other in one run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "common/instrument/layout.h"
#include "host/patch.h"
#include "host/test_host.h"

namespace zqbench {
namespace pack {

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 256;
constexpr double kBlockSeconds = kBlock / static_cast<double>(kRate);

// Two builds of the pack timed against each other: a ratio today / before up to 1.05 counts as
// "not slower" (the ratio of a build timed against itself strays that far from 1 on a machine
// others share; before_after_bench measures it in every run). The rows take many short
// repetitions rather than the other benchmarks' nine of 12 ms: a pair of short repetitions is
// seldom cut into by the scheduler, and the median of many pairs' ratios passes over the pairs
// that were.
constexpr double kNotSlower = 1.05;
constexpr int kComparedRepetitions = 61;
constexpr double kComparedRepetitionSeconds = 0.001;

// The patch; @INSTRUMENT@ is replaced by the path of a small instrument written for the run.
inline constexpr char kPatch[] = R"patch(
tempo 120
module bpm    ZQ_Host_BPM
module glide  ZQ_Glide
module osc    ZQ_Multi_Out_Osc2_4
module room   ZQ_8x_Dly_Bank
module width  ZQ_Sum_Diff_Integrated_FX
module loader ZQ_Sample_Instrument_SYS2
module msc    ZQ_Multi_Sampling_Control_SYS2
module rate   ZQ_Pitch_to_Playback_Rate
module seq    ZQ_GUI_Midi_64_Note_Seq2
module trig   ZQ_GUI_Midi_Multi_Trigger24
module levels ZQ_GUI_Multi_Levels_x16
module toggle ZQ_GUI_Panel_Toggle4
module arp    ZQ_Classic_Arp
module kbd    YOX_MIDI_to_KBD
module nn     ZQ_Midi_New_Note_ModFX
module step   ZQ_Stepper
module v2m    ZQ_Volt_to_Midi
module ctl    ZQ_Midi_Controllers
module count  ZQ_Counter_IndexingV2
module gates  ZQ_Gate_Combiner_Retrig
module latch  ZQ_Pitch_General_Latch

# A gliding pitch drives the oscillator, the stepper, the latch, the multi-sampling control and
# the playback rate.
set glide "Input" 4.25
set glide "Glide System" Non-Linear
set glide "Rise (ms)" 120
set glide "Fall (ms)" 200
at 0.25 glide "Input" 4.5
at 0.5  glide "Input" 4.0
connect glide "Glide Out" osc "Root Pitch"
connect glide "Glide Out" step "Input"
connect glide "Glide Out" latch "Pitch/Signal"
connect glide "Glide Out" msc "Pitch"
connect glide "Glide Out" rate "Pitch (Octave) +/-30"

# Two waves through the delay bank (stereo, damped feedback) and the sum-and-difference effect.
set osc "Active" ON
set osc "# Active Waves" 2
set osc "Waveform 1" Saw
set osc "Waveform 2" Pulse:Square
set osc "Level 1" 8
set osc "Level 2" 4
set osc "Tuning 2" 0.012
set osc "Pulse Width 2" 3
connect osc "Wave Out 1" room "Audio_In"
set room "Active" ON
set room "Time Mode" Samples
set room "Accuracy" Fraction(econ)
set room "Master Decay (Fbk Scaling)" 6
set room "Feedback:1 (+/-10)" 7
set room "Feedback:2" -7
set room "Feedback:3" 7
set room "Feedback:4" -7
set room "Feedback:5" 7
set room "Feedback:6" -7
set room "Feedback:7" 7
set room "Feedback:8" -7
set room "Damping:1 (0-10)" 3
set room "Damping:2" 3
set room "Damping:3" 4
set room "Damping:4" 4
set room "Damping:5" 3
set room "Damping:6" 3
set room "Damping:7" 4
set room "Damping:8" 4
connect room "All Combined: Left (1-4): Out1" width "LEFT_In"
connect room "Right (5-8): Out2" width "RIGHT_In"
set width "Mode" Active
set width "Sum Pan +/-5" -3
set width "Diff Pan +/-5" 3

# The sample-instrument system: an instrument loaded at once, the control and the rate converter.
set loader "Loading System" Immediate
set loader "Instrument File" "@INSTRUMENT@"
connect loader "ZQ_Instrument Link >" msc "< ZQ_Instrument Link"
connect loader "ZQ_Instrument Layer Mode>" msc "< ZQ_Instrument Layer Mode"
set msc "Multi Sampling Parameters" Instrument
set msc "Active" ON
connect gates "Retrig:Gate" msc "Midi_to_CV:Gate"
connect msc "Pitch/Root Offset:Out" rate "Pitch/Root Offset"
set rate "Mode" Realtime
set rate "Active" ON

# MIDI: the host tempo clocks the arpeggiator and the sequencer; the arpeggiator plays through the
# keyboard display into the new-note module; the stepped pitch goes out as a controller and back
# in as a voltage.
connect bpm "Tempo/BPM Out" arp "BPM Tempo"
connect bpm "Tempo/BPM Out" seq "Tempo_Reference (Gate Time)"
set seq "Active" ON
connect seq "MIDI Out1" trig "MIDI In"
set arp "Arp Mode" Up
set arp "Oct Range" 2
set arp "Beat Ratio" 0.25
set arp "Arp Hold" ON
connect arp "MIDI Out" kbd "MIDI In"
connect kbd "MIDI Out" nn "MIDI In"
set nn "Mode" Rnd
set step "Mode" Step
connect step "Output" v2m "Volts (0-10)"
set v2m "CC#/Aft/Bend" 01
set v2m "Update Rate" Block
connect v2m "Midi Out>" ctl "MIDI In"
set ctl "Active" ON
set ctl "Controller 1" 1
set count "Active" ON
connect gates "Sum:Gate" latch "Midi_to_CV:Gate"

output width "Left"
output width "Right"
)patch";

namespace detail {

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void Tag(std::vector<uint8_t>& b, const char* t) { b.insert(b.end(), t, t + 4); }

class NullSink : public zqhost::RenderSink {
 public:
  void Begin(int32_t, int32_t) override {}
  void Samples(const float*, int32_t) override {}
  void Midi(const zqhost::RenderResult::MidiEvent*, size_t) override {}
};

}  // namespace detail

// A zone instrument of four stereo 16-bit entries of 256 KiB each.
inline bool MakeInstrument(const std::string& path) {
  using detail::Put16;
  using detail::Put32;
  using detail::Tag;
  std::vector<uint8_t> b;
  Tag(b, "ZQik");
  b.resize(4 + zq::instrument::kZoneHeaderBytes, 0);
  const uint32_t dataBytes = 256u << 10;
  for (int e = 0; e < 4; ++e) {
    Tag(b, "ZQWv");
    Put32(b, 1);
    Tag(b, "Info");
    Tag(b, "fmt ");
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, 2);
    Put32(b, 44100);
    Put32(b, 44100 * 4);
    Put16(b, 4);
    Put16(b, 16);
    Tag(b, "data");
    Put32(b, dataBytes);
    uint32_t x = 777u + static_cast<uint32_t>(e);
    for (uint32_t i = 0; i < dataBytes; ++i) {
      x = x * 1664525u + 1013904223u;
      b.push_back(uint8_t(x >> 24));
    }
  }
  Tag(b, "ZQWv");
  Put32(b, 0xFFFFFFFFu);
  Tag(b, "Info");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

// A chord for the arpeggiator, held (and kept by "Arp Hold"), then a second of settling through
// the test host.
inline void Settle(const std::vector<zqhost::Instance*>& order) {
  for (zqhost::Instance* i : order) {
    if (i->Pin("Arp Mode") < 0) continue;
    for (uint32_t note : {48u, 55u, 60u, 64u}) i->QueueMidi(0, 0x640090u | (note << 8));
  }
  for (int b = 0; b < static_cast<int>(kRate) / kBlock; ++b)
    for (zqhost::Instance* i : order) {
      i->RunBlock(kBlock);
      i->ClearRecords();
    }
}

// One pack, set up and settled: its modules in patch order (their instances, deliverable names
// and records) and the clock its timed blocks go on from.
struct Loaded {
  std::string dir;
  std::vector<zqhost::Instance*> order;
  std::vector<std::string> names;
  std::vector<ModuleHostRecord*> records;
  uint32_t clock = 0;
};

// True, with a message, when two packs run the same library for one module: the loader handed
// back a library already loaded instead of loading the other folder's file (then the two folders'
// libraries need names of their own).
inline bool SameLibraries(const std::vector<Loaded>& packs) {
  for (size_t a = 0; a < packs.size(); ++a)
    for (size_t b = a + 1; b < packs.size(); ++b)
      for (size_t k = 0; k < packs[a].records.size() && k < packs[b].records.size(); ++k)
        if (packs[a].records[k]->process == packs[b].records[k]->process) {
          std::fprintf(stderr, "%s from %s and from %s run the same library\n", packs[a].names[k].c_str(),
                       packs[a].dir.c_str(), packs[b].dir.c_str());
          return true;
        }
  return false;
}

// Loads one pack from each folder, all at once (each pack's libraries from its own folder), sets
// each up and settles it, and calls body with them in the folders' order; the modules shut down
// after it. The instrument is a file written for the run and removed at the end. Answers the
// process's exit status: 1, with a message, when a pack cannot be set up.
inline int WithPacks(const std::vector<std::string>& dirs, const std::function<void(std::vector<Loaded>&)>& body) {
  const std::string instrument =
      (std::filesystem::temp_directory_path() / UniqueName("zq_bench_pack", ".ZQi")).string();
  if (!MakeInstrument(instrument)) {
    std::fprintf(stderr, "cannot write %s\n", instrument.c_str());
    return 1;
  }
  std::string text = kPatch;
  text.replace(text.find("@INSTRUMENT@"), 12, instrument);
  int status = 0;
  std::vector<Loaded> packs(dirs.size());
  size_t current = 0;
  try {
    const zqhost::PatchText patch = zqhost::ParsePatch(text);
    detail::NullSink sink;
    // Each pack's render calls the next one's from its last block, so that all are alive when
    // the innermost calls body.
    std::function<void()> next = [&]() {
      if (current == dirs.size()) {
        if (SameLibraries(packs)) {
          status = 1;
          return;
        }
        body(packs);
        return;
      }
      zqhost::RenderOptions options;
      options.seconds = 1.0;
      options.rate = kRate;
      options.block = kBlock;
      options.moduleDir = dirs[current];
      options.master = &Callback;
      options.afterLastBlock = [&](const std::vector<zqhost::Instance*>& order) {
        Settle(order);
        Loaded& p = packs[current];
        p.dir = dirs[current];
        p.order = order;
        for (const zqhost::PatchModule& m : patch.modules) p.names.push_back(m.library);
        for (zqhost::Instance* i : order) p.records.push_back(i->record());
        p.clock = order.front()->clock();
        ++current;
        next();
      };
      zqhost::RenderPatch(patch, options, sink);
    };
    next();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "whole pack from %s: %s\n", current < dirs.size() ? dirs[current].c_str() : "?", e.what());
    status = 1;
  }
  std::filesystem::remove(instrument);
  return status;
}

// Work of n blocks of a whole pack, its clock going on from the pack's own: every module's
// process entry in patch order, every block, also a module that asked to sleep.
inline Work PackBlocks(Loaded& pack, const std::string& name) {
  Work w;
  w.name = name;
  w.run = [&pack](int64_t n) {
    HostState& host = Host();
    host.clock = pack.clock;
    host.timing = true;
    RunPatchBlocks(pack.records, n, kBlock);
    host.timing = false;
    pack.clock = host.clock;
  };
  w.perIteration = kBlockSeconds;
  return w;
}

// Work of n calls of block 256 to one module of a pack alone (the pack's k-th), its inputs as the
// pack's last block left them. All work of a pack goes on from one clock, so that time only ever
// moves on for its modules.
inline Work ModuleCalls(Loaded& pack, size_t k, const std::string& name) {
  ModuleHostRecord* r = pack.records[k];
  Work w;
  w.name = name;
  w.run = [&pack, r](int64_t n) {
    HostState& host = Host();
    host.clock = pack.clock;
    host.timing = true;
    RunCalls(r->process, r->object, n, kBlock);
    host.timing = false;
    pack.clock = host.clock;
  };
  w.perIteration = kBlockSeconds;
  return w;
}

}  // namespace pack
}  // namespace zqbench
