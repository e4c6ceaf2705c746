#include "platform/installed_apps.h"

#include "testing/testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <map>
#include <set>
#include <string>
#include <vector>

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

void set_times(const fs::path& path, std::int64_t access, std::int64_t modified) {
  const struct timespec times[2] = {{access, 0}, {modified, 0}};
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
  // A pipe under an entry's name is never waited on, and a file far larger
  // than an entry is not one: neither takes its id from the system's entry.
  ASSERT_EQ(::mkfifo((home / ".local/share/applications/piped.desktop").c_str(), 0600), 0);
  root.write("usr/share/applications/piped.desktop", desktop_entry("Piped", theirs.string()));
  user_entry("huge.desktop", desktop_entry("Huge", mine.string(), "Comment=" + std::string(2 << 20, 'x') + "\n"));
  root.write("usr/share/applications/huge.desktop", desktop_entry("Small", theirs.string()));

  auto apps = listed();
  ASSERT_EQ(apps.size(), 4u);
  EXPECT_EQ(apps["same"].name, "Mine");
  EXPECT_EQ(apps["same"].bundle, mine);
  EXPECT_EQ(apps["kde-sub"].name, "Sub");
  EXPECT_EQ(apps["piped"].name, "Piped");
  EXPECT_EQ(apps["huge"].name, "Small");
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
  set_times(image, opened, opened - 10 * day);  // read after it was written
  user_entry("old.desktop", desktop_entry("Old", image.string()));
  auto apps = listed();
  ASSERT_TRUE(apps["old"].last_used);
  EXPECT_EQ(*apps["old"].last_used, opened - opened % day);
  EXPECT_EQ(last_opened_day(image), opened - opened % day);
  EXPECT_TRUE(apps["old"].date_added);
  EXPECT_FALSE(last_opened_day(home / "missing"));
}

// A folder of programs, a package manager's folder or prefix, or a folder
// holding one, is nobody's own: the application is not listed at all.
struct SharedCase {
  const char* name;
  const char* program;         // home-relative
  const char* also = nullptr;  // a folder made beside it, home-relative
};

class SharedInstallFolder : public DesktopHome, public ::testing::WithParamInterface<SharedCase> {};

