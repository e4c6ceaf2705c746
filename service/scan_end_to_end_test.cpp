// One whole scan with the real engines over a small home folder.
#include "rules/names.h"
#include "scanner/walk_sets.h"
#include "service/fake_engines.h"
#include "service/index_file.h"
#include "service/lifecycle.h"
#include "service/test_support.h"
#include "testing/testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace kestu::service {
namespace {

// A file of `bytes` allocated bytes (reserved, not written), last changed
// `days_ago` days before `now`.
bool allocated_file(const fs::path& path, off_t bytes, std::int64_t now, int days_ago) {
  fs::create_directories(path.parent_path());
  // An existing file is emptied first, so the size comes from the reservation alone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Reserving gives the file real blocks, which merely setting its length would not. The call
  // returns its error number directly, so 0 means success.
  const bool reserved = ::posix_fallocate(fd, 0, bytes) == 0;
  // Access and modification time get the same value: 200 days back is 200 * 86,400 = 17,280,000
  // seconds.
  const timespec times[2] = {{.tv_sec = now - days_ago * 86'400, .tv_nsec = 0},
                             {.tv_sec = now - days_ago * 86'400, .tv_nsec = 0}};
  // Must come after the reservation, which may itself change the modification time.
  const bool dated = ::futimens(fd, times) == 0;
  ::close(fd);
  return reserved && dated;
}

TEST(ScanEndToEnd, FindsProjectsCachesAndBigFiles) {
  testing::TempDir data;
  testing::TempDir tree;
  const fs::path home = tree / "home";
  tree.write("home/code/shop/package.json", R"({"name": "shop"})");
  tree.write("home/code/shop/src/index.js", "export default 1;\n");
  tree.write("home/code/shop/node_modules/left-pad/index.js", std::string(200'000, 'x'));
  tree.write("home/.npm/_cacache/content-v2/sha512/blob", std::string(2'000'000, 'n'));
  const std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
  // Just above the threshold of 100 MB set below, and old enough to be reported.
  if (!allocated_file(home / "Movies/talk.mp4", 101'000'000, now, 200))
    GTEST_SKIP() << "this file system cannot reserve a 101 MB file";

  ServiceSeams seams = ServiceSeams::system();
  // The engines are real, but no tool folders are given out, so the scan cannot reach tools
  // installed on this machine.
  seams.engines = real_scan_engines(ToolFolders::none);
  // No roots override here: with one, the run would skip the system, applications and big-file
  // steps, and the caches engine would look at "/nonexistent".
  auto svc = load_scan_service(data.path(), nullptr, home, std::nullopt, seams);
  svc->settings.with_locked([](Settings& s) { s.thresholds.bigFileMb = 100; });
  auto channel = std::make_shared<test::RecordingChannel>(1);
  start_scan(svc, ScanScope{}, channel, Trigger::launch);
  // The scan runs on threads of its own. Its record comes after the findings are published and the
  // index step is past, so both can be checked once it appears.
  ASSERT_TRUE(test::eventually([&] { return !read_scan_history(svc->history.path).empty(); }));
  ASSERT_TRUE(test::settled(svc));

  const auto record = read_scan_history(svc->history.path).at(0);
  EXPECT_EQ(record.ended, ScanOutcome::finished);
  // The five files written above: two of the project's own, one in node_modules, the npm blob and
  // the video.
  EXPECT_GE(record.files, 5u);
  std::vector<std::string> ids;
  for (const auto& item : svc->items.snapshot()) ids.push_back(item.id);
  const auto has = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  EXPECT_TRUE(has((home / "code/shop").string())) << ::testing::PrintToString(ids);
  EXPECT_TRUE(has("cache:npm")) << ::testing::PrintToString(ids);
  EXPECT_TRUE(has("files:big-videos")) << ::testing::PrintToString(ids);
  EXPECT_TRUE(fs::exists(data / "index.bin"));
  // The "done" batch closes the sending, and big files are found only after the walk, so they must
  // be in it.
  const auto last = channel->messages().back();
  EXPECT_NE(last.find(R"("phase":"done")"), std::string::npos);
  EXPECT_NE(last.find("files:big-videos"), std::string::npos);

  // This test has no fixture to empty these shared sets for the tests that follow.
  scanner::set_excluded_folders({});
  rules::set_rules_off(std::vector<std::string>{});
}

}  // namespace
}  // namespace kestu::service
