// Benchmark measurement and report: every case is timed against its reference in the same run,
// the two alternating repetition by repetition, and printed as one row of a table with the median
// and the spread (min..max) of each, their ratio, the case's target and whether it is met.
//
// A case and its reference are both a Work: a body that runs n iterations, and what one iteration
// covers in the table's unit. Any callable can be a reference: a second instance of the module,
// a plain loop, or a copy of an older renderer kept beside the benchmark.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zqbench {

struct Work {
  std::string name;                  // how the report names it (shown for references)
  std::function<void(int64_t)> run;  // runs n iterations
  double perIteration = 1.0;         // what one iteration covers: samples, calls, bytes, seconds of audio
};

// The table's unit; the first three are times per item, lower is better; a rate is higher is better.
enum class Unit { kNanoseconds, kMicroseconds, kMilliseconds, kMegabytesPerSecond, kPercentOfCore };

inline bool HigherIsBetter(Unit unit) { return unit == Unit::kMegabytesPerSecond; }

inline const char* UnitSymbol(Unit unit) {
  switch (unit) {
    case Unit::kNanoseconds: return "ns";
    case Unit::kMicroseconds: return "us";
    case Unit::kMilliseconds: return "ms";
    case Unit::kMegabytesPerSecond: return "MB/s";
    case Unit::kPercentOfCore: return "%";
  }
  return "";
}

// The cost of amount items (bytes for a rate, seconds of audio for a share of a core) that took
// the given seconds.
inline double Cost(Unit unit, double seconds, double amount) {
  switch (unit) {
    case Unit::kNanoseconds: return seconds / amount * 1e9;
    case Unit::kMicroseconds: return seconds / amount * 1e6;
    case Unit::kMilliseconds: return seconds / amount * 1e3;
    case Unit::kMegabytesPerSecond: return amount / seconds / 1e6;
    case Unit::kPercentOfCore: return seconds / amount * 100.0;
  }
  return 0.0;
}

struct Target {
  enum Kind { kNone, kRatioAtMost, kRatioAtLeast, kCostAtMost, kCostAtLeast };
  Kind kind = kNone;
  double value = 0.0;

  static Target None() { return Target{}; }
  static Target RatioAtMost(double v) { return Target{kRatioAtMost, v}; }
  static Target RatioAtLeast(double v) { return Target{kRatioAtLeast, v}; }
  static Target CostAtMost(double v) { return Target{kCostAtMost, v}; }
  static Target CostAtLeast(double v) { return Target{kCostAtLeast, v}; }
};

// Seconds per repetition of each side; at least 7 repetitions (the median of 7 or more).
constexpr double kRepetitionSeconds = 0.012;
constexpr int kDefaultRepetitions = 9;

struct Spread {
  double median = 0.0, low = 0.0, high = 0.0;
};

inline Spread SpreadOf(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  s.median = n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
  s.low = values.front();
  s.high = values.back();
  return s;
}

