/*
 * Turns a scan's results into one posted report and keeps the stored report state in step with the
 * server's answer. Both entry points run the same attempt and differ in the tally they send and in
 * the function that builds the report. An attempt claims the busy flag, copies the id and tally
 * under the state lock, builds, checks and posts without that lock, then locks again to record the
 * result. Because the state can change in between, the second lock compares ids and subtracts what
 * was sent instead of clearing it.
 */
#include "reports/send.h"

#include <thread>

#include "core/app_identity.h"
#include "core/file_write.h"
#include "core/http.h"
#include "core/trace.h"
#include "reports/build.h"

namespace kestu::reports {

namespace {

// Dividing a millisecond clock reading by this gives a whole day number: 86,399,999 falls in day 0
// and 86,400,000 in day 1.
constexpr std::uint64_t kDayMs = 86'400'000;

// Stops at 0, since unsigned subtraction would wrap to a huge count: minus(3, 5) is 0, minus(7, 5)
// is 2.
std::uint64_t minus(std::uint64_t stored, std::uint64_t sent) { return stored > sent ? stored - sent : 0; }

// Clears the busy flag on every path out of an attempt that set it.
class BusyGuard {
 public:
  // Expects the flag to be set already by the caller; the constructor only remembers it.
  explicit BusyGuard(std::atomic<bool>& busy) : busy_(busy) {}
  ~BusyGuard() { busy_.store(false); }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  std::atomic<bool>& busy_;
};

enum class TallyToSend : std::uint8_t { Stored, Empty };

using BuildReport = std::function<std::optional<Report>(const std::string& install, const service::Tally& tally)>;

// One attempt: the steps shared by both report threads.
SendOutcome attempt(service::ScanService& svc, Reporter& reporter, const SendSeams& seams, TallyToSend tally_choice,
                    const BuildReport& build) {
  // The order matters: with sending off, the flag is not touched. exchange claims the flag and
  // reports its old value in one step, so two threads cannot both pass. The guard comes after this
  // line, so a skipped attempt never clears the flag of the one that is running.
  if (!reporter.can_send || reporter.busy.exchange(true)) return SendOutcome::Skipped;
  BusyGuard busy(reporter.busy);

  // A missing id is created here in memory, before it is known whether there is anything to send.
  // This function writes it to disk only when an answer or a final failure is recorded.
  auto [install, tally] = reporter.state.with_locked([&](service::ReportsState& state) {
    if (!state.install) state.install = service::new_report_id();
    return std::make_pair(*state.install, tally_choice == TallyToSend::Stored ? state.tally : service::Tally{});
  });

  const std::optional<Report> report = build(install, tally);
  if (!report) return SendOutcome::Nothing;
  const std::string json = report_to_json(*report);
  if (!report_is_clean(*report)) {
    core::tracef("report: not sent, a path character outside the project list");
    return SendOutcome::Nothing;
  }

  const std::string url = reporter.server_base.snapshot() + "/api/v1/reports";
  PostResult result = post_report(url, json);
  // Only a retry verdict earns the second post. A second retry verdict is then handled like a
  // refusal, as a failure.
  if (result == PostResult::retry) {
    seams.sleep(reporter.retry_delay.snapshot());
    result = post_report(url, json);
  }

  // Read after the last answer, so a send that crosses midnight counts for the day on which it was
  // accepted.
  const std::uint64_t now_ms = svc.seams.wall_ms();
  return reporter.state.with_locked([&](service::ReportsState& state) {
    // An id that was cleared or replaced meanwhile compares unequal, and then neither memory nor
    // disk is touched, though the caller still learns the server's verdict.
    const bool same_install = state.install == install;
    if (result != PostResult::accepted) {
      if (same_install) {
        state.last_failed = true;
        (void)service::reports_state_save(reporter.data_dir, state);
      }
      return SendOutcome::Failed;
    }
    if (same_install) {
      const std::uint64_t today = now_ms / kDayMs;
      if (state.day == today) {
        state.sent_today += 1;
      } else {
        state.day = today;
        state.sent_today = 1;
      }
      state.last_sent_ms = now_ms;
      state.last_failed = false;
      // Subtracts the copy that was sent, so with 3 plans stored now and 1 sent, 2 stay for the
      // next report.
      tally_subtract(state.tally, tally);
      (void)service::reports_state_save(reporter.data_dir, state);
      (void)core::write_file_replacing(reporter.data_dir / "last-report.json",
                                       reporter.data_dir / "last-report.json.tmp", json, core::Flush::No);
    }
    return SendOutcome::Sent;
  });
}

}  // namespace

std::string_view outcome_word(SendOutcome outcome) {
  switch (outcome) {
    case SendOutcome::Sent:
      return "Sent";
    case SendOutcome::Skipped:
      return "Skipped";
    case SendOutcome::Nothing:
      return "Nothing";
    case SendOutcome::Failed:
      return "Failed";
  }
  // Reached only by a value outside the enumerators, which the language allows through a cast.
  return "Failed";
}

SendSeams SendSeams::system() {
  return SendSeams{.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
                   .facts = FactsProvider::system()};
}

PostResult post_report(const std::string& url, const std::string& json) {
  const core::HttpRequest request{.method = "POST",
                                  .url = url,
                                  .headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                                  .body = json};
  const auto reply = core::http_agent().send(request);
  if (!reply) return PostResult::retry;
  if (reply->status >= 200 && reply->status <= 299) return PostResult::accepted;
  if (reply->status >= 500 && reply->status <= 599) return PostResult::retry;
  return PostResult::refused;
}

void tally_subtract(service::Tally& stored, const service::Tally& sent) {
  stored.plans = minus(stored.plans, sent.plans);
  stored.cleans = minus(stored.cleans, sent.cleans);
  stored.undos = minus(stored.undos, sent.undos);
  stored.free_now = minus(stored.free_now, sent.free_now);
  stored.organized = minus(stored.organized, sent.organized);
  // Looks entries up with find, because operator[] would add an empty entry for a category that is
  // only in the sent tally.
  for (const auto& [category, count] : sent.cleaned) {
    if (auto found = stored.cleaned.find(category); found != stored.cleaned.end()) {
      found->second.n = minus(found->second.n, count.n);
      found->second.bytes = minus(found->second.bytes, count.bytes);
    }
  }
  // The count alone decides: a stored {2, 10} less a sent {2, 4} has 0 items and 6 bytes left, and
  // is dropped with those bytes.
  std::erase_if(stored.cleaned, [](const auto& entry) { return entry.second.n == 0; });
  for (const auto& [code, n] : sent.refused) {
    if (auto found = stored.refused.find(code); found != stored.refused.end()) found->second = minus(found->second, n);
  }
  std::erase_if(stored.refused, [](const auto& entry) { return entry.second == 0; });
}

AppFacts app_facts(const service::ScanService& svc) {
  const service::Settings settings = service::settings_snapshot(svc);
  return AppFacts{.version = std::string(core::kAppVersion),
                  .theme = std::string(service::theme_word(settings.theme)),
                  .motion = std::string(service::motion_word(settings.motion))};
}

std::optional<Report> last_scan_report(service::ScanService& svc, std::optional<std::string> install,
                                       const service::Tally& tally, const FactsProvider& facts) {
  const auto last = service::report_for_last_scan(svc);
  if (!last) return std::nullopt;
  // Version, theme and motion come from the copy kept with the scan, so a setting changed since
  // then does not alter its report.
  const AppFacts app{.version = std::string(last->appVersion),
                     .theme = std::string(service::theme_word(last->theme)),
                     .motion = std::string(service::motion_word(last->motion))};
  return build_report(last->items, last->part_rules, last->facts, app, system_facts(svc.home, facts), tally,
                      std::move(install));
}

SendOutcome report_after_scan(service::ScanService& svc, Reporter& reporter, const SendSeams& seams) {
  const SendOutcome outcome =
      attempt(svc, reporter, seams, TallyToSend::Stored, [&](const std::string& install, const service::Tally& tally) {
        return last_scan_report(svc, install, tally, seams.facts);
      });
  core::tracef("report: {}", outcome_word(outcome));
  return outcome;
}

SendOutcome report_stopped_scan(const service::ScanFacts& facts, service::ScanService& svc, Reporter& reporter,
                                const SendSeams& seams) {
  const SendOutcome outcome =
      attempt(svc, reporter, seams, TallyToSend::Empty,
              [&](const std::string& install, const service::Tally& tally) -> std::optional<Report> {
                // No scan copy is kept for this path, so the app facts are read from the current
                // settings when the report is built.
                return build_report({}, {}, facts, app_facts(svc), system_facts(svc.home, seams.facts), tally, install);
              });
  core::tracef("report of a stopped scan: {}", outcome_word(outcome));
  return outcome;
}

}  // namespace kestu::reports
