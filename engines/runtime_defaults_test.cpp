/*
 * Checks how a version manager's default version is read from its files, matched to the installed
 * versions, and then held back from the candidates that are offered. The tests work outwards:
 * prefix matching alone, then default files written into a temporary home, then the catalogue's
 * own rules run over such a home. The parameterized cases pass the installed versions as a list,
 * so no version folder has to exist. The last fixture does the reverse: it creates the folders and
 * lets the rule find them.
 */
#include "engines/runtime_defaults.h"

#include "engines/system.h"
#include "rules/catalogue.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <map>

namespace kestu::engines {
namespace {

using kestu::testing::TempDir;
using Names = std::vector<std::string>;

// The parts of a version compare as numbers, so "3.12" picks 3.12.10 over 3.12.1. A prefix has to
// end at a dot, so "3.1" gives 3.1.0 and not a 3.12 version. An empty text, a trailing dot and a
// text longer than the installed name match nothing.
TEST(InstalledMatch, ExactNameOrNewestUnderADottedPrefix) {
  // Unsorted on purpose of the check: for "3" the first hit is 3.9.18 and the last is 3.1.0, so
  // only a real comparison finds 3.12.10.
  const Names installed = {"3.9.18", "3.12.1", "3.12.10", "3.1.0", "v18.19.0", "v18.20.4", "v20.11.1"};
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"3.12.1", "3.12.1"}, {"3.12", "3.12.10"},     {"3.1", "3.1.0"},          {"3", "3.12.10"},
      {"v18", "v18.20.4"},  {"v18.19", "v18.19.0"},  {"v20.11.1", "v20.11.1"},  {"2.7", std::nullopt},
      {"", std::nullopt},   {"3.12.", std::nullopt}, {"3.1.0.1", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(installed_match(text, installed), want) << text;
}

struct DefaultCase {
  const char* name;
  std::string rule;
  std::map<std::string, std::string> files;  // home-relative path -> text
  Names want;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of its raw bytes.
void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.name; }

const Names kPythons = {"3.9.18", "3.11.7", "3.12.1", "3.12.4", "pypy3.10-7.3.15"};
const Names kNodes = {"v16.20.2", "v18.19.0", "v18.20.4", "v20.11.1", "v21.6.2"};

class DefaultVersions : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultVersions, Case) {
  TempDir home;
  for (const auto& [rel, text] : GetParam().files) home.write(rel, text);
  // Every rule but "nvm-versions" gets the Pythons. The "other_rule" case thus has 3.11.7 both
  // installed and named in a file, and its empty result can only come from the rule's id.
  const Names& installed = GetParam().rule == "nvm-versions" ? kNodes : kPythons;
  EXPECT_EQ(default_versions(GetParam().rule, home.path(), installed), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Managers, DefaultVersions,
    ::testing::Values(DefaultCase{"pyenv_one", "pyenv-versions", {{".pyenv/version", "3.11.7\n"}}, {"3.11.7"}},
                      DefaultCase{"pyenv_no_newline", "pyenv-versions", {{".pyenv/version", "3.9.18"}}, {"3.9.18"}},
                      DefaultCase{"pyenv_each_line",
                                  "pyenv-versions",
                                  {{".pyenv/version", "# global\n\n  3.11.7  \npypy3.10-7.3.15\r\nsystem\n"}},
                                  {"3.11.7", "pypy3.10-7.3.15"}},
                      DefaultCase{"pyenv_prefix", "pyenv-versions", {{".pyenv/version", "3.12\n"}}, {"3.12.4"}},
                      DefaultCase{"pyenv_nothing_installed", "pyenv-versions", {{".pyenv/version", "2.7.18\n"}}, {}},
                      DefaultCase{"pyenv_no_file", "pyenv-versions", {}, {}},
                      DefaultCase{"nvm_exact", "nvm-versions", {{".nvm/alias/default", "v18.19.0\n"}}, {"v18.19.0"}},
                      DefaultCase{"nvm_major", "nvm-versions", {{".nvm/alias/default", "18"}}, {"v18.20.4"}},
                      DefaultCase{"nvm_minor", "nvm-versions", {{".nvm/alias/default", "v18.19\n"}}, {"v18.19.0"}},
                      DefaultCase{"nvm_without_v", "nvm-versions", {{".nvm/alias/default", "16.20.2\n"}}, {"v16.20.2"}},
                      DefaultCase{"nvm_node", "nvm-versions", {{".nvm/alias/default", "node\n"}}, {"v21.6.2"}},
                      DefaultCase{"nvm_lts_aliases",
                                  "nvm-versions",
                                  {{".nvm/alias/default", "lts/*\n"},
                                   {".nvm/alias/lts/*", "lts/iron\n"},
                                   {".nvm/alias/lts/iron", "v20.11.1\n"}},
                                  {"v20.11.1"}},
                      DefaultCase{"nvm_alias_loop",
                                  "nvm-versions",
                                  {{".nvm/alias/default", "mine\n"}, {".nvm/alias/mine", "default\n"}},
                                  {}},
                      DefaultCase{"nvm_leaves_the_alias_folder",
                                  "nvm-versions",
                                  {{".nvm/alias/default", "../secret\n"}, {".nvm/secret", "v18.19.0\n"}},
                                  {}},
                      DefaultCase{"nvm_nothing_installed", "nvm-versions", {{".nvm/alias/default", "v22\n"}}, {}},
                      DefaultCase{"nvm_system", "nvm-versions", {{".nvm/alias/default", "system\n"}}, {}},
                      DefaultCase{"nvm_no_file", "nvm-versions", {}, {}},
                      DefaultCase{"other_rule", "uv-python", {{".pyenv/version", "3.11.7\n"}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DefaultVersionsFiles, AFolderOrAnUnreadableFileChangesNothing) {
  TempDir home;
  home.mkdir(".pyenv/version");
  EXPECT_TRUE(default_versions("pyenv-versions", home.path(), kPythons).empty());
  // An installed version in a file beside the expected name must not be picked up.
  home.write(".nvm/alias/default-real", "v18.19.0\n");
  home.mkdir(".nvm/alias/default");
  EXPECT_TRUE(default_versions("nvm-versions", home.path(), kNodes).empty());
}

// The catalogue's version-manager rules offer neither the newest version nor
// the user's default; a default naming nothing installed changes nothing.
class DefaultRuntimeVersions : public ::testing::Test {
 protected:
  // Runs just the one catalogue rule over the fixture's home and returns the names of the
  // candidates' folders, in the order they come.
  std::vector<std::string> offered(const std::string& rule_id) {
    const auto& all = rules::system_rules();
    std::vector<rules::SystemRule> rules;
    for (const auto& r : all)
      if (r.id == rule_id) rules.push_back(r);
    // An EXPECT, since the ASSERT macros return without a value and so can't be used in a function
    // that returns one.
    EXPECT_EQ(rules.size(), 1u);
    std::vector<std::string> out;
    for (const auto& c : system_candidates(rules, {home.path(), {}, {}, 1'700'000'000}))
      out.push_back(c.path.filename().string());
    return out;
  }
  TempDir home;
};

// One home goes through three states. Without a default only the newest, 3.12.4, is held back;
// then 3.11.7 is too; then 3.8.10, which isn't installed, brings back the first result.
TEST_F(DefaultRuntimeVersions, Pyenv) {
  for (const char* v : {"3.9.18", "3.11.7", "3.12.4"}) home.mkdir(fs::path(".pyenv/versions") / v);
  EXPECT_EQ(offered("pyenv-versions"), (Names{"3.9.18", "3.11.7"}));
  home.write(".pyenv/version", "3.11.7\n");
  EXPECT_EQ(offered("pyenv-versions"), (Names{"3.9.18"}));
  home.write(".pyenv/version", "3.8.10\n");
  EXPECT_EQ(offered("pyenv-versions"), (Names{"3.9.18", "3.11.7"}));
}

// "18" stands for v18.20.4, so v18.19.0 stays on offer; naming v18.19.0 in full swaps the two.
// v20.11.1 is missing from each list because it is the newest.
TEST_F(DefaultRuntimeVersions, Nvm) {
  for (const char* v : {"v16.20.2", "v18.19.0", "v18.20.4", "v20.11.1"}) home.mkdir(fs::path(".nvm/versions/node") / v);
  EXPECT_EQ(offered("nvm-versions"), (Names{"v16.20.2", "v18.19.0", "v18.20.4"}));
  home.write(".nvm/alias/default", "18\n");
  EXPECT_EQ(offered("nvm-versions"), (Names{"v16.20.2", "v18.19.0"}));
  home.write(".nvm/alias/default", "v18.19.0\n");
  EXPECT_EQ(offered("nvm-versions"), (Names{"v16.20.2", "v18.20.4"}));
  home.write(".nvm/alias/default", "v22\n");
  EXPECT_EQ(offered("nvm-versions"), (Names{"v16.20.2", "v18.19.0", "v18.20.4"}));
}

}  // namespace
}  // namespace kestu::engines
