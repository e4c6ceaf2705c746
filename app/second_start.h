// When the program shows itself or ends without being asked: a second start
// of the executable, and a login start that has nothing to show.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace kestu::app {

// The login flag of an argument list whose first element is the program's
// path: Yes when a later element is exactly "--login". Pure.
LoginStart login_flag(std::span<const std::string> args);

// A second start handed over by the single instance (its arguments, program
// path first, and its working folder, which is not used): a start by the login
// item traces "second start at login: already running, nothing opened" and
// changes nothing; any other start opens the main window with the default
// request, and a failure to open is dropped. Main thread.
void on_second_instance(App& app, std::span<const std::string> args, std::string_view working_folder);

// The body of the login-start exit check's thread: waits the delay (30 s);
// when the menu-bar item is still not up, posts the last look to the main
// thread: without a window "main" the program asks to exit with code 0. Holds
// the scan service for the length of its wait. The check's own thread.
void login_start_exit_check(App& app, std::shared_ptr<service::ScanService> svc);

}  // namespace kestu::app
