// The items of a project group: one per artefact candidate, with its size,
// its risk (the rule's, raised by a missing lockfile, the git state, recent
// work), the reasons shown with it, and the command that restores it.
//
// `judge_artefact` is the pure decision over facts the caller gathered;
// `find_lockfile` and `deciding_js_manager` gather the facts that need the
// file system or the group's records; `artefact_item` puts them together.
#pragma once

#include "engines/projects_context.h"
#include "rules/kinds.h"
#include "rules/records.h"
#include "scanner/items.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::engines {

// What git says about one candidate.
enum class GitState {
  no_repo,      // the group root holds no ".git"
  unreadable,   // git status could not be read
  tracked,      // committed
  ignored,      // ignored by git
  untracked,    // neither tracked nor ignored
  provisional,  // not asked yet (the walk is still running)
};

struct ArtefactFacts {
  const rules::Rule* rule = nullptr;
  // The first lockfile of the rule's list found from the candidate's folder
  // up to the group folder; only read when the rule names lockfiles.
  std::optional<std::string> lockfile;
  GitState git = GitState::no_repo;
  bool recent = false;     // the group was worked on recently
  std::uint32_t days = 0;  // days since the group was last worked on
  std::uint64_t bytes = 0;
  std::uint64_t shared = 0;  // bytes shared through hard links (not counted in `bytes`)
  std::optional<rules::JsPackageManager> js_manager;
  std::optional<rules::PythonInstaller> python_installer;
};

struct ArtefactVerdict {
  rules::Risk risk = rules::Risk::Safe;
  std::vector<std::string> reasons;  // at most 4
  std::optional<std::string> restore;
};

// The risk, reasons and restore command of one candidate. Pure.
ArtefactVerdict judge_artefact(const ArtefactFacts& facts);

// The restore text with "{install}", "{run}" and "{py_install}" expanded for
// the project's package manager and installer. Pure.
std::string expand_restore(std::string_view text, std::optional<rules::JsPackageManager> js_manager,
                           std::optional<rules::PythonInstaller> python_installer);

// True when the word names a tool a restore command may start with. Pure.
bool is_known_restore_tool(std::string_view word);

// Puts the notes after the first reason, drops each reason equal to the one
// before it, keeps the first 4. Pure.
std::vector<std::string> merge_reasons(std::vector<std::string> reasons, const std::vector<std::string>& notes);

// "<size> shared via hard links: not freed" when more than a quarter of the
// measured total is shared; none otherwise. Pure.
std::optional<std::string> hard_link_note(std::uint64_t bytes, std::uint64_t shared);

// "~/<rest>" for a path below `home` ("~/" for home itself); the whole path as
// text otherwise. Pure.
std::string tilde_path_text(const fs::path& path, const fs::path& home);

// The first of `names` that exists (links followed) in the candidate's parent
// folder or a folder above it up to the group folder. Reads the file system.
std::optional<std::string> find_lockfile(const fs::path& candidate, const fs::path& group_key,
                                         std::span<const std::string> names);

// The package manager that decides "{install}" and "{run}": the first project
// record from the candidate's project folder up to the group folder whose
// manager is npm with a lockfile, pnpm, yarn or bun; else the candidate's own
// project's. Pure.
std::optional<rules::JsPackageManager> deciding_js_manager(const fs::path& project_path, const fs::path& group_key,
                                                           const PathMap<ProjectRecordPtr>& records,
                                                           const ProjectRecord& own);

// The git state of a candidate: from the group root's ".git", the verdict
// state (none: provisional; a null verdict: unreadable) and its relative path.
GitState git_state_of(bool root_has_git, bool provisional, const GitVerdicts* verdicts, std::string_view rel);

// One group's candidate as an item. `records` are the group's project
// records by path; `root` is the group root's. Reads lockfiles.
scanner::ScanSubItem artefact_item(const ArtefactCandidate& candidate, const ProjectRecord& root,
                                   const PathMap<ProjectRecordPtr>& records, bool provisional,
                                   const GitVerdicts* verdicts, bool recent, std::uint32_t days, const fs::path& home);

}  // namespace kestu::engines
