#include "apply/precheck.h"

#include "apply/rerun_test_support.h"
#include "apply/walk.h"
#include "testing/testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace kestu::apply {
namespace {

using platform::OpenPath;
using platform::RunningExecutable;
using testing::TempDir;
using testing_support::rerun_fixture;

// Puts the default providers back when a test ends.
struct ProvidersGuard {
  explicit ProvidersGuard(PrecheckProviders providers) { set_precheck_providers_for_testing(std::move(providers)); }
  ~ProvidersGuard() { set_precheck_providers_for_testing(std::nullopt); }
};

// A test name from a case's words.
const auto case_name = [](const auto& info) {
  std::string name;
  for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
};

// The check passed with the fingerprint of `checked`, or gave `refusal`.
void expect_outcome(const std::expected<Fingerprint, std::string>& got, const char* refusal, const fs::path& checked) {
  if (refusal == nullptr) {
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, *item_fingerprint(checked));
  } else {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), refusal);
  }
}

std::int64_t mtime_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mtim.tv_sec;
}

// A home with a scan root "code", a project "code/app" and the quarantine in
// "data"; the item is the project's build folder.
struct ProjectHome {
  explicit ProjectHome(const fs::path& base) : root(base), context(base / "data") {
    fs::create_directories(root / "code/app/build/obj");
    fs::create_directories(root / "code/app/src");
    write(root / "code/app/build/obj/out.o");
    write(root / "code/app/src/main.ts");
    write(root / "code/app/src/site.css");
    write(root / "code/app/src/page.html");
    fs::create_directories(root / "elsewhere/sub");
    fs::create_directory_symlink(root / "elsewhere", root / "code/app/linked");
    fs::create_symlink(root / "code/app/src/site.css", root / "code/app/css-link");
    item.id = (root / "code/app/build").string();
    item.real_path = root / "code/app/build";
    item.path = item.id;
    item.project_dir = root / "code/app";
    item.project = "app";
    item.code_folder = root / "code";
    item.never_touched = {"src/", ".git", ".hg", ".svn", ".env", ".env.*"};
    item.risk = rules::Risk::Safe;
  }
  static void write(const fs::path& p) { std::ofstream(p) << "x"; }

  fs::path root;
  ApplyContext context;
  PlanItem item;
  ProcessSnapshot snapshot;
};

struct Case {
  const char* name;
  std::function<void(ProjectHome&)> change;
  const char* refusal;  // none: the check passes
};

