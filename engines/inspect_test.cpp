// The projects engine's finding groups, end to end: fixture projects made
// with the real git, walked with project discovery, then inspected.
#include "engines/inspect.h"

#include "activity/activity.h"
#include "engines/apps_test_util.h"
#include "engines/git_test_support.h"
#include "engines/projects.h"
#include "engines/projects_discovery.h"
#include "scanner/pool.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace kestu::engines {
namespace {

using rules::Risk;
using ::testing::ElementsAre;

using apps_testing::day;

std::int64_t now_secs() { return static_cast<std::int64_t>(activity::now_ms() / 1000); }

// Sets the modification time of the file (not following a final link).
void set_mtime(const fs::path& path, std::int64_t secs) {
  // Access and modification time get the same value.
  timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Every file below the folder, outside ".git", gets the time.
void age_files(const fs::path& folder, std::int64_t secs) {
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    // Git's own files are left to age_git. Turning off the pending recursion keeps the walk from
    // entering the folder.
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    // Folders keep their real, recent times; only files and links are changed.
    if (!it->is_directory()) set_mtime(it->path(), secs);
  }
}

// Rewrites the time of every reflog line of the repository, and the index time.
void age_git(const fs::path& repo, std::int64_t secs) {
  const fs::path log = repo / ".git/logs/HEAD";
  std::string text = testing::read_file(log);
  // A reflog line has the time and zone after the closing ">" of the e-mail address and before a
  // tab. "> 1700000000 +0100" followed by a tab becomes the given time with zone +0000, and the
  // rest of the line stays.
  text = std::regex_replace(text, std::regex("> [0-9]+ [+-][0-9]{4}\t"), "> " + std::to_string(secs) + " +0000\t");
  std::ofstream(log, std::ios::trunc) << text;
  // Must come after the last git command on the repository, since git may write the index again.
  set_mtime(repo / ".git/index", secs);
}

// Allocated bytes of the regular files below a folder, and those of them
// with more than one link.
std::pair<std::uint64_t, std::uint64_t> allocated_and_linked(const fs::path& folder) {
  std::uint64_t all = 0, linked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    // st_blocks counts units of 512 bytes whatever the block size of the file system, so this is
    // the space taken on disk and not the length of the file.
    const auto bytes = static_cast<std::uint64_t>(st.st_blocks) * 512;
    all += bytes;
    // Each name is counted, so a file with two links inside the folder adds its size twice, here
    // and in `all`. RecentRustProject corrects for that by taking off half.
    if (st.st_nlink > 1) linked += bytes;
  }
  return {all, linked};
}

// Builds the expected month row: 12 places, the oldest first and the current month at index 11. A
// time two months back sets levels[9]; times in the future or 12 and more months back are left
// out.
std::vector<std::uint8_t> month_levels(std::int64_t now, std::initializer_list<std::int64_t> times) {
  std::vector<std::uint8_t> levels(12, 0);
  for (std::int64_t t : times) {
    const std::int64_t back = activity::month_index_of_secs(now) - activity::month_index_of_secs(t);
    if (back >= 0 && back < 12) levels[11 - back] = 1;
  }
  return levels;
}

