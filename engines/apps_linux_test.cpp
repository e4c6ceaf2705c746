// The apps engine on a Linux home: applications from desktop entries, their
// leftovers in the XDG folders, editor and IDE caches in their Linux places
// and other big caches of ~/.cache.
#include "engines/apps.h"

#include "engines/apps_test_util.h"

#include "rules/names.h"
#include "scanner/pool.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <map>
#include <ostream>
#include <ranges>
#include <set>
#include <string>
#include <vector>

namespace kestu::engines {
namespace {

using apps_testing::day;
using apps_testing::set_time;
using apps_testing::set_tree_time;
using apps_testing::write_bytes;
using rules::Risk;
using testing::ScopedEnv;
using testing::TempDir;

// A file whose blocks are really allocated, without writing them one by one.
fs::path allocate(const fs::path& path, off_t bytes) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(::posix_fallocate(fd, 0, bytes), 0) << path;
  ::close(fd);
  return path;
}

std::string linux_entry(std::string_view name, std::string_view exec) {
  return fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec={}\nIcon=x\n", name, exec);
}

struct LinuxAppsHome : ::testing::Test {
  TempDir root;
  fs::path home = root.mkdir("home");
  ScopedEnv cache_home{"XDG_CACHE_HOME", std::nullopt};
  static constexpr std::int64_t now = 1'800'000'000;
  static constexpr std::int64_t opened = (now / day - 200) * day;  // midnight, 200 days ago

  fs::path data(const std::string& rel, std::size_t bytes) {
    write_bytes(root, "home/" + rel + "/blob", bytes);
    return home / rel;
  }

