/*
 * Turns the evidence of one project group into an age, month levels, a day calendar and reason
 * texts. The newest of the git, opening and file-change times gives the age in days, which is
 * compared with stale_days to decide between recent and idle. Month levels and the calendar are
 * built apart from that age, from the individual reflog entries.
 */
#include "engines/activity_levels.h"

#include "activity/activity.h"
#include "engines/texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>

namespace kestu::engines {

namespace {

// Rounds toward negative infinity, where plain division truncates toward zero: floor_div(-1,
// 86400) is -1, not 0. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A missing time loses to a present one, so the result is empty only when both are.
std::optional<std::int64_t> later(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

}  // namespace

ProjectActivity project_activity(const ActivityEvidence& evidence) {
  ProjectActivity out;
  const std::int64_t now = evidence.now;
  const GitActivity* git = evidence.git;

  std::optional<std::int64_t> git_time;
  if (git) git_time = later(git->index_time, git->newest_reflog);
  out.latest = later(later(git_time, evidence.opened), evidence.newest_change);

  if (out.latest) {
    // In 128 bits: a reflog line may carry any 64-bit time.
    const __int128 age = now > *out.latest ? (static_cast<__int128>(now) - *out.latest) / 86400 : 0;
    out.days = static_cast<std::uint32_t>(std::min<__int128>(age, std::numeric_limits<std::uint32_t>::max()));
    // Strictly less: at exactly stale_days the group is idle, and a threshold of 0 makes no age
    // recent.
    out.recent = *out.days < evidence.stale_days;
  }

  // Month levels: reflog lines per calendar month, then the newest change and
  // the opening each raise an empty month to the lowest level.
  const std::int64_t this_month = activity::month_index_of_secs(now);
  // Slot 11 is the current month and slot 0 is eleven months back; future and older times get no
  // slot.
  auto slot_of = [&](std::int64_t time) -> std::optional<std::size_t> {
    const std::int64_t back = this_month - activity::month_index_of_secs(time);
    if (back < 0 || back >= static_cast<std::int64_t>(activity_months)) return std::nullopt;
    return activity_months - 1 - static_cast<std::size_t>(back);
  };
  std::array<std::uint64_t, activity_months> lines{};
  if (git) {
    for (std::int64_t time : git->reflog_times) {
      if (auto slot = slot_of(time)) ++lines[*slot];
    }
  }
  out.activity.resize(activity_months);
  for (std::size_t i = 0; i < activity_months; ++i) {
    out.activity[i] = lines[i] == 0 ? 0 : lines[i] <= 5 ? 1 : 2;
  }
  for (const auto& time : {evidence.newest_change, evidence.opened}) {
    if (!time) continue;
    if (auto slot = slot_of(*time); slot && out.activity[*slot] == 0) out.activity[*slot] = 1;
  }

  // The day calendar: commits per local day over the last 371 days.
  if (git) {
    const std::int64_t today = floor_div(now, 86400);
    std::map<std::int64_t, std::uint32_t> counts;
    for (const auto& entry : git->reflog_days) {
      // today is a UTC day while entry.day is a local one, which can be one ahead, hence today +
      // 1.
      if (entry.day < today - activity_calendar_days || entry.day > today + 1) continue;
      // The lookup creates the day even for a line that is not a commit, so such a day is listed
      // with count 0.
      std::uint32_t& count = counts[entry.day];
      if (entry.is_commit && count != std::numeric_limits<std::uint32_t>::max()) ++count;
    }
    out.activity_days.reserve(counts.size());
    for (const auto& [day, count] : counts) out.activity_days.emplace_back(static_cast<std::uint32_t>(day), count);
  }

  if (!out.days) {
    out.reasons.emplace_back("No activity found");
  } else if (*out.days >= evidence.stale_days) {
    out.reasons.push_back(fmt::format("Idle {} days", *out.days));
  } else {
    out.reasons.push_back(fmt::format("Worked on {}", short_age_text(*out.days)));
    out.reasons.emplace_back("Recent: not pre-selected");
  }
  return out;
}

}  // namespace kestu::engines
