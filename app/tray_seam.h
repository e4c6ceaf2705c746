// The seam between the application and the menu-bar item.
//
// The application asks the menu-bar item for what is listed in AppTray. Until
// the item is wired in, `TrayNotWired` stands in: no item is ever shown, a
// refresh does nothing, and the command tray_action answers that it is not
// available. To wire the real one, give AppSeams::make_tray a factory that
// builds it (or an adapter over it).
#pragma once

#include <memory>

#include "commands/hooks.h"
#include "platform/shell/shell.h"
#include "service/service.h"

namespace kestu::app {

class AppHost;

class AppTray {
 public:
  virtual ~AppTray() = default;
  // Creates the menu-bar item (when the `menuBar` setting asks for it) and
  // its refresh loop. Main thread, during setup.
  virtual void setup(AppHost& host, const std::shared_ptr<service::ScanService>& svc) = 0;
  // Redraws the item after the user looked at the findings. Main thread.
  virtual void refresh() = 0;
  // Whether the item is shown on the desktop now. Any thread.
  virtual bool item_shown() const = 0;
  // Whether the desktop shows tray icons at all (a status-notifier host is
  // there to take them), whether or not the item exists. May block briefly on
  // the session bus. Any thread.
  virtual bool desktop_shows_icons() const { return true; }
  // The tray actions for the commands; null when there are none.
  virtual std::shared_ptr<commands::TrayActions> actions() = 0;
  // The shell's page loads and window events, for the panel. Main thread.
  virtual void page_load(std::string_view, platform::shell::PageLoad) {}
  virtual void window_event(const platform::shell::WindowEvent&) {}
};

// The stand-in until the menu-bar item is wired: nothing is shown.
class TrayNotWired final : public AppTray {
 public:
  void setup(AppHost&, const std::shared_ptr<service::ScanService>&) override {}
  void refresh() override {}
  bool item_shown() const override { return false; }
  std::shared_ptr<commands::TrayActions> actions() override { return nullptr; }
};

}  // namespace kestu::app
