// The application bundle this copy runs from, replacing it with a verified
// archive, and starting the program again.
//
// A bundle is a folder "<Name>.app" holding "Contents/MacOS/<executable>". An
// update archive is a .tar.gz holding exactly one top-level "<Name>.app"
// folder of the same shape. Installing extracts the archive (the bytes that
// were verified, from memory) into a fresh folder beside the bundle, swaps the
// new bundle with the old one in one rename, and removes the old tree.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http.h"

namespace kestu::updates {

namespace fs = std::filesystem;

// The bundle holding `executable`: its folder is named "MacOS", that folder's
// parent "Contents", and that one's parent ends in ".app". None otherwise
// (a program started from a build tree). Pure.
std::optional<fs::path> app_bundle_of(const fs::path& executable);

// What extraction accepts at most: a larger tree is refused before anything is
// written.
struct ArchiveLimits {
  std::uint64_t total_bytes = 1024ull * 1024 * 1024;  // 1 GiB unpacked
  std::uint64_t entries = 200'000;
};

// Checks the archive's entries, then extracts them into a new folder made with
// mkdtemp beside `bundle`, and answers that new bundle's path. Refused before
// anything is written: a second top-level entry, a top-level entry that is not
// a "*.app" folder, an absolute path, a ".." component, a link that ends
// outside the new bundle (followed through the links the archive itself makes,
// wherever they come in it, and never through the file system outside), an
// entry inside a link or named twice, a hard link, a device or pipe, more than
// `limits`; and after extraction a bundle without
// "Contents/MacOS/<executable name>" as a regular file. On failure the new
// folder is removed again; the running bundle is never touched. Blocks on the
// file system; any thread.
std::expected<fs::path, std::string> extract_update(std::string_view archive, const fs::path& bundle,
                                                    const fs::path& executable_name, ArchiveLimits limits = {});

// Puts the extracted bundle in the place of `bundle` with one exchanging
// rename, then removes the old tree (now at the extracted path) with the
// folder made for it. On failure the running bundle is left as it was and the
// extracted tree removed. Blocks on the file system; any thread.
std::expected<void, std::string> swap_in_bundle(const fs::path& extracted, const fs::path& bundle);

// The environment variables passed on to the new process, in this order.
inline constexpr std::string_view kPassedOn[] = {"KESTU_TEST", "KESTU_ROOTS", "KESTU_DATA_DIR", "KESTU_API",
                                                 "KESTU_TRACE"};

// How the new process is started: the executable itself, with "--login" when
// asked, and the environment of this process without the passed-on variables
// and without the variables named in `own` (set by this process for itself),
// followed by each passed-on variable that is set and holds valid UTF-8, in
// the order of kPassedOn ("NAME=value").
struct RelaunchCommand {
  std::vector<std::string> argv;
  std::vector<std::string> env;
};
enum class WithLogin : std::uint8_t { No, Yes };
// `environ_now` is the current environment as "NAME=value" entries. Pure.
RelaunchCommand relaunch_command(const fs::path& executable, WithLogin login,
                                 const std::vector<std::string>& environ_now, const std::vector<std::string>& own = {});

// The process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();

// Starts the new process (relaunch_command over the current environment, less
// the variables named in `own`) in a
// process group of its own with this process's standard streams, and does not
// wait for it. When it cannot be started, writes "[kestu] update: could not
// start again: " and the system's error text to standard error, tracing on or
// not. Any thread.
void update_relaunch(const fs::path& executable, WithLogin login, const std::vector<std::string>& own = {});

}  // namespace kestu::updates
