// The usage report of one scan and its two JSON forms: the compact one (the
// request body and "last-report.json") and the indented one the user is shown.
// Both write the same members in the same order; a member marked "omitted
// when absent" is left out, a value-or-null member is always written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.h"
#include "rules/risk.h"

namespace kestu::reports {

// How many parts and how many bytes.
struct Count {
  std::uint64_t n = 0;
  std::uint64_t bytes = 0;

  bool operator==(const Count&) const = default;
};

// The parts of a row by risk; a risk without parts is absent (and omitted).
struct RiskCounts {
  std::optional<Count> safe;
  std::optional<Count> your_call;
  std::optional<Count> careful;
  std::optional<Count> protected_;

  bool operator==(const RiskCounts&) const = default;
};

struct AppFacts {
  std::string version;
  std::string theme;   // "system", "light" or "dark"
  std::string motion;  // "system", "full" or "reduced"

  bool operator==(const AppFacts&) const = default;
};

struct MachineFacts {
  std::string os;
  std::optional<std::string> os_version;
  std::string arch;
  std::string chip;
  std::optional<std::string> model;
  std::uint32_t cores = 1;
  std::uint32_t memory_gb = 1;
  std::uint64_t disk_gb = 0;
  std::uint64_t disk_free_gb = 0;
  std::string fs;
  std::optional<std::string> name;  // omitted when absent

  bool operator==(const MachineFacts&) const = default;
};

struct ReportMs {
  std::uint64_t total = 0, walk = 0, git = 0, caches = 0, system = 0, apps = 0;

  bool operator==(const ReportMs&) const = default;
};

struct EngineTotals {
  std::string id;  // the engine word
  std::uint64_t entries = 0;
  RiskCounts risks;

  bool operator==(const EngineTotals&) const = default;
};

struct RuleTotals {
  std::string id;      // the parts' category
  std::string engine;  // the engine word
  RiskCounts risks;

  bool operator==(const RuleTotals&) const = default;
};

struct StackTotals {
  std::string id;  // a known stack or language id, or "unknown"
  std::uint64_t projects = 0;
  std::uint64_t bytes = 0;

  bool operator==(const StackTotals&) const = default;
};

struct ProjectItem {
  std::string path;  // inside the project
  std::string rule;  // the part's category
  std::uint64_t bytes = 0;
  rules::Risk risk = rules::Risk::Safe;

  bool operator==(const ProjectItem&) const = default;
};

struct ProjectEntry {
  std::string name;
  std::string path;
  std::vector<std::string> stacks;
  std::uint64_t can_go_bytes = 0;
  std::uint64_t found_bytes = 0;
  std::vector<ProjectItem> items;
  std::uint32_t items_left_out = 0;

  bool operator==(const ProjectEntry&) const = default;
};

struct RunFacts {
  std::string ended;       // "finished", "stopped" or "failed"
  std::string started_by;  // the trigger word
  bool waited_for = true;
  std::uint64_t asked_ms = 0;
  std::uint64_t to_start_ms = 0;
  bool first_of_run = false;
  std::optional<std::uint64_t> uptime_s;
  std::optional<std::uint64_t> load_x100;
  std::uint64_t items = 0;

  bool operator==(const RunFacts&) const = default;
};

struct ReportScan {
  std::string kind = "full";
  std::string trigger;  // "window" or "background"
  std::string area;     // "home" or "custom"
  std::uint32_t roots = 0;
  std::uint32_t excluded = 0;
  std::uint32_t rules_off = 0;
  ReportMs ms;
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
  std::uint64_t projects = 0;
  std::map<std::string, std::uint64_t> errors;
  std::vector<EngineTotals> engines;
  std::vector<RuleTotals> rules;
  std::uint32_t rules_left_out = 0;
  std::vector<StackTotals> stacks;
  std::uint32_t stacks_left_out = 0;
  std::map<std::string, std::uint64_t> protected_;
  std::map<std::string, std::uint64_t> raised;
  std::vector<ProjectEntry> project_list;
  std::uint32_t project_list_left_out = 0;
  std::optional<RunFacts> run;  // omitted when absent

  bool operator==(const ReportScan&) const = default;
};

struct CleanedRow {
  std::string id;  // a category
  std::uint64_t n = 0;
  std::uint64_t bytes = 0;

  bool operator==(const CleanedRow&) const = default;
};

struct ReportActivity {
  std::uint64_t plans = 0, cleans = 0, undos = 0, free_now = 0, organized = 0;
  std::vector<CleanedRow> cleaned;
  std::map<std::string, std::uint64_t> refused;

  bool operator==(const ReportActivity&) const = default;
};

struct Report {
  std::uint8_t v = 1;
  std::optional<std::string> install;
  AppFacts app;
  MachineFacts machine;
  ReportScan scan;
  ReportActivity activity;

  bool operator==(const Report&) const = default;
};

// Writes the report as the next value of `out`, compact or indented as the
// writer is. Pure.
void write_report(const Report& report, core::JsonWriter& out);

// Writes one project entry as the next value of `out`. Pure.
void write_project_entry(const ProjectEntry& entry, core::JsonWriter& out);

// The compact form: no white space anywhere. Pure.
std::string report_to_json(const Report& report);

// The indented form: two spaces per level, ": " between key and value. Pure.
std::string report_to_json_pretty(const Report& report);

}  // namespace kestu::reports
