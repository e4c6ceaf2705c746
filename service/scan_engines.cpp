/*
 * Connects the scan run to the real engines: each call is handed on to an engine or platform
 * function and its result returned, on the caller's thread. The one choice made here is whether
 * tool folders are given out, fixed when the object is built. The caches helper works on the
 * interface, so it behaves the same with canned engines; it fetches the tool folders first and
 * then passes them to the caches engine.
 */
#include "service/scan_engines.h"

#include "core/tools.h"
#include "engines/caches.h"
#include "engines/projects.h"
#include "engines/projects_discovery.h"
#include "platform/processes.h"

namespace kestu::service {

namespace {

// Overlapping runs share one object. `tools_` is only read after construction, so calls from
// several threads need no lock here.
class RealScanEngines final : public ScanEngines {
 public:
  explicit RealScanEngines(ToolFolders tools) : tools_(tools) {}

  scanner::WalkResult walk(engines::ProjectsContext& context, const std::vector<fs::path>& roots,
                           scanner::ScanToken& token) override {
    return engines::walk_projects(context, roots, token);
  }
  std::vector<scanner::ScanItem> inspect_provisional(engines::ProjectsContext& context,
                                                     const engines::PathSet& groups) override {
    return engines::inspect_project(context, std::nullopt, engines::InspectMode::provisional, groups);
  }
  std::vector<scanner::ScanItem> inspect_final(engines::ProjectsContext& context) override {
    return engines::inspect_projects(context);
  }
  std::vector<fs::path> tool_dirs(const fs::path& home) override {
    // The home folder is not even looked at; callers get an empty list and need no case of their
    // own.
    if (tools_ == ToolFolders::none) return {};
    return core::tool_dirs(home);
  }
  engines::EngineOutput caches(const fs::path& home, scanner::ScanToken& token,
                               std::span<const fs::path> tool_dirs) override {
    return engines::evaluate_cache_rules(home, token, tool_dirs);
  }
  engines::EngineOutput system(const engines::SystemContext& context, scanner::ScanToken& token) override {
    return engines::scan_system(context, token);
  }
  engines::AppsOutput apps(const engines::AppsContext& context, std::uint32_t unused_app_days,
                           scanner::ScanToken& token) override {
    return engines::scan_apps(context, unused_app_days, token);
  }
  engines::AppMetadata app_metadata(const fs::path& bundle) override { return engines::read_app_metadata(bundle); }
  std::vector<platform::InstalledApp> desktop_apps(const platform::DesktopPlaces& places) override {
    return platform::installed_apps(places);
  }
  // The metadata tool of the Mac has no counterpart here: the access time the
  // file system keeps is the last-opened date.
  std::optional<std::int64_t> last_used_date(const fs::path& path) override { return platform::last_opened_day(path); }
  std::vector<fs::path> running_executables() override {
    std::vector<fs::path> paths;
    // Nothing is sorted or merged: two processes of one program give its path twice.
    for (auto& running : platform::read_process_snapshot().executables) paths.push_back(std::move(running.executable));
    return paths;
  }

 private:
  ToolFolders tools_;
};

}  // namespace

std::shared_ptr<ScanEngines> real_scan_engines(ToolFolders tools) { return std::make_shared<RealScanEngines>(tools); }

engines::EngineOutput run_caches_engine(ScanEngines& engines, const fs::path& home, bool roots_overridden,
                                        scanner::ScanToken& token) {
  // An override must not bring in the caches of the real home folder, so `home` is ignored and the
  // tool folders are not asked for. The token still goes along, so cancelling works as usual.
  if (roots_overridden) return engines.caches("/nonexistent", token, {});
  // Kept in a local because the engine receives only a span, which does not own the paths; the
  // list must live until the call returns.
  const auto dirs = engines.tool_dirs(home);
  return engines.caches(home, token, dirs);
}

}  // namespace kestu::service
