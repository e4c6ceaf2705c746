/*
 * Checks project_activity against a fixed clock, so expected ages, month slots and calendar days
 * can be worked out by hand. Each test starts from at_now(), adds the evidence it is about and
 * compares the resulting fields. The cases sit mostly on the edges: the stale threshold, the ends
 * of the month strip and of the calendar, future times and the lowest 64-bit time.
 */
#include "engines/activity_levels.h"

#include "activity/activity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace kestu::engines {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int64_t kLevelsDay = 86400;
// 15 June 2024, noon UTC.
const std::int64_t now = activity::days_from_civil(2024, 6, 15) * kLevelsDay + 12 * 3600;
// Plain division is enough here because now is positive, so it agrees with the floor division in
// the code under test.
const std::int64_t today = now / kLevelsDay;

std::int64_t at(std::int64_t year, unsigned month, unsigned d) {
  return activity::days_from_civil(year, month, d) * kLevelsDay;
}

// Builds a full strip of 12 zero levels and sets only the named slots; with this clock slot 11 is
// June 2024 and slot 0 is July 2023.
std::vector<std::uint8_t> levels(std::initializer_list<std::pair<std::size_t, std::uint8_t>> set) {
  std::vector<std::uint8_t> out(12, 0);
  for (auto [slot, level] : set) out[slot] = level;
  return out;
}

// Leaves stale_days at its default of 30 and all evidence empty, so a test sees only what it sets
// itself.
ActivityEvidence at_now() {
  ActivityEvidence evidence;
  evidence.now = now;
  return evidence;
}

// Without evidence the month strip still has its 12 entries, all zero, while the calendar is
// empty.
TEST(ProjectActivity, NoEvidenceSaysSo) {
  ActivityEvidence evidence = at_now();
  ProjectActivity a = project_activity(evidence);
  EXPECT_FALSE(a.latest);
  EXPECT_FALSE(a.days);
  EXPECT_FALSE(a.recent);
  EXPECT_EQ(a.activity, std::vector<std::uint8_t>(12, 0));
  EXPECT_THAT(a.activity_days, IsEmpty());
  EXPECT_THAT(a.reasons, ElementsAre("No activity found"));
}

TEST(ProjectActivity, FileChangedFortyDaysAgoIsIdle) {
  ActivityEvidence evidence = at_now();
  evidence.newest_change = now - 40 * kLevelsDay;
  ProjectActivity a = project_activity(evidence);
  EXPECT_EQ(a.days, 40u);
  EXPECT_FALSE(a.recent);
  EXPECT_THAT(a.reasons, ElementsAre("Idle 40 days"));
  // 6 May 2024: one month back.
  EXPECT_EQ(a.activity, levels({{10, 1}}));
}

// One row: the age of the only evidence, the threshold it is held against, and the expected
// outcome.
struct ThresholdCase {
  std::int64_t age_days;
  std::uint32_t stale_days;
  bool recent;
  std::vector<std::string> reasons;
};

class ProjectActivityThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ProjectActivityThreshold, Decides) {
  const auto& c = GetParam();
  ActivityEvidence evidence = at_now();
  evidence.stale_days = c.stale_days;
  // The opening is the only evidence, so age_days is the whole age; a negative value puts it in
  // the future.
  evidence.opened = now - c.age_days * kLevelsDay;
  ProjectActivity a = project_activity(evidence);
  EXPECT_EQ(a.recent, c.recent);
  EXPECT_EQ(a.reasons, c.reasons);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectActivityThreshold,
    ::testing::Values(ThresholdCase{30, 30, false, {"Idle 30 days"}},
                      ThresholdCase{29, 30, true, {"Worked on 29 days ago", "Recent: not pre-selected"}},
                      ThresholdCase{1, 30, true, {"Worked on yesterday", "Recent: not pre-selected"}},
                      ThresholdCase{0, 30, true, {"Worked on today", "Recent: not pre-selected"}},
                      ThresholdCase{0, 0, false, {"Idle 0 days"}},
                      // A clock set before the evidence: 0 days.
                      ThresholdCase{-5, 30, true, {"Worked on today", "Recent: not pre-selected"}}));

