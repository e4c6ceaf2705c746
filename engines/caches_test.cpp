/*
 * Checks the cache engine from its small helpers up to whole runs. The first tests cover reading a
 * size from brew output, checking folders, expanding patterns and finding tools. The middle ones
 * pass hand-made measures to cache_rule_group, and the last ones run evaluate_cache_rules on files
 * in a temporary home. There a rule's existing folders become candidates for the walk, their sizes
 * become a group, and a resolved command is recorded under its item id even when the group is too
 * small to keep. Expected sizes come from make_file, because the walk counts allocated blocks and
 * not the bytes written.
 */
#include "engines/caches.h"

#include "engines/caches_test_support.h"
#include "engines/texts.h"
#include "rules/catalogue.h"
#include "rules/names.h"
#include "testing/testing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <limits>
#include <map>

namespace kestu::engines {
namespace {

using kestu::testing::TempDir;
using kestu::testing::write_script;
using test::make_file;

// The two reasons differ on purpose: the group shows just the first, while its item carries both.
// The id is copied, not moved, because the name is built from it afterwards, so "npm" gives "npm
// cache". The method stays at CacheRule's default.
rules::CacheRule move_rule(std::string id, std::vector<std::string> paths, rules::Risk risk = rules::Risk::Safe) {
  rules::CacheRule rule;
  rule.id = id;
  rule.name = id + " cache";
  rule.tool = "T";
  rule.paths = std::move(paths);
  rule.risk = risk;
  rule.reasons = {"What it holds", "How it comes back"};
  return rule;
}

// Starts from move_rule and so keeps its Safe risk. When a test then sees YourCall on such a
// rule's group, the engine must have raised it.
rules::CacheRule command_rule(std::string id, std::vector<std::string> paths, std::vector<std::string> command,
                              std::vector<std::string> dry_run = {}) {
  rules::CacheRule rule = move_rule(std::move(id), std::move(paths));
  rule.method = rules::CacheMethod::Command;
  rule.command = std::move(command);
  rule.dry_run = std::move(dry_run);
  return rule;
}

// Both link fields get the same figure, so a test states the linked part once: totals(10'000'000,
// 3'000'000) should leave 7'000'000 bytes to free.
scanner::WalkTotals totals(std::uint64_t bytes, std::uint64_t linked = 0) {
  scanner::WalkTotals t;
  t.bytes = bytes;
  t.linked_bytes = linked;
  t.shared_bytes = linked;
  return t;
}

// The size is the word right after the first "free approximately", with number and unit joined.
// Units are decimal: 312.4MB is 312.4 x 1'000'000 = 312'400'000. A full stop after the unit is
// ignored, and a unit outside the known ones, such as PB, gives no value instead of a wrong one.
TEST(BrewFreeSize, Lines) {
  struct Case {
    const char* output;
    std::optional<std::uint64_t> size;
  };
  const Case cases[] = {
      {"==> This operation would free approximately 1.5GB of disk space.\n", 1'500'000'000},
      {"Removing: /x\nThis operation would free approximately 12B of disk space.", 12},
      {"would free approximately 2.5GB. of space", 2'500'000'000},
      {"would free approximately 2.5GB.", 2'500'000'000},
      {"would free approximately 312.4MB", 312'400'000},
      {"would free approximately 7KB", 7'000},
      {"would free approximately 1TB", 1'000'000'000'000},
      {"would free approximately 1.5 GB of disk space", std::nullopt},  // number and unit apart
      {"would free approximately 3PB", std::nullopt},
      {"would free approximately", std::nullopt},
      {"would free approximately approximately 4GB", std::nullopt},  // the word ends at the next one
      {"approximately 4GB would free\nfree approximately 5GB", 5'000'000'000},
      {"free approximately 1GB\nfree approximately 2GB", 1'000'000'000},
      {"nothing to clean", std::nullopt},
      {"", std::nullopt},
  };
  // Printing the output with a failure shows which row broke, since the loop gives no other hint.
  for (const auto& c : cases) EXPECT_EQ(brew_free_size(c.output), c.size) << c.output;
}

TEST(BrewCleanupSize, RunsTheToolAndIgnoresItsExitCode) {
  TempDir dir;
  // The script prints its size and then fails with exit code 1. The size must still be read, so
  // the result depends on the printed text and not on the status.
  const auto brew = write_script(dir / "brew", "echo \"==> would free approximately 2GB of disk space\"; exit 1");
  EXPECT_EQ(brew_cleanup_size({brew.string(), "cleanup", "--dry-run"}), 2'000'000'000u);
  // A tool that can't be started gives no value, which stays distinct from a size of 0.
  EXPECT_EQ(brew_cleanup_size({(dir / "missing").string()}), std::nullopt);
}

TEST(JoinRealDirs, EveryStepMustBeARealFolder) {
  TempDir home;
  home.mkdir("Library/Caches/pip");
  home.write("Library/Caches/file");
  // The link leads to a folder that does hold pip, so linked/pip exists for anyone who follows
  // links. It is refused below because one step on the way is a link, not because something is
  // missing.
  fs::create_directory_symlink(home / "Library/Caches", home / "linked");
  EXPECT_EQ(join_real_dirs(home.path(), "Library/Caches/pip"), home / "Library/Caches/pip");
  EXPECT_EQ(join_real_dirs(home.path(), "Library/Caches/missing"), std::nullopt);
  EXPECT_EQ(join_real_dirs(home.path(), "Library/Caches/file"), std::nullopt);
  EXPECT_EQ(join_real_dirs(home.path(), "linked/pip"), std::nullopt);
  EXPECT_EQ(join_real_dirs(home.path(), ""), std::nullopt);          // never the base itself
  EXPECT_EQ(join_real_dirs(home.path(), home.path()), home.path());  // "/" starts again from the root
}

// A trailing slash makes the system follow a link even in calls that would otherwise look at the
// link itself. The slashes must therefore be dropped before the check, however many there are, but
// "/" alone must still count as a folder.
TEST(IsRealDir, LinksAreNotFoldersWhateverTheirSpelling) {
  TempDir dir;
  dir.mkdir("real");
  dir.write("file");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_TRUE(is_real_dir(dir / "real"));
  EXPECT_TRUE(is_real_dir(dir.path().string() + "/real/"));
  EXPECT_TRUE(is_real_dir("/"));
  EXPECT_FALSE(is_real_dir(dir / "link"));
  EXPECT_FALSE(is_real_dir(dir.path().string() + "/link/"));
  EXPECT_FALSE(is_real_dir(dir.path().string() + "/link//"));
  EXPECT_FALSE(is_real_dir(dir / "file"));
  EXPECT_FALSE(is_real_dir(dir / "missing"));
}

TEST(ExpandPathPattern, MatchesRealFoldersInPathOrder) {
  TempDir home;
  // The macOS folder is made before the Linux one, while the expected list has them the other way
  // round. The result is thus sorted by path and does not follow the order of creation.
  home.mkdir(".konan/kotlin-native-prebuilt-macos-2.0");
  home.mkdir(".konan/kotlin-native-prebuilt-linux-1.9");
  home.mkdir(".konan/other");
  // This file and the link below both match the pattern by name, so just the check for real
  // folders keeps them out of the result.
  home.write(".konan/kotlin-native-prebuilt-file");
  home.mkdir("target");
  fs::create_directory_symlink(home / "target", home / ".konan/kotlin-native-prebuilt-link");
  home.mkdir("a/x/deep");
  home.mkdir("a/y");
  EXPECT_EQ(expand_path_pattern(home.path(), ".konan/kotlin-native-prebuilt-*"),
            (std::vector<fs::path>{home / ".konan/kotlin-native-prebuilt-linux-1.9",
                                   home / ".konan/kotlin-native-prebuilt-macos-2.0"}));
  // The star stands for one folder level, and the rest of the pattern must exist below it:
  // a/x/deep does, while a/y has no deep and drops out.
  EXPECT_EQ(expand_path_pattern(home.path(), "a/*/deep"), (std::vector<fs::path>{home / "a/x/deep"}));
  EXPECT_EQ(expand_path_pattern(home.path(), "missing/*"), std::vector<fs::path>{});
  // A pattern with no folder names in it must not expand to the home folder or the root, or a rule
  // could offer either of them as a cache.
  EXPECT_EQ(expand_path_pattern(home.path(), "/"), std::vector<fs::path>{});
}

TEST(ResolveCommand, OnlyInTheToolFolders) {
  TempDir dir;
  write_script(dir / "first/conda", "exit 0");
  write_script(dir / "second/conda", "exit 0");
  write_script(dir / "second/pnpm", "exit 0");
  // The first folder holds a pnpm that can't be executed. The search has to pass over it and go on
  // to the second folder, whereas for conda the first folder wins because both copies can run.
  dir.write("first/pnpm", "not executable");
  const std::vector<fs::path> dirs{dir / "first", dir / "second"};
  const std::vector<std::string> conda{"conda", "clean", "--all"};
  // Just the first word is replaced by the full path of the tool; the arguments follow unchanged.
  EXPECT_EQ(resolve_command(dirs, conda), (std::vector<std::string>{(dir / "first/conda").string(), "clean", "--all"}));
  const std::vector<std::string> pnpm{"pnpm"};
  EXPECT_EQ(resolve_command(dirs, pnpm), (std::vector<std::string>{(dir / "second/pnpm").string()}));
  EXPECT_EQ(resolve_command({}, conda), std::nullopt);
  EXPECT_EQ(resolve_command(dirs, std::vector<std::string>{}), std::nullopt);
  // A name that is a path would leave the tool folders.
  const std::vector<std::string> absolute{"/bin/sh", "-c", "true"};
  EXPECT_EQ(resolve_command(dirs, absolute), std::nullopt);
  // Joined to the first tool folder, this name would reach a script that exists and can run. It is
  // refused for its form, since a command name has to be a plain file name.
  const std::vector<std::string> climbing{"../second/conda"};
  EXPECT_EQ(resolve_command(dirs, climbing), std::nullopt);
}

TEST(CacheRuleGroup, SizeRuleAtOneMillionBytes) {
  const fs::path home = "/h";
  const auto rule = move_rule("npm", {".npm/_cacache"});
  // The candidate holds the address of the rule and not a copy, so the rule has to outlive it.
  // That is why the rule is a named variable here.
  const CacheCandidate candidate{&rule, {"/h/.npm/_cacache"}};
  std::map<std::string, ItemCommand> commands;
  // One byte under the limit gives no group, and exactly 1'000'000 bytes gives one, so the limit
  // itself is included. The empty arguments after the measures mean no resolved command and no dry
  // run, which is normal for a rule that moves folders.
  EXPECT_FALSE(cache_rule_group(home, candidate, {{"/h/.npm/_cacache", totals(999'999)}}, {}, {}, commands));
  const auto group = cache_rule_group(home, candidate, {{"/h/.npm/_cacache", totals(1'000'000)}}, {}, {}, commands);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->id, "cache:npm");
  EXPECT_EQ(group->engine, scanner::Engine::caches);
  EXPECT_EQ(group->name, "npm cache");
  EXPECT_EQ(group->path, "~/.npm/_cacache");
  EXPECT_EQ(group->stacks, std::vector<std::string>{"T"});
  EXPECT_EQ(group->reasons, std::vector<std::string>{"What it holds"});
  EXPECT_EQ(group->bytes, 1'000'000u);
  EXPECT_EQ(group->risk, rules::Risk::Safe);
  ASSERT_EQ(group->items.size(), 1u);
  EXPECT_EQ(group->items[0].id, "/h/.npm/_cacache");
  EXPECT_EQ(group->items[0].reasons, rule.reasons);
  EXPECT_FALSE(group->items[0].restore);
  EXPECT_TRUE(commands.empty());
}

TEST(CacheRuleGroup, HardLinkedPartIsNotCounted) {
  const auto rule = move_rule("m", {"x"}, rules::Risk::YourCall);
  const CacheCandidate candidate{&rule, {"/h/x"}};
  std::map<std::string, ItemCommand> commands;
  // 10'000'000 bytes with 3'000'000 of them linked leave 7'000'000, and the linked part is named
  // in a last reason. The second call has 2'000'000 linked bytes: they are still subtracted,
  // giving 8'000'000, but they are too few for the note.
  auto group = cache_rule_group("/h", candidate, {{"/h/x", totals(10'000'000, 3'000'000)}}, {}, {}, commands);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->items[0].bytes, 7'000'000u);
  EXPECT_EQ(group->items[0].reasons.back(), "3 MB shared via hard links: not freed");
  EXPECT_EQ(group->risk, rules::Risk::YourCall);
  group = cache_rule_group("/h", candidate, {{"/h/x", totals(10'000'000, 2'000'000)}}, {}, {}, commands);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->items[0].bytes, 8'000'000u);
  EXPECT_EQ(group->items[0].reasons, rule.reasons);
}

TEST(CacheRuleGroup, CommandItemIsRaisedAndItsCommandKeptWhenDropped) {
  const auto rule = command_rule("conda", {"miniconda3/pkgs", "anaconda3/pkgs"}, {"conda", "clean", "--all"});
  const std::vector<std::string> argv{"/tools/conda", "clean", "--all"};
  std::map<std::string, ItemCommand> commands;
  // Measured: the sum of the candidates.
  const CacheCandidate both{&rule, {"/h/anaconda3/pkgs", "/h/miniconda3/pkgs"}};
  // The linked part is taken off folder by folder before adding up: 700'000 + (600'000 - 100'000)
  // = 1'200'000. Neither folder reaches 1'000'000 alone, so the group passes the size rule just
  // because a command rule is judged by its sum.
  const MeasureIndex measures{{"/h/anaconda3/pkgs", totals(700'000)}, {"/h/miniconda3/pkgs", totals(600'000, 100'000)}};
  const auto group = cache_rule_group("/h", both, measures, argv, {}, commands);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->id, "cache:conda");
  EXPECT_EQ(group->bytes, 1'200'000u);
  EXPECT_EQ(group->risk, rules::Risk::YourCall);
  // The path shown is the first candidate, not the first path of the rule, which is
  // miniconda3/pkgs. With no candidate, as in the next case, the rule's own first path is used
  // instead.
  EXPECT_EQ(group->path, "~/anaconda3/pkgs");
  // The reason shows the command as the rule writes it, with the bare tool name, while the stored
  // argv below holds the full path that was resolved.
  EXPECT_EQ(group->reasons, (std::vector<std::string>{"What it holds", "Runs conda clean --all"}));
  ASSERT_EQ(group->items.size(), 1u);
  const auto& item = group->items[0];
  EXPECT_EQ(item.id, "cmd:conda");
  EXPECT_EQ(item.risk, rules::Risk::YourCall);
  EXPECT_EQ(item.reasons, (std::vector<std::string>{"What it holds", "How it comes back", "Runs conda clean --all",
                                                    "Can't be undone from History"}));
  EXPECT_EQ(commands.at("cmd:conda").argv, argv);
  EXPECT_EQ(commands.at("cmd:conda").path, fs::path("/h/anaconda3/pkgs"));

  // No candidate: 0 bytes, the group is dropped, the command stays.
  commands.clear();
  const CacheCandidate none{&rule, {}};
  // The return value and the commands map are separate results. A caller can't take a missing
  // group to mean that the command is missing too.
  EXPECT_FALSE(cache_rule_group("/h", none, {}, argv, {}, commands));
  EXPECT_EQ(commands.at("cmd:conda").path, fs::path("/h/miniconda3/pkgs"));

  // Unresolved: nothing at all.
  commands.clear();
  EXPECT_FALSE(cache_rule_group("/h", both, measures, std::nullopt, {}, commands));
  EXPECT_TRUE(commands.empty());
}

TEST(CacheRuleGroup, SizesThatDoNotFitSaturate) {
  // Two halves of 2^63 add up to 2^64, which wraps to 0 in 64 bits. The group would then fall
  // under the size rule and vanish, so the sum has to stop at the largest value, 2^64 - 1.
  constexpr std::uint64_t half = std::uint64_t{1} << 63;
  const auto rule = move_rule("m", {"a", "b"});
  const CacheCandidate candidate{&rule, {"/h/a", "/h/b"}};
  std::map<std::string, ItemCommand> commands;
  const auto group =
      cache_rule_group("/h", candidate, {{"/h/a", totals(half)}, {"/h/b", totals(half)}}, {}, {}, commands);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->bytes, std::numeric_limits<std::uint64_t>::max());
}

// The dry-run argument has three states. Left empty, as in the tests above, it means that no dry
// run took place and the measure counts; holding a size, it replaces the measure, here 3'000'000
// for 50'000'000; holding an empty optional, it means the dry run gave nothing, and the measure is
// not used as a fallback.
TEST(CacheRuleGroup, DryRunSizeReplacesTheMeasure) {
  const auto rule = command_rule("homebrew", {"Library/Caches/Homebrew"}, {"brew", "cleanup"}, {"brew", "-n"});
  const CacheCandidate candidate{&rule, {"/h/Library/Caches/Homebrew"}};
  const MeasureIndex measures{{"/h/Library/Caches/Homebrew", totals(50'000'000)}};
  std::map<std::string, ItemCommand> commands;
  const std::vector<std::string> argv{"/b/brew", "cleanup"};
  auto group = cache_rule_group("/h", candidate, measures, argv, std::optional<std::uint64_t>{3'000'000}, commands);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->bytes, 3'000'000u);
  // A dry run that gave no size: 0 bytes, dropped.
  EXPECT_FALSE(cache_rule_group("/h", candidate, measures, argv, std::optional<std::uint64_t>{}, commands));
}

TEST(CacheRuleGroup, EmptyListsDoNotReachPastTheEnd) {
  // A command rule without paths points at the home folder; one without a
  // command is never resolved, so it gives nothing.
  const auto no_paths = command_rule("np", {}, {"tool"});
  std::map<std::string, ItemCommand> commands;
  const std::vector<std::string> argv{"/t/tool"};
  // There are no candidates and no measures, so the 5'000'000 bytes come from the dry run alone.
  // They lift the group over the size rule, which lets its path be checked.
  const auto group =
      cache_rule_group("/h", {&no_paths, {}}, {}, argv, std::optional<std::uint64_t>{5'000'000}, commands);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->path, "~/");
  EXPECT_EQ(commands.at("cmd:np").path, fs::path("/h"));
  const auto no_command = command_rule("nc", {"x"}, {});
  // The measure of 5'000'000 bytes would pass the size rule, so the missing group is due to the
  // unresolved command.
  EXPECT_FALSE(
      cache_rule_group("/h", {&no_command, {"/h/x"}}, {{"/h/x", totals(5'000'000)}}, std::nullopt, {}, commands));
}

// GoogleTest builds a new fixture object for each test, so files, scripts and the token of one
// test don't reach the next.
class CachesEngine : public ::testing::Test {
 protected:
  TempDir home;
  TempDir tools;
  scanner::ScanToken token;
};

TEST_F(CachesEngine, FixtureHomeGivesGroupsItemsAndCommands) {
  // The sizes are added because the rule covers the whole folder, subfolders included. Each one is
  // what the file occupies on disk, so the sum is usually a little over the 1'520'000 bytes
  // written.
  const auto npm = make_file(home / ".npm/_cacache/a", 1'500'000) + make_file(home / ".npm/_cacache/b/c", 20'000);
  const auto yarn = make_file(home / ".yarn/berry/cache/z", 3'000'000);
  make_file(home / "Library/Caches/pip/small", 100'000);
  const auto konan = make_file(home / ".konan/kotlin-native-prebuilt-2/k", 1'200'000);
  // These 10'000 bytes are far below the size rule. The homebrew group exists because the brew
  // script's dry run reports 4.2GB, which replaces the measure.
  make_file(home / "Library/Caches/Homebrew/bottle", 10'000);
  home.mkdir("Library/pnpm/store");
  write_script(tools / "brew", "echo \"==> This operation would free approximately 4.2GB of disk space.\"");
  write_script(tools / "pnpm", "exit 0");
  write_script(tools / "unused", "exit 0");

  const std::vector<rules::CacheRule> rules{
      move_rule("npm", {".npm/_cacache"}),
      move_rule("yarn", {"Library/Caches/Yarn", ".yarn/berry/cache"}),
      move_rule("pip", {"Library/Caches/pip"}),
      move_rule("konan", {".konan/kotlin-native-prebuilt-*", ".konan/cache"}, rules::Risk::YourCall),
      command_rule("homebrew", {"Library/Caches/Homebrew"}, {"brew", "cleanup", "--prune=all"},
                   {"brew", "cleanup", "--dry-run", "--prune=all"}),
      command_rule("pnpm-store", {"Library/pnpm/store"}, {"pnpm", "store", "prune"}),
      command_rule("conda", {"miniconda3/pkgs"}, {"conda", "clean"}),
      move_rule("missing", {"nothing/here"}),
  };
  const std::vector<fs::path> dirs{tools.path()};
  const auto out = evaluate_cache_rules(home.path(), token, dirs, rules);

  // Walk: every candidate folder, in rule order.
  std::vector<fs::path> roots;
  for (const auto& r : out.walk.roots) roots.push_back(r.root);
  // Pip is in this list although its 100'000 bytes give no group: the size rule is applied after
  // the walk, so small folders are measured too. The conda and missing rules have no existing
  // folder and add no root.
  EXPECT_EQ(roots, (std::vector<fs::path>{home / ".npm/_cacache", home / ".yarn/berry/cache",
                                          home / "Library/Caches/pip", home / ".konan/kotlin-native-prebuilt-2",
                                          home / "Library/Caches/Homebrew", home / "Library/pnpm/store"}));
  EXPECT_FALSE(out.walk.cancelled);

  std::vector<std::pair<std::string, std::uint64_t>> groups;
  for (const auto& g : out.groups) groups.emplace_back(g.id, g.bytes);
  // Groups are ordered by size, largest first, and not by rule: 4.2 GB, then about 3 MB, 1.5 MB
  // and 1.2 MB. The index checks below depend on this order.
  EXPECT_EQ(groups,
            (std::vector<std::pair<std::string, std::uint64_t>>{
                {"cache:homebrew", 4'200'000'000}, {"cache:yarn", yarn}, {"cache:npm", npm}, {"cache:konan", konan}}));
  EXPECT_EQ(out.groups[0].items[0].id, "cmd:homebrew");
  EXPECT_EQ(out.groups[0].items[0].path, "~/Library/Caches/Homebrew");
  EXPECT_EQ(out.groups[0].risk, rules::Risk::YourCall);
  EXPECT_EQ(out.groups[1].items[0].path, "~/.yarn/berry/cache");
  EXPECT_EQ(out.groups[3].risk, rules::Risk::YourCall);

  // pnpm's empty store is dropped by the size rule, but its command is kept;
  // conda's tool is nowhere, so it has neither.
  ASSERT_EQ(out.commands.size(), 2u);
  EXPECT_EQ(out.commands.at("cmd:homebrew").argv,
            (std::vector<std::string>{(tools / "brew").string(), "cleanup", "--prune=all"}));
  EXPECT_EQ(out.commands.at("cmd:pnpm-store").argv,
            (std::vector<std::string>{(tools / "pnpm").string(), "store", "prune"}));
  EXPECT_EQ(out.commands.at("cmd:pnpm-store").path, home / "Library/pnpm/store");
}

TEST_F(CachesEngine, EqualSizesKeepTheCatalogueOrder) {
  const auto zeta = make_file(home / "zeta/x", 2'000'000);
  const auto alpha = make_file(home / "alpha/x", 2'000'000);
  // The order of ties can be tested just when the allocated sizes really are equal, so a
  // difference stops the test here. Zeta comes first in the rules but last in the alphabet, which
  // shows that ids don't break the tie.
  ASSERT_EQ(zeta, alpha);
  const std::vector<rules::CacheRule> rules{move_rule("zeta", {"zeta"}), move_rule("alpha", {"alpha"})};
  const auto out = evaluate_cache_rules(home.path(), token, {}, rules);
  ASSERT_EQ(out.groups.size(), 2u);
  EXPECT_EQ(out.groups[0].id, "cache:zeta");
  EXPECT_EQ(out.groups[1].id, "cache:alpha");
}

TEST_F(CachesEngine, WithoutToolFoldersCommandRulesGiveNothing) {
  // The folder is large enough to pass the size rule by its measure, so an empty result shows that
  // an unresolved command rule doesn't fall back to it.
  make_file(home / "Library/Caches/Homebrew/bottle", 2'000'000);
  // A brew on the search path is never used.
  write_script(tools / "brew", "echo \"would free approximately 4GB\"");
  kestu::testing::ScopedEnv path("PATH", tools.path().string() + ":/usr/bin:/bin");
  const std::vector<rules::CacheRule> rules{
      command_rule("homebrew", {"Library/Caches/Homebrew"}, {"brew", "cleanup"}, {"brew", "-n"})};
  const auto out = evaluate_cache_rules(home.path(), token, {}, rules);
  EXPECT_TRUE(out.groups.empty());
  EXPECT_TRUE(out.commands.empty());
}

TEST_F(CachesEngine, NothingFoundGivesAnEmptyOutput) {
  const std::vector<rules::CacheRule> rules{move_rule("npm", {".npm/_cacache"})};
  // A home that doesn't exist is no error: each path fails the folder check, so no root is left to
  // walk.
  const auto out = evaluate_cache_rules("/nonexistent", token, {}, rules);
  EXPECT_TRUE(out.groups.empty());
  EXPECT_TRUE(out.commands.empty());
  EXPECT_TRUE(out.walk.roots.empty());
}

TEST_F(CachesEngine, RulesTurnedOffAreSkipped) {
  make_file(home / ".npm/_cacache/a", 2'000'000);
  const std::vector<rules::CacheRule> rules{move_rule("npm", {".npm/_cacache"})};
  const std::vector<std::string> off{"npm"};
  rules::set_rules_off(off);
  const auto out = evaluate_cache_rules(home.path(), token, {}, rules);
  // The list of switched-off rules lives outside the engine call and would stay set for later
  // tests in the same process. It is cleared right after the run, before the checks.
  rules::set_rules_off({});
  EXPECT_TRUE(out.groups.empty());
  // No root means the rule was skipped before its folder was measured, not merely hidden from the
  // groups.
  EXPECT_TRUE(out.walk.roots.empty());
}

TEST_F(CachesEngine, CatalogueRulesOnAFixtureHome) {
  const auto npm = make_file(home / ".npm/_cacache/index", 2'000'000);
  make_file(home / ".gradle/caches/x", 3'000'000);
  // Without a rules argument the engine uses the catalogue's own rules. No tool folders are given,
  // so command rules can't resolve and the commands map stays empty.
  const auto out = evaluate_cache_rules(home.path(), token, {});
  std::vector<std::string> ids;
  for (const auto& g : out.groups) ids.push_back(g.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"cache:gradle-caches", "cache:npm"}));
  ASSERT_EQ(out.groups.size(), 2u);
  EXPECT_EQ(out.groups[1].bytes, npm);
  EXPECT_EQ(out.groups[1].name, "npm cache");
  EXPECT_TRUE(out.commands.empty());
}

// This build's catalogue on a Linux home: the tools' XDG cache and data
// folders, each with its size; the macOS places are not looked at.
TEST_F(CachesEngine, LinuxToolCachesFromTheCatalogue) {
  const auto pip = make_file(home / ".cache/pip/http/a", 2'000'000);
  const auto go = make_file(home / ".cache/go-build/00/a-d", 3'000'000);
  const auto metadata = make_file(home / ".cache/pnpm/metadata/registry.npmjs.org/a.json", 1'500'000);
  const auto yarn = make_file(home / ".cache/yarn/v6/npm-a/a.tgz", 2'500'000);
  const auto store = make_file(home / ".local/share/pnpm/store/v3/files/00/a", 4'000'000);
  // A store file a project uses: its other link lies outside the store.
  make_file(home / ".local/share/pnpm/store/v3/files/01/b", 2'000'000);
  fs::create_directories(home / "code/app/node_modules/.pnpm/b");
  // This link makes the 2'000'000 bytes of b survive if the store copy goes, so they must not
  // count. The group is expected to show just the 4'000'000-byte file, which is the value kept in
  // store.
  fs::create_hard_link(home / ".local/share/pnpm/store/v3/files/01/b", home / "code/app/node_modules/.pnpm/b/index.js");
  // Both macOS places hold 5'000'000 bytes and would pass the size rule if they were looked at.
  // Comparing the whole map below then proves that they were not.
  make_file(home / "Library/Caches/pip/x", 5'000'000);
  make_file(home / "Library/pnpm/store/x", 5'000'000);
  // The store belongs to a command rule, so without this script the tool would not resolve and the
  // group would be absent.
  write_script(tools / "pnpm", "exit 0");
  const std::vector<fs::path> dirs{tools.path()};
  const auto out = evaluate_cache_rules(home.path(), token, dirs);

  std::map<std::string, std::pair<std::string, std::uint64_t>> groups;  // id -> (path, bytes)
  for (const auto& g : out.groups) groups[g.id] = {g.path, g.bytes};
  const std::map<std::string, std::pair<std::string, std::uint64_t>> expected = {
      {"cache:pip", {"~/.cache/pip", pip}},
      {"cache:go-build", {"~/.cache/go-build", go}},
      {"cache:pnpm-metadata", {"~/.cache/pnpm", metadata}},
      {"cache:yarn", {"~/.cache/yarn", yarn}},
      {"cache:pnpm-store", {"~/.local/share/pnpm/store", store}},
  };
  EXPECT_EQ(groups, expected);
  EXPECT_EQ(out.commands.at("cmd:pnpm-store").path, home / ".local/share/pnpm/store");
  EXPECT_EQ(out.commands.at("cmd:pnpm-store").argv,
            (std::vector<std::string>{(tools / "pnpm").string(), "store", "prune"}));
}

// The same engine with the macOS records finds the macOS places.
TEST_F(CachesEngine, MacToolCachesWithTheMacRecords) {
  const auto pip = make_file(home / "Library/Caches/pip/x", 2'000'000);
  const auto go = make_file(home / "Library/Caches/go-build/x", 3'000'000);
  // Big enough to show up if the macOS records named this place. The pip group must count the
  // Library folder alone.
  make_file(home / ".cache/pip/http/a", 2'000'000);
  const auto mac = rules::read_cache_rules(rules::catalogue_text("caches.toml"), "macos").value();
  const auto out = evaluate_cache_rules(home.path(), token, {}, mac);
  std::map<std::string, std::pair<std::string, std::uint64_t>> groups;
  for (const auto& g : out.groups) groups[g.id] = {g.path, g.bytes};
  const std::map<std::string, std::pair<std::string, std::uint64_t>> expected = {
      {"cache:pip", {"~/Library/Caches/pip", pip}},
      {"cache:go-build", {"~/Library/Caches/go-build", go}},
  };
  EXPECT_EQ(groups, expected);
}

// A cache folder whose files are hard links among themselves frees all of it;
// one linked into folders outside keeps the note and the smaller size.
TEST_F(CachesEngine, HardLinksInsideAndOutsideTheFolder) {
  const auto inside = make_file(home / "inside/a", 3'000'000);
  // The two names share one file, and both lie in the folder. Its blocks count once and are freed
  // in full, so the expected size is that of a single copy and no note appears.
  fs::create_hard_link(home / "inside/a", home / "inside/b");
  const auto own = make_file(home / "outside-linked/own", 2'000'000);
  const auto shared = make_file(home / "outside-linked/shared", 3'000'000);
  fs::create_hard_link(home / "outside-linked/shared", home / "elsewhere");
  const std::vector<rules::CacheRule> rules{move_rule("inside", {"inside"}), move_rule("outside", {"outside-linked"})};
  const auto out = evaluate_cache_rules(home.path(), token, {}, rules);
  std::map<std::string, const scanner::ScanSubItem*> items;
  // The map keeps pointers into out.groups, so the loop variable has to be a reference: a copy
  // would leave them dangling after each round. They stay valid as long as out does.
  for (const auto& g : out.groups) items[g.id] = &g.items.at(0);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items["cache:inside"]->bytes, inside);
  EXPECT_EQ(items["cache:inside"]->reasons, (std::vector<std::string>{"What it holds", "How it comes back"}));
  EXPECT_EQ(items["cache:outside"]->bytes, own);
  EXPECT_EQ(items["cache:outside"]->reasons.back(),
            fmt::format("{} shared via hard links: not freed", size_text(shared)));
}

}  // namespace
}  // namespace kestu::engines
