/*
 * Exercises `parallel_map` with callables that record how they were called: how often, on which
 * threads and how many at once. The records are atomics or sit behind a mutex, since the callable
 * runs on several threads. They are read after the map returns, when its workers have joined.
 */
#include "engines/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestu::engines {
namespace {

namespace fs = std::filesystem;

TEST(ParallelMap, ResultsComeBackInItemOrder) {
  std::vector<fs::path> items;
  for (int i = 0; i < 50; ++i) items.push_back(fs::path("/x") / std::to_string(i));
  // Early items take the longest, so they finish last.
  std::atomic<int> calls{0};
  auto results = parallel_map(items, [&](const fs::path& p) {
    ++calls;
    const int i = std::stoi(p.filename().string());
    // Item 0 yields 1000 times and item 49 only 20 times, so results gathered in order of
    // completion would likely come out wrong.
    for (int spin = 0; spin < (50 - i) * 20; ++spin) std::this_thread::yield();
    return p.filename().string() + "!";
  });
  ASSERT_EQ(results.size(), 50u);
  EXPECT_EQ(calls.load(), 50);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(results[i], std::to_string(i) + "!");
}

TEST(ParallelMap, UsesAtMostEightThreadsAndNeverTheCaller) {
  std::vector<int> items(64, 0);
  std::mutex mutex;
  std::set<std::thread::id> seen;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  parallel_map(items, [&](const int&) {
    const int now = ++inside;
    int old = most.load();
    // Raises `most` to `now` unless it is already as high. A failed exchange reloads `old`, so the
    // loop ends once another thread has stored a value at least as large.
    while (now > old && !most.compare_exchange_weak(old, now)) {
    }
    {
      std::lock_guard lock(mutex);
      seen.insert(std::this_thread::get_id());
    }
    std::this_thread::yield();
    --inside;
    return 0;
  });
  EXPECT_LE(seen.size(), 8u);
  EXPECT_LE(most.load(), 8);
  EXPECT_FALSE(seen.contains(std::this_thread::get_id()));
}

// With two items the worker count is min(2, 8), so at most two thread ids can turn up.
TEST(ParallelMap, FewItemsGetNoMoreThreadsThanItems) {
  std::vector<int> items{1, 2};
  std::mutex mutex;
  std::set<std::thread::id> seen;
  auto results = parallel_map(items, [&](const int& v) {
    std::lock_guard lock(mutex);
    seen.insert(std::this_thread::get_id());
    return v * 10;
  });
  EXPECT_EQ(results, (std::vector<int>{10, 20}));
  EXPECT_LE(seen.size(), 2u);
}

TEST(ParallelMap, NoItemsCallsNothing) {
  std::vector<fs::path> items;
  // A plain bool is enough, as no worker is started for an empty list.
  bool called = false;
  auto results = parallel_map(items, [&](const fs::path&) {
    called = true;
    return 1;
  });
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kestu::engines
