/*
 * Checks the risk, reasons and restore command that judge_artefact gives for a set of facts, and
 * the helpers that deal with the same wording and lookups. Two parameterised suites hold the broad
 * tables: one fills an ArtefactFacts from each JudgeCase and compares the whole verdict, the other
 * expands restore texts. The plain tests after them call one function at a time with literal
 * values. Reasons are compared as complete lists, so a changed word or a changed order fails a
 * case. Only the lockfile test creates files, in a temporary folder.
 */
#include "engines/artefacts.h"

#include "testing/testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestu::engines {
namespace {

using rules::JsPackageManager;
using rules::PythonInstaller;
using rules::Risk;
using ::testing::ElementsAre;

// Sets the rule fields the cases vary and leaves the others at their defaults. Without the
// optional arguments the rule has no restore text and names no lockfiles, so a missing lockfile is
// no reason against it. The id is the same for each rule built here, so it can't tell two of them
// apart.
rules::Rule make_rule(Risk risk, std::vector<std::string> reasons, std::optional<std::string> restore = std::nullopt,
                      std::vector<std::string> lockfile = {}) {
  rules::Rule rule;
  rule.id = "test.rule";
  rule.risk = risk;
  rule.reasons = std::move(reasons);
  rule.restore = std::move(restore);
  rule.lockfile = std::move(lockfile);
  return rule;
}

// The cases fill this by position, so the field order is part of the table: a field added in the
// middle shifts the values after it. Fields up to shared are input, the last three are the
// expected verdict.
struct JudgeCase {
  // Becomes the end of the test's name through the lambda at the end of the table, so it must be
  // unique there and hold only letters, digits and underscores, as GoogleTest requires.
  std::string name;
  rules::Rule rule;
  GitState git;
  // Given apart from days rather than worked out from it; the cases pair true with 0 to 3 days and
  // false with 60 or 90.
  bool recent = false;
  std::uint32_t days = 0;
  // The name of the lockfile already found, empty when there is none. No search on disk is set up
  // here; FindLockfile tests that part.
  std::optional<std::string> lockfile;
  // Two neighbours of one type, so swapped values would still compile: 70'000'000 then 30'000'000
  // means 30 MB shared, which is enough for the hard link note.
  std::uint64_t bytes = 0, shared = 0;
  Risk risk;
  std::vector<std::string> reasons;
  // Stays empty when the rule's restore text isn't a command: "re-run tests" is expected as the
  // reason "Re-run tests" instead.
  std::optional<std::string> restore;
};

class JudgeArtefact : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeArtefact, RiskReasonsAndRestore) {
  const auto& c = GetParam();
  // js_manager is left unset here, so the "{install}" of lock_rule comes out as "npm install" even
  // in the case where package-lock.json was found.
  ArtefactFacts facts;
  // The facts only point at the rule. The case owns it and outlives the call.
  facts.rule = &c.rule;
  facts.git = c.git;
  facts.recent = c.recent;
  facts.days = c.days;
  facts.lockfile = c.lockfile;
  facts.bytes = c.bytes;
  facts.shared = c.shared;
  ArtefactVerdict v = judge_artefact(facts);
  EXPECT_EQ(v.risk, c.risk);
  EXPECT_EQ(v.reasons, c.reasons);
  EXPECT_EQ(v.restore, c.restore);
}

// The second reason shows where a note lands: "Worked on yesterday" goes between the two, while
// "Ignored by git" comes after both.
const auto two_reasons = make_rule(Risk::Safe, {"Installed packages", "Reinstalled from the manifest"});
// Naming lockfiles is what makes a missing one count: with none found, this Safe rule is expected
// to become YourCall.
const auto lock_rule =
    make_rule(Risk::Safe, {"Installed packages"}, "{install}", {"package-lock.json", "pnpm-lock.yaml"});

