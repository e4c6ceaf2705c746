// The developer caches engine: the cache rules' folders under the home
// folder, measured in one walk, one group per rule; command rules become one
// command item that runs the tool found in the known tool folders.
//
// Data flows: cache_candidates (rules -> existing real folders, through
// join_real_dirs / expand_path_pattern) -> walk_for_engine over all of them ->
// resolve_command (tool folders) -> dry runs on their own threads
// (brew_cleanup_size) -> cache_rule_group per rule -> sort_groups.
#pragma once

#include "engines/output.h"
#include "rules/records.h"
#include "scanner/token.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::engines {

namespace fs = std::filesystem;

// True when lstat of the path succeeds and names a folder (a link to a folder
// is not one). Any thread.
bool is_real_dir(const fs::path& path);

// `base` joined with `relative` when every step of the way is an existing real
// folder ("/" restarts from the root; "." and ".." are joined as they stand).
// Any thread.
std::optional<fs::path> join_real_dirs(const fs::path& base, const fs::path& relative);

// The existing real folders a "/"-separated pattern names under `base`; a
// segment holding "*" matches (name_matches) the UTF-8 names of one folder
// level. Sorted in path order. Unreadable folders contribute nothing. Any thread.
std::vector<fs::path> expand_path_pattern(const fs::path& base, std::string_view pattern);

// One rule's candidate folders: its patterns in order, results concatenated.
std::vector<fs::path> cache_rule_paths(const fs::path& home, const rules::CacheRule& rule);

// The size in a dry-run output: the first line holding "free approximately",
// the first word after its first "approximately" (up to a further one), read
// as number and unit B/KB/MB/GB/TB (trailing "." dropped). None otherwise. Pure.
std::optional<std::uint64_t> brew_free_size(std::string_view output);

// Runs the argument vector (30 s limit, any exit code) and reads its size with
// brew_free_size; none when the tool did not run. Blocks. Any thread.
std::optional<std::uint64_t> brew_cleanup_size(const std::vector<std::string>& argv);

// The command resolved in the tool folders: the first folder, in order, whose
// join with command[0] is executable gives that path's text followed by the
// other elements. None for an empty command or a tool found nowhere. Any thread.
std::optional<std::vector<std::string>> resolve_command(std::span<const fs::path> tool_dirs,
                                                        std::span<const std::string> command);

// One rule's candidates in a run.
struct CacheCandidate {
  const rules::CacheRule* rule = nullptr;
  std::vector<fs::path> paths;
};

// The rules that take part, in catalogue order: turned-off rules skipped, a
// move rule only with at least one candidate, a command rule always. Any thread.
std::vector<CacheCandidate> cache_candidates(const fs::path& home, std::span<const rules::CacheRule> rules);

// One rule's group from its measured candidates. `argv`: the resolved command
// of a command rule (none: the rule gives nothing). `dry_run`: set when a dry
// run was started, holding its size when it gave one. A command item is
// recorded in `commands` before the size rule is applied; none when the
// group's items add up to less than 1,000,000 bytes. Pure but for `commands`.
std::optional<scanner::ScanItem> cache_rule_group(const fs::path& home, const CacheCandidate& candidate,
                                                  const MeasureIndex& measures,
                                                  const std::optional<std::vector<std::string>>& argv,
                                                  const std::optional<std::optional<std::uint64_t>>& dry_run,
                                                  std::map<std::string, ItemCommand>& commands);

// The whole run over `rules` (the catalogue's cache rules by default): one
// measuring walk under `token`, commands resolved only in `tool_dirs`, dry runs
// in parallel on scoped threads. Blocks; the caller owns the result. Any
// thread but a scanner pool worker.
EngineOutput evaluate_cache_rules(const fs::path& home, scanner::ScanToken& token, std::span<const fs::path> tool_dirs,
                                  std::span<const rules::CacheRule> rules);
EngineOutput evaluate_cache_rules(const fs::path& home, scanner::ScanToken& token, std::span<const fs::path> tool_dirs);

// evaluate_cache_rules with the home folder's known tool folders (core/tools.h).
EngineOutput scan_caches(const fs::path& home, scanner::ScanToken& token);

}  // namespace kestu::engines