// Compares field by field, so a failure names the field, and the traces name the group and the
// item.
void expect_same(const scanner::ScanItem& a, const scanner::ScanItem& e) {
  SCOPED_TRACE(e.id);
  EXPECT_EQ(a.id, e.id);
  EXPECT_EQ(a.engine, e.engine);
  EXPECT_EQ(a.name, e.name);
  EXPECT_EQ(a.path, e.path);
  EXPECT_EQ(a.stacks, e.stacks);
  EXPECT_EQ(a.lastActiveDays, e.lastActiveDays);
  EXPECT_EQ(a.activity, e.activity);
  EXPECT_EQ(a.activityDays, e.activityDays);
  EXPECT_EQ(a.bytes, e.bytes);
  EXPECT_EQ(a.risk, e.risk);
  EXPECT_EQ(a.reasons, e.reasons);
  // A fatal check, as the loop below indexes both lists by the same number.
  ASSERT_EQ(a.items.size(), e.items.size());
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    SCOPED_TRACE(e.items[i].id);
    EXPECT_EQ(a.items[i].id, e.items[i].id);
    EXPECT_EQ(a.items[i].path, e.items[i].path);
    EXPECT_EQ(a.items[i].bytes, e.items[i].bytes);
    EXPECT_EQ(a.items[i].risk, e.items[i].risk);
    EXPECT_EQ(a.items[i].reasons, e.items[i].reasons);
    EXPECT_EQ(a.items[i].restore, e.items[i].restore);
  }
  // Both must have a stack or both lack one before either is read.
  ASSERT_EQ(a.stack.has_value(), e.stack.has_value());
  if (e.stack) {
    EXPECT_EQ(a.stack->summary, e.stack->summary);
    // Compared only when the test states them, so a test that is silent about package managers
    // does not check them.
    if (!e.stack->packageManagers.empty()) {
      EXPECT_EQ(a.stack->packageManagers, e.stack->packageManagers);
    }
  }
  EXPECT_EQ(a.icon, e.icon);
  EXPECT_EQ(a.checkout, e.checkout);
}

