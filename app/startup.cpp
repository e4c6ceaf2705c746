#include "app/startup.h"

#include <system_error>

#include "app/login_item.h"
#include "app/main_window.h"
#include "app/second_start.h"
#include "app/tray_seam.h"
#include "core/app_identity.h"
#include "core/install_location.h"
#include "core/test_env.h"
#include "core/trace.h"
#include "platform/data_dir.h"
#include "platform/shell/shell.h"
#include "service/index_file.h"
#include "service/lifecycle.h"
#include "service/settings_change.h"

namespace kestu::app {

std::optional<std::vector<fs::path>> roots_override_from(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::vector<fs::path> roots;
  std::string_view rest = *value;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    std::error_code ec;
    if (!entry.empty() && fs::is_directory(fs::path(entry), ec)) roots.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return roots;
}

std::function<service::UpdateChoices()> update_settings_provider(std::shared_ptr<service::ScanService> svc) {
  return [svc = std::move(svc)] { return service::update_settings_provider(*svc); };
}

std::function<std::optional<std::string>()> restart_blocker(std::shared_ptr<service::ScanService> svc) {
  return [svc = std::move(svc)] { return service::restart_blocker(*svc); };
}

std::string updater_public_key(const AppContext& context) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  std::string_view key = context.updater.pubkey;
  const std::size_t first = key.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  key = key.substr(first, key.find_last_not_of(blanks) - first + 1);
  return std::string(key);
}

namespace {

std::expected<fs::path, std::string> data_folder() {
  if (auto dir = core::test_env_override("KESTU_DATA_DIR")) {
    // An empty override would put the program's files in the working folder.
    if (dir->empty()) return std::unexpected(std::string("unknown path: KESTU_DATA_DIR is empty"));
    return fs::path(*dir);
  }
  if (auto dir = platform::app_data_folder(core::kAppIdentifier)) return *dir;
  return std::unexpected(std::string("unknown path: there is no home folder for the data folder"));
}

UpdatesSetup updates_setup(const App& app, const std::shared_ptr<service::ScanService>& svc, LoginStart login) {
  UpdatesSetup setup;
  setup.server_base = std::string(core::kDefaultServerBaseUrl);
  setup.public_key = updater_public_key(app.context);
  setup.data_dir = svc->data_dir;
  if (app.seams.place.exe) {
    if (auto exe = app.seams.place.exe()) setup.executable = std::move(*exe);
  }
  setup.app_image = core::started_app_image();
  setup.own_environment = platform::shell::own_environment();
  setup.version = app.context.identity.version.text();
  setup.login_start = login == LoginStart::Yes;
  setup.settings_provider = update_settings_provider(svc);
  setup.restart_blocker = restart_blocker(svc);
  return setup;
}

void hand_to_commands(App& app) {
  if (app.dispatcher == nullptr) return;
  commands::Hooks hooks;
  hooks.tray = app.tray->actions();
  hooks.folders = app.folders;
  hooks.reports = app.reports;
  hooks.settings_reactions = app.seams.settings_reactions;
  hooks.program_place = std::make_shared<const service::ProgramPlace>(app.seams.place);
  app.dispatcher->set_hooks(std::move(hooks));
}

// The new version runs already: this process ends with status 0 here. It
// never reaches the exit handler, which would find the update still staged
// and install it a second time over the copy the new version runs from.
std::expected<void, std::string> ended_for_new_version(App& app) {
  app.seams.end_process(0);
  return {};
}

}  // namespace

std::expected<void, std::string> setup_app(App& app, LoginStart login) {
  core::trace("setup");
  app.login = login;
  auto data_dir = data_folder();
  if (!data_dir) return std::unexpected(data_dir.error());
  // A folder left open to other users by an earlier version is closed again;
  // one that another user owns, or can change, is never used.
  if (auto kept = platform::keep_folder_private(*data_dir); !kept) return std::unexpected(kept.error());
  auto home = platform::home_folder();
  if (!home) return std::unexpected(std::string("unknown path: there is no home folder"));
  auto roots = roots_override_from(core::test_env_override("KESTU_ROOTS"));
  // A test run has no login item: the service's stand-in touches nothing.
  std::shared_ptr<service::LoginItemBackend> backend;
  if (core::is_test_mode()) {
    backend = std::make_shared<service::TestLoginItemBackend>();
  } else {
    backend = native_login_item_backend(*home, core::kAppIdentifier);
  }

  auto svc = service::load_scan_service(*data_dir, std::move(backend), *home, std::move(roots));
  if (app.seams.install_reports) app.reports = app.seams.install_reports(*svc);
  if (login == LoginStart::No) {
    app.saved_findings = service::load_index_json(*svc);
  } else {
    service::place_index(*svc);
  }
  app.svc = svc;
  if (app.dispatcher) app.dispatcher->manage(svc);

  auto updates = app.seams.make_updates(app.host, updates_setup(app, svc, login));
  if (updates->configured()) updates->reconcile();
  app.updates = updates;
  if (app.dispatcher) app.dispatcher->manage(updates->for_commands());

  app.tray = app.seams.make_tray();
  // The login item is kept only where the desktop shows tray icons. The tray
  // outlives the service's use of it but is not kept alive by it.
  svc->desktop_shows_tray.set([tray = std::weak_ptr<AppTray>(app.tray)] {
    auto shown = tray.lock();
    return !shown || shown->desktop_shows_icons();
  });
  hand_to_commands(app);

  const Delays& delays = app.seams.delays;
  Background& background = app.seams.background;
  std::chrono::seconds auto_free_first = delays.auto_free_first;
  std::chrono::seconds update_first = delays.update_loop_first;
  if (login == LoginStart::Yes) {
    // A new version started after the install is a login start only while
    // the menu-bar item setting is on: otherwise it would have nothing to show.
    const auto again = service::menu_bar_enabled(*svc) ? StartWithLogin::Yes : StartWithLogin::No;
    if (updates->install_at_start(app.host, again) == InstalledAtStart::restarted) return ended_for_new_version(app);
    // The desktop may still be starting its panel: a login item that is there
    // stays, and the exit check gives the tray item its time. None is written
    // where the desktop shows no tray icons, as at any other start.
    service::sync_login_item(*svc, app.seams.place, service::DesktopTray::at_login);
    (void)app.host.set_activation_policy(ActivationPolicy::MenuBarOnly);
    app.tray->setup(app.host, svc);
    if (!menu_bar_item_up(app)) {
      background.spawn([&app, svc] { login_start_exit_check(app, svc); });
    }
    core::trace("started at login: menu bar only");
    background.login_scan(svc, delays.login_scan);
    auto_free_first = delays.auto_free_first_at_login;
    update_first = delays.update_loop_first_at_login;
  } else {
    if (updates->install_at_start(app.host, StartWithLogin::No) == InstalledAtStart::restarted) {
      return ended_for_new_version(app);
    }
    service::sync_login_item(*svc, app.seams.place);
    app.tray->setup(app.host, svc);
    if (auto opened = open_main_window(app, open_request_default()); !opened) return opened;
  }

  background.auto_free(svc, auto_free_first);
  if (updates->configured()) {
    updates->set_loop_started();
    updates->start_update_loop(app.host, update_first);
  }
  return {};
}

}  // namespace kestu::app