TEST_P(SharedInstallFolder, IsNobodysOwnFolder) {
  const SharedCase& c = GetParam();
  user_entry("tool.desktop", desktop_entry("Tool", program(c.program).string()));
  if (c.also != nullptr) root.mkdir(fs::path("home") / c.also);
  // An application of its own beside it is still listed.
  user_entry("own.desktop", desktop_entry("Own", program("opt/own/own").string()));
  auto apps = listed();
  EXPECT_FALSE(apps.contains("tool")) << apps["tool"].bundle;
  ASSERT_TRUE(apps.contains("own"));
  EXPECT_EQ(apps["own"].bundle, home / "opt/own");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedInstallFolder,
    ::testing::Values(SharedCase{"pnpm", ".local/share/pnpm/tool", ".local/share/pnpm/store"},
                      SharedCase{"npm", ".local/share/npm/bin/tool", ".local/share/npm/lib/node_modules/tool"},
                      SharedCase{"toolbox", ".local/share/JetBrains/Toolbox/bin/jetbrains-toolbox",
                                 ".local/share/JetBrains/Toolbox/apps/idea"},
                      SharedCase{"bin_in_opt", "opt/bin/tool"},
                      SharedCase{"bin_in_applications", "Applications/bin/tool"},
                      SharedCase{"node_prefix", "opt/node/bin/tool", "opt/node/lib/node_modules/tool"},
                      SharedCase{"steam", ".local/share/Steam/steam.sh", ".local/share/Steam/steamapps/common"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DesktopHome, LinksToFoldersAreReadOnceEach) {
  user_entry("sub/app.desktop", desktop_entry("App", program("Applications/App.AppImage").string()));
  // Thirty links back to the folder itself, and one to a sub-folder.
  for (int i = 0; i < 30; ++i)
    fs::create_directory_symlink(".", home / ".local/share/applications" / ("loop" + std::to_string(i)));
  fs::create_directory_symlink("sub", home / ".local/share/applications/again");
  auto apps = listed();
  ASSERT_EQ(apps.size(), 1u);
  // The first way to the folder in name order gives the id.
  EXPECT_TRUE(apps.contains("again-app")) << apps.begin()->first;
}

TEST_F(DesktopHome, AppImagesWithoutAnEntryAreListed) {
  const fs::path named = program("Applications/Named.AppImage");
  user_entry("named.desktop", desktop_entry("Named", named.string()));
  const fs::path lone = program("Applications/Lone-2.0-x86_64.AppImage");
  root.write("home/opt/Other.appimage", "not made executable");
  root.write("home/.local/opt/Third.AppImage", "x");
  root.mkdir("home/Applications/Folder.AppImage");  // a folder is not an image
  fs::create_symlink(lone, home / "Applications/Link.AppImage");
  root.write("home/Applications/Deeper/Deep.AppImage", "x");  // only direct children
  // The extension in any case; a name that only starts with it has none.
  root.write("home/Applications/Mixed.aPpImAgE", "x");
  root.write("home/Applications/.AppImage", "x");
  root.write("home/Applications/notes.AppImage.txt", "x");

  auto apps = listed();
  std::vector<std::string> ids;
  for (const auto& [id, app] : apps) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"Lone-2.0-x86_64.AppImage", "Mixed.aPpImAgE", "Other.appimage",
                                           "Third.AppImage", "named"}));
  const InstalledApp& app = apps["Lone-2.0-x86_64.AppImage"];
  EXPECT_EQ(app.name, "Lone-2.0-x86_64");
  EXPECT_EQ(app.bundle, lone);
  EXPECT_EQ(app.executable, lone);
  EXPECT_EQ(app.installer, AppInstaller::user);
  EXPECT_TRUE(app.entry.empty());
  EXPECT_FALSE(app.own_entry);
  EXPECT_EQ(apps["Other.appimage"].bundle, home / "opt/Other.appimage");
}