// Builds seven projects on disk, walks them and inspects them before every test; the tests then
// only compare `items` and the stored verdicts. The parameter is the number of workers given to
// the scan pools, so the same results are required at each setting.
class InspectProjects : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // A skip here also skips the test body, so nothing below runs without a git program. TearDown
    // still runs.
    if (!fx.git()) GTEST_SKIP() << "git is not installed";
    set_git_binary_for_testing(fx.git());
    scanner::reset_scan_pools_for_testing(GetParam());
    home = fx.home();
    const auto& d = fx.dir();
    now = now_secs();
    // One hour more than 60 days, so the age is past 60 full days and far from 61, however long
    // the setup takes.
    idle = now - 60 * day - 3600;

    // An idle Node project, node_modules ignored, with a logo.
    shop = fx.init("home/shop");
    d.write("home/shop/package.json", R"({"name": "shop", "dependencies": {"left-pad": "^1.3.0"}})");
    d.write("home/shop/package-lock.json", "{}");
    d.write("home/shop/.gitignore", "node_modules/\n");
    d.write("home/shop/index.js", "module.exports = 1;\n");
    d.write("home/shop/public/logo.png", "\x89PNG....");
    fx.commit_all(shop, "first");
    // Written after the commit and covered by .gitignore, so git sees it as ignored and not as
    // tracked.
    d.write("home/shop/node_modules/left-pad/package.json", R"({"name": "left-pad", "version": "1.3.0"})");
    d.write("home/shop/node_modules/left-pad/index.js", std::string(3'000'000, 'x'));
    // Ageing comes last, since each write and each commit above sets a fresh time.
    age_files(shop, idle);
    age_git(shop, idle);

    // A Rust project worked on today.
    engine = fx.init("home/engine");
    d.write("home/engine/Cargo.toml", "[package]\nname = \"engine\"\nversion = \"0.1.0\"\n");
    d.write("home/engine/Cargo.lock", "");
    d.write("home/engine/src/main.rs", "fn main() {}\n");
    d.write("home/engine/.gitignore", "/target\n");
    // Neither the files nor the reflog are aged here, which makes this the project worked on
    // today.
    fx.commit_all(engine, "first");
    // A plain repository on a branch other than main; its test expects no checkout facts.
    fx.run(engine, {"checkout", "-q", "-b", "work"});
    d.write("home/engine/target/debug/engine", std::string(2'000'000, 'r'));
    // cargo links each binary to its copy in deps: both links lie in target.
    fs::create_directories(d / "home/engine/target/debug/deps");
    // Two names for one file of 2,000,000 bytes. Since both lie in target, removing the folder
    // frees the file, and it must count once.
    fs::create_hard_link(d / "home/engine/target/debug/engine", d / "home/engine/target/debug/deps/engine-0a1b2c3d");

    // A Python project with a virtual environment, outside git.
    d.write("home/ml/requirements.txt", "numpy==1.26.4\n");
    // This folder gets no repository, so its activity can come from file times alone.
    d.write("home/ml/train.py", "print('hi')\n");
    d.write("home/ml/.venv/pyvenv.cfg", "home = /usr/bin\n");
    d.write("home/ml/.venv/lib/python3.12/site-packages/numpy/core.py", std::string(1'500'000, 'n'));
    age_files(d / "home/ml", now - 45 * day);

    // A pnpm monorepo with two packages.
    mono = fx.init("home/mono");
    d.write("home/mono/package.json", R"({"name": "mono", "private": true, "devDependencies": {"turbo": "^2.0.0"}})");
    d.write("home/mono/pnpm-workspace.yaml", "packages:\n  - 'packages/*'\n");
    d.write("home/mono/pnpm-lock.yaml", "lockfileVersion: '9.0'\n");
    d.write("home/mono/turbo.json", "{}");
    d.write("home/mono/.gitignore", "node_modules/\ndist/\n");
    d.write("home/mono/packages/ui/package.json", R"({"name": "ui", "scripts": {"build": "tsc"}})");
    d.write("home/mono/packages/ui/index.ts", "export const x = 1;\n");
    d.write("home/mono/packages/web/package.json", R"({"name": "web", "dependencies": {"next": "14.2.3"}})");
    d.write("home/mono/packages/web/app/page.tsx", "export default function Page() { return null; }\n");
    fx.commit_all(mono, "first");
    // The sizes fix the order of the items: 1,200,000 bytes here, 1,100,000 in ui/dist, and only a
    // small file in web/node_modules.
    d.write("home/mono/node_modules/.pnpm/lock.yaml", std::string(1'200'000, 'p'));
    d.write("home/mono/packages/web/node_modules/next/package.json", R"({"name": "next", "version": "14.2.3"})");
    d.write("home/mono/packages/ui/dist/index.js", std::string(1'100'000, 'd'));
    age_files(mono, idle);
    age_git(mono, idle);

    // A Django project with a Vite front end.
    site = fx.init("home/site");
    d.write("home/site/manage.py", "import django\n");
    d.write("home/site/requirements.txt", "Django==5.0.6\n");
    d.write("home/site/package.json",
            R"({"name": "site", "dependencies": {"react": "^18.3.1"}, "devDependencies": {"vite": "^5.2.0"}})");
    d.write("home/site/package-lock.json", "{}");
    d.write("home/site/vite.config.js", "export default {};\n");
    d.write("home/site/app/views.py", std::string(6000, '#'));
    d.write("home/site/.gitignore", "node_modules/\n__pycache__/\n");
    fx.commit_all(site, "first");
    d.write("home/site/node_modules/react/package.json", R"({"name": "react", "version": "18.3.1"})");
    d.write("home/site/node_modules/react/index.js", std::string(1'000'000, 'j'));
    // A few bytes only: small items are listed as long as the group itself earns its row.
    d.write("home/site/app/__pycache__/views.cpython-312.pyc", "bytecode");
    age_files(site, idle);
    age_git(site, idle);

    // A repository whose git state cannot be read: its index is damaged.
    broken = fx.init("home/broken");
    d.write("home/broken/package.json", R"({"name": "broken"})");
    d.write("home/broken/package-lock.json", "{}");
    fx.commit_all(broken, "first");
    d.write("home/broken/node_modules/x/index.js", std::string(1'500'000, 'b'));
    d.write("home/broken/dist/main.js", "built");
    age_files(broken, idle);
    age_git(broken, idle);
    // Damaged only after the commit and age_git, which need a working repository. The write makes
    // the index look new, so its time is set back again on the next line.
    d.write("home/broken/.git/index", "this is not an index");
    set_mtime(broken / ".git/index", idle);

    // A project whose installed packages are partly hard links into a store.
    d.write("home/links/package.json", R"({"name": "links"})");
    d.write("home/links/yarn.lock", "");
    d.write("home/links/node_modules/own/index.js", std::string(2'000'000, 'o'));
    d.write("home/links/store/shared.js", std::string(1'000'000, 's'));
    // The other name lies outside node_modules, so removing that folder would not free these
    // bytes.
    fs::create_hard_link(d / "home/links/store/shared.js", d / "home/links/node_modules/shared.js");
    age_files(d / "home/links", idle);

    context = new_projects_context(home, {home});
    scanner::ScanToken token;
    // The walk fills the context's tables, so it has to finish before the groups are inspected.
    walk_projects(*context, {home}, token);
    items = inspect_projects(*context);
  }
  void TearDown() override {
    // These settings are made through free functions and not held by the fixture, so they are set
    // again here for the tests that follow.
    scanner::reset_scan_pools_for_testing(0);
    set_git_binary_for_testing(test::installed_git());
  }

  // The pointer leads into `items`. It is null when the group has no row, so each test checks it
  // before use.
  const scanner::ScanItem* find(const fs::path& group) const {
    for (const auto& item : items) {
      if (item.id == group.string()) return &item;
    }
    return nullptr;
  }

  // The expected row with the fields that follow from the path; a test adds the rest. "~/" plus
  // the folder name is enough because every fixture project lies directly in the home folder.
  scanner::ScanItem group_of(const fs::path& path) const {
    scanner::ScanItem e;
    e.id = path.string();
    e.engine = scanner::Engine::projects;
    e.name = path.filename().string();
    e.path = "~/" + path.filename().string();
    e.stack = scanner::ItemStack{};
    return e;
  }

  // The id is the full path, the shown path is relative to home. No restore command is written as
  // nullopt.
  scanner::ScanSubItem item_of(const fs::path& path, std::uint64_t bytes, Risk risk, std::vector<std::string> reasons,
                               std::optional<std::string> restore) const {
    return scanner::ScanSubItem{
        path.string(), "~/" + relative_path_text(home, path), bytes, risk, std::move(reasons), std::move(restore)};
  }

  // Idle groups: the commit day in the calendar, a commit in its month.
  void idle_activity(scanner::ScanItem& e) const {
    // Holds for projects with a commit at `idle`. A project outside git gets its month but no
    // calendar day, so those tests fill the fields themselves.
    e.lastActiveDays = 60;
    e.activity = month_levels(now, {idle});
    // Days are counted since the epoch: seconds divided by the length of a day. The 1 is the level
    // expected for a single commit.
    e.activityDays = {{static_cast<std::uint32_t>(idle / day), 1}};
  }

  // Declared before `context`, so the temp folder and its HOME setting are destroyed after it.
  test::GitFixture fx;
  fs::path home, shop, engine, mono, site, broken;
  std::int64_t now = 0, idle = 0;
  std::unique_ptr<ProjectsContext> context;
  std::vector<scanner::ScanItem> items;
};

