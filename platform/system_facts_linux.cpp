#include "platform/system_facts.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace kestu::platform {

std::optional<std::int64_t> boot_time_secs() {
  std::ifstream in("/proc/stat");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view rest(line);
    if (!rest.starts_with("btime ")) continue;
    rest.remove_prefix(6);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::int64_t secs = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), secs);
    if (error != std::errc{} || end == rest.data()) return std::nullopt;
    return secs;
  }
  return std::nullopt;
}

std::optional<double> load_average_1m() {
  double loads[3] = {};
  if (::getloadavg(loads, 3) < 1) return std::nullopt;
  return loads[0];
}

}  // namespace kestu::platform
