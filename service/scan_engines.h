// The engines as a scan run drives them, behind one interface, so that tests
// can hand the run canned findings, delays and failures.
#pragma once

#include "engines/apps.h"
#include "engines/output.h"
#include "engines/projects_context.h"
#include "engines/system.h"
#include "platform/installed_apps.h"
#include "scanner/items.h"
#include "scanner/token.h"
#include "scanner/walk_sets.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestu::service {

namespace fs = std::filesystem;

// Every call blocks its caller until the engine is done; the run calls them
// from its own threads (walk, caches and system workers, the scan thread).
// Engines poll the token's `cancelled` flag and return early with what they
// have. Implementations are shared by overlapping runs, so they must allow
// calls from several threads at once.
class ScanEngines {
 public:
  virtual ~ScanEngines() = default;

  // The scan walk over `roots` with project discovery into `context`.
  virtual scanner::WalkResult walk(engines::ProjectsContext& context, const std::vector<fs::path>& roots,
                                   scanner::ScanToken& token) = 0;
  // Provisional findings of the given project groups while the walk runs.
  virtual std::vector<scanner::ScanItem> inspect_provisional(engines::ProjectsContext& context,
                                                             const engines::PathSet& groups) = 0;
  // The projects pass after the walk: every project group, with git's verdicts.
  virtual std::vector<scanner::ScanItem> inspect_final(engines::ProjectsContext& context) = 0;
  // The tool folders of a home folder, where command items find their tools.
  virtual std::vector<fs::path> tool_dirs(const fs::path& home) = 0;
  virtual engines::EngineOutput caches(const fs::path& home, scanner::ScanToken& token,
                                       std::span<const fs::path> tool_dirs) = 0;
  virtual engines::EngineOutput system(const engines::SystemContext& context, scanner::ScanToken& token) = 0;
  virtual engines::AppsOutput apps(const engines::AppsContext& context, std::uint32_t unused_app_days,
                                   scanner::ScanToken& token) = 0;
  // An application bundle's metadata (every field none where the system has
  // no metadata tool).
  virtual engines::AppMetadata app_metadata(const fs::path& bundle) = 0;
  // The applications the desktop entries of `places` name (Linux).
  virtual std::vector<platform::InstalledApp> desktop_apps(const platform::DesktopPlaces& places) = 0;
  // When a file was last opened, Unix seconds; none when unknown.
  virtual std::optional<std::int64_t> last_used_date(const fs::path& path) = 0;
  // The executables of the running processes; those that cannot be read are
  // left out.
  virtual std::vector<fs::path> running_executables() = 0;
};

// Where the real engines look for the tools of command items.
enum class ToolFolders : std::uint8_t {
  known,  // the home folder's known tool folders
  none,   // no tool is ever found (a test home that must not reach real tools)
};

// The caches engine as a scan runs it: over `home` with its tool folders, or,
// when the scan roots are a test's override (`roots_overridden`), over
// "/nonexistent" with no tool folders. Blocks for the engine; any thread.
engines::EngineOutput run_caches_engine(ScanEngines& engines, const fs::path& home, bool roots_overridden,
                                        scanner::ScanToken& token);

// The engines of this program: the walk with project discovery, the projects,
// caches, system and applications engines, the desktop's entries, the access
// times of files (the last-opened probe) and the process list.
std::shared_ptr<ScanEngines> real_scan_engines(ToolFolders tools = ToolFolders::known);

}  // namespace kestu::service
