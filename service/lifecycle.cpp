#include "service/lifecycle.h"

#include "core/trace.h"

#include <algorithm>
#include <vector>

namespace kestu::service {

std::optional<std::string> restart_blocker(const ScanService& svc) {
  if (BUSY_OPERATIONS.load() != 0) {
    return "Kestu is in the middle of a clean, an undo or a free. It can restart when that is done.";
  }
  if (svc.running->load() > 0) return "A scan is running. Kestu can restart when it is done.";
  return std::nullopt;
}

UpdateChoices update_settings_provider(const ScanService& svc) {
  const Settings s = settings_snapshot(svc);
  return {.check = s.updateCheck, .install = s.updateInstall};
}

void write_quit_records(ScanService& svc) {
  auto running = svc.running_scans.with_locked([](std::unordered_map<std::uint64_t, RunningScan>& table) {
    std::vector<std::pair<std::uint64_t, RunningScan>> taken(std::make_move_iterator(table.begin()),
                                                             std::make_move_iterator(table.end()));
    table.clear();
    return taken;
  });
  std::sort(running.begin(), running.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto now = svc.seams.monotonic();
  for (const auto& [id, run] : running) {
    const auto since = now - run.started;
    RecordMs ms{.total = since.count() < 0 ? 0
                                           : static_cast<std::uint64_t>(
                                                 std::chrono::duration_cast<std::chrono::milliseconds>(since).count()),
                .asked = run.askedMs,
                .toStart = run.toStartMs};
    const std::uint64_t files = run.token ? run.token->files.load() : 0;
    const std::uint64_t folders = run.token ? run.token->folders.load() : 0;
    ScanRecord record =
        build_scan_record(run, ScanOutcome::quit, ms, files, folders, RunSummary{}, {}, svc.seams.wall_ms());
    if (auto appended = append_scan_record(svc.history, record); !appended) {
      core::tracef("scan history not written: {}", appended.error());
    }
    core::tracef("scan {} written down: Quit", id);
  }
}

}  // namespace kestu::service
