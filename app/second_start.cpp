/*
 * Tells a second start by the login item from one that should open the window, and ends a login
 * start that still shows nothing after its wait.
 */
#include "app/second_start.h"

#include "app/main_window.h"
#include "core/trace.h"

namespace kestu::app {

LoginStart login_flag(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--login") return LoginStart::Yes;
  }
  return LoginStart::No;
}

void on_second_instance(App& app, std::span<const std::string> args, std::string_view) {
  if (login_flag(args) == LoginStart::Yes) {
    core::trace("second start at login: already running, nothing opened");
    return;
  }
  (void)open_main_window(app, open_request_default());
}

void login_start_exit_check(App& app, std::shared_ptr<service::ScanService> svc) {
  app.seams.background.sleep(app.seams.delays.login_exit_check);
  if (menu_bar_item_up(app)) return;
  // Released before the post: the task on the main thread needs the app alone.
  svc.reset();
  app.host.post([&app] {
    if (!app.host.has_window(kMainWindow)) app.host.request_exit(0);
  });
}

}  // namespace kestu::app