// Subtracting this time from now would overflow 64 bits. The true age, about 10^14 days, does not
// fit the 32-bit result either, so it is capped at the maximum.
TEST(ProjectActivity, AReflogTimeFarInThePastDoesNotOverflow) {
  GitActivity git;
  git.newest_reflog = std::numeric_limits<std::int64_t>::min();
  ActivityEvidence evidence = at_now();
  evidence.git = &git;
  ProjectActivity a = project_activity(evidence);
  EXPECT_EQ(a.days, std::numeric_limits<std::uint32_t>::max());
  EXPECT_FALSE(a.recent);
}

TEST(ProjectActivity, GitTimeIsTheLaterOfIndexAndReflog) {
  GitActivity git;
  git.index_time = now - 10 * kLevelsDay;
  git.newest_reflog = now - 3 * kLevelsDay;
  ActivityEvidence evidence = at_now();
  evidence.git = &git;
  // 26 May 2024, older than both git times, so it cannot set the age but does raise slot 10.
  evidence.newest_change = now - 20 * kLevelsDay;
  ProjectActivity a = project_activity(evidence);
  EXPECT_EQ(a.latest, now - 3 * kLevelsDay);
  EXPECT_EQ(a.days, 3u);
  // Neither time takes part in the month levels.
  EXPECT_EQ(a.activity, levels({{10, 1}}));

  // evidence holds a pointer to git, so the change is seen without setting it again; the index
  // time, 10 days old, is now the newest.
  git.newest_reflog.reset();
  EXPECT_EQ(project_activity(evidence).days, 10u);
}

GitActivity reflog(std::initializer_list<std::pair<std::int64_t, bool>> lines) {
  GitActivity git;
  for (auto [time, commit] : lines) {
    git.reflog_times.push_back(time);
    git.reflog_days.push_back({time, time / kLevelsDay, commit});
    // value_or(time) seeds the maximum with the first line, so the lines may come in any order.
    git.newest_reflog = std::max(git.newest_reflog.value_or(time), time);
  }
  return git;
}

// June has seven lines, five of them commits: level 2 is reached only because other lines count
// too. April has exactly five lines, the most that still gives level 1.
TEST(ProjectActivity, MonthLevelsCountReflogLines) {
  const std::int64_t june = at(2024, 6, 2);
  const std::int64_t april = at(2024, 4, 9);
  GitActivity git = reflog({{june, true},
                            {june, false},
                            {june, true},
                            {june, true},
                            {june, false},
                            {june, true},
                            {june, true},
                            {april, true},
                            {april, true},
                            {april, true},
                            {april, true},
                            {april, false},
                            {at(2023, 7, 1), true},    // eleven months back: slot 0
                            {at(2023, 6, 30), true},   // twelve months back: not counted
                            {at(2024, 7, 1), true}});  // the future: not counted
  ActivityEvidence evidence = at_now();
  evidence.git = &git;
  // A change in a month without lines raises it; an opening in June leaves level 2.
  evidence.newest_change = at(2024, 3, 3);
  evidence.opened = june;
  ProjectActivity a = project_activity(evidence);
  EXPECT_EQ(a.activity, levels({{11, 2}, {9, 1}, {8, 1}, {0, 1}}));
}

TEST(ProjectActivity, CalendarCoversThreeHundredSeventyOneDaysAndTomorrow) {
  GitActivity git;
  // newest_reflog stays unset, which does not matter here: the calendar reads reflog_days alone.
  auto add = [&](std::int64_t d, bool commit) {
    git.reflog_times.push_back(d * kLevelsDay);
    git.reflog_days.push_back({d * kLevelsDay, d, commit});
  };
  // Days 372 back and two ahead fall just outside the range and must be missing from the result.
  add(today - 372, true);
  add(today - 371, true);
  add(today - 371, false);
  add(today - 371, true);
  add(today - 10, false);
  add(today, true);
  add(today + 1, true);
  add(today + 2, true);
  ActivityEvidence evidence = at_now();
  evidence.git = &git;
  ProjectActivity a = project_activity(evidence);
  using Day = std::pair<std::uint32_t, std::uint32_t>;
  // The day 371 back has three lines but two commits, so its count is 2; the day 10 back has no
  // commit and stays listed with 0. The order is checked as well.
  EXPECT_THAT(
      a.activity_days,
      ElementsAre(Day(static_cast<std::uint32_t>(today - 371), 2), Day(static_cast<std::uint32_t>(today - 10), 0),
                  Day(static_cast<std::uint32_t>(today), 1), Day(static_cast<std::uint32_t>(today + 1), 1)));
}

}  // namespace
}  // namespace kestu::engines
