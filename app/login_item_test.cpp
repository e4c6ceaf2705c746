/*
 * Checks the login item's texts, its parsers and both file backends against real files in
 * temporary homes. The pure functions are compared with literal texts and through tables of cases,
 * so a changed byte in a written file fails a test. The backends share one parameterized fixture:
 * each row of `kBackends` supplies a factory and the text its backend should write, and the same
 * tests then write, read, remove and plant foreign files. Behaviour that belongs to one backend
 * only, such as switched-off entries, has its own tests after that. The last test goes through the
 * environment to this platform's backend.
 */
#include "app/login_item.h"
#include "testing/testing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

namespace kestu::app {
namespace {

using kestu::testing::read_file;
using kestu::testing::ScopedEnv;
using kestu::testing::TempDir;
using Kind = LoginItemFound::Kind;

// What a read found, as one comparable value.
std::pair<Kind, std::string> seen(const LoginItemFound& found) { return {found.kind, found.exe.native()}; }
// Pairs with `seen`: comparing the two checks the kind and the executable at once, so `kAbsent`
// also demands an empty executable.
std::pair<Kind, std::string> ours(std::string exe) { return {Kind::present, std::move(exe)}; }
const std::pair<Kind, std::string> kAbsent{Kind::absent, ""};

// The identifier itself ends in ".desktop", which puts the suffix rule of the autostart path to
// work while the label still gets ".login" after it.
constexpr std::string_view kId = "app.kestu.desktop";
constexpr std::string_view kLabel = "app.kestu.desktop.login";

// The assertion keeps npos away from replace, which would throw. It leaves only this helper: the
// calling test runs on with the text unchanged, though already marked as failed.
void replace_first(std::string& text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// Counts dot files too, so a leftover temporary file shows up. The folder must exist, since this
// form of directory_iterator throws otherwise.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// ---- the exact texts ----

TEST(LaunchAgent, WritesTheTwentyThreeLines) {
  // The raw string starts right after its parenthesis and ends with a newline after the closing
  // plist tag, so the comparison covers both ends of the file.
  EXPECT_EQ(login_plist_text(kId, "/Applications/Kestu.app/Contents/MacOS/kestu"),
            R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key>
  <string>app.kestu.desktop.login</string>
  <key>AssociatedBundleIdentifiers</key>
  <array>
    <string>app.kestu.desktop</string>
  </array>
  <key>ProgramArguments</key>
  <array>
    <string>/Applications/Kestu.app/Contents/MacOS/kestu</string>
    <string>--login</string>
  </array>
  <key>RunAtLoad</key>
  <true/>
  <key>ProcessType</key>
  <string>Interactive</string>
  <key>LimitLoadToSessionType</key>
  <string>Aqua</string>
</dict>
</plist>
)");
  // The label, not the bare identifier, names the file, hence ".desktop.login.plist".
  EXPECT_EQ(login_plist_path("/Users/ada/Library/LaunchAgents", kId),
            "/Users/ada/Library/LaunchAgents/app.kestu.desktop.login.plist");
}

// Both kinds of quote stay as they are, and reading the text back gives the path that went in.
TEST(LaunchAgent, EscapesOnlyAmpersandAndAngleBrackets) {
  std::string text = login_plist_text(kId, "/Apps/A&B <new> \"q\" 'a'.app/kestu");
  EXPECT_NE(text.find("    <string>/Apps/A&amp;B &lt;new&gt; \"q\" 'a'.app/kestu</string>\n"), std::string::npos);
  EXPECT_EQ(plist_string_after_key(text, "ProgramArguments"), "/Apps/A&B <new> \"q\" 'a'.app/kestu");
}

// One search: `want` is nullopt where no complete string follows the key.
struct PlistKeyCase {
  const char* name;
  std::string text;
  std::string key;
  std::optional<std::string> want;
};

class PlistStringAfterKey : public ::testing::TestWithParam<PlistKeyCase> {};

TEST_P(PlistStringAfterKey, ReadsTheFirstStringAfterTheKey) {
  EXPECT_EQ(plist_string_after_key(GetParam().text, GetParam().key), GetParam().want);
}

// Two rows fix less obvious rules. An array does not bound the search, so an empty one under "A"
// yields "later", which belongs to "B". Entities are decoded once: "&amp;lt;" becomes "&lt;" and
// not "<", which is what decoding the ampersand first and then the rest would give.
const PlistKeyCase kPlistKeyCases[] = {
    {"plain", "<key>Label</key><string>x</string>", "Label", "x"},
    {"no_key", "<key>Other</key><string>x</string>", "Label", std::nullopt},
    {"no_string", "<key>Label</key><true/>", "Label", std::nullopt},
    {"unclosed", "<key>Label</key><string>x", "Label", std::nullopt},
    {"first_of_array", "<key>A</key><array><string>1</string><string>2</string></array>", "A", "1"},
    {"empty_array_reads_on", "<key>A</key><array></array><key>B</key><string>later</string>", "A", "later"},
    {"entities", "<key>A</key><string>&lt;&gt;&quot;&apos;&amp;</string>", "A", "<>\"'&"},
    {"amp_then_lt", "<key>A</key><string>&amp;lt;</string>", "A", "&lt;"},
    {"first_occurrence", "<key>A</key><string>1</string><key>A</key><string>2</string>", "A", "1"},
};

// The row's name becomes the end of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PlistStringAfterKey, ::testing::ValuesIn(kPlistKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Autostart, WritesTheDesktopEntry) {
  EXPECT_EQ(autostart_entry_text(kId, "/home/ada/.local/bin/kestu"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Kestu\n"
            "Exec=\"/home/ada/.local/bin/kestu\" --login\n"
            "X-Kestu-Label=app.kestu.desktop.login\n");
  // The suffix once: the identifier already ends in it.
  EXPECT_EQ(autostart_entry_path("/home/ada/.config/autostart", kId), "/home/ada/.config/autostart/app.kestu.desktop");
  // An identifier without the suffix gets it, and ends up at the same path as the one above.
  EXPECT_EQ(autostart_entry_path("/home/ada/.config/autostart", "app.kestu"),
            "/home/ada/.config/autostart/app.kestu.desktop");
}

TEST(Autostart, QuotesAndEscapesTheExecutable) {
  // Holds each character with a rule of its own: quote, dollar, backtick, percent, backslash,
  // newline and tab, besides plain spaces.
  const std::string exe = "/opt/my apps/\"K\" $HOME `x` 100% a\\b\nc\td";
  std::string text = autostart_entry_text(kId, exe);
  // Two layers of escaping are stacked. Quoting turns a double quote into backslash and quote,
  // then the string layer doubles that backslash, giving two backslashes and a quote in the file.
  // A single backslash becomes two and then four. Newline and tab need only the string layer, and
  // percent is doubled.
  EXPECT_NE(text.find("Exec=\"/opt/my apps/\\\\\"K\\\\\" \\\\$HOME \\\\`x\\\\` 100%% a\\\\\\\\b\\nc\\td\" --login\n"),
            std::string::npos)
      << text;
  // 5 is the length of "Exec=". The value runs to the next newline, which cannot be one from the
  // path, because that was written as backslash and n.
  auto line_start = text.find("Exec=") + 5;
  auto args =
      desktop_exec_arguments(std::string_view(text).substr(line_start, text.find('\n', line_start) - line_start));
  // Stops the test before an empty optional is dereferenced below.
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (std::vector<std::string>{exe, "--login"}));
}

// An empty vector in `want` means a readable value without arguments, while nullopt means a value
// that cannot be read.
struct ExecCase {
  const char* name;
  std::string value;
  std::optional<std::vector<std::string>> want;
};

class DesktopExec : public ::testing::TestWithParam<ExecCase> {};

TEST_P(DesktopExec, SplitsTheArguments) { EXPECT_EQ(desktop_exec_arguments(GetParam().value), GetParam().want); }

// String escapes are undone before the value is split. In "string_escapes" the \s inside quotes
// stays a space within "/a b", while the one outside separates "/c" from "d". Four backslashes
// shrink to two by the string layer and to one by the quoting.
const ExecCase kExecCases[] = {
    {"unquoted", "/usr/bin/kestu --login", std::vector<std::string>{"/usr/bin/kestu", "--login"}},
    {"quoted_space", "\"/a b/kestu\"  --login ", std::vector<std::string>{"/a b/kestu", "--login"}},
    {"string_escapes", "\"/a\\sb\" /c\\sd", std::vector<std::string>{"/a b", "/c", "d"}},
    {"four_backslashes", "\"a\\\\\\\\b\"", std::vector<std::string>{"a\\b"}},
    {"percent", "\"/100%%\"", std::vector<std::string>{"/100%"}},
    {"empty", "", std::vector<std::string>{}},
    {"unterminated", "\"/a b", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Table, DesktopExec, ::testing::ValuesIn(kExecCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- both backends through one table ----

struct BackendCase {
  const char* name;
  // A factory rather than an object, because each test has its own temporary home.
  std::function<std::unique_ptr<FileLoginItemBackend>(const fs::path& home)> make;
  // The full file text expected for `exe`, also the starting point for the damaged variants.
  std::function<std::string(std::string_view exe)> text;
  std::string args_key_line;  // the line whose removal leaves no program arguments
  std::string folder_shown;
  std::string settings_shown;
};

// The autostart row's Exec line spells out "/opt/kestu", so it can be cut only from a text made
// for that executable. In the launch agent only the key line goes: the array stays, but nothing
// leads to it.
const BackendCase kBackends[] = {
    {"launch_agent",
     [](const fs::path& home) { return std::make_unique<LaunchAgentBackend>(home / "Library/LaunchAgents", kId); },
     [](std::string_view exe) { return login_plist_text(kId, exe); }, "  <key>ProgramArguments</key>\n",
     "~/Library/LaunchAgents", "System Settings › General › Login Items"},
    {"autostart",
     [](const fs::path& home) {
       // Passing nullopt keeps the XDG_CONFIG_HOME of the machine running the tests out of the
       // result.
       auto folder = autostart_folder(home, std::nullopt);
       return std::make_unique<AutostartBackend>(folder.path, kId, folder.shown);
     },
     [](std::string_view exe) { return autostart_entry_text(kId, exe); }, "Exec=\"/opt/kestu\" --login\n",
     "~/.config/autostart", "your desktop's startup apps"},
};

class LoginItemBackendTest : public ::testing::TestWithParam<BackendCase> {
 protected:
  // Members are built in this order and destroyed in reverse. The two below take their paths from
  // `home`, so it has to stay first.
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  std::unique_ptr<FileLoginItemBackend> backend = GetParam().make(home.path());

  // Puts a file in place without going through the backend, so that reading is tested apart from
  // writing.
  void put(std::string_view text) {
    fs::create_directories(backend->folder());
    home.write(backend->path(), text);
  }
};

TEST_P(LoginItemBackendTest, ReadsAbsentOursAndForeign) {
  // Not even the folder exists yet, and that too counts as absent rather than foreign.
  EXPECT_EQ(seen(backend->login_item_read()), kAbsent);

  put(GetParam().text("/opt/kestu"));
  EXPECT_EQ(seen(backend->login_item_read()), ours("/opt/kestu"));

  // `what` goes into the failure messages, as all cases run in one loop.
  struct Foreign {
    const char* what;
    std::function<void()> make;
  };
  // Each case starts with nothing at the backend's path and builds its obstacle there.
  const Foreign cases[] = {
      {"a folder", [&] { fs::create_directories(backend->path()); }},
      {"a link to a valid item",
       [&] {
         fs::path real = home.path() / "real";
         // The target would read as the program's own item, so the link alone is what makes this
         // foreign.
         home.write(real, GetParam().text("/opt/kestu"));
         fs::create_directories(backend->folder());
         fs::create_symlink(real, backend->path());
       }},
      {"a named pipe",
       [&] {
         fs::create_directories(backend->folder());
         // A plain blocking open of a pipe for reading waits for a writer. None comes here, so a
         // reader that opened it that way would hang the test.
         ASSERT_EQ(::mkfifo(backend->path().c_str(), 0644), 0);
       }},
      {"not UTF-8", [&] { put(GetParam().text("/opt/k\xff")); }},
      {"another label",
       [&] {
         std::string t = GetParam().text("/opt/kestu");
         // The real label is a prefix of this one, so a check by prefix or substring would wrongly
         // accept it.
         replace_first(t, kLabel, std::string(kLabel) + "x");
         put(t);
       }},
      {"no program arguments",
       [&] {
         std::string t = GetParam().text("/opt/kestu");
         replace_first(t, GetParam().args_key_line, "");
         put(t);
       }},
      {"an empty file", [&] { put(""); }},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Clears the previous case, whether file, folder or pipe. A link is removed itself and its
    // target is left alone.
    fs::remove_all(backend->path(), ec);
    c.make();
    EXPECT_EQ(backend->login_item_read().kind, Kind::foreign) << c.what;

    // A foreign file is never changed: writing and removing fail and name it.
    const std::string not_ours = backend->path().string() + " is not Kestu's own file";
    // The executable is the one in the planted texts: even a write that would change nothing is
    // refused.
    EXPECT_EQ(backend->login_item_write("/opt/kestu"), std::unexpected(not_ours)) << c.what;
    EXPECT_EQ(backend->login_item_remove(), std::unexpected(not_ours)) << c.what;
    EXPECT_EQ(backend->login_item_read().kind, Kind::foreign) << c.what;
    // symlink_status looks at the entry itself, so in the link case this proves that the link is
    // still there and not just its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(backend->path()))) << c.what;
  }
}

TEST_P(LoginItemBackendTest, WritesReadsBackAndRemoves) {
  // Spaces, an ampersand and angle brackets make both the property list escapes and the desktop
  // entry quoting matter.
  const fs::path exe = "/opt/Kestu & <Co>/bin/kestu";
  ASSERT_TRUE(backend->login_item_write(exe));
  EXPECT_EQ(read_file(backend->path()), GetParam().text(exe.native()));
  EXPECT_EQ(seen(backend->login_item_read()), ours(exe.native()));
  // A rename carries the temporary file's mode over to the item, so that file must have been given
  // exactly 0644.
  EXPECT_EQ(fs::status(backend->path()).permissions(), fs::perms(0644));

  // A copy that moved rewrites its own item; no temporary file stays.
  ASSERT_TRUE(backend->login_item_write("/opt/moved/kestu"));
  EXPECT_EQ(seen(backend->login_item_read()), ours("/opt/moved/kestu"));
  // One entry means that the second write replaced the first item and left no temporary file
  // beside it.
  EXPECT_EQ(entries(backend->folder()), 1u);

  ASSERT_TRUE(backend->login_item_remove());
  EXPECT_FALSE(fs::exists(fs::symlink_status(backend->path())));
  EXPECT_EQ(backend->login_item_read().kind, Kind::absent);
  // Removing when there is nothing succeeds and changes nothing.
  EXPECT_TRUE(backend->login_item_remove());
  // The folder itself stays after the removal, otherwise counting its entries would throw.
  EXPECT_EQ(entries(backend->folder()), 0u);
}

TEST_P(LoginItemBackendTest, AnExecutablePathThatIsNotTextIsNotWritten) {
  // The byte 0xff occurs in no valid UTF-8 text.
  EXPECT_EQ(backend->login_item_write("/opt/k\xff/kestu"),
            std::unexpected(std::string("this copy's path is not text")));
  // The path is checked before anything is created, so a refused write does not even leave the
  // folder behind.
  EXPECT_FALSE(fs::exists(backend->folder()));
}

TEST_P(LoginItemBackendTest, APlantedLinkAtTheTemporaryNameIsNeverFollowed) {
  const fs::path victim = home.write("victim", "keep");
  fs::create_directories(backend->folder());
  // For the autostart row this is ".app.kestu.desktop.tmp", a name that can be foretold from the
  // item's own.
  const fs::path planted = backend->folder() / ("." + backend->path().filename().string() + ".tmp");
  fs::create_symlink(victim, planted);
  ASSERT_TRUE(backend->login_item_write("/opt/kestu"));
  // The write succeeded, yet the link's target keeps its text and the link is still a link: it was
  // neither followed nor replaced, and another name was used.
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(seen(backend->login_item_read()), ours("/opt/kestu"));
}

TEST_P(LoginItemBackendTest, AFolderThatCannotBeMadeIsTheAnswer) {
  // A plain file stands where the folder should go, so making the folder has to fail.
  home.write(backend->folder().lexically_relative(home.path()), "a file where the folder goes");
  auto r = backend->login_item_write("/opt/kestu");
  ASSERT_FALSE(r);
  // The wording comes from the system, so only its presence is checked, and the message below is
  // built from it.
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(service::login_item_add_message(r.error()),
            "Couldn't add the login item: " + r.error() + ". Kestu won't open at login until this works.");
}

TEST_P(LoginItemBackendTest, MessagesNameTheFolderAndTheSettings) {
  // The places differ by backend: the foreign message takes the folder from them and the remove
  // message the settings, while the add message needs neither.
  const service::LoginItemPlaces places = backend->places();
  EXPECT_EQ(service::login_item_foreign_message(places),
            "Couldn't change the login item: something that is not Kestu's is in its place in " +
                GetParam().folder_shown + ".");
  EXPECT_EQ(service::login_item_add_message("Permission denied"),
            "Couldn't add the login item: Permission denied. Kestu won't open at login until this works.");
  EXPECT_EQ(service::login_item_remove_message(places, "Permission denied"),
            "Couldn't remove the login item: Permission denied. Remove it in " + GetParam().settings_shown + ".");
}

// Runs every test of the fixture once for each backend, with names that end in "launch_agent" or
// "autostart".
INSTANTIATE_TEST_SUITE_P(Both, LoginItemBackendTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what only one backend has ----

TEST(LaunchAgent, AnEmptyArgumentArrayReadsTheNextString) {
  TempDir home;
  LaunchAgentBackend backend(home / "Library/LaunchAgents", kId);
  std::string text = login_plist_text(kId, "/opt/kestu");
  // Leaves the key with an empty array. The search runs past it and past RunAtLoad, which holds no
  // string, to the value of ProcessType, so "Interactive" is read as the executable.
  replace_first(text, "    <string>/opt/kestu</string>\n    <string>--login</string>\n", "");
  home.write(backend.path(), text);
  EXPECT_EQ(seen(backend.login_item_read()), ours("Interactive"));
  EXPECT_EQ(backend.kind(), service::LoginItemBackendKind::launch_agent);
  EXPECT_EQ(service::login_item_foreign_message(backend.places()),
            "Couldn't change the login item: something that is not Kestu's is in its place in ~/Library/LaunchAgents.");
}

TEST(Autostart, AnEntrySwitchedOffInTheDesktopReadsAsAbsent) {
  TempDir home;
  auto folder = autostart_folder(home.path(), std::nullopt);
  AutostartBackend backend(folder.path, kId, folder.shown);
  for (const char* off : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
    // The entry has a single group, so a line added at its end still belongs to [Desktop Entry].
    home.write(backend.path(), autostart_entry_text(kId, "/opt/kestu") + off);
    EXPECT_EQ(backend.login_item_read().kind, Kind::absent) << off;
    // Absent is not foreign, so the write may replace the entry. The new text carries no switch,
    // and the item reads as present again.
    ASSERT_TRUE(backend.login_item_write("/opt/kestu"));
    EXPECT_EQ(backend.login_item_read().kind, Kind::present) << off;
  }
  // Keys of other groups do not count.
  home.write(backend.path(), "[Other]\nX-Kestu-Label=app.kestu.desktop.login\nExec=/x\n");
  // The label is right but stands in [Other], so the file does not count as the program's own.
  EXPECT_EQ(backend.login_item_read().kind, Kind::foreign);
}

TEST(Autostart, TheEntryIsReadAsAKeyFile) {
  TempDir home;
  auto folder = autostart_folder(home.path(), std::nullopt);
  AutostartBackend backend(folder.path, kId, folder.shown);
  // Comments, blank lines, other groups and blanks around "=" belong to the format.
  home.write(backend.path(),
             "# made by hand\n[Other]\nExec=/elsewhere\n\n[Desktop Entry]\nType=Application\n"
             "Exec = \"/opt/kestu\" --login\nX-Kestu-Label = app.kestu.desktop.login\n");
  // The Exec line of [Other] comes first in the file and still must not win.
  EXPECT_EQ(seen(backend.login_item_read()), ours("/opt/kestu"));
  // Text that is not a key file is not ours.
  home.write(backend.path(), autostart_entry_text(kId, "/opt/kestu") + "a line without an equals sign\n");
  // The entry before the stray line is complete and valid: one malformed line is enough to make
  // the whole file foreign.
  EXPECT_EQ(backend.login_item_read().kind, Kind::foreign);
}

struct FolderCase {
  const char* name;
  // nullopt stands for an unset variable and "" for one set to nothing. Both lead to the default
  // folder.
  std::optional<std::string> config_home;
  std::string path;  // under the home unless absolute
  std::string shown;
};

class AutostartFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(AutostartFolderTest, FollowsTheConfigFolder) {
  auto got = autostart_folder("/home/ada", GetParam().config_home);
  // Joining with an absolute path drops the left side, so the "elsewhere" row compares with
  // "/etc/ada/autostart" itself.
  EXPECT_EQ(got.path, fs::path("/home/ada") / GetParam().path);
  EXPECT_EQ(got.shown, GetParam().shown);
}

// Only an absolute value is taken over. The text shown is shortened to "~" under the home and is
// the full path elsewhere.
const FolderCase kFolderCases[] = {
    {"unset", std::nullopt, ".config/autostart", "~/.config/autostart"},
    {"empty", "", ".config/autostart", "~/.config/autostart"},
    {"relative_ignored", "cfg", ".config/autostart", "~/.config/autostart"},
    {"under_home", "/home/ada/.cfg", ".cfg/autostart", "~/.cfg/autostart"},
    {"elsewhere", "/etc/ada", "/etc/ada/autostart", "/etc/ada/autostart"},
};

INSTANTIATE_TEST_SUITE_P(Table, AutostartFolderTest, ::testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NativeBackend, IsTheAutostartEntryInTheConfigFolder) {
  TempDir home;
  {
    // Unset for this block only, so that the default folder is tested whatever the surrounding
    // environment holds.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    auto backend = native_login_item_backend(home.path(), kId);
    EXPECT_EQ(backend->path(), home / ".config/autostart/app.kestu.desktop");
  }
  ScopedEnv config("XDG_CONFIG_HOME", (home / "cfg").string());
  auto backend = native_login_item_backend(home.path(), kId);
  // The variable is read when the backend is made, so this second one follows the new value.
  EXPECT_EQ(backend->path(), home / "cfg/autostart/app.kestu.desktop");
  EXPECT_EQ(backend->kind(), service::LoginItemBackendKind::autostart);
  const service::LoginItemPlaces places = backend->places();
  EXPECT_EQ(service::login_item_foreign_message(places),
            "Couldn't change the login item: something that is not Kestu's is in its place in ~/cfg/autostart.");
}

}  // namespace
}  // namespace kestu::app
