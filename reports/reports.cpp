/*
 * Connects reporting to the program in two directions: the scan service gets a pair of callbacks
 * that send a report when a scan ends, and the commands get an object that forwards to the free
 * functions for feedback, deletion and display. The callbacks share one immutable copy of the
 * seams, which lives as long as either of them does, while the returned object keeps its own facts
 * provider.
 */
#include "reports/reports.h"

#include "service/lifecycle.h"

namespace kestu::reports {

namespace {

class LiveServer final : public ReportsServer {
 public:
  LiveServer(FactsProvider facts, std::string feedback_base)
      : facts_(std::move(facts)), feedback_base_(std::move(feedback_base)) {}

  std::expected<FeedbackSent, std::string> send_feedback(const Body& body) override {
    return feedback_post(body, feedback_base_);
  }
  std::expected<std::uint32_t, std::string> delete_reports(service::ScanService& svc) override {
    return delete_sent_reports(svc);
  }
  std::expected<ShownReport, std::string> shown_report(service::ScanService& svc) override {
    return reports::shown_report(svc, facts_);
  }

 private:
  const FactsProvider facts_;
  const std::string feedback_base_;
};

}  // namespace

std::shared_ptr<ReportsServer> install(service::ScanService& svc, SendSeams seams, std::string feedback_base) {
  auto shared = std::make_shared<const SendSeams>(std::move(seams));
  service::set_report_senders(
      *svc.reports,
      service::ReportSenders{
          .after_scan =
              [shared](std::shared_ptr<service::ScanService> s, std::shared_ptr<service::ReportsStateHolder> holder) {
                report_after_scan(*s, *holder, *shared);
              },
          .after_stop = [shared](std::shared_ptr<service::ScanService> s,
                                 std::shared_ptr<service::ReportsStateHolder> holder, std::string,
                                 service::ScanFacts facts) { report_stopped_scan(facts, *s, *holder, *shared); }});
  // The facts are copied, not moved: the callbacks installed above still read them through the
  // same const object.
  return std::make_shared<LiveServer>(shared->facts, std::move(feedback_base));
}

}  // namespace kestu::reports
