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

}  // namespace kestu::engines
