/*
 * Turns the cache rules into groups of folders or commands, each with a size, a risk and reasons.
 * Patterns are first narrowed to folders that exist, so the single measuring walk gets only real
 * folders. Commands are resolved to a full tool path before the dry runs start, because a dry run
 * uses the same tool. The candidates, resolved commands and dry-run results of a run are vectors
 * that share one index per rule. Groups are built last, after each dry-run thread has been joined,
 * and those below the minimum size are dropped.
 */
#include "engines/caches.h"

#include "core/paths.h"
#include "core/text.h"
#include "core/tools.h"
#include "core/trace.h"
#include "engines/texts.h"
#include "rules/catalogue.h"
#include "rules/names.h"
#include "scanner/walk.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <thread>

namespace kestu::engines {

namespace {

// Dry runs go in parallel, so the slowest one sets the wait, not their sum.
constexpr std::uint64_t dry_run_limit_secs = 30;

// Each unit is paired with its power of ten, so a KB is 1000 bytes, not 1024.
constexpr std::array<SizeUnit, 5> brew_units{{
    {"B", 0},
    {"KB", 3},
    {"MB", 6},
    {"GB", 9},
    {"TB", 12},
}};

// A fixed ASCII set doesn't depend on the locale and, unlike std::isspace, takes a negative char
// without a cast.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into text and lives no longer than it does. Blank text gives an empty view:
// " 1.2GB of disk" gives "1.2GB", "  " gives "".
std::string_view command_first_word(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !is_space(text[end])) ++end;
  return text.substr(start, end - start);
}

// A tool name of a catalogue command: one plain name, never a path, so that
// joining it with a tool folder cannot leave that folder.
bool is_plain_tool_name(std::string_view name) {
  // A NUL inside the name would end the path early in a system call, so the file tested would not
  // be the one named.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Where a rule's item and group point: its first candidate, or the home
// folder joined with its first pattern, or the home folder when it has none.
fs::path rule_location(const fs::path& home, const CacheCandidate& candidate) {
  if (!candidate.paths.empty()) return candidate.paths.front();
  // The pattern is joined unexpanded, so a "*" in it stays in the text. Of the candidates built by
  // cache_candidates, only command rules get here, since move rules without a folder are left out.
  if (!candidate.rule->paths.empty()) return home / candidate.rule->paths.front();
  return home;
}

}  // namespace

bool is_real_dir(const fs::path& path) {
  // lstat follows a link whose name ends in "/", so the name is looked at
  // without its trailing separators ("/" itself stays as it is).
  std::string_view name = path.native();
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  struct stat st {};
  // The shortened view no longer ends at the string's NUL, so lstat needs a copy. An empty path
  // makes lstat fail and counts as no folder.
  return ::lstat(std::string(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<fs::path> join_real_dirs(const fs::path& base, const fs::path& relative) {
  const auto parts = core::path_components(relative.native());
  // An empty relative path would name the base folder itself.
  if (parts.empty()) return std::nullopt;
  fs::path current = base;
  for (const auto part : parts) {
    if (part == "/")
      current = "/";
    else
      current /= fs::path(std::string(part));
    // lstat refuses a link only as the last part of a path and follows those before it, so each
    // step is tested. If .cache is a link, .cache/pip gives nothing, though opening it would work.
    // The base itself isn't tested.
    if (!is_real_dir(current)) return std::nullopt;
  }
  return current;
}

std::vector<fs::path> expand_path_pattern(const fs::path& base, std::string_view pattern) {
  std::vector<fs::path> current{base};
  bool named_a_level = false;
  std::size_t start = 0;
  while (start <= pattern.size() && !current.empty()) {
    std::size_t slash = pattern.find('/', start);
    if (slash == std::string_view::npos) slash = pattern.size();
    const std::string_view segment = pattern.substr(start, slash - start);
    // After the last segment this is one past the end, which stops the loop. After a trailing "/"
    // it equals the size, so one empty segment is still read and skipped.
    start = slash + 1;
    // An empty segment ("a//b", a leading or trailing "/") names no level.
    if (segment.empty()) continue;
    named_a_level = true;
    std::vector<fs::path> next;
    for (const auto& folder : current) {
      // A segment without "*" needs one lstat, not a listing of the whole folder.
      if (segment.find('*') == std::string_view::npos) {
        auto joined = folder / fs::path(std::string(segment));
        if (is_real_dir(joined)) next.push_back(std::move(joined));
        continue;
      }
      // With an error code, an unreadable folder is skipped instead of throwing. If a later step
      // fails, the names matched until then are kept.
      std::error_code error;
      fs::directory_iterator it(folder, error), end;
      for (; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().native();
        if (!core::is_utf8(name) || !rules::name_matches(segment, name)) continue;
        auto joined = folder / name;
        if (is_real_dir(joined)) next.push_back(std::move(joined));
      }
    }
    current = std::move(next);
  }
  // A pattern that names no level would name the base folder itself.
  if (!named_a_level) current.clear();
  // Directory listings come in no fixed order. Sorting keeps the first path the same between runs,
  // and rule_location shows that one as the rule's place.
  std::sort(current.begin(), current.end(), core::PathLess{});
  return current;
}

std::vector<fs::path> cache_rule_paths(const fs::path& home, const rules::CacheRule& rule) {
  std::vector<fs::path> paths;
  for (const auto& pattern : rule.paths) {
    if (pattern.find('*') == std::string::npos) {
      if (auto joined = join_real_dirs(home, pattern)) paths.push_back(std::move(*joined));
    } else {
      auto expanded = expand_path_pattern(home, pattern);
      paths.insert(paths.end(), std::make_move_iterator(expanded.begin()), std::make_move_iterator(expanded.end()));
    }
  }
  return paths;
}

std::optional<std::uint64_t> brew_free_size(std::string_view output) {
  std::size_t pos = 0;
  // With <= a last line without a newline is still read, and empty output takes one harmless pass.
  while (pos <= output.size()) {
    std::size_t end = output.find('\n', pos);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = output.substr(pos, end - pos);
    pos = end + 1;
    if (line.find("free approximately") == std::string_view::npos) continue;
    constexpr std::string_view approx = "approximately";
    // Counts from the first "approximately" in the line. For "would free approximately 1.2GB of
    // disk space" the rest is " 1.2GB of disk space", and the word read is "1.2GB".
    std::string_view after = line.substr(line.find(approx) + approx.size());
    if (const auto further = after.find(approx); further != std::string_view::npos) after = after.substr(0, further);
    const std::string_view word = command_first_word(after);
    // The first matching line decides: later ones aren't tried, even when this one has no size.
    if (word.empty()) return std::nullopt;
    return size_word_bytes(word, brew_units, true);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> brew_cleanup_size(const std::vector<std::string>& argv) {
  const auto result = core::run_tool(argv, dry_run_limit_secs);
  if (!result) return std::nullopt;
  return brew_free_size(result->output);
}

std::optional<std::vector<std::string>> resolve_command(std::span<const fs::path> tool_dirs,
                                                        std::span<const std::string> command) {
  // The check for an empty command also keeps front() here and begin() + 1 below valid.
  if (command.empty() || !is_plain_tool_name(command.front())) return std::nullopt;
  for (const auto& folder : tool_dirs) {
    const fs::path tool = folder / command.front();
    if (!core::is_executable(tool)) continue;
    // The full path goes first, so running the command later needs no search through PATH.
    std::vector<std::string> argv{tool.string()};
    argv.insert(argv.end(), command.begin() + 1, command.end());
    return argv;
  }
  return std::nullopt;
}

std::vector<CacheCandidate> cache_candidates(const fs::path& home, std::span<const rules::CacheRule> rules) {
  std::vector<CacheCandidate> candidates;
  for (const auto& rule : rules) {
    if (rules::rule_is_off(rule.id)) continue;
    auto paths = cache_rule_paths(home, rule);
    if (paths.empty() && rule.method != rules::CacheMethod::Command) continue;
    // The candidate points into rules, so the rules must outlive it.
    candidates.push_back({&rule, std::move(paths)});
  }
  return candidates;
}

std::optional<scanner::ScanItem> cache_rule_group(const fs::path& home, const CacheCandidate& candidate,
                                                  const MeasureIndex& measures,
                                                  const std::optional<std::vector<std::string>>& argv,
                                                  const std::optional<std::optional<std::uint64_t>>& dry_run,
                                                  std::map<std::string, ItemCommand>& commands) {
  const rules::CacheRule& rule = *candidate.rule;
  const bool is_command = rule.method == rules::CacheMethod::Command;
  const fs::path location = rule_location(home, candidate);
  const std::string runs = fmt::format("Runs {}", fmt::join(rule.command, " "));

  std::vector<scanner::ScanSubItem> items;
  if (!is_command) {
    for (const auto& path : candidate.paths) {
      const auto found = measures.find(path);
      // A folder the walk gave no measurement for is left out, not shown with size 0.
      if (found == measures.end()) continue;
      scanner::ScanSubItem item;
      item.id = core::path_text(path);
      item.path = home_relative_text(home, path);
      item.bytes = freed_bytes(found->second);
      item.reasons = rule.reasons;
      if (auto note = hard_link_note(found->second)) item.reasons.push_back(std::move(*note));
      item.risk = rule.risk;
      items.push_back(std::move(item));
    }
  } else {
    if (!argv || argv->empty()) return std::nullopt;
    scanner::ScanSubItem item;
    item.id = "cmd:" + rule.id;
    item.path = home_relative_text(home, location);
    // The outer optional tells whether a dry run was started, the inner one whether it gave a
    // size. A run without a size counts as 0 and so drops the group; the measured folders are used
    // only when no run was started.
    if (dry_run) {
      item.bytes = dry_run->value_or(0);
    } else {
      for (const auto& path : candidate.paths)
        if (const auto found = measures.find(path); found != measures.end())
          item.bytes = add_bytes(item.bytes, freed_bytes(found->second));
    }
    item.reasons = rule.reasons;
    item.reasons.push_back(runs);
    item.reasons.emplace_back("Can't be undone from History");
    item.risk = rules::at_least_your_call(rule.risk);
    // The key must equal the item's id, as that is what links the item to its command.
    commands.insert_or_assign(item.id, ItemCommand{location, *argv});
    items.push_back(std::move(item));
  }

  std::uint64_t total = 0;
  for (const auto& item : items) total = add_bytes(total, item.bytes);
  // Testing for no items also keeps items.front() below valid.
  if (items.empty() || total < min_group_bytes) return std::nullopt;

  scanner::ScanItem group;
  // The prefix differs from the "cmd:" of a command item, so a group and its item never share an
  // id.
  group.id = "cache:" + rule.id;
  group.engine = scanner::Engine::caches;
  group.name = rule.name;
  group.path = home_relative_text(home, location);
  group.stacks = {rule.tool};
  if (!rule.reasons.empty()) group.reasons.push_back(rule.reasons.front());
  if (is_command) group.reasons.push_back(runs);
  group.bytes = total;
  // The items all come from one rule and carry the same risk, so the group ends up with that risk
  // too.
  const bool any_safe =
      std::any_of(items.begin(), items.end(), [](const auto& i) { return i.risk == rules::Risk::Safe; });
  group.risk = any_safe ? rules::Risk::Safe : items.front().risk;
  group.items = std::move(items);
  return group;
}

EngineOutput evaluate_cache_rules(const fs::path& home, scanner::ScanToken& token, std::span<const fs::path> tool_dirs,
                                  std::span<const rules::CacheRule> rules) {
  const auto candidates = cache_candidates(home, rules);

  std::vector<fs::path> roots;
  for (const auto& candidate : candidates) roots.insert(roots.end(), candidate.paths.begin(), candidate.paths.end());
  EngineOutput out;
  out.walk = scanner::walk_for_engine(roots, token);
  const MeasureIndex measures = measure_index(out.walk);

  // Stays unset for move rules and for tools not found, which gives a command rule no dry run and
  // no group.
  std::vector<std::optional<std::vector<std::string>>> resolved(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (candidates[i].rule->method == rules::CacheMethod::Command)
      resolved[i] = resolve_command(tool_dirs, candidates[i].rule->command);

  // Dry runs: all started before the first is joined, joined in catalogue order.
  std::vector<std::optional<std::optional<std::uint64_t>>> dry_runs(candidates.size());
  {
    // Sized before the first thread starts and never resized, so each thread can write its own
    // element without a lock. It is declared before threads, so if something throws, the jthreads
    // are joined before it is destroyed.
    std::vector<std::optional<std::uint64_t>> sizes(candidates.size());
    std::vector<std::size_t> started;
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const auto& rule = *candidates[i].rule;
      // The empty check also protects begin() + 1 below. Without a folder on disk no dry run is
      // started.
      if (rule.dry_run.empty() || !resolved[i] || candidates[i].paths.empty()) continue;
      // The first word of the rule's dry_run is replaced by the tool already resolved, so the dry
      // run and the real command use the same file.
      std::vector<std::string> argv{resolved[i]->front()};
      argv.insert(argv.end(), rule.dry_run.begin() + 1, rule.dry_run.end());
      started.push_back(i);
      // The index is captured by value because the loop goes on changing i while the thread runs.
      threads.emplace_back([&sizes, i, argv = std::move(argv)] { sizes[i] = brew_cleanup_size(argv); });
    }
    for (auto& thread : threads) thread.join();
    // Assigning an empty size still sets the outer optional, which marks the run as started but
    // without a result.
    for (const auto i : started) dry_runs[i] = sizes[i];
  }

  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (auto group = cache_rule_group(home, candidates[i], measures, resolved[i], dry_runs[i], out.commands))
      out.groups.push_back(std::move(*group));
  }
  sort_groups(out.groups);
  // The number of commands can include some whose group was dropped for its size, since they are
  // recorded before that test.
  core::tracef("caches: {} groups, {} commands, {} folders measured", out.groups.size(), out.commands.size(),
               roots.size());
  return out;
}

EngineOutput evaluate_cache_rules(const fs::path& home, scanner::ScanToken& token,
                                  std::span<const fs::path> tool_dirs) {
  return evaluate_cache_rules(home, token, tool_dirs, rules::cache_rules());
}

EngineOutput scan_caches(const fs::path& home, scanner::ScanToken& token) {
  // Kept in a local because the call below takes only a span of it.
  const auto dirs = core::tool_dirs(home);
  return evaluate_cache_rules(home, token, dirs);
}

}  // namespace kestu::engines
