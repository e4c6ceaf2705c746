// Parts of a finding group that the projects engine defines: its stack summary
// and its checkout facts. They are placeholders here; the projects engine's
// work fills in their fields.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestu::scanner {

// The stack summary of a project group (filled in by the projects engine).
struct ItemStack {};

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
