/*
 * Turns catalogue rules and the output of developer tools into sized groups of places that could
 * be removed. A rule is first resolved to a real folder below home; that folder, or those of its
 * entries that pass the tests, become candidates. Candidates marked for measuring are the roots of
 * a single walk, and their sizes are looked up afterwards by the same path. Candidates with equal
 * group ids end up in one group, whichever rule they came from. The size limits come last, on
 * whole groups, so an earlier step may hold items that are dropped in the end. A folder or entry
 * that can't be read gives fewer candidates, not a failure.
 */
#include "engines/system.h"

#include "platform/user_dirs.h"

#include "core/paths.h"
#include "core/text.h"
#include "core/trace.h"
#include "engines/caches.h"
#include "engines/organizer.h"
#include "engines/runtime_defaults.h"
#include "engines/simulators.h"
#include "engines/texts.h"
#include "rules/catalogue.h"
#include "rules/names.h"
#include "rules/organizer.h"
#include "rules/version.h"
#include "scanner/walk.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <thread>

namespace kestu::engines {

namespace {

// Whole days, rounded down: an entry changed 6 days and 23 hours ago has age 6 and fails a limit
// of 7. The result saturates at both ends instead of wrapping.
std::uint32_t age_days(std::uint64_t now, std::int64_t modified) {
  // Clamped before the cast, because a larger unsigned value would turn negative and make
  // everything look as if it came from the future.
  const auto now_signed =
      static_cast<std::int64_t>(std::min<std::uint64_t>(now, std::numeric_limits<std::int64_t>::max()));
  // A time in the future counts as age 0. This also keeps the subtraction below from going
  // negative before it is cast to unsigned.
  if (now_signed <= modified) return 0;
  const auto days = static_cast<std::uint64_t>(now_signed - modified) / 86'400;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(days, std::numeric_limits<std::uint32_t>::max()));
}

// Compares whole components, so a name that merely contains two dots, such as "v1..2", is not a
// step upwards.
bool has_parent_step(const fs::path& path) {
  const auto parts = core::path_components(path.native());
  return std::any_of(parts.begin(), parts.end(), [](std::string_view part) { return part == ".."; });
}

// A rule's `sub` names a folder inside each child: a path from the root or
// one with a ".." step would name a place outside it.
bool stays_inside(const fs::path& sub) { return !sub.has_root_directory() && !has_parent_step(sub); }

// The rule's folder: home joined with `path`, below home and reached through
// real folders only. A ".." step could climb out of home while still reading
// as below it, so a path holding one names nothing.
std::optional<fs::path> rule_folder(const fs::path& home, const rules::SystemRule& rule) {
  // Joining with an absolute `rule.path` discards home altogether; the prefix test below then
  // refuses the result. An empty path leaves home itself, which the equality test refuses.
  const fs::path joined = home / rule.path;
  if (has_parent_step(joined) || !core::path_starts_with(joined, home) || core::path_equal(joined, home))
    return std::nullopt;
  // The prefix test has passed, so home's components are the first ones of `joined` and can be
  // skipped by count. With home /home/u and the path .cache/x, the loop starts at the third name
  // and leaves .cache/x.
  const auto home_parts = core::path_components(home.native());
  const auto parts = core::path_components(joined.native());
  fs::path below;
  for (std::size_t i = home_parts.size(); i < parts.size(); ++i) below /= fs::path(std::string(parts[i]));
  return join_real_dirs(home, below);
}

// The Desktop or Downloads folder a record names is, on Linux, the desktop's
// own folder for it, which may carry a localised name ("Schreibtisch"); none
// when the desktop has none inside the home folder.
std::optional<fs::path> user_rule_folder(const SystemContext& ctx, const rules::SystemRule& rule) {
  // On macOS, and for a rule without `needs_root`, the path in the record is already the one on
  // disk.
  if (ctx.platform == "macos" || !rule.needs_root) return rule_folder(ctx.home, rule);
  const std::string& named = *rule.needs_root;
  // The slash makes this a match of the whole first folder name: "Downloads-old" does not belong
  // to "Downloads" and is looked up as written.
  if (rule.path != named && !rule.path.starts_with(named + "/")) return rule_folder(ctx.home, rule);
  const auto folder = platform::user_folder(ctx.home, named);
  if (!folder || !core::path_starts_with(*folder, ctx.home)) return std::nullopt;
  rules::SystemRule mapped = rule;
  mapped.path = (folder->lexically_relative(ctx.home) / rule.path.substr(named.size())).lexically_normal().string();
  while (mapped.path.ends_with('/')) mapped.path.pop_back();
  return rule_folder(ctx.home, mapped);
}

// The folder inside the rule's `folder` that the organizer files the rule's
// `organized` category into (the name its preview picks, free_destination),
// when that is a real folder.
std::optional<fs::path> organized_folder(const SystemContext& ctx, const rules::SystemRule& rule,
                                         const fs::path& folder) {
  // The category is joined to `folder` as a single name. An empty one or "." would name `folder`
  // again and list its entries twice; ".." or a slash could lead somewhere else.
  if (!rule.organized || rule.organized->empty() || rule.organized->find('/') != std::string::npos ||
      *rule.organized == "." || *rule.organized == "..")
    return std::nullopt;
  const auto chosen = free_destination(ctx.home, folder, *rule.organized, ctx.platform);
  if (!chosen) return std::nullopt;
  fs::path filed = folder / chosen->destination;
  // With no real folder of the chosen name there is nothing more to list, and the caller looks in
  // the rule's own folder alone.
  if (!is_real_dir(filed)) return std::nullopt;
  return filed;
}

// Pools the accepted entries of all `folders` before it sorts them, so `keep_newest` keeps one
// entry for the whole rule, not one for each folder. The newest is set aside first and the age
// limit applied later, so an entry too young to be offered can still be the one that is kept.
void add_children(std::vector<SystemCandidate>& out, const rules::SystemRule& rule, std::span<const fs::path> folders,
                  const SystemContext& ctx, scanner::Engine engine) {
  std::vector<SystemChild> children;
  for (const fs::path& folder : folders) {
    // The error-code overloads don't throw. A failure ends the listing of this folder, keeps what
    // was read so far and goes on with the next folder.
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
      auto child = system_rule_child(rule, it->path());
      // An installed application is the applications engine's to judge.
      if (child && !child->is_dir && ctx.installed_app_images.contains(child->path)) continue;
      if (child) children.push_back(std::move(*child));
    }
  }

