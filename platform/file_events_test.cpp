/*
 * Runs the system's event source over temporary folders: apart from the missing-root test, each
 * one starts a source, changes the tree on disk and waits until Seen holds the expected path.
 * Handler calls arrive on the source's own thread while the test waits on another, so the paths
 * are read and written under Seen's lock.
 */
#include "platform/file_events.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

namespace kestu::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Collects the reported paths; waits for one with a deadline.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<fs::path> paths;

  void add(const FileEvent& event) {
    std::lock_guard lock(mutex);
    if (event.kind == FileEvent::Kind::changed) paths.insert(event.path);
    changed.notify_all();
  }
  bool wait_for(const fs::path& path) {
    std::unique_lock lock(mutex);
    // The condition is tested before any waiting, so a path reported earlier returns at once; the
    // minute is only the limit for a failing run.
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return paths.contains(path); });
  }
};

TEST(FileEvents, ReportsAFileMadeInAFolderCreatedAfterTheWatchStarted) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.mkdir("root"));
  // Declared before the source and so destroyed after it: the source's destructor joins the thread
  // that may still be calling into seen.
  Seen seen;
  auto source = open_file_event_source([&](const FileEvent& e) { seen.add(e); }, nullptr);
  ASSERT_TRUE(source.has_value()) << source.error();
  ASSERT_TRUE((*source)->add_root(root).has_value());
  ASSERT_TRUE((*source)->start().has_value());

  // Neither folder has a watch yet. What lands in them before their watches are set is found by
  // the source's scan of the new folder.
  tmp.write("root/new/deeper/file.txt", "x");

  EXPECT_TRUE(seen.wait_for(root / "new"));
  EXPECT_TRUE(seen.wait_for(root / "new" / "deeper" / "file.txt"));
}

// A source over `root`, started, reporting into `seen`.
std::unique_ptr<FileEventSource> watching(const fs::path& root, Seen& seen) {
  auto source = open_file_event_source([&](const FileEvent& e) { seen.add(e); }, nullptr);
  // EXPECT and not ASSERT, which returns without a value and so can't be used in a function that
  // returns one.
  EXPECT_TRUE(source.has_value()) << source.error();
  if (!source) return nullptr;
  EXPECT_TRUE((*source)->add_root(root).has_value());
  EXPECT_TRUE((*source)->start().has_value());
  return std::move(*source);
}

TEST(FileEvents, ReportsChangesDeepInFoldersThatExistedWhenTheRootWasAdded) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.mkdir("root"));
  tmp.mkdir("root/a/b/c/node_modules/some-package-with-a-long-name/lib");
  tmp.mkdir("root/x");
  Seen seen;
  auto source = watching(root, seen);

  const fs::path deep = root / "a/b/c/node_modules/some-package-with-a-long-name/lib";
  tmp.write("root/a/b/c/node_modules/some-package-with-a-long-name/lib/index.js", "x");
  tmp.write("root/x/y.txt", "x");

  EXPECT_TRUE(seen.wait_for(deep / "index.js"));
  EXPECT_TRUE(seen.wait_for(root / "x" / "y.txt"));
}

TEST(FileEvents, AFolderMovedInsideTheRootReportsUnderItsNewPath) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.mkdir("root"));
  tmp.mkdir("root/old/inner");
  tmp.mkdir("root/other");
  Seen seen;
  auto source = watching(root, seen);

  fs::rename(root / "old", root / "other" / "new");
  // By now the watches under the old path are dropped. The file written next is met by a new watch
  // or by the scan of the moved folder, under the new path either way.
  EXPECT_TRUE(seen.wait_for(root / "other" / "new"));
  tmp.write("root/other/new/inner/file.txt", "x");

  EXPECT_TRUE(seen.wait_for(root / "other" / "new" / "inner" / "file.txt"));
  std::lock_guard lock(seen.mutex);
  EXPECT_FALSE(seen.paths.contains(root / "old" / "inner" / "file.txt"));
}

TEST(FileEvents, AFolderMovedOutOfTheRootIsNoLongerReported) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.mkdir("root"));
  tmp.mkdir("root/leaving/inner");
  tmp.mkdir("outside");
  Seen seen;
  auto source = watching(root, seen);

  fs::rename(root / "leaving", tmp / "outside" / "gone");
  // The source forgets the watches below leaving before it reports the move, so after this wait
  // the write outside has no watch to trigger.
  EXPECT_TRUE(seen.wait_for(root / "leaving"));
  tmp.write("outside/gone/inner/after.txt", "x");
  // Events arrive in order: once the later change is seen, the earlier one would have been.
  tmp.write("root/marker.txt", "x");

  EXPECT_TRUE(seen.wait_for(root / "marker.txt"));
  std::lock_guard lock(seen.mutex);
  for (const auto& path : seen.paths) EXPECT_EQ(path.filename().string().find("after"), std::string::npos) << path;
}

TEST(FileEvents, AFolderRemovedAndMadeAgainUnderTheSameNameIsWatchedAgain) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.mkdir("root"));
  tmp.mkdir("root/again/inner");
  Seen seen;
  auto source = watching(root, seen);

  fs::remove_all(root / "again");
  tmp.mkdir("root/again/inner");
  tmp.write("root/again/inner/file.txt", "x");
  EXPECT_TRUE(seen.wait_for(root / "again" / "inner" / "file.txt"));
  // The first file may have been found by a scan, but its report comes after inner is watched, so
  // this one has to come through the live watch.
  tmp.write("root/again/inner/second.txt", "x");
  EXPECT_TRUE(seen.wait_for(root / "again" / "inner" / "second.txt"));
}

TEST(FileEvents, AddingAMissingRootFails) {
  TempDir tmp;
  auto source = open_file_event_source(nullptr, nullptr);
  ASSERT_TRUE(source.has_value());
  // Fails on the root's own watch, before any thread is started; the empty handlers are not
  // called.
  EXPECT_FALSE((*source)->add_root(tmp / "missing").has_value());
}

}  // namespace
}  // namespace kestu::platform
