/*
 * Feeds small key-file texts to DesktopEntry::parse and checks whether a text is accepted, which
 * value a key gives, how escapes and booleans are read, and which program exec_program names for
 * an Exec value. The acceptance and Exec tables are parameterized suites, where a row becomes a
 * test of its own, named by case_name. The smaller tables loop inside one test and print the raw
 * value on failure.
 */
#include "platform/desktop_entry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>

namespace kestu::platform {
namespace {

// A case's text as a test name: its letters and digits.
std::string case_name(const char* what) {
  // Googletest refuses blanks and punctuation in a test name, and refuses two equal names in one
  // suite. Rows must therefore differ in more than punctuation: "env -u" becomes envu, and so
  // would "env --u".
  std::string name;
  for (const char* p = what; *p != '\0'; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name.push_back(*p);
  return name;
}

struct ParseCase {
  const char* what;
  // A std::string and not a C string, because one row holds a NUL byte that would otherwise end
  // the text early.
  std::string text;
  bool parses;
};

class DesktopEntryParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DesktopEntryParse, OnlyAWellFormedKeyFileIsAnEntry) {
  EXPECT_EQ(DesktopEntry::parse(GetParam().text).has_value(), GetParam().parses) << GetParam().what;
}

// The NUL row passes its length, 24: 16 bytes of header line, 6 of Name=A, the NUL and B. That
// leaves out the last newline, which another row shows to be accepted, so the NUL is what makes it
// fail. The empty text parses too: acceptance is about syntax, not about having a [Desktop Entry]
// group.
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
    [](const ::testing::TestParamInfo<ParseCase>& info) { return case_name(info.param.what); });

std::optional<std::string> value_of(const std::string& text, const char* key) {
  const auto entry = DesktopEntry::parse(text);
  // A text that fails to parse gives this marker and not nullopt, so a check that expects a
  // missing key can't pass on a broken text.
  if (!entry) return "(not an entry)";
  return entry->string(key);
}

TEST(DesktopEntry, KeysOfTheEntryGroupUntranslatedTheLaterWinning) {
  // Second wins as the later Name inside [Desktop Entry]; Action comes later still, but in another
  // group. In the Exec line the blanks before the key and around = are dropped.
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
  // A key with nothing after = is present with an empty value, unlike a missing key, which gives
  // nullopt.
  EXPECT_EQ(value_of("[Desktop Entry]\nName=\n", "Name"), "");
}

TEST(DesktopEntry, StringValuesAreUnescapedAndValidUtf8) {
  struct Case {
    std::string raw;
    std::optional<std::string> value;
  };
  // The raw literals put real backslashes in the text. Unescaping takes off one level: \\$ becomes
  // \$, which leaves a backslash for the quoting rules of Exec. The last three rows expect nullopt
  // and not value_of's marker, so a bad escape or bad UTF-8 spoils its own key while the text
  // still parses.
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
  // The whole value must be true or 1, in that exact case, so truex and 10 are false. Blanks at
  // the end are ignored here, though string values keep them.
  const Case cases[] = {{"true", true},  {"1", true},    {"true  ", true}, {"false", false}, {"0", false},
                        {"True", false}, {"yes", false}, {"truex", false}, {"", false},      {"10", false}};
  for (const auto& c : cases) {
    const auto entry = DesktopEntry::parse(std::string("[Desktop Entry]\nHidden=") + c.raw + "\n");
    ASSERT_TRUE(entry) << c.raw;
    EXPECT_EQ(entry->is_true("Hidden"), c.value) << c.raw;
  }
  EXPECT_FALSE(DesktopEntry::parse("[Desktop Entry]\n")->is_true("Hidden"));
}

// What launching an entry starts, one row per way an Exec value (with Path=)
// can name the program; the entry's Name is "My App" and its file
// /usr/share/applications/app.desktop.
struct ExecCase {
  const char* what;
  // Appended to a fixed start of the entry, so each line in it needs its own newline. The value is
  // unescaped before it is split into words: /opt/my\sapps/tool falls into two words and names
  // /opt/my, whereas a quoted path keeps its blank.
  std::string keys;
  // A relative path with a slash is joined to Path without tidying: /home/u/Apps and
  // ./Tool.AppImage give /home/u/Apps/./Tool.AppImage. If Path is missing or relative, such a path
  // gives nullopt. A bare name stays bare.
  std::optional<std::string> program;
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExecCase; without it a row would be printed as raw bytes.
void PrintTo(const ExecCase& c, std::ostream* out) { *out << c.what; }

class DesktopExecProgram : public ::testing::TestWithParam<ExecCase> {};

TEST_P(DesktopExecProgram, IsWhatTheLauncherStarts) {
  // The blank in Name matters to the %c row: TITLE=%c has to remain the single word TITLE=My App,
  // an assignment. Split in two, App would be taken as the program.
  const auto entry =
      DesktopEntry::parse("[Desktop Entry]\nType=Application\nName=My App\nIcon=app\n" + GetParam().keys);
  ASSERT_TRUE(entry);
  EXPECT_EQ(exec_program(*entry, "/usr/share/applications/app.desktop"), GetParam().program);
}

const std::optional<std::string> kNone;

// The env rows follow env's own command line to the program behind it. In -ivu A -C/x ./tool, u
// takes A and C takes /x, which gives /x/./tool. Options end at the first assignment, so A=1 -u B
// names -u. --uns can only mean --unset, but --ignore fits both --ignore-environment and
// --ignore-signal and gives kNone. Field codes work inside a word: %% becomes % and %f vanishes,
// so /opt/a%fb gives /opt/ab.
INSTANTIATE_TEST_SUITE_P(
    Entries, DesktopExecProgram,
    ::testing::Values(
        ExecCase{"a path", "Exec=/opt/app/tool %U\n", "/opt/app/tool"},
        ExecCase{"a bare name", "Exec=tool --new-window\n", "tool"},
        ExecCase{"a quoted path", "Exec=\"/opt/my apps/tool\" %F\n", "/opt/my apps/tool"},
        ExecCase{"a doubled percent in the path", "Exec=/home/u/Apps/pct%%20x.AppImage %u\n",
                 "/home/u/Apps/pct%20x.AppImage"},
        ExecCase{"a doubled percent inside quotes", "Exec=\"/home/u/100%% sure/tool\"\n", "/home/u/100% sure/tool"},
        ExecCase{"a file code inside the path", "Exec=/opt/a%fb\n", "/opt/ab"},
        ExecCase{"a percent at the end", "Exec=/opt/tool%\n", "/opt/tool%"},
        ExecCase{"the name code as one word", "Exec=env TITLE=%c /opt/tool\n", "/opt/tool"},
        ExecCase{"the icon code before the path", "Exec=env %i /opt/tool\n", kNone},
        ExecCase{"escapes of the value",
                 R"(Exec=/opt/my\sapps/tool)"
                 "\n",
                 "/opt/my"},
        ExecCase{"dot slash from Path", "Path=/home/u/Apps\nExec=./Tool.AppImage\n", "/home/u/Apps/./Tool.AppImage"},
        ExecCase{"a sub-folder of Path", "Path=/home/u/Apps/\nExec=bin/tool\n", "/home/u/Apps/bin/tool"},
        ExecCase{"a tilde is a folder name", "Path=/p\nExec=~/tool\n", "/p/~/tool"},
        ExecCase{"Path leaves a full path", "Path=/p\nExec=/opt/tool\n", "/opt/tool"},
        ExecCase{"Path leaves a bare name", "Path=/p\nExec=tool\n", "tool"},
        ExecCase{"a relative path without Path", "Exec=Downloads/tool\n", kNone},
        ExecCase{"a relative Path", "Path=Apps\nExec=./tool\n", kNone},
        ExecCase{"a tilde in Path", "Path=~/Apps\nExec=./tool\n", kNone},
        ExecCase{"env and assignments", "Exec=env LANG=C GDK_BACKEND=x11 /opt/tool\n", "/opt/tool"},
        ExecCase{"env -u", "Exec=env -u VAR /home/u/Tool.AppImage\n", "/home/u/Tool.AppImage"},
        ExecCase{"env -u joined to its name", "Exec=env -uVAR /opt/tool\n", "/opt/tool"},
        ExecCase{"env -i and an assignment", "Exec=env -i HOME=/h /opt/tool\n", "/opt/tool"},
        ExecCase{"env with a lone dash", "Exec=env - A=1 /opt/tool\n", "/opt/tool"},
        ExecCase{"env with two dashes", "Exec=env -u A -- B=1 /opt/tool\n", "/opt/tool"},
        ExecCase{"env --unset both ways", "Exec=env --unset=A --unset B /opt/tool\n", "/opt/tool"},
        ExecCase{"env long name shortened", "Exec=env --uns=A /opt/tool\n", "/opt/tool"},
        ExecCase{"env long name shortened twice over", "Exec=env --ignore /opt/tool\n", kNone},
        ExecCase{"env signal options", "Exec=env --default-signal --block-signal=INT -v /opt/tool\n", "/opt/tool"},
        ExecCase{"env -C", "Exec=env -C /home/u/Apps ./Tool.AppImage\n", "/home/u/Apps/./Tool.AppImage"},
        ExecCase{"env --chdir from Path", "Path=/home/u\nExec=env --chdir=Apps ./tool\n", "/home/u/Apps/./tool"},
        ExecCase{"env -C relative without Path", "Exec=env -C Apps ./tool\n", kNone},
        ExecCase{"env options in one word", "Exec=env -ivu A -C/x ./tool\n", "/x/./tool"},
        ExecCase{"env by its path", "Exec=/usr/bin/env -u A /opt/tool\n", "/opt/tool"},
        ExecCase{"env twice", "Exec=env A=1 env -u B /opt/tool\n", "/opt/tool"},
        ExecCase{"env takes no option after an assignment", "Exec=env A=1 -u B /opt/tool\n", "-u"},
        ExecCase{"env takes a path with = as an assignment", "Exec=env /opt/a=b/tool\n", kNone},
        ExecCase{"env --help", "Exec=env --help /opt/tool\n", kNone},
        ExecCase{"env --version", "Exec=env --version /opt/tool\n", kNone},
        ExecCase{"env -S", "Exec=env -S '/opt/tool -x'\n", kNone},
        ExecCase{"env -0 with a program", "Exec=env -0 /opt/tool\n", kNone},
        ExecCase{"env with an unknown option", "Exec=env -x /opt/tool\n", kNone},
        ExecCase{"env -u without its name", "Exec=env -u\n", kNone},
        ExecCase{"env without a program", "Exec=env A=1\n", kNone}, ExecCase{"no Exec", "TryExec=/opt/tool\n", kNone},
        ExecCase{"an open quote", "Exec=\"/opt/tool\n", kNone}, ExecCase{"no words", "Exec=\n", kNone},
        ExecCase{"an empty word", "Exec=\"\" /opt/tool\n", kNone}),
    [](const ::testing::TestParamInfo<ExecCase>& info) { return case_name(info.param.what); });

}  // namespace
}  // namespace kestu::platform
