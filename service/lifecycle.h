// The life of a scan: what starts one (start_scan, the delayed login scan),
// what stops it (a newer start, scan_cancel), what ends it (finish_scan writes
// its one history record and hands an unfinished scan to the report hooks),
// and the report of the last finished scan. Also what the application shell
// asks around restarts and at exit: the count of running cleans, undos, frees
// and settings changes, the restart blocker, and the exit step that writes
// down scans still running.
//
// Exactly one record per scan: finish_scan and write_quit_records each take
// the scan's entry out of `running_scans` first and write only when they got it.
#pragma once

#include "core/fatal.h"
#include "core/json_reader.h"
#include "scanner/items.h"
#include "scanner/token.h"
#include "service/history.h"
#include "service/service.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kestu::service {

// Starts `body` on an ordinary, unnamed, detached thread. A thread that cannot
// be started ends the program ("failed to spawn thread"). Any thread.
template <class F>
void spawn_detached(F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
  } catch (const std::system_error&) {
    core::fatal("failed to spawn thread");
  }
}

// The whole milliseconds of a duration; 0 when it is negative. Pure.
std::uint64_t whole_ms(std::chrono::steady_clock::duration d);

// Running cleans, undos, frees, auto-free passes and settings changes. Changed
// only by atomic add and subtract (use BusyOperation). Any thread.
inline std::atomic<std::size_t> BUSY_OPERATIONS{0};

// Raises BUSY_OPERATIONS for its lifetime, so every path lowers it again.
class BusyOperation {
 public:
  BusyOperation() { BUSY_OPERATIONS.fetch_add(1); }
  ~BusyOperation() { BUSY_OPERATIONS.fetch_sub(1); }
  BusyOperation(const BusyOperation&) = delete;
  BusyOperation& operator=(const BusyOperation&) = delete;
};

// Why a restart for an update must wait, or none: "A scan is running. Kestu
// can restart when it is done." while a scan runs, else "Kestu is in the
// middle of a clean, an undo or a free. It can restart when that is done."
// while BUSY_OPERATIONS is above 0. Any thread.
std::optional<std::string> restart_blocker(const ScanService& svc);

struct UpdateChoices {
  bool check = true;    // updateCheck
  bool install = true;  // updateInstall
};

// What the updater asks before it checks or installs on its own: the two
// update settings, from a settings snapshot. Any thread.
UpdateChoices update_settings_provider(const ScanService& svc);

// The exit step: takes every scan still in `running_scans` out and appends a
// "quit" record for it (total = milliseconds since its start, the phase times
// 0, files and folders from its token, nothing found, no error classes),
// tracing "scan history not written: {}" on a failed append and "scan {}
// written down: Quit" for each. Blocks on the file system; called by the
// shell's exit handling.
void write_quit_records(ScanService& svc);

// What a scan is asked for: how many generated sample rows to stream besides
// the real findings (test runs only), and what started it (launch when none).
struct ScanScope {
  std::optional<std::uint32_t> rows;
  std::optional<Trigger> startedBy;
};

// Reads the `scope` argument of scan_start: an object (members by name, others
// skipped, null counting as absent) or an array [rows, startedBy] of one or
// two elements; the reader's texts on a mismatch. Pure.
std::expected<ScanScope, std::string> read_scan_scope(const core::JsonValue& value);

// The most sample rows one scan generates.
inline constexpr std::uint32_t kMaxSampleRows = 100'000;

// The sample rows a scope really gets: none outside a test run (the page can
// ask for any 32-bit count), else `rows` clamped to kMaxSampleRows. Reads the
// environment; any thread.
std::optional<std::uint32_t> sample_rows_asked(const ScanScope& scope);