const Case item_cases[] = {
    {"a plain build folder", [](ProjectHome&) {}, nullptr},
    {"protected, even when missing",
     [](ProjectHome& s) {
       s.item.risk = rules::Risk::Protected;
       s.item.real_path = s.root / "nothing/here";
     },
     "Protected: never offered"},
    {"a command goes to the tool check", [](ProjectHome& s) { s.item.action = CommandAction{{"/opt/nowhere/tool"}}; },
     "Tool not found in a known tool folder"},
    {"a . segment", [](ProjectHome& s) { s.item.real_path = s.root / "code/app/./build"; }, "Path has . or .. in it"},
    {"a .. segment", [](ProjectHome& s) { s.item.real_path = s.root / "code/app/src/../build"; },
     "Path has . or .. in it"},
    {"a . segment in the project", [](ProjectHome& s) { s.item.project_dir = s.root / "code/./app"; },
     "Path has . or .. in it"},
    {"excluded", [](ProjectHome& s) { s.context.exclusions.set({s.root / "code/app"}); }, "Excluded in Settings"},
    {"excluded elsewhere", [](ProjectHome& s) { s.context.exclusions.set({s.root / "code/ap"}); }, nullptr},
    {"an organize item goes to the organizer check",
     [](ProjectHome& s) {
       s.item.action = OrganizeAction{s.root / "code/app/x/build"};
       s.item.code_folder = s.root / "missing";
     },
     "Folder not found"},
    {"never touched, pattern without slash",
     [](ProjectHome& s) {
       s.item.never_touched = {".env", "build"};
     },
     "Never touched: build"},
    {"never touched, pattern with slashes", [](ProjectHome& s) { s.item.never_touched = {"build//"}; },
     "Never touched: build"},
    {"never touched below a folder pattern", [](ProjectHome& s) { s.item.real_path = s.root / "code/app/src/main.ts"; },
     "Never touched: src"},
    {"source file",
     [](ProjectHome& s) { s.item.real_path = s.root / "code/app/src/main.ts", s.item.never_touched = {}; },
     "Never touched: source code"},
    {"style sheet",
     [](ProjectHome& s) { s.item.real_path = s.root / "code/app/src/site.css", s.item.never_touched = {}; }, nullptr},
    {"HTML file",
     [](ProjectHome& s) { s.item.real_path = s.root / "code/app/src/page.html", s.item.never_touched = {}; }, nullptr},
    {"a project that is itself a scan root", [](ProjectHome& s) { s.item.project_dir = s.item.code_folder; },
     "Outside your code folders"},
    {"the project folder itself", [](ProjectHome& s) { s.item.real_path = s.item.project_dir; },
     "Outside your code folders"},
    {"outside the project", [](ProjectHome& s) { s.item.real_path = s.root / "elsewhere/sub"; },
     "Outside your code folders"},
    {"a relative path",
     [](ProjectHome& s) {
       s.item.real_path = "code/app/build";
       s.item.project_dir = "code/app";
       s.item.code_folder = "code";
     },
     "Outside your code folders"},
    {"a link on the way", [](ProjectHome& s) { s.item.real_path = s.root / "code/app/linked/sub"; },
     "A folder on the way is a link"},
    {"the item is a link", [](ProjectHome& s) { s.item.real_path = s.root / "code/app/css-link"; },
     "A folder on the way is a link"},
    {"already gone", [](ProjectHome& s) { s.item.real_path = s.root / "code/app/gone"; }, "Already gone"},
    {"quarantine unavailable",
     [](ProjectHome& s) {
       ProjectHome::write(s.root / "data");
       s.context.quarantine_root = s.root / "data/quarantine";
     },
     "Quarantine unavailable: Not a directory (os error 20)"},
    {"quit first",
     [](ProjectHome& s) {
       s.item.quit_apps = {"/Applications/Other.app", "/Applications/Xcode.app"};
       s.snapshot.executables = {{"Xcode", "/Applications/Xcode.app/Contents/MacOS/Xcode"}};
     },
     "Quit Xcode first"},
    {"quit first, an application path without a name",
     [](ProjectHome& s) {
       s.item.quit_apps = {"/"};
       s.snapshot.executables = {{"launchd", "/sbin/launchd"}};
     },
     "Quit launchd first"},
    {"a file open inside",
     [](ProjectHome& s) {
       s.snapshot.open_paths = {{"vim", s.root / "code/app/build/obj/out.o", false}};
     },
     "In use by vim"},
    {"a process with its current folder inside",
     [](ProjectHome& s) {
       s.snapshot.open_paths = {{"zsh", s.root / "code/app/build", true}};
     },
     "In use by zsh"},
    {"an executable inside",
     [](ProjectHome& s) {
       s.snapshot.executables = {{"server", s.root / "code/app/build/server"}};
     },
     "server is running"},
    {"a developer tool in the project",
     [](ProjectHome& s) {
       s.snapshot.open_paths = {{"python3.12", s.root / "code/app/src", true}};
     },
     "python3.12 is running in this project"},
    {"a developer tool with a dash",
     [](ProjectHome& s) {
       s.snapshot.open_paths = {{"node-gyp", s.root / "code/app", true}};
     },
     "node-gyp is running in this project"},
    {"a developer tool with a file open in the project, not its current folder",
     [](ProjectHome& s) {
       s.snapshot.open_paths = {{"node", s.root / "code/app/src/main.ts", false}};
     },
     nullptr},
    {"a name that only starts like a tool",
     [](ProjectHome& s) {
       s.snapshot.open_paths = {{"gopls", s.root / "code/app", true}, {"nodejs", s.root / "code/app", true}};
     },
     nullptr},
    {"a developer tool in another project",
     [](ProjectHome& s) {
       s.snapshot.open_paths = {{"cargo", s.root / "code/other", true}};
     },
     nullptr},
};

class ItemCheck : public ::testing::TestWithParam<Case> {};

TEST_P(ItemCheck, GivesTheFirstFailingTestsSentence) {
  TempDir dir;
  ProjectHome s(dir.path());
  GetParam().change(s);
  expect_outcome(precheck_item(s.context, s.item, s.snapshot), GetParam().refusal, s.item.real_path);
}

INSTANTIATE_TEST_SUITE_P(Cases, ItemCheck, ::testing::ValuesIn(item_cases), case_name);

