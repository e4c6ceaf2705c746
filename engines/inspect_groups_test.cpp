// inspect_project on hand-made tables: which groups are kept, provisional
// mode, ordering, logos and checkout facts.
#include "activity/activity.h"
#include "engines/inspect.h"
#include "engines/projects.h"
#include "testing/testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestu::engines {
namespace {

using rules::Risk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

rules::Rule make_rule(Risk risk, std::string reason) {
  rules::Rule rule;
  // The id is built before `reason` is moved from two lines below.
  rule.id = "test." + reason;
  rule.risk = risk;
  rule.reasons = {std::move(reason)};
  return rule;
}

// Candidates store a pointer to their rule, so the rules live at namespace scope and outlast each
// test's context.
const rules::Rule cache_rule = make_rule(Risk::Safe, "Cache");
const rules::Rule kept_rule = make_rule(Risk::Protected, "Kept");

// Fills the context's tables by hand, with no walk and no git: project() adds a root record and
// its newest file time, folder() adds an artefact candidate below it. A test sets up its groups
// with these two and then calls inspect_project.
class Groups : public ::testing::Test {
 protected:
  // A new context for each test, so the icon cache starts empty.
  void SetUp() override { context = new_projects_context(dir / "home", {dir / "home"}); }

  fs::path project(const std::string& name, bool has_git, std::int64_t newest_age_days = 90) {
    // The folder is really created because the logo search looks at the disk.
    fs::path path = dir.mkdir("home/" + name);
    auto record = std::make_shared<ProjectRecord>();
    record->path = path;
    // The record is its own group's root, without which inspect_project would skip the group.
    record->group_key = path;
    record->has_git = has_git;
    context->projects.write([&](auto& table) { table[path] = record; });
    const auto now = static_cast<std::int64_t>(activity::now_ms() / 1000);
    // Times are in seconds, 86,400 to a day. The default of 90 days gives the reason "Idle 90
    // days".
    context->newest_files.with_locked([&](auto& t) { t[path] = now - newest_age_days * 86400; });
    return path;
  }

  // Only the table entry is made, not a folder on disk. Without `bytes` the candidate stays
  // unmeasured, which holds its group back in provisional mode.
  void folder(const fs::path& group, const std::string& name, const rules::Rule& rule,
              std::optional<std::uint64_t> bytes) {
    ArtefactCandidate c;
    c.path = group / name;
    c.project_path = group;
    c.group_key = group;
    c.rule = &rule;
    if (bytes) c.measured = WalkTotals{.bytes = *bytes};
    context->candidates.with_locked([&](auto& t) { t[c.path] = c; });
  }

  testing::TempDir dir;
  std::unique_ptr<ProjectsContext> context;
};

TEST_F(Groups, ProvisionalWaitsForMeasuredFolders) {
  const fs::path done = project("done", true, 1);
  const fs::path pending = project("pending", true);
  const fs::path plain = project("plain", false);
  folder(done, "cache", cache_rule, 5'000'000);
  folder(pending, "a", cache_rule, 5'000'000);
  // One unmeasured folder is enough to hold back all of "pending", although "a" has its size.
  folder(pending, "b", cache_rule, std::nullopt);
  folder(plain, "cache", cache_rule, 3'000'000);

  auto items = inspect_project(*context, std::nullopt, InspectMode::provisional, std::nullopt);
  ASSERT_EQ(items.size(), 2u);
  // A git group gets no git reasons yet; recent work still holds items back.
  EXPECT_EQ(items[0].name, "done");
  // The rule says Safe; a newest change one day ago raises it to YourCall.
  EXPECT_EQ(items[0].items[0].risk, Risk::YourCall);
  EXPECT_THAT(items[0].items[0].reasons, ElementsAre("Cache", "Worked on yesterday"));
  // A group outside git says so.
  EXPECT_EQ(items[1].name, "plain");
  // Idle for 90 days, yet still YourCall, because the project is not in git.
  EXPECT_EQ(items[1].items[0].risk, Risk::YourCall);
  EXPECT_THAT(items[1].items[0].reasons, ElementsAre("Cache", "Not a git repo"));
  EXPECT_THAT(items[1].reasons, ElementsAre("Idle 90 days", "Not a git repo"));

  // Limited to groups: a group without candidates gives nothing.
  PathSet only = {plain, dir / "home/none"};
  items = inspect_project(*context, std::nullopt, InspectMode::provisional, only);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "plain");
  // With no group left the result is empty, not an error.
  EXPECT_THAT(inspect_project(*context, std::nullopt, InspectMode::provisional, PathSet{dir / "home/none"}), IsEmpty());
}

