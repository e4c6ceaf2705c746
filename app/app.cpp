/*
 * Supplies the production side of the application's seams and guarded access to what the setup
 * step builds. The system() factories fill function slots that tests replace, and App keeps these
 * slots together with the host and context. The service, updates and tray pointers start empty, so
 * their accessors stop the program if they are called before setup.
 */
#include "app/app.h"

#include <thread>

#include "app/entry.h"
#include "app/tray_seam.h"
#include "app/update_seam.h"
#include "core/fatal.h"
#include "reports/reports.h"
#include "service/auto_free_loop.h"
#include "service/lifecycle.h"

namespace kestu::app {

std::string_view activation_policy_word(ActivationPolicy policy) {
  return policy == ActivationPolicy::Regular ? "regular" : "menu bar only";
}

Background Background::system() {
  Background b;
  b.sleep = [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); };
  b.spawn = [](std::function<void()> body) { service::spawn_detached(std::move(body)); };
  b.auto_free = [](const std::shared_ptr<service::ScanService>& svc, std::chrono::seconds first_delay) {
    service::start_auto_free(svc, first_delay);
  };
  b.login_scan = [](std::weak_ptr<service::ScanService> svc, std::chrono::seconds delay) {
    // The closure holds a weak pointer, so the waiting thread does not keep the service alive by
    // itself.
    service::spawn_detached([svc = std::move(svc), delay] { service::delayed_scan(svc, delay); });
  };
  return b;
}

AppSeams AppSeams::system() {
  // The delays keep their default values from the struct.
  AppSeams s;
  s.background = Background::system();
  s.make_updates = [](AppHost& host, UpdatesSetup setup) { return make_wired_updates(host, std::move(setup)); };
  s.make_tray = []() -> std::shared_ptr<AppTray> { return std::make_shared<TrayNotWired>(); };
  s.place = service::ProgramPlace::system();
  s.settings_reactions = std::make_shared<const service::SettingsReactions>(service::settings_reactions());
  s.install_reports = [](service::ScanService& svc) { return reports::install(svc); };
  // The app:: prefix is needed, as the plain name would find the member being assigned.
  s.end_process = [](int status) { app::end_process(status); };
  return s;
}

// Host and context are kept as references and must outlive the App.
App::App(AppHost& host_, const AppContext& context_, AppSeams seams_)
    : host(host_), context(context_), seams(std::move(seams_)) {}

service::ScanService& App::service() const {
  if (!svc) core::fatal("the scan service is used before the setup step built it");
  return *svc;
}

AppUpdates& App::update_service() const {
  if (!updates) core::fatal("the update service is used before the setup step built it");
  return *updates;
}

AppTray& App::tray_item() const {
  if (!tray) core::fatal("the menu-bar item is used before the setup step built it");
  return *tray;
}

bool menu_bar_item_up(const App& app) {
  // With the setting off, the tray is not consulted.
  return service::menu_bar_enabled(app.service()) && app.tray_item().item_shown();
}

}  // namespace kestu::app
