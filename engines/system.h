// The system engine: what development tools and the system leave in the home
// folder outside any project. Catalogue rules (system.toml) and the Android
// image candidates become candidates, measured in one walk with the simulator
// device folders; the three tool groups of simulators.h are added last. Rules
// that keep the newest version also keep the default a version manager names
// (runtime_defaults.h).
//
// Data flows: scan_system runs the three tool queries on scoped threads ->
// system_engine_body: system_candidates (+ android_image_candidates) -> one
// walk_for_engine -> items grouped by group id -> push_system_group for the
// tool groups -> system_group_item per group -> sort_groups.
#pragma once

#include "engines/app_images.h"
#include "engines/output.h"
#include "platform/platform_word.h"
#include "rules/records.h"
#include "scanner/token.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestu::engines {

namespace fs = std::filesystem;

// The engine's input; everything is borrowed for the run.
struct SystemContext {
  fs::path home;
  std::vector<std::string> ask_first_included;  // "Desktop", "Documents", "Downloads" the user included
  std::vector<fs::path> tool_dirs;              // empty in the scan service's test mode
  std::uint64_t now = 0;                        // whole Unix seconds
  // The system whose Android SDK places are looked at ("macos" or "linux").
  std::string_view platform = platform::platform_word();
  // Files no rule offers: the AppImages that are installed applications.
  InstalledAppImages installed_app_images{};
};

// One place the engine may offer.
struct SystemCandidate {
  std::string group_id;
  std::string group_name;
  std::string tool;
  fs::path path;
  std::vector<std::string> reasons;
  std::uint64_t bytes = 0;  // used when not measured
  bool measure = false;     // the size comes from the engine walk
  rules::Risk risk = rules::Risk::Safe;
  scanner::Engine engine = scanner::Engine::system;
};

// A group under construction.
struct SystemGroup {
  std::string id;
  std::string name;
  std::string tool;
  scanner::Engine engine = scanner::Engine::system;
  std::vector<scanner::ScanSubItem> items;
};

// The real folders among a folder's entries (lstat, links excluded), in
// listing order; an unreadable folder or entry gives nothing. Any thread.
std::vector<fs::path> subfolders(const fs::path& folder);

// A children rule's accepted entry.
struct SystemChild {
  std::string name;
  fs::path path;
  bool is_dir = false;
  std::int64_t modified = 0;    // whole seconds, 0 before 1970
  std::uint64_t allocated = 0;  // blocks x 512
};

// The entry test of a children rule for `entry` (a path inside the rule's
// folder): a UTF-8 name not in `skip`, not starting with ".", matching a
// pattern when there are any (for an `any_case` rule, the name with its
// extension as the organizer compares it), never a link, and of the kind the
// rule asks for.
std::optional<SystemChild> system_rule_child(const rules::SystemRule& rule, const fs::path& entry);

// The candidates of the given rules, rule by rule in order (turned-off rules
// and rules whose ask-first folder was not included are skipped). A children
// rule looks in its folder and, with `organized`, in the folder the organizer
// files that category into inside it (as its preview names it: the
// category's folder, or "<folder> (2)" ... when something else holds the
// name). A children rule with keep_newest offers neither its newest child nor
// the children its version manager names as the user's default; no rule
// offers a file of `installed_app_images`. Any thread.
std::vector<SystemCandidate> system_candidates(std::span<const rules::SystemRule> rules, const SystemContext& ctx);

// Appends {id, name, tool, system, items} and merges `group_commands` into
// `commands` (a later key replaces an earlier one) when `items` is not empty;
// otherwise appends nothing and drops the commands.
void push_system_group(std::vector<SystemGroup>& groups, std::map<std::string, ItemCommand>& commands, std::string id,
                       std::string name, std::string tool, std::vector<scanner::ScanSubItem> items,
                       std::map<std::string, ItemCommand> group_commands);

// The finished group's ScanItem: items under 1,000,000 bytes dropped unless
// careful, none when nothing is left or the sum is under 1,000,000; items
// sorted largest first. Pure.
std::optional<scanner::ScanItem> system_group_item(SystemGroup group);

// The engine body over `rules` (the catalogue's system rules by default) and
// the three tool outputs (none: that tool group is not built). One measuring
// walk under `token`. Blocks; any thread but a scanner pool worker.
EngineOutput system_engine_body(const SystemContext& ctx, const std::optional<std::string>& devices,
                                const std::optional<std::string>& runtimes, const std::optional<std::string>& docker,
                                scanner::ScanToken& token, std::span<const rules::SystemRule> rules);
EngineOutput system_engine_body(const SystemContext& ctx, const std::optional<std::string>& devices,
                                const std::optional<std::string>& runtimes, const std::optional<std::string>& docker,
                                scanner::ScanToken& token);

// Runs the three tool queries (simulators.h) in parallel on scoped threads,
// then the engine body. Blocks for up to the queries' limits plus the walk.
EngineOutput scan_system(const SystemContext& ctx, scanner::ScanToken& token);

}  // namespace kestu::engines
