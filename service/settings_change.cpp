/*
 * Applies a changed settings record to the running service and keeps the login item in step with
 * it. A change is cleaned up, saved, put in memory and published, in that order, and then the
 * parts that differ from the old record set off their reactions. The login item is synced by
 * comparing what the system holds with the user's choice and the recorded program path, and the
 * outcome may be written back to the settings. Both public entry points hold the same lock
 * throughout; the unlocked helper lets a change run a sync while it already holds that lock.
 */
#include "service/settings_change.h"

#include "apply/auto_free.h"
#include "apply/free.h"
#include "core/install_location.h"
#include "core/paths.h"
#include "core/trace.h"
#include "service/lifecycle.h"
#include "service/status.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

namespace kestu::service {

namespace {

// One change (or login-item sync) at a time: each saves the file and then
// replaces the settings, and two of them interleaved could leave the file and
// the service holding different records.
std::mutex& change_lock() {
  // Built on first use, which the language makes thread-safe. The mutex is not recursive, so a
  // reaction that runs on the calling thread must not call change_settings or sync_login_item.
  static std::mutex lock;
  return lock;
}

// Callers name T, so plain literals convert to it; std::clamp alone would refuse a mix of int and
// uint32_t.
template <class T>
T clamp_to(T value, T low, T high) {
  return std::clamp(value, low, high);
}

// Checks each folder text, drops repeats (first kept) and, when asked, refuses
// a folder that holds the home folder.
enum class HomeFolder : std::uint8_t { refused, allowed };
std::expected<std::vector<std::string>, std::string> check_folders(const std::vector<std::string>& texts,
                                                                   const fs::path& home, HomeFolder home_rule) {
  std::vector<std::string> kept;
  std::vector<fs::path> seen;
  for (const auto& text : texts) {
    // The first folder that fails the check fails the whole list, so the caller gets an error and
    // not a shortened list.
    auto folder = check_settings_folder(text, home);
    if (!folder) return std::unexpected(folder.error());
    // Asks whether home lies in the folder, not the reverse: with the home /home/u, both /home/u
    // and /home are refused, while /home/u/a passes.
    if (home_rule == HomeFolder::refused && core::path_starts_with(home, *folder)) {
      return std::unexpected(std::string("That would exclude your whole home folder. Use Custom scan instead."));
    }
    // Repeats are judged as paths, but the list keeps the text of the first one as it was given.
    const bool repeat = std::ranges::any_of(seen, [&](const fs::path& p) { return core::path_equal(p, *folder); });
    if (repeat) continue;
    seen.push_back(*folder);
    kept.push_back(text);
  }
  return kept;
}

std::string_view state_debug_name(LoginItemState state) {
  switch (state) {
    case LoginItemState::on:
      return "On";
    case LoginItemState::off:
      return "Off";
    case LoginItemState::needs_move:
      return "NeedsMove";
    case LoginItemState::removed_outside:
      return "RemovedOutside";
    case LoginItemState::stand_in:
      return "StandIn";
    case LoginItemState::unavailable:
      return "Unavailable";
    case LoginItemState::error:
      return "Error";
  }
  return "Off";
}

std::string login_info_debug(const LoginItemInfo& info) {
  // Doubled braces print as single ones: "LoginItemInfo { state: On, message: None }".
  return fmt::format("LoginItemInfo {{ state: {}, message: {} }}", state_debug_name(info.state),
                     info.message ? fmt::format("Some(\"{}\")", *info.message) : std::string("None"));
}

// The text form of a path; none when it is not valid text.
std::optional<std::string> path_as_text(const fs::path& path) {
  const std::string& bytes = path.native();
  // A path that path_text would alter can't be recorded faithfully, so none is given.
  if (core::path_text(path) != bytes) return std::nullopt;
  return bytes;
}

// The info goes to the service's login item state; the other two members go back into the settings
// if they differ from what is there.
struct LoginDecision {
  LoginItemInfo info;
  bool launch_at_login = false;
  std::optional<std::string> exe;
};

// Chooses and carries out the step for the login item. A recorded path means that an item was in
// place at an earlier sync, which is how an item removed by someone else is told from one not yet
// written.
LoginDecision decide_login_item(LoginItemBackend& backend, const LoginItemFound& found, bool wanted,
                                const std::optional<std::string>& recorded, const fs::path& exe, bool stable) {
  auto written = [&](LoginItemInfo info, std::optional<std::string> text) {
    return LoginDecision{std::move(info), true, std::move(text)};
  };
  auto write_exe = [&]() -> LoginDecision {
    if (auto done = backend.write(exe); !done) {
      // The choice stays on and the record stays as it was, so a later sync can try the write
      // again.
      return LoginDecision{{LoginItemState::error, login_item_add_message(done.error())}, true, recorded};
    }
    return written({LoginItemState::on, std::nullopt}, path_as_text(exe));
  };

  switch (found.kind) {
    case LoginItemFound::Kind::foreign:
      // An item of foreign kind is neither overwritten nor removed; only an error is shown.
      return {{LoginItemState::error, login_item_foreign_message(backend.places())}, wanted, recorded};
    case LoginItemFound::Kind::absent:
      if (!wanted) return {{LoginItemState::off, std::nullopt}, false, std::nullopt};
      // This test must come before the write. Otherwise each sync would put back an item that had
      // been taken away outside the program; instead the choice is turned off.
      if (recorded) return {{LoginItemState::removed_outside, std::nullopt}, false, std::nullopt};
      // Nothing is written for a copy in a passing place, but the choice stays on and no path is
      // recorded, so a sync from a stable place can write the item.
      if (!stable) return {{LoginItemState::needs_move, std::nullopt}, true, std::nullopt};
      return write_exe();
    case LoginItemFound::Kind::present:
      if (!wanted) {
        if (auto done = backend.remove(); !done) {
          return {{LoginItemState::error, login_item_remove_message(backend.places(), done.error())}, false, recorded};
        }
        return {{LoginItemState::off, std::nullopt}, false, std::nullopt};
      }
      // The item is kept if it already starts this copy, or if this copy is not in a stable place
      // and so must not take over. With an item for /opt/a/kestu and a stable copy running from
      // /opt/b/kestu, the item is rewritten.
      if (found.exe.native() == exe.native() || core::path_equal(found.exe, exe) || !stable) {
        return written({LoginItemState::on, std::nullopt}, path_as_text(found.exe));
      }
      return write_exe();
  }
  return {{LoginItemState::off, std::nullopt}, false, std::nullopt};
}

}  // namespace

bool login_item_needs_tray_check(DesktopTray tray, bool item_present) {
  // False only when an item is present and the caller did not pass ask; the item then stays
  // without a question to the desktop.
  return tray == DesktopTray::ask || !item_present;
}

namespace {

// Whether the desktop shows tray icons; asked only when it matters.
bool tray_shown(const ScanService& svc, DesktopTray tray, bool item_present) {
  if (!login_item_needs_tray_check(tray, item_present)) return true;
  const std::function<bool()> probe = svc.desktop_shows_tray.snapshot();
  // Without a probe the answer is yes, so a service that has none set can still keep a login item.
  return !probe || probe();
}

// The caller must hold change_lock, because this reads the settings, acts on them and may save
// them again.
void sync_login_item_unlocked(ScanService& svc, const ProgramPlace& place, DesktopTray tray) {
  const Settings before = settings_snapshot(svc);
  const bool chosen = before.launchAtLogin && before.menuBar;
  auto exe = place.exe();
  if (!exe) {
    core::tracef("login item: this copy's path is unknown: {}", exe.error());
    return;
  }
  // With no backend, or one of kind test, the system's item is not read, and the decision below
  // changes neither an item nor the recorded path.
  const bool backend = svc.login_items && svc.login_items->kind() != LoginItemBackendKind::test;
  const LoginItemFound found = backend ? svc.login_items->read() : LoginItemFound{};
  // The desktop is asked only when an item is chosen, because && stops at the first false.
  const bool no_tray = chosen && !tray_shown(svc, tray, found.kind == LoginItemFound::Kind::present);
  const bool wanted = chosen && !no_tray;
  LoginDecision decision;
  if (!svc.login_items) {
    decision = {{LoginItemState::unavailable, std::nullopt}, wanted, before.loginItemExe};
  } else if (!backend) {
    decision = {{LoginItemState::stand_in, std::nullopt}, wanted, before.loginItemExe};
  } else {
    decision = decide_login_item(*svc.login_items, found, wanted, before.loginItemExe, *exe, place.is_stable(*exe));
  }
  // The decision was made with wanted false, so an item of ours may just have been removed and its
  // path cleared. That cleared path lets a later sync write the item again and not report it as
  // removed outside.
  if (no_tray) {
    // Nothing would show at login: no item, but the choice stays for a desktop
    // that shows tray icons again.
    decision.launch_at_login = true;
    core::trace("login item: the desktop shows no tray icons, so none is kept");
  }
  core::tracef("login item: {}", login_info_debug(decision.info));
  // The file is saved only if something differs. Just these two members are set on the current
  // record, so the others keep their values.
  if (decision.launch_at_login != before.launchAtLogin || decision.exe != before.loginItemExe) {
    svc.settings.with_locked([&](Settings& settings) {
      settings.launchAtLogin = decision.launch_at_login;
      settings.loginItemExe = decision.exe;
      (void)save_settings(svc.settings_path, settings);
    });
  }
  svc.login_item.set(decision.info);
  notify_refresh(svc);
}

void react_to_reports(ScanService& svc, ReportsChoice now, const SettingsReactions& reactions) {
  core::tracef("reports: {}", now == ReportsChoice::on ? "On" : "Off");
  ReportsStateHolder& holder = *svc.reports;
  // Turning reports off resets the state in memory and deletes both files. Errors go into ec and
  // are dropped, and a file that doesn't exist is not an error for fs::remove.
  if (now == ReportsChoice::off) {
    holder.state.set(ReportsState{});
    std::error_code ec;
    fs::remove(svc.data_dir / "reports.json", ec);
    fs::remove(svc.data_dir / "last-report.json", ec);
    return;
  }
  holder.state.with_locked([&](ReportsState& state) {
    // An id is made only if the state holds none, so one already there is kept.
    if (!state.install) state.install = new_report_id();
    (void)reports_state_save(holder.data_dir, state);
  });
  if (svc.last_scan_facts.snapshot() && reactions.spawn_report) reactions.spawn_report(svc);
}

}  // namespace

ProgramPlace ProgramPlace::system() {
  return {.exe = []() -> std::expected<fs::path, std::string> {
            std::error_code ec;
            // A copy started from an AppImage runs inside the image's temporary
            // mount; the image file is what starts it again at login.
            if (auto image = core::started_app_image()) {
              // If the image file can't be resolved, the code goes on to the running program's own
              // path.
              fs::path exe = fs::canonical(*image, ec);
              if (!ec) return exe;
            }
            // On Linux this link points at the running program; resolving it fails if that file
            // has since been deleted.
            fs::path exe = fs::canonical("/proc/self/exe", ec);
            if (ec) return std::unexpected(ec.message());
            return exe;
          },
          .is_stable = [](const fs::path& path) { return core::is_stable_location(path); }};
}

std::expected<Settings, std::string> normalise_settings(Settings next, const fs::path& home,
                                                        std::span<const std::string> known_rules) {
  auto& t = next.thresholds;
  // Numbers out of range are moved to the nearest limit and not refused: 3 days become 7, and 1000
  // become 365.
  t.staleDays = clamp_to<std::uint32_t>(t.staleDays, 7, 365);
  t.unusedAppDays = clamp_to<std::uint32_t>(t.unusedAppDays, 14, 730);
  t.bigFileMb = clamp_to<std::uint32_t>(t.bigFileMb, 100, 100'000);
  t.bigFileDays = clamp_to<std::uint32_t>(t.bigFileDays, 30, 730);

  auto exclude = check_folders(next.exclude, home, HomeFolder::refused);
  if (!exclude) return std::unexpected(exclude.error());
  next.exclude = std::move(*exclude);
  // The folders matter only for a custom scan, so they are left unchecked otherwise. Home itself
  // may be named here, unlike in the exclude list.
  if (next.scan.mode == ScanMode::custom) {
    auto folders = check_folders(next.scan.folders, home, HomeFolder::allowed);
    if (!folders) return std::unexpected(folders.error());
    next.scan.folders = std::move(*folders);
  }

  std::erase_if(next.rulesOff,
                [&](const std::string& id) { return std::ranges::find(known_rules, id) == known_rules.end(); });
  // std::unique removes only neighbours that are equal, so the sort must come first: b, a, b
  // becomes a, b. It also makes the same rules in another order compare as unchanged in
  // change_settings.
  std::ranges::sort(next.rulesOff);
  next.rulesOff.erase(std::unique(next.rulesOff.begin(), next.rulesOff.end()), next.rulesOff.end());

  // A login start without the menu bar is not kept; the sync asks for both as well.
  if (!next.menuBar) next.launchAtLogin = false;
  return next;
}

std::expected<void, std::string> change_settings(ScanService& svc, Settings next,
                                                 std::span<const std::uint64_t> free_now,
                                                 const SettingsReactions& reactions, const ProgramPlace& place) {
  // Declared before the lock, so it also covers the wait for the lock and ends after the lock is
  // released.
  BusyOperation busy;
  std::lock_guard one_at_a_time(change_lock());

  std::vector<std::string> known;
  for (auto& row : list_rules()) known.push_back(std::move(row.id));
  auto normal = normalise_settings(std::move(next), svc.home, known);
  if (!normal) return std::unexpected(normal.error());
  next = std::move(*normal);

  const Settings old = settings_snapshot(svc);
  // These two members belong to the service. Whatever the caller sent for them is replaced, so an
  // outdated copy can't reset them.
  next.autoFreeSince = old.autoFreeSince;
  next.loginItemExe = old.loginItemExe;

  // Saving comes before the change in memory: if it fails, the service goes on with the old record
  // and the caller gets the error.
  if (auto saved = save_settings(svc.settings_path, next); !saved) {
    return std::unexpected("Settings not saved: " + saved.error());
  }
  svc.settings.set(next);
  publish_settings(svc);

  // From here on the change stands; nothing below undoes it.
  const bool area_changed = old.scan.mode != next.scan.mode ||
                            (next.scan.mode == ScanMode::custom && old.scan.folders != next.scan.folders) ||
                            old.exclude != next.exclude || old.rulesOff != next.rulesOff;
  const bool thresholds_changed = old.thresholds != next.thresholds;
  core::tracef("settings saved (area changed: {}, thresholds changed: {})", area_changed, thresholds_changed);

  if ((area_changed || thresholds_changed) && reactions.drop_reviewed_plans) reactions.drop_reviewed_plans(svc);
  if (old.live != next.live && reactions.set_live_watch) reactions.set_live_watch(svc, next.live);
  // A changed area takes precedence: if a rule and a threshold change together, only the scan is
  // started. The generation is raised and the watcher cleared before that scan begins.
  if (area_changed) {
    svc.settings_generation.fetch_add(1);
    svc.watcher.set(nullptr);
    if (reactions.start_area_scan) reactions.start_area_scan(svc);
  } else if (thresholds_changed && reactions.start_merge) {
    reactions.start_merge(svc);
  }

  // Manual has no window, so nothing is freed then, whatever ids were passed. An item that fails
  // is only traced; the change still succeeds.
  if (!free_now.empty()) {
    if (const auto window = free_after_window_ms(next.freeAfter)) {
      for (const auto& outcome :
           apply::auto_free_due(svc.apply, free_now, svc.seams.wall_ms(), *window, next.autoFreeSince.value_or(0))) {
        core::tracef("free now (window shortened) {}: {}", outcome.id,
                     outcome.result ? apply::free_summary_json(*outcome.result) : outcome.result.error());
      }
    }
  }

  if (old.launchAtLogin != next.launchAtLogin || old.menuBar != next.menuBar) {
    // The lock is already held here, so sync_login_item would lock the same mutex twice. The sync
    // may save the settings again, with a new login choice or program path.
    sync_login_item_unlocked(svc, place, DesktopTray::ask);
  }
  if (old.reports != next.reports) react_to_reports(svc, next.reports, reactions);
  return {};
}

void sync_login_item(ScanService& svc, const ProgramPlace& place, DesktopTray tray) {
  std::lock_guard one_at_a_time(change_lock());
  sync_login_item_unlocked(svc, place, tray);
}

}  // namespace kestu::service