// The AppImages that desktop entries start: through TryExec or Exec, from the
// user's and the system's application folders and from the login entries,
// named by path or through a link on the program folders, whatever the entry
// says of its display.
TEST_F(DesktopHome, EntriesNameTheAppImagesTheyStart) {
  places.config_home = home / ".config";
  places.config_dirs = {root / "etc/xdg"};
  places.program_folders = {root / "bin-none", home / ".local/bin"};
  auto entry_with = [](std::string_view keys) {
    return "[Desktop Entry]\nType=Application\nName=X\n" + std::string(keys);
  };
  const fs::path tool = program("Downloads/Tool-x86_64.AppImage");
  user_entry("tool.desktop", entry_with("TryExec=" + tool.string() + "\nExec=\"" + tool.string() + "\" %U\n"));
  const fs::path viewer = program("Downloads/My Apps/Viewer.appimage");
  root.write("usr/share/applications/viewer.desktop",
             desktop_entry("Viewer", "env LANG=C \"" + viewer.string() + "\" %F", "NoDisplay=true\n"));
  const fs::path only_tried = program("Downloads/Tried.AppImage");
  user_entry("tried.desktop", entry_with("TryExec=" + only_tried.string() + "\nExec=/bin/true\n"));
  const fs::path sync = program("Apps/Sync.AppImage");
  root.write("home/.config/autostart/sync.desktop", desktop_entry("Sync", sync.string() + " --tray", "Hidden=true\n"));
  const fs::path notes = root.write("home/Apps/Notes.AppImage", "not made executable");
  root.write("etc/xdg/autostart/notes.desktop", desktop_entry("Notes", notes.string()));
  const fs::path linked = program("Downloads/Linked.AppImage");
  root.mkdir("home/.local/bin");
  fs::create_symlink(linked, home / ".local/bin/linked");
  user_entry("linked.desktop", desktop_entry("Linked", "linked"));
  // Run from the working folder the entry gives, through env with its
  // options, and with "%%" (a literal "%") in the program's path.
  const fs::path worker = program("Apps/Worker.AppImage");
  user_entry("worker.desktop", entry_with("Path=" + (home / "Apps").string() + "\nExec=./Worker.AppImage\n"));
  const fs::path unset = program("Downloads/Unset.AppImage");
  user_entry("unset.desktop", desktop_entry("Unset", "env -u DISPLAY " + unset.string() + " %U"));
  const fs::path moved = program("Apps/bin/Moved.AppImage");
  user_entry("moved.desktop", desktop_entry("Moved", "env -i --unset=A -C " + (home / "Apps").string() +
                                                         " HOME=/tmp bin/Moved.AppImage"));
  const fs::path percent = program("Apps/pct%20x.AppImage");
  user_entry("percent.desktop", desktop_entry("Percent", (home / "Apps/pct%%20x.AppImage").string() + " %U"));
  // Neither an AppImage, nor there, nor named by an entry that is read.
  program("Downloads/Loose.AppImage");
  user_entry("script.desktop", desktop_entry("Script", program("Downloads/run.sh").string()));
  user_entry("gone.desktop", desktop_entry("Gone", (home / "Downloads/Gone.AppImage").string()));
  user_entry("relative.desktop", desktop_entry("Relative", "Downloads/Loose.AppImage"));
  root.write("home/.local/share/applications/loose.txt",
             desktop_entry("Loose", (home / "Downloads/Loose.AppImage").string()));
  const fs::path deeper = program("Apps/Deeper.AppImage");
  root.write("home/.config/autostart/more/deeper.desktop", desktop_entry("Deeper", deeper.string()));
  root.mkdir("home/Downloads/Folder.AppImage");
  user_entry("folder.desktop", desktop_entry("Folder", (home / "Downloads/Folder.AppImage").string()));

  std::vector<fs::path> wanted;
  for (const auto& path : {tool, viewer, only_tried, sync, notes, linked, worker, unset, moved, percent})
    wanted.push_back(fs::canonical(path));
  EXPECT_THAT(entry_app_images(places), ::testing::UnorderedElementsAreArray(wanted));

  // Without the settings folders the login entries count for nothing.
  places.config_home.clear();
  places.config_dirs.clear();
  std::erase(wanted, fs::canonical(sync));
  std::erase(wanted, fs::canonical(notes));
  EXPECT_THAT(entry_app_images(places), ::testing::UnorderedElementsAreArray(wanted));
}

// A home folder given with a trailing "/" (HOME=/home/alice/) holds what the
// same folder without it holds: an AppImage directly in it, and one in its
// own folder of applications.
TEST_F(DesktopHome, AHomeEndingInASlashHoldsItsAppImages) {
  const fs::path direct = program("Direct.AppImage");
  user_entry("direct.desktop", desktop_entry("Direct", direct.string()));
  const fs::path nested = program("Applications/Nested.AppImage");
  user_entry("nested.desktop", desktop_entry("Nested", nested.string()));
  for (const std::string& spelling : {home.string() + "/", home.string() + "//", home.string()}) {
    SCOPED_TRACE(spelling);
    places.home = spelling;
    auto apps = listed();
    ASSERT_TRUE(apps.contains("direct"));
    EXPECT_EQ(apps["direct"].bundle, direct);
    EXPECT_EQ(apps["direct"].installer, AppInstaller::user);
    ASSERT_TRUE(apps.contains("nested"));
    EXPECT_EQ(apps["nested"].bundle, nested);
  }
}

