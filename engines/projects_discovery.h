// Project discovery: the scan walk's visitor. For every folder the walk lists
// it records projects and project groups, git evidence (index time, reflog,
// linked worktrees), languages, newest file times, very large files and
// rule-claimed files into the ProjectsContext; for every sub-folder it decides
// whether the walk enters it, measures it as a rule-claimed artefact, or
// leaves it alone.
//
// projects_context.h  the tables it fills
// projects.h          the pass that reads them after the walk
#pragma once

#include "engines/projects_context.h"
#include "scanner/walk.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::engines {

namespace fs = std::filesystem;

// Very large files: an allocated size of at least this many bytes.
inline constexpr std::uint64_t big_file_bytes = 100'000'000;
// Folders at this depth below a root (and deeper) are not entered by the scan walk.
inline constexpr unsigned max_walk_depth = 13;
// Only this much of the end of a reflog is read.
inline constexpr std::uint64_t reflog_tail_bytes = 262'144;

class ProjectDiscovery final : public scanner::WalkVisitor {
 public:
  // `context` must outlive the discovery.
  explicit ProjectDiscovery(ProjectsContext& context) : context_(context) {}

  // Records what the folder's entries tell (projects, git evidence, languages,
  // newest times, big files, claimed files). Reads a few small git files and
  // a reflog tail; every failure only drops the fact concerned. Any thread.
  void visit_folder_entries(const fs::path& folder, std::span<const scanner::EntrySummary> entries) override;

  // Enter, skip, or (when a rule claims the folder inside a project, after
  // recording it as a candidate) measure as an artefact. Any thread.
  scanner::Descent descend(const fs::path& folder, const fs::path& child, std::string_view name,
                           unsigned child_depth) override;

  // Stores the measured totals of an artefact folder and marks its group changed.
  void artefact_measured(const fs::path& child, const WalkTotals& totals) override;

  // When the context asks git early and the folder is a git repository
  // group's root with candidates, queues that group's question. Any thread.
  void folder_walked(const fs::path& folder) override;

 private:
  ProjectsContext& context_;
};

// The scan walk over `roots` with project discovery into `context`. Blocks
// until the walk is done. Any thread but a worker of another scanner pool.
scanner::WalkResult walk_projects(ProjectsContext& context, const std::vector<fs::path>& roots,
                                  scanner::ScanToken& token);

// The pieces discovery reads with; each gives none (or nothing) on any failure.

// A regular file (a final link not followed; a pipe or device is never
// opened for reading) of at most 4,096 bytes, whole, when it is valid UTF-8.
std::optional<std::string> read_small_text(const fs::path& path);

// `text` as a path (joined to `base` unless it starts with "/"), with "."
// dropped and each ".." removing the component before it, without touching
// the disk.
fs::path resolve_path(const fs::path& base, std::string_view text);

// The last component as text (invalid UTF-8 replaced); empty when there is none.
std::string file_name_text(const fs::path& path);

// The path with every link, "." and ".." resolved by the system.
std::optional<fs::path> canonical_path(const fs::path& path);

// The branch a git folder's HEAD names ("ref: refs/heads/<branch>"); none for
// a detached HEAD or any other ref.
std::optional<std::string> branch_of(const fs::path& git_folder);

// The git folder of a project folder: its ".git" folder, or the folder a
// ".git" file's "gitdir:" line names.
std::optional<fs::path> git_folder_of(const fs::path& project);

// The index time and the reflog (its last 256 KiB) of a git folder.
GitActivity read_git_activity(const fs::path& git_folder);

// The linked-worktree facts of a project folder that holds ".git".
std::optional<Checkout> read_checkout(const fs::path& project);

// Whether a never-touched pattern matches a path given by its components
// relative to the project.
bool never_pattern_matches(std::string_view pattern, std::span<const std::string> components);

}  // namespace kestu::engines