TEST(ItemCheck, AnItemOnAnotherDiskThanTheQuarantineIsRefused) {
  TempDir dir;
  ProjectHome s(dir.path());
  const fs::path other = fs::path("/dev/shm") / fs::path(dir.path()).filename();
  std::error_code ec;
  fs::create_directories(other, ec);
  struct stat a, b;
  if (ec || ::stat(other.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system to put the quarantine on";
  s.context.quarantine_root = other / "quarantine";
  const auto got = precheck_item(s.context, s.item, s.snapshot);
  fs::remove_all(other, ec);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "On another disk: not supported yet");
}

// An application's item naming a folder that other applications, package
// managers or tools share, as a plan made from tampered or outdated findings
// would: refused before anything moves.
struct SharedAppFolderCase {
  const char* name;
  std::function<void(const fs::path& home)> build;
  const char* item;  // home-relative
  bool of_an_app = true;
  const char* refusal = "Other apps or tools use this folder";
};

// A user's application: an executable program and its entry in the home's
// data folder.
void user_app(const fs::path& home, const std::string& id, const std::string& rel) {
  const fs::path program = testing::write_script(home / rel, "exit 0");
  fs::create_directories(home / ".local/share/applications");
  std::ofstream(home / ".local/share/applications" / (id + ".desktop"))
      << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=" << program.string() << "\n";
}

class SharedAppFolder : public ::testing::TestWithParam<SharedAppFolderCase> {};

TEST_P(SharedAppFolder, IsRefused) {
  const SharedAppFolderCase& c = GetParam();
  TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home);
  // Only the fixture's entries count.
  testing::ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
  testing::ScopedEnv data_dirs("XDG_DATA_DIRS", (dir / "no-system").string());
  c.build(home);
  ApplyContext context(dir / "data");
  PlanItem item;
  item.real_path = home / c.item;
  item.id = item.real_path.string();
  item.path = item.id;
  item.project_dir = item.real_path.parent_path();
  item.code_folder = home;
  item.risk = rules::Risk::YourCall;
  item.of_an_app = c.of_an_app;
  expect_outcome(precheck_item(context, item, {}), c.refusal, item.real_path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedAppFolder,
    ::testing::Values(
        SharedAppFolderCase{"pnpm",
                            [](const fs::path& h) {
                              user_app(h, "tool", ".local/share/pnpm/tool");
                              fs::create_directories(h / ".local/share/pnpm/store/v3");
                            },
                            ".local/share/pnpm"},
        SharedAppFolderCase{"npm",
                            [](const fs::path& h) {
                              user_app(h, "tool", ".local/share/npm/bin/tool");
                              fs::create_directories(h / ".local/share/npm/lib/node_modules/tool");
                            },
                            ".local/share/npm"},
        SharedAppFolderCase{"two_apps_in_one_folder",
                            [](const fs::path& h) {
                              user_app(h, "old", "opt/suite/old");
                              user_app(h, "daily", "opt/suite/daily");
                            },
                            "opt/suite"},
        SharedAppFolderCase{"toolbox",
                            [](const fs::path& h) {
                              user_app(h, "toolbox", ".local/share/JetBrains/Toolbox/bin/jetbrains-toolbox");
                              user_app(h, "idea", ".local/share/JetBrains/Toolbox/apps/idea/bin/idea.sh");
                            },
                            ".local/share/JetBrains/Toolbox"},
        SharedAppFolderCase{"bin", [](const fs::path& h) { user_app(h, "tool", "opt/bin/tool"); }, "opt/bin"},
        SharedAppFolderCase{"prefix",
                            [](const fs::path& h) {
                              user_app(h, "tool", "opt/node/bin/tool");
                              fs::create_directories(h / "opt/node/lib/node_modules/tool");
                            },
                            "opt/node"},
        SharedAppFolderCase{"holding_a_cache_the_catalogue_names",
                            [](const fs::path& h) { fs::create_directories(h / ".cargo/registry/cache"); },
                            ".cargo/registry"},
        // An application's own folder, with its one program, passes.
        SharedAppFolderCase{"own_folder", [](const fs::path& h) { user_app(h, "foo", "opt/foo/foo"); }, "opt/foo", true,
                            nullptr},
        // The rule is the applications' alone: another finding's folder named
        // bin is judged by its own engine.
        SharedAppFolderCase{"not_an_apps_item", [](const fs::path& h) { fs::create_directories(h / "build/bin"); },
                            "build/bin", false, nullptr}),
    case_name);

TEST(VolumeQuarantineDir, OnlyOnTheVolumeRootsOwnDiskAndOnlyAPlainFolder) {
  TempDir dir;
  ApplyContext context(dir / "data");
  struct stat st;
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  EXPECT_EQ(volume_quarantine_dir(context, st.st_dev).error(), "On another disk: not supported yet");
  context.set_volume_root_for_testing(dir / "missing");
  EXPECT_EQ(volume_quarantine_dir(context, st.st_dev).error(), "On another disk: not supported yet");
  context.set_volume_root_for_testing(dir.path());
  EXPECT_EQ(volume_quarantine_dir(context, st.st_dev + 1).error(), "On another disk: not supported yet");
  EXPECT_EQ(*volume_quarantine_dir(context, st.st_dev), dir / ".kestu-quarantine");
  fs::create_directory(dir / ".kestu-quarantine");
  EXPECT_EQ(*volume_quarantine_dir(context, st.st_dev), dir / ".kestu-quarantine");
  fs::remove(dir / ".kestu-quarantine");
  dir.write(".kestu-quarantine");
  EXPECT_EQ(volume_quarantine_dir(context, st.st_dev).error(), "Quarantine folder on that disk is not a plain folder");
}

TEST(CheckCommand, AcceptsOnlyExecutableToolsInKnownToolFolders) {
  TempDir home;
  const fs::path cargo = testing::write_script(home / ".cargo/bin/cargo", "exit 0");
  const fs::path plain = home.write(".cargo/bin/notes");
  testing::write_script(home / "bin/cargo", "exit 0");
  struct Row {
    std::vector<std::string> argv;
    const char* refusal;
  };
  const Row rows[] = {
      {{}, "No command"},
      {{(home / "bin/cargo").string(), "clean"}, "Tool not found in a known tool folder"},
      {{".cargo/bin/cargo"}, "Tool not found in a known tool folder"},
      {{plain.string()}, "Tool not found in a known tool folder"},
      {{(home / ".cargo/bin/missing").string()}, "Tool not found in a known tool folder"},
      {{(home / ".cargo/bin/../bin/cargo").string()}, "Tool not found in a known tool folder"},
      {{cargo.string(), "cache", "--autoclean"}, nullptr},
  };
  for (const auto& row : rows) {
    const auto got = check_command(row.argv, home.path());
    if (row.refusal == nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->file_id, item_fingerprint(cargo)->file_id);
      EXPECT_FALSE(got->is_dir);
    } else {
      ASSERT_FALSE(got.has_value()) << (row.argv.empty() ? "" : row.argv[0]);
      EXPECT_EQ(got.error(), row.refusal);
    }
  }
}

