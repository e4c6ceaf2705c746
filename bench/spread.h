// The spread of a figure over repeated runs, printed the same way by every
// benchmark that repeats its runs: "median X (min Y, max Z) of N runs".
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kestu::bench {

// How many runs each repeated figure takes: KESTU_BENCH_RUNS when set (fewer
// while developing), 5 otherwise.
inline int bench_runs() {
  const char* set = std::getenv("KESTU_BENCH_RUNS");
  const int runs = set != nullptr ? std::atoi(set) : 0;
  return runs > 0 ? runs : 5;
}

struct Spread {
  double median = 0, min = 0, max = 0;
  std::size_t runs = 0;
};

// The median (the upper one of an even count), least and greatest of `values`.
inline Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back(), values.size()};
}

// A goal a figure's median meets when it is at most (or, for a rate, at least) `limit`.
struct Goal {
  double limit = 0;
  bool at_least = false;
};

// "median 377 ms (min 360, max 400) of 5 runs", with `decimals` places.
inline std::string spread_text(const Spread& s, const std::string& unit, int decimals = 0) {
  const std::string u = unit.empty() ? "" : " " + unit;
  char out[160];
  std::snprintf(out, sizeof out, "median %.*f%s (min %.*f, max %.*f) of %zu run%s", decimals, s.median, u.c_str(),
                decimals, s.min, decimals, s.max, s.runs, s.runs == 1 ? "" : "s");
  return out;
}

// Prints `label`, the spread of `values` and, with a goal, whether the median meets it.
inline Spread print_spread(const std::string& label, const std::vector<double>& values, const std::string& unit,
                           int decimals = 0, std::optional<Goal> goal = std::nullopt) {
  const Spread s = spread_of(values);
  std::string note;
  if (goal) {
    const bool met = goal->at_least ? s.median >= goal->limit : s.median <= goal->limit;
    char text[96];
    std::snprintf(text, sizeof text, " (goal %s %.*f%s: %s)", goal->at_least ? ">=" : "<=", decimals, goal->limit,
                  unit.empty() ? "" : (" " + unit).c_str(), met ? "met" : "not met");
    note = text;
  }
  std::printf("  %-46s %s%s\n", label.c_str(), spread_text(s, unit, decimals).c_str(), note.c_str());
  return s;
}

}  // namespace kestu::bench
