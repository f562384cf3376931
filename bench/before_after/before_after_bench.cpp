// Today's deliverables against an earlier build of them: is any module slower than before?
//
// Two whole packs (pack_setup.h) are set up side by side with the same patch, one from today's
// modules folder (ZQ_MODULE_DIR) and one from the earlier build's (ZQ_BEFORE_MODULE_DIR); pins
// are found by name, so the same set-up drives both. For each deliverable, the module is called
// alone with block 256, its inputs as its pack's last block left them, today's and the earlier
// one alternating repetition by repetition; then the whole pack, block by block. A row's target
// is a ratio today / before of at most 1.05, the run-to-run spread measured here as well: the
// control table times the earlier build against itself (one module on both sides), and how far
// its ratios stray from 1 is the noise of the measurement in this run.
// scripts/bench.sh --before REV [win32] builds REV's deliverables and runs this.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/whole_pack/pack_setup.h"

namespace {

namespace pack = zqbench::pack;

// A pack's work counted per block.
zqbench::Work PerBlock(zqbench::Work w) {
  w.perIteration = 1.0;
  return w;
}

// What the host is asked per call of one module (counted, as in the timed loops).
struct Asked {
  uint64_t sleeps = 0, statuses = 0, midi = 0, other = 0;
  bool operator==(const Asked& o) const {
    return sleeps == o.sleeps && statuses == o.statuses && midi == o.midi && other == o.other;
  }
};

Asked AskedIn(pack::Loaded& p, size_t k, int64_t calls) {
  const zqbench::HostState& host = zqbench::Host();
  const zqbench::HostState start = host;
  pack::ModuleCalls(p, k, "").run(calls);
  return Asked{host.sleeps - start.sleeps, host.statuses - start.statuses, host.midiWords - start.midiWords,
               host.passedOn - start.passedOn};
}

void Compare(std::vector<pack::Loaded>& packs) {
  pack::Loaded& today = packs[0];
  pack::Loaded& before = packs[1];
  std::printf("\ntoday:  %s\nbefore: %s\n", today.dir.c_str(), before.dir.c_str());
  // The same set-up drives both builds alike: in untimed calls, each module of either build asks
  // the host the same (sleep, status, MIDI and other requests); a module that does not is named.
  std::string unlike;
  for (size_t k = 0; k < today.records.size(); ++k)
    if (!(AskedIn(today, k, 512) == AskedIn(before, k, 512))) unlike += " " + today.names[k];
  const zqbench::Unit unit = zqbench::Unit::kNanoseconds;
  zqbench::Table table("Today against before: each deliverable alone in the whole pack's patch, then the whole pack",
                       unit, "per block of 256 samples (48 kHz)");
  zqbench::Table control("Control: the before build against itself (the same module on both sides)", unit,
                         "per block of 256 samples (48 kHz)");
  table.SetRepetitions(pack::kComparedRepetitions, pack::kComparedRepetitionSeconds);
  control.SetRepetitions(pack::kComparedRepetitions, pack::kComparedRepetitionSeconds);
  std::vector<std::string> slower;
  double low = 1.0, high = 1.0;
  auto row = [&](const std::string& name, const zqbench::Work& now, const zqbench::Work& then) {
    // The control first, so that both rows of a module see the machine alike.
    const zqbench::Measured c = control.Add(name, then, then);
    low = std::min(low, c.ratio.median);
    high = std::max(high, c.ratio.median);
    const zqbench::Measured m = table.Add(name, now, then, zqbench::Target::RatioAtMost(pack::kNotSlower));
    if (!(m.ratio.median <= pack::kNotSlower)) {
      char text[160];
      std::snprintf(text, sizeof text, "%s (%.2f)", name.c_str(), m.ratio.median);
      slower.push_back(text);
    }
  };
  for (size_t k = 0; k < today.records.size(); ++k)
    row(today.names[k], PerBlock(pack::ModuleCalls(today, k, "today")),
        PerBlock(pack::ModuleCalls(before, k, "before")));
  row("whole pack (21 modules, every block)", PerBlock(pack::PackBlocks(today, "today")),
      PerBlock(pack::PackBlocks(before, "before")));

  table.Note("ratio = today / before; target 1.05: a ratio the measurement's own spread can reach (control below)");
  table.Note(unlike.empty() ? "in untimed calls, every module asked the host the same in both builds"
                            : "asked the host otherwise than before in untimed calls (not alike):" + unlike);
  if (slower.empty()) {
    table.Note("no module slower than before");
  } else {
    std::string list;
    for (const std::string& s : slower) list += (list.empty() ? "" : ", ") + s;
    table.Note("slower than before: " + list);
  }
  table.Print();
  char text[160];
  std::snprintf(text, sizeof text, "the control's ratios lie in [%.3f..%.3f]: the noise of a ratio in this run", low,
                high);
  control.Note(text);
  if (high > pack::kNotSlower || low < 1.0 / pack::kNotSlower)
    control.Note("beyond 1.05 either way: the machine was too busy for this bound; run it again");
  control.Print();
}

}  // namespace

int main() {
  const char* dir = std::getenv("ZQ_MODULE_DIR");
  const char* before = std::getenv("ZQ_BEFORE_MODULE_DIR");
  if (before == nullptr || before[0] == '\0') {
    std::printf("\nToday against before: no before build (ZQ_BEFORE_MODULE_DIR); scripts/bench.sh --before REV\n");
    return 0;
  }
  return pack::WithPacks({dir != nullptr ? dir : "modules", before}, &Compare);
}