// For a Safe rule, recent work, a missing lockfile, no repository or an untracked folder raises
// the risk to YourCall, with the note right after the first reason. Once one of the others has
// raised it, recent work adds no note. Careful stays Careful. Tracked and unreadable folders
// become Protected, lose the rule's own reasons and get no restore command, though the hard link
// note still follows. In CutToFour the rule's three reasons and the activity note fill the four
// places, so "Ignored by git" and the restore text fall away.
INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeArtefact,
    ::testing::Values(
        JudgeCase{"IgnoredAndIdle",
                  two_reasons,
                  GitState::ignored,
                  false,
                  60,
                  {},
                  0,
                  0,
                  Risk::Safe,
                  {"Installed packages", "Reinstalled from the manifest", "Ignored by git"},
                  std::nullopt},
        JudgeCase{"IgnoredAndRecent",
                  two_reasons,
                  GitState::ignored,
                  true,
                  1,
                  {},
                  0,
                  0,
                  Risk::YourCall,
                  {"Installed packages", "Worked on yesterday", "Reinstalled from the manifest", "Ignored by git"},
                  std::nullopt},
        JudgeCase{"LockfileFound",
                  lock_rule,
                  GitState::ignored,
                  false,
                  60,
                  "package-lock.json",
                  0,
                  0,
                  Risk::Safe,
                  {"Installed packages", "Lockfile package-lock.json", "Ignored by git"},
                  "npm install"},
        JudgeCase{"NoLockfileSafeRule",
                  lock_rule,
                  GitState::ignored,
                  false,
                  60,
                  {},
                  0,
                  0,
                  Risk::YourCall,
                  {"Installed packages", "No lockfile: reinstall may pick newer versions", "Ignored by git"},
                  "npm install"},
        JudgeCase{"NoLockfileCarefulRule",
                  make_rule(Risk::Careful, {"Build output"}, std::nullopt, {"yarn.lock"}),
                  GitState::ignored,
                  false,
                  60,
                  {},
                  0,
                  0,
                  Risk::Careful,
                  {"Build output", "No lockfile: reinstall may pick newer versions", "Ignored by git"},
                  std::nullopt},
        JudgeCase{"TrackedIsProtected",
                  make_rule(Risk::Safe, {"Build output"}, "cargo build"),
                  GitState::tracked,
                  true,
                  1,
                  {},
                  70'000'000,
                  30'000'000,
                  Risk::Protected,
                  {"Tracked in git", "Committed on purpose: never offered", "30 MB shared via hard links: not freed"},
                  std::nullopt},
        JudgeCase{"UnreadableIsProtected",
                  lock_rule,
                  GitState::unreadable,
                  false,
                  60,
                  {},
                  0,
                  0,
                  Risk::Protected,
                  {"Couldn't read git status", "It may be committed: never offered"},
                  std::nullopt},
        JudgeCase{"ProtectedRuleKeepsItsReasons",
                  make_rule(Risk::Protected, {"Never touched"}, "automatic"),
                  GitState::no_repo,
                  false,
                  60,
                  {},
                  0,
                  0,
                  Risk::Protected,
                  {"Never touched"},
                  std::nullopt},
        JudgeCase{"CarefulOutsideGit",
                  make_rule(Risk::Careful, {"We don't know what made this"}),
                  GitState::no_repo,
                  false,
                  60,
                  {},
                  0,
                  0,
                  Risk::Careful,
                  {"We don't know what made this", "Not a git repo"},
                  std::nullopt},
        JudgeCase{"SafeOutsideGit",
                  two_reasons,
                  GitState::no_repo,
                  true,
                  0,
                  {},
                  0,
                  0,
                  Risk::YourCall,
                  {"Installed packages", "Not a git repo", "Reinstalled from the manifest"},
                  std::nullopt},
        JudgeCase{"NotInGitignore",
                  make_rule(Risk::Safe, {"Cache"}, "automatic"),
                  GitState::untracked,
                  false,
                  60,
                  {},
                  0,
                  0,
                  Risk::YourCall,
                  {"Cache", "Not in .gitignore", "Recreated automatically"},
                  std::nullopt},
        JudgeCase{"ProvisionalRecent",
                  make_rule(Risk::Safe, {"Cache"}),
                  GitState::provisional,
                  true,
                  3,
                  {},
                  0,
                  0,
                  Risk::YourCall,
                  {"Cache", "Worked on 3 days ago"},
                  std::nullopt},
        JudgeCase{"ProvisionalIdle",
                  make_rule(Risk::Safe, {"Cache"}),
                  GitState::provisional,
                  false,
                  90,
                  {},
                  0,
                  0,
                  Risk::Safe,
                  {"Cache"},
                  std::nullopt},
        JudgeCase{"RaisedByLockfileSkipsActivity",
                  lock_rule,
                  GitState::provisional,
                  true,
                  3,
                  {},
                  0,
                  0,
                  Risk::YourCall,
                  {"Installed packages", "No lockfile: reinstall may pick newer versions"},
                  "npm install"},
        JudgeCase{"NotACommand",
                  make_rule(Risk::Safe, {"Test output"}, "re-run tests"),
                  GitState::ignored,
                  false,
                  60,
                  {},
                  0,
                  0,
                  Risk::Safe,
                  {"Test output", "Ignored by git", "Re-run tests"},
                  std::nullopt},
        JudgeCase{"UnicodeFirstLetter",
                  make_rule(Risk::Safe, {"Cache"}, "édité à nouveau"),
                  GitState::ignored,
                  false,
                  60,
                  {},
                  0,
                  0,
                  Risk::Safe,
                  {"Cache", "Ignored by git", "Édité à nouveau"},
                  std::nullopt},
        JudgeCase{"CutToFour",
                  make_rule(Risk::Safe, {"One", "Two", "Three"}, "automatic"),
                  GitState::ignored,
                  true,
                  1,
                  {},
                  0,
                  0,
                  Risk::YourCall,
                  {"One", "Worked on yesterday", "Two", "Three"},
                  std::nullopt},
        JudgeCase{"RepeatsFolded",
                  make_rule(Risk::Safe, {"Ignored by git"}),
                  GitState::ignored,
                  false,
                  60,
                  {},
                  0,
                  0,
                  Risk::Safe,
                  {"Ignored by git"},
                  std::nullopt},
        JudgeCase{"SharedQuarterNotNoted",
                  make_rule(Risk::Safe, {"Cache"}),
                  GitState::ignored,
                  false,
                  60,
                  {},
                  80'000'000,
                  20'000'000,
                  Risk::Safe,
                  {"Cache", "Ignored by git"},
                  std::nullopt},
        JudgeCase{"SharedNoted",
                  make_rule(Risk::Safe, {"Cache"}),
                  GitState::ignored,
                  false,
                  60,
                  {},
                  70'000'000,
                  30'000'000,
                  Risk::Safe,
                  {"Cache", "Ignored by git", "30 MB shared via hard links: not freed"},
                  std::nullopt}),
    [](const auto& info) { return info.param.name; });

