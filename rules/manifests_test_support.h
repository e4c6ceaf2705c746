// Test support for the manifest readers: a case is a set of small files in a
// temp folder and the complete facts expected from them, rendered as sorted
// lines ("npm:react=^18 @package.json", "runtime:node=20 @.nvmrc",
// "workspaces").
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "rules/manifests.h"
#include "testing/testing.h"

namespace kestu::rules::test {

struct ManifestCase {
  std::string label;
  // Relative path and content; the first path component becomes a listed name.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> want;
};

// Names the case by its label in test output instead of a byte dump.
inline void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.label; }

inline std::vector<std::string> render(const ManifestFacts& facts) {
  std::vector<std::string> lines;
  for (const auto& [eco, deps] : facts.deps) {
    for (const auto& [name, dep] : deps) lines.push_back(eco + ":" + name + "=" + dep.spec + " @" + dep.file);
  }
  for (const auto& [id, rt] : facts.runtimes) lines.push_back("runtime:" + id + "=" + rt.version + " @" + rt.file);
  if (facts.workspaces) lines.push_back("workspaces");
  std::sort(lines.begin(), lines.end());
  return lines;
}

inline std::vector<std::string> facts_of_case(const ManifestCase& c) {
  testing::TempDir dir;
  std::vector<std::string> names;
  for (const auto& [rel, content] : c.files) {
    dir.write(rel, content);
    std::string first = rel.substr(0, rel.find('/'));
    if (std::find(names.begin(), names.end(), first) == names.end()) names.push_back(first);
  }
  return render(read_manifests(dir.path(), names));
}

inline void expect_case(const ManifestCase& c) {
  auto want = c.want;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(facts_of_case(c), want);
}

inline std::string case_name(const ::testing::TestParamInfo<ManifestCase>& info) { return info.param.label; }

}  // namespace kestu::rules::test
