/*
 * Turns the output of simctl and docker, and the Android emulators' own files, into items and
 * candidates for cleanup. A run_ function fetches a tool's text, and the matching _items function
 * filters it and yields each item together with its command, stored under the item's id; the
 * commands are only described here, not run. simulator_items looks sizes up in an index keyed by
 * device folder, so the folders that simulator_devices lists have to be measured before it.
 * Android needs no tool: the images on disk are compared with the names found in the emulators'
 * config files. Text that doesn't parse gives an empty result or a skipped entry, not an error.
 */
#include "engines/simulators.h"

#include "platform/app_places.h"

#include "core/files.h"

#include "activity/activity.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/tools.h"
#include "engines/caches.h"
#include "engines/texts.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <set>

namespace kestu::engines {

namespace {

using nlohmann::json;

constexpr std::uint64_t simctl_limit_secs = 20;
constexpr std::uint64_t docker_limit_secs = 8;
// The limit itself counts as unused: 89 days is skipped, 90 is offered.
constexpr std::uint64_t unused_days = 90;
// An emulator's .ini files are a few lines; a bigger file counts as empty.
constexpr std::uintmax_t max_ini_bytes = 1 << 20;

// Each number is a power of ten, so "1.2GB" is 1,200,000,000 bytes. The case of a unit matters:
// both "kB" and "KB" are listed, while "gb" reads as no unit.
constexpr std::array<SizeUnit, 6> docker_units{{
    {"B", 0},
    {"kB", 3},
    {"KB", 3},
    {"MB", 6},
    {"GB", 9},
    {"TB", 12},
}};

// Unlike std::isspace, this doesn't depend on the locale and takes bytes above 127 without a cast.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text and lives only as long as that text.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The lines of a text, each without its "\n" or "\r\n" ending (an emulator
// made on Windows writes "\r\n"; the "\r" is no part of its path).
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which has to outlive them. A final "\n" adds no empty line, but
  // an empty line in between is kept: "a\n\nb" gives "a", "" and "b".
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    const bool ended = end != std::string_view::npos;
    if (!ended) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Only a "\r" right before a "\n" belongs to the line ending; one at the very end of the text
    // stays in the line.
    if (ended && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

std::optional<json> read_json(std::string_view text) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value,
  // which becomes "none" here.
  json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The member when it is a string; absent otherwise.
const std::string* string_member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  // Points into `object`, so it is valid only while that JSON value lives unchanged.
  return found->get_ptr<const std::string*>();
}

// Whole days, rounded down, between two times in seconds; 0 when `then` is not in the past. For
// example, 90 days and one hour gives 90.
std::uint32_t days_since(std::uint64_t now, std::int64_t then) {
  const auto now_signed =
      static_cast<std::int64_t>(std::min<std::uint64_t>(now, std::numeric_limits<std::int64_t>::max()));
  // `now` was capped before its cast to signed, so a huge value can't turn negative and look like
  // a time before `then`.
  if (now_signed <= then) return 0;
  const auto days = static_cast<std::uint64_t>(now_signed - then) / 86'400;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(days, std::numeric_limits<std::uint32_t>::max()));
}

// Every device of a devices output with the runtime key it is listed under.
struct Device {
  std::string runtime_key;
  // Borrowed from the parsed output, which has to outlive every Device made from it.
  const json* object;
};

// Flattens the "devices" object, runtime key to list, into one list. A key whose value is no list
// is skipped. The list entries themselves may be any JSON, so callers read them through
// string_member, which copes with a non-object.
std::vector<Device> devices_of(const json& output) {
  std::vector<Device> devices;
  if (!output.is_object()) return devices;
  const auto found = output.find("devices");
  if (found == output.end() || !found->is_object()) return devices;
  for (const auto& [key, list] : found->items()) {
    if (!list.is_array()) continue;
    for (const auto& device : list) devices.push_back({key, &device});
  }
  return devices;
}

// A small regular file's content; empty for anything else (a named pipe at
// the name is never opened for a blocking read).
std::string simulator_read_small_file(const fs::path& path) {
  return core::read_regular_file(path, max_ini_bytes, core::FollowLinks::Yes).value_or(std::string());
}

// The system images the emulators of one devices folder name in their
// config.ini, added to `in_use`.
void images_named_in(const fs::path& devices, std::set<std::string>& in_use) {
  std::error_code error;
  fs::directory_iterator it(devices, error), end;
  // A devices folder that doesn't exist sets `error` at once, so the loop is skipped and nothing
  // is added.
  for (; !error && it != end; it.increment(error)) {
    const fs::path entry = it->path();
    if (entry.extension() != ".ini") continue;
    const std::string ini = simulator_read_small_file(entry);
    fs::path folder;
    bool named = false;
    for (const auto line : lines_of(ini)) {
      // The first "path=" line wins, and the key has to start the line. The rest of the line is
      // taken as it stands, with inner and trailing blanks, since they may be part of the folder's
      // name.
      if (line.starts_with("path=")) {
        folder = fs::path(std::string(line.substr(5)));
        named = true;
        break;
      }
    }
    // Without a "path=" line the device folder is taken to sit beside the .ini: "Old.ini" leads to
    // "Old.avd".
    if (!named) folder = fs::path(entry).replace_extension("avd");
    const std::string config = simulator_read_small_file(folder / "config.ini");
    constexpr std::string_view prefix = "image.sysdir.";
    for (const auto line : lines_of(config)) {
      if (!line.starts_with(prefix)) continue;
      // The search starts behind the prefix, so the number and blanks before "=" don't matter.
      // "image.sysdir.1 = system-images/android-34/google_apis/x86_64/ " ends up as
      // "system-images/android-34/google_apis/x86_64".
      const auto equals = line.find('=', prefix.size());
      if (equals == std::string_view::npos) continue;
      std::string_view value = trim(line.substr(equals + 1));
      while (!value.empty() && value.back() == '/') value.remove_suffix(1);
      // Has to be spelled exactly like the key that android_image_candidates builds, hence the
      // trimming and the removal of trailing slashes above. A name that kept its slash would match
      // no image, and an image in use would be offered.
      in_use.emplace(value);
    }
  }
}

// The system images the emulators name in their config.ini, in every folder
// the emulator reads its devices from.
std::set<std::string> images_in_use(const fs::path& home) {
  std::set<std::string> in_use;
  for (const auto& devices : platform::android_avd_folders(home)) images_named_in(devices, in_use);
  return in_use;
}

}  // namespace

// The ids end up as a folder name and as a command argument. Allowing only hexadecimal digits and
// "-" keeps "/" and "." out, so a joined path stays directly below the Devices folder.
bool is_udid(std::string_view text) {
  return text.size() == 36 && std::all_of(text.begin(), text.end(), [](char c) {
           return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::optional<fs::path> find_tool(std::span<const fs::path> tool_dirs, std::string_view name) {
  for (const auto& folder : tool_dirs) {
    fs::path tool = folder / name;
    if (core::is_executable(tool)) return tool;
  }
  return std::nullopt;
}

std::optional<std::string> run_tool_output(const std::optional<fs::path>& tool, const std::vector<std::string>& args,
                                           std::uint64_t limit_secs) {
  // Lets the run_ functions hand over find_tool's result without a check of their own.
  if (!tool) return std::nullopt;
  std::vector<std::string> argv{tool->string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = core::run_tool(argv, limit_secs);
  // Output printed before a failing exit is dropped too, so a partial listing is not taken for a
  // full one.
  if (!result || result->code != 0) return std::nullopt;
  return std::move(result->output);
}

std::optional<std::string> run_simctl_devices(std::span<const fs::path> tool_dirs) {
  return run_tool_output(find_tool(tool_dirs, "simctl"), {"list", "devices", "-j"}, simctl_limit_secs);
}

std::optional<std::string> run_simctl_runtimes(std::span<const fs::path> tool_dirs) {
  return run_tool_output(find_tool(tool_dirs, "simctl"), {"runtime", "list", "-j"}, simctl_limit_secs);
}

std::optional<std::string> run_docker_df(std::span<const fs::path> tool_dirs) {
  // The format makes docker print one JSON object per line, which is the form docker_items reads.
  return run_tool_output(find_tool(tool_dirs, "docker"), {"system", "df", "--format", "{{json .}}"}, docker_limit_secs);
}

// Keeps what follows the last dot, then turns the first "-" into a blank and later ones into dots:
// "iOS-17-5" becomes "iOS 17.5". A key without a dot is used whole, and one that ends in a dot
// gives an empty label.
std::string runtime_label(std::string_view runtime_key) {
  const auto dot = runtime_key.rfind('.');
  std::string label(dot == std::string_view::npos ? runtime_key : runtime_key.substr(dot + 1));
  bool first = true;
  for (char& c : label) {
    if (c != '-') continue;
    c = first ? ' ' : '.';
    first = false;
  }
  return label;
}

fs::path devices_folder(const fs::path& home) { return home / "Library/Developer/CoreSimulator/Devices"; }

std::vector<fs::path> simulator_devices(std::string_view devices_json, const fs::path& home) {
  std::vector<fs::path> folders;
  const auto output = read_json(devices_json);
  if (!output) return folders;
  for (const auto& device : devices_of(*output)) {
    const std::string* udid = string_member(*device.object, "udid");
    if (!udid || !is_udid(*udid)) continue;
    // A listed device whose folder is missing, or is a plain file, gives no path and is left out.
    if (auto folder = join_real_dirs(home, "Library/Developer/CoreSimulator/Devices/" + *udid))
      folders.push_back(std::move(*folder));
  }
  return folders;
}

// The order of the checks decides where a device goes: a bad id or a booted device drops out
// first, an unavailable one is only counted, and the rest need a known last start, enough age and
// enough size to get an item of their own.
ToolGroupItems simulator_items(std::string_view devices_json, const fs::path& home, std::uint64_t now,
                               const fs::path& simctl, const MeasureIndex& measures) {
  ToolGroupItems out;
  const auto output = read_json(devices_json);
  if (!output) return out;
  std::uint64_t orphans = 0;
  std::uint64_t orphan_bytes = 0;
  for (const auto& device : devices_of(*output)) {
    const json& object = *device.object;
    const std::string* udid = string_member(object, "udid");
    if (!udid || !is_udid(*udid)) continue;
    if (const auto* state = string_member(object, "state"); state && *state == "Booted") continue;
    const fs::path folder = devices_folder(home) / *udid;
    std::uint64_t size = 0;
    // A device that was not measured keeps size 0. It then falls under the minimum for an item of
    // its own, but as an orphan it still counts.
    if (const auto found = measures.find(folder); found != measures.end()) size = freed_bytes(found->second);
    const auto available = object.find("isAvailable");
    // Only an explicit false makes an orphan; a missing or non-boolean "isAvailable" is treated as
    // available.
    if (available != object.end() && available->is_boolean() && !available->get<bool>()) {
      ++orphans;
      orphan_bytes = add_bytes(orphan_bytes, size);
      continue;
    }
    const std::string* booted = string_member(object, "lastBootedAt");
    // The value is in seconds, as days_since expects, and stands for the start of the day: the
    // time of day in the text is ignored.
    const auto booted_at = booted ? activity::parse_ymd_days(*booted) : std::nullopt;
    // Without a readable last start there is no age to judge by, so the device isn't offered.
    if (!booted_at) continue;
    const std::uint32_t days = days_since(now, *booted_at);
    if (size < min_group_bytes || days < unused_days) continue;
    const std::string* name = string_member(object, "name");
    scanner::ScanSubItem item;
    item.id = "cmd:simctl-delete:" + *udid;
    item.path = fmt::format("{} \u00b7 {}", name ? *name : std::string("Simulator"), runtime_label(device.runtime_key));
    item.reasons = {fmt::format("Last started {}", age_text(days)), "Its installed apps and their data go too",
                    "Runs simctl delete", "Can't be undone from History"};
    item.bytes = size;
    item.risk = rules::Risk::YourCall;
    // Has to come before the item is moved into the list, because the move may leave its id empty.
    out.commands.insert_or_assign(item.id, ItemCommand{folder, {simctl.string(), "delete", *udid}});
    out.items.push_back(std::move(item));
  }
  // All orphans share one item because "delete unavailable" names no device and takes them all in
  // one run. There is no minimum size here: one orphan of 0 bytes is enough.
  if (orphans >= 1) {
    scanner::ScanSubItem item;
    item.id = "cmd:simctl-delete-unavailable";
    item.path = fmt::format("{} simulators whose runtime is gone", orphans);
    item.reasons = {"Can't start anymore: their iOS version was removed", "Runs simctl delete unavailable",
                    "Can't be undone from History"};
    item.bytes = orphan_bytes;
    item.risk = rules::Risk::YourCall;
    out.commands.insert_or_assign(item.id,
                                  ItemCommand{devices_folder(home), {simctl.string(), "delete", "unavailable"}});
    out.items.push_back(std::move(item));
  }
  return out;
}

// The id comes from the entry's own "identifier", not from the key it is listed under. Unlike
// devices, runtimes have no minimum size.
ToolGroupItems runtime_items(std::string_view runtimes_json, std::uint64_t now, const fs::path& simctl) {
  ToolGroupItems out;
  const auto output = read_json(runtimes_json);
  if (!output || !output->is_object()) return out;
  for (const auto& [key, runtime] : output->items()) {
    const std::string* identifier = string_member(runtime, "identifier");
    if (!identifier || !is_udid(*identifier)) continue;
    const auto deletable = runtime.find("deletable");
    // Only a real boolean true passes; a text such as "yes" is skipped.
    if (deletable == runtime.end() || !deletable->is_boolean() || !deletable->get<bool>()) continue;
    // Stays in place when "lastUsedAt" is missing or doesn't read as a date. A date that does read
    // either replaces it or, below 90 days, skips the runtime.
    std::string first_reason = "Never used";
    if (const std::string* used = string_member(runtime, "lastUsedAt")) {
      if (const auto used_at = activity::parse_ymd_days(*used)) {
        const std::uint32_t days = days_since(now, *used_at);
        if (days < unused_days) continue;
        first_reason = fmt::format("Last used {}", age_text(days));
      }
    }
    // Stays 0 when "sizeBytes" is missing, negative or not a whole number. The runtime is still
    // offered then, with no size to show.
    std::uint64_t size = 0;
    if (const auto bytes = runtime.find("sizeBytes"); bytes != runtime.end()) {
      if (bytes->is_number_unsigned())
        size = bytes->get<std::uint64_t>();
      else if (bytes->is_number_integer() && bytes->get<std::int64_t>() >= 0)
        size = static_cast<std::uint64_t>(bytes->get<std::int64_t>());
    }
    // Only the last part counts: "com.apple.platform.watchsimulator" becomes "watchsimulator", and
    // an identifier without a dot is used whole. The start value serves runtimes that name no
    // platform.
    std::string platform_id = "iphonesimulator";
    if (const std::string* platform = string_member(runtime, "platformIdentifier")) {
      const auto dot = platform->rfind('.');
      platform_id = dot == std::string::npos ? *platform : platform->substr(dot + 1);
    }
    // An identifier that isn't listed falls through to "iOS".
    const char* platform_word = platform_id == "xrsimulator"        ? "visionOS"
                                : platform_id == "watchsimulator"   ? "watchOS"
                                : platform_id == "appletvsimulator" ? "tvOS"
                                                                    : "iOS";
    const std::string* version = string_member(runtime, "version");
    scanner::ScanSubItem item;
    item.id = "cmd:simctl-runtime:" + *identifier;
    item.path = fmt::format("{} {} simulator runtime", platform_word, version ? *version : std::string("?"));
    item.reasons = {first_reason, "Xcode \u203a Settings \u203a Components downloads it again",
                    "Runs simctl runtime delete", "Can't be undone from History"};
    item.bytes = size;
    item.risk = rules::Risk::YourCall;
    // Every runtime's command carries the same shared folder; only the identifier in the arguments
    // tells them apart.
    out.commands.insert_or_assign(item.id, ItemCommand{"/Library/Developer/CoreSimulator/Volumes",
                                                       {simctl.string(), "runtime", "delete", *identifier}});
    out.items.push_back(std::move(item));
  }
  return out;
}

// Reads only the first word, so "1.2GB (40%)" is cut to "1.2GB". "3 GB" is cut to "3", which has
// no unit and gives none.
std::optional<std::uint64_t> reclaimable_bytes(std::string_view text) {
  text = trim(text);
  std::size_t end = 0;
  while (end < text.size() && !is_space(text[end])) ++end;
  if (end == 0) return std::nullopt;
  return size_word_bytes(text.substr(0, end), docker_units, false);
}

ToolGroupItems docker_items(std::string_view docker_lines, const fs::path& home, const fs::path& docker) {
  ToolGroupItems out;
  for (const auto line : lines_of(docker_lines)) {
    // Each line is parsed alone, so a line that isn't JSON costs only itself.
    const auto value = read_json(line);
    if (!value) continue;
    const std::string* type = string_member(*value, "Type");
    const std::string* reclaimable = string_member(*value, "Reclaimable");
    if (!type || *type != "Build Cache" || !reclaimable) continue;
    const auto bytes = reclaimable_bytes(*reclaimable);
    // "999kB" is 999,000 bytes and falls just under the minimum of 1,000,000.
    if (!bytes || *bytes < min_group_bytes) continue;
    scanner::ScanSubItem item;
    item.id = "cmd:docker-builder-prune";
    item.path = "Docker build cache";
    item.reasons = {"Intermediate build layers older than 14 days", "Rebuilt on the next docker build",
                    "Runs docker builder prune", "Can't be undone from History"};
    item.bytes = *bytes;
    item.risk = rules::Risk::YourCall;
    // "--force" keeps docker from asking for confirmation. 336 hours are the 14 days that the
    // first reason names, so the two have to change together.
    out.commands.insert_or_assign(
        item.id,
        ItemCommand{home / ".docker", {docker.string(), "builder", "prune", "--force", "--filter", "until=336h"}});
    out.items.push_back(std::move(item));
    // One build cache, one item: a second line would repeat the same id.
    break;
  }
  return out;
}

namespace {

// The SDKs' images folders that exist as real folders, each once.
std::vector<fs::path> android_image_folders(const fs::path& home, std::string_view platform) {
  std::vector<fs::path> folders;
  if (platform == "macos") {
    if (auto images = join_real_dirs(home, "Library/Android/sdk/system-images")) folders.push_back(std::move(*images));
    return folders;
  }
  // Several variables may name the same SDK, so the resolved folders already taken are remembered.
  std::set<fs::path> seen;
  for (const auto& sdk : platform::android_sdk_folders(home)) {
    std::optional<fs::path> images;
    // For an SDK below the home, every step down from the home goes through join_real_dirs. For
    // one elsewhere only "system-images" does: fs::is_directory follows links, so the SDK folder
    // itself may be one.
    if (core::path_starts_with(sdk, home)) {
      images = join_real_dirs(home, sdk.lexically_relative(home) / "system-images");
    } else {
      std::error_code error;
      if (fs::is_directory(sdk, error)) images = join_real_dirs(sdk, "system-images");
    }
    if (!images) continue;
    std::error_code error;
    // Links are resolved only to spot duplicates; the list keeps the path as it was found. A
    // folder that can't be resolved is left out.
    const fs::path real = fs::canonical(*images, error);
    if (error || !seen.insert(real).second) continue;
    folders.push_back(std::move(*images));
  }
  return folders;
}

}  // namespace

std::vector<SystemCandidate> android_image_candidates(const fs::path& home, std::string_view platform) {
  std::vector<SystemCandidate> candidates;
  const auto image_folders = android_image_folders(home, platform);
  // Without images there is nothing to compare, so the emulators' files aren't read.
  if (image_folders.empty()) return candidates;
  const auto in_use = images_in_use(home);
  // An image lies three folders deep, as in "android-34/google_apis/x86_64"; only that last folder
  // becomes a candidate.
  for (const auto& images : image_folders) {
    for (const auto& api : subfolders(images)) {
      for (const auto& tag : subfolders(api)) {
        for (const auto& abi : subfolders(tag)) {
          // Starts with "system-images/" wherever the SDK lies, because the config files name
          // images relative to the SDK: "system-images/android-34/google_apis/x86_64".
          const std::string key = "system-images/" + api.filename().native() + "/" + tag.filename().native() + "/" +
                                  abi.filename().native();
          if (in_use.contains(key)) continue;
          SystemCandidate candidate;
          candidate.group_id = "android-images";
          candidate.group_name = "Unused emulator images";
          candidate.tool = "Android";
          candidate.path = abi;
          // The second reason depends on the whole set: it is empty when no emulator's config
          // names an image.
          candidate.reasons = {"Emulator system image",
                               in_use.empty() ? "You have no emulators" : "No emulator uses it",
                               "SDK Manager downloads it again"};
          candidate.measure = true;
          candidate.risk = rules::Risk::Safe;
          candidate.engine = scanner::Engine::system;
          candidates.push_back(std::move(candidate));
        }
      }
    }
  }
  return candidates;
}

}  // namespace kestu::engines