// An unset js or py stands for a project where no manager was determined; the cases then expect
// npm and pip.
struct RestoreCase {
  std::string text;
  std::optional<JsPackageManager> js;
  std::optional<PythonInstaller> py;
  std::string expanded;
};

class ExpandRestore : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(ExpandRestore, Expands) {
  const auto& c = GetParam();
  EXPECT_EQ(expand_restore(c.text, c.js, c.py), c.expanded);
}

// Whether npm has a lockfile changes only "{install}" ("npm ci" or "npm install"); "{run}" is "npm
// run" both ways. Pnpm and Yarn drop the word run, Bun keeps it. One text may hold several
// placeholders, and one without any comes back unchanged whatever managers are given. No name
// function is passed, so GoogleTest numbers these cases by position.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandRestore,
    ::testing::Values(
        RestoreCase{"{install}", JsPackageManager::NpmWithLockfile, {}, "npm ci"},
        RestoreCase{"{install}", JsPackageManager::NpmWithoutLockfile, {}, "npm install"},
        RestoreCase{"{install}", {}, {}, "npm install"},
        RestoreCase{"{run} build", JsPackageManager::Pnpm, {}, "pnpm build"},
        RestoreCase{"{run} build", {}, {}, "npm run build"},
        RestoreCase{"{run} build", JsPackageManager::NpmWithLockfile, {}, "npm run build"},
        RestoreCase{"{install} && {run} docs:build", JsPackageManager::Yarn, {}, "yarn install && yarn docs:build"},
        RestoreCase{"{run} build", JsPackageManager::Bun, {}, "bun run build"},
        RestoreCase{"{py_install}", {}, PythonInstaller::Pip, "pip install -r requirements.txt"},
        RestoreCase{"{py_install}", {}, {}, "pip install -r requirements.txt"},
        RestoreCase{"{py_install}", {}, PythonInstaller::Uv, "uv sync"},
        RestoreCase{"{py_install}", {}, PythonInstaller::Poetry, "poetry install"},
        RestoreCase{"cargo build", JsPackageManager::Pnpm, PythonInstaller::Uv, "cargo build"}));

