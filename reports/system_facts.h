// The machine facts of a report: each reading reduced to a coarse, fixed form
// (a word, a rounded number, a checked identifier); a reading without the
// expected form is dropped rather than sent. The readings come from a
// provider, so the classifiers are pure and tests give their own readings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "reports/report.h"
#include "service/disk_info.h"

namespace kestu::reports {

// Where the raw readings come from.
struct FactsProvider {
  std::function<std::optional<std::string>()> processor_brand;
  std::function<std::optional<std::string>()> model;       // hardware model identifier
  std::function<std::optional<std::string>()> os_version;  // the product version text
  std::function<std::optional<std::uint64_t>()> memory_bytes;
  std::function<unsigned()> processors;  // available to this process; 0 when unknown
  std::function<service::DiskInfo()> disk;
  std::function<std::optional<std::string>(const std::filesystem::path&)> file_system;  // type name
  std::function<std::optional<std::string>()> host_name;                                // bytes up to the NUL

  // This system's readings (platform/system_facts.h, the boot volume's facts);
  // this build knows no hardware model.
  static FactsProvider system();
};

// "Apple M" with one or two digits and nothing, " Pro", " Max" or " Ultra"
// after them stays whole; else "Intel" for a brand beginning with "Intel";
// else "Other". White space around the brand is removed first. Pure.
std::string chip_of(std::string_view brand);

// The model kept whole when it is 3 to 16 ASCII letters, one or two digits,
// ",", one or two digits; else none. Pure.
std::optional<std::string> model_of(std::string_view text);

// The version kept when it is one to three dot-separated parts of one to three
// ASCII digits each; else none. Pure.
std::optional<std::string> os_version_of(std::string_view text);

// A distribution's name and version as os-release's PRETTY_NAME gives it
// ("Debian GNU/Linux 12 (bookworm)"), white space around it removed: kept
// when it is 1 to 64 characters of ASCII letters, digits, blanks and
// ". - _ + ( ) ,", with "/" only between two letters; else none. Pure.
std::optional<std::string> distribution_name_of(std::string_view text);

// The operating-system version a report and feedback carry for the system
// word `os`: the distribution's name on "linux" (distribution_name_of), the
// product version elsewhere (os_version_of). Pure.
std::optional<std::string> os_version_for(std::string_view os, std::string_view text);

// Installed memory in GiB rounded half away from zero, within 1..4096; 1 when
// unknown. Pure.
std::uint32_t memory_gb_of(std::optional<std::uint64_t> bytes);

// Processors within 1..512 (0, unknown, counts as 1). Pure.
std::uint32_t cores_of(unsigned processors);

// "apfs" or "hfs" for those type names, else "other". Pure.
std::string fs_of(const std::optional<std::string>& type_name);

// The host name from its raw bytes: invalid UTF-8 replaced, every trailing
// ".local" removed, "-" turned into blanks, white space trimmed; none when
// nothing is left. Pure.
std::optional<std::string> host_name_of(std::string_view bytes);

// The computer's name as a report carries it: control characters and "/",
// "\", "~" and '"' removed, at most 255 characters, white space trimmed; none
// when nothing is left. Pure.
std::optional<std::string> computer_name_of(const std::optional<std::string>& host_name);

// The whole facts record, `fs` from the volume holding `home`. Never fails;
// blocks for a few system calls. Any thread.
MachineFacts system_facts(const std::filesystem::path& home, const FactsProvider& provider);

// The operating-system word of this build ("linux"). Pure.
std::string_view os_word();

}  // namespace kestu::reports
