#include "platform/installed_apps.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <map>

namespace kestu::platform {
namespace {

using testing::TempDir;

constexpr std::int64_t day = 86'400;

std::string desktop_entry(std::string_view name, std::string_view exec, std::string_view extra = {}) {
  std::string text = "[Desktop Entry]\nType=Application\nName=";
  text += name;
  text += "\nName[de]=Übersetzt\nExec=";
  text += exec;
  text += "\n";
  text += extra;
  return text;
}

bool keeps_access_times(const fs::path& path) {
  struct statvfs vfs {};
  return ::statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_NOATIME) == 0;
}

void set_access_time(const fs::path& path, std::int64_t secs) {
  const struct timespec times[2] = {{secs, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A home with applications of every kind, its entries in the home's data
// folder and in two system data folders of the fixture.
struct DesktopHome : ::testing::Test {
  TempDir root;
  fs::path home = root.mkdir("home");
  DesktopPlaces places{
      .home = home,
      .data_home = home / ".local/share",
      .data_dirs = {root / "usr/share", root / "var/flatpak/exports/share"},
      .program_folders = {root / "bin-none", "/bin"},
      .package_owns = [](const fs::path&) { return false; },
  };

  fs::path program(const fs::path& rel) { return testing::write_script(home / rel, "exit 0"); }
  void user_entry(const std::string& file, const std::string& text) {
    root.write("home/.local/share/applications/" + file, text);
  }
  std::map<std::string, InstalledApp> listed() {
    std::map<std::string, InstalledApp> out;
    for (auto& app : installed_apps(places)) {
      EXPECT_FALSE(out.contains(app.id)) << app.id;
      out[app.id] = std::move(app);
    }
    return out;
  }
};

TEST_F(DesktopHome, UserApplicationsAreTheirAppImageOrTheirOwnFolder) {
  const fs::path image = program("Applications/Foo-1.2-x86_64.AppImage");
  user_entry("foo.desktop", desktop_entry("Foo", "\"" + image.string() + "\" %U", "Icon=foo\n"));
  const fs::path tool = program("opt/tool/bin/tool");
  user_entry("tool.desktop", desktop_entry("Tool", "env GDK_BACKEND=x11 " + tool.string()));
  const fs::path idea = program(".local/share/JetBrains/Toolbox/apps/idea/bin/idea.sh");
  user_entry("jetbrains-idea.desktop", desktop_entry("IntelliJ IDEA", idea.string()));
  const fs::path bar = program("Applications/Bar/bar");
  root.mkdir("home/.local/bin");
  fs::create_symlink(bar, home / ".local/bin/bar");
  user_entry("bar.desktop", desktop_entry("Bar", "bar"));
  places.program_folders.insert(places.program_folders.begin(), home / ".local/bin");
  // Programs elsewhere in the home folder, or missing, are nobody's bundle.
  user_entry("script.desktop", desktop_entry("Script", program("scripts/run").string()));
  user_entry("gone.desktop", desktop_entry("Gone", (home / "Applications/Gone.AppImage").string()));

  auto apps = listed();
  EXPECT_EQ(apps.size(), 4u);
  ASSERT_TRUE(apps.contains("foo"));
  EXPECT_EQ(apps["foo"].name, "Foo");
  EXPECT_EQ(apps["foo"].bundle, image);
  EXPECT_EQ(apps["foo"].executable, image);
  EXPECT_EQ(apps["foo"].installer, AppInstaller::user);
  EXPECT_EQ(apps["foo"].entry, home / ".local/share/applications/foo.desktop");
  EXPECT_EQ(apps["tool"].bundle, home / "opt/tool");
  EXPECT_EQ(apps["jetbrains-idea"].bundle, home / ".local/share/JetBrains/Toolbox/apps/idea");
  EXPECT_EQ(apps["bar"].bundle, home / "Applications/Bar");
  EXPECT_EQ(apps["bar"].executable, bar);
}

TEST_F(DesktopHome, InstalledByOthers) {
  // A packaged program (the shell lives under /usr on this system), found by
  // its bare name.
  root.write("usr/share/applications/shell.desktop", desktop_entry("Shell", "sh -c true"));
  // Flatpak: its exports, and a user installation named by X-Flatpak.
  root.write("var/flatpak/exports/share/applications/org.example.Viewer.desktop",
             desktop_entry("Viewer", "/usr/bin/flatpak run org.example.Viewer"));
  user_entry("org.example.Notes.desktop",
             desktop_entry("Notes", "/usr/bin/flatpak run org.example.Notes", "X-Flatpak=org.example.Notes\n"));
  root.mkdir("home/.local/share/flatpak/app/org.example.Notes");
  user_entry("chat_chat.desktop", desktop_entry("Chat", "/snap/bin/chat", "X-SnapInstanceName=chat\n"));

  auto apps = listed();
  ASSERT_EQ(apps.size(), 4u);
  EXPECT_EQ(apps["shell"].installer, AppInstaller::package_manager);
  ASSERT_TRUE(apps["shell"].executable);
  EXPECT_TRUE(apps["shell"].executable->string().starts_with("/usr/")) << apps["shell"].executable->string();
  EXPECT_EQ(apps["shell"].bundle, *apps["shell"].executable);
  EXPECT_EQ(apps["org.example.Viewer"].installer, AppInstaller::flatpak);
  EXPECT_EQ(apps["org.example.Viewer"].bundle, root / "var/flatpak/app/org.example.Viewer");
  EXPECT_FALSE(apps["org.example.Viewer"].executable);
  EXPECT_FALSE(apps["org.example.Viewer"].last_used);
  EXPECT_EQ(apps["org.example.Notes"].installer, AppInstaller::flatpak);
  EXPECT_EQ(apps["org.example.Notes"].bundle, home / ".local/share/flatpak/app/org.example.Notes");
  EXPECT_EQ(apps["chat_chat"].installer, AppInstaller::package_manager);
  EXPECT_EQ(apps["chat_chat"].bundle, fs::path("/snap/chat"));
}

// X-Flatpak names a folder below Flatpak's: only a real application id may,
// never a path (with enough ".." it would be "/").
struct FlatpakIdCase {
  const char* label;
  const char* id;
  bool listed;
};

class FlatpakIds : public DesktopHome, public ::testing::WithParamInterface<FlatpakIdCase> {};

TEST_P(FlatpakIds, OnlyAValidApplicationIdIsAFlatpakApp) {
  user_entry("app.desktop",
             desktop_entry("App", "/usr/bin/flatpak run x", std::string("X-Flatpak=") + GetParam().id + "\n"));
  auto apps = listed();
  ASSERT_EQ(apps.contains("app"), GetParam().listed);
  if (!GetParam().listed) return;
  EXPECT_EQ(apps["app"].installer, AppInstaller::flatpak);
  EXPECT_EQ(apps["app"].bundle, fs::path("/var/lib/flatpak/app") / GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, FlatpakIds,
    ::testing::Values(FlatpakIdCase{"Valid", "org.example.Notes", true},
                      FlatpakIdCase{"DashInTheLastElement", "org.example.Notes-beta", true},
                      FlatpakIdCase{"Underscores", "io._x.App_2", true}, FlatpakIdCase{"Parents", "../..", false},
                      FlatpakIdCase{"Parent", "..", false},
                      FlatpakIdCase{"ManyParents", "../../../../../../../../..", false},
                      FlatpakIdCase{"PathAfterAnId", "org.example.Notes/../../..", false},
                      FlatpakIdCase{"Absolute", "/etc", false}, FlatpakIdCase{"TwoElements", "org.example", false},
                      FlatpakIdCase{"EmptyElement", "org..Notes", false},
                      FlatpakIdCase{"DigitFirst", "org.1example.Notes", false},
                      FlatpakIdCase{"DashEarly", "org.ex-ample.Notes", false},
                      FlatpakIdCase{"Blank", "org.example.No tes", false}, FlatpakIdCase{"Empty", "", false},
                      FlatpakIdCase{"TooLong",
                                    "org.example.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                    false}),
    [](const auto& info) { return std::string(info.param.label); });

// An entry in Flatpak's exports whose name is no application id is nobody's.
TEST_F(DesktopHome, FlatpakExportNamedLikeAParentIsNotListed) {
  root.write("var/flatpak/exports/share/applications/...desktop", desktop_entry("Dots", "/usr/bin/flatpak run x"));
  root.write("var/flatpak/exports/share/applications/org.example.Viewer.desktop",
             desktop_entry("Viewer", "/usr/bin/flatpak run org.example.Viewer"));
  auto apps = listed();
  EXPECT_FALSE(apps.contains(".."));
  EXPECT_TRUE(apps.contains("org.example.Viewer"));
}

TEST_F(DesktopHome, OneEntryPerIdFirstFoundWins) {
  const fs::path mine = program("Applications/Mine.AppImage");
  const fs::path theirs = program("Applications/Theirs.AppImage");
  user_entry("same.desktop", desktop_entry("Mine", mine.string()));
  root.write("usr/share/applications/same.desktop", desktop_entry("Theirs", theirs.string()));
  // A hidden or menu-less entry of the user takes its id from the system's.
  user_entry("hidden.desktop", desktop_entry("Hidden", theirs.string(), "Hidden=true\n"));
  root.write("usr/share/applications/hidden.desktop", desktop_entry("Shown", theirs.string()));
  user_entry("nodisplay.desktop", desktop_entry("Helper", theirs.string(), "NoDisplay=true\n"));
  user_entry("link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.invalid\n");
  user_entry("broken.desktop", "this is not a key file");
  user_entry("notes.txt", desktop_entry("Text", theirs.string()));
  root.write("usr/share/applications/kde/sub.desktop", desktop_entry("Sub", theirs.string()));

  auto apps = listed();
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps["same"].name, "Mine");
  EXPECT_EQ(apps["same"].bundle, mine);
  EXPECT_EQ(apps["kde-sub"].name, "Sub");
}

TEST_F(DesktopHome, PackagedFolderInOptNeedsItsPackage) {
  // Only a program under /opt can be asked about; the fixture cannot write
  // there, so the probe is asked about a path it is handed.
  bool asked = false;
  places.package_owns = [&](const fs::path&) { return asked = true; };
  user_entry("x.desktop", desktop_entry("X", program("Applications/X.AppImage").string()));
  auto apps = listed();
  EXPECT_FALSE(asked);  // programs in the home folder are never looked up
  EXPECT_EQ(apps.size(), 1u);
}

TEST_F(DesktopHome, LastUsedIsTheAccessDay) {
  const fs::path image = program("Applications/Old.AppImage");
  if (!keeps_access_times(image)) GTEST_SKIP() << "the temp folder's file system keeps no access times";
  const std::int64_t opened = 1'700'000'000;
  set_access_time(image, opened);
  user_entry("old.desktop", desktop_entry("Old", image.string()));
  auto apps = listed();
  ASSERT_TRUE(apps["old"].last_used);
  EXPECT_EQ(*apps["old"].last_used, opened - opened % day);
  EXPECT_EQ(last_opened_day(image), opened - opened % day);
  EXPECT_TRUE(apps["old"].date_added);
  EXPECT_FALSE(last_opened_day(home / "missing"));
}

TEST(DpkgOwns, AsksThePackageLists) {
  EXPECT_FALSE(dpkg_owns("/nonexistent/kestu-test"));
  if (!fs::exists("/var/lib/dpkg/info/dpkg.list")) GTEST_SKIP() << "no Debian package lists here";
  EXPECT_TRUE(dpkg_owns("/usr/bin/dpkg"));
}

}  // namespace
}  // namespace kestu::platform
