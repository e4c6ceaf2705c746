// TOML manifests that nest too deep are refused before they are parsed.
#include <string>

#include "rules/manifests_readers.h"
#include "rules/manifests_test_support.h"

namespace kestu::rules::test {
namespace {

std::string dotted_key(std::size_t segments) {
  std::string key = "a";
  for (std::size_t i = 1; i < segments; ++i) key += ".a";
  return key;
}

struct NestingCase {
  const char* label;
  std::string text;
  bool shallow;
};

TEST(TomlNesting, Table) {
  const NestingCase cases[] = {
      {"Empty", "", true},
      {"Pyproject",
       "[tool.poetry.group.dev.dependencies]\npytest = {version = \"^7.4.0\", extras = [\"a.b\"]}\n"
       "[[tool.mypy.overrides]]\nmodule = \"a.b.c\"\n",
       true},
      {"LongKeyAtTheLimit", dotted_key(129) + " = 1\n", true},
      {"LongKeyOverTheLimit", dotted_key(130) + " = 1\n", false},
      {"LongHeader", "[" + dotted_key(129) + "]\n", false},
      {"HeaderPlusKey", "[" + dotted_key(64) + "]\n" + dotted_key(66) + " = 1\n", false},
      {"KeysOnSeparateLinesDoNotAdd", dotted_key(100) + " = 1\n" + dotted_key(100) + " = 2\n", true},
      {"ManyVersionsOnOneLine",
       "v = [" + std::string(2000, ' ') +
           [] {
             std::string s;
             for (int i = 0; i < 500; ++i) s += "1.5, ";
             return s;
           }() +
           "2.5]\n",
       true},
      {"SiblingInlineTables",
       "a = [" +
           [] {
             std::string s;
             for (int i = 0; i < 500; ++i) s += "{x.y = 1}, ";
             return s;
           }() +
           "]\n",
       true},
      {"InlineTablesWithLongKeysInside",
       "a = " +
           [] {
             std::string s;
             for (int i = 0; i < 20; ++i) s += "{" + dotted_key(10) + " = ";
             return s + "1" + std::string(20, '}');
           }() +
           "\n",
       false},
      {"DotsInStringsAndComments",
       "a = \"" + std::string(1000, '.') + "\"\nb = '" + std::string(1000, '.') + "'\nc = \"\"\"\n" +
           std::string(1000, '.') + "\\\"\"\"\n\"\"\"\nd = '''" + std::string(1000, '.') + "'''\n# " +
           std::string(1000, '.') + "\n",
       true},
      {"QuotedSegmentsStillCount",
       [] {
         std::string s = "\"a\"";
         for (int i = 0; i < 200; ++i) s += ".\"=\"";
         return s + " = 1\n";
       }(),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest::toml_safe_to_parse(c.text), c.shallow) << c.label;
}

TEST(TomlNonAscii, OnlyInsideStringsAndComments) {
  const NestingCase cases[] = {
      {"BareKey", "\xc3\xa9 = 1\n", false},
      {"Header", "[\xc3\xa9]\n", false},
      {"DottedKey", "a.\xc3\xa9 = 1\n", false},
      {"CombiningMarkAfterAValue", "a = 1\xcc\x81\n", false},
      {"CombiningMarkAlone", "\xcc\x81\n", false},
      {"LoneByte", "a = \"x\"\xff\n", false},
      {"InStrings",
       "a = \"caf\xc3\xa9\"\nb = 'caf\xc3\xa9'\nc = \"\"\"\xcc\x81\"\"\"\n\"\xc3\xa9\" = 1\n[\"\xc3\xa9\"]\n", true},
      {"InComments", "# caf\xc3\xa9\na = 1 # \xcc\x81\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest::toml_safe_to_parse(c.text), c.shallow) << c.label;
}

TEST(TomlNonAscii, ManifestsWithSuchBytesAreUnreadableAndOthersStillRead) {
  for (const char* bad : {"\xc3\xa9 = 1\n", "[\xc3\xa9]\n", "x = 1\xcc\x81\n", "\xcc\x81\n"}) {
    ManifestCase c{"NonAscii",
                   {{"pyproject.toml", "[project]\ndependencies = [\"requests>=2\"]\n" + std::string(bad)},
                    {"Cargo.toml", "[dependencies]\nserde = \"1\"\n" + std::string(bad)},
                    {"Pipfile", "[packages]\nflask = \"*\"\n" + std::string(bad)},
                    {"gradle/libs.versions.toml", "[libraries]\na = \"x.y:z:1\"\n" + std::string(bad)},
                    {"package.json", R"({"dependencies":{"react":"18"}})"}},
                   {"npm:react=18 @package.json"}};
    SCOPED_TRACE(bad);
    expect_case(c);
  }
  ManifestCase in_strings{"NonAsciiInStrings",
                          {{"pyproject.toml",
                            "# caf\xc3\xa9\n[project]\ndescription = \"caf\xc3\xa9\"\n"
                            "dependencies = [\"requests>=2\"]\n"},
                           {"Cargo.toml", "[package]\nauthors = [\"Ren\xc3\xa9\"]\n[dependencies]\nserde = \"1\"\n"}},
                          {"pypi:requests=>=2 @pyproject.toml", "cargo:serde=1 @Cargo.toml"}};
  expect_case(in_strings);
}

TEST(TomlNesting, DeepManifestsAreSkippedAndOthersStillRead) {
  // Deep enough to exhaust a thread's stack if it reached the TOML reader.
  const std::string deep = dotted_key(300'000) + " = 1\n";
  ManifestCase c{"Deep",
                 {{"pyproject.toml", deep},
                  {"Cargo.toml", "[" + dotted_key(300'000) + "]\n"},
                  {"Pipfile", deep},
                  {"gradle/libs.versions.toml", deep},
                  {"package.json", R"({"dependencies":{"react":"18"}})"}},
                 {"npm:react=18 @package.json"}};
  expect_case(c);
}

}  // namespace
}  // namespace kestu::rules::test
