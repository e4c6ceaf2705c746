// The activity facts of one project group: how long ago it was last worked
// on, its month levels and day calendar, whether it counts as recent, and the
// first reasons of its finding. Pure: the caller passes the clock and the
// evidence.
#pragma once

#include "engines/projects_context.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestu::engines {

// Months shown in a group's activity strip; the last one is the current month.
inline constexpr std::size_t activity_months = 12;
// Days before today that the day calendar reaches back.
inline constexpr std::int64_t activity_calendar_days = 371;

// What is known of one group's activity, all times in Unix seconds.
struct ActivityEvidence {
  std::int64_t now = 0;
  std::uint32_t stale_days = 30;
  const GitActivity* git = nullptr;           // the group root's git evidence, if any
  std::optional<std::int64_t> opened;         // an IDE last opened the project folder
  std::optional<std::int64_t> newest_change;  // the newest file change seen in the group
};

struct ProjectActivity {
  std::optional<std::int64_t> latest;  // the newest evidence time
  std::optional<std::uint32_t> days;   // whole days since `latest`; none without evidence
  bool recent = false;                 // evidence younger than the stale threshold
  std::vector<std::uint8_t> activity;  // 12 month levels (0, 1, 2), oldest first
  std::vector<std::pair<std::uint32_t, std::uint32_t>> activity_days;  // (day, commits), ascending
  std::vector<std::string> reasons;                                    // the group's first reasons
};

// The activity facts of a group from its evidence. Pure.
ProjectActivity project_activity(const ActivityEvidence& evidence);

}  // namespace kestu::engines
