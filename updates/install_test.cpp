/*
 * Drives a staged update through installation and checks what ends up on disk, in the update
 * record and in the program that is started afterwards. The UpdateInstall tests build a World,
 * which holds temporary folders, a clock, settings and counters, make an Updates from it, stage
 * 0.4.0 and call one of the install entry points. Staging has to come first; with
 * install_and_restart the bundle is swapped at once, but the new program starts only in
 * update_at_exit. Refusals come in two groups: some leave the record untouched, so the update can
 * be tried again, and others mark the version as refused. The closing tests check the relaunch
 * command and the bundle lookup without a World.
 */
#include <gtest/gtest.h>

#include "updates/bundle.h"
#include "updates/schedule.h"
#include "updates/test_support.h"

namespace kestu::updates {
namespace {

using test::ArchiveEntry;
using test::World;
using Type = ArchiveEntry::Type;

// Stages `archive` as 0.4.0 through a real check.
void stage_through_check(World& w, Updates& upd, const std::string& archive) {
  // The archive is offered with a good signature whatever it holds, so a bad archive passes the
  // check and is met only at installation.
  w.offer_signed("0.4.0", archive);
  // A failed ASSERT leaves only this helper, not the test that called it; the caller goes on with
  // nothing staged.
  ASSERT_EQ(upd.update_check_run(CheckMode::user).result, UpdateResult::ready);
}

// The entries of the Applications folder but the bundle: leftovers of an install.
std::vector<std::string> leftovers(const World& w) {
  std::vector<std::string> out;
  // Looks at direct children only, so a temporary or set-aside copy next to the bundle shows up,
  // but a stray file inside the bundle does not.
  for (const auto& e : fs::directory_iterator(w.apps)) {
    if (e.path() != w.bundle) out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(UpdateInstall, SwapsTheBundleAndStartsAgainAsAsked) {
  struct Case {
    const char* what;
    RestartRequest request;
    const char* args;
  };
  const Case cases[] = {
      {"asked by the user", RestartRequest::normal, "args:"},
      {"by the loop", RestartRequest::login, "args:--login"},
  };
  for (const auto& c : cases) {
    World w;
    const fs::path record = w.tmp / "started";
    // The recorder script writes these three variables into its file. They are set here, and
    // KESTU_TRACE is removed, so the text expected below does not depend on the shell that runs
    // the tests. They must stay in force until the new process has been started.
    testing::ScopedEnv test_env("KESTU_TEST", "1");
    testing::ScopedEnv data_env("KESTU_DATA_DIR", w.data.string());
    testing::ScopedEnv trace_env("KESTU_TRACE", std::nullopt);
    auto upd = w.make();
    stage_through_check(w, *upd, test::bundle_archive(test::recorder_script(record)));

    // Swaps the bundle and asks for an exit, but starts nothing itself; the request is kept for
    // update_at_exit.
    ASSERT_TRUE(upd->install_and_restart(c.request).has_value()) << c.what;
    EXPECT_EQ(w.exit_requests, 1) << c.what;
    EXPECT_EQ(testing::read_file(w.bundle / "Contents/marker"), "new") << c.what;
    EXPECT_TRUE(leftovers(w).empty()) << c.what;
    // After a swap the staged entry stays and `installing` names the same version. That differs
    // from a refused install, which clears both.
    const UpdateRecord r = upd->update_snapshot();
    EXPECT_EQ(r.installing, "0.4.0") << c.what;
    EXPECT_EQ(r.staged->version, "0.4.0") << c.what;
    EXPECT_EQ(upd->phase(), UpdatePhase::idle);
    // The file is parsed as well as the snapshot, because the next process knows only what reached
    // the disk.
    EXPECT_EQ(update_record_parse(testing::read_file(w.data / "update.json"))->installing, "0.4.0");
    EXPECT_FALSE(fs::exists(record)) << "nothing starts before the exit";

    upd->update_at_exit();
    EXPECT_EQ(w.relaunch_preparations, 1) << c.what;
    // The script runs in a process of its own, so its file appears some time after update_at_exit
    // returns and has to be waited for.
    ASSERT_TRUE(test::wait_for_file(record, std::chrono::seconds(60))) << c.what;
    EXPECT_EQ(testing::read_file(record),
              std::string(c.args) + "\nKESTU_TEST=1\nKESTU_DATA_DIR=" + w.data.string() + "\nKESTU_TRACE=unset\n")
        << c.what;
    // The request was taken: a second exit starts nothing again.
    fs::remove(record);
    upd->update_at_exit();
    // The counter adds up over both exits, so a value of 1 means the second one prepared nothing.
    EXPECT_EQ(w.relaunch_preparations, 1) << c.what;
  }
}

// Walks one loop object through three states: a window is open, then a blocker is set, then
// neither. The first two must change nothing and ask to be called again in 30 seconds; the third
// installs and requests the exit.
TEST(UpdateInstall, TheLoopInstallsOnlyWithNoWindowAndRestartsAtLogin) {
  World w;
  const fs::path record = w.tmp / "started";
  auto upd = w.make();
  stage_through_check(w, *upd, test::bundle_archive(test::recorder_script(record)));
  UpdateLoop loop(upd);
  w.windows = 1;
  EXPECT_EQ(loop.step(), seconds(30));
  EXPECT_EQ(w.exit_requests, 0);
  EXPECT_EQ(testing::read_file(w.bundle / "Contents/marker"), "old");
  w.windows = 0;
  // The window is gone by now, so the blocker alone must hold the install back.
  w.blocker = "A scan is running. Kestu can restart when it is done.";
  EXPECT_EQ(loop.step(), seconds(30));
  EXPECT_EQ(w.exit_requests, 0);
  w.blocker.reset();
  loop.step();
  EXPECT_EQ(w.exit_requests, 1);
  EXPECT_EQ(testing::read_file(w.bundle / "Contents/marker"), "new");
  upd->update_at_exit();
  ASSERT_TRUE(test::wait_for_file(record, std::chrono::seconds(60)));
  // Only the first line is compared, since this test does not fix the environment that the script
  // writes after it.
  EXPECT_TRUE(testing::read_file(record).starts_with("args:--login\n"));
}

TEST(UpdateInstall, UnsafeArchivesAreRefusedAndTheBundleStays) {
  const std::string program = "#!/bin/sh\n";
  // The smallest archive with a bundle and an executable program. The cases add a single bad entry
  // to it, so the refusal can be put down to that entry.
  const std::vector<ArchiveEntry> base = {{"Kestu.app", Type::folder, ""},
                                          {"Kestu.app/Contents/MacOS/kestu", Type::file, program, 0755}};
  // Works on a copy, so `base` is the same for each case, and appends the extra entries, so the
  // bad one comes after the valid ones.
  auto with = [&](std::vector<ArchiveEntry> more) {
    auto all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
  };
  // The three cases that do not use `with` need the base entries themselves to be different. For
  // "link out by dot-dot" the link sits in Kestu.app/Contents: one step up is Kestu.app, two is
  // the folder that holds the bundle, and the third leaves it.
  const Case cases[] = {
      {"dot-dot", with({{"Kestu.app/../escaped", Type::file, "x"}})},
      {"dot-dot first", with({{"../escaped", Type::file, "x"}})},
      {"absolute path", with({{"/tmp/kestu-escaped", Type::file, "x"}})},
      {"link out by dot-dot", with({{"Kestu.app/Contents/out", Type::link, "../../.."}})},
      {"absolute link", with({{"Kestu.app/Contents/out", Type::link, "/etc"}})},
      {"two top-level folders", with({{"Other.app", Type::folder, ""}})},
      {"a top-level file", with({{"README", Type::file, "x"}})},
      {"top level not a bundle", {{"Kestu", Type::folder, ""}, {"Kestu/Contents/MacOS/kestu", Type::file, program}}},
      {"hard link", with({{"Kestu.app/Contents/hard", Type::hard_link, "Kestu.app/Contents/MacOS/kestu"}})},
      {"no program", {{"Kestu.app", Type::folder, ""}, {"Kestu.app/Contents/Info.plist", Type::file, "x"}}},
      {"program is a link", {{"Kestu.app", Type::folder, ""}, {"Kestu.app/Contents/MacOS/kestu", Type::link, "x"}}},
  };
  for (const auto& c : cases) {
    World w;
    auto upd = w.make();
    stage_through_check(w, *upd, test::make_tar_gz(c.entries));
    auto installed = upd->update_install_staged();
    ASSERT_FALSE(installed.has_value()) << c.what;
    // The first version is the one that failed, the second the one that is running; make() without
    // an argument runs as 0.3.3.
    EXPECT_EQ(installed.error(), problem_install("0.4.0", "0.3.3")) << c.what;
    EXPECT_EQ(testing::read_file(w.bundle / "Contents/marker"), "old") << c.what;
    EXPECT_TRUE(leftovers(w).empty()) << c.what;
    EXPECT_FALSE(fs::exists(w.tmp / "escaped")) << c.what;
    EXPECT_FALSE(fs::exists("/tmp/kestu-escaped")) << c.what;
    // A refused archive is forgotten as staged and its file is deleted, but its version stays in
    // `refused`. `installing` must be empty, or the record would speak of a swap that never
    // happened.
    const UpdateRecord r = upd->update_snapshot();
    EXPECT_EQ(r.staged, std::nullopt) << c.what;
    EXPECT_EQ(r.installing, std::nullopt) << c.what;
    EXPECT_EQ(r.refused, "0.4.0") << c.what;
    EXPECT_EQ(r.last_result, UpdateResult::failed) << c.what;
    EXPECT_TRUE(fs::is_empty(w.data / "updates")) << c.what;
    EXPECT_EQ(upd->phase(), UpdatePhase::idle) << c.what;
  }
}

// The counterpart of the refused links: "../marker" seen from Contents/MacOS leads to
// Contents/marker, which is still inside the bundle.
TEST(UpdateInstall, LinksInsideTheBundleAreKept) {
  World w;
  auto upd = w.make();
  stage_through_check(w, *upd,
                      test::make_tar_gz({{"Kestu.app", Type::folder, ""},
                                         {"Kestu.app/Contents/MacOS/kestu", Type::file, "#!/bin/sh\n", 0755},
                                         {"Kestu.app/Contents/marker", Type::file, "new"},
                                         {"Kestu.app/Contents/MacOS/alias", Type::link, "../marker"}}));
  ASSERT_TRUE(upd->update_install_staged().has_value());
  // read_symlink compares the link's own text, which must not be rewritten; the next line follows
  // the link and shows that it resolves in the installed place.
  EXPECT_EQ(fs::read_symlink(w.bundle / "Contents/MacOS/alias"), "../marker");
  EXPECT_EQ(testing::read_file(w.bundle / "Contents/MacOS/alias"), "new");
}

// These refusals come before any change: record, file, events and phase must be as they were. The
// staged update therefore survives and can be installed once the obstacle is gone.
TEST(UpdateInstall, RefusalsBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    bool stage;
    std::optional<std::string> blocker;
    bool writable;
    Problem expected;
  };
  const Case cases[] = {
      {"nothing staged", false, std::nullopt, true, problem_busy("No update is waiting.")},
      {"a scan runs", true, "A scan is running. Kestu can restart when it is done.", true,
       problem_busy("A scan is running. Kestu can restart when it is done.")},
      {"folder not writable", true, std::nullopt, false, problem_not_writable("0.4.0")},
  };
  for (const auto& c : cases) {
    World w;
    auto upd = w.make();
    if (c.stage) stage_through_check(w, *upd, test::bundle_archive("#!/bin/sh\n"));
    // Taken after staging, which itself writes the record, and before the obstacle is set, so a
    // difference found later can only come from the install call.
    const std::string file_before = testing::read_file(w.data / "update.json");
    const UpdateRecord before = upd->update_snapshot();
    const std::size_t events_before = w.events.size();
    // Set only now so that the staging check above runs without the obstacle.
    w.blocker = c.blocker;
    w.writable = c.writable;
    auto installed = upd->install_and_restart(RestartRequest::normal);
    ASSERT_FALSE(installed.has_value()) << c.what;
    EXPECT_EQ(installed.error(), c.expected) << c.what;
    EXPECT_EQ(upd->update_snapshot(), before) << c.what;
    EXPECT_EQ(testing::read_file(w.data / "update.json"), file_before) << c.what;
    EXPECT_EQ(w.events.size(), events_before) << c.what;
    EXPECT_EQ(upd->phase(), UpdatePhase::idle) << c.what;
    EXPECT_EQ(w.exit_requests, 0) << c.what;
    EXPECT_EQ(testing::read_file(w.bundle / "Contents/marker"), "old") << c.what;
  }
}

TEST(UpdateInstall, WhileACheckRunsItIsBusy) {
  World w;
  auto upd = w.make();
  stage_through_check(w, *upd, test::bundle_archive("#!/bin/sh\n"));
  // Setting the phase by hand stands for a check in progress, so the test needs no second thread
  // and no timing.
  upd->set_update_phase(UpdatePhase::checking);
  auto installed = upd->update_install_staged();
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), problem_busy("Kestu is checking for updates."));
  EXPECT_EQ(upd->update_snapshot().installing, std::nullopt);
}

// Once the first conditions are met, a failure counts against the version: it goes into `refused`
// and scheduled checks stop offering it. Contrast RefusalsBeforeAnythingIsWritten, where the
// record is left alone.
TEST(UpdateInstall, FailuresAfterTheGateRefuseTheVersion) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing; they get all
    // they need as arguments.
    void (*spoil)(World&, Updates&);
    ProblemKind kind;
  };
  // A missing file and an unusable manifest both count as an install problem, while changed bytes
  // count as a signature problem. The altered case shows that the signature is tested again at
  // installation, since the file was good when it was staged.
  const Case cases[] = {
      {"staged file removed by hand", [](World& w, Updates&) { fs::remove(w.staged_path("0.4.0")); },
       ProblemKind::install},
      {"staged file altered",
       [](World& w, Updates&) { w.tmp.write(w.staged_path("0.4.0").lexically_relative(w.tmp.path()), "evil"); },
       ProblemKind::signature},
      {"release record unreadable",
       [](World&, Updates& upd) {
         // Changes a copy and puts it back whole. An array has no named members, so nothing can be
         // looked up in it as in a release record.
         UpdateRecord r = upd.update_snapshot();
         r.staged->manifest = Manifest::array();
         upd.replace_record(r);
       },
       ProblemKind::install},
  };
  for (const auto& c : cases) {
    World w;
    auto upd = w.make();
    stage_through_check(w, *upd, test::bundle_archive("#!/bin/sh\n"));
    c.spoil(w, *upd);
    auto installed = upd->update_install_staged();
    ASSERT_FALSE(installed.has_value()) << c.what;
    EXPECT_EQ(installed.error().kind, c.kind) << c.what;
    EXPECT_EQ(upd->update_snapshot().refused, "0.4.0") << c.what;
    EXPECT_EQ(testing::read_file(w.bundle / "Contents/marker"), "old") << c.what;
    // The schedule no longer offers it; the user still may.
    w.now += 48ull * 3'600'000;
    // The clock has moved on by 48 hours, 172,800,000 ms, and the World has not withdrawn its
    // offer of 0.4.0, yet nothing may be reported as ready.
    EXPECT_EQ(upd->update_check_run(CheckMode::scheduled).ready.has_value(), false) << c.what;
  }
}

