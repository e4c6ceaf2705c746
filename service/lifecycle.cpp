/*
 * Carries a scan from its start to its written record. start_scan gives out the id, cancels the
 * previous scan's token and hands the run to a detached thread; finish_scan writes the history
 * record and may send a report about a scan that did not finish. write_quit_records does the
 * writing for scans still open at quit. Both take entries out of running_scans under its lock, and
 * whoever removes an entry writes its record, so no entry is written down twice. The current id
 * and token in the service are what scan_cancel and delayed_scan go by.
 */
#include "service/lifecycle.h"

#include "core/app_identity.h"
#include "core/fatal.h"
#include "core/test_env.h"
#include "core/trace.h"
#include "service/batch.h"
#include "service/scan_run.h"
#include "service/status.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kestu::service {

// Returns the sentence that says why a restart must wait, or nothing when it may go ahead. The
// scan is tested first, so its message wins when both apply. The answer holds only for the moment
// of the call.
std::optional<std::string> restart_blocker(const ScanService& svc) {
  if (svc.running->load() > 0) return "A scan is running. Kestu can restart when it is done.";
  if (BUSY_OPERATIONS.load() != 0) {
    return "Kestu is in the middle of a clean, an undo or a free. It can restart when that is done.";
  }
  return std::nullopt;
}

UpdateChoices update_settings_provider(const ScanService& svc) {
  // Both choices come from one snapshot, so they belong to the same state of the settings.
  const Settings s = settings_snapshot(svc);
  return {.check = s.updateCheck, .install = s.updateInstall};
}

