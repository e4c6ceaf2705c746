#include "engines/projects.h"

namespace kestu::engines {

// The groups and their items are not made yet: no project group is reported.
std::vector<scanner::ScanItem> inspect_project(ProjectsContext&, const std::optional<GitVerdictMap>&, InspectMode,
                                               const std::optional<PathSet>&) {
  return {};
}

}  // namespace kestu::engines