TEST_F(DesktopHome, TheUsersOwnEntryAndItsOwnIcons) {
  const fs::path foo = program("opt/foo/foo");
  user_entry("foo.desktop", desktop_entry("Foo", foo.string(), "Icon=foo\n"));
  const fs::path png = root.write("home/.local/share/icons/hicolor/48x48/apps/foo.png", "png");
  const fs::path svg = root.write("home/.local/share/icons/hicolor/scalable/apps/foo.svg", "<svg/>");
  root.write("home/.local/share/icons/hicolor/48x48/apps/foo.txt", "not an icon");
  // Two applications naming one icon: it is neither's own.
  const fs::path bar = program("opt/bar/bar");
  user_entry("bar.desktop", desktop_entry("Bar", bar.string(), "Icon=shared\n"));
  user_entry("baz.desktop", desktop_entry("Baz", program("opt/baz/baz").string(), "Icon=shared\n"));
  root.write("home/.local/share/icons/hicolor/48x48/apps/shared.png", "png");
  // An icon by absolute path inside the user's icons, and one outside them.
  const fs::path own = root.write("home/.local/share/icons/qux.png", "png");
  user_entry("qux.desktop", desktop_entry("Qux", program("opt/qux/qux").string(), "Icon=" + own.string() + "\n"));
  user_entry("quux.desktop", desktop_entry("Quux", program("opt/quux/quux").string(),
                                           "Icon=" + root.write("elsewhere/quux.png", "png").string() + "\n"));
  // A system entry is not the user's own.
  root.write("usr/share/applications/sys.desktop", desktop_entry("Sys", program("opt/sys/sys").string(), "Icon=sys\n"));
  root.write("home/.local/share/icons/hicolor/48x48/apps/sys.png", "png");
  // Nor is one in a folder below the user's, or a link there.
  user_entry("sub/nested.desktop", desktop_entry("Nested", program("opt/nested/nested").string()));
  const fs::path target =
      root.write("elsewhere/linked.desktop", desktop_entry("Linked", program("opt/ln/ln").string()));
  fs::create_symlink(target, home / ".local/share/applications/linked.desktop");

  auto apps = listed();
  ASSERT_TRUE(apps.contains("sub-nested"));
  EXPECT_FALSE(apps["sub-nested"].own_entry);
  ASSERT_TRUE(apps.contains("linked"));
  EXPECT_FALSE(apps["linked"].own_entry);
  ASSERT_TRUE(apps["foo"].own_entry);
  EXPECT_EQ(*apps["foo"].own_entry, home / ".local/share/applications/foo.desktop");
  std::set<fs::path> icons(apps["foo"].own_icons.begin(), apps["foo"].own_icons.end());
  EXPECT_EQ(icons, (std::set<fs::path>{png, svg}));
  EXPECT_TRUE(apps["bar"].own_entry);
  EXPECT_TRUE(apps["bar"].own_icons.empty());
  EXPECT_EQ(apps["qux"].own_icons, std::vector<fs::path>{own});
  EXPECT_TRUE(apps["quux"].own_icons.empty());
  EXPECT_FALSE(apps["sys"].own_entry);
  EXPECT_TRUE(apps["sys"].own_icons.empty());
}

// The later of the last read and the last change of content: under relatime
// a write does not move the access time, so a file written yesterday and
// last read long ago was used yesterday.
TEST_F(DesktopHome, LastUsedIsTheLaterOfReadAndWritten) {
  const fs::path file = root.write("home/Downloads/big.iso", "x");
  if (!keeps_access_times(file)) GTEST_SKIP() << "the temp folder's file system keeps no access times";
  const std::int64_t now = 1'800'000'000;
  struct Case {
    std::int64_t access, modified, expected;
  };
  for (const Case& c : {Case{now - 200 * day, now - day, now - day}, Case{now - day, now - 200 * day, now - day},
                        Case{now - 200 * day, now - 200 * day, now - 200 * day}}) {
    set_times(file, c.access, c.modified);
    EXPECT_EQ(last_opened_day(file), c.expected - c.expected % day) << c.access << " " << c.modified;
  }
}

TEST(DpkgOwns, AsksThePackageLists) {
  EXPECT_FALSE(dpkg_owns("/nonexistent/kestu-test"));
  if (!fs::exists("/var/lib/dpkg/info/dpkg.list")) GTEST_SKIP() << "no Debian package lists here";
  EXPECT_TRUE(dpkg_owns("/usr/bin/dpkg"));
}

TEST(DpkgOwns, TheOptIndexKeepsOnlyPathsUnderOpt) {
  const auto owns = dpkg_owns_in_opt();
  EXPECT_FALSE(owns("/nonexistent/kestu-test"));
  EXPECT_FALSE(owns("/usr/bin/dpkg"));  // owned, but not under /opt
  const auto copy = owns;               // copies share the one reading
  EXPECT_FALSE(copy("/opt/kestu-test-none"));
}

}  // namespace
}  // namespace kestu::platform