TEST_P(InspectProjects, IdleNodeProject) {
  const auto* a = find(shop);
  ASSERT_NE(a, nullptr);
  auto e = group_of(shop);
  idle_activity(e);
  const auto modules = allocated_and_linked(shop / "node_modules").first;
  // Safe needs all three facts seen here: an idle project, a lockfile and a folder ignored by git.
  // The lockfile also makes the restore command "npm ci".
  e.items = {item_of(shop / "node_modules", modules, Risk::Safe,
                     {"Installed packages", "Lockfile package-lock.json", "Ignored by git"}, "npm ci")};
  e.bytes = modules;
  e.risk = Risk::Safe;
  e.reasons = {"Idle 60 days"};
  e.stacks = {"Node"};
  e.stack->summary = "Node project (JavaScript)";
  // The only file of the fixture that lies in one of the usual logo places.
  e.icon = (shop / "public/logo.png").string();
  expect_same(*a, e);
}

TEST_P(InspectProjects, RecentRustProject) {
  const auto* a = find(engine);
  ASSERT_NE(a, nullptr);
  auto e = group_of(engine);
  e.lastActiveDays = 0;
  e.activity = month_levels(now, {now});
  e.activityDays = {{static_cast<std::uint32_t>(now / day), 1}};
  // The binary's two links both lie inside target: freed whole, no note.
  const auto [listed, linked] = allocated_and_linked(engine / "target");
  // Makes sure the hard link was really made; otherwise the subtraction below would prove nothing.
  ASSERT_GT(linked, 0u);
  // `linked` counts both names, so half of it is the second copy. With 2,000,000 bytes allocated,
  // 4,000,000 listed minus 2,000,000 leaves the file counted once.
  const auto target = listed - linked / 2;
  // Ignored by git and rebuildable, but today's work raises the risk from Safe to YourCall.
  e.items = {item_of(engine / "target", target, Risk::YourCall,
                     {"Cargo build output", "Worked on today", "Ignored by git"}, "cargo build")};
  e.bytes = target;
  e.risk = Risk::YourCall;
  e.reasons = {"Worked on today", "Recent: not pre-selected"};
  e.stacks = {"Rust"};
  e.stack->summary = "Rust project";
  expect_same(*a, e);
}