// A Desktop with one loose file saved an hour ago and the organizer's
// destination "Images/shot.png".
struct DesktopHome {
  explicit DesktopHome(const fs::path& base) : folder(base / "Desktop") {
    fs::create_directories(folder);
    file = folder / "shot.png";
    std::ofstream(file) << "png";
    dest = folder / "Images/shot.png";
    mtime = mtime_of(file);
    now = (mtime + 3600) * 1000;
  }
  fs::path folder, file, dest;
  std::int64_t mtime = 0;
  std::uint64_t now = 0;
  std::set<fs::path> locked;
  ProcessSnapshot snapshot;
};

struct OrganizeCase {
  const char* name;
  std::function<void(DesktopHome&)> change;
  const char* refusal;
};

const OrganizeCase organize_cases[] = {
    {"a loose file", [](DesktopHome&) {}, nullptr},
    {"a month folder below the category", [](DesktopHome& s) { s.dest = s.folder / "Images/2024-05/shot.png"; },
     nullptr},
    {"no folder", [](DesktopHome& s) { s.folder = s.folder / "missing"; }, "Folder not found"},
    {"the folder is a link",
     [](DesktopHome& s) {
       fs::create_directory_symlink(s.folder, s.folder.parent_path() / "Link");
       s.folder = s.folder.parent_path() / "Link";
     },
     "The folder is a link"},
    {"the folder is locked", [](DesktopHome& s) { s.locked.insert(s.folder); }, "The folder is locked in Finder"},
    {"not a loose file",
     [](DesktopHome& s) {
       fs::create_directory(s.folder / "sub");
       s.file = s.folder / "sub/shot.png";
       std::ofstream(s.file) << "x";
     },
     "Not a loose file in this folder"},
    {"destination is the folder itself", [](DesktopHome& s) { s.dest = s.folder / "shot2.png"; },
     "Destination outside this folder"},
    {"destination three folders down", [](DesktopHome& s) { s.dest = s.folder / "a/b/c/shot.png"; },
     "Destination outside this folder"},
    {"destination with ..", [](DesktopHome& s) { s.dest = s.folder / "Images/../../shot.png"; },
     "Destination outside this folder"},
    {"destination with .", [](DesktopHome& s) { s.dest = s.folder / "./Images/shot.png"; },
     "Destination outside this folder"},
    {"destination elsewhere", [](DesktopHome& s) { s.dest = s.folder.parent_path() / "Images/shot.png"; },
     "Destination outside this folder"},
    {"category folder locked",
     [](DesktopHome& s) {
       fs::create_directory(s.folder / "Images");
       s.locked.insert(s.folder / "Images");
     },
     "Desktop/Images is locked in Finder"},
    {"category folder is a link",
     [](DesktopHome& s) { fs::create_directory_symlink(s.folder.parent_path(), s.folder / "Images"); },
     "Desktop/Images is a link, not a folder"},
    {"month folder is a file",
     [](DesktopHome& s) {
       fs::create_directory(s.folder / "Images");
       std::ofstream(s.folder / "Images/2024-05") << "x";
       s.dest = s.folder / "Images/2024-05/shot.png";
     },
     "Desktop/Images/2024-05 is a file, not a folder"},
    {"the file is gone", [](DesktopHome& s) { fs::remove(s.file); }, "Already gone"},
    {"not a file",
     [](DesktopHome& s) {
       fs::remove(s.file);
       fs::create_directory(s.file);
     },
     "Only files are organized"},
    {"a link is not a file",
     [](DesktopHome& s) {
       fs::remove(s.file);
       fs::create_symlink("/etc/hostname", s.file);
     },
     "Only files are organized"},
    {"the file is locked", [](DesktopHome& s) { s.locked.insert(s.file); }, "Locked in Finder"},
    {"saved 599 seconds ago", [](DesktopHome& s) { s.now = static_cast<std::uint64_t>(s.mtime + 599) * 1000 + 999; },
     "Changed in the last 10 minutes"},
    {"saved 600 seconds ago", [](DesktopHome& s) { s.now = static_cast<std::uint64_t>(s.mtime + 600) * 1000; },
     nullptr},
    {"saved in the future", [](DesktopHome& s) { s.now = static_cast<std::uint64_t>(s.mtime - 5000) * 1000; },
     "Changed in the last 10 minutes"},
    {"open in an application",
     [](DesktopHome& s) {
       s.snapshot.open_paths = {{"Preview", s.file, false}};
     },
     "Open in Preview"},
    {"a tool working in the same folder is no reason",
     [](DesktopHome& s) {
       s.snapshot.open_paths = {{"node", s.folder, true}};
     },
     nullptr},
};