  AppsContext context() {
    AppsContext c;
    c.platform = "linux";
    c.home = home;
    c.now = now;
    c.is_running = [](const fs::path&) { return false; };
    c.desktop_apps = [this] {
      return platform::installed_apps({.home = home,
                                       .data_home = home / ".local/share",
                                       .data_dirs = {root / "usr/share"},
                                       .program_folders = {"/bin"},
                                       .package_owns = [](const fs::path&) { return false; }});
    };
    return c;
  }
};

TEST_F(LinuxAppsHome, FixtureHome) {
  // An AppImage nobody opened for 200 days, with its leftovers.
  const fs::path image =
      root.write("home/Applications/Foo-1.2-x86_64.AppImage", "#!/bin/sh\nexit 0\n" + std::string(1'500'000, 'x'));
  fs::permissions(image, fs::perms::owner_all);
  root.write("home/.local/share/applications/foo.desktop", linux_entry("Foo", image.string() + " %U"));
  const auto foo_settings = data(".config/Foo", 300'000);
  const auto foo_cache = data(".cache/foo", 200'000);
  const auto foo_logs = data(".local/state/Foo", 10'000);
  const auto foo_sandbox = data(".var/app/foo", 10'000);
  // A packaged application: its program lies under /usr.
  root.write("usr/share/applications/shell.desktop", linux_entry("Shell", "sh -c true"));
  data(".config/Shell", 1'200'000);
  // VS Code's Linux caches; workspace data of a gone folder and of a live one.
  data(".config/Code/Cache", 2'000'000);
  data(".config/Code/CachedData/old", 1'100'000);
  data(".config/Code/CachedData/new", 1'100'000);
  const auto gone_workspace = home / ".config/Code/User/workspaceStorage/abc";
  root.write("home/.config/Code/User/workspaceStorage/abc/workspace.json",
             fmt::format(R"({{"folder":"file://{}/Projects/old"}})", home.string()));
  write_bytes(root, "home/.config/Code/User/workspaceStorage/abc/state.vscdb", 1'300'000);
  root.mkdir("home/Projects/live");
  root.write("home/.config/Code/User/workspaceStorage/def/workspace.json",
             fmt::format(R"({{"folder":"file://{}/Projects/live"}})", home.string()));
  write_bytes(root, "home/.config/Code/User/workspaceStorage/def/state.vscdb", 1'300'000);
  // JetBrains: caches and logs, and plugins, per product version.
  data(".cache/JetBrains/PyCharm2023.3", 1'400'000);
  data(".cache/JetBrains/PyCharm2024.2", 1'400'000);
  data(".local/share/JetBrains/PyCharm2023.3", 1'200'000);
  data(".local/share/JetBrains/PyCharm2024.2", 1'200'000);
  // Other caches: a big one nobody names, a small one, and pip's, which the
  // caches catalogue names.
  const auto big = allocate(home / ".cache/bigtool/blob", 101'000'000);
  allocate(home / ".cache/pip/http/blob", 101'000'000);
  data(".cache/smalltool", 2'000'000);

  set_tree_time(home, opened);
  set_tree_time(home / ".config/Code/CachedData/new", opened + day);
  struct statvfs vfs {};
  if (::statvfs(image.c_str(), &vfs) != 0 || (vfs.f_flag & ST_NOATIME) != 0)
    GTEST_SKIP() << "the temp folder's file system keeps no access times";

  AppsContext c = context();
  scanner::ScanToken token;
  AppsOutput out = scan_apps(c, 30, token);

  std::map<std::string, const scanner::ScanItem*> groups;
  std::vector<std::string> ids;
  for (const auto& g : out.groups) {
    groups[g.id] = &g;
    ids.push_back(g.id);
  }
  ASSERT_EQ(ids, (std::vector<std::string>{"apps:cache-other", "apps:cache-vscode", "apps:cache-jetbrains",
                                           "apps:app:foo", "apps:kept:shell"}))
      << fmt::format("{}", fmt::join(ids, " "));

  const auto& other = *groups["apps:cache-other"];
  ASSERT_EQ(other.items.size(), 1u);
  EXPECT_EQ(other.items[0].path, "~/.cache/bigtool");
  EXPECT_EQ(other.items[0].bytes, apps_testing::allocated(big));
  EXPECT_EQ(other.items[0].reasons,
            (std::vector<std::string>{"App cache", "Apps recreate what they keep in their cache folder"}));

  const auto& vscode = *groups["apps:cache-vscode"];
  std::vector<std::string> vscode_paths;
  for (const auto& s : vscode.items) {
    vscode_paths.push_back(s.path);
    EXPECT_GE(s.bytes, 1'000'000u) << s.path;
  }
  std::sort(vscode_paths.begin(), vscode_paths.end());
  EXPECT_EQ(vscode_paths, (std::vector<std::string>{"~/.config/Code/Cache", "~/.config/Code/CachedData/old",
                                                    "~/.config/Code/User/workspaceStorage/abc"}));
  for (const auto& s : vscode.items) {
    if (s.id == gone_workspace.string()) {
      EXPECT_EQ(s.reasons,
                (std::vector<std::string>{"Editor data for ~/Projects/old", "That folder no longer exists"}));
    }
  }

  const auto& foo = *groups["apps:app:foo"];
  EXPECT_EQ(foo.name, "Foo");
  EXPECT_EQ(foo.risk, Risk::YourCall);
  EXPECT_EQ(foo.lastActiveDays, 200u);
  EXPECT_EQ(foo.reasons.at(0).rfind("Not opened ", 0), 0u) << foo.reasons.at(0);
  EXPECT_EQ(foo.icon, (home / ".local/share/applications/foo.desktop").string());
  std::map<std::string, std::vector<std::string>> foo_items;
  for (const auto& s : foo.items) foo_items[s.id] = s.reasons;
  EXPECT_EQ(foo.items.at(0).id, image.string());
  EXPECT_EQ(foo_items.at(image.string()).at(1), "Uninstall: the app moves to Kestu's quarantine");
  EXPECT_EQ(foo_items.at(foo_settings.string()),
            (std::vector<std::string>{"Your settings for this app", "Left by Foo"}));
  EXPECT_EQ(foo_items.at(foo_cache.string()), (std::vector<std::string>{"Its cache", "Left by Foo"}));
  EXPECT_EQ(foo_items.at(foo_logs.string()), (std::vector<std::string>{"Its logs", "Left by Foo"}));
  EXPECT_EQ(foo_items.at(foo_sandbox.string()),
            (std::vector<std::string>{"Sandboxed app data: may hold your files", "Stays with Foo"}));

  const auto& jetbrains = *groups["apps:cache-jetbrains"];
  std::vector<std::string> jetbrains_paths;
  for (const auto& s : jetbrains.items) jetbrains_paths.push_back(s.path);
  std::sort(jetbrains_paths.begin(), jetbrains_paths.end());
  EXPECT_EQ(jetbrains_paths,
            (std::vector<std::string>{"~/.cache/JetBrains/PyCharm2023.3", "~/.local/share/JetBrains/PyCharm2023.3"}));

  const auto& shell = *groups["apps:kept:shell"];
  EXPECT_EQ(shell.risk, Risk::Protected);
  EXPECT_EQ(shell.reasons.at(0), "Installed by your system's package manager: remove it there");
  EXPECT_EQ(shell.reasons.at(1), "Never offered");
  bool settings = false;
  for (const auto& s : shell.items) {
    EXPECT_EQ(s.risk, Risk::Protected);
    settings = settings || s.path == "~/.config/Shell";
  }
  EXPECT_TRUE(settings);
}

// Chrome's cache of 101 MB, with the catalogue's rule on and turned off: on,
// the rule's group holds it; off, no group offers it (nor does "Other app
// caches", which leaves every rule's places alone).
TEST_F(LinuxAppsHome, ARuleTurnedOffKeepsItsCacheOutOfOtherCaches) {
  allocate(home / ".cache/google-chrome/Default/Cache/blob", 101'000'000);
  for (const bool off : {false, true}) {
    SCOPED_TRACE(off ? "turned off" : "on");
    std::vector<std::string> rules_off;
    if (off) rules_off.push_back("chrome");
    rules::set_rules_off(rules_off);
    AppsContext c = context();
    scanner::ScanToken token;
    AppsOutput out = scan_apps(c, 30, token);
    rules::set_rules_off({});
    std::vector<std::string> holding;
    for (const auto& g : out.groups)
      for (const auto& s : g.items)
        if (s.path == "~/.cache/google-chrome") holding.push_back(g.id);
    EXPECT_EQ(holding, off ? std::vector<std::string>{} : std::vector<std::string>{"apps:cache-chrome"});
  }
}

// An IDE version replaced by a newer one is offered from each of its folders,
// even where the newer version has no folder yet (a data folder appears only
// with plugins); a name without a version, in two folders, is nobody's older
// version.
TEST_F(LinuxAppsHome, OlderJetBrainsVersionsInEveryFolder) {
  for (const char* rel :
       {".cache/JetBrains/PyCharm2023.1", ".cache/JetBrains/PyCharm2024.2", ".local/share/JetBrains/PyCharm2023.1",
        ".local/share/JetBrains/GoLand2023.3", ".cache/JetBrains/GoLand2024.1", ".local/share/JetBrains/GoLand2024.1",
        ".cache/JetBrains/Toolbox", ".local/share/JetBrains/Toolbox", ".local/share/JetBrains/IntelliJIdea2024.1",
        ".config/JetBrains/IntelliJIdea2025.1"})
    root.mkdir("home/" + std::string(rel));
  CoveredPaths covered;
  const AppGroup group = jetbrains_group(context(), covered);
  std::map<std::string, std::vector<std::string>> offered;
  for (const auto& c : group.candidates) offered[fs::relative(c.path, home).string()] = c.reasons;
  EXPECT_EQ(offered,
            (std::map<std::string, std::vector<std::string>>{
                {".cache/JetBrains/PyCharm2023.1", {"PyCharm version you replaced", "PyCharm2024.2 is kept"}},
                {".local/share/JetBrains/PyCharm2023.1", {"PyCharm version you replaced", "PyCharm2024.2 is kept"}},
                {".local/share/JetBrains/GoLand2023.3", {"GoLand version you replaced", "GoLand2024.1 is kept"}},
            }));
  EXPECT_EQ(covered.size(), 3u);
}

// Flatpak's applications are kept with the Flatpak reason and their sandbox
// data; an application opened yesterday is in use.
TEST_F(LinuxAppsHome, FlatpakKeptAndRecentInUse) {
  root.write("home/.local/share/applications/org.example.Notes.desktop",
             "[Desktop Entry]\nType=Application\nName=Notes\nExec=/usr/bin/flatpak run org.example.Notes\n"
             "X-Flatpak=org.example.Notes\n");
  write_bytes(root, "home/.local/share/flatpak/app/org.example.Notes/files/bin/notes", 600'000);
  data(".var/app/org.example.Notes", 600'000);
  const fs::path image =
      root.write("home/Applications/Bar.AppImage", std::string(1'100'000, 'x'));  // with its entry, below Notes
  fs::permissions(image, fs::perms::owner_all);
  root.write("home/.local/share/applications/bar.desktop", linux_entry("Bar", image.string()));
  set_tree_time(home, opened);
  set_time(image, now - day);

  AppsContext c = context();
  scanner::ScanToken token;
  AppsOutput out = scan_apps(c, 30, token);
  std::vector<std::string> ids;
  for (const auto& g : out.groups) ids.push_back(g.id);
  ASSERT_EQ(ids, (std::vector<std::string>{"apps:kept:org.example.Notes", "apps:in-use:bar"}))
      << fmt::format("{}", fmt::join(ids, " "));
  EXPECT_EQ(out.groups[0].reasons.at(0), "Installed with Flatpak: remove it with flatpak");
  EXPECT_EQ(out.groups[0].items.size(), 2u);
  EXPECT_EQ(out.groups[1].lastActiveDays, 1u);
}

// A user's application started by `rel` (an executable script) from its own
// entry in the home's data folder.
fs::path user_app(testing::TempDir& root, const std::string& id, const std::string& name, const std::string& rel,
                  const std::string& extra = {}) {
  const fs::path program = testing::write_script(root.path() / "home" / rel, "exit 0");
  root.write("home/.local/share/applications/" + id + ".desktop", linux_entry(name, program.string()) + extra);
  return program;
}

bool keeps_access_times(const fs::path& path) {
  struct statvfs vfs {};
  return ::statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_NOATIME) == 0;
}

// Homes where an application's folder is shared with other applications,
// package managers or tools: the shared folder is never offered, nor is
// anything holding it.
struct SharedCase {
  const char* name;
  // Builds the home, everything dated 200 days ago afterwards, and returns
  // the shared folder, home-relative.
  std::function<std::string(LinuxAppsHome&)> build;
  // Applications used an hour ago (their programs, home-relative).
  std::vector<std::string> in_use = {};
  // Groups expected, kept with the shared-folder reason.
  std::vector<std::string> kept_shared = {};
};

class SharedFolders : public LinuxAppsHome, public ::testing::WithParamInterface<SharedCase> {};

TEST_P(SharedFolders, AreNeverOffered) {
  const SharedCase& c = GetParam();
  const fs::path shared = home / c.build(*this);
  set_tree_time(home, opened);
  for (const auto& rel : c.in_use) set_time(home / rel, now - 3600);

  AppsContext ctx = context();
  scanner::ScanToken token;
  const AppsOutput out = scan_apps(ctx, 30, token);
  std::map<std::string, const scanner::ScanItem*> groups;
  for (const auto& g : out.groups) {
    groups[g.id] = &g;
    for (const auto& sub : g.items) {
      if (sub.risk == Risk::Protected) continue;
      EXPECT_FALSE(core::path_starts_with(shared, fs::path(sub.id))) << g.id << " offers " << sub.id;
    }
  }
  for (const auto& id : c.kept_shared) {
    ASSERT_TRUE(groups.contains(id)) << id;
    EXPECT_EQ(groups[id]->risk, Risk::Protected) << id;
    EXPECT_EQ(groups[id]->reasons.at(0), shared_folder_reason) << id;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedFolders,
    ::testing::Values(SharedCase{"pnpm",
                                 [](LinuxAppsHome& h) {
                                   user_app(h.root, "tool", "Tool", ".local/share/pnpm/tool");
                                   h.data(".local/share/pnpm/store/v3", 1'200'000);
                                   return ".local/share/pnpm";
                                 }},
                      SharedCase{"npm",
                                 [](LinuxAppsHome& h) {
                                   user_app(h.root, "tool", "Tool", ".local/share/npm/bin/tool");
                                   h.data(".local/share/npm/lib/node_modules/tool", 1'200'000);
                                   return ".local/share/npm";
                                 }},
                      SharedCase{"two_apps_in_one_folder",
                                 [](LinuxAppsHome& h) {
                                   user_app(h.root, "old", "Old", "opt/suite/old");
                                   user_app(h.root, "daily", "Daily", "opt/suite/daily");
                                   h.data("opt/suite/lib", 1'200'000);
                                   return "opt/suite";
                                 },
                                 {"opt/suite/daily"},
                                 {"apps:kept:old", "apps:kept:daily"}},
                      SharedCase{"toolbox",
                                 [](LinuxAppsHome& h) {
                                   user_app(h.root, "jetbrains-toolbox", "JetBrains Toolbox",
                                            ".local/share/JetBrains/Toolbox/bin/jetbrains-toolbox");
                                   user_app(h.root, "jetbrains-idea", "IntelliJ IDEA",
                                            ".local/share/JetBrains/Toolbox/apps/idea/bin/idea.sh");
                                   h.data(".local/share/JetBrains/Toolbox/apps/idea/lib", 1'200'000);
                                   return ".local/share/JetBrains/Toolbox";
                                 }},
                      SharedCase{"bin",
                                 [](LinuxAppsHome& h) {
                                   user_app(h.root, "tool", "Tool", "opt/bin/tool");
                                   h.data("opt/bin/more", 1'200'000);
                                   return "opt/bin";
                                 }},
                      SharedCase{"prefix",
                                 [](LinuxAppsHome& h) {
                                   user_app(h.root, "tool", "Tool", "opt/node/bin/tool");
                                   h.data("opt/node/lib/node_modules/tool", 1'200'000);
                                   return "opt/node";
                                 }},
                      SharedCase{"a_kept_apps_data",
                                 [](LinuxAppsHome& h) {
                                   // Studio is in use; its data folder is the folder of a
                                   // helper nobody started for 200 days.
                                   user_app(h.root, "studio", "Studio", "Applications/Studio.AppImage");
                                   user_app(h.root, "helper", "Helper", ".local/share/studio/helper");
                                   h.data(".local/share/studio/projects", 1'200'000);
                                   return ".local/share/studio";
                                 },
                                 {"Applications/Studio.AppImage"},
                                 {"apps:kept:helper"}},
                      SharedCase{"a_tools_folder_as_leftover",
                                 [](LinuxAppsHome& h) {
                                   // An application whose name is a package manager's.
                                   user_app(h.root, "pnpm", "pnpm", "Applications/pnpm.AppImage");
                                   h.data(".local/share/pnpm/store/v3", 1'200'000);
                                   return ".local/share/pnpm";
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// The desktop's own folders hold every application's data (the login
// keyrings, the trash, the icons of the menu), and so do the stores of the
// libraries and services many programs use (certificates, containers, the web
// engine, media and shader caches, contacts and mail): an unused application
// that happens to share a name with one is offered with its own leftovers,
// never with that folder.
struct DesktopFolderCase {
  const char* name;     // the application's name and id
  const char* desktop;  // the desktop's folder of that name, home-relative
  // The application's own leftover, home-relative ("{}" for its name): its
  // cache, or another of its places where the cache's name is the desktop's.
  const char* own = ".cache/{}";
  // Where its program lies: a lone AppImage, or its own folder (~/opt/<name>/).
  bool own_folder = false;
};

void PrintTo(const DesktopFolderCase& c, std::ostream* out) { *out << c.name << " beside ~/" << c.desktop; }

class DesktopFolders : public LinuxAppsHome, public ::testing::WithParamInterface<DesktopFolderCase> {};

TEST_P(DesktopFolders, AreNeverOfferedWithAnAppOfTheirName) {
  const DesktopFolderCase& c = GetParam();
  const std::string name = c.name;
  const fs::path program =
      user_app(root, name, name, c.own_folder ? "opt/" + name + "/" + name : "Applications/" + name + ".AppImage");
  const fs::path bundle = c.own_folder ? program.parent_path() : program;
  const fs::path desktop = data(c.desktop, 1'200'000);
  const fs::path own = data(fmt::format(fmt::runtime(c.own), name), 1'200'000);
  set_tree_time(home, opened);
  if (!keeps_access_times(program)) GTEST_SKIP() << "the temp folder's file system keeps no access times";

  AppsContext ctx = context();
  scanner::ScanToken token;
  const AppsOutput out = scan_apps(ctx, 30, token);
  std::map<std::string, const scanner::ScanItem*> groups;
  for (const auto& g : out.groups) {
    groups[g.id] = &g;
    for (const auto& sub : g.items) {
      const fs::path path(sub.id);
      EXPECT_FALSE(core::path_starts_with(path, desktop) || core::path_starts_with(desktop, path))
          << g.id << " offers " << sub.id;
    }
  }
  const std::string id = "apps:app:" + name;
  ASSERT_TRUE(groups.contains(id)) << fmt::format("{}", fmt::join(groups | std::views::keys, " "));
  std::set<std::string> items;
  for (const auto& sub : groups[id]->items) items.insert(sub.id);
  EXPECT_TRUE(items.contains(bundle.string())) << fmt::format("{}", fmt::join(items, " "));
  EXPECT_TRUE(items.contains(own.string())) << fmt::format("{}", fmt::join(items, " "));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopFolders,
    ::testing::Values(DesktopFolderCase{"keyrings", ".local/share/keyrings"},
                      DesktopFolderCase{"Trash", ".local/share/Trash"},
                      DesktopFolderCase{"icons", ".local/share/icons"},
                      DesktopFolderCase{"gvfs-metadata", ".local/share/gvfs-metadata"},
                      DesktopFolderCase{"autostart", ".config/autostart"}, DesktopFolderCase{"dconf", ".config/dconf"},
                      // Certificate and key stores.
                      DesktopFolderCase{"pki", ".local/share/pki", ".cache/{}", true},
                      DesktopFolderCase{"pkcs11", ".config/pkcs11", ".cache/{}", true},
                      // Container storage and its settings.
                      DesktopFolderCase{"containers", ".local/share/containers", ".cache/{}", true},
                      DesktopFolderCase{"containers", ".config/containers", ".cache/{}", true},
                      // The web engine's data and cache.
                      DesktopFolderCase{"webkitgtk", ".local/share/webkitgtk", ".config/{}", true},
                      DesktopFolderCase{"webkitgtk", ".cache/webkitgtk", ".config/{}", true},
                      // The media framework's registry and plug-ins.
                      DesktopFolderCase{"gstreamer-1.0", ".cache/gstreamer-1.0", ".config/{}", true},
                      DesktopFolderCase{"gstreamer-1.0", ".local/share/gstreamer-1.0", ".config/{}", true},
                      // Shader caches of the graphics drivers, and the graphics layers.
                      DesktopFolderCase{"mesa_shader_cache", ".cache/mesa_shader_cache", ".config/{}", true},
                      DesktopFolderCase{"mesa_shader_cache_db", ".cache/mesa_shader_cache_db", ".config/{}", true},
                      DesktopFolderCase{"nvidia", ".cache/nvidia", ".config/{}", true},
                      DesktopFolderCase{"vulkan", ".local/share/vulkan", ".cache/{}", true},
                      // Contacts, calendars and mail of the desktop's data services.
                      DesktopFolderCase{"akonadi", ".local/share/akonadi", ".cache/{}", true},
                      DesktopFolderCase{"akonadi", ".config/akonadi", ".cache/{}", true},
                      DesktopFolderCase{"evolution", ".cache/evolution", ".local/state/{}", true},
                      // The sound session's state.
                      DesktopFolderCase{"wireplumber", ".local/state/wireplumber", ".cache/{}", true}),
    [](const auto& info) {
      std::string label = info.param.desktop;
      std::erase_if(label, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); });
      return label;
    });

// With no date of use (a file system mounted without access times), an
// application is never offered as unused, however old its files are.
TEST_F(LinuxAppsHome, NoDateOfUseIsNeverUnused) {
  const fs::path image = root.write("home/Applications/Daily.AppImage", std::string(1'200'000, 'x'));
  set_tree_time(home, opened);
  AppsContext c = context();
  c.desktop_apps = [&] {
    platform::InstalledApp app;
    app.id = "daily";
    app.name = "Daily";
    app.entry = home / ".local/share/applications/daily.desktop";
    app.executable = image;
    app.bundle = image;
    app.installer = platform::AppInstaller::user;
    return std::vector<platform::InstalledApp>{app};
  };
  scanner::ScanToken token;
  const AppsOutput out = scan_apps(c, 30, token);
  ASSERT_EQ(out.groups.size(), 1u);
  EXPECT_EQ(out.groups[0].id, "apps:kept:daily");
  EXPECT_EQ(out.groups[0].risk, Risk::Protected);
  EXPECT_EQ(out.groups[0].reasons.at(0), no_use_date_reason);
}

// An AppImage in ~/Applications that no entry names is offered like any
// other; an application with its own entry and icon has them among its items.
TEST_F(LinuxAppsHome, LoneAppImageAndOwnMenuEntry) {
  const fs::path lone = root.write("home/Applications/Lone.AppImage", std::string(1'200'000, 'x'));
  const fs::path foo = user_app(root, "foo", "Foo", "opt/foo/foo", "Icon=foo\n");
  write_bytes(root, "home/opt/foo/lib/blob", 1'200'000);
  const fs::path icon = root.write("home/.local/share/icons/hicolor/48x48/apps/foo.png", "png");
  const fs::path entry = home / ".local/share/applications/foo.desktop";
  set_tree_time(home, opened);
  if (!keeps_access_times(lone)) GTEST_SKIP() << "the temp folder's file system keeps no access times";

  AppsContext c = context();
  scanner::ScanToken token;
  const AppsOutput out = scan_apps(c, 30, token);
  std::map<std::string, const scanner::ScanItem*> groups;
  for (const auto& g : out.groups) groups[g.id] = &g;
  ASSERT_TRUE(groups.contains("apps:app:Lone.AppImage"));
  EXPECT_EQ(groups["apps:app:Lone.AppImage"]->name, "Lone");
  EXPECT_EQ(groups["apps:app:Lone.AppImage"]->items.at(0).id, lone.string());
  EXPECT_FALSE(groups["apps:app:Lone.AppImage"]->icon);

  ASSERT_TRUE(groups.contains("apps:app:foo"));
  std::map<std::string, std::vector<std::string>> items;
  for (const auto& sub : groups["apps:app:foo"]->items) items[sub.id] = sub.reasons;
  EXPECT_TRUE(items.contains((home / "opt/foo").string()));
  EXPECT_EQ(items[entry.string()], (std::vector<std::string>{"Its menu entry", "Left by Foo"}));
  EXPECT_EQ(items[icon.string()], (std::vector<std::string>{"Its icon", "Left by Foo"}));
  (void)foo;
}

}  // namespace
}  // namespace kestu::engines
