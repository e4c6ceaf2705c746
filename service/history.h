// The scan history: one ScanRecord line per scan in "scan-history.jsonl",
// appended under the log's lock and read back newest first.
#pragma once

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "scanner/token.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::service {

namespace fs = std::filesystem;

// What started a scan.
enum class Trigger : std::uint8_t {
  launch = 0,
  rescan = 1,
  revalidate = 2,
  menu_bar = 3,
  menu_bar_opened = 4,
  login = 5,
  area_changed = 6,
  after_undo = 7,
};

// "launch", "rescan", ... as JSON writes them.
std::string_view trigger_word(Trigger trigger);
// "Launch", "Rescan", "Revalidate", "MenuBar", ... for trace lines.
std::string_view trigger_trace_name(Trigger trigger);
// Exactly one of the eight words; else the reader's unknown-variant text.
std::expected<Trigger, std::string> parse_trigger(const core::JsonValue& value);
// Writes the member `key` with the trigger's word.
void write_trigger_field(core::JsonWriter& out, std::string_view key, Trigger trigger);

// How a scan ended.
enum class ScanOutcome : std::uint8_t { finished = 0, stopped = 1, failed = 2, quit = 3 };
std::string_view outcome_word(ScanOutcome outcome);        // "finished", ...
std::string_view outcome_trace_name(ScanOutcome outcome);  // "Finished", ...

// Durations of one scan in milliseconds.
struct RecordMs {
  std::uint64_t total = 0;
  std::uint64_t walk = 0;
  std::uint64_t git = 0;
  std::uint64_t caches = 0;
  std::uint64_t system = 0;
  std::uint64_t apps = 0;
  std::uint64_t asked = 0;    // the system's access questions before the walk
  std::uint64_t toStart = 0;  // from the program's start to the scan's start

  bool operator==(const RecordMs&) const = default;
};

// One line of the scan history; members in the order of its JSON form.
struct ScanRecord {
  std::uint64_t startedAt = 0;
  std::uint64_t endedAt = 0;
  ScanOutcome ended = ScanOutcome::finished;
  Trigger startedBy = Trigger::launch;
  bool waitedFor = true;
  RecordMs ms;
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t projects = 0;
  std::uint64_t items = 0;
  std::uint64_t canGoBytes = 0;
  std::map<std::string, std::uint64_t> unreadable;  // error class -> count, byte order
  std::string appVersion;
  bool firstOfRun = false;
  std::optional<std::uint64_t> uptimeS;
  std::optional<double> load1m;
  std::optional<std::uint64_t> diskFreeBytes;
  std::string area;  // "home" or "custom"
  std::uint32_t roots = 0;
  std::uint32_t excluded = 0;
  std::uint32_t rulesOff = 0;

  bool operator==(const ScanRecord&) const = default;
};

// The facts of a running scan that its record needs, kept in the service's
// running-scans table from the moment the scan has its context until it ends.
struct RunningScan {
  std::optional<std::uint64_t> uptimeS;
  std::optional<double> load1m;
  std::optional<std::uint64_t> diskFreeBytes;
  std::uint64_t startedAt = 0;  // Unix ms
  std::uint64_t askedMs = 0;
  std::uint64_t toStartMs = 0;
  std::uint32_t roots = 0;
  std::uint32_t excluded = 0;
  std::uint32_t rulesOff = 0;
  bool waitedFor = true;
  bool firstOfRun = false;
  bool customArea = false;
  bool windowAttached = false;
  Trigger startedBy = Trigger::launch;
  std::chrono::steady_clock::time_point started;
  std::shared_ptr<scanner::ScanToken> token;
};

// What a run found, for its record; all 0 when it ended before it had a summary.
struct RunSummary {
  std::uint64_t projects = 0;
  std::uint64_t items = 0;
  std::uint64_t canGoBytes = 0;
};

// The scan history file and the lock that makes appends one at a time.
struct HistoryLog {
  explicit HistoryLog(fs::path p) : path(std::move(p)) {}
  fs::path path;
  std::mutex lock;
};

// The record of a run: endedAt = `ended_at_ms`, appVersion = this release's
// version, area "custom" or "home" from the entry; the rest copied. Pure.
ScanRecord build_scan_record(const RunningScan& run, ScanOutcome outcome, const RecordMs& ms, std::uint64_t files,
                             std::uint64_t folders, const RunSummary& summary,
                             std::map<std::string, std::uint64_t> unreadable, std::uint64_t ended_at_ms);

// Writes the member "load1m": its shortest decimal form ("1.5"; a whole number
// as "2.0"), or null when absent or not finite.
void write_load1m_field(core::JsonWriter& out, std::optional<double> load1m);

// Reads an object whose members are u64 counts (the record's "unreadable").
std::expected<std::map<std::string, std::uint64_t>, std::string> str_map_deserialize(const core::JsonValue& value);

// Appends the compact JSON object of the record (all members, absent values as
// null) as the next value of the writer.
void scan_record_to_json(const ScanRecord& record, core::JsonWriter& out);

// Reads one record: every member but uptimeS, load1m and diskFreeBytes
// required (those three may be missing or null), unknown members skipped.
std::expected<ScanRecord, std::string> read_scan_record(const core::JsonValue& value);

// Appends the record as one line (JSON and a line feed) with one write, under
// the log's lock, creating the folder and the file when missing. The system's
// error text on failure. Blocks on the lock and the file system; any thread.
std::expected<void, std::string> append_scan_record(HistoryLog& log, const ScanRecord& record);

// Every readable line of the file, newest (last) first. A missing or unreadable
// file, or one that is not UTF-8 anywhere, gives an empty list; lines that do
// not read are skipped. Never fails; takes no lock. Any thread.
std::vector<ScanRecord> read_scan_history(const fs::path& path);

}  // namespace kestu::service
