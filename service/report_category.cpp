#include "service/report_category.h"

#include "service/status.h"

#include <array>
#include <unordered_set>

namespace kestu::service {

namespace {

const std::unordered_set<std::string>& category_set() {
  static const std::unordered_set<std::string> set = [] {
    std::unordered_set<std::string> ids;
    for (RuleRow& row : list_rules()) ids.insert(std::move(row.id));
    for (std::string_view fixed : FIXED_REPORT_CATEGORIES) ids.emplace(fixed);
    return ids;
  }();
  return set;
}

// The category key of a group that is one category of its own.
std::string_view group_key(std::string_view id) {
  if (id.starts_with("files:big-")) return "big-files";
  if (id.starts_with("apps:app:")) return "unused-app";
  if (id == "apps:cache-other") return "other-app-caches";
  for (std::string_view prefix : std::array<std::string_view, 4>{"cache:", "system:", "files:", "apps:cache-"}) {
    if (id.starts_with(prefix)) return id.substr(prefix.size());
  }
  return "unknown";
}

}  // namespace

std::string_view known_report_category(std::string_view text) {
  const auto& set = category_set();
  const auto it = set.find(std::string(text));
  return it == set.end() ? std::string_view("unknown") : std::string_view(*it);
}

std::string report_category_of_item(const scanner::ScanItem& group, std::string_view item_id,
                                    const std::unordered_map<std::string, std::string>& part_rules) {
  if (group.engine == scanner::Engine::projects) {
    const auto it = part_rules.find(std::string(item_id));
    return std::string(it == part_rules.end() ? std::string_view("unknown") : known_report_category(it->second));
  }
  return std::string(known_report_category(group_key(group.id)));
}

}  // namespace kestu::service
