/*
 * Joins the tray to the window shell, the scan service and the update service. Setup builds the
 * shell host first, creates the tray over it, gives the tray back to the host and then publishes
 * it through a shared cell that the command objects read. Refreshes, window events and page loads
 * that come before setup find null pointers and do nothing.
 */
#include "app/tray_wired.h"

#include "app/main_window.h"
#include "app/update_seam.h"
#include "platform/tray/status_item.h"
#include "service/settings_change.h"
#include "updates/updates.h"

namespace kestu::app {

namespace {

// The command tray_action hands its action to the tray on the main thread.
class PostToTray final : public commands::TrayActions {
 public:
  // Holds the shared cell and not the tray itself, so an object handed out before setup still sees
  // the tray that setup stores later.
  explicit PostToTray(std::shared_ptr<std::weak_ptr<tray::Tray>> tray) : tray_(std::move(tray)) {}
  std::expected<void, std::string> post(commands::TrayAction action) override {
    return tray::tray_post_action(*tray_, action);
  }
  bool desktop_shows_icons() override { return platform::tray::status_notifier_host_present(); }

 private:
  std::shared_ptr<std::weak_ptr<tray::Tray>> tray_;
};

}  // namespace

WiredTray::WiredTray(platform::shell::Shell& shell, App& app) : shell_(shell), app_(app) {}

// The body runs before any member is destroyed, so the loop thread has ended by the time the tray
// and the host go.
WiredTray::~WiredTray() {
  if (tray_.loop.joinable()) {
    tray_.loop.request_stop();
    tray_.loop.join();
  }
}

void WiredTray::setup(AppHost&, const std::shared_ptr<service::ScanService>& svc) {
  tray::ShellHostOptions options;
  options.open_main_window = [this](const tray::OpenAsk& ask) {
    return open_main_window(app_, open_request_new(ask.screen, ask.scope, ask.plan));
  };
  options.update_json = [this]() -> std::optional<std::string> {
    // Without an update service the tray gets no value, which differs from a serialized state that
    // says nothing is available.
    if (!app_.updates) return std::nullopt;
    return updates::update_info_serialize(app_.updates->update_info());
  };
  options.icon_folder = svc->data_dir / "icons";
  // A desktop that starts showing tray icons while the program runs gets the
  // login item the user chose; the sync asks the bus, so off the main thread.
  options.item_shown_changed = [this, weak = std::weak_ptr(svc)](bool shown) {
    // Only a change to shown starts a sync. The task holds the service weakly, so a sync that is
    // still queued does not keep it alive and is skipped once it has gone.
    if (!shown) return;
    app_.seams.background.spawn([weak, place = app_.seams.place] {
      if (auto svc = weak.lock()) service::sync_login_item(*svc, place);
    });
  };
  host_ = std::make_shared<tray::ShellHost>(shell_, std::move(options));
  tray_ = tray::tray_setup(host_, svc);
  // The tray needs the host to be built and the host needs the tray to forward events, so this
  // second step closes the circle.
  host_->attach(tray_.tray);
  *handle_ = tray_.tray;
}

void WiredTray::refresh() {
  if (tray_.tray) tray::tray_refresh(*tray_.tray);
}

bool WiredTray::item_shown() const { return tray_.tray && tray::menu_bar_item_shown(*tray_.tray); }

bool WiredTray::desktop_shows_icons() const { return platform::tray::status_notifier_host_present(); }

std::shared_ptr<commands::TrayActions> WiredTray::actions() { return std::make_shared<PostToTray>(handle_); }

void WiredTray::page_load(std::string_view window, platform::shell::PageLoad load) {
  if (host_) host_->on_page_load(window, load);
}

void WiredTray::window_event(const platform::shell::WindowEvent& event) {
  if (host_) host_->on_window_event(event);
}

}  // namespace kestu::app
