// Changing the settings from the page, and keeping the login item in line
// with them.
//
// change_settings checks and normalises the new record, saves it, makes it the
// service's settings, publishes it, and then reacts to what changed: a scan
// when the scan area changed, a merge when only the thresholds changed, live
// watching on or off, freeing the cleans the user agreed to free at once, the
// login item and the reports state. Changes run one at a time, so the file
// and the service's settings always end up holding the same record.
#pragma once

#include "service/service.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace kestu::service {

// What a saved change sets off beyond the settings themselves; the real ones
// come from settings_reactions(), tests record the calls instead.
struct SettingsReactions {
  std::function<void(ScanService&)> drop_reviewed_plans;
  std::function<void(ScanService&, bool on)> set_live_watch;
  // Starts a scan of the whole (new) area with the attached channel and the
  // trigger area_changed.
  std::function<void(ScanService&)> start_area_scan;
  // Starts the results merge on a thread of its own; nothing waits for it.
  std::function<void(ScanService&)> start_merge;
  // Starts the report of this run's last finished scan.
  std::function<void(ScanService&)> spawn_report;
};

// The reactions of the running program: drop the reviewed plans, switch the
// live watcher, start an area scan or a merge, start the report. Any thread.
SettingsReactions settings_reactions();

// Where the running copy of the program lives, for the login item.
struct ProgramPlace {
  // This copy's executable in canonical form, or why it is unknown.
  std::function<std::expected<fs::path, std::string>()> exe;
  // Whether a copy there stays put (not a mounted image or a temporary copy).
  std::function<bool(const fs::path&)> is_stable;

  // The AppImage this copy was started from ($APPIMAGE), else /proc/self/exe,
  // made canonical; and core::is_stable_location.
  static ProgramPlace system();
};

// The settings record as the page may save it: thresholds clamped, excluded
// and custom folders checked and repeats dropped (first kept; the home folder
// may not be excluded), rules turned off cut to known ids sorted once each,
// the login item off without the menu-bar item. `known_rules` are the ids of
// the rule list. A message for the user when a folder fails. Pure but for the
// folder checks, which read the file system.
std::expected<Settings, std::string> normalise_settings(Settings next, const fs::path& home,
                                                        std::span<const std::string> known_rules);

// The whole change; `free_now` are apply ids the user agreed to free at once.
// Returns a message for the user when the checks or the save fail (then
// nothing changed); once saved, later failures are only traced. Raises
// BUSY_OPERATIONS for its duration. Blocks on the file system; one change at a
// time (others wait). Blocking pool, never the IPC thread.
std::expected<void, std::string> change_settings(ScanService& svc, Settings next,
                                                 std::span<const std::uint64_t> free_now,
                                                 const SettingsReactions& reactions, const ProgramPlace& place);

// Whether the sync asks the desktop about tray icons, or, at a login start
// (while the desktop may still be starting its panel), takes them as shown
// for a login item that is there: that item stays. Where there is none, a
// login start asks too, so it writes none on a desktop without tray icons.
enum class DesktopTray : std::uint8_t { ask, at_login };

// Whether the sync asks the desktop: always with `ask`; at a login start only
// when no login item of ours is there. Pure.
bool login_item_needs_tray_check(DesktopTray tray, bool item_present);

// Makes the login item agree with `launchAtLogin` and `menuBar`, corrects
// those two members and `loginItemExe` (saving the file when they changed),
// stores the found LoginItemInfo and calls notify_refresh. The program opens
// at login as a tray icon only: where the desktop shows no tray icons
// (`desktop_shows_tray`), no login item is kept, as with the menu-bar item
// off, but `launchAtLogin` stays as chosen, so that a desktop that shows them
// again gets the item back at the next sync. Nothing changes when this copy's
// path is unknown. Blocks on the file system (and, with `ask`, briefly on the
// session bus); any thread.
void sync_login_item(ScanService& svc, const ProgramPlace& place, DesktopTray tray = DesktopTray::ask);

}  // namespace kestu::service
