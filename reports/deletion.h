// The two requests of the settings screen about the usage report: deleting
// every report sent under this install's id (and then forgetting the id), and
// the report the user should see (the one last sent, or the one this run's
// last finished scan would send now).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "reports/system_facts.h"
#include "service/service.h"

namespace kestu::reports {

// The request body of a deletion: {"install": id} indented by two spaces,
// three lines, no line feed at the end. Pure.
std::string deletion_body(const std::string& install);

// "This Mac has no report id, so there is nothing of its own to delete." on
// "macos"; "This PC …" on "windows"; "This computer …" elsewhere. Pure.
std::string no_report_id_text(std::string_view platform_word);

// Asks the server (the Reporter's base + "/api/v1/reports/delete") to delete
// this install's reports; on a 200 reply that reads as {"deleted": n} forgets
// the id (when it is still the one sent), clears the last sent time and the
// failure flag, saves the state and removes "last-report.json"; answers n.
// Fails with no_report_id_text of this system without a request when there is
// no id, and with "Couldn't reach Kestu's server. …" (nothing changed) for any
// other outcome. Blocks on the network; a blocking worker.
std::expected<std::uint32_t, std::string> delete_sent_reports(service::ScanService& svc);

// What the settings screen shows.
struct ShownReport {
  std::string json;  // indented
  bool sent = false;
  std::optional<std::uint64_t> at_ms;

  bool operator==(const ShownReport&) const = default;
};

// While reports are on and one was sent: the stored "last-report.json"
// re-indented with every object's members sorted by key (sent, with its time).
// Otherwise the report of this run's last finished scan built now, in the
// report's own member order (not sent); nothing is sent, saved or counted.
// Fails with "No scan has finished yet in this run, …" when neither exists.
// Blocks on the file system and a few system calls; a blocking worker.
std::expected<ShownReport, std::string> shown_report(service::ScanService& svc, const FactsProvider& facts);

}  // namespace kestu::reports
