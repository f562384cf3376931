// The whole pack: all 21 deliverables in one patch at 48 kHz, block 256, with typical settings
// (pack_setup.h), as a share of one core, and each module's own share in that patch.
//
// The test host sets the patch up and runs it for a while; then the timed blocks call every
// module's process entry in patch order, each block. Every module is called in every block, also
// one that asked to sleep. Audio travels through the wired buffers; status changes and MIDI sent
// during the timed blocks are counted, not passed on (in a settled patch they are few).
// Run with ZQ_MODULE_DIR set to the build's modules folder. With ZQ_BEFORE_MODULE_DIR set to the
// modules folder of an earlier build, that build's pack is set up beside it and the share must
// not grow: the two packs are timed against each other in the same run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_report.h"
#include "bench/whole_pack/pack_setup.h"

namespace {

namespace pack = zqbench::pack;

void Measure(std::vector<pack::Loaded>& packs) {
  pack::Loaded& today = packs.front();
  zqbench::HostState& host = zqbench::Host();
  // What a settled block asks of the host, from blocks run untimed before the table.
  const uint64_t sleeps = host.sleeps, statuses = host.statuses, midi = host.midiWords, passed = host.passedOn;
  const int64_t blocks = 200;
  pack::PackBlocks(today, "count").run(blocks);
  char note[240];
  std::snprintf(
      note, sizeof note, "per block: %.1f sleep requests, %.2f status changes, %.2f MIDI words, %.2f other requests",
      static_cast<double>(host.sleeps - sleeps) / blocks, static_cast<double>(host.statuses - statuses) / blocks,
      static_cast<double>(host.midiWords - midi) / blocks, static_cast<double>(host.passedOn - passed) / blocks);
  {
    zqbench::Table table("The whole pack: 21 modules in one patch, 48 kHz, block 256, typical settings",
                         zqbench::Unit::kPercentOfCore, "of one core");
    const zqbench::Work work = pack::PackBlocks(today, "whole pack");
    if (packs.size() > 1) {
      const zqbench::Work before = pack::PackBlocks(packs[1], "before build's pack");
      table.SetRepetitions(pack::kComparedRepetitions, pack::kComparedRepetitionSeconds);
      table.Add("all 21 modules, every one called every block", work, before,
                zqbench::Target::RatioAtMost(pack::kNotSlower));
      table.Note("target: the share must not grow against the before build's (" + packs[1].dir +
                 "), timed in this run;");
      table.Note("1.05 allows the run-to-run spread of the ratio (before_after_bench's control rows)");
    } else {
      table.Add("all 21 modules, every one called every block", work, nullptr, zqbench::Target::CostAtMost(0.4));
      table.Note("target: must not grow; the before build is not loaded (ZQ_BEFORE_MODULE_DIR, or");
      table.Note("scripts/bench.sh --before REV), so the share is held to 0.4 % of one core instead");
    }
    table.Note(note);
  }
  zqbench::Table each("The whole pack: each module alone, in the same patch", zqbench::Unit::kPercentOfCore,
                      "of one core");
  for (size_t k = 0; k < today.records.size(); ++k) each.Add(today.names[k], pack::ModuleCalls(today, k, ""), nullptr);
}

}  // namespace

int main() {
  const char* dir = std::getenv("ZQ_MODULE_DIR");
  const char* before = std::getenv("ZQ_BEFORE_MODULE_DIR");
  std::vector<std::string> dirs = {dir != nullptr ? dir : "modules"};
  if (before != nullptr && before[0] != '\0') dirs.push_back(before);
  return pack::WithPacks(dirs, &Measure);
}
