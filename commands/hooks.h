// What the commands reach outside the scan service, behind interfaces the
// application fills at setup (the tray, the folder dialog, the reports
// server). A hook that is not set gives the command's "not available" answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "reports/reports.h"
#include "service/service.h"
#include "service/settings_change.h"
#include "tray/actions.h"

namespace kestu::commands {

using tray::TrayAction;

class TrayActions {
 public:
  virtual ~TrayActions() = default;
  // Posts the action to the main thread and returns at once; fails with the
  // window shell's text when the main thread takes no more work. Any thread.
  virtual std::expected<void, std::string> post(TrayAction action) = 0;
  // Whether the desktop shows tray icons at all (a status-notifier host is
  // there to take the item). Blocks briefly on the session bus; any thread
  // but the main thread.
  virtual bool desktop_shows_icons() { return true; }
};

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Shows the folder chooser (on the main thread) and waits for the choice;
  // none when cancelled. Blocks the calling thread; never the main thread.
  virtual std::optional<std::string> pick_folder() = 0;
};

// The report/feedback server's side (reports/reports.h); the application
// installs the real one (reports::install).
using ReportsServer = reports::ReportsServer;

// The tools that turn an application bundle's icon into a PNG; where they are
// missing, bundles have no icon.
struct IconTools {
  std::filesystem::path plutil{"/usr/bin/plutil"};
  std::filesystem::path sips{"/usr/bin/sips"};
  // Where the icons that desktop entries name are looked up; unset: this
  // system's icon folders for the service's home.
  std::optional<std::vector<std::filesystem::path>> icon_folders;
  // The helper program that decodes those icons; unset: kestu-icon beside
  // this program (platform::default_icon_decoder).
  std::optional<std::filesystem::path> icon_decoder;
  // How long a conversion waits for a free decoder at most; unset:
  // platform::icon_decoder_wait.
  std::optional<std::chrono::milliseconds> icon_decoder_wait;
  // How long a decoder may run before it is killed; unset:
  // platform::icon_decoder_time_limit.
  std::optional<std::chrono::milliseconds> icon_decoder_time_limit;
};

struct Hooks {
  std::shared_ptr<TrayActions> tray;
  std::shared_ptr<FolderPicker> folders;
  std::shared_ptr<ReportsServer> reports;
  // What a settings change sets off, and where this copy lives; without them a
  // change sets nothing off and leaves the login item alone.
  std::shared_ptr<const service::SettingsReactions> settings_reactions;
  std::shared_ptr<const service::ProgramPlace> program_place;
  IconTools icon_tools;
};

}  // namespace kestu::commands