// The facts of one scan that its report needs.
struct ScanFacts {
  std::string ended;  // "finished", "stopped" or "failed"
  Trigger startedBy = Trigger::launch;
  bool waitedFor = true;
  std::uint64_t askedMs = 0;
  std::uint64_t toStartMs = 0;
  bool firstOfRun = false;
  std::optional<std::uint64_t> uptimeS;
  std::optional<std::uint32_t> loadX100;  // the 1-minute load x 100
  std::uint64_t items = 0;                // sub-items of the project findings
  std::vector<std::string> errors;        // the walk's kept error messages
  RecordMs ms;                            // total, walk, git, caches, system, apps
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
  std::uint32_t roots = 0;
  std::uint32_t excluded = 0;
  std::uint32_t rulesOff = 0;
  bool windowAttached = false;
  bool customArea = false;

  bool operator==(const ScanFacts&) const = default;
};

// A load average as whole hundredths, rounded half away from zero and clamped
// to 0..100,000; none without a finite value. Pure.
std::optional<std::uint32_t> load_hundredths(std::optional<double> load);

// The report threads' bodies, installed by the reports part at setup. Each
// runs on an ordinary detached thread of its own and holds the service and the
// report-state holder for as long as it runs.
struct ReportSenders {
  // The report of this run's last finished scan (report_for_last_scan).
  std::function<void(std::shared_ptr<ScanService>, std::shared_ptr<ReportsStateHolder>)> after_scan;
  // The report of a scan that ended early; the kind is "failed" or "stopped".
  std::function<void(std::shared_ptr<ScanService>, std::shared_ptr<ReportsStateHolder>, std::string kind,
                     ScanFacts facts)>
      after_stop;
};

// Installs the report threads' bodies (replacing any). Any thread.
void set_report_senders(ReportsStateHolder& holder, ReportSenders senders);

// Starts a scan: raises the scan id, cancels the previous scan's token,
// installs a new token (waited for unless the trigger is login), raises
// `running` and starts the scan thread (run_scan) with `channel` as the run's
// channel for its whole life; then calls notify_refresh. Returns the new scan
// id at once. Any thread; a thread that cannot be started ends the program.
std::uint64_t start_scan(const std::shared_ptr<ScanService>& svc, ScanScope scope,
                         std::shared_ptr<BatchChannel> channel, Trigger trigger);

// Cancels the scan `id` when it is still the newest: the scan id moves on to
// id + 1 and the token is taken out of its slot and cancelled. A stale id
// changes nothing. Any thread.
void scan_cancel(ScanService& svc, std::uint64_t id);

// Ends a scan's life in the history: takes its entry out of `running_scans`
// (nothing happens when there is none: the exit step wrote it down, or it was
// never registered), counts the walk's kept errors by class (none when the
// walk did not run), writes the record
// with `ms` (its asked and toStart from the entry) and the token's counters,
// and, for an outcome other than finished with reports on, starts the report
// of an unfinished scan. Blocks on the history file; the scan thread.
void finish_scan(const std::shared_ptr<ScanService>& svc, std::uint64_t scan_id, ScanOutcome outcome, RecordMs ms,
                 const scanner::ScanToken& token, std::span<const std::string> walk_errors, const RunSummary& summary);

// Starts the report of this run's last finished scan on a thread of its own,
// when report senders are installed. Any thread.
void spawn_report_after_scan(const std::shared_ptr<ScanService>& svc);

// The body of the delayed login scan's thread: waits `delay`, then, when the
// service is still there and no scan has started in this process, starts one
// with an empty scope, the current batch channel and the trigger login.
void delayed_scan(std::weak_ptr<ScanService> svc, std::chrono::milliseconds delay);

// What the report of this run's last finished scan is built from; the reports
// part adds the system facts and its own pass-through values.
struct LastScanReport {
  ScanFacts facts;
  std::vector<scanner::ScanItem> items;
  std::unordered_map<std::string, std::string> part_rules;  // the report table
  std::string_view appVersion;
  Theme theme = Theme::system;
  Motion motion = Motion::system;
};

// The inputs of the last finished scan's report, copied one lock at a time;
// none when no scan finished in this process (findings loaded from index.bin
// do not count). Any thread.
std::optional<LastScanReport> report_for_last_scan(ScanService& svc);

}  // namespace kestu::service