// Seconds taken by work.run(n).
inline double TimeRun(const Work& work, int64_t n) {
  const auto start = std::chrono::steady_clock::now();
  work.run(n);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Iterations for one repetition of about the given seconds (at least one); the runs that find it
// warm the work up. The count is scaled from the fastest of three runs: a run the scheduler cut
// into would make the repetitions of one side shorter than the other's, and a short repetition is
// less often cut into, which on a loaded machine tilts a ratio.
inline int64_t Calibrate(const Work& work, double seconds = kRepetitionSeconds) {
  int64_t n = 1;
  for (;;) {
    double t = TimeRun(work, n);
    if (t >= seconds / 4 || n >= (int64_t(1) << 40)) {
      for (int again = 0; again < 2; ++again) t = std::min(t, TimeRun(work, n));
      const double scaled = static_cast<double>(n) * seconds / std::max(t, 1e-9);
      return std::max<int64_t>(1, static_cast<int64_t>(std::min(scaled, 1e15)));
    }
    n *= 4;
  }
}

struct Measured {
  Spread cost, reference, ratio;
  bool hasReference = false;
};

// The case and its reference in alternating order, one repetition of each at a time: drifts of
// the machine (clock, other load) fall on both alike. The ratio is the median of the
// repetitions' own ratios.
inline Measured Measure(Unit unit, const Work& work, const Work* reference, int repetitions = kDefaultRepetitions,
                        double seconds = kRepetitionSeconds) {
  repetitions = std::max(repetitions, 7);
  const int64_t n = Calibrate(work, seconds);
  const int64_t m = reference != nullptr ? Calibrate(*reference, seconds) : 0;
  std::vector<double> costs, references, ratios;
  for (int r = 0; r < repetitions; ++r) {
    double c = 0.0, ref = 0.0;
    if (reference != nullptr && r % 2 == 0) ref = Cost(unit, TimeRun(*reference, m), reference->perIteration * m);
    c = Cost(unit, TimeRun(work, n), work.perIteration * n);
    if (reference != nullptr && r % 2 == 1) ref = Cost(unit, TimeRun(*reference, m), reference->perIteration * m);
    costs.push_back(c);
    if (reference != nullptr) {
      references.push_back(ref);
      ratios.push_back(c / ref);
    }
  }
  Measured out;
  out.cost = SpreadOf(costs);
  out.hasReference = reference != nullptr;
  if (out.hasReference) {
    out.reference = SpreadOf(references);
    out.ratio = SpreadOf(ratios);
  }
  return out;
}

// One table of the report: rows are measured as they are added and printed together, in
// columns, by Print (or when the table goes out of scope).
class Table {
 public:
  Table(std::string title, Unit unit, std::string per) : title_(std::move(title)), unit_(unit), per_(std::move(per)) {}
  ~Table() { Print(); }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  Unit unit() const { return unit_; }
  // Repetitions of each row from now on (at least 7), each of about the given seconds per side.
  void SetRepetitions(int repetitions, double seconds = kRepetitionSeconds) {
    repetitions_ = std::max(repetitions, 7);
    repetition_seconds_ = seconds;
  }

  // Measures a row and answers what it measured.
  Measured Add(const std::string& name, const Work& work, const Work* reference, Target target = Target::None()) {
    Row row;
    row.name = name;
    row.measured = Measure(unit_, work, reference, repetitions_, repetition_seconds_);
    if (reference != nullptr) row.reference = reference->name;
    row.target = target;
    rows_.push_back(row);
    return row.measured;
  }
  Measured Add(const std::string& name, const Work& work, const Work& reference, Target target = Target::None()) {
    return Add(name, work, &reference, target);
  }
  // A row of a value measured otherwise (no reference), with its spread.
  void AddValue(const std::string& name, const Spread& value, Target target = Target::None()) {
    Row row;
    row.name = name;
    row.measured.cost = value;
    row.target = target;
    rows_.push_back(row);
  }
  void Note(const std::string& text) { notes_.push_back(text); }

  void Print() {
    if (printed_) return;
    printed_ = true;
    std::vector<std::vector<std::string>> cells;
    cells.push_back({"case", "cost [min..max]", "reference", "ref cost [min..max]", "ratio", "target", "met"});
    for (const Row& r : rows_) {
      const Measured& m = r.measured;
      cells.push_back({r.name, Value(m.cost), m.hasReference ? r.reference : "-",
                       m.hasReference ? Value(m.reference) : "-", m.hasReference ? Number(m.ratio.median, 2) : "-",
                       TargetText(r.target), Met(r)});
    }
    std::vector<size_t> width(cells[0].size(), 0);
    for (const auto& line : cells)
      for (size_t c = 0; c < line.size(); ++c) width[c] = std::max(width[c], line[c].size());
    std::printf("\n%s\n  %s %s; %s is better\n", title_.c_str(), UnitSymbol(unit_), per_.c_str(),
                HigherIsBetter(unit_) ? "higher" : "lower");
    for (const auto& line : cells) {
      std::string text = " ";
      for (size_t c = 0; c < line.size(); ++c) {
        const bool left = c == 0 || c == 2;
        const std::string pad(width[c] - line[c].size(), ' ');
        text += "  " + (left ? line[c] + pad : pad + line[c]);
      }
      while (!text.empty() && text.back() == ' ') text.pop_back();
      std::printf("%s\n", text.c_str());
    }
    for (const std::string& n : notes_) std::printf("  %s\n", n.c_str());
    std::fflush(stdout);
  }

 private:
  struct Row {
    std::string name;
    Measured measured;
    std::string reference;
    Target target;
  };

  static std::string Number(double v, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
  }
  // Three significant digits (at most two decimals from 1 on).
  static std::string Short(double v) {
    const double a = std::fabs(v);
    int digits = 2;
    if (a >= 100.0)
      digits = 0;
    else if (a >= 10.0)
      digits = 1;
    else if (a > 0.0 && a < 1.0)
      digits = std::min(6, 2 - static_cast<int>(std::floor(std::log10(a))));
    return Number(v, digits);
  }
  static std::string Value(const Spread& s) {
    return Short(s.median) + " [" + Short(s.low) + ".." + Short(s.high) + "]";
  }
  std::string TargetText(const Target& t) const {
    switch (t.kind) {
      case Target::kNone: return "-";
      case Target::kRatioAtMost: return "ratio <= " + Number(t.value, 2);
      case Target::kRatioAtLeast: return "ratio >= " + Number(t.value, 2);
      case Target::kCostAtMost: return "<= " + Short(t.value) + " " + UnitSymbol(unit_);
      case Target::kCostAtLeast: return ">= " + Short(t.value) + " " + UnitSymbol(unit_);
    }
    return "-";
  }
  static std::string Met(const Row& r) {
    const Measured& m = r.measured;
    switch (r.target.kind) {
      case Target::kNone: return "-";
      case Target::kRatioAtMost: return m.hasReference && m.ratio.median <= r.target.value ? "met" : "not met";
      case Target::kRatioAtLeast: return m.hasReference && m.ratio.median >= r.target.value ? "met" : "not met";
      case Target::kCostAtMost: return m.cost.median <= r.target.value ? "met" : "not met";
      case Target::kCostAtLeast: return m.cost.median >= r.target.value ? "met" : "not met";
    }
    return "-";
  }

  std::string title_;
  Unit unit_;
  std::string per_;
  std::vector<Row> rows_;
  std::vector<std::string> notes_;
  int repetitions_ = kDefaultRepetitions;
  double repetition_seconds_ = kRepetitionSeconds;
  bool printed_ = false;
};

}  // namespace zqbench
