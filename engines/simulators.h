// What only the owning tool knows is in use: iOS simulator devices and
// runtimes (the simulator tool's JSON), the container build cache (the
// container tool's JSON lines) and Android emulator images (the emulators'
// .ini files). The tool queries run before the system engine body; the body
// builds the groups "simulators", "sim-runtimes", "docker" and
// "android-images" with what is here.
#pragma once

#include "platform/platform_word.h"

#include "engines/output.h"
#include "engines/system.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::engines {

namespace fs = std::filesystem;

// Exactly 36 bytes of "-" and hexadecimal digits (either case). Pure.
bool is_udid(std::string_view text);

// The first tool folder, in order, whose join with `name` is executable. Any thread.
std::optional<fs::path> find_tool(std::span<const fs::path> tool_dirs, std::string_view name);

// The tool's output when there is a tool, it ran within `limit_secs` and
// exited with 0; none otherwise. Blocks. Any thread.
std::optional<std::string> run_tool_output(const std::optional<fs::path>& tool, const std::vector<std::string>& args,
                                           std::uint64_t limit_secs);

// "simctl list devices -j" (20 s), "simctl runtime list -j" (20 s) and
// "docker system df --format {{json .}}" (8 s), each looked up in `tool_dirs`.
// Block. Any thread.
std::optional<std::string> run_simctl_devices(std::span<const fs::path> tool_dirs);
std::optional<std::string> run_simctl_runtimes(std::span<const fs::path> tool_dirs);
std::optional<std::string> run_docker_df(std::span<const fs::path> tool_dirs);

// "com.apple.CoreSimulator.SimRuntime.iOS-17-5" -> "iOS 17.5". Pure.
std::string runtime_label(std::string_view runtime_key);

// The home folder's "Library/Developer/CoreSimulator/Devices".
fs::path devices_folder(const fs::path& home);

// The existing real folder of every device of a devices output with a valid
// "udid", in output order; nothing when the text is not JSON. Any thread.
std::vector<fs::path> simulator_devices(std::string_view devices_json, const fs::path& home);

// The items of one tool group and the commands they run.
struct ToolGroupItems {
  std::vector<scanner::ScanSubItem> items;
  std::map<std::string, ItemCommand> commands;
};

// Devices not started for 90 days or more (1,000,000 bytes or more, never a
// booted one), and one item for all devices whose runtime is gone. Sizes come
// from `measures`. Pure but for lstat of the device folders.
ToolGroupItems simulator_items(std::string_view devices_json, const fs::path& home, std::uint64_t now,
                               const fs::path& simctl, const MeasureIndex& measures);

// Deletable runtimes not used for 90 days or never used. Pure.
ToolGroupItems runtime_items(std::string_view runtimes_json, std::uint64_t now, const fs::path& simctl);

// A "Reclaimable" value such as "1.2GB (40%)": number and unit B/kB/KB/MB/GB/TB
// of its first word; none when it does not read. Pure.
std::optional<std::uint64_t> reclaimable_bytes(std::string_view text);

// The build cache line of the container tool's output (1,000,000 bytes or more). Pure.
ToolGroupItems docker_items(std::string_view docker_lines, const fs::path& home, const fs::path& docker);

// The system images of the Android SDK that no emulator's config.ini names
// (the emulators of every folder the emulator reads its devices from:
// $ANDROID_AVD_HOME, $ANDROID_USER_HOME/avd, $ANDROID_EMULATOR_HOME/avd,
// $ANDROID_SDK_HOME/.android/avd and ~/.android/avd): on macOS ("macos") those
// of ~/Library/Android/sdk/system-images, on Linux those of each SDK folder
// the platform layer names ($ANDROID_HOME, $ANDROID_SDK_ROOT, ~/Android/Sdk),
// each images folder once. Reads the environment; any thread.
std::vector<SystemCandidate> android_image_candidates(const fs::path& home,
                                                      std::string_view platform = platform::platform_word());

}  // namespace kestu::engines