  // Versions are compared as versions, not as text, so "9.3" comes before "10.0" and the newest is
  // last. Equal names stay in listing order.
  std::stable_sort(children.begin(), children.end(), [](const SystemChild& a, const SystemChild& b) {
    return rules::compare_version_names(a.name, b.name) < 0;
  });
  std::optional<std::string> kept;
  if (rule.keep_newest && !children.empty()) {
    // The version the user's version manager names as the default stays too.
    std::vector<std::string> names;
    // Collected before the newest is removed, so the default can be looked for among all installed
    // versions.
    for (const auto& child : children) names.push_back(child.name);
    const auto defaults = default_versions(rule.id, ctx.home, names);
    // Copied out before pop_back destroys the entry. When the rule has a single child, nothing
    // remains to offer.
    kept = children.back().name;
    children.pop_back();
    std::erase_if(children, [&](const SystemChild& child) {
      return std::find(defaults.begin(), defaults.end(), child.name) != defaults.end();
    });
  }
  for (const auto& child : children) {
    const std::uint32_t age = age_days(ctx.now, child.modified);
    // The limit is inclusive: with `min_age_days` 7, an age of 7 is offered and 6 is not.
    if (age < rule.min_age_days) continue;
    fs::path place = child.path;
    bool is_dir = child.is_dir;
    if (rule.sub) {
      if (!stays_inside(*rule.sub)) continue;
      place /= *rule.sub;
      // A child without the sub folder is skipped, and so is a plain file. The age tested above
      // stays that of the child, not of the folder inside it.
      if (!is_real_dir(place)) continue;
      is_dir = true;
    }
    SystemCandidate candidate;
    candidate.group_id = rule.id;
    candidate.group_name = rule.name;
    candidate.tool = rule.tool;
    candidate.path = std::move(place);
    // Put first on purpose: system_group_item shows the first reason of its largest item as the
    // reason of the whole group.
    if (kept) candidate.reasons.push_back(fmt::format("A newer version is kept: {}", *kept));
    candidate.reasons.insert(candidate.reasons.end(), rule.reasons.begin(), rule.reasons.end());
    candidate.reasons.push_back(fmt::format("Changed {}", age_text(age)));
    // The blocks lstat reports for a directory cover the directory itself, not its contents, so
    // its size has to come from the walk. Anything else already has its size.
    candidate.measure = is_dir;
    candidate.bytes = is_dir ? 0 : child.allocated;
    candidate.risk = rule.risk;
    candidate.engine = engine;
    out.push_back(std::move(candidate));
  }
}

}  // namespace

