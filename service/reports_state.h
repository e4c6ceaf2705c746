// The per-install report state kept in "reports.json": the report id, the
// daily count of sent reports, the last attempt, and the Tally of user actions
// since the last sent report. The sending itself lives with the reports.
#pragma once

#include "core/guarded.h"
#include "core/json_reader.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestu::service {

namespace fs = std::filesystem;

struct CleanedCount {
  std::uint64_t n = 0;
  std::uint64_t bytes = 0;

  bool operator==(const CleanedCount&) const = default;
};

// User actions counted since the last sent report.
struct Tally {
  std::uint64_t plans = 0;
  std::uint64_t cleans = 0;
  std::uint64_t undos = 0;
  std::uint64_t free_now = 0;
  std::uint64_t organized = 0;
  std::map<std::string, CleanedCount> cleaned;   // category -> count and bytes
  std::map<std::string, std::uint64_t> refused;  // refusal code -> count

  bool operator==(const Tally&) const = default;
};

struct ReportsState {
  std::optional<std::string> install;  // 32 lower-case hexadecimal digits
  std::uint64_t day = 0;               // Unix ms / 86,400,000 of the last accepted report
  std::uint32_t sent_today = 0;
  std::optional<std::uint64_t> last_sent_ms;
  bool last_failed = false;
  Tally tally;

  bool operator==(const ReportsState&) const = default;
};

// True for exactly 32 characters, each "0"-"9" or "a"-"f". Pure.
bool is_report_id(std::string_view text);

// A new install id: 16 bytes of the system's cryptographic random source as 32
// lower-case hexadecimal digits. Any thread.
std::string new_report_id();

// Reads a state: an object (or a positional array) whose missing members take
// their defaults; each "cleaned" value needs both "n" and "bytes"; an install
// id that is not a report id is dropped, the rest kept. Pure.
std::expected<ReportsState, std::string> read_reports_state(const core::JsonValue& value);

// The compact JSON of the state, members in order, map keys in byte order. Pure.
std::string reports_state_json(const ReportsState& state);

// Reads "reports.json" in the data folder; a missing, unreadable or invalid
// file gives the default state. Never fails; blocks on the file system.
ReportsState load_reports_state(const fs::path& data_dir);

// The report threads this program's reports part installs (lifecycle.h).
struct ReportSenders;

// The shared holder of the report state (the reports part's Reporter): the
// data folder, the server base URL, the wait before the one retry of a report
// and the state, each behind its own lock, and the flag that lets one report
// attempt run at a time. Callers take the state's lock only after releasing
// the scan service's locks. Any thread.
struct ReportsStateHolder {
  ReportsStateHolder(fs::path data_dir_, std::string server_base_, ReportsState state_, bool can_send_)
      : data_dir(std::move(data_dir_)),
        server_base(std::in_place, std::move(server_base_)),
        state(std::in_place, std::move(state_)),
        can_send(can_send_) {}

  const fs::path data_dir;
  core::Guarded<std::string> server_base;
  core::Guarded<std::chrono::milliseconds> retry_delay{std::in_place, std::chrono::seconds(30)};
  core::Guarded<ReportsState> state;
  // Fixed at creation: false when the scan roots come from the test override.
  const bool can_send;
  // Set while one report attempt is under way.
  std::atomic<bool> busy{false};
  // The report threads' bodies, none until the reports part installs them
  // (set_report_senders, lifecycle.h).
  core::Guarded<std::shared_ptr<const ReportSenders>> senders;
};

// Writes "reports.json" (through "reports.json.tmp" and a rename, creating the
// folder) with the state; the system's error text on failure, which callers
// may ignore. Callers hold the state's lock and call it right after changing
// the state. Blocks on the file system.
std::expected<void, std::string> reports_state_save(const fs::path& data_dir, const ReportsState& state);

}  // namespace kestu::service
