// The user's choices: the Settings record, its strict reader, the compact view
// for the page, the pretty settings file, loading with recovery, and the check
// of a folder named in the settings.
#pragma once

#include "core/json_reader.h"
#include "core/json_writer.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::service {

namespace fs = std::filesystem;

enum class ScanMode : std::uint8_t { everything = 0, custom = 1 };

// What the scan covers: the default roots, or only the given folders.
struct ScanArea {
  ScanMode mode = ScanMode::everything;
  std::vector<std::string> folders;  // custom only: absolute folder paths

  bool operator==(const ScanArea&) const = default;
};

struct Thresholds {
  std::uint32_t staleDays = 30;
  std::uint32_t unusedAppDays = 30;
  std::uint32_t bigFileMb = 500;
  std::uint32_t bigFileDays = 90;

  bool operator==(const Thresholds&) const = default;
};

enum class Theme : std::uint8_t { system = 0, light = 1, dark = 2 };
enum class Motion : std::uint8_t { system = 0, full = 1, reduced = 2 };
enum class ReportsChoice : std::uint8_t { on = 0, off = 1 };
enum class FreeAfter : std::uint8_t { manual = 0, h24 = 1, h72 = 2, d7 = 3 };

// Members in the order of both JSON forms.
struct Settings {
  ScanArea scan;
  std::vector<std::string> exclude;  // absolute folder paths
  Thresholds thresholds;
  std::vector<std::string> rulesOff;  // rule ids
  Theme theme = Theme::system;
  Motion motion = Motion::system;
  ReportsChoice reports = ReportsChoice::on;
  bool live = true;
  FreeAfter freeAfter = FreeAfter::h24;
  bool welcomed = false;
  bool setupDone = false;
  std::optional<std::uint64_t> autoFreeSince;  // Unix ms; set by the core only
  bool launchAtLogin = true;
  bool menuBar = true;
  bool startupNoticed = false;
  std::optional<std::string> loginItemExe;
  bool updateCheck = true;
  bool updateInstall = true;

  bool operator==(const Settings&) const = default;
};

// The words of each choice, in value order.
std::string_view theme_word(Theme theme);
std::string_view motion_word(Motion motion);
std::string_view reports_word(ReportsChoice reports);  // never "not_asked"
std::string_view free_after_word(FreeAfter free_after);

// The "free after" window in milliseconds; none for manual. Pure.
std::optional<std::uint64_t> free_after_window_ms(FreeAfter free_after);

// Reads a Settings value: an object (unknown members skipped) or an array of
// the members in order (missing trailing members take their defaults); every
// absent member takes its default, thresholds member by member; the texts of
// core/json_reader.h on a mismatch ("invalid type: ..., expected struct
// Settings", "unknown variant `{}`, expected ...", "missing field `{}`", ...).
// "not_asked" reads as on. Pure.
std::expected<Settings, std::string> read_settings(const core::JsonValue& value);

// parse_json then read_settings. Pure.
std::expected<Settings, std::string> parse_settings(std::string_view text);

// Appends the compact view: no blanks, members in order, autoFreeSince and
// loginItemExe left out when absent. Pure.
void settings_to_json(const Settings& settings, std::string& out);

// The text of the settings file: the same members, two-space indentation, one
// member per line, ": " after names, no line feed at the end. Pure.
std::string settings_file_text(const Settings& settings);

// Writes the settings file: creates the folder, writes "settings.json.tmp"
// beside `path` (no flush) and renames it over `path`. The system's error text
// on failure; the temporary file may stay. Blocks on the file system; any
// thread. Callers serialise saves of one file.
std::expected<void, std::string> save_settings(const fs::path& path, const Settings& settings);

// Reads "settings.json" in the data folder: a missing or unreadable file gives
// the defaults; a file that does not read is renamed to "settings.json.bad"
// (replacing one of that name; a failed rename ignored) and gives the defaults.
// When autoFreeSince is absent it becomes `now_ms` and the file is saved at once
// (a failed save ignored). Never fails. Blocks on the file system; any thread.
Settings load_settings(const fs::path& data_dir, std::uint64_t now_ms);

// The check of a folder named in `exclude` or a custom scan: the path, spelled
// exactly as the text, when it is an absolute path other than the root that
// names a real folder (a link is not one); else "{} can't be used: pick a
// folder" (the text; also for a text holding NUL) or "{} is not a folder Kestu can use (missing or a link)"
// (the path shown as "~", "~/..." or unchanged). Reads the file system; any
// thread.
std::expected<fs::path, std::string> check_settings_folder(std::string_view text, const fs::path& home);

}  // namespace kestu::service
