/*
 * Deletes the sent usage reports on the server and finds the report JSON to display. Both entry
 * points copy what they need out of reporter.state under its lock and let go of the lock before
 * the slow work; the forgetting step is the exception and saves the state and removes the file
 * inside it. A deletion changes local data only after the reply has passed its checks, so an
 * earlier return leaves both state and file as they were. The display path prefers the stored copy
 * and otherwise builds a report from the last scan.
 */
#include "reports/deletion.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/http.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "platform/platform_word.h"
#include "reports/send.h"

namespace kestu::reports {

namespace {

constexpr std::string_view kUnreachable =
    "Couldn't reach Kestu's server. Nothing was deleted and nothing was forgotten. Try again.";
// 4 MiB, the size limit handed to the read of the stored report. A read that yields nothing makes
// shown_report fall back to a newly built report.
constexpr std::uint64_t kMaxStoredReport = 4 * 1024 * 1024;

// Writes any JSON value; objects come out in the tree's order, by key.
void write_value(const core::JsonValue& value, core::JsonWriter& out) {
  if (value.is_object()) {
    out.begin_object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      out.key(it.key());
      write_value(it.value(), out);
    }
    out.end_object();
  } else if (value.is_array()) {
    out.begin_array();
    for (const core::JsonValue& element : value) write_value(element, out);
    out.end_array();
  } else if (value.is_string()) {
    out.string(value.get_ref<const std::string&>());
  } else if (value.is_boolean()) {
    out.boolean(value.get<bool>());
  } else if (value.is_number_unsigned()) {
    // Unsigned comes before the signed branch so that a value above 9223372036854775807 is read as
    // uint64_t and isn't forced into int64_t.
    out.number(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    out.number(value.get<std::int64_t>());
  } else if (value.is_number_float()) {
    out.real(value.get<double>());
  } else {
    // Null ends up here, since no branch above accepts it.
    out.null();
  }
}

// A failed read and text that doesn't parse both give nullopt, so the caller has a single test for
// its fallback.
std::optional<std::string> stored_report_sorted(const std::filesystem::path& file) {
  const auto text = core::read_regular_file(file, kMaxStoredReport, core::FollowLinks::Yes);
  if (!text) return std::nullopt;
  const auto value = core::parse_json(*text);
  if (!value) return std::nullopt;
  core::JsonWriter out("  ");
  write_value(*value, out);
  return std::move(out).text();
}

}  // namespace

std::string deletion_body(const std::string& install) {
  core::JsonWriter out("  ");
  out.begin_object().key("install").string(install).end_object();
  return std::move(out).text();
}

std::string no_report_id_text(std::string_view platform_word) {
  return fmt::format("{} has no report id, so there is nothing of its own to delete.",
                     platform_word == "macos"     ? "This Mac"
                     : platform_word == "windows" ? "This PC"
                                                  : "This computer");
}

std::expected<std::uint32_t, std::string> delete_sent_reports(service::ScanService& svc) {
  Reporter& reporter = *svc.reports;
  // The id is copied out so the lock isn't held during the network wait. The copy is compared with
  // the state again before anything is forgotten.
  const auto install = reporter.state.with_locked([](const service::ReportsState& s) { return s.install; });
  if (!install) return std::unexpected(no_report_id_text(platform::platform_word()));
  const std::string url = reporter.server_base.snapshot() + "/api/v1/reports/delete";
  const core::HttpRequest request{
      .method = "POST",
      .url = url,
      .headers = {{"Accept", "application/json"}, {"Content-Type", "application/json; charset=utf-8"}},
      .body = deletion_body(*install)};
  const auto reply = core::http_agent().send(request);
  // Success is exactly 200; a 201 or 204 also ends here and keeps the id.
  if (!reply || reply->status != 200) return std::unexpected(std::string(kUnreachable));
  const auto value = core::parse_json(reply->body);
  if (!value || !value->is_object() || !value->contains("deleted")) return std::unexpected(std::string(kUnreachable));
  // A count that isn't a valid uint32_t, such as -1, is no confirmation, so the id stays.
  const auto deleted = core::json_int<std::uint32_t>(value->at("deleted"));
  if (!deleted) return std::unexpected(std::string(kUnreachable));

  reporter.state.with_locked([&](service::ReportsState& state) {
    // The id may have changed while the request was under way. The server was asked about the old
    // one, so the new id and its times are left alone, and the count is still returned.
    if (state.install != install) return;
    state.install.reset();
    state.last_sent_ms.reset();
    state.last_failed = false;
    (void)service::reports_state_save(reporter.data_dir, state);
    // With an error_code, remove doesn't throw, so a file that can't be removed doesn't turn a
    // confirmed deletion into a failure.
    std::error_code ignored;
    std::filesystem::remove(reporter.data_dir / "last-report.json", ignored);
  });
  return *deleted;
}

std::expected<ShownReport, std::string> shown_report(service::ScanService& svc, const FactsProvider& facts) {
  Reporter& reporter = *svc.reports;
  const auto sent_at = reporter.state.with_locked([](const service::ReportsState& s) { return s.last_sent_ms; });
  if (sent_at && service::reports_enabled(svc)) {
    if (auto text = stored_report_sorted(reporter.data_dir / "last-report.json")) {
      return ShownReport{.json = std::move(*text), .sent = true, .at_ms = sent_at};
    }
  }
  // Both values come from one locked call, so they belong to the same moment. They are copies:
  // moving the id onward leaves the state's own id in place.
  auto [install, tally] =
      reporter.state.with_locked([](const service::ReportsState& s) { return std::make_pair(s.install, s.tally); });
  if (auto report = last_scan_report(svc, std::move(install), tally, facts)) {
    return ShownReport{.json = report_to_json_pretty(*report), .sent = false, .at_ms = std::nullopt};
  }
  return std::unexpected(std::string(
      "No scan has finished yet in this run, so there is no report to show. Try again when the scan is done."));
}

}  // namespace kestu::reports