class OrganizeCheck : public ::testing::TestWithParam<OrganizeCase> {};

TEST_P(OrganizeCheck, GivesTheFirstFailingTestsSentence) {
  TempDir dir;
  DesktopHome s(dir.path());
  GetParam().change(s);
  // The texts as written for the Mac; the words of other systems are checked below.
  ProvidersGuard providers(
      {nullptr, [&](const fs::path& p) { return s.locked.contains(p); }, [&] { return s.now; }, "macos"});
  expect_outcome(check_organize(s.file, s.dest, s.folder, s.snapshot), GetParam().refusal, s.file);
}

INSTANTIATE_TEST_SUITE_P(Cases, OrganizeCheck, ::testing::ValuesIn(organize_cases), case_name);

// Sets or clears the immutable flag; false when the file system or our
// rights refuse.
bool set_immutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

struct LockedWordsCase {
  const char* word;
  const char* folder;
  const char* on_the_way;
  const char* file;
};

const LockedWordsCase locked_words_cases[] = {
    {"macos", "The folder is locked in Finder", "Desktop/Images is locked in Finder", "Locked in Finder"},
    {"linux", "The folder is locked (immutable or append-only)", "Desktop/Images is locked (immutable or append-only)",
     "Locked (immutable or append-only)"},
};

