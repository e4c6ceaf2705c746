#include "engines/projects_context.h"

#include "core/text.h"
#include "rules/catalogue.h"

#include <algorithm>
#include <utility>

namespace kestu::engines {

namespace {

// The components of `path` after those of `root`; none when the path is not
// strictly below the root.
std::optional<std::vector<std::string_view>> components_below(const fs::path& root, const fs::path& path) {
  const auto root_parts = core::path_components(root.native());
  auto parts = core::path_components(path.native());
  if (parts.size() <= root_parts.size() || !std::equal(root_parts.begin(), root_parts.end(), parts.begin())) {
    return std::nullopt;
  }
  parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()));
  return parts;
}

template <class Convert>
std::string join_below(const fs::path& root, const fs::path& path, Convert convert) {
  const auto parts = components_below(root, path);
  if (!parts) return {};
  std::string joined;
  for (auto part : *parts) {
    if (!joined.empty()) joined += '/';
    joined += convert(part);
  }
  return joined;
}

}  // namespace

std::unique_ptr<ProjectsContext> new_projects_context(fs::path home, PathSet roots) {
  auto context = std::make_unique<ProjectsContext>();
  context->home = std::move(home);
  context->roots = std::move(roots);
  context->rules = rules::project_rules();
  return context;
}

ProjectRecordPtr enclosing_project(const ProjectsContext& context, const fs::path& path) {
  return context.projects.read([&](const PathMap<ProjectRecordPtr>& projects) -> ProjectRecordPtr {
    fs::path current = path;
    for (;;) {
      if (auto it = projects.find(current); it != projects.end()) return it->second;
      if (context.roots.contains(current)) return nullptr;
      fs::path parent = current.parent_path();
      if (parent.empty() || parent.native() == current.native()) return nullptr;
      current = std::move(parent);
    }
  });
}

std::optional<std::string> cached_project_group(const ProjectsContext& context, const fs::path& path) {
  if (auto record = enclosing_project(context, path)) return record->group_key.native();
  return std::nullopt;
}

std::string relative_path_text(const fs::path& root, const fs::path& path) {
  return join_below(root, path, [](std::string_view part) { return core::lossy_utf8(part); });
}

std::string relative_path_bytes(const fs::path& root, const fs::path& path) {
  return join_below(root, path, [](std::string_view part) { return part; });
}

std::vector<FoundItem> list_found_items(const ProjectsContext& context) {
  std::vector<FoundItem> items = context.candidates.with_locked([](const PathMap<ArtefactCandidate>& candidates) {
    std::vector<FoundItem> rows;
    rows.reserve(candidates.size());
    for (const auto& [path, candidate] : candidates) {
      FoundItem row;
      row.path = candidate.path;
      row.rule_id = candidate.rule != nullptr ? std::string_view(candidate.rule->id) : std::string_view();
      row.is_file = candidate.is_file;
      if (candidate.is_file) {
        row.totals = WalkTotals{};
        row.totals->bytes = candidate.file_bytes;
      } else {
        row.totals = candidate.measured;
      }
      rows.push_back(std::move(row));
    }
    return rows;
  });
  std::stable_sort(items.begin(), items.end(),
                   [](const FoundItem& a, const FoundItem& b) { return core::path_compare(a.path, b.path) < 0; });
  return items;
}

PathSet take_changed_groups(ProjectsContext& context) {
  return context.changed_groups.with_locked([](PathSet& set) { return std::exchange(set, {}); });
}

}  // namespace kestu::engines
