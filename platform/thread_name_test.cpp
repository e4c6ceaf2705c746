/*
 * Checks thread names and thread priorities against what the system really holds. Work that
 * changes a thread's name or priority runs on a short-lived thread joined before the checks, so
 * the test runner's own thread keeps its state and the results can be read without locks.
 */
#include "platform/thread_name.h"
#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <set>
#include <thread>

namespace kestu::platform {
namespace {

// The name the system holds for the calling thread.
std::string system_name() {
  // Asks the system directly, because current_thread_name would answer with the whole name stored
  // for the thread and hide the shortening.
  char buffer[64] = {};
  pthread_getname_np(pthread_self(), buffer, sizeof buffer);
  return buffer;
}

// In "kestu-scan-bg-123" the number takes 3 of the 15 bytes, leaving 12 for "kestu-scan-b". The
// 16-digit name has too long a number to keep whole and is simply cut.
TEST(ThreadName, TheSystemKeepsAtMost15BytesAndTheTrailingNumber) {
  struct Case {
    const char* name;
    const char* kept;
  };
  const Case cases[] = {
      {"kestu-scan-3", "kestu-scan-3"},         {"kestu-scan-bg-1", "kestu-scan-bg-1"},  // exactly 15 bytes
      {"kestu-scan-bg-10", "kestu-scan-bg10"},  {"kestu-scan-bg-11", "kestu-scan-bg11"},
      {"kestu-scan-bg-123", "kestu-scan-b123"}, {"kestu-report-sender", "kestu-report-se"},
      {"1234567890123456", "123456789012345"},  {"", ""},
  };
  for (const auto& c : cases) {
    std::string whole, kept;
    std::thread([&] {
      set_current_thread_name(c.name);
      whole = current_thread_name();
      kept = system_name();
    }).join();
    EXPECT_EQ(system_thread_name(c.name), c.kept) << c.name;
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(whole, c.name);
  }
}

TEST(ThreadName, WorkersOfOnePoolKeepDistinctNames) {
  std::set<std::string> kept;
  // The prefix has 14 bytes, so numbers from 10 on force a cut: 10 gives "kestu-scan-bg10" and 100
  // gives "kestu-scan-b100". The range covers one, two and three digits.
  for (int i = 0; i < 200; ++i) kept.insert(system_thread_name("kestu-scan-bg-" + std::to_string(i)));
  EXPECT_EQ(kept.size(), 200u);
}

TEST(ThreadPriority, UtilityLowersOnlyTheCallingThreadAndCanBeLeft) {
  // With nice values that can be lowered again, utility is nice 10; without,
  // the batch policy, which a thread may leave without privilege.
  struct Case {
    bool reversible;
    int utility_nice;
  };
  const Case cases[] = {{true, 10}, {false, 0}};
  for (const auto& c : cases) {
    if (c.reversible && ::geteuid() != 0) continue;  // only a privileged thread may go back to nice 0
    set_nice_reversible_for_testing(c.reversible);
    const int outside_before = current_thread_nice();
    bool lowered = false, raised = false;
    int inside_nice = -1, after_nice = -1;
    // Each starts at the opposite of the expected result, so a value the thread failed to write
    // cannot pass by chance.
    PriorityClass inside = PriorityClass::default_class, after = PriorityClass::utility;
    std::thread([&] {
      lowered = set_current_thread_priority(PriorityClass::utility);
      inside = current_thread_priority();
      inside_nice = current_thread_nice();
      raised = set_current_thread_priority(PriorityClass::default_class);
      after = current_thread_priority();
      after_nice = current_thread_nice();
    }).join();
    set_nice_reversible_for_testing(std::nullopt);
    EXPECT_TRUE(lowered) << c.reversible;
    EXPECT_EQ(inside, PriorityClass::utility) << c.reversible;
    EXPECT_EQ(inside_nice, c.utility_nice) << c.reversible;
    EXPECT_TRUE(raised) << c.reversible;
    EXPECT_EQ(after, PriorityClass::default_class) << c.reversible;
    EXPECT_EQ(after_nice, 0) << c.reversible;
    // On Linux the nice value belongs to a thread, not the whole process; these last two checks
    // confirm that the change stayed on the worker.
    EXPECT_EQ(current_thread_nice(), outside_before);
    EXPECT_EQ(current_thread_priority(), PriorityClass::default_class);
  }
}

}  // namespace
}  // namespace kestu::platform
