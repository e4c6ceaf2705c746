#include "app/entry.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "app/app.h"
#include "app/run_events.h"
#include "app/second_start.h"
#include "app/shell_host.h"
#include "app/startup.h"
#include "app/tray_wired.h"
#include "assets/assets.h"
#include "commands/commands.h"
#include "core/app_identity.h"
#include "core/test_env.h"
#include "core/trace.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/shell.h"
#include "platform/shell/single_instance.h"

namespace kestu::app {

namespace shell = platform::shell;

namespace {

void* run_body(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return nullptr;
}

[[noreturn]] void fail_start(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  end_process(101);
}

std::string working_folder() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace

void end_process(int status) {
  // Background loops hold the services until the process ends, and a command
  // may still wait for the main thread: nothing is torn down after the loop.
  std::fflush(nullptr);
  std::_Exit(status);
}

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  int err = ::pthread_attr_init(&attr);
  if (err == 0) err = ::pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (err == 0) err = ::pthread_create(&thread, &attr, run_body, const_cast<std::function<void()>*>(&body));
  ::pthread_attr_destroy(&attr);
  if (err != 0) return std::unexpected("unable to create thread with 8MiB stack: " + std::string(std::strerror(err)));
  ::pthread_join(thread, nullptr);
  return {};
}

shell::PageBundle compiled_page_bundle() {
  shell::PageBundle bundle;
  bundle.find = [](std::string_view path) -> std::optional<shell::Asset> {
    auto file = assets::file(path);
    if (!file) return std::nullopt;
    return shell::Asset{file->bytes, file->content_type};
  };
  return bundle;
}

AppContext context_thread_body() {
  AppContext context = generate_context(compiled_page_bundle());
  context.bundle.content_security_policy = assets::page_policy(context.content_security_policy);
  return context;
}

void trace_page_load(std::string_view uri, shell::PageLoad load) {
  core::tracef("page {} {}", uri, load == shell::PageLoad::Started ? "Started" : "Finished");
}

shell::Automation automation_from_environment() {
  const char* value = std::getenv("KESTU_AUTOMATION");
  return value != nullptr && std::string_view(value) == "1" ? shell::Automation::Allowed : shell::Automation::Off;
}

void run_program(int argc, char** argv) {
  // Before any thread starts: the web processes inherit this environment.
  (void)shell::collect_page_garbage();
  // 1-2: the trace clock, the login flag.
  core::trace("main");
  const std::vector<std::string> args(argv, argv + argc);
  const LoginStart login = login_flag(args);

  // 3: what the shell is given, in order: the single instance (outside test
  // runs), dialogs and opening outside addresses (the shell's own), the update
  // service (built by the setup step), the dispatcher, the page-load hook, the
  // setup step and the run-event handler.
  const bool single_instance = !core::is_test_mode();
  commands::Dispatcher dispatcher;
  commands::register_commands(dispatcher);
  // Set when the loop runs; second starts and run events wait for it.
  App* running = nullptr;

  // 4: the context, on a thread with an 8 MiB stack.
  std::optional<AppContext> context;
  auto built = run_on_thread_with_stack(kContextStackBytes, [&context] {
    try {
      context.emplace(context_thread_body());
    } catch (const std::exception& e) {
      fail_start(std::string("Kestu could not create its application context: ") + e.what());
    }
  });
  if (!built) fail_start(built.error());

  // 5: the shell. A second start hands itself to the running instance here.
  std::unique_ptr<shell::SingleInstance> instance;
  if (single_instance) {
    auto acquired = shell::SingleInstance::acquire(core::kAppIdentifier, shell::SecondStart{args, working_folder()},
                                                   [&running](shell::SecondStart start) {
                                                     shell::post_to_main([&running, start = std::move(start)] {
                                                       if (running)
                                                         on_second_instance(*running, start.args, start.working_folder);
                                                     });
                                                   });
    if (!acquired) fail_start("error while running Kestu: " + acquired.error());
    if (acquired->handed_over()) end_process(0);
    instance = std::move(acquired->instance);
  }

  shell::ShellOptions options;
  options.bundle = context->bundle;
  options.permit = [&context](std::string_view window, std::string_view key, shell::PageOrigin origin) {
    return context->check_permission(window, key, origin);
  };
  options.dispatch = [&dispatcher](shell::Call& call) { return dispatcher.dispatch(call); };
  options.on_page_load = [&running](std::string_view window, std::string_view uri, shell::PageLoad load) {
    trace_page_load(uri, load);
    if (running) running->tray_item().page_load(window, load);
  };
  options.on_exit_requested = [&running](std::optional<int> code) {
    return running ? handle_run_event(*running, run_event::ExitRequested{code}) : shell::ExitAnswer::Allow;
  };
  options.on_exit = [&running](int) {
    if (running) (void)handle_run_event(*running, run_event::Exit{});
  };
  options.on_window_event = [&running](const shell::WindowEvent& event) {
    if (!running) return;
    running->tray_item().window_event(event);
    switch (event.kind) {
      case shell::WindowEventKind::Focused:
        (void)handle_run_event(*running, run_event::Focused{event.window, true});
        break;
      case shell::WindowEventKind::Unfocused:
        (void)handle_run_event(*running, run_event::Focused{event.window, false});
        break;
      case shell::WindowEventKind::Destroyed:
        (void)handle_run_event(*running, run_event::Destroyed{event.window});
        break;
    }
  };
  // A logout, a shutdown or a task manager's End: the quit runs as the tray's
  // Quit runs it.
  options.on_quit_signal = [](int signal) { core::tracef("quit asked by SIG{}", ::sigabbrev_np(signal)); };
  options.automation = automation_from_environment();
  options.automation_window = "main";
  auto created = shell::Shell::create(std::move(options));
  if (!created) fail_start("error while running Kestu: " + created.error());
  shell::Shell& the_shell = **created;
  the_shell.set_default_icon(context->icon.rgba, context->icon.width, context->icon.height);
  // The main window's web process takes longest to start: it starts now,
  // beside the setup step, which then creates the window as before.
  if (login == LoginStart::No && !context->windows.empty()) the_shell.prepare_window(context->windows.front());

  ShellHost host(the_shell, std::move(instance));
  App app(host, *context, AppSeams::system());
  app.dispatcher = &dispatcher;
  app.folders = std::make_shared<ShellFolderPicker>(the_shell);
  app.seams.make_tray = [&the_shell, &app]() -> std::shared_ptr<AppTray> {
    return std::make_shared<WiredTray>(the_shell, app);
  };

  // 6: the loop on this thread; the setup step runs once when it is ready.
  const int status = the_shell.run([&](shell::Shell&) {
    running = &app;
    return setup_app(app, login);
  });
  end_process(status);
}

}  // namespace kestu::app