TEST_F(Groups, SmallProtectedGroupsAreDropped) {
  const fs::path small = project("small", false);
  const fs::path big = project("big", false);
  // 900,000 bytes lie below the limit of 1,000,000 for a row with nothing to offer, and 2,000,000
  // above it.
  folder(small, "kept", kept_rule, 900'000);
  folder(big, "kept", kept_rule, 2'000'000);
  auto items = inspect_project(*context, GitVerdictMap{}, InspectMode::final_pass, std::nullopt);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "big");
  EXPECT_EQ(items[0].risk, Risk::Protected);
  // Protected bytes are not added to the group's total, though they are what kept the row.
  EXPECT_EQ(items[0].bytes, 0u);
  EXPECT_THAT(items[0].items[0].reasons, ElementsAre("Kept"));
}

TEST_F(Groups, OrderedBySizeThenName) {
  const fs::path b = project("b", false);
  const fs::path a = project("a", false);
  const fs::path c = project("c", false);
  // The two folders of "b" add up to 4,000,000, the same as "a", so the name has to decide between
  // them. "x" is added before "w" so that the expected order is not the order of adding.
  folder(b, "x", cache_rule, 2'000'000);
  folder(b, "w", cache_rule, 2'000'000);
  folder(a, "x", cache_rule, 4'000'000);
  folder(c, "x", cache_rule, 5'000'000);
  auto items = inspect_project(*context, GitVerdictMap{}, InspectMode::final_pass, std::nullopt);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, "c");
  EXPECT_EQ(items[1].name, "a");
  EXPECT_EQ(items[2].name, "b");
  // Equal sizes by path text.
  EXPECT_EQ(items[2].items[0].id, (b / "w").string());
  EXPECT_EQ(items[2].items[1].id, (b / "x").string());
  // The lowest offered risk, the sum of offered bytes.
  EXPECT_EQ(items[2].bytes, 4'000'000u);
  EXPECT_EQ(items[2].risk, Risk::YourCall);
}

TEST_F(Groups, MissingVerdictsMeanUnreadable) {
  const fs::path repo = project("repo", true);
  folder(repo, "cache", cache_rule, 5'000'000);
  // An empty map is not the same as none: git has been asked, and nothing usable is known about
  // this repository.
  GitVerdictMap verdicts;
  auto items = inspect_project(*context, verdicts, InspectMode::final_pass, std::nullopt);
  // The only item is protected, but at 5,000,000 bytes it is large enough to keep the row.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].items[0].risk, Risk::Protected);
  EXPECT_THAT(items[0].items[0].reasons, ElementsAre("Couldn't read git status", "It may be committed: never offered"));
  // The second list holds the ignored paths, relative to the repository.
  verdicts[repo] = GitVerdicts{{}, {"cache"}};
  items = inspect_project(*context, verdicts, InspectMode::final_pass, std::nullopt);
  EXPECT_EQ(items[0].items[0].risk, Risk::Safe);
  EXPECT_THAT(items[0].items[0].reasons, ElementsAre("Cache", "Ignored by git"));
}

TEST_F(Groups, AGroupWithoutItsRootRecordIsSkipped) {
  const fs::path root = project("root", false);
  folder(root, "cache", cache_rule, 5'000'000);
  // Candidates of a group whose root was never recorded as a project.
  const fs::path orphan = dir.mkdir("home/orphan");
  // Larger than the other group, so it would come first if it were not skipped.
  folder(orphan, "cache", cache_rule, 9'000'000);
  auto items = inspect_project(*context, GitVerdictMap{}, InspectMode::final_pass, std::nullopt);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "root");
}