TEST_P(InspectProjects, PythonProjectWithVirtualEnvironment) {
  const auto* a = find(home / "ml");
  ASSERT_NE(a, nullptr);
  auto e = group_of(home / "ml");
  e.lastActiveDays = 45;
  // No activityDays are set: a file time marks the month, while the calendar expects days only
  // from commits.
  e.activity = month_levels(now, {now - 45 * day});
  const auto venv = allocated_and_linked(home / "ml/.venv").first;
  // Both the missing lockfile and the missing repository are named as reasons. requirements.txt
  // still gives a restore command.
  e.items = {item_of(home / "ml/.venv", venv, Risk::YourCall,
                     {"Virtual environment", "No lockfile: reinstall may pick newer versions", "Not a git repo"},
                     "pip install -r requirements.txt")};
  e.bytes = venv;
  e.risk = Risk::YourCall;
  e.reasons = {"Idle 45 days", "Not a git repo"};
  e.stacks = {"Python", "NumPy 1"};
  e.stack->summary = "Python project";
  e.stack->packageManagers = {"pip"};
  expect_same(*a, e);
}

TEST_P(InspectProjects, MonorepoWithPackages) {
  const auto* a = find(mono);
  ASSERT_NE(a, nullptr);
  auto e = group_of(mono);
  idle_activity(e);
  const auto root_modules = allocated_and_linked(mono / "node_modules").first;
  const auto dist = allocated_and_linked(mono / "packages/ui/dist").first;
  const auto web_modules = allocated_and_linked(mono / "packages/web/node_modules").first;
  // The items are expected by falling size, so the allocated sizes are checked first; on an
  // unusual file system this fails here and not as a puzzling mismatch.
  ASSERT_GT(root_modules, dist);
  ASSERT_GT(dist, web_modules);
  const std::vector<std::string> installed = {"Installed packages", "Lockfile pnpm-lock.yaml", "Ignored by git"};
  e.items = {item_of(mono / "node_modules", root_modules, Risk::Safe, installed, "pnpm install"),
             item_of(mono / "packages/ui/dist", dist, Risk::Safe, {"Build output", "Ignored by git"}, "pnpm build"),
             item_of(mono / "packages/web/node_modules", web_modules, Risk::Safe, installed, "pnpm install")};
  e.bytes = root_modules + dist + web_modules;
  e.risk = Risk::Safe;
  // The root package counts too: mono, ui and web.
  e.reasons = {"Idle 60 days", "3 packages"};
  e.stacks = {"Next.js 14", "React", "TypeScript"};
  e.stack->summary = "Turborepo monorepo with 3 packages: Next.js";
  e.stack->packageManagers = {"pnpm", "npm"};
  expect_same(*a, e);
}

TEST_P(InspectProjects, DjangoWithViteFrontEnd) {
  const auto* a = find(site);
  ASSERT_NE(a, nullptr);
  auto e = group_of(site);
  idle_activity(e);
  const auto modules = allocated_and_linked(site / "node_modules").first;
  const auto cache = allocated_and_linked(site / "app/__pycache__").first;
  e.items = {item_of(site / "node_modules", modules, Risk::Safe,
                     {"Installed packages", "Lockfile package-lock.json", "Ignored by git"}, "npm ci"),
             item_of(site / "app/__pycache__", cache, Risk::Safe,
                     {"Python bytecode cache", "Ignored by git", "Recreated automatically"}, std::nullopt)};
  e.bytes = modules + cache;
  e.risk = Risk::Safe;
  e.reasons = {"Idle 60 days"};
  e.stacks = {"Django 5", "React 18", "Python"};
  e.stack->summary = "Django 5 app (Python) with a Vite + React 18 front end";
  expect_same(*a, e);
}

