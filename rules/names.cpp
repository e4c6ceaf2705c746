/*
 * Decides whether names fit star patterns, and keeps one process-wide set of rule ids that are
 * turned off. The matchers touch no shared state. A writer builds a complete new set and swaps it
 * in under an exclusive lock, while lookups hold a shared lock, so a reader sees either the old
 * set or the new one, not a mix.
 */
#include "rules/names.h"

#include "rules/unicode.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <vector>

namespace kestu::rules {

bool name_matches(std::string_view pattern, std::string_view name) {
  // The leading star is tested first, so "*a*" means the suffix "a*".
  if (pattern.starts_with('*')) return name.ends_with(pattern.substr(1));
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

bool glob_match(std::string_view pattern, std::string_view name) {
  if (pattern.find('*') == std::string_view::npos) return name == pattern;
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t star = pattern.find('*', start);
    if (star == std::string_view::npos) {
      parts.push_back(pattern.substr(start));
      break;
    }
    parts.push_back(pattern.substr(start, star - start));
    start = star + 1;
  }
  std::string_view first = parts.front(), last = parts.back();
  // Without this check "ab*ba" would accept "aba", and the length subtraction below could wrap
  // around.
  if (name.size() < first.size() + last.size()) return false;
  if (!name.starts_with(first) || !name.ends_with(last)) return false;
  std::string_view middle = name.substr(first.size(), name.size() - first.size() - last.size());
  size_t pos = 0;
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    size_t at = middle.find(parts[i], pos);
    if (at == std::string_view::npos) return false;
    // The leftmost hit leaves the most text for later parts; an empty part, as from "***", matches
    // at pos without moving it.
    pos = at + parts[i].size();
  }
  return true;
}

bool is_hidden_or_library(std::string_view name) { return name.starts_with('.') || name == "Library"; }

std::string organizer_rule_id(std::string_view folder) { return "organizer." + unicode_lower(folder); }

namespace {

struct RulesOff {
  std::shared_mutex mutex;
  std::shared_ptr<const std::unordered_set<std::string>> ids = std::make_shared<std::unordered_set<std::string>>();
};

RulesOff& rules_off_set() {
  static RulesOff set;
  return set;
}

}  // namespace

void set_rules_off(std::span<const std::string> ids) {
  // Built before locking, so lookups don't wait for the copying and hashing.
  auto fresh = std::make_shared<const std::unordered_set<std::string>>(ids.begin(), ids.end());
  auto& set = rules_off_set();
  std::unique_lock lock(set.mutex);
  set.ids.swap(fresh);
  lock.unlock();  // the old set is released outside the lock
}

bool rule_is_off(std::string_view id) {
  auto& set = rules_off_set();
  std::shared_lock lock(set.mutex);
  return set.ids->contains(std::string(id));
}

}  // namespace kestu::rules
