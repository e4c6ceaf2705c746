// Facts of the running system by name: when it started, how busy it is, and
// what kind of machine it is (processor, memory, volume type, host name).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestu::platform {

// When the system started, in whole Unix seconds; none when it cannot be read.
// Linux: the "btime" line of /proc/stat. Blocks briefly on /proc; any thread.
std::optional<std::int64_t> boot_time_secs();

// The load average over the last minute as the system reports it; none when
// the system gives no value. Any thread.
std::optional<double> load_average_1m();

// The processor's brand text; none when it cannot be read. Linux: the first
// "model name" line of /proc/cpuinfo. Blocks briefly on /proc; any thread.
std::optional<std::string> processor_brand();

// The installed memory in bytes; none when it cannot be read. Linux: sysinfo.
// Any thread.
std::optional<std::uint64_t> memory_bytes();

// The operating system's name and version as the system shows it; none when
// there is none. Linux: PRETTY_NAME of the os-release file at `os_release`
// ("Debian GNU/Linux 12 (bookworm)"), its quotes and escapes undone. Blocks
// briefly; any thread.
std::optional<std::string> os_product_version(const std::filesystem::path& os_release = "/etc/os-release");

// The value of `key` in os-release text: the first "KEY=value" line, the value
// unquoted (double quotes with "\\", "\"", "\$" and "\`" undone, or single
// quotes); none when the key is missing or empty. Pure.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

// The logical processors this process may run on; 0 when unknown. Linux:
// sched_getaffinity. Any thread.
unsigned available_processors();

// The type name of the file system that holds `path` ("ext4", "btrfs", "hfs",
// ...); none when the call fails. Linux: statfs. Blocks on the file system;
// any thread.
std::optional<std::string> file_system_type(const std::filesystem::path& path);

// The host name's bytes up to its terminating NUL; none when the call fails or
// the name has no NUL within 256 bytes. Any thread.
std::optional<std::string> host_name_bytes();

// The processor architecture this program was built for ("x86_64",
// "aarch64"). Pure.
std::string_view build_arch();

}  // namespace kestu::platform