// A valid signature is not enough: the staged version must also be newer than the running one.
// Here both are 0.4.0, so the equal case is refused too.
TEST(UpdateInstall, AnOlderSignedReleaseLeftBehindIsNeverInstalled) {
  World w;
  auto first = w.make("0.3.3");
  stage_through_check(w, *first, test::bundle_archive("#!/bin/sh\n"));
  // The copy was meanwhile updated to 0.4.0 some other way.
  auto now_newer = w.make("0.4.0");
  // Hands over the record of the first object, so the second finds 0.4.0 staged without a check of
  // its own.
  now_newer->replace_record(first->update_snapshot());
  auto installed = now_newer->update_install_staged();
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), problem_install("0.4.0", "0.4.0"));
  EXPECT_EQ(testing::read_file(w.bundle / "Contents/marker"), "old");
}

// At start there is no exit to wait for: the call installs, starts the new program itself and
// returns true. With the install setting off it returns false and keeps the staged update, which
// is why the second call on the same object can succeed.
TEST(UpdateInstall, AtStartInstallsAndStartsTheNewVersion) {
  for (auto login : {Updates::StartAsLogin::No, Updates::StartAsLogin::Yes}) {
    World w;
    const fs::path record = w.tmp / "started";
    auto upd = w.make();
    stage_through_check(w, *upd, test::bundle_archive(test::recorder_script(record)));
    w.settings.install = false;
    EXPECT_FALSE(upd->update_install_at_start(login));
    EXPECT_EQ(w.relaunch_preparations, 0);
    w.settings.install = true;
    EXPECT_TRUE(upd->update_install_at_start(login));
    EXPECT_EQ(w.relaunch_preparations, 1);
    ASSERT_TRUE(test::wait_for_file(record, std::chrono::seconds(60)));
    // Compares two truth values, so the flag must be there for Yes and must be missing for No.
    EXPECT_EQ(testing::read_file(record).starts_with("args:--login\n"), login == Updates::StartAsLogin::Yes);
  }
}