class LockedWords : public ::testing::TestWithParam<LockedWordsCase> {};

TEST_P(LockedWords, EachLockedPlaceIsNamedInTheSystemsWords) {
  const LockedWordsCase& c = GetParam();
  const std::pair<int, const char*> places[] = {{0, c.folder}, {1, c.on_the_way}, {2, c.file}};
  for (const auto& [where, text] : places) {
    TempDir dir;
    DesktopHome s(dir.path());
    fs::create_directory(s.folder / "Images");
    s.locked.insert(where == 0 ? s.folder : where == 1 ? s.folder / "Images" : s.file);
    ProvidersGuard providers(
        {nullptr, [&](const fs::path& p) { return s.locked.contains(p); }, [&] { return s.now; }, c.word});
    expect_outcome(check_organize(s.file, s.dest, s.folder, s.snapshot), text, s.file);
  }
}

// A loose file made immutable (chattr +i) in the organizer's plan: its item
// is refused, in the words of the system.
TEST_P(LockedWords, AnImmutableFileInAnOrganizePlanIsRefused) {
  TempDir dir;
  DesktopHome s(dir.path());
  ApplyContext context(dir / "data");
  PlanItem item;
  item.action = OrganizeAction{s.dest};
  item.real_path = s.file;
  item.code_folder = s.folder;
  if (!set_immutable(s.file, true)) GTEST_SKIP() << "this file system or user cannot make a file immutable";
  ProvidersGuard providers({nullptr, nullptr, [&] { return s.now; }, GetParam().word});
  const auto got = precheck_item(context, item, s.snapshot);
  ASSERT_TRUE(set_immutable(s.file, false));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(Words, LockedWords, ::testing::ValuesIn(locked_words_cases),
                         [](const auto& info) { return std::string(info.param.word); });

TEST(LockedWordsOfThisBuild, AreTheLinuxOnes) {
  TempDir dir;
  DesktopHome s(dir.path());
  ProvidersGuard providers({nullptr, [&](const fs::path& p) { return p == s.file; }, [&] { return s.now; }});
  EXPECT_EQ(check_organize(s.file, s.dest, s.folder, s.snapshot).error(), "Locked (immutable or append-only)");
}

TEST(ItemCheck, OrganizeItemsGoThroughTheOrganizerCheck) {
  TempDir dir;
  DesktopHome s(dir.path());
  ApplyContext context(dir / "data");
  PlanItem item;
  item.action = OrganizeAction{s.dest};
  item.real_path = s.file;
  item.code_folder = s.folder;
  ProvidersGuard providers({nullptr, nullptr, [&] { return s.now; }});
  EXPECT_EQ(*precheck_item(context, item, s.snapshot), *item_fingerprint(s.file));
  s.snapshot.open_paths = {{"Preview", s.file, false}};
  EXPECT_EQ(precheck_item(context, item, s.snapshot).error(), "Open in Preview");
}

TEST(InUseCheck, TheFirstMatchingRuleAndEntryWin) {
  ProcessSnapshot snapshot;
  snapshot.open_paths = {{"python3", "/p/app/src", true}, {"less", "/p/app/build/log", false}};
  snapshot.executables = {{"server", "/p/app/build/bin/server"}};
  EXPECT_EQ(in_use_check(snapshot, "/p/app/build", "/p/app"), "In use by less");
  snapshot.open_paths.pop_back();
  EXPECT_EQ(in_use_check(snapshot, "/p/app/build", "/p/app"), "server is running");
  snapshot.executables.clear();
  EXPECT_EQ(in_use_check(snapshot, "/p/app/build", "/p/app"), "python3 is running in this project");
  EXPECT_EQ(in_use_check(snapshot, "/p/app/build", "/p/other"), std::nullopt);
  EXPECT_EQ(in_use_check(snapshot, "/p/app/buil", "/p/ap"), std::nullopt);  // component-wise
}

TEST(PathShape, RefusesDotAndDotDotSegmentsWherePathSplittingWouldDropThem) {
  struct Row {
    const char* path;
    bool ok;
  };
  const Row rows[] = {
      {"/home/u/code/app/node_modules", true},
      {"/home/u//code/app/", true},
      {"/home/u/.config/app", true},
      {"/home/u/..hidden/x...", true},
      {"", true},
      {"/home/u/./code", false},
      {"/home/u/code/.", false},
      {"/home/u/code/./", false},
      {"/home/u/../etc", false},
      {"/home/u/code/..", false},
      {"./code", false},
      {".", false},
      {"..", false},
  };
  for (const auto& row : rows) EXPECT_EQ(path_shape_ok(row.path), row.ok) << row.path;
}

// ---- as another user: root passes every write-access test ----

TEST(ItemCheckAsAnotherUser, AFolderThisUserMayNotWriteNeedsAdminRights) {
  const auto fixture = rerun_fixture();
  TempDir dir;
  if (!fixture) {
    ::chmod(dir.path().c_str(), 0755);
    ProjectHome s(dir.path());
    fs::create_directories(s.context.quarantine_root);
    ::chmod((dir / "data").c_str(), 0777);
    ::chmod(s.context.quarantine_root.c_str(), 0777);
    if (::geteuid() == 0) {
      KESTU_RERUN_OR_SKIP(testing_support::as_nobody(), dir.path(), "cannot act as another user");
      return;
    }
    ::chmod(s.item.real_path.c_str(), 0555);
  }
  const fs::path base = fixture.value_or(dir.path());
  ApplyContext context(base / "data");
  PlanItem item;
  item.real_path = base / "code/app/build";
  item.project_dir = base / "code/app";
  item.code_folder = base / "code";
  const auto got = precheck_item(context, item, {});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Kestu can't move this without admin rights");
  item.real_path = base / "code/app/src/site.css";  // a file: moving it needs no write right on it
  EXPECT_TRUE(precheck_item(context, item, {}).has_value());
}

TEST(OrganizeCheckAsAnotherUser, AFolderThisUserMayNotWriteIsRefused) {
  const auto fixture = rerun_fixture();
  TempDir dir;
  if (!fixture) {
    ::chmod(dir.path().c_str(), 0755);
    DesktopHome s(dir.path());
    fs::create_directories(dir / "Open/Images");
    ::chmod((dir / "Open").c_str(), 0777);
    std::ofstream(dir / "Open/shot.png") << "x";
    if (::geteuid() == 0) {
      KESTU_RERUN_OR_SKIP(testing_support::as_nobody(), dir.path(), "cannot act as another user");
      return;
    }
    ::chmod(s.folder.c_str(), 0555);
    ::chmod((dir / "Open/Images").c_str(), 0555);
  }
  const fs::path base = fixture.value_or(dir.path());
  ProvidersGuard providers({nullptr, nullptr, [] { return std::uint64_t{4'000'000'000'000}; }});
  EXPECT_EQ(check_organize(base / "Desktop/shot.png", base / "Desktop/Images/shot.png", base / "Desktop", {}).error(),
            "Kestu can't write in this folder");
  EXPECT_EQ(check_organize(base / "Open/shot.png", base / "Open/Images/shot.png", base / "Open", {}).error(),
            "Kestu can't write in Open/Images");
}

// ---- the real process snapshot ----

TEST(ProcessSnapshot, ARunningToolInTheProjectRefusesTheItemByItsWholeName) {
  TempDir dir;
  ProjectHome s(dir.path());
  // A copy of sleep named python3.12, its current folder inside the project.
  const fs::path copy = dir / "bin/python3.12";
  fs::create_directories(copy.parent_path());
  fs::copy_file("/bin/sleep", copy);
  fs::permissions(copy, fs::perms(0755));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir((dir / "code/app/src").c_str()) != 0) _exit(127);
    ::execl(copy.c_str(), "python3.12", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until the child runs the copy.
  const bool started = testing::wait_until(
      [&] {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec) == copy;
      },
      testing::wait_limit, std::chrono::milliseconds(1));
  const ProcessSnapshot snapshot = process_snapshot();
  const auto got = precheck_item(s.context, s.item, snapshot);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  ASSERT_TRUE(started);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "python3.12 is running in this project");
  bool seen_exe = false;
  for (const auto& e : snapshot.executables) seen_exe |= e.executable == copy && e.process == "python3.12";
  EXPECT_TRUE(seen_exe);
  // This process is left out, whatever its threads hold.
  const std::string own = platform::process_name(0);
  EXPECT_EQ(own, fs::read_symlink("/proc/self/exe").filename().string());  // whole, past the 15 bytes
  for (const auto& e : snapshot.executables) EXPECT_NE(e.process, own);
}

}  // namespace
}  // namespace kestu::apply
