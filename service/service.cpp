/*
 * Builds the scan service from the files in its data folder and keeps its shared state in step
 * afterwards. Loading reads the settings, then the report state, constructs the service, stores
 * its self reference and publishes the settings. After a settings change publish_settings has to
 * run again, since what it hands out is a copy. After something is taken off the disk,
 * forget_moved_paths prunes the kept lists.
 */
#include "service/service.h"

#include "core/app_identity.h"
#include "core/clock.h"
#include "core/paths.h"
#include "core/test_env.h"
#include "core/trace.h"
#include "engines/apps.h"
#include "platform/data_dir.h"
#include "rules/names.h"
#include "scanner/walk_sets.h"
#include "service/scan_context.h"
#include "service/scan_engines.h"

namespace kestu::service {

// The clocks and disk_info are functions read afresh at each call, while program_start and engines
// are values fixed when this runs. file_events stays empty, which selects the system's event
// source.
ServiceSeams ServiceSeams::system() {
  return ServiceSeams{
      .wall_ms = [] { return core::now_ms(); },
      .monotonic = [] { return std::chrono::steady_clock::now(); },
      .disk_info = [] { return read_disk_info(); },
      .program_start = core::program_start(),
      .engines = real_scan_engines(),
  };
}

// Members are initialised in the order the struct declares them. The paths are formed from the
// data_dir_ parameter because index_path comes before the data_dir member, and live can read
// settings because settings is declared earlier.
ScanService::ScanService(const fs::path& data_dir_, fs::path home_, std::optional<std::vector<fs::path>> roots,
                         Settings settings_, std::shared_ptr<ReportsStateHolder> reports_,
                         std::shared_ptr<LoginItemBackend> login_items_, ServiceSeams seams_)
    : index_path(data_dir_ / "index.bin"),
      settings_path(data_dir_ / "settings.json"),
      data_dir(data_dir_),
      home(std::move(home_)),
      roots_override(std::move(roots)),
      settings(std::in_place, std::move(settings_)),
      running(std::make_shared<std::atomic<std::uint64_t>>(0)),
      apply(data_dir_),
      login_items(std::move(login_items_)),
      reports(std::move(reports_)),
      history(data_dir_ / "scan-history.jsonl"),
      live(settings.with_locked([](const Settings& s) { return s.live; })),
      seams(std::move(seams_)) {}

std::shared_ptr<ScanService> load_scan_service(const fs::path& data_dir, std::shared_ptr<LoginItemBackend> login_items,
                                               const fs::path& home,
                                               std::optional<std::vector<fs::path>> roots_override,
                                               ServiceSeams seams) {
  // The clock is asked here, before seams is moved into the service below.
  Settings settings = load_settings(data_dir, seams.wall_ms());
  const bool can_send = !roots_override.has_value();
  auto reports = std::make_shared<ReportsStateHolder>(data_dir, std::string(core::kDefaultServerBaseUrl),
                                                      load_reports_state(data_dir), can_send);
  auto svc = std::make_shared<ScanService>(data_dir, home, std::move(roots_override), std::move(settings),
                                           std::move(reports), std::move(login_items), std::move(seams));
  // The constructor can't do this, as no shared_ptr owns the object yet. Being weak, the reference
  // doesn't keep the service alive.
  svc->self_ref.set(svc);
  publish_settings(*svc);
  if (core::trace_on()) {
    std::vector<std::string> roots;
    for (const auto& root : scan_roots(*svc)) roots.push_back(core::path_text(root));
    core::trace(fmt::format("roots: {}", debug_list(roots)));
  }
  return svc;
}

std::optional<fs::path> resolve_data_folder() {
  if (auto dir = core::test_env_override("KESTU_DATA_DIR")) return fs::path(*dir);
  return platform::app_data_folder(core::kAppIdentifier);
}

Settings settings_snapshot(const ScanService& svc) { return svc.settings.snapshot(); }

bool reports_enabled(const ScanService& svc) {
  return svc.settings.with_locked([](const Settings& s) { return s.reports == ReportsChoice::on; });
}

bool menu_bar_enabled(const ScanService& svc) {
  return svc.settings.with_locked([](const Settings& s) { return s.menuBar; });
}

void publish_settings(ScanService& svc) {
  Settings s = settings_snapshot(svc);
  std::vector<fs::path> excluded(s.exclude.begin(), s.exclude.end());
  scanner::set_excluded_folders(excluded);
  rules::set_rules_off(s.rulesOff);
  svc.apply.exclusions.set(std::move(excluded));
}

void forget_moved_paths(ScanService& svc, std::span<const fs::path> moved) {
  engines::PathSet gone;
  for (const auto& path : moved) {
    if (path.is_absolute()) gone.insert(path);
  }
  if (gone.empty()) return;
  // Matches a moved path and what lies below it by whole names: with engine/target gone,
  // engine/target/debug/huge.bin goes too, but engine/targets stays.
  auto left = [&](const fs::path& path) { return engines::lies_in_any(gone, path); };

  svc.big_file_candidates.with_locked([&](std::vector<engines::BigFileCandidate>& list) {
    std::erase_if(list, [&](const auto& c) { return left(c.path); });
  });
  // Edits the shared context in place, so the cache needs no second set. Facts below the gone
  // folders are replaced with those of an empty context that has the same home and roots.
  if (const auto kept = svc.project_cache.snapshot()) {
    const auto nothing = engines::new_projects_context(kept->home, kept->roots);
    const std::vector<fs::path> folders(gone.begin(), gone.end());
    engines::replace_facts_below(*kept, *nothing, folders);
  }
  svc.report_table.with_locked([&](std::unordered_map<std::string, std::string>& table) {
    std::erase_if(table, [&](const auto& entry) { return left(fs::path(entry.first)); });
  });
  svc.quit_first.with_locked([&](std::unordered_map<std::string, std::vector<fs::path>>& table) {
    std::erase_if(table, [&](const auto& entry) { return left(fs::path(entry.first)); });
  });
}

}  // namespace kestu::service