TEST_F(Groups, IconIsSearchedOncePerContext) {
  const fs::path app = project("app", false);
  folder(app, "cache", cache_rule, 5'000'000);
  dir.write("home/app/logo.png", "");                         // empty: not a logo
  dir.write("home/app/logo.svg", std::string(600'000, '<'));  // too large
  // Found third: logo.svg and logo.png come earlier in the list of places, but one is over 524,288
  // bytes and the other is empty.
  const fs::path logo = dir.write("home/app/public/logo.svg", "<svg/>");
  auto items = inspect_project(*context, GitVerdictMap{}, InspectMode::final_pass, std::nullopt);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].icon, logo.string());
  // The cached answer holds, also when the file has gone.
  fs::remove(logo);
  items = inspect_project(*context, GitVerdictMap{}, InspectMode::final_pass, std::nullopt);
  EXPECT_EQ(items[0].icon, logo.string());

  // An empty answer is cached too.
  const fs::path bare = project("bare", false);
  folder(bare, "cache", cache_rule, 5'000'000);
  // Limited to "bare" so that items[0] is this group and not "app".
  items = inspect_project(*context, GitVerdictMap{}, InspectMode::final_pass, PathSet{bare});
  EXPECT_FALSE(items[0].icon);
  // A usual place that a new search would find, so the empty icon below can only come from the
  // cache.
  dir.write("home/bare/icon.png", "png");
  items = inspect_project(*context, GitVerdictMap{}, InspectMode::final_pass, PathSet{bare});
  EXPECT_FALSE(items[0].icon);
}

TEST(ProjectIcon, LogoFiles) {
  testing::TempDir dir;
  EXPECT_TRUE(is_logo_file(dir.write("a.PNG", "x")));
  // The largest accepted size; the next line has one byte more.
  EXPECT_TRUE(is_logo_file(dir.write("a.webp", std::string(524'288, 'x'))));
  EXPECT_FALSE(is_logo_file(dir.write("b.webp", std::string(524'289, 'x'))));
  EXPECT_FALSE(is_logo_file(dir.write("c.png", "")));
  EXPECT_FALSE(is_logo_file(dir.write("d.gif", "x")));
  // The whole name is "png", so there is no extension.
  EXPECT_FALSE(is_logo_file(dir.write("png", "x")));
  EXPECT_FALSE(is_logo_file(dir.mkdir("e.png")));
  // The target itself was accepted above; the link to it is refused.
  fs::create_symlink(dir / "a.PNG", dir / "f.png");
  EXPECT_FALSE(is_logo_file(dir / "f.png"));
  EXPECT_FALSE(is_logo_file(dir / "missing.png"));
}

TEST(ProjectIcon, AppIconSetsTakeTheLargestPng) {
  testing::TempDir dir;
  EXPECT_FALSE(find_project_icon(dir.path()));
  const fs::path set = dir.mkdir("ios/Runner/Assets.xcassets/AppIcon.appiconset");
  // The files hold 2, 4 and 6 bytes. The largest is a JPEG, which does not count in an icon set,
  // so the one of 4 bytes wins.
  dir.write("ios/Runner/Assets.xcassets/AppIcon.appiconset/small.png", "12");
  const fs::path large = dir.write("ios/Runner/Assets.xcassets/AppIcon.appiconset/large.png", "1234");
  dir.write("ios/Runner/Assets.xcassets/AppIcon.appiconset/huge.jpg", "123456");
  EXPECT_EQ(find_project_icon(dir.path()), large);
  // A usual place wins over an icon set.
  const fs::path favicon = dir.write("static/favicon.ico", "ico");
  EXPECT_EQ(find_project_icon(dir.path()), favicon);
}

TEST(Checkout, RepoPathIsShortened) {
  // The first path is `repo`, the second `repoPath`. They differ here to show that only the second
  // is shortened.
  scanner::Checkout c{"/real/home/u/code/repo", "/home/u/code/repo", "repo", "main", true};
  auto shown = shown_checkout(c, "/home/u", std::nullopt);
  EXPECT_EQ(shown.repo, fs::path("/real/home/u/code/repo"));
  EXPECT_EQ(shown.repoPath, fs::path("~/code/repo"));
  EXPECT_EQ(shown.repoName, "repo");
  EXPECT_EQ(shown.branch, "main");
  EXPECT_TRUE(shown.linked);
  // The first home does not contain the path, so the second is taken as "~", and /home/u/code/repo
  // becomes ~/repo.
  EXPECT_EQ(shown_checkout(c, "/other", fs::path("/home/u/code")).repoPath, fs::path("~/repo"));
  EXPECT_EQ(shown_checkout(c, "/other", std::nullopt).repoPath, fs::path("/home/u/code/repo"));
}

}  // namespace
}  // namespace kestu::engines
