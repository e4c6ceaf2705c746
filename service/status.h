// Small read-only services of the scan service: the status snapshot the tray
// summary is made from, the refresh hook, the run-state flags, the rule list
// and the class of a walk error.
#pragma once

#include "core/json_writer.h"
#include "rules/risk.h"
#include "service/service.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::service {

struct RiskTotal {
  std::uint64_t bytes = 0;
  std::uint32_t items = 0;  // sub-items
  rules::Risk risk = rules::Risk::Safe;

  bool operator==(const RiskTotal&) const = default;
};

enum class PrimaryAction : std::uint8_t { review = 0, open = 1 };
enum class SummarySource : std::uint8_t { this_run = 0, last_run = 1, none = 2 };
enum class Attention : std::uint8_t { plenty = 0, low_disk = 1 };

// The status of the findings and the run; the tray summary is this record.
struct StatusSnapshot {
  std::vector<RiskTotal> risks;  // safe, your_call, careful
  DiskInfo disk;
  std::uint64_t canGoBytes = 0;
  std::uint64_t scannedAtMs = 0;
  std::uint64_t filesScanned = 0;
  bool scanning = false;
  PrimaryAction primary = PrimaryAction::open;
  bool customArea = false;
  SummarySource source = SummarySource::none;
  std::optional<Attention> attention;

  bool operator==(const StatusSnapshot&) const = default;
};

struct ScanStateFlags {
  std::uint64_t scannedAtMs = 0;
  std::uint64_t filesScanned = 0;
  bool scanning = false;
  bool fresh = false;  // a scan finished in this process under the current scan area
  bool customArea = false;
};

// The run-state flags; takes only the settings lock. Any thread.
ScanStateFlags scan_state_flags(ScanService& svc);

// Sums the findings' sub-items per risk (protected ones nowhere), reads the
// disk facts under the `items` lock, and derives source, primary and attention
// from the flags. Any thread.
StatusSnapshot status_snapshot(ScanService& svc);

// The attention rule on its own: only for fresh findings; low_disk when the
// disk has a size, at least 1 GB can go and the free bytes are below the
// smaller of (total / 100) x 10 and 30 GB; else plenty from 10 GB that can go.
// Pure.
std::optional<Attention> attention_for(bool fresh, std::uint64_t can_go_bytes, const DiskInfo& disk);

// Writes the tray summary JSON: scanning, source, primary, canGoBytes, risks
// ({risk, bytes, items}), disk, scannedAtMs, filesScanned, customArea,
// attention (word or null), compact.
void tray_summary_serialize(const StatusSnapshot& status, core::JsonWriter& out);

// Installs the tray's refresh hook (replacing any). Any thread.
void set_refresh_hook(ScanService& svc, RefreshHook hook);

// Calls the refresh hook, if one is installed, after releasing its lock (so the
// hook may call back into the service). Runs on the caller's thread.
void notify_refresh(ScanService& svc);

// One row of the rule list; JSON members in this order.
struct RuleRow {
  std::string id;
  std::string group;
  std::string name;
  std::string tool;
  std::string pattern;
  rules::Risk risk = rules::Risk::Safe;
  bool command = false;

  bool operator==(const RuleRow&) const = default;
};

// Every catalogue rule as a row: rules.toml, then caches, system and apps kept
// for this platform, then the organizer categories, each in file order.
std::vector<RuleRow> list_rules();

// The compact JSON array of the rows.
std::string rule_rows_json(const std::vector<RuleRow>& rows);

// "permission_denied", "not_found" or "other" for an error message. Pure.
std::string_view classify_error(std::string_view message);

}  // namespace kestu::service