TEST_P(InspectProjects, UnreadableGitStateProtectsEverything) {
  const auto* a = find(broken);
  ASSERT_NE(a, nullptr);
  auto e = group_of(broken);
  // Only the index is damaged, so the activity is that of any other idle repository.
  idle_activity(e);
  const std::vector<std::string> unreadable = {"Couldn't read git status", "It may be committed: never offered"};
  // The folders keep their real sizes although they are protected. The one of 1,500,000 bytes is
  // what keeps the row, and `dist` with its few bytes is listed along with it.
  e.items = {
      item_of(broken / "node_modules", allocated_and_linked(broken / "node_modules").first, Risk::Protected, unreadable,
              std::nullopt),
      item_of(broken / "dist", allocated_and_linked(broken / "dist").first, Risk::Protected, unreadable, std::nullopt)};
  // Nothing is offered, so the total stays 0 while the items show their sizes.
  e.bytes = 0;
  e.risk = Risk::Protected;
  e.reasons = {"Idle 60 days"};
  e.stacks = {"Node"};
  e.stack->summary = "Node project (JavaScript)";
  expect_same(*a, e);
}

TEST_P(InspectProjects, HardLinkedPackagesAreNotCounted) {
  const fs::path links = home / "links";
  const auto* a = find(links);
  ASSERT_NE(a, nullptr);
  auto e = group_of(links);
  e.lastActiveDays = 60;
  e.activity = month_levels(now, {idle});
  // Only one name of the shared file lies in node_modules, so all of `linked` is taken off and not
  // half, unlike in RecentRustProject.
  const auto [all, linked] = allocated_and_linked(links / "node_modules");
  ASSERT_GT(linked, 0u);
  // The note rounds down to whole megabytes: with blocks of 4,096 bytes the shared file takes
  // 1,003,520 bytes, shown as 1 MB.
  e.items = {item_of(links / "node_modules", all - linked, Risk::YourCall,
                     {"Installed packages", "Not a git repo", "Lockfile yarn.lock",
                      fmt::format("{} MB shared via hard links: not freed", linked / 1'000'000)},
                     "yarn install")};
  e.bytes = all - linked;
  e.risk = Risk::YourCall;
  e.reasons = {"Idle 60 days", "Not a git repo"};
  e.stacks = {"Node"};
  e.stack->summary = "Node project (JavaScript)";
  expect_same(*a, e);
}

TEST_P(InspectProjects, OrderAndVerdicts) {
  for (std::size_t i = 1; i < items.size(); ++i) {
    // The name comparison is strict, so two rows with the same size and name would fail.
    EXPECT_TRUE(items[i - 1].bytes > items[i].bytes ||
                (items[i - 1].bytes == items[i].bytes && items[i - 1].name < items[i].name));
  }
  // shop, engine, ml, mono, site, broken and links.
  EXPECT_EQ(items.size(), 7u);
  const auto stored = context->git_verdicts.with_locked([](const auto& v) { return v; });
  ASSERT_TRUE(stored);
  // The damaged repository has an entry without verdicts. at() throws if the entry itself is
  // missing, so the two cases cannot be mixed up.
  EXPECT_FALSE(stored->at(broken));
  ASSERT_TRUE(stored->at(shop));
  // Ignored paths are stored relative to the repository.
  EXPECT_THAT(stored->at(shop)->ignored, ElementsAre("node_modules"));
}

// One worker and four: the rows and their order must not depend on how the work is spread.
INSTANTIATE_TEST_SUITE_P(Workers, InspectProjects, ::testing::Values(1, 4));

}  // namespace
}  // namespace kestu::engines
