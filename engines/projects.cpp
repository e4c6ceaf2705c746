#include "engines/projects.h"

#include "engines/git.h"

#include <map>
#include <string>
#include <utility>

namespace kestu::engines {

std::vector<scanner::ScanItem> inspect_projects(ProjectsContext& context) {
  // Every group's candidates, relative to the group root. Git is asked with the
  // paths' own bytes, so names that are not UTF-8 are still found.
  PathMap<std::vector<std::string>> groups = context.candidates.with_locked([](const auto& candidates) {
    PathMap<std::vector<std::string>> by_group;
    for (const auto& [path, candidate] : candidates) {
      by_group[candidate.group_key].push_back(relative_path_bytes(candidate.group_key, candidate.path));
    }
    return by_group;
  });

  const GitRoots git_roots = context.projects.read([](const auto& projects) {
    GitRoots roots;
    for (const auto& [path, record] : projects) {
      if (record->has_git && core::path_equal(record->group_key, record->path)) roots.insert(record->path);
    }
    return roots;
  });

  std::vector<GitJobItem> items;
  items.reserve(groups.size());
  for (auto& [group, relative] : groups) items.emplace_back(group, std::move(relative));
  GitVerdictMap verdicts;
  for (auto& [group, answer] : git_status_job(git_roots, items)) verdicts.insert_or_assign(group, std::move(answer));

  auto result = inspect_project(context, verdicts, InspectMode::final_pass, std::nullopt);
  context.git_verdicts.with_locked([&](auto& stored) { stored = std::move(verdicts); });
  return result;
}

}  // namespace kestu::engines
