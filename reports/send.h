// Sending reports: one attempt at a time (the busy flag), the report of this
// run's last finished scan after every finished scan, the report of a scan
// that ended stopped or failed, one retry after the retry delay when the
// server gives no answer or a 5xx status, and the reports state brought up to
// date after an answer, but only while the install id is the one that was
// sent. No lock is held while a request is on the wire or a report is built.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "reports/report.h"
#include "reports/system_facts.h"
#include "service/lifecycle.h"
#include "service/reports_state.h"
#include "service/service.h"

namespace kestu::reports {

// The shared report object: data folder, server base, retry delay, state,
// can-send flag and busy flag; built by the scan service.
using Reporter = service::ReportsStateHolder;

// How one report attempt ended; the trace writes these words.
enum class SendOutcome : std::uint8_t { Sent, Skipped, Nothing, Failed };
std::string_view outcome_word(SendOutcome outcome);

// What the report threads read from the world, replaceable in tests: the wait
// before the retry and the machine facts. The wall clock is the scan
// service's.
struct SendSeams {
  std::function<void(std::chrono::milliseconds)> sleep;
  FactsProvider facts;

  // A real sleep and this system's facts.
  static SendSeams system();
};

// The server's verdict on one POST.
enum class PostResult : std::uint8_t { accepted, retry, refused };

// One POST of the report JSON to `url` with a new agent, "Content-Type" and
// "Accept" both "application/json": 2xx is accepted, 5xx or no answer at all
// is retry, any other status refused. Blocks on the network; any thread with
// no lock held.
PostResult post_report(const std::string& url, const std::string& json);

// Takes the sent tally off the stored one: every count becomes the stored
// minus the sent value (0 at least); entries that reach 0 go. Counts added
// after the copy was taken survive. Pure.
void tally_subtract(service::Tally& stored, const service::Tally& sent);

// The facts of the app part of a report: the program's version and the theme
// and motion settings. Any thread.
AppFacts app_facts(const service::ScanService& svc);

// The report of this run's last finished scan with this id and tally, built
// now; none when no scan has finished in this run. Sends and stores nothing.
// Blocks for a few system calls; any thread.
std::optional<Report> last_scan_report(service::ScanService& svc, std::optional<std::string> install,
                                       const service::Tally& tally, const FactsProvider& facts);

// The body of the report thread after a finished scan: Skipped when sending is
// off for this process or another attempt is under way; Nothing when there is
// no finished scan or the report holds a path character outside its project
// list; Sent or Failed after the server's answer (and the one retry). Writes
// "report: {outcome}" to the trace. Blocks for the whole attempt; its own
// thread.
SendOutcome report_after_scan(service::ScanService& svc, Reporter& reporter, const SendSeams& seams);

// The same for a scan that ended stopped or failed: its report is built from
// `facts` alone with no findings and an empty tally, so an accepted report
// leaves the stored tally as it is. Traces "report of a stopped scan: {}".
SendOutcome report_stopped_scan(const service::ScanFacts& facts, service::ScanService& svc, Reporter& reporter,
                                const SendSeams& seams);

}  // namespace kestu::reports
