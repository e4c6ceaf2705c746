/*
 * Pins the exact wording of the size, age and status texts with tables of input and expected
 * string. Each test loops over its rows with EXPECT_EQ, which carries on after a mismatch, so one
 * run reports all the wrong rows. Rows sit on both sides of each cutoff, so moving a threshold or
 * changing the rounding shows up here.
 */
#include "engines/texts.h"

#include <gtest/gtest.h>

namespace kestu::engines {
namespace {

TEST(SizeText, Table) {
  // The unit is picked from the raw byte count before rounding, so 999'999'999 stays in MB and
  // prints as "1000 MB", not "1.0 GB".
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 MB"},
      {499'999, "0 MB"},
      {500'000, "0 MB"},  // halfway goes to the even digit
      {500'001, "1 MB"},
      {1'500'000, "2 MB"},
      {2'500'000, "2 MB"},
      {3'500'000, "4 MB"},
      {999'499'999, "999 MB"},
      {999'999'999, "1000 MB"},
      {1'000'000'000, "1.0 GB"},
      {1'234'567'890, "1.2 GB"},
      {1'250'000'000, "1.2 GB"},  // exactly halfway
      {1'350'000'000, "1.4 GB"},  // the double lies just above 1.35
      {1'050'000'000, "1.1 GB"},  // the double lies just above 1.05
      {9'950'000'000, "9.9 GB"},  // the double lies just below 9.95
      {999'950'000'000, "1000.0 GB"},
      {UINT64_MAX, "18446744073.7 GB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(size_text(bytes), want) << bytes;
}

TEST(AgeText, Table) {
  // Integer division drops the remainder: 89 / 30 gives 2 months, 729 / 30 gives 24, and 1'094 /
  // 365 still gives 2 years.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "today"},         {1, "yesterday"},       {2, "2 days ago"},      {59, "59 days ago"},
      {60, "2 months ago"}, {89, "2 months ago"},   {90, "3 months ago"},   {729, "24 months ago"},
      {730, "2 years ago"}, {1'094, "2 years ago"}, {1'095, "3 years ago"}, {UINT32_MAX, "11767033 years ago"},
  };
  for (const auto& [days, want] : cases) EXPECT_EQ(age_text(days), want) << days;
}

TEST(ShortAgeText, Table) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "today"}, {1, "yesterday"}, {2, "2 days ago"}, {400, "400 days ago"}};
  for (const auto& [days, want] : cases) EXPECT_EQ(short_age_text(days), want) << days;
}

TEST(AppStatusText, Table) {
  struct Case {
    AppStatusFacts facts;
    bool offered;
    const char* want;
  };
  // Running wins over the dates and the offer. The date comparison is strict, so equal times count
  // as opened, not active. With last_used 0 and newest -5, 0 < -5 is false, so the offer decides
  // the wording.
  const Case cases[] = {
      {{.running = true, .last_used = 0, .newest = 100, .idle_days = 90}, true, "Running now"},
      {{.running = true, .last_used = 100, .newest = 100, .idle_days = 0}, false, "Running now"},
      {{.running = false, .last_used = 0, .newest = 100, .idle_days = 90}, true, "Last active 3 months ago"},
      {{.running = false, .last_used = 99, .newest = 100, .idle_days = 1}, false, "Last active yesterday"},
      {{.running = false, .last_used = 100, .newest = 100, .idle_days = 800}, true, "Not opened 2 years ago"},
      {{.running = false, .last_used = 100, .newest = 100, .idle_days = 0}, false, "Opened today"},
      {{.running = false, .last_used = 200, .newest = 100, .idle_days = 5}, false, "Opened 5 days ago"},
      {{.running = false, .last_used = 0, .newest = -5, .idle_days = 5}, true, "Not opened 5 days ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(app_status_text(c.facts, c.offered), c.want) << c.want;
}

}  // namespace
}  // namespace kestu::engines
