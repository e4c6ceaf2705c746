#include "apply/precheck.h"

#include "activity/activity.h"
#include "apply/walk.h"
#include "core/file_write.h"
#include "core/guarded.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/tools.h"
#include "engines/apps.h"
#include "engines/projects_discovery.h"
#include "platform/file_flags.h"
#include "platform/installed_apps.h"
#include "platform/platform_word.h"
#include "rules/kinds.h"
#include "scanner/list.h"
#include "scanner/walk_sets.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <set>

namespace kestu::apply {

static_assert(std::ranges::none_of(DEV_TOOL_NAMES, &std::string_view::empty),
              "an empty tool name would match every process");

namespace {

// ---- providers ----

core::Guarded<std::shared_ptr<const PrecheckProviders>> test_providers;

std::shared_ptr<const PrecheckProviders> current_providers() { return test_providers.snapshot(); }

bool is_locked(const fs::path& path) {
  if (auto p = current_providers(); p && p->locked) return p->locked(path);
  const auto flags = platform::read_file_flags(path);
  return flags && flags->locked();
}

std::string_view system_word() {
  if (auto p = current_providers(); p && !p->platform_word.empty()) return p->platform_word;
  return platform::platform_word();
}

std::uint64_t now_ms() {
  if (auto p = current_providers(); p && p->now_ms) return p->now_ms();
  return activity::now_ms();
}

// ---- small helpers ----

fs::path canonical_or_same(const fs::path& path) { return engines::canonical_path(path).value_or(path); }

bool lstat_of(const fs::path& path, struct stat& st) {
  return path.native().find('\0') == std::string::npos && ::lstat(path.c_str(), &st) == 0;
}

// Whether this process may write to the object (its effective ids).
bool may_write(const fs::path& path) {
  return path.native().find('\0') == std::string::npos && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// The path made of the first `count` components of `components`.
fs::path first_components(const std::vector<std::string_view>& components, std::size_t count) {
  fs::path out;
  for (std::size_t i = 0; i < count; ++i) out /= fs::path(std::string(components[i]));
  return out;
}

std::size_t component_count(const fs::path& path) { return core::path_components(path.native()).size(); }

// `path` strictly below `folder`, component-wise.
bool strictly_inside(const fs::path& path, const fs::path& folder) {
  return core::path_starts_with(path, folder) && !core::path_equal(path, folder);
}

std::string without_trailing_slashes(std::string_view pattern) {
  while (!pattern.empty() && pattern.back() == '/') pattern.remove_suffix(1);
  return std::string(pattern);
}

bool names_dev_tool(std::string_view name) {
  return std::any_of(DEV_TOOL_NAMES.begin(), DEV_TOOL_NAMES.end(), [&](std::string_view tool) {
    if (!name.starts_with(tool)) return false;
    const std::string_view rest = name.substr(tool.size());
    return rest.empty() || rest.front() == '-' || rest.front() == '3';
  });
}

// "Quit {} first": the application's file name without its extension, or the
// process name when the application path has no name.
std::string quit_name(const fs::path& app, const std::string& process) {
  const auto components = core::path_components(app.native());
  if (components.empty()) return process;
  const fs::path last(std::string(components.back()));
  if (!core::component_text(last)) return process;
  return core::lossy_utf8(last.stem().native());
}

const platform::RunningExecutable* running_inside(const ProcessSnapshot& snapshot, const fs::path& app) {
  for (const auto& e : snapshot.executables)
    if (core::path_starts_with(e.executable, app)) return &e;
  return nullptr;
}

// Step 7 of the pre-check: the project's never-touched patterns and its source files.
std::optional<std::string> never_touched(const PlanItem& item) {
  if (!core::path_starts_with(item.real_path, item.project_dir)) return std::nullopt;
  const auto components = core::path_components(item.real_path.native());
  fs::path rel;
  for (std::size_t i = component_count(item.project_dir); i < components.size(); ++i)
    rel /= fs::path(std::string(components[i]));
  for (const auto& pattern : item.never_touched)
    if (pattern_matches(pattern, rel)) return "Never touched: " + without_trailing_slashes(pattern);
  struct stat st;
  if (lstat_of(item.real_path, st) && S_ISREG(st.st_mode) && rules::is_source_file(item.real_path.filename().native()))
    return "Never touched: source code";
  return std::nullopt;
}

// Step 9: every folder on the way from below `code_folder` to the item, the item first.
std::optional<std::string> links_on_the_way(const PlanItem& item) {
  const auto components = core::path_components(item.real_path.native());
  const std::size_t outer = component_count(item.code_folder);
  for (std::size_t count = components.size(); count > outer; --count) {
    struct stat st;
    if (!lstat_of(first_components(components, count), st)) return "Already gone";
    if (S_ISLNK(st.st_mode)) return "A folder on the way is a link";
  }
  return std::nullopt;
}

// Step 9, second part: an application's folder that is not its own alone.
std::optional<std::string> shared_app_folder(const PlanItem& item) {
  constexpr const char* shared = "Other apps or tools use this folder";
  if (!item.of_an_app) return std::nullopt;
  struct stat st;
  if (!lstat_of(item.real_path, st) || !S_ISDIR(st.st_mode)) return std::nullopt;
  const fs::path& home = item.code_folder;
  if (platform::is_shared_install_folder(home, item.real_path)) return shared;
  const engines::CoveredPaths tools = engines::shared_tool_folders(home);
  for (auto it = tools.lower_bound(item.real_path); it != tools.end() && core::path_starts_with(*it, item.real_path);
       ++it)
    if (!core::path_equal(*it, item.real_path)) return shared;
  // Where the user's own applications live, a folder holding the programs of
  // two of them is theirs together.
  constexpr std::array<std::string_view, 4> app_places{"Applications", "opt", ".local/opt", ".local/share"};
  const bool in_app_place = std::any_of(app_places.begin(), app_places.end(), [&](std::string_view rel) {
    return strictly_inside(item.real_path, home / fs::path(std::string(rel)));
  });
  if (!in_app_place) return std::nullopt;
  const fs::path real = canonical_or_same(item.real_path);
  std::set<fs::path, core::PathLess> programs;
  // Packaged programs lie outside the home folder: no package list is read.
  platform::DesktopPlaces places = platform::desktop_places(home);
  places.package_owns = nullptr;
  for (const auto& app : platform::installed_apps(places))
    if (app.executable && core::path_starts_with(*app.executable, real)) programs.insert(*app.executable);
  if (programs.size() >= 2) return shared;
  return std::nullopt;
}

}  // namespace

bool path_shape_ok(const fs::path& path) {
  // Read from the text: splitting into components drops inner "." segments.
  std::string_view rest = path.native();
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

std::optional<std::string> in_use_check(const ProcessSnapshot& snapshot, const fs::path& item,
                                        const fs::path& project) {
  for (const auto& open : snapshot.open_paths)
    if (core::path_starts_with(open.path, item)) return "In use by " + open.process;
  for (const auto& e : snapshot.executables)
    if (core::path_starts_with(e.executable, item)) return e.process + " is running";
  for (const auto& open : snapshot.open_paths)
    if (open.is_cwd && core::path_starts_with(open.path, project) && names_dev_tool(open.process))
      return open.process + " is running in this project";
  return std::nullopt;
}

std::expected<fs::path, std::string> volume_quarantine_dir(const ApplyContext& context, std::uint64_t dev) {
  constexpr const char* unsupported = "On another disk: not supported yet";
  if (!context.volume_root()) return std::unexpected(unsupported);
  struct stat st;
  const fs::path& root = *context.volume_root();
  if (root.native().find('\0') != std::string::npos || ::stat(root.c_str(), &st) != 0 || st.st_dev != dev)
    return std::unexpected(unsupported);
  fs::path dir = root / ".kestu-quarantine";
  if (!lstat_of(dir, st)) return dir;
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == dev) return dir;
  return std::unexpected("Quarantine folder on that disk is not a plain folder");
}

std::expected<Fingerprint, std::string> check_command(std::span<const std::string> argv, const fs::path& home) {
  if (argv.empty()) return std::unexpected("No command");
  const std::string& tool_text = argv.front();
  const fs::path tool(tool_text);
  const auto dirs = core::tool_dirs(home);
  const bool known = tool_text.find('\0') == std::string::npos && tool.is_absolute() &&
                     std::any_of(dirs.begin(), dirs.end(),
                                 [&](const fs::path& dir) { return core::path_equal(tool.parent_path(), dir); }) &&
                     core::is_executable(tool);
  if (!known) return std::unexpected("Tool not found in a known tool folder");
  struct stat st;
  if (::stat(tool.c_str(), &st) != 0) return std::unexpected("Tool not found");
  Fingerprint fp = fingerprint_of(st);
  fp.is_dir = false;
  return fp;
}

LockedTexts locked_texts(std::string_view platform_word) {
  // Finder's Locked box sets the flag on a Mac; elsewhere it is a file
  // attribute (chattr), named as lsattr lists it.
  if (platform_word == "macos") return {"The folder is locked in Finder", "{} is locked in Finder", "Locked in Finder"};
  return {"The folder is locked (immutable or append-only)", "{} is locked (immutable or append-only)",
          "Locked (immutable or append-only)"};
}

std::expected<Fingerprint, std::string> check_organize(const fs::path& file, const fs::path& dest,
                                                       const fs::path& folder, const ProcessSnapshot& snapshot) {
  struct stat st;
  if (!lstat_of(folder, st)) return std::unexpected("Folder not found");
  if (!S_ISDIR(st.st_mode)) return std::unexpected("The folder is a link");
  const LockedTexts locked = locked_texts(system_word());
  if (is_locked(folder)) return std::unexpected(std::string(locked.folder));
  if (!may_write(folder)) return std::unexpected("Kestu can't write in this folder");
  if (!core::path_equal(file.parent_path(), folder)) return std::unexpected("Not a loose file in this folder");

  // The destination's folder: one or two normal names below the organized folder.
  const fs::path dest_folder = dest.parent_path();
  const auto components = core::path_components(dest_folder.native());
  const std::size_t outer = component_count(folder);
  const bool inside = dest.native().find('\0') == std::string::npos && path_shape_ok(dest) &&
                      strictly_inside(dest_folder, folder) && components.size() - outer <= 2 &&
                      std::all_of(components.begin() + static_cast<std::ptrdiff_t>(outer), components.end(),
                                  [](std::string_view c) { return c != "." && c != ".." && c != "/"; });
  if (!inside) return std::unexpected("Destination outside this folder");

  std::string shown = core::lossy_utf8(core::path_components(folder.native()).back());
  for (std::size_t count = outer + 1; count <= components.size(); ++count) {
    const fs::path on_the_way = first_components(components, count);
    shown += "/" + core::lossy_utf8(components[count - 1]);
    if (!lstat_of(on_the_way, st)) {
      if (errno == ENOENT) continue;  // made when the file moves
      return std::unexpected(fmt::format("Kestu can't write in {}", shown));
    }
    if (S_ISDIR(st.st_mode)) {
      if (is_locked(on_the_way)) return std::unexpected(fmt::format(fmt::runtime(locked.on_the_way), shown));
      if (!may_write(on_the_way)) return std::unexpected(fmt::format("Kestu can't write in {}", shown));
      continue;
    }
    if (S_ISLNK(st.st_mode)) return std::unexpected(fmt::format("{} is a link, not a folder", shown));
    return std::unexpected(fmt::format("{} is a file, not a folder", shown));
  }

  if (!lstat_of(file, st)) return std::unexpected("Already gone");
  if (!S_ISREG(st.st_mode)) return std::unexpected("Only files are organized");
  if (is_locked(file)) return std::unexpected(std::string(locked.file));
  const auto fp = item_fingerprint(file);
  if (!fp) return std::unexpected("Already gone");
  const auto now_secs = static_cast<std::int64_t>(now_ms() / 1000);
  if (now_secs - fp->mtime_sec < 600) return std::unexpected("Changed in the last 10 minutes");
  const fs::path canonical = canonical_or_same(file);
  if (auto busy = in_use_check(snapshot, canonical, canonical)) {
    std::string text = *busy;
    for (std::size_t at = text.find("In use by"); at != std::string::npos; at = text.find("In use by", at + 7))
      text.replace(at, 9, "Open in");
    return std::unexpected(std::move(text));
  }
  return *fp;
}

std::expected<Fingerprint, std::string> precheck_item(const ApplyContext& context, const PlanItem& item,
                                                      const ProcessSnapshot& snapshot) {
  constexpr const char* bad_shape = "Path has . or .. in it";
  constexpr const char* outside = "Outside your code folders";
  if (item.risk == rules::Risk::Protected) return std::unexpected("Protected: never offered");
  if (const auto* command = std::get_if<CommandAction>(&item.action))
    return check_command(command->argv, item.code_folder);
  if (!path_shape_ok(item.real_path)) return std::unexpected(bad_shape);
  const bool excluded =
      context.exclusions.with_read([&](const auto& folders) { return scanner::below_any(folders, item.real_path); });
  if (excluded) return std::unexpected("Excluded in Settings");
  if (const auto* organize = std::get_if<OrganizeAction>(&item.action))
    return check_organize(item.real_path, organize->dest, item.code_folder, snapshot);
  if (!path_shape_ok(item.project_dir) || !path_shape_ok(item.code_folder)) return std::unexpected(bad_shape);
  if (auto refusal = never_touched(item)) return std::unexpected(std::move(*refusal));

  const bool placed = item.real_path.is_absolute() && strictly_inside(item.real_path, item.project_dir) &&
                      strictly_inside(item.project_dir, item.code_folder) &&
                      component_count(item.real_path) >= component_count(item.code_folder) + 2;
  if (!placed) return std::unexpected(outside);
  if (auto refusal = links_on_the_way(item)) return std::unexpected(std::move(*refusal));
  if (auto refusal = shared_app_folder(item)) return std::unexpected(std::move(*refusal));

  const auto fp = item_fingerprint(item.real_path);
  if (!fp) return std::unexpected("Already gone");

  struct stat quarantine;
  if (auto made = core::make_private_folders(context.quarantine_root); !made)
    return std::unexpected("Quarantine unavailable: " + scanner::io_error_text(made.error()));
  if (::stat(context.quarantine_root.c_str(), &quarantine) != 0)
    return std::unexpected("Quarantine unavailable: " + scanner::io_error_text({errno, std::system_category()}));
  if (fp->dev != quarantine.st_dev) {
    if (auto volume = volume_quarantine_dir(context, fp->dev); !volume) return std::unexpected(volume.error());
  }

  if (fp->is_dir && !may_write(item.real_path)) return std::unexpected("Kestu can't move this without admin rights");

  for (const auto& app : item.quit_apps) {
    const auto* running = running_inside(snapshot, app);
    if (running == nullptr) running = running_inside(snapshot, canonical_or_same(app));
    if (running != nullptr) return std::unexpected(fmt::format("Quit {} first", quit_name(app, running->process)));
  }

  if (auto busy = in_use_check(snapshot, canonical_or_same(item.real_path), canonical_or_same(item.project_dir)))
    return std::unexpected(std::move(*busy));
  return *fp;
}

ProcessSnapshot process_snapshot() {
  auto p = current_providers();
  ProcessSnapshot snapshot = p && p->processes ? p->processes() : platform::read_process_snapshot();
  for (auto& e : snapshot.open_paths) e.process = core::lossy_utf8(e.process);
  for (auto& e : snapshot.executables) e.process = core::lossy_utf8(e.process);
  return snapshot;
}

void set_precheck_providers_for_testing(std::optional<PrecheckProviders> providers) {
  test_providers.set(providers ? std::make_shared<const PrecheckProviders>(std::move(*providers)) : nullptr);
}

}  // namespace kestu::apply
