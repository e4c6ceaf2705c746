// The Linux program's kind: one AppImage file that updates itself only when
// this copy was started from it ($APPIMAGE).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/paths.h"
#include "updates/bundle.h"
#include "updates/schedule.h"
#include "updates/test_support.h"

namespace kestu::updates {
namespace {

using test::World;

// A world whose copy runs from tmp/Applications/Kestu-x86_64.AppImage, or,
// with `started_from_image` false, from an unpacked program ($APPIMAGE unset).
struct ImageWorld : World {
  fs::path image = apps / "Kestu-x86_64.AppImage";

  // The mode is set outright after the write, not added to what the write gave, so the image is
  // 0755 under any umask. The install test later expects that same 0755 on the replaced file.
  explicit ImageWorld(const std::string& program = "#!/bin/sh\nexit 0\n") {
    tmp.write("Applications/Kestu-x86_64.AppImage", program);
    fs::permissions(image, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }

  // Builds a new Updates over the same world at each call, so a test can play two runs of the
  // program one after the other. The default version is older than the 0.4.0 the tests offer;
  // passing "0.4.0" makes the offer no newer than the running copy.
  std::shared_ptr<Updates> make_image(bool started_from_image, std::string version = "0.3.3") {
    UpdatesConfig c = config(std::move(version));
    c.platform = UpdatePlatform::app_image;
    c.executable = tmp / "mount/usr/bin/kestu";  // inside the image's own mount
    if (started_from_image) c.app_image = image;
    return std::make_shared<Updates>(std::move(c), host());
  }

  // Everything in the AppImage's folder but the bundle of the base world.
  std::vector<std::string> beside_image() const {
    // The image itself is in the result, so a clean folder gives a list of one name. Names that
    // start with a dot are listed too, which is how a leftover temporary file would show. The
    // order is whatever the folder yields, so compare longer lists after sorting.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(apps)) {
      if (e.path() != bundle) out.push_back(e.path().filename().string());
    }
    return out;
  }
};

// The mask drops the file type and keeps the permission, set-id and sticky bits: a regular file
// with st_mode 0100755 gives 0755. A file that cannot be read by stat gives 0, which fails a
// comparison with 0755.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(AppImageUpdate, ACopyNotStartedFromAnAppImageSaysHowToUpdate) {
  ImageWorld w;
  auto upd = w.make_image(false);
  w.offer_signed("0.4.0", "#!/bin/sh\necho new\n");
  const UpdateInfo info = upd->update_check_run(CheckMode::user);
  EXPECT_EQ(info.result, UpdateResult::failed);
  // The whole problem is compared first, then its text is pinned word for word, so a change in the
  // wording shows up here as well.
  const Problem expected = problem_not_bundle("0.4.0", UpdatePlatform::app_image);
  EXPECT_EQ(info.problem, expected);
  EXPECT_EQ(
      expected.message,
      "Kestu 0.4.0 is out. Only the AppImage of Kestu updates itself. Update this copy the way it was installed.");
  EXPECT_EQ(w.requests_to("/dl/0.4.0"), 0u) << "nothing is downloaded";
  EXPECT_EQ(upd->update_snapshot().staged, std::nullopt);
  // An AppImage that was named but is gone answers the same.
  ImageWorld gone;
  // The Updates is made while the image still exists and the file is removed afterwards, so the
  // answer has to come from a look at the disk at the time of the precheck.
  auto named = gone.make_image(true);
  fs::remove(gone.image);
  EXPECT_EQ(named->update_precheck("0.4.0"), problem_not_bundle("0.4.0", UpdatePlatform::app_image));
}

TEST(AppImageUpdate, ItsLimitIs192MiB) {
  // 192 * 1024 * 1024 = 201,326,592 bytes. The message counts in the same unit, so it says 192 and
  // not 201.
  EXPECT_EQ(download_limit(UpdatePlatform::app_image), 201'326'592u);
  EXPECT_EQ(problem_too_big("0.4.0", download_limit(UpdatePlatform::app_image)).message,
            "The update is larger than Kestu accepts (192 MB), so it was not downloaded.");
}

TEST(AppImageUpdate, ReplacesItsOwnFileKeepingTheModeAndStartsItAgain) {
  // Both kinds of restart get a world of their own: the install replaces the image and the started
  // copy leaves a record, and either would spoil the second round.
  for (RestartRequest request : {RestartRequest::normal, RestartRequest::login}) {
    ImageWorld w;
    const fs::path record = w.tmp / "started";
    testing::ScopedEnv test_env("KESTU_TEST", "1");
    testing::ScopedEnv data_env("KESTU_DATA_DIR", w.data.string());
    // Unset on purpose, so that a value in the environment of the test run cannot reach the
    // record, which must read "KESTU_TRACE=unset".
    testing::ScopedEnv trace_env("KESTU_TRACE", std::nullopt);
    // The offered image is itself a script that writes its arguments and environment to the
    // record, so its start can be seen from outside.
    const std::string new_image = test::recorder_script(record);
    auto upd = w.make_image(true);
    w.offer_signed("0.4.0", new_image);
    ASSERT_EQ(upd->update_check_run(CheckMode::user).result, UpdateResult::ready);
    EXPECT_EQ(testing::read_file(w.staged_path("0.4.0")), new_image);
    EXPECT_EQ(upd->relaunch_target(), w.image);

    ASSERT_TRUE(upd->install_and_restart(request).has_value());
    EXPECT_EQ(w.exit_requests, 1);
    EXPECT_EQ(testing::read_file(w.image), new_image);
    // The mode comes from the image that was replaced, as the offer carries just the bytes of the
    // script.
    EXPECT_EQ(mode_of(w.image), 0755u);
    EXPECT_EQ(w.beside_image(), std::vector<std::string>{"Kestu-x86_64.AppImage"}) << "no temporary file is left";
    EXPECT_EQ(upd->update_snapshot().installing, "0.4.0");

    upd->update_at_exit();
    // The new copy runs as a process of its own, so its record appears some time after
    // update_at_exit returns and has to be waited for.
    ASSERT_TRUE(test::wait_for_file(record, testing::wait_limit));
    EXPECT_EQ(testing::read_file(record), std::string(request == RestartRequest::login ? "args:--login" : "args:") +
                                              "\nKESTU_TEST=1\nKESTU_DATA_DIR=" + w.data.string() +
                                              "\nKESTU_TRACE=unset\n");
  }
}

TEST(AppImageUpdate, IsCheckedAsABundleIs) {
  // One way for a staged update to be refused at install: the version of the copy that installs, a
  // change made just before it, and the kind of problem expected. The spoil functions capture
  // nothing, so they fit a plain function pointer and get the world as an argument.
  struct Case {
    const char* what;
    std::string running;
    void (*spoil)(ImageWorld&, Updates&);
    ProblemKind kind;
  };
  const Case cases[] = {
      {"staged file altered", "0.3.3",
       [](ImageWorld& w, Updates&) { w.tmp.write(w.staged_path("0.4.0").lexically_relative(w.tmp.path()), "evil"); },
       ProblemKind::signature},
      {"not newer than the running copy", "0.4.0", [](ImageWorld&, Updates&) {}, ProblemKind::install},
  };
  for (const auto& c : cases) {
    ImageWorld w("old image");
    auto first = w.make_image(true);
    w.offer_signed("0.4.0", "new image");
    ASSERT_EQ(first->update_check_run(CheckMode::user).result, UpdateResult::ready) << c.what;
    // A second Updates takes over the first one's record, as if the program had been started again
    // with the update already staged. In the second case it runs 0.4.0 itself, so the staged 0.4.0
    // is not newer and is refused although its file is untouched.
    auto upd = w.make_image(true, c.running);
    upd->replace_record(first->update_snapshot());
    c.spoil(w, *upd);
    auto installed = upd->update_install_staged();
    ASSERT_FALSE(installed.has_value()) << c.what;
    EXPECT_EQ(installed.error().kind, c.kind) << c.what;
    EXPECT_EQ(testing::read_file(w.image), "old image") << c.what;
    EXPECT_EQ(w.beside_image(), std::vector<std::string>{"Kestu-x86_64.AppImage"}) << c.what;
  }
  // A download whose signature names another version is refused before it is kept.
  ImageWorld w("old image");
  auto upd = w.make_image(true);
  // The signature is made over the very bytes offered, so they match; what disagrees is the
  // version in its signed text, 0.5.0 against the offered 0.4.0.
  w.offer("0.4.0", "new image", w.signer.signature_config("new image", "timestamp:1 file:update version:0.5.0"));
  const UpdateInfo info = upd->update_check_run(CheckMode::user);
  ASSERT_TRUE(info.problem.has_value());
  EXPECT_EQ(info.problem->kind, ProblemKind::signature);
  EXPECT_FALSE(fs::exists(w.staged_path("0.4.0")));
}

TEST(AppImageUpdate, ThroughALinkTheRealFolderIsCheckedBeforeAnyDownload) {
  ImageWorld w;
  // The user's link in a writable folder names the image in a folder this copy cannot write.
  const fs::path real_folder = w.tmp.mkdir("readonly");
  fs::rename(w.image, real_folder / "Kestu-x86_64.AppImage");
  const fs::path link = w.tmp / "bin/Kestu.AppImage";
  fs::create_directories(link.parent_path());
  fs::create_symlink(real_folder / "Kestu-x86_64.AppImage", link);
  UpdatesConfig c = w.config();
  c.platform = UpdatePlatform::app_image;
  c.executable = w.tmp / "mount/usr/bin/kestu";
  c.app_image = link;
  // Stands in for the real permission check, because mode bits would not stop a test run as root.
  // The link's own folder counts as writable, so looking at that folder alone would let the
  // download begin. real_folder is captured by reference and must outlive the Updates.
  c.writable = [&](const fs::path& p) { return !core::path_starts_with(p, real_folder); };
  auto upd = std::make_shared<Updates>(std::move(c), w.host());
  w.offer_signed("0.4.0", "new image");
  const UpdateInfo info = upd->update_check_run(CheckMode::user);
  ASSERT_TRUE(info.problem.has_value());
  EXPECT_EQ(info.problem->kind, ProblemKind::not_writable);
  EXPECT_EQ(w.requests_to("/dl/0.4.0"), 0u) << "nothing is downloaded";
  EXPECT_EQ(testing::read_file(real_folder / "Kestu-x86_64.AppImage"), "#!/bin/sh\nexit 0\n");
}

TEST(AppImageUpdate, TheNextStartRemovesAnImageLeftHalfInstalled) {
  ImageWorld w;
  // The name to be removed is a dot, the image's file name, ".new." and six letters or digits. The
  // kept names each break one part of this: no ending, five or seven characters, a "-", another
  // image's name, no leading dot.
  const fs::path left = w.tmp.write("Applications/.Kestu-x86_64.AppImage.new.Ab12Cd", std::string(4096, 'x'));
  const fs::path elsewhere = w.tmp.write("notes/.Kestu-x86_64.AppImage.new.Zz99yy", "x");
  // What is not an unfinished image of this file stays.
  const std::vector<std::string> kept = {".Kestu-x86_64.AppImage.new",         ".Kestu-x86_64.AppImage.new.Ab12C",
                                         ".Kestu-x86_64.AppImage.new.Ab12Cd7", ".Kestu-x86_64.AppImage.new.Ab-2Cd",
                                         ".Other.AppImage.new.Ab12Cd",         "Kestu-x86_64.AppImage.new.Ab12Cd"};
  for (const std::string& name : kept) w.tmp.write("Applications/" + name, "keep");
  // "Folder" and "LinkXx" are six letters long, so these two names fit the pattern; they stay
  // because they are a folder and a link, not regular files.
  w.tmp.mkdir("Applications/.Kestu-x86_64.AppImage.new.Folder");
  fs::create_symlink(elsewhere, w.apps / ".Kestu-x86_64.AppImage.new.LinkXx");
  auto upd = w.make_image(true);
  update_reconcile_at_start(*upd);
  EXPECT_FALSE(fs::exists(left));
  std::vector<std::string> expected = kept;
  for (const char* name : {"Kestu-x86_64.AppImage", ".Kestu-x86_64.AppImage.new.Folder",
                           ".Kestu-x86_64.AppImage.new.LinkXx", "Kestu.app"}) {
    expected.emplace_back(name);
  }
  std::vector<std::string> now;
  for (const auto& e : fs::directory_iterator(w.apps)) now.push_back(e.path().filename().string());
  // A folder is listed in no set order, so both lists are sorted before they are compared.
  std::ranges::sort(expected);
  std::ranges::sort(now);
  EXPECT_EQ(now, expected);
  EXPECT_TRUE(fs::exists(elsewhere)) << "a link's target is never removed";
  // A copy not started from an image touches nothing.
  const fs::path again = w.tmp.write("Applications/.Kestu-x86_64.AppImage.new.Qw12Er", "x");
  // The name just written fits the pattern and would go if this copy had an image; without one
  // there is no file name to match leftovers against.
  auto unpacked = w.make_image(false);
  update_reconcile_at_start(*unpacked);
  EXPECT_TRUE(fs::exists(again));
}

TEST(AppImageUpdate, StartsAgainWithTheEnvironmentTheUserGave) {
  ImageWorld w;
  const fs::path record = w.tmp / "started";
  testing::ScopedEnv test_env("KESTU_TEST", "1");
  testing::ScopedEnv data_env("KESTU_DATA_DIR", w.data.string());
  // This process turned GL off for itself; the render device the user named stands.
  testing::ScopedEnv gl("GDK_GL", "disable");
  testing::ScopedEnv dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  testing::ScopedEnv device("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/renderD128");
  // "${NAME-unset}" prints "unset" just for a variable that does not exist, so one passed on empty
  // would show as empty and fail the test. The script writes to a ".tmp" file and renames it, so
  // the waiting test cannot read a half-written record.
  const std::string script =
      "#!/bin/sh\n{ echo \"GDK_GL=${GDK_GL-unset}\"; "
      "echo \"DMABUF=${WEBKIT_DISABLE_DMABUF_RENDERER-unset}\"; "
      "echo \"DEVICE=${WEBKIT_WEB_RENDER_DEVICE_FILE-unset}\"; } > '" +
      record.string() + ".tmp' && mv '" + record.string() + ".tmp' '" + record.string() + "'\n";
  UpdatesConfig c = w.config();
  c.platform = UpdatePlatform::app_image;
  c.executable = w.tmp / "mount/usr/bin/kestu";
  c.app_image = w.image;
  // The names this process set for itself. relaunch_command leaves such names out of the new
  // copy's environment, while WEBKIT_WEB_RENDER_DEVICE_FILE is not listed and so goes through with
  // its value.
  c.own_environment = {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER"};
  auto upd = std::make_shared<Updates>(std::move(c), w.host());
  w.offer_signed("0.4.0", script);
  ASSERT_EQ(upd->update_check_run(CheckMode::user).result, UpdateResult::ready);
  ASSERT_TRUE(upd->install_and_restart(RestartRequest::normal).has_value());
  upd->update_at_exit();
  ASSERT_TRUE(test::wait_for_file(record, testing::wait_limit));
  EXPECT_EQ(testing::read_file(record), "GDK_GL=unset\nDMABUF=unset\nDEVICE=/dev/dri/renderD128\n");
}

}  // namespace
}  // namespace kestu::updates
