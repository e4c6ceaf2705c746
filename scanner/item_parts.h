// Parts of a finding group that the projects engine defines: its stack summary
// and its checkout facts.
#pragma once

#include "rules/detect.h"
#include "rules/records.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestu::scanner {

// One stack of a project group's summary: what detection found, with the
// reasons it gave (evidence files relative to the group folder).
struct StackEntry {
  std::string id;
  std::string name;
  rules::StackKind kind = rules::StackKind::Language;
  std::optional<std::string> version;    // declared
  std::optional<std::string> installed;  // as the installed package writes it
  std::vector<rules::Evidence> evidence;

  bool operator==(const StackEntry&) const = default;
};

// The part of a project group's source bytes written in one language.
struct LanguageShare {
  std::string name;  // the language's name, or "Other"
  std::uint64_t bytes = 0;
  float share = 0;  // 0 to 1

  bool operator==(const LanguageShare&) const = default;
};

// What a project group is: a one-line summary and the facts behind it.
struct ItemStack {
  std::string summary;
  std::vector<StackEntry> items;  // the group's stacks, catalogue priority order
  std::vector<LanguageShare> languages;
  std::vector<std::string> packageManagers;
  std::vector<std::string> neverTouched;  // patterns, sorted, each once

  bool operator==(const ItemStack&) const = default;
};

// The checkout facts of a repository that has linked worktrees, as project
// discovery records them (the finding's "checkout" object uses the same names).
struct Checkout {
  std::filesystem::path repo;         // the main working folder, links resolved
  std::filesystem::path repoPath;     // the same folder as found
  std::string repoName;               // its last component as text
  std::optional<std::string> branch;  // the branch HEAD names
  bool linked = false;                // a linked worktree; false for the main checkout

  bool operator==(const Checkout&) const = default;
};

}  // namespace kestu::scanner
