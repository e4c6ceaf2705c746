/*
 * Drives whole update checks against a fake server and compares the returned info, the record, the
 * files on disk and the requests the server saw. A World holds the server, clock, settings and
 * folders of one case; a test first sets the server's replies or a staged update, then runs
 * update_check_run and looks at the effects. The cases cover when a check asks at all, what it
 * downloads and accepts, and whether an update staged earlier survives the outcome. The last two
 * tests call the pruning of the updates folder and the precheck directly.
 */
#include <gtest/gtest.h>

#include "updates/release.h"
#include "updates/test_support.h"

namespace kestu::updates {
namespace {

using test::World;
using testing::FakeReply;

constexpr const char* kEndpoint = "/api/v1/update/linux/x86_64/0.3.3";
constexpr std::uint64_t kHour = 3'600'000;

// Puts a staged update of `version` in place (file and record).
void stage(World& w, Updates& upd, const std::string& version, const std::string& bytes) {
  // The write takes a path relative to the temporary folder, while staged_path gives the full one.
  w.tmp.write(w.staged_path(version).lexically_relative(w.tmp.path()), bytes);
  UpdateRecord r = upd.update_snapshot();
  // The manifest is empty and nothing is signed: the tests using this only watch whether the
  // record and its file are kept or dropped.
  r.staged = Staged{version, "", Manifest::object(), staged_file_name(version)};
  r.last_result = UpdateResult::ready;
  upd.replace_record(r);
}

TEST(UpdateCheck, ThrottlePerMode) {
  struct Case {
    const char* what;
    CheckMode mode;
    std::int64_t ago_ms;  // lastAttemptMs = now - ago (negative: in the future)
    bool check_setting;
    bool asks;
  };
  // Both limits are inclusive. A day is 24 x 3,600,000 = 86,400,000 ms: at 86,340,000 the
  // scheduled check stays quiet, at 86,400,000 it asks. A check the user starts passes both the
  // throttle and the setting.
  const Case cases[] = {
      {"scheduled 23:59 after", CheckMode::scheduled, 24 * kHour - 60'000, true, false},
      {"scheduled 24:00 after", CheckMode::scheduled, 24 * kHour, true, true},
      {"at open 59 s after", CheckMode::at_open, 59'000, true, false},
      {"at open 60 s after", CheckMode::at_open, 60'000, true, true},
      {"last attempt in the future", CheckMode::scheduled, -5'000, true, true},
      {"user right after", CheckMode::user, 1, true, true},
      {"checking off, scheduled", CheckMode::scheduled, 48 * kHour, false, false},
      {"checking off, user", CheckMode::user, 48 * kHour, false, true},
  };
  for (const auto& c : cases) {
    World w;
    w.server.on("GET", kEndpoint, FakeReply::text(204, ""));
    w.settings.check = c.check_setting;
    auto upd = w.make();
    UpdateRecord r;
    // Worked out in signed numbers because ago_ms may be negative: -5,000 puts the last attempt
    // five seconds after now, which must not hold back the next check.
    r.last_attempt_ms = static_cast<std::uint64_t>(static_cast<std::int64_t>(w.now) - c.ago_ms);
    upd->replace_record(r);
    const UpdateInfo info = upd->update_check_run(c.mode);
    EXPECT_EQ(w.requests_to(kEndpoint), c.asks ? 1u : 0u) << c.what;
    // A check that asks stamps the current time. One that is held back leaves the attempt time and
    // the result as they were, here the "never" of a fresh record.
    EXPECT_EQ(info.last_check_ms, c.asks ? w.now : r.last_attempt_ms) << c.what;
    EXPECT_EQ(info.result, c.asks ? UpdateResult::current : UpdateResult::never) << c.what;
  }
}

TEST(UpdateCheck, NotConfiguredAsksNothing) {
  World w;
  UpdatesConfig config = w.config();
  // A key of nothing but spaces and line breaks counts as no key, so even a check the user asks
  // for ends idle without a request.
  config.public_key = "  \n";
  Updates upd(config, w.host());
  const UpdateInfo info = upd.update_check_run(CheckMode::user);
  EXPECT_FALSE(info.configured);
  EXPECT_EQ(info.phase, UpdatePhase::idle);
  EXPECT_TRUE(w.server.requests().empty());
}

TEST(UpdateCheck, NoUpdateIsCurrentAndSaved) {
  World w;
  w.server.on("GET", kEndpoint, FakeReply::text(204, ""));
  auto upd = w.make();
  const UpdateInfo info = upd->update_check_run(CheckMode::user);
  EXPECT_EQ(info.result, UpdateResult::current);
  EXPECT_EQ(info.phase, UpdatePhase::idle);
  ASSERT_EQ(w.server.requests().size(), 1u);
  EXPECT_EQ(w.server.requests()[0].header("User-Agent"), "Kestu/0.3.3");
  // The file must parse back to exactly the record in memory, so a restart continues from the same
  // state.
  EXPECT_EQ(update_record_parse(testing::read_file(w.data / "update.json")), upd->update_snapshot());
  ASSERT_EQ(w.events.size(), 2u);  // checking, then idle
  EXPECT_NE(w.events[0].find(R"("phase":"checking")"), std::string::npos) << w.events[0];
  EXPECT_TRUE(w.events[1].starts_with("update://state {\"configured\":true")) << w.events[1];
}

TEST(UpdateCheck, SignedReleaseIsDownloadedVerifiedAndStaged) {
  World w;
  const std::string bytes = "the new bundle";
  w.offer_signed("0.4.0", bytes);
  auto upd = w.make();
  const UpdateInfo info = upd->update_check_run(CheckMode::scheduled);
  EXPECT_EQ(info.result, UpdateResult::ready);
  ASSERT_TRUE(info.ready.has_value());
  EXPECT_EQ(info.ready->version, "0.4.0");
  EXPECT_EQ(info.ready->notes, "Faster scans.");
  EXPECT_EQ(testing::read_file(w.staged_path("0.4.0")), bytes);
  // The name with ".part" must be gone once the archive stands under its final name.
  EXPECT_FALSE(fs::exists(w.staged_path("0.4.0").string() + ".part"));
  const UpdateRecord r = upd->update_snapshot();
  ASSERT_TRUE(r.staged.has_value());
  EXPECT_EQ(r.staged->file, "Kestu-0.4.0.app.tar.gz");
  EXPECT_EQ(r.staged->manifest["url"], w.server.base_url() + "/dl/0.4.0");
  EXPECT_EQ(update_record_parse(testing::read_file(w.data / "update.json")), r);
  bool saw_downloading = false;
  // Searches all events, since the test does not fix at which position the downloading phase is
  // announced.
  for (const auto& e : w.events) saw_downloading |= e.find(R"("phase":"downloading")") != std::string::npos;
  EXPECT_TRUE(saw_downloading);
}

TEST(UpdateCheck, VersionTextIsStagedUnderItsNormalForm) {
  World w;
  const std::string bytes = "bundle";
  // The server's text has spaces and a "v", while the signature names plain 1.2.3. The check
  // passes only if the version is brought to its normal form before it is compared with the
  // signature and used in the file name.
  w.offer(" v1.2.3 ", bytes, w.signer.signature_config(bytes, "version:1.2.3"), "");
  auto upd = w.make();
  ASSERT_EQ(upd->update_check_run(CheckMode::user).result, UpdateResult::ready);
  EXPECT_EQ(upd->update_snapshot().staged->version, "1.2.3");
  EXPECT_EQ(upd->update_snapshot().staged->notes, "");
  EXPECT_TRUE(fs::exists(w.staged_path("1.2.3")));
}

TEST(UpdateCheck, VersionThatIsNotSemVerIsAFailure) {
  World w;
  // The signature is good for 1.2.3, so the version text alone is at fault. It must fail before it
  // can become part of a path, which is why not even the updates folder may exist afterwards.
  w.offer("1.2.3/..", "x", w.signer.signature_config("x", "version:1.2.3"));
  auto upd = w.make();
  const UpdateInfo info = upd->update_check_run(CheckMode::user);
  EXPECT_EQ(info.result, UpdateResult::failed);
  EXPECT_EQ(info.problem, problem_offline());
  EXPECT_FALSE(fs::exists(w.data / "updates"));
}

TEST(UpdateCheck, DownloadFromAnotherServerIsRefusedUnasked) {
  World w;
  const std::string port = std::to_string(w.server.port());
  // The next port up, or 1 when the server has the highest one, so the result is a valid port that
  // differs from the server's.
  const std::string other_port = std::to_string(w.server.port() == 65535 ? 1 : w.server.port() + 1);
  // The first three differ from the server's address in one part each: host, port, scheme.
  // "localhost" is refused although it usually means the same machine, so a release must name the
  // host just as the endpoint does. The signature is valid, which leaves the address as the only
  // reason to refuse.
  for (const std::string& url :
       {"http://localhost:" + port + "/dl/0.4.0", "http://127.0.0.1:" + other_port + "/dl/0.4.0",
        "https://127.0.0.1:" + port + "/dl/0.4.0", "ftp://127.0.0.1:" + port + "/dl/0.4.0", std::string("not a url")}) {
    w.offer("0.4.0", "x", w.signer.signature_config("x", "version:0.4.0"), "", url);
    auto upd = w.make();
    const UpdateInfo info = upd->update_check_run(CheckMode::user);
    EXPECT_EQ(info.problem, problem_other_host("0.4.0")) << url;
    EXPECT_EQ(w.requests_to("/dl/0.4.0"), 0u) << url;
  }
}

TEST(UpdateCheck, DownloadLimit) {
  const std::uint64_t limit = download_limit(UpdatePlatform::mac_app);
  // 32 x 1024 x 1024 bytes, which the message checked below calls 32 MB.
  ASSERT_EQ(limit, 33'554'432u);
  struct Case {
    const char* what;
    FakeReply reply;
    bool staged;
  };
  // The limit itself is still accepted. Without an announced length only counting the received
  // bytes can catch the extra one. The last reply announces too much but sends four bytes, so it
  // must be refused for the announced length and not reported as a broken download.
  const Case cases[] = {
      {"exactly the limit", FakeReply::of_size(limit), true},
      {"one byte more", FakeReply::of_size(limit + 1), false},
      {"one byte more, length not announced", FakeReply::of_size(limit + 1, false), false},
      {"announces 40,000,000", FakeReply::cut_short(40'000'000, "xxxx"), false},
  };
  for (const auto& c : cases) {
    World w;
    // The signature covers exactly this many "x" bytes, so the accepted case also needs the fake
    // reply to carry the same content.
    const std::string signed_bytes(limit, 'x');
    w.offer_signed("0.4.0", signed_bytes);
    // Must come after offer_signed, which sets its own reply for this path.
    w.server.on("GET", "/dl/0.4.0", c.reply);
    auto upd = w.make();
    const UpdateInfo info = upd->update_check_run(CheckMode::user);
    if (c.staged) {
      EXPECT_EQ(info.result, UpdateResult::ready) << c.what;
      EXPECT_EQ(fs::file_size(w.staged_path("0.4.0")), limit) << c.what;
    } else {
      EXPECT_EQ(info.problem, problem_too_big("0.4.0", limit)) << c.what;
      EXPECT_EQ(info.problem->message, "The update is larger than Kestu accepts (32 MB), so it was not downloaded.");
      EXPECT_FALSE(fs::exists(w.staged_path("0.4.0"))) << c.what;
    }
  }
}

TEST(UpdateCheck, StillValidStagedFileIsReusedTamperedOneFetchedAgain) {
  World w;
  const std::string bytes = "the new bundle";
  w.offer_signed("0.4.0", bytes);
  auto upd = w.make();
  ASSERT_EQ(upd->update_check_run(CheckMode::user).result, UpdateResult::ready);
  // The second check finds the staged file still matching its signature, so the download count
  // stays at one. Changing the file and then removing it cost one more download each, giving two
  // and then three.
  ASSERT_EQ(upd->update_check_run(CheckMode::user).result, UpdateResult::ready);
  EXPECT_EQ(w.requests_to("/dl/0.4.0"), 1u);
  w.tmp.write(w.staged_path("0.4.0").lexically_relative(w.tmp.path()), "tampered");
  EXPECT_EQ(upd->update_check_run(CheckMode::user).result, UpdateResult::ready);
  EXPECT_EQ(w.requests_to("/dl/0.4.0"), 2u);
  EXPECT_EQ(testing::read_file(w.staged_path("0.4.0")), bytes);
  fs::remove(w.staged_path("0.4.0"));
  EXPECT_EQ(upd->update_check_run(CheckMode::user).result, UpdateResult::ready);
  EXPECT_EQ(w.requests_to("/dl/0.4.0"), 3u);
}

TEST(UpdateCheck, EveryBadSignatureIsRefusedAndDropsTheStagedUpdate) {
  const fs::path fixtures = KESTU_UPDATE_FIXTURES;
  const std::string payload = testing::read_file(fixtures / "payload.bin");
  auto b64 = [&](const char* name) { return testing::to_base64(testing::read_file(fixtures / name)); };
  struct Case {
    const char* what;
    std::string signature;
    bool accepted;
  };
  // The first case is the control: it shows that key, payload and version fit together, so each
  // refusal after it comes from the signature given.
  const Case cases[] = {
      {"made by minisign", b64("good.minisig"), true},
      {"other key", b64("other_key.minisig"), false},
      {"names version 0.5.0", b64("wrong_version.minisig"), false},
      {"names no version", b64("no_version.minisig"), false},
      {"edited trusted comment", b64("edited_comment.minisig"), false},
      {"broken base64", "%%%%", false},
      {"legacy form", b64("legacy.minisig"), false},
  };
  for (const auto& c : cases) {
    World w;
    UpdatesConfig config = w.config();
    // The fixtures were signed with the key belonging to test.pub, not with the signer of World,
    // so the key has to be replaced before Updates is built from the config.
    config.public_key = b64("test.pub");
    auto upd = std::make_shared<Updates>(config, w.host());
    // 0.3.5 lies between the running 0.3.3 and the offered 0.4.0. It goes in both outcomes:
    // replaced when the new release is accepted, dropped when its signature is refused.
    stage(w, *upd, "0.3.5", "older staged bundle");
    w.offer("0.4.0", payload, c.signature);
    const UpdateInfo info = upd->update_check_run(CheckMode::user);
    const UpdateRecord r = upd->update_snapshot();
    if (c.accepted) {
      EXPECT_EQ(info.result, UpdateResult::ready) << c.what;
      EXPECT_EQ(testing::read_file(w.staged_path("0.4.0")), payload) << c.what;
      EXPECT_FALSE(fs::exists(w.staged_path("0.3.5"))) << c.what;
      continue;
    }
    EXPECT_EQ(info.problem, problem_signature("0.4.0", "0.3.3")) << c.what;
    EXPECT_EQ(r.staged, std::nullopt) << c.what;
    // The refused version is remembered, which makes later scheduled checks skip it.
    EXPECT_EQ(r.refused, "0.4.0") << c.what;
    EXPECT_FALSE(fs::exists(w.staged_path("0.3.5"))) << c.what;
    EXPECT_FALSE(fs::exists(w.staged_path("0.4.0"))) << c.what;
  }
}

TEST(UpdateCheck, OtherFailuresKeepTheStagedUpdate) {
  struct Case {
    const char* what;
    FakeReply record;
    ProblemKind kind;
  };
  // In contrast to a bad signature, none of these replies yields a usable release, so the update
  // staged earlier stays, both in the record and on disk.
  const Case cases[] = {
      {"server error", FakeReply::text(500, "oops"), ProblemKind::offline},
      {"not JSON", FakeReply::text(200, "<html>"), ProblemKind::offline},
      {"lacks the url", FakeReply::text(200, R"({"version":"0.4.0","signature":"x"})"), ProblemKind::offline},
      {"redirect", FakeReply::text(302, "", {{"Location", "http://127.0.0.1:1/"}}), ProblemKind::offline},
      {"no reply", FakeReply::close_without_reply(), ProblemKind::offline},
  };
  for (const auto& c : cases) {
    World w;
    auto upd = w.make();
    stage(w, *upd, "0.3.5", "staged bundle");
    w.server.on("GET", kEndpoint, c.record);
    const UpdateInfo info = upd->update_check_run(CheckMode::user);
    EXPECT_EQ(info.result, UpdateResult::failed) << c.what;
    // Stops here when there is no problem, since the next line reads through the optional.
    ASSERT_TRUE(info.problem.has_value()) << c.what;
    EXPECT_EQ(info.problem->kind, c.kind) << c.what;
    EXPECT_EQ(upd->update_snapshot().staged->version, "0.3.5") << c.what;
    EXPECT_TRUE(fs::exists(w.staged_path("0.3.5"))) << c.what;
  }
  // A precheck problem and a failed download keep it too.
  World w;
  auto upd = w.make();
  stage(w, *upd, "0.3.5", "staged bundle");
  w.offer_signed("0.4.0", "bytes");
  w.writable = false;
  EXPECT_EQ(upd->update_check_run(CheckMode::user).problem, problem_not_writable("0.4.0"));
  // Has to be set back first, or the precheck would answer before the failing download is tried.
  w.writable = true;
  w.server.on("GET", "/dl/0.4.0", FakeReply::text(404, "gone"));
  EXPECT_EQ(upd->update_check_run(CheckMode::user).problem, problem_offline());
  EXPECT_TRUE(fs::exists(w.staged_path("0.3.5")));
  EXPECT_EQ(upd->update_snapshot().staged->version, "0.3.5");
}

TEST(UpdateCheck, RefusedVersionIsSkippedUntilTheUserAsks) {
  World w;
  w.offer_signed("0.4.0", "bytes");
  auto upd = w.make();
  // The record holds no earlier attempt, so the scheduled check is due and only the refusal holds
  // the download back. The offer itself is properly signed, so the same version succeeds once the
  // user asks, and that clears the refusal.
  UpdateRecord r;
  r.refused = "0.4.0";
  r.last_result = UpdateResult::failed;
  upd->replace_record(r);
  EXPECT_EQ(upd->update_check_run(CheckMode::scheduled).result, UpdateResult::failed);
  EXPECT_EQ(w.requests_to("/dl/0.4.0"), 0u);
  EXPECT_EQ(upd->update_snapshot().refused, "0.4.0");
  EXPECT_EQ(upd->update_check_run(CheckMode::user).result, UpdateResult::ready);
  EXPECT_EQ(upd->update_snapshot().refused, std::nullopt);
}

TEST(UpdateCheck, RunningOrOlderVersionIsCurrentAndDropsTheStagedOne) {
  // The same version as the running copy, and an older one. The staged 0.3.5 is newer than both,
  // yet it is dropped: what the server offers now decides, not what was staged before.
  for (const char* offered : {"0.3.3", "0.3.2"}) {
    World w;
    auto upd = w.make();
    stage(w, *upd, "0.3.5", "staged bundle");
    w.offer_signed(offered, "bytes");
    EXPECT_EQ(upd->update_check_run(CheckMode::user).result, UpdateResult::current) << offered;
    EXPECT_EQ(upd->update_snapshot().staged, std::nullopt) << offered;
    EXPECT_FALSE(fs::exists(w.staged_path("0.3.5"))) << offered;
  }
}

TEST(UpdateCheck, WhileAnotherRunsNothingChanges) {
  World w;
  w.server.on("GET", kEndpoint, FakeReply::text(204, ""));
  auto upd = w.make();
  // Setting the phase by hand plays the part of an install under way. The check cannot start, so
  // it reports that phase and leaves no trace: no attempt time, no request, no saved record.
  upd->set_update_phase(UpdatePhase::installing);
  const UpdateInfo info = upd->update_check_run(CheckMode::user);
  EXPECT_EQ(info.phase, UpdatePhase::installing);
  EXPECT_EQ(info.last_check_ms, 0u);
  EXPECT_TRUE(w.server.requests().empty());
  EXPECT_FALSE(fs::exists(w.data / "update.json"));
}

TEST(UpdatesPrune, RemovesFilesButNotFoldersOrLinkTargets) {
  testing::TempDir tmp;
  const fs::path outside = tmp.write("outside/keep-me", "x");
  tmp.write("data/updates/Kestu-0.4.0.app.tar.gz", "staged");
  tmp.write("data/updates/Kestu-0.3.9.app.tar.gz", "old");
  tmp.write("data/updates/Kestu-0.4.0.app.tar.gz.part", "part");
  tmp.write("data/updates/folder/file", "x");
  fs::create_symlink(outside, tmp / "data/updates/link");
  // The kept name is compared in full: the ".part" file begins with the same text and is removed
  // all the same.
  updates_dir_prune(tmp / "data", "Kestu-0.4.0.app.tar.gz");
  EXPECT_TRUE(fs::exists(tmp / "data/updates/Kestu-0.4.0.app.tar.gz"));
  EXPECT_FALSE(fs::exists(tmp / "data/updates/Kestu-0.3.9.app.tar.gz"));
  EXPECT_FALSE(fs::exists(tmp / "data/updates/Kestu-0.4.0.app.tar.gz.part"));
  // is_symlink looks at the link itself. exists follows it, and would also be false for a link
  // left behind with its target deleted.
  EXPECT_FALSE(fs::is_symlink(tmp / "data/updates/link"));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(tmp / "data/updates/folder/file"));
  updates_dir_prune(tmp / "data", std::nullopt);
  EXPECT_FALSE(fs::exists(tmp / "data/updates/Kestu-0.4.0.app.tar.gz"));
  updates_dir_prune(tmp / "missing", std::nullopt);  // nothing to list: nothing happens
}

TEST(UpdatePrecheck, NamesWhatKeepsThisCopyFromUpdating) {
  World w;
  // Builds a new Updates for each path, without a host, so the precheck is shown to work from the
  // config alone.
  auto check = [&](const fs::path& exe) {
    UpdatesConfig config = w.config();
    config.executable = exe;
    return Updates(config).update_precheck("0.4.0");
  };
  EXPECT_EQ(check(w.exe), std::nullopt);
  EXPECT_EQ(check(w.tmp / "build/app/kestu"), problem_not_bundle("0.4.0", UpdatePlatform::mac_app));
  EXPECT_EQ(check(""), problem_not_bundle("0.4.0", UpdatePlatform::mac_app));
  // This path has the full shape of a bundle, so it is refused for its place: macOS mounts disk
  // images under /Volumes.
  EXPECT_EQ(check("/Volumes/Kestu/Kestu.app/Contents/MacOS/kestu"), problem_place("0.4.0"));
  // The same executable passed above, so only the missing write access can make the difference.
  w.writable = false;
  EXPECT_EQ(check(w.exe), problem_not_writable("0.4.0"));
}

}  // namespace
}  // namespace kestu::updates
