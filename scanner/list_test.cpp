/*
 * Checks both listing paths against the same real folders, then the strict bulk mode, the error
 * text and the open limit. ListTest runs each of its cases twice, once per path, so the two must
 * agree on entries, facts and errors. The limit test steers real threads through the open hook and
 * a shared release flag.
 */
#include "scanner/list.h"

#include "testing/testing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace kestu::scanner {
namespace {

using testing::TempDir;

// Makes lookups independent of the order the system lists entries in; a repeated name would
// collapse into one.
std::map<std::string, DirEntry> by_name(const Listing& listing) {
  std::map<std::string, DirEntry> out;
  for (const auto& e : listing) out[e.name] = e;
  return out;
}

// The parameter picks the path: true for list_dir_std, false for list_dir. Each case gets its own
// temporary folder.
class ListTest : public ::testing::TestWithParam<bool> {
 protected:
  // The fast path, or the standard one.
  std::expected<Listing, std::error_code> list(const fs::path& p) { return GetParam() ? list_dir_std(p) : list_dir(p); }
  TempDir dir;
};

// The five entries are a file, a folder, a link, a second hard link and a name that is not UTF-8,
// which must come back byte for byte.
TEST_P(ListTest, GivesEveryEntryWithItsFacts) {
  dir.write("f/file", std::string(5000, 'x'));
  dir.mkdir("f/sub");
  fs::create_symlink("file", dir / "f/link");
  fs::create_hard_link(dir / "f/file", dir / "f/hard");
  dir.write("f/\xff\xfe-not-utf8", "");
  auto listing = list(dir / "f");
  ASSERT_TRUE(listing.has_value()) << listing.error().message();
  auto entries = by_name(*listing);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_FALSE(entries.contains("."));
  const DirEntry& file = entries["file"];
  EXPECT_EQ(file.kind, EntryKind::file);
  EXPECT_EQ(file.length, 5000u);
  EXPECT_GE(file.allocated, 4096u);
  // The hard link makes two names for one inode, so the count is 2 and both entries carry the same
  // inode number.
  EXPECT_EQ(file.links, 2u);
  EXPECT_EQ(file.inode, entries["hard"].inode);
  EXPECT_GT(file.modified.seconds, 1600000000);
  EXPECT_EQ(entries["sub"].kind, EntryKind::folder);
  EXPECT_FALSE(entries["sub"].mount_point);
  EXPECT_EQ(entries["sub"].device, file.device);
  EXPECT_EQ(entries["link"].kind, EntryKind::link);
  // A link's length is that of its target text, and "file" has four characters; following it would
  // give 5000.
  EXPECT_EQ(entries["link"].length, 4u);  // the link itself, not its target
  EXPECT_TRUE(entries.contains("\xff\xfe-not-utf8"));
  for (const auto& [name, e] : entries) EXPECT_FALSE(e.dataless) << name;
}

TEST_P(ListTest, EmptyFolderIsAnEmptyList) {
  dir.mkdir("empty");
  auto listing = list(dir / "empty");
  ASSERT_TRUE(listing.has_value());
  EXPECT_TRUE(listing->empty());
}

// Neither path may follow a final link, even one that leads to a real folder.
TEST_P(ListTest, LinksAndFilesAndMissingPathsFail) {
  dir.write("real/f", "x");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // Linux refuses a link with ENOTDIR when a folder is asked for, others with ELOOP.
  const auto link_error = list(dir / "link").error().value();
  EXPECT_TRUE(link_error == ENOTDIR || link_error == ELOOP) << link_error;
  EXPECT_EQ(list(dir / "real/f").error(), std::error_code(ENOTDIR, std::system_category()));
  EXPECT_EQ(list(dir / "missing").error(), std::error_code(ENOENT, std::system_category()));
  // The explicit length 3 keeps the bytes after the NUL; built from the bare literal, the string
  // would end at "a".
  EXPECT_EQ(list(fs::path(std::string("a\0b", 3))).error(), std::errc::invalid_argument);
}

TEST_P(ListTest, ManyEntriesSpanSeveralBufferFills) {
  // 64 KiB holds about 2,000 short records; 5,000 need several reads.
  for (int i = 0; i < 5000; ++i) dir.write("many/entry-with-a-longish-name-" + std::to_string(i));
  auto listing = list(dir / "many");
  ASSERT_TRUE(listing.has_value());
  // Counts distinct names, so an entry lost between two reads would show up here.
  EXPECT_EQ(by_name(*listing).size(), 5000u);
}

INSTANTIATE_TEST_SUITE_P(Paths, ListTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "standard" : "bulk"; });

// Uses the descriptor-level calls directly, so the test itself must close what open_dir_limited
// returned.
TEST(ListDirBulk, StrictModeReadsTheChangeTime) {
  TempDir dir;
  dir.write("f/a", "x");
  auto fd = open_dir_limited((dir / "f").c_str());
  ASSERT_TRUE(fd.has_value());
  auto listing = list_dir_bulk(*fd, true);
  ::close(*fd);
  ASSERT_TRUE(listing.has_value());
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_GT((*listing)[0].changed.seconds, 1600000000);
}

TEST(IoErrorText, DescriptionThenNumber) {
  EXPECT_EQ(io_error_text(std::error_code(ENOENT, std::system_category())), "No such file or directory (os error 2)");
  EXPECT_EQ(io_error_text(std::error_code(EACCES, std::system_category())), "Permission denied (os error 13)");
}

// Holds threads inside the limited open until released.
std::atomic<bool> release_opens{false};
// Spins as the open hook, after the thread has been counted inside, and so keeps its slot taken
// until the flag is set.
void hold_inside_open() {
  while (!release_opens.load()) std::this_thread::yield();
}

// Polls until the condition holds or the time limit passes; the caller must check the result, as
// false means it never came true in time.
template <class F>
bool wait_until(F condition) {
  // The steady clock is not moved by changes to the system time, so the limit stays a true
  // duration.
  const auto deadline = std::chrono::steady_clock::now() + testing::wait_limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Starts four threads while the hook holds each one that gets a slot, so three must be inside and
// the fourth waiting. Releasing them then lets all four finish.
TEST(OpenDirLimited, AFourthOpenWaitsUntilOneReturns) {
  TempDir dir;
  dir.mkdir("f");
  release_opens = false;
  // The peak is kept for the whole process, so values from earlier tests must be cleared first.
  reset_open_limit_high_water_for_testing();
  set_open_hook_for_testing(&hold_inside_open);
  std::atomic<int> done{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto fd = open_dir_limited((dir / "f").c_str());
      if (fd) ::close(*fd);
      done.fetch_add(1);
    });
  }
  // EXPECT and not ASSERT: returning early would join threads that are still held by the hook, and
  // the test would hang.
  EXPECT_TRUE(wait_until([] {
    auto s = open_limit_state_for_testing();
    return s.inside == 3 && s.waiting == 1;
  }));
  EXPECT_EQ(done.load(), 0);
  // The hook is removed before the release, so the fourth thread, which gets its slot only
  // afterwards, opens without it.
  set_open_hook_for_testing(nullptr);
  release_opens = true;
  // Destroying the jthreads joins them, so every count below is final.
  threads.clear();
  EXPECT_EQ(done.load(), 4);
  const auto state = open_limit_state_for_testing();
  // Four opens took place, yet the peak stayed at three, so the fourth went in only after a slot
  // was free.
  EXPECT_EQ(state.high_water, 3);
  EXPECT_EQ(state.inside, 0);
  EXPECT_EQ(state.waiting, 0);
}

}  // namespace
}  // namespace kestu::scanner
