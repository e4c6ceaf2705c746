#include "engines/texts.h"

#include <fmt/format.h>

namespace kestu::engines {

// fmt formats the exact binary value of the double and sends exact ties to the
// even digit, with no locale involved.
std::string size_text(std::uint64_t bytes) {
  if (bytes <= 999'999'999) return fmt::format("{:.0f} MB", static_cast<double>(bytes) / 1e6);
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9);
}

std::string age_text(std::uint32_t days) {
  if (days == 0) return "today";
  if (days == 1) return "yesterday";
  if (days < 60) return fmt::format("{} days ago", days);
  if (days < 730) return fmt::format("{} months ago", days / 30);
  return fmt::format("{} years ago", days / 365);
}

std::string short_age_text(std::uint32_t days) {
  if (days == 0) return "today";
  if (days == 1) return "yesterday";
  return fmt::format("{} days ago", days);
}

std::string app_status_text(const AppStatusFacts& facts, bool offered) {
  if (facts.running) return "Running now";
  if (facts.last_used < facts.newest) return fmt::format("Last active {}", age_text(facts.idle_days));
  if (offered) return fmt::format("Not opened {}", age_text(facts.idle_days));
  return fmt::format("Opened {}", age_text(facts.idle_days));
}

}  // namespace kestu::engines
