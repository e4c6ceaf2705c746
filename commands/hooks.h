// What the commands reach outside the scan service, behind interfaces the
// application fills at setup (the tray, the folder dialog, the reports
// server). A hook that is not set gives the command's "not available" answer.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/feedback.h"
#include "service/service.h"
#include "service/settings_change.h"

namespace kestu::commands {

// The nine actions of the tray menu and the panel's buttons.
enum class TrayAction { Review, Open, OpenSafe, OpenCall, OpenAll, Scan, Settings, Quit, Close };

class TrayActions {
 public:
  virtual ~TrayActions() = default;
  // Posts the action to the main thread and returns at once; fails with the
  // window shell's text when the main thread takes no more work. Any thread.
  virtual std::expected<void, std::string> post(TrayAction action) = 0;
};

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Shows the folder chooser (on the main thread) and waits for the choice;
  // none when cancelled. Blocks the calling thread; never the main thread.
  virtual std::optional<std::string> pick_folder() = 0;
};

// The server's answer to a sent feedback draft.
struct Sent {
  std::uint64_t id = 0;
  bool linked = false;
};

// The report/feedback server's side; no implementation here reaches the
// network: the application installs the real one.
class ReportsServer {
 public:
  virtual ~ReportsServer() = default;
  // Blocks for the request. Failure: the sentence for the user.
  virtual std::expected<Sent, std::string> send_feedback(const FeedbackBody& draft) = 0;
  // Deletes the reports of this install; the count deleted.
  virtual std::expected<std::uint64_t, std::string> delete_reports(service::ScanService& svc) = 0;
  // The report of this run: its JSON text, whether it was sent, when.
  struct Shown {
    std::string json;
    bool sent = false;
    std::optional<std::uint64_t> at_ms;
  };
  virtual std::expected<Shown, std::string> shown_report(service::ScanService& svc) = 0;
};

// The tools that turn an application bundle's icon into a PNG; where they are
// missing, bundles have no icon.
struct IconTools {
  std::filesystem::path plutil{"/usr/bin/plutil"};
  std::filesystem::path sips{"/usr/bin/sips"};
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
