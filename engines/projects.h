// The projects engine: one finding group per project group, from what the
// scan walk's project discovery recorded.
//
// projects_context.h    ProjectsContext and its tables, the lookups on them
// projects_discovery.h  the walk's visitor that fills the tables
// git.h                 the git runner and the tracked / ignored verdicts
// git_early.h           git asked about a repository while the walk goes on
// projects.h            the pass after the walk (this file)
// inspect.h            the groups and their items (activity_levels.h,
//                      artefacts.h, stack_summary.h)
//
// Data flows: walk_projects fills the context (and, when the context has an
// early git queue, queues each git repository group's question as soon as its
// folder is walked); the scan service calls inspect_project in provisional mode
// for changed groups while the walk runs, then inspect_projects, which takes
// the early answers that still fit, asks git about the other groups and makes
// the final groups.
#pragma once

#include "engines/projects_context.h"
#include "scanner/items.h"

#include <optional>
#include <vector>

namespace kestu::engines {

enum class InspectMode {
  final_pass,   // with the git verdicts of a full pass
  provisional,  // while the walk runs: no verdicts, only fully measured groups
};

// The finding groups of the context's project groups, largest first, then by
// name. `verdicts` is the git verdict map (none in provisional mode);
// `only_groups`, when given, limits the groups. Takes the context's locks one
// at a time; reads small files (icons, lockfiles) without holding any. Any
// thread.
std::vector<scanner::ScanItem> inspect_project(ProjectsContext& context, const std::optional<GitVerdictMap>& verdicts,
                                               InspectMode mode, const std::optional<PathSet>& only_groups);

// The final pass after a walk: asks git, once per git repository group and
// all groups in parallel (on the calling thread's data-parallel pool, or the
// global one), which candidates are tracked or ignored; makes the groups with
// those verdicts; then stores the verdicts as the context's `git_verdicts`.
// Blocks for the git runs (each at most 5 s). Any thread.
std::vector<scanner::ScanItem> inspect_projects(ProjectsContext& context);

}  // namespace kestu::engines