std::vector<fs::path> subfolders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code error;
  fs::directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error))
    if (is_real_dir(it->path())) out.push_back(it->path());
  return out;
}

std::optional<SystemChild> system_rule_child(const rules::SystemRule& rule, const fs::path& entry) {
  std::string name = entry.filename().native();
  if (!core::is_utf8(name) || name.empty() || name.front() == '.') return std::nullopt;
  if (std::find(rule.skip.begin(), rule.skip.end(), name) != rule.skip.end()) return std::nullopt;
  // Without patterns every name passes. The lower-case extension is used for the comparison alone;
  // the child keeps the name it has on disk.
  if (!rule.pattern.empty()) {
    // An any-case rule's patterns are written with their extensions in lower case.
    const std::string compared = rule.any_case ? rules::with_organizer_extension(name) : name;
    if (std::none_of(rule.pattern.begin(), rule.pattern.end(),
                     [&](const std::string& pattern) { return rules::name_matches(pattern, compared); }))
      return std::nullopt;
  }
  struct stat st {};
  // lstat looks at the entry itself, so a link is seen as a link and refused whatever it points
  // to. An entry that disappeared after the listing fails here and is left out.
  if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;
  if (rule.dirs_only && !S_ISDIR(st.st_mode)) return std::nullopt;
  if (rule.files_only && !S_ISREG(st.st_mode)) return std::nullopt;
  SystemChild child;
  child.name = std::move(name);
  child.path = entry;
  child.is_dir = S_ISDIR(st.st_mode);
  // The clamp also serves age_days, whose subtraction can't overflow when `modified` is not
  // negative.
  child.modified = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
  // `st_blocks` counts units of 512 bytes whatever the block size of the file system, so 8 blocks
  // are 4096 bytes. This is the space taken on disk, which for a sparse file is less than its
  // length.
  child.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
  return child;
}

std::vector<SystemCandidate> system_candidates(std::span<const rules::SystemRule> rules, const SystemContext& ctx) {
  std::vector<SystemCandidate> out;
  for (const auto& rule : rules) {
    if (rules::rule_is_off(rule.id)) continue;
    // A rule without `needs_root` passes. The names are compared exactly, in the form the record
    // uses, before any localised folder is looked up.
    if (rule.needs_root && std::find(ctx.ask_first_included.begin(), ctx.ask_first_included.end(), *rule.needs_root) ==
                               ctx.ask_first_included.end())
      continue;
    const auto folder = user_rule_folder(ctx, rule);
    if (!folder) continue;
    const auto engine = rule.engine == "files" ? scanner::Engine::files : scanner::Engine::system;
    // A Dir rule offers its folder as one place. `min_age_days`, `pattern` and `sub` are not
    // consulted for it, and its size is unknown until the walk.
    if (rule.kind == rules::SystemRuleKind::Dir) {
      SystemCandidate candidate;
      candidate.group_id = rule.id;
      candidate.group_name = rule.name;
      candidate.tool = rule.tool;
      candidate.path = *folder;
      candidate.reasons = rule.reasons;
      candidate.measure = true;
      candidate.risk = rule.risk;
      candidate.engine = engine;
      out.push_back(std::move(candidate));
    } else {
      std::vector<fs::path> folders{*folder};
      // Both folders go into one call, so their entries are sorted, and the newest chosen,
      // together.
      if (auto filed = organized_folder(ctx, rule, *folder)) folders.push_back(std::move(*filed));
      add_children(out, rule, folders, ctx, engine);
    }
  }
  return out;
}

