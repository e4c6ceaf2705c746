// Reports and feedback: the usage report of each scan, sending it and the
// per-install report state, feedback, and the deletion of sent reports.
//
// report.h        the Report record and its compact and indented JSON
// build.h         build_report: totals, vocabularies, caps, the size budget,
//                 the path-character check
// system_facts.h  the machine facts of a report over a provider of readings
// send.h          the report threads, post_report, tally_subtract
// feedback.h      the feedback draft, its checks and feedback_post
// deletion.h      deleting sent reports and the report the user is shown
// text.h          characters, control characters, trimming, capitals
// reports.h       (this file) the server interface the commands use and the
//                 one call that wires this part into the program
//
// Data flows: after a scan the scan service starts the report senders
// installed here (install); each builds the report from the service's copy of
// the last scan, checks it, posts it and updates the ReportsState kept by the
// service's report-state holder (the Reporter). The commands reach the server
// side through ReportsServer.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/app_identity.h"
#include "reports/deletion.h"
#include "reports/feedback.h"
#include "reports/send.h"
#include "service/service.h"

namespace kestu::reports {

// What the feedback and report commands ask of the maker's server.
class ReportsServer {
 public:
  virtual ~ReportsServer() = default;
  // feedback_post of a checked body. Blocks for the request; a blocking worker.
  virtual std::expected<FeedbackSent, std::string> send_feedback(const Body& body) = 0;
  // delete_sent_reports. Blocks for the request; a blocking worker.
  virtual std::expected<std::uint32_t, std::string> delete_reports(service::ScanService& svc) = 0;
  // shown_report. Blocks; a blocking worker.
  virtual std::expected<ShownReport, std::string> shown_report(service::ScanService& svc) = 0;
};

// Installs the report senders on the service's report-state holder (replacing
// any) and answers the server side for the commands. `feedback_base` is where
// feedback goes; reports and deletions go to the holder's server base. Any
// thread; called once at setup.
std::shared_ptr<ReportsServer> install(service::ScanService& svc, SendSeams seams = SendSeams::system(),
                                       std::string feedback_base = std::string(core::kDefaultServerBaseUrl));

}  // namespace kestu::reports
