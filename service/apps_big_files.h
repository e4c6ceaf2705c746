// The last engines of a scan, driven from the service because they depend on
// what the others found: big files nobody opened for a long time, and
// applications with their leftovers. Then two passes over all findings: icons
// of known developer applications, and the removal of what lies in excluded
// folders.
#pragma once

#include "engines/app_images.h"
#include "engines/apps.h"
#include "engines/files.h"
#include "engines/projects_context.h"
#include "scanner/items.h"
#include "scanner/token.h"
#include "service/service.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::service {

struct BigFileKindRow {
  std::string_view kind;
  std::string_view label;
  std::array<std::string_view, 10> extensions;  // lower case, without the dot; unused places empty
};

// The kinds of big files by extension; "other" takes every other extension.
inline constexpr std::array<BigFileKindRow, 4> BIG_FILE_KINDS{{
    {"videos", "Videos", {"mov", "mp4", "m4v", "mkv", "avi", "mts", "webm"}},
    {"disk-images", "Disk images", {"dmg", "iso", "img", "xip", "vdi", "vhd", "ipsw", "vmdk", "vhdx", "qcow2"}},
    {"archives", "Archives", {"zip", "tar", "tgz", "rar", "bz2", "zst", "gz", "7z", "xz"}},
    {"other", "Other big files", {}},
}};

// The kind of a file by the text after the last dot of its name (not a
// leading dot), compared in ASCII lower case; "other" without one, or when it
// is not text. Pure.
const BigFileKindRow& big_file_kind(const fs::path& file);

// What the big-file step needs besides the candidates.
struct BigFileRules {
  std::uint64_t threshold_bytes = 0;  // bigFileMb x 1,000,000
  std::uint32_t days = 0;             // bigFileDays
  std::int64_t now = 0;               // Unix seconds
  fs::path home;                      // for the shown paths
  // Never a big file: the AppImages that are installed applications.
  engines::InstalledAppImages installed{};
};

// The big-file groups, largest first: candidates of at least the threshold,
// each path once, under none of `offered` (whole components), none of
// `rules.installed`, not used (or,
// without a last-used date, not changed) for at least `days`; one group per
// kind. `last_used` is asked, on at most 8 threads at once, for every kept
// candidate before any group is made. Blocks until those lookups are done;
// any thread.
std::vector<scanner::ScanItem> big_file_groups(
    std::span<const engines::BigFileCandidate> candidates, std::span<const fs::path> offered, const BigFileRules& rules,
    const std::function<std::optional<std::int64_t>(const fs::path&)>& last_used);

// One finding per kind of the table, largest first. Pure.
std::vector<scanner::ScanItem> big_file_items(engines::BigFileTable table, const BigFileRules& rules);

// The big-file step's rules: the thresholds given, now from the service's
// clock, the service's home folder and its installed AppImages. Reads the
// desktop entries; any thread.
BigFileRules big_file_rules(ScanService& svc, const Thresholds& thresholds);

// The desktop's places for the service's home folder. A test's own roots
// (`roots_override`) get a test home, where only its own entries count: the
// system's data and settings folders are left out. Reads the environment; any
// thread.
platform::DesktopPlaces desktop_places(ScanService& svc);

// The AppImages that are installed applications in the service's desktop
// places (`engines::installed_app_images`). Reads the entries; any thread.
engines::InstalledAppImages installed_app_images(ScanService& svc);

// The ids of every sub-item of the findings, as paths, in order.
std::vector<fs::path> offered_paths(std::span<const scanner::ScanItem> items);

// A test of whether any of `paths` lies under the path it is given (whole
// components); false for every path when the list is empty.
std::function<bool(const fs::path&)> inside_any(std::vector<fs::path> paths);

// The applications engine's groups and quit-first table, the engine told
// what `so_far` already offers and what runs now. What the engine frees off
// its path goes to `frees`, which the caller waits on once its results are
// out; without one, it is freed before this returns. Blocks on the engine and
// its tools; any thread.
engines::AppsOutput app_groups(ScanService& svc, std::span<const scanner::ScanItem> so_far,
                               std::uint32_t unused_app_days, std::int64_t now, scanner::ScanToken& token,
                               engines::LaterFrees* frees = nullptr);

// Appends the big-file groups (from the service's big-file candidates and the
// settings' thresholds), then the application groups (the applications engine
// told what is already offered and what runs now), and replaces the service's
// quit-first table unless the token was cancelled. `frees` as for app_groups.
// Blocks on the engines and their tools; the scan thread.
void apps_and_big_files(ScanService& svc, std::vector<scanner::ScanItem>& items, scanner::ScanToken& token,
                        engines::LaterFrees* frees = nullptr);

// The bundle whose icon findings of a stack get, by the finding's first stack
// name (exact); none for other names. Pure.
std::optional<std::string_view> developer_app_icon(std::string_view stack);

// Gives every finding that is not a project's, has no icon and has stacks the
// icon of its first stack's developer application, when `is_folder` holds for
// that bundle. Reads the file system through `is_folder` only; any thread.
void developer_app_icons(std::vector<scanner::ScanItem>& items, const std::function<bool(const fs::path&)>& is_folder);
void developer_app_icons(std::vector<scanner::ScanItem>& items);

// Removes, in place, findings whose id lies under an excluded folder, the
// sub-items that do, and findings left with no sub-item; a finding that lost
// sub-items is resized to its remaining ones (those not protected, or all when
// every one is) and, when named by its first item, names the first one left.
// Nothing changes without an excluded folder. Pure.
void drop_excluded_findings(std::span<const fs::path> excluded, std::vector<scanner::ScanItem>& items);
// The same with the settings' excluded folders (taken under the settings lock).
void drop_excluded_findings(ScanService& svc, std::vector<scanner::ScanItem>& items);

// Sum of the findings' bytes / 10^9, for trace lines. Pure.
double gigabytes(std::span<const scanner::ScanItem> items);

}  // namespace kestu::service
