// The menu-bar item wired in: the tray of tray/ over the window shell, with a
// StatusNotifierItem on the session bus.
#pragma once

#include <memory>

#include "app/app.h"
#include "app/tray_seam.h"
#include "platform/shell/shell.h"
#include "tray/shell_host.h"
#include "tray/tray.h"

namespace kestu::app {

// AppTray over tray::tray_setup. The shell's page loads and window events of
// the panel reach it through the AppTray forwarders. Main thread, but
// item_shown.
class WiredTray final : public AppTray {
 public:
  WiredTray(platform::shell::Shell& shell, App& app);
  ~WiredTray() override;

  void setup(AppHost& host, const std::shared_ptr<service::ScanService>& svc) override;
  void refresh() override;
  bool item_shown() const override;
  bool desktop_shows_icons() const override;
  std::shared_ptr<commands::TrayActions> actions() override;
  void page_load(std::string_view window, platform::shell::PageLoad load) override;
  void window_event(const platform::shell::WindowEvent& event) override;

 private:
  platform::shell::Shell& shell_;
  App& app_;
  std::shared_ptr<tray::ShellHost> host_;
  tray::TraySetup tray_;
  std::shared_ptr<std::weak_ptr<tray::Tray>> handle_ = std::make_shared<std::weak_ptr<tray::Tray>>();
};

}  // namespace kestu::app
