// The shared name matchers, the rules-off set and the two small name helpers.
#include "rules/names.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::rules {
namespace {

// One row for both matcher suites. The views point at string literals, which live for the whole
// run, so rows can be copied freely.
struct MatchCase {
  std::string_view pattern;
  std::string_view name;
  bool matches;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of MatchCase.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << "'" << c.pattern << "' on '" << c.name << "'" << (c.matches ? " matches" : " does not match");
}

class NameMatches : public ::testing::TestWithParam<MatchCase> {};

TEST_P(NameMatches, Case) {
  const auto& c = GetParam();
  EXPECT_EQ(name_matches(c.pattern, c.name), c.matches) << "pattern '" << c.pattern << "' name '" << c.name << "'";
}

// The edges are a star that stands for nothing and a name shorter than the fixed part. "*.log"
// takes ".log", where the suffix is the whole name, but not "log", which is one character too
// short. "*a*" is read as the suffix "a*", so "xa*" fits and "xab" does not.
INSTANTIATE_TEST_SUITE_P(
    Forms, NameMatches,
    ::testing::Values(
        // "*" then a suffix
        MatchCase{"*", "", true}, MatchCase{"*", "anything", true}, MatchCase{"*.log", "server.log", true},
        MatchCase{"*.log", ".log", true}, MatchCase{"*.log", "SERVER.LOG", false}, MatchCase{"*.log", "log", false},
        MatchCase{"*Previews.lrdata", "Cat Smart Previews.lrdata", true},
        // a further "*" after the first is an ordinary character
        MatchCase{"*a*", "xa*", true}, MatchCase{"*a*", "xab", false},
        // a prefix then "*"
        MatchCase{"cmake-build-*", "cmake-build-debug", true}, MatchCase{"cmake-build-*", "cmake-build-", true},
        MatchCase{"cmake-build-*", "cmake-build", false}, MatchCase{"blendcache_*", "Blendcache_x", false},
        // exact names; "*" in the middle is an ordinary character
        MatchCase{"", "", true}, MatchCase{"", "a", false}, MatchCase{"target", "target", true},
        MatchCase{"target", "Target", false}, MatchCase{"target", "target2", false}, MatchCase{"a*b", "axb", false},
        MatchCase{"a*b", "a*b", true}));

// A separate fixture class from NameMatches, because each suite runs its own value list against a
// different matcher.
class GlobMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(GlobMatch, Case) {
  const auto& c = GetParam();
  EXPECT_EQ(glob_match(c.pattern, c.name), c.matches) << "pattern '" << c.pattern << "' name '" << c.name << "'";
}

// "requirements*.txt" on "requirements.txt" is the tightest fit: 12 + 4 characters fill all 16 and
// the middle is empty. "next.config.*" fails on "next.config" because its first part, with the
// dot, is 12 characters against 11. For "a*bb*bb*c" on "abbbc" the middle is "bbb"; the first "bb"
// uses two characters and the one left cannot hold the second.
INSTANTIATE_TEST_SUITE_P(Patterns, GlobMatch,
                         ::testing::Values(MatchCase{"next.config.*", "next.config.mjs", true},
                                           MatchCase{"next.config.*", "next.config", false},
                                           MatchCase{"requirements*.txt", "requirements.txt", true},
                                           MatchCase{"requirements*.txt", "requirements-dev.txt", true},
                                           MatchCase{"requirements*.txt", "requirements.txt.bak", false},
                                           MatchCase{"*.tsbuildinfo", "tsconfig.tsbuildinfo", true},
                                           // first and last parts may not overlap
                                           MatchCase{"ab*ba", "aba", false}, MatchCase{"ab*ba", "abba", true},
                                           // only stars: every name
                                           MatchCase{"*", "", true}, MatchCase{"***", "x", true},
                                           MatchCase{"**", "", true},
                                           // middle parts in order, leftmost occurrences
                                           MatchCase{"a*b*c", "abc", true}, MatchCase{"a*b*c", "acb", false},
                                           MatchCase{"a*b*b*c", "abbc", true}, MatchCase{"a*bb*bb*c", "abbbc", false},
                                           MatchCase{"x*y*z", "x_y_y_z", true},
                                           // no star: equality, case-sensitive
                                           MatchCase{"Cargo.toml", "Cargo.toml", true},
                                           MatchCase{"Cargo.toml", "cargo.toml", false}, MatchCase{"", "", true},
                                           MatchCase{"", "a", false}));

// The dot rule looks at the first character alone, so "." counts as hidden, while "Library" must
// match in full and in case.
TEST(IsHiddenOrLibrary, Names) {
  EXPECT_FALSE(is_hidden_or_library(""));
  EXPECT_FALSE(is_hidden_or_library("library"));
  EXPECT_FALSE(is_hidden_or_library("Library2"));
  EXPECT_FALSE(is_hidden_or_library("Documents"));
  EXPECT_TRUE(is_hidden_or_library(".git"));
  EXPECT_TRUE(is_hidden_or_library("."));
  EXPECT_TRUE(is_hidden_or_library("Library"));
}

TEST(OrganizerRuleId, LowerCasesTheWholeNameInUnicode) {
  EXPECT_EQ(organizer_rule_id("Documents"), "organizer.documents");
  EXPECT_EQ(organizer_rule_id("Screenshots"), "organizer.screenshots");
  // Lowering only ASCII letters would leave the first letter as it is.
  EXPECT_EQ(organizer_rule_id("ÉCRANS"), "organizer.écrans");
  // The last capital sigma becomes a different small letter from the earlier ones, so the result
  // depends on the position in the word and not on single characters.
  EXPECT_EQ(organizer_rule_id("ΣΥΝΑΝΤΉΣΕΙΣ"), "organizer.συναντήσεις");  // final sigma
  EXPECT_EQ(organizer_rule_id(""), "organizer.");
}

// Puts back an empty set whatever the test did.
struct RulesOffGuard {
  // Runs on every exit from the scope, including an early return. The braces make an empty span,
  // which installs an empty set.
  ~RulesOffGuard() { set_rules_off({}); }
};

// The set outlives a single test, so the guard is declared before anything is changed. The first
// check relies on the set being empty on entry.
TEST(RulesOff, ReplacedWholeAndExact) {
  RulesOffGuard guard;
  EXPECT_FALSE(rule_is_off("node.node_modules"));
  // The repeated id collapses into one entry, since the ids are stored in a set.
  std::vector<std::string> ids = {"node.node_modules", "cache:npm", "node.node_modules", "organizer.screenshots"};
  set_rules_off(ids);
  EXPECT_TRUE(rule_is_off("node.node_modules"));
  EXPECT_TRUE(rule_is_off("cache:npm"));
  EXPECT_TRUE(rule_is_off("organizer.screenshots"));
  // Ids are compared whole and by exact case: one letter less or a capital "N" is a different id,
  // and the empty id was not listed.
  EXPECT_FALSE(rule_is_off("node.node_module"));
  EXPECT_FALSE(rule_is_off("Node.node_modules"));
  EXPECT_FALSE(rule_is_off(""));

  std::vector<std::string> other = {"rust.target"};
  // The second call replaces the first list and does not add to it, so the earlier ids are on
  // again.
  set_rules_off(other);
  EXPECT_FALSE(rule_is_off("node.node_modules"));
  EXPECT_TRUE(rule_is_off("rust.target"));

  set_rules_off({});
  for (std::string_view id : {"rust.target", "node.node_modules", "", "organizer.screenshots"}) {
    EXPECT_FALSE(rule_is_off(id)) << id;
  }
}

}  // namespace
}  // namespace kestu::rules
