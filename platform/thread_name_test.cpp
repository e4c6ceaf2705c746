#include "platform/thread_name.h"
#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestu::platform {
namespace {

TEST(ThreadName, LongNamesAreCutTo15Bytes) {
  std::string seen_short, seen_long;
  std::thread([&] {
    set_current_thread_name("kestu-scan-3");
    seen_short = current_thread_name();
    set_current_thread_name("kestu-scan-bg-12345");
    seen_long = current_thread_name();
  }).join();
  EXPECT_EQ(seen_short, "kestu-scan-3");
  EXPECT_EQ(seen_long, "kestu-scan-bg-1");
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
