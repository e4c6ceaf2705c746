/*
 * Adapts the update service to the application's window shell. The constructor turns the setup
 * values into the service's configuration and gives it callbacks that post window work to the main
 * thread, so that checks can run on background threads. The remaining methods mostly forward to
 * one shared service object, which the commands use as well, and translate between the
 * application's enums and the service's. The threads that run checks are kept apart from the
 * service and end first when the adapter is destroyed.
 */
#include "app/update_seam.h"

#include <future>

#include "app/app.h"
#include "core/app_identity.h"
#include "updates/bundle.h"
#include "updates/schedule.h"

namespace kestu::app {

namespace {

// How long a background thread waits for the main thread to say whether a
// window exists; past it (the event loop has ended) a window counts as there.
constexpr std::chrono::seconds kMainThreadAnswer{5};

class WiredUpdates final : public AppUpdates {
 public:
  // The callbacks capture the host by reference, so the host has to outlive the service and its
  // threads.
  WiredUpdates(AppHost& host, UpdatesSetup setup) : host_(host) {
    updates::UpdatesConfig config;
    config.server_base = std::move(setup.server_base);
    config.public_key = std::move(setup.public_key);
    config.data_folder = std::move(setup.data_dir);
    config.executable = std::move(setup.executable);
    config.version = std::move(setup.version);
    config.login_start = setup.login_start;
    // The Linux program ships as an AppImage; only a copy started from one
    // updates itself.
    config.platform = updates::UpdatePlatform::app_image;
    config.app_image = std::move(setup.app_image);
    config.own_environment = std::move(setup.own_environment);
    // An empty provider stays unset in the configuration. Wrapping it would give a callable that
    // looks set but throws when it is called.
    if (setup.settings_provider) {
      config.settings_provider = [provider = std::move(setup.settings_provider)] {
        const service::UpdateChoices choices = provider();
        return updates::UpdateSettings{choices.check, choices.install};
      };
    }
    config.restart_blocker = std::move(setup.restart_blocker);
    updates::UpdateHost h;
    // Both views are copied into strings because the posted task may run after the caller's
    // buffers are gone. Whether a window exists is asked inside the task, on the thread that owns
    // the windows.
    h.emit = [&host](std::string_view event, std::string_view payload) {
      host.post([&host, event = std::string(event), payload = std::string(payload)] {
        for (std::string_view label : {"main", "panel"}) {
          if (host.has_window(label)) (void)host.emit_to(label, event, payload);
        }
      });
    };
    h.window_count = [&host]() -> std::size_t {
      // The promise is shared with the posted task, so a task that runs after the wait was given
      // up still has a valid place for its answer.
      auto answer = std::make_shared<std::promise<std::size_t>>();
      auto counted = answer->get_future();
      host.post([&host, answer] {
        answer->set_value((host.has_window("main") ? 1 : 0) + (host.has_window("panel") ? 1 : 0));
      });
      // Giving up answers 1 and not 0, so a silent main thread is never taken to mean that no
      // window is open.
      if (counted.wait_for(kMainThreadAnswer) != std::future_status::ready) return 1;
      return counted.get();
    };
    h.request_exit = [&host](int code) {
      host.post([&host, code] { host.request_exit(code); });
      // True means that the request was posted; the exit itself comes later, on the main thread.
      return true;
    };
    // Called directly and not posted, so both steps are complete before the caller goes on to
    // start the new process.
    h.before_relaunch = [&host] {
      host.cleanup_before_exit();
      host.release_single_instance();
    };
    updates_ = std::make_shared<updates::Updates>(std::move(config), std::move(h));
  }

  updates::UpdateInfo update_info() override { return updates_->update_info(); }
  updates::UpdateInfo update_check_run(updates::CheckMode mode) override { return updates_->update_check_run(mode); }
  std::shared_ptr<updates::Updates> for_commands() override { return updates_; }
  bool configured() const override { return updates_->configured(); }
  void reconcile() override { updates::update_reconcile_at_start(*updates_); }
  InstalledAtStart install_at_start(AppHost&, StartWithLogin again) override {
    const bool restarted = updates_->update_install_at_start(
        again == StartWithLogin::Yes ? updates::Updates::StartAsLogin::Yes : updates::Updates::StartAsLogin::No);
    return restarted ? InstalledAtStart::restarted : InstalledAtStart::nothing;
  }
  void set_loop_started() override { updates_->mark_loop_started(); }
  bool loop_started() const override { return updates_->loop_started(); }
  void start_update_loop(AppHost&, std::chrono::seconds first_delay) override {
    threads_.start_loop(updates_, first_delay);
  }
  void check_at_open(std::chrono::seconds delay) override { (void)threads_.check_at_open(updates_, delay); }
  void with_restart_request(const std::function<void(RestartRequest)>& step) override {
    updates_->with_restart_request(step);
  }
  bool has_staged_update() override { return updates_->update_snapshot().staged.has_value(); }
  void install_staged() override { (void)updates_->update_install_staged(); }
  void relaunch(StartWithLogin login) override {
    updates::update_relaunch(updates_->relaunch_target(),
                             login == StartWithLogin::Yes ? updates::WithLogin::Yes : updates::WithLogin::No,
                             updates_->config().own_environment);
  }

 private:
  AppHost& host_;
  // Shared because for_commands and the update threads receive the same object, so they all see
  // one update state.
  std::shared_ptr<updates::Updates> updates_;
  // Last: its threads are stopped and joined before anything else goes.
  updates::UpdateThreads threads_;
};

}  // namespace

std::shared_ptr<AppUpdates> make_wired_updates(AppHost& host, UpdatesSetup setup) {
  return std::make_shared<WiredUpdates>(host, std::move(setup));
}

UpdatesNotWired::UpdatesNotWired() {
  updates::UpdatesConfig config;
  config.version = std::string(core::kAppVersion);
  none_ = std::make_shared<updates::Updates>(std::move(config));
}

}  // namespace kestu::app
