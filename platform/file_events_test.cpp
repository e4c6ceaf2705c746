#include "platform/file_events.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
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
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return paths.contains(path); });
  }
};

TEST(FileEvents, ReportsAFileMadeInAFolderCreatedAfterTheWatchStarted) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.mkdir("root"));
  Seen seen;
  auto source = open_file_event_source([&](const FileEvent& e) { seen.add(e); }, nullptr);
  ASSERT_TRUE(source.has_value()) << source.error();
  ASSERT_TRUE((*source)->add_root(root).has_value());
  ASSERT_TRUE((*source)->start().has_value());

  tmp.write("root/new/deeper/file.txt", "x");

  EXPECT_TRUE(seen.wait_for(root / "new"));
  EXPECT_TRUE(seen.wait_for(root / "new" / "deeper" / "file.txt"));
}

TEST(FileEvents, AddingAMissingRootFails) {
  TempDir tmp;
  auto source = open_file_event_source(nullptr, nullptr);
  ASSERT_TRUE(source.has_value());
  EXPECT_FALSE((*source)->add_root(tmp / "missing").has_value());
}

}  // namespace
}  // namespace kestu::platform
