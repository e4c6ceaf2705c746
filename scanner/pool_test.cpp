/*
 * Tests build the scanner pools afresh with reset_scan_pools_for_testing, take one from scan_pool
 * (true for foreground, false for background) and check its settings or the threads that serve it.
 * Thread checks go through look_at, which samples name, priority class and stack size from inside
 * a parallel loop. KESTU_SCAN_QOS has to be set before the pool is first fetched after a reset,
 * because a pool that exists no longer follows it.
 */
#include "scanner/pool.h"

#include "platform/thread_name.h"
#include "platform/thread_priority.h"
#include "testing/testing.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>
#include <sched.h>

#include <pthread.h>
#include <mutex>
#include <set>

namespace kestu::scanner {
namespace {

// Sets drop duplicates, so a one-element `classes` means every sampled iteration ran at the same
// class.
struct Seen {
  std::set<std::string> names;
  std::set<platform::PriorityClass> classes;
  std::set<std::size_t> stacks;
};

// Runs a parallel loop on the pool and gathers what its threads look like.
Seen look_at(ScanPool& pool) {
  Seen seen;
  std::mutex mutex;
  pool.run([&] {
    // Many short iterations give the workers a chance to join, but none is sure to get one.
    // Callers therefore check that the names seen are allowed, not that every worker appears.
    tbb::parallel_for(0, 2000, [&](int) {
      pthread_attr_t attr;
      // Stays 0 if the attributes can't be read, which then fails the minimum stack check instead
      // of passing unnoticed.
      std::size_t stack = 0;
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
      }
      // All iterations insert into the same three sets, so the inserts need the lock.
      std::lock_guard lock(mutex);
      seen.names.insert(platform::current_thread_name());
      seen.classes.insert(platform::current_thread_priority());
      seen.stacks.insert(stack);
    });
  });
  return seen;
}

class PoolTest : public ::testing::Test {
 protected:
  // Runs even after a failed assertion, so a pool size chosen by one test doesn't carry over to
  // the next.
  void TearDown() override { reset_scan_pools_for_testing(0); }
};

TEST_F(PoolTest, ForegroundWorkersAreNamedAndAtTheDefaultClass) {
  // Set to the value that would lower the background pool, to show that the foreground pool
  // ignores it.
  testing::ScopedEnv qos("KESTU_SCAN_QOS", "utility");
  reset_scan_pools_for_testing(4);
  ScanPool& pool = scan_pool(true);
  EXPECT_EQ(&pool, &scan_pool(true));
  EXPECT_EQ(pool.prefix(), "kestu-scan");
  EXPECT_FALSE(pool.utility());
  EXPECT_EQ(pool.concurrency(), 4);
  const Seen seen = look_at(pool);
  for (const auto& name : seen.names) {
    EXPECT_TRUE(name == "kestu-scan-0" || name == "kestu-scan-1" || name == "kestu-scan-2" || name == "kestu-scan-3")
        << name;
  }
  EXPECT_EQ(seen.classes, std::set{platform::PriorityClass::default_class});
  for (auto stack : seen.stacks) EXPECT_GE(stack, 4u * 1024 * 1024);
}

TEST_F(PoolTest, DefaultSizeIsOneWorkerPerProcessor) {
  // The processors this process may run on (a container or taskset may allow
  // fewer than the machine has).
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // Size 0 asks for the default size; a positive number fixes it.
  reset_scan_pools_for_testing(0);
  EXPECT_EQ(scan_pool(true).concurrency(), CPU_COUNT(&allowed));
}

TEST_F(PoolTest, BackgroundClassFollowsTheEnvironmentWhenBuilt) {
  struct Case {
    std::optional<std::string> value;
    bool utility;
  };
  // Only the exact text "default" turns the utility class off: another case, a trailing space, an
  // empty value or no value all leave it on.
  const Case cases[] = {{std::nullopt, true}, {"default", false}, {"Default", true},
                        {"default ", true},   {"", true},         {"utility", true}};
  for (const auto& c : cases) {
    testing::ScopedEnv qos("KESTU_SCAN_QOS", c.value);
    reset_scan_pools_for_testing(2);
    ScanPool& pool = scan_pool(false);
    EXPECT_EQ(pool.prefix(), "kestu-scan-bg");
    EXPECT_EQ(pool.utility(), c.utility) << c.value.value_or("(unset)");
    const Seen seen = look_at(pool);
    EXPECT_EQ(seen.classes,
              std::set{c.utility ? platform::PriorityClass::utility : platform::PriorityClass::default_class})
        << c.value.value_or("(unset)");
    for (const auto& name : seen.names) EXPECT_TRUE(name == "kestu-scan-bg-0" || name == "kestu-scan-bg-1") << name;
    // Changing the variable once the pool exists changes nothing.
    testing::ScopedEnv later("KESTU_SCAN_QOS", c.utility ? "default" : "utility");
    EXPECT_EQ(&scan_pool(false), &pool);
    EXPECT_EQ(scan_pool(false).utility(), c.utility);
  }
}

TEST_F(PoolTest, ForegroundStaysAtTheDefaultClassAfterABackgroundWalk) {
  // The two pools share the library's worker threads: a worker that served the
  // utility pool must come back to the default class for the foreground pool.
  testing::ScopedEnv qos("KESTU_SCAN_QOS", std::nullopt);
  reset_scan_pools_for_testing(2);
  // Alternating twice covers the switch in both directions, including a return to utility after
  // foreground work.
  EXPECT_EQ(look_at(scan_pool(false)).classes, std::set{platform::PriorityClass::utility});
  EXPECT_EQ(look_at(scan_pool(true)).classes, std::set{platform::PriorityClass::default_class});
  EXPECT_EQ(look_at(scan_pool(false)).classes, std::set{platform::PriorityClass::utility});
  EXPECT_EQ(look_at(scan_pool(true)).classes, std::set{platform::PriorityClass::default_class});
}

TEST_F(PoolTest, RunRethrowsAndRunsNestedCallsInline) {
  reset_scan_pools_for_testing(2);
  ScanPool& pool = scan_pool(true);
  // The exception must reach the caller with its type, and the same pool must still accept the
  // work below.
  EXPECT_THROW(pool.run([] { throw std::runtime_error("boom"); }), std::runtime_error);
  int depth = 0;
  // The inner call has to finish before the outer one returns, or `depth` would still be 0 at the
  // check.
  pool.run([&] { pool.run([&] { depth = 2; }); });
  EXPECT_EQ(depth, 2);
}

}  // namespace
}  // namespace kestu::scanner
