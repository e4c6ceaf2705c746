// Facts of the running system by name: when it started and how busy it is.
#pragma once

#include <cstdint>
#include <optional>

namespace kestu::platform {

// When the system started, in whole Unix seconds; none when it cannot be read.
// Linux: the "btime" line of /proc/stat. Blocks briefly on /proc; any thread.
std::optional<std::int64_t> boot_time_secs();

// The load average over the last minute as the system reports it; none when
// the system gives no value. Any thread.
std::optional<double> load_average_1m();

}  // namespace kestu::platform
