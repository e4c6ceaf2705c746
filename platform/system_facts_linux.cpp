/*
 * Answers each question about the machine with one direct read of a /proc file, an os-release file
 * or a system call, at the moment of the call. Nothing is cached or shared between the functions,
 * so they can be called in any order. Failures come back as an empty optional, or as 0 for the
 * processor count, and are neither logged nor thrown by the code here. The os-release lookup is
 * split in two: one function reads the file, and the other parses text alone, so it can be used
 * without a file.
 */
#include "platform/system_facts.h"

#include <sched.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <array>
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
    // Parsing stops at the first character that is not a digit; a value too large for 64 bits sets
    // the error and gives none.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), secs);
    if (error != std::errc{} || end == rest.data()) return std::nullopt;
    return secs;
  }
  return std::nullopt;
}

std::optional<double> load_average_1m() {
  double loads[3] = {};
  // The call returns how many averages it filled in, or -1, so anything below 1 means the
  // one-minute value is absent.
  if (::getloadavg(loads, 3) < 1) return std::nullopt;
  return loads[0];
}

std::optional<std::string> processor_brand() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view rest(line);
    if (!rest.starts_with("model name")) continue;
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) continue;
    rest.remove_prefix(colon + 1);
    return std::string(rest);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> memory_bytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return std::nullopt;
  // totalram counts units of mem_unit bytes: 4194304 units of 4096 are 17179869184 bytes (16 GiB).
  // Widening before the multiplication keeps the product in 64 bits even where unsigned long has
  // 32.
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The text moves past this line before any test, so every `continue` below makes progress; a
    // last line without a newline leaves the text empty and ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // The '=' must follow the key directly, so "VERSION" does not match "VERSION_ID=12". The size
    // test comes first because it guards the index.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string_view value = line.substr(key.size() + 1);
    std::string out;
    // Two bytes are the minimum, so that a lone quote is not taken for both the opening and the
    // closing one; it falls through and is kept as it stands.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Only a backslash before one of these four characters is dropped; before any other, or at
        // the very end, it stays in the value.
        if (value[i] == '\\' && i + 1 < value.size() &&
            std::string_view("\\\"$`").find(value[i + 1]) != std::string_view::npos) {
          ++i;
        }
        out += value[i];
      }
    } else if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
      out = value.substr(1, value.size() - 2);
    } else {
      out = value;
    }
    // The first matching line decides: an empty value ends the search instead of trying a later
    // line with the same key.
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> os_product_version(const std::filesystem::path& os_release) {
  std::ifstream in(os_release, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer ends the read early, and gcount still tells how many bytes
  // arrived; without the trim the padding NULs would be parsed as text.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return os_release_value(text, "PRETTY_NAME");
}

unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 means the calling thread, so a restricted affinity mask lowers the count below the
  // machine's total.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

std::optional<std::string> file_system_type(const std::filesystem::path& path) {
  struct statfs stats {};
  if (::statfs(path.c_str(), &stats) != 0) return std::nullopt;
  struct Known {
    unsigned long magic;
    std::string_view name;
  };
  static constexpr std::array<Known, 12> kKnown = {{{0xEF53, "ext4"},
                                                    {0x9123683E, "btrfs"},
                                                    {0x58465342, "xfs"},
                                                    {0x01021994, "tmpfs"},
                                                    {0x794C7630, "overlay"},
                                                    {0x2FC12FC1, "zfs"},
                                                    {0x6969, "nfs"},
                                                    {0xFF534D42, "cifs"},
                                                    {0x65735546, "fuse"},
                                                    {0x4244, "hfs"},
                                                    {0x482B, "hfsplus"},
                                                    {0x4D44, "vfat"}}};
  // The system's field is signed, and where it has 32 bits a value such as 0x9123683E would be
  // negative; the cast makes it comparable with the table.
  const auto magic = static_cast<unsigned long>(stats.f_type);
  for (const Known& known : kKnown) {
    if (known.magic == magic) return std::string(known.name);
  }
  // An unlisted type is still reported, by number: 0xABCD gives "0xabcd". 32 characters hold any
  // 64-bit value in hex, so the conversion cannot run out of room.
  char hex[32];
  const auto [end, error] = std::to_chars(hex, hex + sizeof hex, magic, 16);
  return "0x" + std::string(hex, end);
}

std::optional<std::string> host_name_bytes() {
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size()) != 0) return std::nullopt;
  const std::string_view bytes(buffer.data(), buffer.size());
  const auto end = bytes.find('\0');
  // A name cut to fit may arrive without its NUL; it is refused rather than returned in part.
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(bytes.substr(0, end));
}

std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "other";
#endif
}

}  // namespace kestu::platform
