/*
 * Checks how folders are derived from the environment, a written user-dirs.dirs and the state of
 * the disk. The user_folder tests work in a temporary home, because that function reads the list
 * and compares file status; the others mostly pass a made-up home and check the paths returned.
 * Each test sets the variables it depends on through ScopedEnv, with blocks keeping one setting
 * apart from the next.
 */
#include "platform/user_dirs.h"

#include "platform/app_places.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

namespace kestu::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(UserFolder, ReadsTheDesktopsOwnNames) {
  TempDir home;
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  // No list: the English names.
  EXPECT_EQ(user_folder(home.path(), "Desktop"), home / "Desktop");
  // Covers the three outcomes of a readable line: a folder below home, an absolute folder, and
  // "$HOME/", which has nothing left after its slash and so means home itself.
  home.write(".config/user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
             "XDG_DOWNLOAD_DIR=\"/srv/downloads/\"\n"
             "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(user_folder(home.path(), "Desktop"), home / "Schreibtisch");
  // An absolute value keeps its trailing slash, and path comparison tells the two spellings apart.
  EXPECT_EQ(user_folder(home.path(), "Downloads"), fs::path("/srv/downloads/"));
  EXPECT_EQ(user_folder(home.path(), "Documents"), std::nullopt);  // the desktop has none
  // Not one of the three known names, so the list is not even consulted.
  EXPECT_EQ(user_folder(home.path(), "Music"), std::nullopt);
  // $XDG_CONFIG_HOME moves the list.
  TempDir config_home;
  config_home.write("user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  ScopedEnv moved("XDG_CONFIG_HOME", config_home.path().string());
  EXPECT_EQ(user_folder(home.path(), "Desktop"), home / "Bureau");
  // The new list has no line for Downloads, so the English name is used; the old list's
  // /srv/downloads/ no longer counts.
  EXPECT_EQ(user_folder(home.path(), "Downloads"), home / "Downloads");
}

TEST(UserFolder, TheHomeFolderUnderAnySpellingIsNoDesktopFolder) {
  TempDir home;
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  const std::string h = home.path().string();
  // No Desktop folder exists yet, so stat fails on "$HOME/Desktop/.." and only the lexical
  // comparison can recognise it as home. "$HOME//" is already reduced to home when the line is
  // parsed.
  for (const std::string& value : {std::string("$HOME/."), std::string("$HOME/./"), std::string("$HOME/Desktop/.."),
                                   std::string("$HOME//"), h, h + "/", h + "/.", h + "//./", h + "/Desktop/../"}) {
    home.write(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + value + "\"\nXDG_DOWNLOAD_DIR=\"" + value + "\"\n");
    EXPECT_EQ(user_folder(home.path(), "Desktop"), std::nullopt) << value;
    EXPECT_EQ(user_folder(home.path(), "Downloads"), std::nullopt) << value;
    // Documents has no line here, so its fallback must survive the odd values of the other two.
    EXPECT_EQ(user_folder(home.path(), "Documents"), home / "Documents") << value;
  }
  // A folder of the list, or the English name, that leads back to the home
  // folder through a link is not the desktop's either.
  fs::create_directory_symlink(home.path(), home / "Desktop");
  // Spelled differently from home, so only the device and inode comparison, which follows links,
  // finds them equal.
  fs::create_directory_symlink(home.path(), home / "Bureau");
  home.write(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Bureau\"\n");
  // The list names no desktop, so this is the fallback home/Desktop, itself a link to home; the
  // same check applies with the list removed.
  EXPECT_EQ(user_folder(home.path(), "Desktop"), std::nullopt);
  EXPECT_EQ(user_folder(home.path(), "Downloads"), std::nullopt);
  fs::remove(home / ".config/user-dirs.dirs");
  EXPECT_EQ(user_folder(home.path(), "Desktop"), std::nullopt);
}

TEST(UserFolder, CacheAndDataFoldersFollowTheEnvironment) {
  const fs::path home{"/home/me"};
  {
    ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    // Only a value starting with "/" is accepted, so this one acts as if unset.
    ScopedEnv data("XDG_DATA_HOME", "relative/is/ignored");
    EXPECT_EQ(user_cache_folder(home), home / ".cache");
    EXPECT_EQ(user_data_folder(home), home / ".local/share");
    EXPECT_EQ(this_system_app_places(home).caches_folder, home / ".cache");
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(user_config_folder(home), home / ".config");
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/etc/me");
    EXPECT_EQ(user_config_folder(home), fs::path("/etc/me"));
  }
  ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/me");
  EXPECT_EQ(user_cache_folder(home), fs::path("/var/cache/me"));
  EXPECT_EQ(this_system_app_places(home).caches_folder, fs::path("/var/cache/me"));
}

TEST(SystemDataFolders, AbsoluteEntriesElseTheDefaults) {
  {
    ScopedEnv dirs("XDG_DATA_DIRS", std::nullopt);
    EXPECT_EQ(system_data_folders(), (std::vector<fs::path>{"/usr/local/share", "/usr/share"}));
  }
  // The relative entry and the empty one between the two colons are dropped, and the order of the
  // rest is kept.
  ScopedEnv dirs("XDG_DATA_DIRS", "/var/lib/flatpak/exports/share:relative::/usr/share");
  EXPECT_EQ(system_data_folders(), (std::vector<fs::path>{"/var/lib/flatpak/exports/share", "/usr/share"}));
}

TEST(SystemConfigFolders, AbsoluteEntriesElseTheDefault) {
  {
    ScopedEnv dirs("XDG_CONFIG_DIRS", std::nullopt);
    EXPECT_EQ(system_config_folders(), (std::vector<fs::path>{"/etc/xdg"}));
  }
  {
    // A variable that is set but holds no absolute entry gives the default, the same as an unset
    // one.
    ScopedEnv dirs("XDG_CONFIG_DIRS", "relative:");
    EXPECT_EQ(system_config_folders(), (std::vector<fs::path>{"/etc/xdg"}));
  }
  ScopedEnv dirs("XDG_CONFIG_DIRS", "/etc/xdg/xdg-ubuntu:relative::/etc/xdg");
  EXPECT_EQ(system_config_folders(), (std::vector<fs::path>{"/etc/xdg/xdg-ubuntu", "/etc/xdg"}));
}

TEST(AndroidSdkFolders, EnvironmentFirstEachOnce) {
  const fs::path home{"/home/me"};
  {
    ScopedEnv a("ANDROID_HOME", std::nullopt);
    ScopedEnv b("ANDROID_SDK_ROOT", std::nullopt);
    EXPECT_EQ(android_sdk_folders(home), std::vector<fs::path>{home / "Android/Sdk"});
  }
  ScopedEnv a("ANDROID_HOME", "/opt/android-sdk/");
  // This names the default folder below home, so it must be listed once, after ANDROID_HOME's,
  // whose trailing slash is dropped.
  ScopedEnv b("ANDROID_SDK_ROOT", "/home/me/Android/Sdk");
  EXPECT_EQ(android_sdk_folders(home), (std::vector<fs::path>{"/opt/android-sdk", home / "Android/Sdk"}));
}

}  // namespace
}  // namespace kestu::platform
