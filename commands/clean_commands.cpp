// The commands that change the history of cleans on disk (undo, free) and the
// report and feedback commands.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "apply/free.h"
#include "apply/journal_load.h"
#include "apply/undo.h"
#include "commands/bodies.h"
#include "commands/commands.h"
#include "core/app_identity.h"
#include "core/json_writer.h"
#include "core/test_env.h"
#include "core/trace.h"
#include "service/batch.h"
#include "service/history.h"
#include "service/lifecycle.h"
#include "service/live_watch.h"
#include "service/scan_context.h"
#include "service/status.h"

namespace kestu::commands::bodies {

namespace {

// Adds one to a tally member and saves reports.json, when reports are on.
template <class F>
void count_in_tally(service::ScanService& svc, F&& bump) {
  // With reports off neither the tally in memory nor the file changes.
  if (!service::reports_enabled(svc)) return;
  // The change and the save share one lock, so the file gets the state that includes this change.
  // The result of the save is dropped, so a failed write does not fail the command.
  svc.reports->state.with_locked([&](service::ReportsState& state) {
    bump(state.tally);
    (void)service::reports_state_save(svc.reports->data_dir, state);
  });
}

// Brings the findings up to date after an undo of the clean whose items are
// `ids`: the projects of the last scan that hold restored paths are walked
// again; a restored path outside them starts a scan.
void refresh_after_undo(service::ScanService& svc, const std::vector<std::string>& ids, std::uint64_t restored) {
  auto channel = service::batch_channel(svc);
  // Looked up before the rescan, which changes the known projects.
  std::vector<std::filesystem::path> projects;
  // Set when a restored item belongs to no known project, so that walking projects again would not
  // show it.
  bool outside = false;
  for (const std::string& id : ids) {
    // The ids are used as paths here. Several items of one project give the same folder several
    // times, which is why the list is sorted and made unique below.
    if (auto project = service::project_name_for_path(svc, id)) {
      projects.push_back(std::move(*project));
    } else if (!id.starts_with("cmd:")) {  // a tool command puts nothing back
      outside = true;
    }
  }
  std::ranges::sort(projects);
  projects.erase(std::unique(projects.begin(), projects.end()), projects.end());
  // Does not depend on `restored`: the projects are walked again even when the undo put nothing
  // back.
  if (!projects.empty()) service::rescan_changed_paths(svc, projects, channel);

  // A full scan is started only if something came back and at least one item lies outside the
  // projects.
  if (!outside || restored == 0) return;
  // The service holds only a weak reference to itself. If it is already being torn down the lock
  // gives null and no scan starts.
  if (auto self = svc.self_ref.snapshot().lock()) {
    service::start_scan(self, {}, channel, service::Trigger::after_undo);
  }
}

}  // namespace

// Undoes one clean, or only the items in "itemIds" when the request names them, then counts the
// undo and refreshes the findings. A failed undo is answered before either of those happens.
Answer undo(Invocation& call) {
  auto apply_id = call.required("applyId", core::json_int<std::uint64_t>);
  if (!apply_id) return std::unexpected(apply_id.error());
  auto chosen =
      call.optional("itemIds", [](const core::JsonValue& v) { return core::json_list(v, core::json_string); });
  if (!chosen) return std::unexpected(chosen.error());
  auto svc_ptr = call.svc();
  if (!svc_ptr) return std::unexpected(svc_ptr.error());
  service::ScanService& svc = **svc_ptr;
  service::BusyOperation busy;
  std::vector<std::string> ids;  // every item of the clean, whatever its state
  // Read before the undo runs. An id that is not in the history leaves the list empty, and
  // undo_apply decides what to answer.
  for (const apply::JournalEntry& entry : apply::load_history_sorted(svc.apply)) {
    if (entry.id != *apply_id) continue;
    for (const apply::JournalItem& item : entry.items) ids.push_back(item.id);
    break;
  }
  auto summary = apply::undo_apply(svc.apply, *apply_id, *chosen);
  if (!summary) return std::unexpected(summary.error());
  core::tracef("undo {}: restored {}, skipped {}", *apply_id, summary->restored, summary->skipped.size());
  count_in_tally(svc, [](service::Tally& t) { ++t.undos; });
  refresh_after_undo(svc, ids, summary->restored);
  return apply::undo_summary_json(*summary);
}

// Frees one clean from quarantine for good and reports both the size of the items and the change
// in used disk space, which can differ.
Answer quarantine_free(Invocation& call) {
  auto apply_id = call.required("applyId", core::json_int<std::uint64_t>);
  if (!apply_id) return std::unexpected(apply_id.error());
  auto svc_ptr = call.svc();
  if (!svc_ptr) return std::unexpected(svc_ptr.error());
  service::ScanService& svc = **svc_ptr;
  service::BusyOperation busy;
  // Taken before the free; together with the reading after it, it gives the disk delta.
  service::DiskInfo before = svc.seams.disk_info();
  // The lambda limits the history lock to the free itself, so the disk reading, the tally and the
  // batch below run without it.
  auto summary = [&] {
    std::lock_guard history(svc.apply.history_lock);
    return apply::free_apply(svc.apply, *apply_id, apply::FreeMode::Manual, svc.seams.wall_ms());
  }();
  if (!summary) return std::unexpected(summary.error());
  service::DiskInfo after = svc.seams.disk_info();
  // Positive when the used space fell: 500 before and 420 after gives 80. Other programs write to
  // the disk as well, so it can be negative: 420 before and 430 after gives -10.
  summary->disk_delta = static_cast<std::int64_t>(before.usedBytes - after.usedBytes);
  core::tracef("free {}: {} items, {:.1f} MB by size, disk delta {:.1f} MB", *apply_id, summary->freed_items,
               static_cast<double>(summary->freed_bytes) / 1e6, static_cast<double>(summary->disk_delta) / 1e6);
  count_in_tally(svc, [](service::Tally& t) { ++t.free_now; });
  // A batch without groups or removals: the free changes nothing in the findings.
  service::send_batch(svc, service::batch_channel(svc), svc.scan_id.load(), {}, {}, service::kPhaseDone,
                      svc.files_scanned.load(), svc.seams.monotonic());
  service::notify_refresh(svc);
  return apply::free_summary_json(*summary);
}

Answer feedback_send(Invocation& call) {
  auto json = call.required("json", core::json_string);
  if (!json) return std::unexpected(json.error());
  // The text is checked before the server is looked up, so a malformed message gets its own error
  // even when no server is set.
  auto body = reports::check_feedback(*json);
  if (!body) return std::unexpected(body.error());
  auto server = call.hooks().reports;
  if (!server) return std::unexpected(std::string(unavailable_text));
  auto sent = server->send_feedback(*body);
  if (!sent) return std::unexpected(sent.error());
  core::JsonWriter out;
  out.begin_object().key("id").string(sent->id).end_object();
  return std::move(out).text();
}

Answer feedback_context(Invocation& call) {
  auto svc = call.svc();
  if (!svc) return std::unexpected(svc.error());
  core::JsonWriter out;
  out.begin_object().key("system");
  reports::system_serialize(reports::feedback_system(reports::FactsProvider::system()), out);
  out.key("lastScan");
  std::optional<service::ScanRecord> last;
  // Takes the first record, in the order the history is read, that did not end because the app
  // quit. With no such record "lastScan" is null.
  for (service::ScanRecord& record : service::read_scan_history((*svc)->history.path)) {
    if (record.ended != service::ScanOutcome::quit) {
      last = std::move(record);
      break;
    }
  }
  if (last) {
    reports::last_scan_serialize(reports::last_scan_of(*last), out);
  } else {
    out.null();
  }
  out.key("email").null();
  out.key("to").string(reports::url_host(core::kDefaultServerBaseUrl));
  out.key("blocked");
  // A message here tells the page why feedback cannot be sent from a test run; otherwise "blocked"
  // is null.
  if (auto message = reports::test_run_message(core::is_test_mode())) {
    out.string(*message);
  } else {
    out.null();
  }
  out.end_object();
  return std::move(out).text();
}

Answer reports_delete(Invocation& call) {
  auto svc = call.svc();
  if (!svc) return std::unexpected(svc.error());
  auto server = call.hooks().reports;
  // The hook may be empty, and then the command answers that it is unavailable and deletes
  // nothing.
  if (!server) return std::unexpected(std::string(unavailable_text));
  auto deleted = server->delete_reports(**svc);
  if (!deleted) return std::unexpected(deleted.error());
  // The bare number is valid JSON, so it needs no writer.
  return fmt::format("{}", *deleted);
}

Answer reports_shown(Invocation& call) {
  auto svc = call.svc();
  if (!svc) return std::unexpected(svc.error());
  auto server = call.hooks().reports;
  if (!server) return std::unexpected(std::string(unavailable_text));
  auto shown = server->shown_report(**svc);
  if (!shown) return std::unexpected(shown.error());
  core::JsonWriter out;
  out.begin_object().key("json").string(shown->json).key("sent").boolean(shown->sent).key("atMs");
  // The time is optional; without one the member is still written, as null, so the page finds the
  // same members each time.
  if (shown->at_ms) {
    out.number(*shown->at_ms);
  } else {
    out.null();
  }
  out.end_object();
  return std::move(out).text();
}

}  // namespace kestu::commands::bodies
