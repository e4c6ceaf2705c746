// The git runner: finds the git program, runs it with a hard deadline, and
// answers for one repository which artefact candidates git tracks and which
// it ignores.
//
// `git_status_job` is what the projects engine calls after a walk: one
// check-ignore per repository, and one ls-files when some candidate is not
// settled by it, repositories in parallel.
#pragma once

#include "core/paths.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kestu::engines {

namespace fs = std::filesystem;

// The result of one git run.
struct GitOutput {
  std::int32_t code = 0;  // exit status 0-255; -1 when a signal ended git
  std::string output;     // everything git wrote to standard output (standard error is dropped)
};

// What git says about one repository's candidates (paths relative to it).
struct GitVerdicts {
  // The candidates that git tracks, or that hold a tracked file other than a
  // placeholder (".keep", ".gitkeep", ".gitignore"); in the order given.
  std::vector<std::string> tracked;
  // The candidates git ignores (the path itself or a probe file inside it);
  // sorted by bytes, no duplicates.
  std::vector<std::string> ignored;

  bool operator==(const GitVerdicts&) const = default;
};

// The name appended to a candidate to ask whether its contents are ignored.
inline constexpr std::string_view git_probe_name = "/.kestu-probe";

// How long one git run may take before it is killed.
inline constexpr std::chrono::milliseconds git_deadline{5000};

// The git program: the first of platform::git_program_candidates() that is a
// regular file (links followed). Resolved once per process on first use and
// remembered, also when none was found; concurrent first callers wait for the
// one resolving it. Any thread.
std::optional<fs::path> git_binary();

// Test hook: makes `git_binary` answer `git` from now on (none: no git).
void set_git_binary_for_testing(std::optional<fs::path> git);

// Runs `git -C repo -c core.fsmonitor=false -c core.quotepath=false args...`,
// never through a shell, with the program's environment minus every GIT_*
// variable plus GIT_OPTIONAL_LOCKS=0, GIT_TERMINAL_PROMPT=0 and LC_ALL=C;
// standard input is `input` (written from a thread of its own) or the null
// device; standard error goes to the null device.
//
// Returns the exit code and standard output; none when git cannot be started,
// reading its output fails, or it has not ended `deadline` after it started
// (then git and its process group are killed and reaped). Writes the input
// and reads the output on the calling thread, which it blocks; SIGPIPE is
// blocked on it meanwhile. Any thread.
std::optional<GitOutput> run_git(const fs::path& git, const fs::path& repo, const std::vector<std::string>& args,
                                 const std::optional<std::string>& input = std::nullopt,
                                 std::chrono::milliseconds deadline = git_deadline);

// The verdicts for repository `repo` and its candidates `relative` (paths
// relative to it as bytes, "/"-separated). Both lists are empty for no
// candidates; none when there is no git or a git run fails. Runs git
// check-ignore, then git ls-files only for the candidates check-ignore did not
// name itself (those it names hold no tracked file). The texts of the
// verdicts are the candidates' bytes with invalid UTF-8 replaced. Blocks.
std::optional<GitVerdicts> git_verdicts(const fs::path& repo, const std::vector<std::string>& relative);

using GitRoots = std::set<fs::path, core::PathLess>;
using GitJobItem = std::pair<fs::path, std::vector<std::string>>;
using GitJobResult = std::pair<fs::path, std::optional<GitVerdicts>>;

// `git_verdicts` for every item whose repository is one of `git_roots` (the
// others are dropped), in parallel on the calling thread's data-parallel pool
// (the global one outside any pool), results in the items' order. Blocks.
std::vector<GitJobResult> git_status_job(const GitRoots& git_roots, const std::vector<GitJobItem>& items);

}  // namespace kestu::engines