// Empties the table in one step under the lock and does the slow writing after it. A finish_scan
// that comes later finds no entry and returns without a second record.
void write_quit_records(ScanService& svc) {
  auto running = svc.running_scans.with_locked([](std::unordered_map<std::uint64_t, RunningScan>& table) {
    std::vector<std::pair<std::uint64_t, RunningScan>> taken(std::make_move_iterator(table.begin()),
                                                             std::make_move_iterator(table.end()));
    table.clear();
    return taken;
  });
  // An unordered map has no useful order; sorting by id writes the records in the order the scans
  // were started.
  std::sort(running.begin(), running.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto now = svc.seams.monotonic();
  for (const auto& [id, run] : running) {
    RecordMs ms{.total = whole_ms(now - run.started), .asked = run.askedMs, .toStart = run.toStartMs};
    // An entry may have no token, in which case its counts are written as 0.
    const std::uint64_t files = run.token ? run.token->files.load() : 0;
    const std::uint64_t folders = run.token ? run.token->folders.load() : 0;
    ScanRecord record =
        build_scan_record(run, ScanOutcome::quit, ms, files, folders, RunSummary{}, {}, svc.seams.wall_ms());
    // A failed write is only traced, so the remaining scans still get their records.
    if (auto appended = append_scan_record(svc.history, record); !appended) {
      core::tracef("scan history not written: {}", appended.error());
    }
    core::tracef("scan {} written down: Quit", id);
  }
}

// Cuts to whole milliseconds, so 2500.9 ms gives 2500. A negative span gives 0, since the cast to
// unsigned would turn it into a huge number.
std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  return d.count() < 0 ? 0
                       : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::expected<ScanScope, std::string> read_scan_scope(const core::JsonValue& value) {
  // The indexes 0 and 1 used below refer to this order.
  static constexpr std::string_view kFields[] = {"rows", "startedBy"};
  auto record = core::JsonRecord::open(value, "struct ScanScope", kFields);
  if (!record) return std::unexpected(std::move(record.error()));
  // In the positional form the first element must be there, even though the field itself is
  // optional.
  if (record->positional() && record->get(0) == nullptr) return std::unexpected(record->missing(0));
  ScanScope scope;
  auto done = core::JsonFields(*record)
                  .optional(0, scope.rows, core::json_int<std::uint32_t>)
                  .optional(1, scope.startedBy, parse_trigger)
                  .result();
  if (!done) return std::unexpected(std::move(done.error()));
  return scope;
}

// The row count has an effect only in test mode; otherwise it is ignored. In test mode it is
// capped at kMaxSampleRows.
std::optional<std::uint32_t> sample_rows_asked(const ScanScope& scope) {
  if (!scope.rows || !core::is_test_mode()) return std::nullopt;
  return std::min(*scope.rows, kMaxSampleRows);
}

// Turns a load into whole hundredths: 1.234 gives 123. NaN and infinity are refused first, and
// clamping comes before the cast because converting a double outside the target's range is
// undefined. Negative loads become 0, and loads above 1000 stop at 100'000.
std::optional<std::uint32_t> load_hundredths(std::optional<double> load) {
  if (!load || !std::isfinite(*load)) return std::nullopt;
  const double x100 = std::clamp(std::round(*load * 100), 0.0, 100'000.0);
  return static_cast<std::uint32_t>(x100);
}

// Replaces the whole set at once with an immutable one. A thread that already took a snapshot goes
// on with the senders it has.
void set_report_senders(ReportsStateHolder& holder, ReportSenders senders) {
  holder.senders.set(std::make_shared<const ReportSenders>(std::move(senders)));
}

std::uint64_t start_scan(const std::shared_ptr<ScanService>& svc, ScanScope scope,
                         std::shared_ptr<BatchChannel> channel, Trigger trigger) {
  ScanService& s = *svc;
  const std::uint64_t to_start_ms = whole_ms(s.seams.monotonic() - s.seams.program_start);
  // exchange returns the old value, so this is true for just the first scan of the program run,
  // even if two start together.
  const bool first_of_run = !s.started_this_run.exchange(true);
  // fetch_add returns the value before the addition: from 0 the first scan gets id 1. An id of 0
  // thus means that no scan was started, which delayed_scan relies on.
  const std::uint64_t id = s.scan_id.fetch_add(1) + 1;
  if (auto old = s.scan_token.with_locked([](auto& slot) { return std::exchange(slot, nullptr); })) {
    old->cancelled.store(true);
  }
  auto token = std::make_shared<scanner::ScanToken>();
  // A scan started at login is the one kind nobody is taken to be waiting for.
  token->waitedFor = trigger != Trigger::login;
  core::tracef("scan {} started ({}, waited for: {})", id, trigger_trace_name(trigger), token->waitedFor);
  // The slot gets its own reference, as token is moved into the run below. Cancelling through the
  // slot reaches the running scan because both share the object.
  s.scan_token.set(token);
  s.files_scanned.store(0);
  // Counted before the thread exists, so restart_blocker sees the scan as soon as start_scan
  // returns.
  s.running->fetch_add(1);
  ScanRun run{.scanId = id,
              .rows = sample_rows_asked(scope),
              .token = std::move(token),
              .channel = std::move(channel),
              .running = s.running,
              .firstOfRun = first_of_run,
              .startedBy = trigger,
              .toStartMs = to_start_ms};
  spawn_detached([svc, run = std::move(run)]() mutable { run_scan(std::move(svc), std::move(run)); });
  notify_refresh(s);
  return id;
}

void scan_cancel(ScanService& svc, std::uint64_t id) {
  std::uint64_t expected = id;
  // Acts only if id is still the current scan; a late cancel for a replaced one does nothing.
  // Success also moves the id on, so cancelling scan 7 leaves 8 as the current id and the next
  // scan gets 9.
  if (!svc.scan_id.compare_exchange_strong(expected, id + 1)) return;
  if (auto token = svc.scan_token.with_locked([](auto& slot) { return std::exchange(slot, nullptr); })) {
    token->cancelled.store(true);
  }
}

void finish_scan(const std::shared_ptr<ScanService>& svc, std::uint64_t scan_id, ScanOutcome outcome, RecordMs ms,
                 const scanner::ScanToken& token, std::span<const std::string> walk_errors, const RunSummary& summary) {
  ScanService& s = *svc;
  auto run = s.running_scans.with_locked([&](std::unordered_map<std::uint64_t, RunningScan>& table) {
    std::optional<RunningScan> taken;
    if (auto found = table.find(scan_id); found != table.end()) {
      taken = std::move(found->second);
      table.erase(found);
    }
    return taken;
  });
  // No entry means the scan was already written down, for example by write_quit_records, so there
  // is neither a record nor a report.
  if (!run) return;
  std::map<std::string, std::uint64_t> classes;
  // Counts messages by class; a new class starts at 0, so two messages of the same class give 2.
  for (const auto& message : walk_errors) classes[std::string(classify_error(message))] += 1;
  // These two times come from the table entry and replace whatever the caller passed in.
  ms.asked = run->askedMs;
  ms.toStart = run->toStartMs;
  // Read once, so the record and the report carry the same counts.
  const std::uint64_t files = token.files.load();
  const std::uint64_t folders = token.folders.load();
  const ScanRecord record =
      build_scan_record(*run, outcome, ms, files, folders, summary, std::move(classes), s.seams.wall_ms());
  if (auto appended = append_scan_record(s.history, record); !appended) {
    core::tracef("scan history not written: {}", appended.error());
  }
  core::tracef("scan {} written down: {}", scan_id, outcome_trace_name(outcome));
  // The record is written for every outcome; the report goes on only for a scan that did not
  // finish, and only with reports enabled.
  if (outcome == ScanOutcome::finished || !reports_enabled(s)) return;
  const auto senders = s.reports->senders.snapshot();
  if (!senders || !senders->after_stop) return;
  ScanFacts facts{.ended = outcome == ScanOutcome::failed ? "failed" : "stopped",
                  .startedBy = run->startedBy,
                  .waitedFor = run->waitedFor,
                  .askedMs = run->askedMs,
                  .toStartMs = run->toStartMs,
                  .firstOfRun = run->firstOfRun,
                  .uptimeS = run->uptimeS,
                  .loadX100 = load_hundredths(run->load1m),
                  .items = 0,
                  .errors = {},
                  .ms = ms,
                  .folders = folders,
                  .files = files,
                  .roots = run->roots,
                  .excluded = run->excluded,
                  .rulesOff = run->rulesOff,
                  .windowAttached = run->windowAttached,
                  .customArea = run->customArea};
  std::string kind = facts.ended;
  // Sent from its own thread, which holds references to the senders and the service, so both last
  // until the callback is done.
  spawn_detached([senders, svc, holder = s.reports, kind = std::move(kind), facts = std::move(facts)]() mutable {
    senders->after_stop(std::move(svc), std::move(holder), std::move(kind), std::move(facts));
  });
}

void spawn_report_after_scan(const std::shared_ptr<ScanService>& svc) {
  const auto senders = svc->reports->senders.snapshot();
  if (!senders || !senders->after_scan) return;
  spawn_detached(
      [senders, svc, holder = svc->reports]() mutable { senders->after_scan(std::move(svc), std::move(holder)); });
}

// Blocks its thread for the whole delay. The weak pointer lets the service go away during the
// wait, and then nothing is started.
void delayed_scan(std::weak_ptr<ScanService> svc, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  const auto service = svc.lock();
  // Any other id than 0 means a scan was already started, so the login scan is no longer needed.
  if (!service || service->scan_id.load() != 0) return;
  start_scan(service, ScanScope{}, batch_channel(*service), Trigger::login);
}

std::optional<LastScanReport> report_for_last_scan(ScanService& svc) {
  const auto facts = svc.last_scan_facts.snapshot();
  if (!facts) return std::nullopt;
  const Settings settings = settings_snapshot(svc);
  return LastScanReport{.facts = *facts,
                        .items = svc.items.snapshot(),
                        .part_rules = svc.report_table.snapshot(),
                        .appVersion = core::kAppVersion,
                        .theme = settings.theme,
                        .motion = settings.motion};
}

}  // namespace kestu::service
