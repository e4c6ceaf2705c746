#include "platform/thread_name.h"
#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <set>
#include <thread>

namespace kestu::platform {
namespace {

// The name the system holds for the calling thread.
std::string system_name() {
  char buffer[64] = {};
  pthread_getname_np(pthread_self(), buffer, sizeof buffer);
  return buffer;
}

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
  for (int i = 0; i < 200; ++i) kept.insert(system_thread_name("kestu-scan-bg-" + std::to_string(i)));
  EXPECT_EQ(kept.size(), 200u);
}

TEST(ThreadPriority, UtilityLowersOnlyTheCallingThread) {
  int inside = -1, outside_before = current_thread_nice();
  std::thread([&] {
    set_current_thread_priority(PriorityClass::utility);
    inside = current_thread_nice();
  }).join();
  EXPECT_EQ(inside, nice_value(PriorityClass::utility));
  EXPECT_EQ(current_thread_nice(), outside_before);
}

}  // namespace
}  // namespace kestu::platform
