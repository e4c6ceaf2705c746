// The program entry: what `main` decides before any window exists, the
// thread the application context is built on, and the whole run.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/config.h"
#include "platform/shell/shell.h"

namespace kestu::app {

// The stack of the thread that builds the application context: 8 MiB.
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Ends the process with `status` at once: the output is flushed, nothing is
// torn down (background loops still hold the services). Any thread.
[[noreturn]] void end_process(int status);

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it
// to end. Fails with "unable to create thread with 8MiB stack: " and the
// system's error when the thread cannot be started. Blocks; any thread.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

// The page bundle compiled into the program, as the shell serves it; its
// policy is filled in by context_thread_body. Any thread.
platform::shell::PageBundle compiled_page_bundle();

// The body of the context thread: the application context around the
// compiled-in bundle, whose pages get the configured policy completed with
// the bundle's script hashes.
AppContext context_thread_body();

// The page-load hook: traces "page {uri} Started" or "page {uri} Finished" for
// every load of every window. Main thread.
void trace_page_load(std::string_view uri, platform::shell::PageLoad load);

// Whether WebKitWebDriver may drive the windows: only when KESTU_AUTOMATION is
// exactly "1", which the window tests set. Reads the environment.
platform::shell::Automation automation_from_environment();

// The whole program, the steps of `main`: trace "main"; the login flag; the
// context on its own thread; the single instance outside test runs (a second
// start is handed to the running instance and this process ends with 0); the
// command dispatcher; the shell with the page bundle, the permission check,
// the page-load hook and the run-event handler; then the event loop, whose
// setup step is setup_app. SIGTERM, SIGINT and SIGHUP end the program through
// its quit, as the tray's Quit does (traced "quit asked by SIGTERM"), and one
// during the quit ends it at once (Shell::run). Never returns: the process
// ends with the loop's exit status, or 101 with a line on standard error when
// the context thread cannot start or fails ("unable to create thread with
// 8MiB stack: ...", "Kestu could not create its application context: ..."),
// when the shell cannot be built ("error while running Kestu: ...") or when
// the setup step fails ("Failed to setup app: ..."). Main thread.
[[noreturn]] void run_program(int argc, char** argv);

}  // namespace kestu::app