// A blocker at exit only puts the install off, so the second call still finds the update staged.
// No restart was requested, so the bundle is swapped but no relaunch is prepared.
TEST(UpdateInstall, AtExitInstallsAStagedUpdateWithoutStartingAgain) {
  World w;
  auto upd = w.make();
  stage_through_check(w, *upd, test::bundle_archive("#!/bin/sh\n"));
  w.blocker = "Kestu is in the middle of a clean, an undo or a free. It can restart when that is done.";
  upd->update_at_exit();
  EXPECT_EQ(testing::read_file(w.bundle / "Contents/marker"), "old");
  w.blocker.reset();
  upd->update_at_exit();
  EXPECT_EQ(testing::read_file(w.bundle / "Contents/marker"), "new");
  EXPECT_EQ(w.relaunch_preparations, 0);
  EXPECT_EQ(upd->update_snapshot().installing, "0.4.0");
}

// The environment is passed in as a list and the command comes back as a value, so the rules can
// be checked without starting a process.
TEST(Relaunch, CommandAsData) {
  const std::vector<std::string> environ_now = {"PATH=/usr/bin",     "KESTU_TRACE=1", "HOME=/home/u",
                                                "KESTU_API=x",       "KESTU_TEST=1",  "KESTU_ROOTS=\xff\xfe",
                                                "KESTU_DATA_DIR=/d", "DISPLAY=:0"};
  // Of the eight variables, three ordinary ones come first in their given order and four passed-on
  // ones follow in a fixed order, not the order of the input. KESTU_ROOTS is dropped because the
  // bytes ff fe are not valid UTF-8.
  const RelaunchCommand plain =
      relaunch_command("/Applications/Kestu.app/Contents/MacOS/kestu", WithLogin::No, environ_now);
  EXPECT_EQ(plain.argv, std::vector<std::string>{"/Applications/Kestu.app/Contents/MacOS/kestu"});
  // Everything else as it is, then the passed-on variables in their order; one
  // that is not valid text is left out.
  EXPECT_EQ(plain.env, (std::vector<std::string>{"PATH=/usr/bin", "HOME=/home/u", "DISPLAY=:0", "KESTU_TEST=1",
                                                 "KESTU_DATA_DIR=/d", "KESTU_API=x", "KESTU_TRACE=1"}));
  // What this process set for itself is not passed on; a passed-on variable always is.
  const RelaunchCommand own = relaunch_command("/k", WithLogin::No, {"GDK_GL=disable", "PATH=/usr/bin", "KESTU_TEST=1"},
                                               {"GDK_GL", "KESTU_TEST"});
  // GDK_GL is dropped because it is in the second list. KESTU_TEST is in that list as well but
  // stays, so being passed on outweighs being set by this process.
  EXPECT_EQ(own.env, (std::vector<std::string>{"PATH=/usr/bin", "KESTU_TEST=1"}));
  const RelaunchCommand login = relaunch_command("/a/Kestu.app/Contents/MacOS/kestu", WithLogin::Yes, {});
  EXPECT_EQ(login.argv, (std::vector<std::string>{"/a/Kestu.app/Contents/MacOS/kestu", "--login"}));
  EXPECT_TRUE(login.env.empty());
}

TEST(Relaunch, AFailedStartIsWrittenToStandardError) {
  ::testing::internal::CaptureStderr();
  // The call must come back after the failed start and report it in text; only the start of the
  // message is compared, as the reason after it may vary.
  update_relaunch("/nonexistent/kestu", WithLogin::No);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[kestu] update: could not start again: ")) << err;
}

TEST(AppBundle, OfTheExecutable) {
  EXPECT_EQ(app_bundle_of("/Applications/Kestu.app/Contents/MacOS/kestu"), fs::path("/Applications/Kestu.app"));
  // Each path breaks the expected shape in its own way: no bundle at all, another folder in place
  // of MacOS, a folder without the .app ending, an ending with no name before it, no bundle folder
  // above Contents, and an empty path.
  for (const char* exe : {"/usr/bin/kestu", "/x/Kestu.app/Contents/Linux/kestu", "/x/Kestu/Contents/MacOS/kestu",
                          "/x/.app/Contents/MacOS/kestu", "Contents/MacOS/kestu", ""}) {
    EXPECT_EQ(app_bundle_of(exe), std::nullopt) << exe;
  }
}

}  // namespace
}  // namespace kestu::updates