void push_system_group(std::vector<SystemGroup>& groups, std::map<std::string, ItemCommand>& commands, std::string id,
                       std::string name, std::string tool, std::vector<scanner::ScanSubItem> items,
                       std::map<std::string, ItemCommand> group_commands) {
  // Returning before the merge keeps out commands whose items are in no group.
  if (items.empty()) return;
  groups.push_back({std::move(id), std::move(name), std::move(tool), scanner::Engine::system, std::move(items)});
  for (auto& [key, command] : group_commands) commands.insert_or_assign(key, std::move(command));
}

// The order of steps matters: small items go first, then the rest are summed, then the sum is
// tested. A careful item of 500,000 bytes survives the first step but is dropped with its group if
// it is alone; beside one of 2,000,000 it counts towards 2,500,000.
std::optional<scanner::ScanItem> system_group_item(SystemGroup group) {
  std::vector<scanner::ScanSubItem> items;
  for (auto& item : group.items)
    if (item.bytes >= min_group_bytes || item.risk == rules::Risk::Careful) items.push_back(std::move(item));
  if (items.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (const auto& item : items) total = add_bytes(total, item.bytes);
  if (total < min_group_bytes) return std::nullopt;
  // The largest item has to be first before its reason is taken and before name_by_first_item runs
  // below.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.bytes > b.bytes; });

  const auto any = [&](rules::Risk risk) {
    return std::any_of(items.begin(), items.end(), [&](const auto& item) { return item.risk == risk; });
  };
  scanner::ScanItem out;
  out.id = fmt::format("{}:{}", group.engine == scanner::Engine::files ? "files" : "system", group.id);
  out.engine = group.engine;
  out.name = std::move(group.name);
  out.stacks = {std::move(group.tool)};
  if (!items.front().reasons.empty()) out.reasons.push_back(items.front().reasons.front());
  out.bytes = total;
  // The mildest risk among the kept items wins: one Safe item makes the group Safe even beside
  // Careful ones. `any` reads `items`, so this must come before they are moved into `out`.
  out.risk = any(rules::Risk::Safe)       ? rules::Risk::Safe
             : any(rules::Risk::YourCall) ? rules::Risk::YourCall
                                          : rules::Risk::Careful;
  out.items = std::move(items);
  name_by_first_item(out);
  return out;
}

EngineOutput system_engine_body(const SystemContext& ctx, const std::optional<std::string>& devices,
                                const std::optional<std::string>& runtimes, const std::optional<std::string>& docker,
                                scanner::ScanToken& token, std::span<const rules::SystemRule> rules) {
  auto candidates = system_candidates(rules, ctx);
  auto images = android_image_candidates(ctx.home, ctx.platform);
  candidates.insert(candidates.end(), std::make_move_iterator(images.begin()), std::make_move_iterator(images.end()));

  std::vector<fs::path> roots;
  for (const auto& candidate : candidates)
    if (candidate.measure) roots.push_back(candidate.path);
  // The device folders join the same walk, so simulator_items can find their sizes in `measures`
  // below.
  if (devices) {
    auto folders = simulator_devices(*devices, ctx.home);
    roots.insert(roots.end(), std::make_move_iterator(folders.begin()), std::make_move_iterator(folders.end()));
  }
  EngineOutput out;
  out.walk = scanner::walk_for_engine(roots, token);
  const MeasureIndex measures = measure_index(out.walk);

  std::vector<SystemGroup> groups;
  for (auto& candidate : candidates) {
    scanner::ScanSubItem item;
    item.id = core::path_text(candidate.path);
    item.path = home_relative_text(ctx.home, candidate.path);
    item.risk = candidate.risk;
    item.reasons = std::move(candidate.reasons);
    if (candidate.measure) {
      // A place the walk has no entry for keeps the item's initial size.
      if (const auto found = measures.find(candidate.path); found != measures.end()) {
        item.bytes = freed_bytes(found->second);
        if (auto note = hard_link_note(found->second)) item.reasons.push_back(std::move(*note));
      }
    } else {
      item.bytes = candidate.bytes;
    }
    // The first candidate with an id sets the name, tool and engine of its group; later ones add
    // items only. Groups stay in order of first appearance until sort_groups.
    const auto group =
        std::find_if(groups.begin(), groups.end(), [&](const SystemGroup& g) { return g.id == candidate.group_id; });
    if (group != groups.end()) {
      group->items.push_back(std::move(item));
    } else {
      groups.push_back({std::move(candidate.group_id),
                        std::move(candidate.group_name),
                        std::move(candidate.tool),
                        candidate.engine,
                        {}});
      groups.back().items.push_back(std::move(item));
    }
  }

  if (devices) {
    ToolGroupItems tool;
    // Output without the tool that would carry out the command leaves `tool` empty, and
    // push_system_group then adds no group.
    if (const auto simctl = find_tool(ctx.tool_dirs, "simctl"))
      tool = simulator_items(*devices, ctx.home, ctx.now, *simctl, measures);
    push_system_group(groups, out.commands, "simulators", "iOS simulators you haven't started in 90+ days", "Xcode",
                      std::move(tool.items), std::move(tool.commands));
  }
  if (runtimes) {
    ToolGroupItems tool;
    if (const auto simctl = find_tool(ctx.tool_dirs, "simctl")) tool = runtime_items(*runtimes, ctx.now, *simctl);
    push_system_group(groups, out.commands, "sim-runtimes", "Simulator runtimes you haven't used in 90+ days", "Xcode",
                      std::move(tool.items), std::move(tool.commands));
  }
  if (docker) {
    ToolGroupItems tool;
    if (const auto tool_path = find_tool(ctx.tool_dirs, "docker")) tool = docker_items(*docker, ctx.home, *tool_path);
    push_system_group(groups, out.commands, "docker", "Docker build cache", "Docker", std::move(tool.items),
                      std::move(tool.commands));
  }

  for (auto& group : groups)
    if (auto item = system_group_item(std::move(group))) out.groups.push_back(std::move(*item));
  sort_groups(out.groups);
  core::tracef("system: {} groups, {} commands, {} folders measured", out.groups.size(), out.commands.size(),
               roots.size());
  return out;
}

EngineOutput system_engine_body(const SystemContext& ctx, const std::optional<std::string>& devices,
                                const std::optional<std::string>& runtimes, const std::optional<std::string>& docker,
                                scanner::ScanToken& token) {
  return system_engine_body(ctx, devices, runtimes, docker, token, rules::system_rules());
}

EngineOutput scan_system(const SystemContext& ctx, scanner::ScanToken& token) {
  std::optional<std::string> devices, runtimes, docker;
  {
    // Each thread writes its own optional, and all three are joined before any is read. If
    // starting a later thread throws, the destructors still join the earlier ones while the
    // optionals exist.
    std::jthread devices_query([&] { devices = run_simctl_devices(ctx.tool_dirs); });
    std::jthread runtimes_query([&] { runtimes = run_simctl_runtimes(ctx.tool_dirs); });
    std::jthread docker_query([&] { docker = run_docker_df(ctx.tool_dirs); });
    devices_query.join();
    runtimes_query.join();
    docker_query.join();
  }
  return system_engine_body(ctx, devices, runtimes, docker, token);
}

}  // namespace kestu::engines
