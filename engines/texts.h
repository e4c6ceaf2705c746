// The size and age words every engine writes into names and reasons. Pure: no
// clock, no file system, no locale.
#pragma once

#include <cstdint>
#include <string>

namespace kestu::engines {

// Decimal units: "{} MB" with no decimals below 1,000,000,000 bytes, else
// "{} GB" with one decimal; halfway values round to the even digit.
std::string size_text(std::uint64_t bytes);

// "today", "yesterday", "{} days ago" (2-59), "{} months ago" (60-729, days/30),
// "{} years ago" (days/365).
std::string age_text(std::uint32_t days);

// "today", "yesterday", else "{} days ago" whatever the count.
std::string short_age_text(std::uint32_t days);

// What the first status line of an application item is made from.
struct AppStatusFacts {
  bool running = false;
  std::int64_t last_used = 0;  // Unix seconds; 0 when there is no last-opened date
  std::int64_t newest = 0;     // Unix seconds of the newest change to its files
  std::uint32_t idle_days = 0;
};

// "Running now"; else "Last active {age}" when its files changed after it was
// last opened (or that date is unknown); else "Not opened {age}" when it is
// offered for removal, "Opened {age}" otherwise.
std::string app_status_text(const AppStatusFacts& facts, bool offered);

}  // namespace kestu::engines
