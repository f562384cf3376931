// The whole pack: all 21 deliverables in one patch at 48 kHz, block 256, with typical settings
// (below), as a share of one core, and each module's own share in that patch.
//
// The test host sets the patch up and runs it for a while (events, wires, an instrument loaded,
// the arpeggiator given a chord to play); then the timed blocks call every module's process entry
// in patch order, each block. Every module is called in every block, also one that asked to
// sleep. Audio travels through the wired buffers; status changes and MIDI sent during the timed
// blocks are counted, not passed on (in a settled patch they are few).
// Run with ZQ_MODULE_DIR set to the build's modules folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_report.h"
#include "common/instrument/layout.h"
#include "host/patch.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 256;

// The patch; @INSTRUMENT@ is replaced by the path of a small instrument written for the run.
const char kPatch[] = R"patch(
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

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void Tag(std::vector<uint8_t>& b, const char* t) { b.insert(b.end(), t, t + 4); }

// A zone instrument of four stereo 16-bit entries of 256 KiB each.
bool MakeInstrument(const std::string& path) {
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

class NullSink : public zqhost::RenderSink {
 public:
  void Begin(int32_t, int32_t) override {}
  void Samples(const float*, int32_t) override {}
  void Midi(const zqhost::RenderResult::MidiEvent*, size_t) override {}
};

void Measure(const std::vector<zqhost::Instance*>& order, const std::vector<std::string>& names) {
  // A chord for the arpeggiator, held (and kept by "Arp Hold"), then a second of settling through
  // the test host.
  for (zqhost::Instance* i : order) {
    if (i->Pin("Arp Mode") < 0) continue;
    for (uint32_t note : {48u, 55u, 60u, 64u}) i->QueueMidi(0, 0x640090u | (note << 8));
  }
  for (int b = 0; b < static_cast<int>(kRate) / kBlock; ++b)
    for (zqhost::Instance* i : order) {
      i->RunBlock(kBlock);
      i->ClearRecords();
    }

  std::vector<ModuleHostRecord*> records;
  for (zqhost::Instance* i : order) records.push_back(i->record());
  zqbench::HostState& host = zqbench::Host();
  host.clock = order.front()->clock();
  const double blockSeconds = kBlock / static_cast<double>(kRate);
  const uint64_t sleeps = host.sleeps, statuses = host.statuses, midi = host.midiWords, passed = host.passedOn;
  uint64_t blocks = 0;
  zqbench::Work pack;
  pack.name = "whole pack";
  pack.run = [&](int64_t n) {
    host.timing = true;
    zqbench::RunPatchBlocks(records, n, kBlock);
    host.timing = false;
    blocks += static_cast<uint64_t>(n);
  };
  pack.perIteration = blockSeconds;
  {
    zqbench::Table table("The whole pack: 21 modules in one patch, 48 kHz, block 256, typical settings",
                         zqbench::Unit::kPercentOfCore, "of one core");
    table.Add("all 21 modules, every one called every block", pack, nullptr, zqbench::Target::CostAtMost(0.4));
    char note[240];
    std::snprintf(
        note, sizeof note,
        "per timed block: %.1f sleep requests, %.2f status changes, %.2f MIDI words, %.2f other requests",
        static_cast<double>(host.sleeps - sleeps) / blocks, static_cast<double>(host.statuses - statuses) / blocks,
        static_cast<double>(host.midiWords - midi) / blocks, static_cast<double>(host.passedOn - passed) / blocks);
    table.Note(note);
  }
  zqbench::Table each("The whole pack: each module alone, in the same patch", zqbench::Unit::kPercentOfCore,
                      "of one core");
  for (size_t k = 0; k < records.size(); ++k) {
    ModuleHostRecord* r = records[k];
    zqbench::Work w;
    w.run = [r, &host](int64_t n) {
      host.timing = true;
      zqbench::RunCalls(r->process, r->object, n, kBlock);
      host.timing = false;
    };
    w.perIteration = blockSeconds;
    each.Add(names[k], w, nullptr);
  }
}

}  // namespace

int main() {
  const char* dir = std::getenv("ZQ_MODULE_DIR");
  const std::string instrument =
      (std::filesystem::temp_directory_path() / zqbench::UniqueName("zq_bench_pack", ".ZQi")).string();
  if (!MakeInstrument(instrument)) {
    std::fprintf(stderr, "cannot write %s\n", instrument.c_str());
    return 1;
  }
  std::string text = kPatch;
  text.replace(text.find("@INSTRUMENT@"), 12, instrument);
  int status = 0;
  try {
    const zqhost::PatchText patch = zqhost::ParsePatch(text);
    std::vector<std::string> names;
    for (const zqhost::PatchModule& m : patch.modules) names.push_back(m.library);
    zqhost::RenderOptions options;
    options.seconds = 1.0;
    options.rate = kRate;
    options.block = kBlock;
    options.moduleDir = dir != nullptr ? dir : "modules";
    options.master = &zqbench::Callback;
    options.afterLastBlock = [&names](const std::vector<zqhost::Instance*>& order) { Measure(order, names); };
    NullSink sink;
    zqhost::RenderPatch(patch, options, sink);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "whole pack: %s\n", e.what());
    status = 1;
  }
  std::filesystem::remove(instrument);
  return status;
}
