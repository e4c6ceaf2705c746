#include "platform/desktop_entry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

namespace kestu::platform {
namespace {

struct ParseCase {
  const char* what;
  std::string text;
  bool parses;
};

class DesktopEntryParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DesktopEntryParse, OnlyAWellFormedKeyFileIsAnEntry) {
  EXPECT_EQ(DesktopEntry::parse(GetParam().text).has_value(), GetParam().parses) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DesktopEntryParse,
    ::testing::Values(ParseCase{"empty", "", true},
                      ParseCase{"comments and blank lines", "# hello\n\n   \n[Desktop Entry]\n# more\nName=A\n", true},
                      ParseCase{"CRLF lines", "[Desktop Entry]\r\nName=A\r\n", true},
                      ParseCase{"no final newline", "[Desktop Entry]\nName=A", true},
                      ParseCase{"blanks after a header", "[Desktop Entry] \t\nName=A\n", true},
                      ParseCase{"other groups and locale keys",
                                "[Desktop Entry]\nName[de_DE.UTF-8@euro]=B\n[Desktop Action x]\nA=1\n", true},
                      ParseCase{"a key before any group", "Name=A\n[Desktop Entry]\n", false},
                      ParseCase{"a line without =", "[Desktop Entry]\nthis is not a key file\n", false},
                      ParseCase{"a line starting with =", "[Desktop Entry]\n=A\n", false},
                      ParseCase{"an empty key", "[Desktop Entry]\n  =A\n", false},
                      ParseCase{"text after a header", "[Desktop Entry] x\n", false},
                      ParseCase{"an unclosed header", "[Desktop Entry\n", false},
                      ParseCase{"an empty group name", "[]\n", false},
                      ParseCase{"a bracket in a group name", "[Desk[top]\n", false},
                      ParseCase{"a control character in a group name", std::string("[Desk\x01top]\n"), false},
                      ParseCase{"a bracket inside a key", "[Desktop Entry]\nNa]me=A\n", false},
                      ParseCase{"text after a locale", "[Desktop Entry]\nName[de]x=A\n", false},
                      ParseCase{"two locales", "[Desktop Entry]\nName[de][fr]=A\n", false},
                      ParseCase{"a bad locale character", "[Desktop Entry]\nName[d e]=A\n", false},
                      ParseCase{"a NUL byte", std::string("[Desktop Entry]\nName=A\0B\n", 24), false}),
    [](const ::testing::TestParamInfo<ParseCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p != '\0'; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name.push_back(*p);
      return name;
    });

std::optional<std::string> value_of(const std::string& text, const char* key) {
  const auto entry = DesktopEntry::parse(text);
  if (!entry) return "(not an entry)";
  return entry->string(key);
}

TEST(DesktopEntry, KeysOfTheEntryGroupUntranslatedTheLaterWinning) {
  const std::string text =
      "[Other]\nName=Other\n"
      "[Desktop Entry]\n"
      "Name=First\n"
      "Name[de]=Erste\n"
      "  Exec  =   run %U  \n"
      "Name=Second\n"
      "[Desktop Action new]\nName=Action\n"
      "[Desktop Entry]\nIcon=icon\n";
  EXPECT_EQ(value_of(text, "Name"), "Second");
  EXPECT_EQ(value_of(text, "Exec"), "run %U  ");  // blanks at the end are the value's
  EXPECT_EQ(value_of(text, "Icon"), "icon");      // a group given twice is one group
  EXPECT_EQ(value_of(text, "Name[de]"), std::nullopt);
  EXPECT_EQ(value_of(text, "Missing"), std::nullopt);
  EXPECT_EQ(value_of("[Desktop Entry]\nName=\n", "Name"), "");
}

TEST(DesktopEntry, StringValuesAreUnescapedAndValidUtf8) {
  struct Case {
    std::string raw;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {R"(a\sb\nc\td\re\\f)", std::string("a b\nc\td\re\\f")},
      {R"(sh -c "x \\$y")", std::string(R"(sh -c "x \$y")")},
      {"Caf\xC3\xA9", std::string("Caf\xC3\xA9")},
      {R"(bad\q)", std::nullopt},
      {R"(ends\)", std::nullopt},
      {"Caf\xE9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(value_of("[Desktop Entry]\nKey=" + c.raw + "\n", "Key"), c.value) << c.raw;
}

TEST(DesktopEntry, BooleansAreTrueOnlyWhenSaidSo) {
  struct Case {
    const char* raw;
    bool value;
  };
  const Case cases[] = {{"true", true},  {"1", true},    {"true  ", true}, {"false", false}, {"0", false},
                        {"True", false}, {"yes", false}, {"truex", false}, {"", false},      {"10", false}};
  for (const auto& c : cases) {
    const auto entry = DesktopEntry::parse(std::string("[Desktop Entry]\nHidden=") + c.raw + "\n");
    ASSERT_TRUE(entry) << c.raw;
    EXPECT_EQ(entry->is_true("Hidden"), c.value) << c.raw;
  }
  EXPECT_FALSE(DesktopEntry::parse("[Desktop Entry]\n")->is_true("Hidden"));
}

}  // namespace
}  // namespace kestu::platform
