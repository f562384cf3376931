// Benchmark rows for the report (scripts/bench.sh): one line per measured case,
//   ROW|module|case|cost|unit|reference|reference cost
// The report groups rows by module and prints cost, reference and their ratio.
#pragma once

#include <chrono>
#include <cstdio>

namespace zqbench {

inline void Row(const char* module, const char* name, double cost, const char* unit, const char* reference,
                double referenceCost) {
  std::printf("ROW|%s|%s|%.3f|%s|%s|%.3f\n", module, name, cost, unit, reference, referenceCost);
  std::fflush(stdout);
}

// Seconds taken by fn().
template <class F>
double Seconds(F&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace zqbench