TEST(RestoreTools, KnownToolsOnly) {
  // Names count exactly as written, including a leading path: "./gradlew" is known, while the bare
  // "gradlew" below is not.
  for (const char* tool : {"npm", "pnpm", "pip", "./gradlew", "bin/console", "idf.py", "quasar"}) {
    EXPECT_TRUE(is_known_restore_tool(tool)) << tool;
  }
  // "re-run" is the first word of the restore text in the NotACommand case, which is why that text
  // ends up as a reason. "NPM" shows that case matters, and the empty word must be refused too.
  for (const char* word : {"", "re-run", "gradlew", "Build", "rm", "sh", "NPM"}) {
    EXPECT_FALSE(is_known_restore_tool(word)) << word;
  }
}

// Runs expansion through judge_artefact, to show that js_manager in the facts reaches the restore
// command. The rule is a named local because the facts keep a pointer to it across both calls.
TEST(RestoreTools, RestoreThroughTheJudge) {
  const auto pnpm_rule = make_rule(Risk::Safe, {"Build output"}, "{run} build");
  ArtefactFacts facts;
  facts.rule = &pnpm_rule;
  facts.git = GitState::ignored;
  facts.js_manager = JsPackageManager::Pnpm;
  EXPECT_EQ(judge_artefact(facts).restore, "pnpm build");
  // With no manager the same rule falls back to npm, where "{run}" needs the word run.
  facts.js_manager.reset();
  EXPECT_EQ(judge_artefact(facts).restore, "npm run build");
}

TEST(MergeReasons, NotesFollowTheFirstReason) {
  EXPECT_THAT(merge_reasons({}, {"a", "b"}), ElementsAre("a", "b"));
  EXPECT_THAT(merge_reasons({"r"}, {"a"}), ElementsAre("r", "a"));
  // The full merge would be r, a, b, s, t; the limit of four drops t, so notes push out the rule's
  // later reasons and not the other way round.
  EXPECT_THAT(merge_reasons({"r", "s", "t"}, {"a", "b"}), ElementsAre("r", "a", "b", "s"));
  // Only neighbouring repeats fold: the first two r become one, but the r after s stays.
  EXPECT_THAT(merge_reasons({"r", "r", "s", "r"}, {}), ElementsAre("r", "s", "r"));
}

