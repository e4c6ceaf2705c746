/*
 * Recognises projects during a folder walk and records what it learns about them in a shared
 * ProjectsContext. Visiting a folder's entries settles whether it is a project and which group it
 * belongs to, then files its sizes, times, languages and claimed files under that group. The
 * choice to enter, skip or claim a child folder looks up those records, so a folder must be
 * visited before its children are considered. Measured totals are added later to candidates
 * already stored, and a finished git group root may hand its candidates to the early git queue.
 * The free functions read git's own files directly and return nothing when a file is absent or
 * malformed.
 */
#include "engines/projects_discovery.h"

#include "core/files.h"

#include "activity/activity.h"
#include "core/paths.h"
#include "core/text.h"
#include "rules/names.h"
#include "rules/rule_index.h"
#include "rules/stacks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>

namespace kestu::engines {

namespace {

// The limit passed when reading git's one-line files, such as HEAD, commondir and a ".git" file.
constexpr std::size_t small_file_bytes = 4096;

// Kind tags that do not make a folder inside a project a project of its own.
constexpr std::array<std::string_view, 14> weak_kind_tags = {"make",   "docker", "compose",   "nix",        "jupyter",
                                                             "conan",  "vcpkg",  "autotools", "typescript", "prettier",
                                                             "eslint", "biome",  "ruff",      "mypy"};

// Folders inside a project that are not entered unless a rule claims them.
constexpr std::array<std::string_view, 40> heavy_folder_names = {".hg",
                                                                 ".svn",
                                                                 "Pods",
                                                                 "venv",
                                                                 "dist",
                                                                 "deps",
                                                                 "Temp",
                                                                 ".tox",
                                                                 ".nox",
                                                                 ".git",
                                                                 ".venv",
                                                                 "build",
                                                                 ".next",
                                                                 ".nuxt",
                                                                 ".yarn",
                                                                 "vendor",
                                                                 "target",
                                                                 ".turbo",
                                                                 "_build",
                                                                 ".build",
                                                                 ".cache",
                                                                 ".gradle",
                                                                 ".output",
                                                                 "Library",
                                                                 "Binaries",
                                                                 "coverage",
                                                                 ".dart_tool",
                                                                 ".terraform",
                                                                 "DerivedData",
                                                                 ".svelte-kit",
                                                                 ".stack-work",
                                                                 ".pnpm-store",
                                                                 "__pycache__",
                                                                 "node_modules",
                                                                 "Intermediate",
                                                                 "dist-newstyle",
                                                                 "jspm_packages",
                                                                 "site-packages",
                                                                 "bower_components",
                                                                 "DerivedDataCache"};

// Dependency folders, not entered outside any project.
constexpr std::array<std::string_view, 9> dependency_folder_names = {
    "Pods",         "venv",          ".venv",         "vendor",          ".pnpm-store",
    "node_modules", "jspm_packages", "site-packages", "bower_components"};

// Bundles, not entered outside any project.
constexpr std::array<std::string_view, 6> bundle_endings = {".app", ".pvm",       ".vmwarevm",
                                                            ".utm", ".fcpbundle", ".photoslibrary"};

// Whole names are compared, with case: "venv" is listed but "Venv" is not. The arrays carry their
// length in their type, so a new name needs a higher count, and a count set too high leaves empty
// names at the end.
template <std::size_t N>
bool listed_in(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The result is a view into `text`, which must outlive it. For "  ab \n" the first kept index is 2
// and the last is 3, giving two characters; text made only of blanks gives an empty view.
std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Opens a file for reading only when it is a regular file: a final link is
// not followed, and the open never waits (a named pipe would block a plain
// open until a writer comes). Returns the descriptor and the file's status.
std::optional<std::pair<int, struct stat>> open_regular(const fs::path& path, bool follow_links) {
  // O_NONBLOCK is what keeps a named pipe from stalling the walk, and O_NOFOLLOW makes the open
  // fail on a final link. On success the caller owns the descriptor and must close it.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (!follow_links) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The type is checked on the open descriptor, not on the path, so the file checked is the file
  // read even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return std::make_pair(fd, st);
}

// Reads from `fd` at `offset` to the end, at most `limit` bytes; none on a
// read error.
std::optional<std::string> read_from(int fd, off_t offset, std::size_t limit) {
  std::string bytes;
  std::array<char, 65536> buf;
  while (bytes.size() < limit) {
    // A short read only means another turn of the loop. With a limit of 100000 the first request
    // is for 65536 bytes and, if that is filled, the next is for 34464.
    const std::size_t want = std::min(buf.size(), limit - bytes.size());
    const ssize_t n = ::pread(fd, buf.data(), want, offset + static_cast<off_t>(bytes.size()));
    if (n < 0) {
      // A signal may interrupt the read before any byte arrives; that is no error, and the same
      // offset is tried again.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf.data(), static_cast<std::size_t>(n));
  }
  return bytes;
}

// A small regular file's bytes, whatever they are (a final link not followed).
std::optional<std::string> read_small_bytes(const fs::path& path) {
  return core::read_regular_file(path, small_file_bytes);
}

// Looks at the path itself, so a link to a folder does not count as a folder.
bool lstat_is(const fs::path& path, mode_t type) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// Follows links, so a link to a folder does count, unlike in lstat_is.
bool stat_is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A dangling link still exists by this test.
bool lstat_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The text after "gitdir:" of a ".git" file's trimmed content.
std::optional<std::string_view> gitdir_line(std::string_view content) {
  // The result points into the caller's content, which must stay alive while it is used. "gitdir:
  // ../r/.git\n" gives "../r/.git"; 7 is the length of the prefix.
  content = trim_blanks(content);
  if (!content.starts_with("gitdir:")) return std::nullopt;
  return trim_blanks(content.substr(7));
}

// Also true for a folder without tags, because all_of holds on an empty range, so the caller tests
// for that separately. One tag outside the list is enough to make it false.
bool has_weak_tags_only(const rules::ProjectKinds& kinds) {
  return std::all_of(kinds.kinds.begin(), kinds.kinds.end(),
                     [](const std::string& tag) { return listed_in(weak_kind_tags, tag); });
}

bool is_creative(const rules::ProjectKinds& kinds) {
  if (!kinds.detection) return false;
  return std::any_of(kinds.detection->stacks.begin(), kinds.detection->stacks.end(),
                     [](const auto& stack) { return stack.kind == rules::StackKind::Creative; });
}

// The set holds a group once however often it is marked. Callers mark after storing the facts, so
// whoever takes the group finds them in place.
void mark_changed(ProjectsContext& context, const fs::path& group) {
  context.changed_groups.with_locked([&](PathSet& set) { set.insert(group); });
}

// The components of `path` below `root` as text; none when it is not below.
std::optional<std::vector<std::string>> discovery_components_below(const fs::path& root, const fs::path& path) {
  if (!core::path_starts_with(path, root)) return std::nullopt;
  const auto root_parts = core::path_components(root.native());
  const auto parts = core::path_components(path.native());
  std::vector<std::string> texts;
  // Skipping as many components as the root has leaves the part below it: root /p and path /p/a/b
  // give "a" and "b".
  for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
    if (auto text = core::component_text(fs::path(std::string(parts[i])))) texts.push_back(std::move(*text));
  }
  return texts;
}

}  // namespace

// Text that is not valid UTF-8 is treated like an unreadable file, so callers have one failure
// case to handle.
std::optional<std::string> read_small_text(const fs::path& path) {
  auto bytes = read_small_bytes(path);
  if (!bytes || !core::is_utf8(*bytes)) return std::nullopt;
  return bytes;
}

// Works on the text alone and never asks the disk, so links are not resolved and the target need
// not exist. Base /r/.git/worktrees/w with "../.." drops two components and gives /r/.git.
fs::path resolve_path(const fs::path& base, std::string_view text) {
  const fs::path joined = text.starts_with('/') ? fs::path(text) : base / fs::path(text);
  std::vector<fs::path> parts;
  for (const auto& part : joined) {
    const auto& native = part.native();
    if (native.empty() || native == ".") continue;
    if (native == "..") {
      // ".." at the root stays at the root, as the kernel does it, instead of removing the "/".
      if (!parts.empty() && parts.back().native() != "/") parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  fs::path out;
  for (const auto& part : parts) out /= part;
  return out;
}

std::string file_name_text(const fs::path& path) {
  const auto parts = core::path_components(path.native());
  if (parts.empty()) return {};
  return core::component_text(fs::path(std::string(parts.back()))).value_or(std::string());
}

// Links are resolved, which requires the path to exist; the error code form keeps a vanished
// folder from throwing.
std::optional<fs::path> canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

// "ref: refs/heads/feature/x" gives "feature/x", slashes included. A detached HEAD holds a commit
// id without "ref:", so it has no branch.
std::optional<std::string> branch_of(const fs::path& git_folder) {
  const auto head = read_small_text(git_folder / "HEAD");
  if (!head) return std::nullopt;
  std::string_view text = trim_blanks(*head);
  if (!text.starts_with("ref:")) return std::nullopt;
  text = trim_blanks(text.substr(4));
  constexpr std::string_view heads = "refs/heads/";
  if (!text.starts_with(heads) || text.size() <= heads.size()) return std::nullopt;
  return std::string(text.substr(heads.size()));
}

// Handles both a ".git" folder and a ".git" file that points elsewhere. A ".git" that is itself a
// link is neither under lstat and gives nothing.
std::optional<fs::path> git_folder_of(const fs::path& project) {
  const fs::path dot_git = project / ".git";
  struct stat st {};
  if (::lstat(dot_git.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return dot_git;
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  // Raw bytes are read here, not checked text, so a git folder whose path is not valid UTF-8 can
  // still be found.
  const auto content = read_small_bytes(dot_git);
  if (!content) return std::nullopt;
  const auto target = gitdir_line(*content);
  if (!target) return std::nullopt;
  fs::path folder = target->starts_with('/') ? fs::path(*target) : project / fs::path(*target);
  if (!stat_is_folder(folder)) return std::nullopt;
  return folder;
}

// Two sources are read independently: the time of the index file and the end of the HEAD reflog.
// If either is unreadable, its part stays empty and the other is still returned.
GitActivity read_git_activity(const fs::path& git_folder) {
  GitActivity activity;
  struct stat st {};
  if (::stat((git_folder / "index").c_str(), &st) == 0 && st.st_mtime >= 0) activity.index_time = st.st_mtime;

  std::string tail;
  if (auto opened = open_regular(git_folder / "logs/HEAD", false)) {
    const auto [fd, log_st] = *opened;
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(log_st.st_size, 0));
    // Only the end of a long log is read: a file 100 bytes longer than the tail starts at offset
    // 100. That may fall inside a line or a multi-byte character, so the text is turned into valid
    // UTF-8 before it is parsed.
    const off_t start = size > reflog_tail_bytes ? static_cast<off_t>(size - reflog_tail_bytes) : 0;
    tail = read_from(fd, start, reflog_tail_bytes).value_or(std::string());
    ::close(fd);
  }
  const std::string text = core::lossy_utf8(tail);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without a final newline the rest becomes empty, which ends the loop after the last line.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto entry = activity::parse_reflog_line(line)) {
      activity.reflog_times.push_back(entry->time);
      activity.reflog_days.push_back(*entry);
      // The newest time is found by comparison, so it does not depend on the entries being in time
      // order.
      if (!activity.newest_reflog || entry->time > *activity.newest_reflog) activity.newest_reflog = entry->time;
    }
  }
  return activity;
}

// Describes a checkout that shares its repository with others: a linked worktree, or a main
// checkout with a live worktree. An ordinary repository without worktrees gives nothing.
std::optional<Checkout> read_checkout(const fs::path& project) {
  const fs::path dot_git = project / ".git";
  struct stat st {};
  if (::lstat(dot_git.c_str(), &st) != 0) return std::nullopt;

  if (S_ISREG(st.st_mode)) {
    // A linked worktree: .git names its folder in the main repository's worktrees.
    const auto content = read_small_text(dot_git);
    if (!content) return std::nullopt;
    const auto target = gitdir_line(*content);
    if (!target) return std::nullopt;
    const fs::path worktree_git = resolve_path(project, *target);
    if (!lstat_is(worktree_git, S_IFDIR)) return std::nullopt;
    const auto commondir = read_small_text(worktree_git / "commondir");
    if (!commondir) return std::nullopt;
    // commondir is usually relative to the worktree's git folder: from /r/.git/worktrees/w,
    // "../.." leads to /r/.git.
    const fs::path common = resolve_path(worktree_git, trim_blanks(*commondir));
    if (!stat_is_folder(common)) return std::nullopt;
    fs::path repo = common;
    // A common folder named ".git" belongs to a main checkout, so its parent is the repository:
    // /r/.git gives /r. Any other name, as with a bare repository, is taken as the repository
    // itself.
    if (file_name_text(common) == ".git") {
      repo = common.parent_path();
      if (repo.empty() || core::path_equal(repo, common)) return std::nullopt;
    }
    Checkout checkout;
    checkout.repoName = file_name_text(repo);
    // A bare repository "tool.git" is shown as "tool". The length test keeps a name that is just
    // ".git" from becoming empty.
    if (checkout.repoName.size() > 4 && checkout.repoName.ends_with(".git"))
      checkout.repoName.resize(checkout.repoName.size() - 4);
    auto canonical = canonical_path(repo);
    if (!canonical) return std::nullopt;
    // The canonical path lets a worktree and its main checkout agree on one repository even when
    // they were reached through different links; repoPath keeps the form before links are
    // resolved.
    checkout.repo = std::move(*canonical);
    checkout.repoPath = repo;
    checkout.branch = branch_of(worktree_git);
    checkout.linked = true;
    return checkout;
  }

  if (S_ISDIR(st.st_mode)) {
    // A main checkout counts when one of its linked worktrees still exists.
    std::error_code ec;
    // A repository that never had a worktree usually lacks this folder, and the error then ends
    // the search.
    fs::directory_iterator it(dot_git / "worktrees", ec);
    if (ec) return std::nullopt;
    std::size_t live = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path entry = it->path();
      if (!lstat_is(entry, S_IFDIR)) continue;
      const auto gitdir = read_small_text(entry / "gitdir");
      if (!gitdir) continue;
      // Each entry's gitdir file names the ".git" file of its worktree. Entries left behind after
      // a worktree was deleted point at nothing and are not counted.
      if (lstat_exists(resolve_path(entry, trim_blanks(*gitdir)))) ++live;
    }
    if (live == 0) return std::nullopt;
    auto canonical = canonical_path(project);
    if (!canonical) return std::nullopt;
    Checkout checkout;
    checkout.repo = std::move(*canonical);
    checkout.repoPath = project;
    checkout.repoName = file_name_text(project);
    checkout.branch = branch_of(dot_git);
    checkout.linked = false;
    return checkout;
  }
  return std::nullopt;
}

bool never_pattern_matches(std::string_view pattern, std::span<const std::string> components) {
  // Must be noted before the trailing slashes are stripped, since "build/" and "build" are matched
  // differently.
  const bool folder_only = pattern.ends_with('/');
  std::string_view q = pattern;
  while (q.ends_with('/')) q.remove_suffix(1);
  auto any_component = [&](std::string_view p) {
    return std::any_of(components.begin(), components.end(),
                       [&](const std::string& c) { return rules::glob_match(p, c); });
  };
  if (q.starts_with("**/")) return any_component(q.substr(3));
  if (q.find('/') != std::string_view::npos) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    for (;;) {
      const auto slash = q.find('/', start);
      segments.push_back(q.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    if (components.size() < segments.size()) return false;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (!rules::glob_match(segments[i], components[i])) return false;
    }
    return true;
  }
  // "build/" covers build/x but not src/build/x.
  if (folder_only) return !components.empty() && rules::glob_match(q, components.front());
  return any_component(q);
}

// Settles the folder's project first, because the big-file filter, the group totals and the file
// rules below all depend on it. Language totals and the big-file list are added to, not replaced,
// so visiting a folder twice in one context would count it twice.
void ProjectDiscovery::visit_folder_entries(const fs::path& folder, std::span<const scanner::EntrySummary> entries) {
  ProjectsContext& c = context_;
  std::vector<std::string> names;
  names.reserve(entries.size());
  // Names that are not valid UTF-8 are left out, so `names` can be shorter than `entries` and
  // their indexes do not correspond.
  for (const auto& entry : entries) {
    if (core::is_utf8(entry.name)) names.emplace_back(entry.name);
  }

  const fs::path parent = folder.parent_path();
  // The parent of "/" is "/" itself, so the comparison keeps the root from being its own parent.
  const bool has_parent = !parent.empty() && parent.native() != folder.native();
  ProjectRecordPtr enclosing = has_parent ? enclosing_project(c, parent) : nullptr;

  // Is the folder a project, and of which group?
  ProjectRecordPtr project;
  // A scan root is never recorded as a project here, even with a ".git" inside.
  if (!c.roots.contains(folder)) {
    const bool has_git = std::find(names.begin(), names.end(), ".git") != names.end();
    rules::ProjectKinds kinds = rules::project_kinds(folder, names);
    std::optional<fs::path> group;
    // Inside project /p, a folder with its own ".git" starts a new group. One without it but with
    // a strong tag becomes a sub-project in the group of /p, and one with only the "make" tag gets
    // no record and counts as part of /p.
    if (enclosing && !has_git) {
      if (!kinds.kinds.empty() && !has_weak_tags_only(kinds)) {
        // A creative sub-project forms its own group. When the folder has no detection of its own,
        // the enclosing project's decides.
        const bool creative = kinds.detection ? is_creative(kinds) : is_creative(enclosing->kinds);
        group = creative ? folder : enclosing->group_key;
      }
    } else if (has_git || !kinds.kinds.empty()) {
      group = folder;
    }

    if (group && core::path_equal(*group, folder)) {
      // A group root: its git evidence and checkout facts.
      std::optional<GitActivity> activity;
      if (auto git_folder = git_folder_of(folder)) activity = read_git_activity(*git_folder);
      std::optional<Checkout> checkout;
      if (has_git) checkout = read_checkout(folder);
      // A missing result is stored as well, so an older fact for this folder does not survive.
      // Both tables are filled before the record is published below, so a reader who finds the
      // record finds its git facts.
      c.git_activity.with_locked([&](auto& table) { table.insert_or_assign(folder, std::move(activity)); });
      c.checkouts.with_locked([&](auto& table) { table.insert_or_assign(folder, std::move(checkout)); });
    }
    if (group) {
      auto record = std::make_shared<ProjectRecord>();
      record->path = folder;
      record->group_key = std::move(*group);
      record->kinds = std::move(kinds);
      record->has_git = has_git;
      project = record;
      c.projects.write([&](auto& table) { table.insert_or_assign(folder, project); });
    }
  }
  // A folder without a record of its own works for the project around it, and its files are
  // counted there.
  if (!project) project = enclosing;

  // Very large files, unless the project's never-touched patterns cover them.
  std::vector<BigFileCandidate> big;
  for (const auto& entry : entries) {
    if (!entry.is_file || entry.allocated < big_file_bytes) continue;
    const fs::path path = folder / fs::path(std::string(entry.name));
    // A "never" pattern such as "assets/" in project /p hides /p/assets/x.iso from the list of big
    // files. Files outside any project have no patterns and are listed on size alone.
    if (project && project->kinds.detection && !project->kinds.detection->never.empty()) {
      if (auto components = discovery_components_below(project->path, path)) {
        const auto& never = project->kinds.detection->never;
        if (std::any_of(never.begin(), never.end(),
                        [&](const std::string& p) { return never_pattern_matches(p, *components); })) {
          continue;
        }
      }
    }
    big.push_back({path, entry.allocated, entry.modified});
  }
  if (!big.empty()) {
    c.big_files.with_locked([&](auto& list) { list.insert(list.end(), big.begin(), big.end()); });
  }

  // From here on every fact is kept per group or needs the project's kinds, so a folder outside
  // any project is done.
  if (!project) return;
  const fs::path& group = project->group_key;
  bool changed = false;

  // Source bytes per language.
  std::map<std::size_t, std::uint64_t> languages;
  for (const auto& entry : entries) {
    if (!entry.is_file || !core::is_utf8(entry.name)) continue;
    if (auto language = rules::language_of_file(entry.name)) languages[*language] += entry.allocated;
  }
  if (!languages.empty()) {
    // The folder's sums are built first and merged under one short lock. They go to the group, so
    // a sub-project's sources count for its top project.
    c.languages.with_locked([&](auto& table) {
      auto& counts = table[group];
      for (const auto& [language, bytes] : languages) counts[language] += bytes;
    });
  }

  // The newest file time of the group.
  std::optional<std::int64_t> newest;
  for (const auto& entry : entries) {
    if (entry.is_file && (!newest || entry.modified > *newest)) newest = entry.modified;
  }
  if (newest) {
    c.newest_files.with_locked([&](auto& table) {
      // try_emplace inserts only for a new group; otherwise the time may only rise. With 200
      // stored, a folder whose newest file is 150 changes nothing and does not mark the group.
      auto [it, inserted] = table.try_emplace(group, *newest);
      if (inserted) {
        changed = true;
      } else if (it->second < *newest) {
        it->second = *newest;
        changed = true;
      }
    });
  }

  // Files a rule claims.
  std::vector<ArtefactCandidate> claimed;
  // `match` refers to `names` and `folder` without owning them, so both must live until the loop
  // below ends.
  const rules::MatchContext match{.parent = folder, .siblings = names, .folder = nullptr};
  for (const auto& entry : entries) {
    if (!entry.is_file || !core::is_utf8(entry.name)) continue;
    const rules::Rule* rule = rules::match_file_rule(c.rules, project->kinds.kinds, entry.name, entry.allocated, match);
    if (rule == nullptr) continue;
    ArtefactCandidate candidate;
    candidate.path = folder / fs::path(std::string(entry.name));
    candidate.project_path = project->path;
    candidate.group_key = group;
    candidate.rule = rule;
    candidate.file_bytes = entry.allocated;
    candidate.is_file = true;
    claimed.push_back(std::move(candidate));
  }
  if (!claimed.empty()) {
    c.candidates.with_locked([&](auto& table) {
      for (auto& candidate : claimed) {
        // The key is copied out first, because moving the candidate would take its path along.
        fs::path key = candidate.path;
        table.insert_or_assign(std::move(key), std::move(candidate));
      }
    });
    changed = true;
  }

  if (changed) mark_changed(c, group);
}

// Chooses what happens to one child folder: enter it, skip it, or store it as a candidate and
// report it as an artefact.
scanner::Descent ProjectDiscovery::descend(const fs::path& folder, const fs::path& child, std::string_view name,
                                           unsigned child_depth) {
  using scanner::Descent;
  // The name rules work on text, so a folder whose name is not valid UTF-8 is simply entered.
  if (!core::is_utf8(name)) return Descent::enter;
  if (name == ".git") return Descent::skip;
  // Applies only directly below the home folder; a hidden folder deeper down is judged by the
  // tests that follow.
  if (core::path_equal(folder, context_.home) && rules::is_hidden_or_library(name)) return Descent::skip;

  if (ProjectRecordPtr project = enclosing_project(context_, folder)) {
    const std::string rel = relative_path_text(project->path, child);
    const rules::MatchContext match{.parent = folder, .siblings = {}, .folder = &child};
    // Rules are asked before the heavy names and the depth limit. A claimed node_modules therefore
    // becomes a candidate, while an unclaimed one is skipped by name.
    if (const rules::Rule* rule = rules::match_folder_rule(context_.rules, project->kinds.kinds, rel, name, match)) {
      ArtefactCandidate candidate;
      candidate.path = child;
      candidate.project_path = project->path;
      candidate.group_key = project->group_key;
      candidate.rule = rule;
      // The candidate has to be in the table before its totals arrive, as artefact_measured only
      // updates entries it finds.
      context_.candidates.with_locked([&](auto& table) { table.insert_or_assign(child, std::move(candidate)); });
      return Descent::artefact;
    }
    if (listed_in(heavy_folder_names, name) || child_depth >= max_walk_depth) return Descent::skip;
    return Descent::enter;
  }

  if (child_depth >= max_walk_depth) return Descent::skip;
  // Outside a project the shorter list applies: a plain "build" folder is entered, because
  // projects may lie below it, but "node_modules" is not.
  if (listed_in(dependency_folder_names, name)) return Descent::skip;
  if (std::any_of(bundle_endings.begin(), bundle_endings.end(),
                  [&](std::string_view ending) { return name.ends_with(ending); })) {
    return Descent::skip;
  }
  return Descent::enter;
}

// Totals for a folder no longer in the table are dropped. The group is copied out and marked after
// the candidates lock is released, so the two locks are not held together.
void ProjectDiscovery::artefact_measured(const fs::path& child, const WalkTotals& totals) {
  const auto group = context_.candidates.with_locked([&](auto& table) -> std::optional<fs::path> {
    auto it = table.find(child);
    if (it == table.end()) return std::nullopt;
    it->second.measured = totals;
    return it->second.group_key;
  });
  if (group) mark_changed(context_, *group);
}

// Hands a git group's candidates to the early queue as soon as its folder is finished, and does
// nothing when the context has no queue.
void ProjectDiscovery::folder_walked(const fs::path& folder) {
  const auto& queue = context_.early_git.queue;
  if (!queue) return;
  // A sub-project fails this test because its group is another folder; its candidates go out with
  // those of the group root.
  const bool git_root = context_.projects.read([&](const auto& table) {
    const auto it = table.find(folder);
    return it != table.end() && it->second->has_git && core::path_equal(it->second->group_key, it->second->path);
  });
  if (!git_root) return;
  // The group's candidates in table order, as the pass after the walk lists
  // them; they all lie below the group's folder, which sorts them together.
  std::vector<std::string> relative = context_.candidates.with_locked([&](const auto& table) {
    std::vector<std::string> out;
    for_each_below(table, folder, [&](const fs::path&, const ArtefactCandidate& candidate) {
      // A nested repository such as /p/lib is its own group, so its candidates are left out when
      // /p is finished. Byte paths are used because replaced characters would no longer name the
      // file on disk.
      if (core::path_equal(candidate.group_key, folder)) out.push_back(relative_path_bytes(folder, candidate.path));
    });
    return out;
  });
  if (!relative.empty()) queue->ask(folder, std::move(relative));
}

// What is found stays in `context`; the return value only reports on the walk. `roots` may differ
// from the context's own scan roots: a walk of /home/u/new alone can record that folder as a
// project, because only folders in the context's roots are barred from it.
scanner::WalkResult walk_projects(ProjectsContext& context, const std::vector<fs::path>& roots,
                                  scanner::ScanToken& token) {
  ProjectDiscovery discovery(context);
  return scanner::walk_scan_roots(discovery, roots, token);
}

}  // namespace kestu::engines
