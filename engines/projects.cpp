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

  // Answers git gave while the walk ran count when they are about exactly
  // these candidates; git is asked about the other groups now.
  EarlyAnswers early;
  if (context.early_git.queue) early = context.early_git.queue->finish();
  GitVerdictMap verdicts;
  std::vector<GitJobItem> items;
  items.reserve(groups.size());
  for (auto& [group, relative] : groups) {
    if (const auto it = early.find(group);
        it != early.end() && git_roots.contains(group) && it->second.relative == relative) {
      verdicts.insert_or_assign(group, std::move(it->second.verdicts));
      continue;
    }
    items.emplace_back(group, std::move(relative));
  }
  for (auto& [group, answer] : git_status_job(git_roots, items)) verdicts.insert_or_assign(group, std::move(answer));

  auto result = inspect_project(context, verdicts, InspectMode::final_pass, std::nullopt);
  context.git_verdicts.with_locked([&](auto& stored) { stored = std::move(verdicts); });
  return result;
}

}  // namespace kestu::engines