TEST(HardLinkNote, SizeWords) {
  // The first argument is the part that is freed, the second the shared part, and the share is
  // taken of their sum: 30 of 100 MB is above a quarter, so it is noted.
  EXPECT_EQ(hard_link_note(70'000'000, 30'000'000), "30 MB shared via hard links: not freed");
  EXPECT_EQ(hard_link_note(80'000'000, 20'000'000), std::nullopt);
  EXPECT_EQ(hard_link_note(75'000'000, 25'000'000), std::nullopt);  // exactly a quarter
  // Nothing would be freed here, so the whole size is shared and the note must still appear.
  EXPECT_EQ(hard_link_note(0, 2'500'000'000), "2.5 GB shared via hard links: not freed");
  // 4,500 of 5,500 bytes is well above a quarter. The size is expected as 4 KB, not rounded up to
  // 5.
  EXPECT_EQ(hard_link_note(1000, 4'500), "4 KB shared via hard links: not freed");
  EXPECT_EQ(hard_link_note(100, 0), std::nullopt);
}

TEST(TildePath, BelowHomeOnly) {
  EXPECT_EQ(tilde_path_text("/home/u/code/app", "/home/u"), "~/code/app");
  // The home folder itself keeps a slash after the tilde.
  EXPECT_EQ(tilde_path_text("/home/u", "/home/u"), "~/");
  // "/home/user2" starts with the text "/home/u" but isn't below that folder, so a plain prefix
  // comparison would shorten it wrongly.
  EXPECT_EQ(tilde_path_text("/home/user2/app", "/home/u"), "/home/user2/app");
}

TEST(FindLockfile, LooksUpToTheGroupFolder) {
  testing::TempDir dir;
  dir.write("repo/package-lock.json", "{}");
  // Creates the web folder with no lockfile in it. Its node_modules is never created, so the
  // search has to work from the path alone.
  dir.write("repo/packages/web/package.json", "{}");
  dir.write("package-lock.json", "{}");  // above the group: not looked at
  const std::vector<std::string> names = {"pnpm-lock.yaml", "package-lock.json"};
  // Neither packages/web nor packages holds a lockfile yet, so the search climbs to the group
  // folder, which is itself still included.
  EXPECT_EQ(find_lockfile(dir / "repo/packages/web/node_modules", dir / "repo", names), "package-lock.json");
  // The new file is nearer to node_modules than the one in repo and also comes first in names, so
  // it wins on either ground.
  dir.write("repo/packages/pnpm-lock.yaml", "");
  EXPECT_EQ(find_lockfile(dir / "repo/packages/web/node_modules", dir / "repo", names), "pnpm-lock.yaml");
  // The folder other doesn't exist, and the package-lock.json beside it lies above the group, so
  // nothing is found and nothing fails.
  EXPECT_EQ(find_lockfile(dir / "other/node_modules", dir / "other", names), std::nullopt);
  // Two lockfiles are left: one above the group and one below it in repo/packages. Neither may
  // count for repo/node_modules.
  fs::remove(dir / "repo/package-lock.json");
  EXPECT_EQ(find_lockfile(dir / "repo/node_modules", dir / "repo", names), std::nullopt);
}

// Fills only the path, the group and the package manager; the other fields of the record keep
// their defaults.
ProjectRecordPtr record(const fs::path& path, const fs::path& group, std::optional<JsPackageManager> js) {
  auto r = std::make_shared<ProjectRecord>();
  r->path = path;
  r->group_key = group;
  r->kinds.js_package_manager = js;
  return r;
}

TEST(DecidingJsManager, NearestDecidingRecordUpToTheGroup) {
  PathMap<ProjectRecordPtr> records;
  records["/g"] = record("/g", "/g", JsPackageManager::Pnpm);
  // npm without a lockfile doesn't decide by itself, so the search goes on upwards and finds Pnpm
  // at the group. There is no record for /g/packages in between, and that gap must not stop it.
  records["/g/packages/web"] = record("/g/packages/web", "/g", JsPackageManager::NpmWithoutLockfile);
  records["/g/packages/api"] = record("/g/packages/api", "/g", JsPackageManager::Yarn);
  EXPECT_EQ(deciding_js_manager("/g/packages/web", "/g", records, *records["/g/packages/web"]), JsPackageManager::Pnpm);
  // Yarn does decide, so the nearer record wins over the group's Pnpm.
  EXPECT_EQ(deciding_js_manager("/g/packages/api", "/g", records, *records["/g/packages/api"]), JsPackageManager::Yarn);
  // Now no record up to the group decides, and the project's own npm without a lockfile is the
  // answer after all.
  records["/g"] = record("/g", "/g", std::nullopt);
  EXPECT_EQ(deciding_js_manager("/g/packages/web", "/g", records, *records["/g/packages/web"]),
            JsPackageManager::NpmWithoutLockfile);
}

TEST(GitStateOf, FromRootAndVerdicts) {
  // The first list holds the tracked names, the second the ignored ones. A name in neither, such
  // as "target" below, is untracked.
  GitVerdicts v{{"dist"}, {"build", "node_modules"}};
  // A false first argument gives no_repo even though the verdicts list "dist" as tracked.
  EXPECT_EQ(git_state_of(false, false, &v, "dist"), GitState::no_repo);
  EXPECT_EQ(git_state_of(false, true, nullptr, "dist"), GitState::no_repo);
  EXPECT_EQ(git_state_of(true, true, nullptr, "dist"), GitState::provisional);
  // Missing verdicts mean provisional only while the second argument is true. Otherwise the state
  // is unreadable, which the judge cases above expect to be Protected.
  EXPECT_EQ(git_state_of(true, false, nullptr, "dist"), GitState::unreadable);
  EXPECT_EQ(git_state_of(true, false, &v, "dist"), GitState::tracked);
  EXPECT_EQ(git_state_of(true, false, &v, "node_modules"), GitState::ignored);
  EXPECT_EQ(git_state_of(true, false, &v, "target"), GitState::untracked);
}

}  // namespace
}  // namespace kestu::engines
