// kestu_shell_demo: one window of the shell showing the demo bundle, with the
// fake dispatcher. Used by the window tests (through WebKitWebDriver or run
// directly) and to look at the shell by hand.
//
//   --keep-running   exits requested without a code are prevented
//   --exit-script    once the page has loaded: request an exit without a code,
//                    then one with code 3
//   --close          once the page has loaded: close the window
//   --ctrl-q         once the page has loaded: press Ctrl+Q in the window
//
// Environment: KESTU_DEMO_LOG names a file that gets one line per run event;
// KESTU_TEST (any value) together with KESTU_AUTOMATION=1 allows WebDriver.
#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/shell/demo/demo_bundle.h"
#include "platform/shell/script_text.h"

using namespace kestu::platform::shell;

namespace {

class Log {
 public:
  explicit Log(const char* path) {
    if (path && *path) file_.open(path, std::ios::app);
  }
  void operator()(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "[demo] %s\n", line.c_str());
    if (file_.is_open()) file_ << line << std::endl;
  }

 private:
  std::mutex mutex_;
  std::ofstream file_;
};

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

// Presses Ctrl+Q on the first toplevel window, through the X server.
void press_ctrl_q() {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(it->data));
    if (!window || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
    gdk_test_simulate_key(window, -1, -1, GDK_KEY_q, GDK_CONTROL_MASK, GDK_KEY_PRESS);
    gdk_test_simulate_key(window, -1, -1, GDK_KEY_q, GDK_CONTROL_MASK, GDK_KEY_RELEASE);
    break;
  }
  g_list_free(toplevels);
}

}  // namespace

int main(int argc, char** argv) {
  const bool keep_running = has_flag(argc, argv, "--keep-running");
  const bool exit_script = has_flag(argc, argv, "--exit-script");
  const bool close_window = has_flag(argc, argv, "--close");
  const bool ctrl_q = has_flag(argc, argv, "--ctrl-q");
  Log log(std::getenv("KESTU_DEMO_LOG"));
  Shell* shell = nullptr;
  bool scripted = false;

  demo::FakeCommands commands([&](std::string event, std::string payload) {
    post_to_main([&shell, event, payload] {
      if (shell) (void)shell->emit(event, payload);
    });
  });

  ShellOptions options;
  options.bundle = demo::demo_bundle();
  options.permit = [table = demo::demo_access_table()](std::string_view window, std::string_view key,
                                                       PageOrigin origin) {
    return check_access(table, window, key, origin);
  };
  options.dispatch = commands.dispatcher();
  options.on_page_load = [&](std::string_view window, std::string_view uri, PageLoad load) {
    log("page " + std::string(window) + " " + std::string(uri) +
        (load == PageLoad::Started ? " Started" : " Finished"));
    if (load != PageLoad::Finished || scripted) return;
    scripted = true;
    if (exit_script) {
      shell->request_exit();
      shell->request_exit(3);
    }
    if (close_window) (void)shell->close("main");
    if (ctrl_q) press_ctrl_q();
  };
  options.on_exit_requested = [&](std::optional<int> code) {
    const bool prevent = keep_running && !code;
    log("exit requested " + (code ? std::to_string(*code) : std::string("without code")) + ": " +
        (prevent ? "prevented" : "allowed"));
    return prevent ? ExitAnswer::Prevent : ExitAnswer::Allow;
  };
  options.on_exit = [&](int code) { log("exit " + std::to_string(code)); };
  options.on_window_event = [&](const WindowEvent& event) {
    const char* kind = event.kind == WindowEventKind::Focused     ? "focused"
                       : event.kind == WindowEventKind::Unfocused ? "unfocused"
                                                                  : "destroyed";
    log("window " + event.window + " " + kind);
  };
  options.open_outside = [&](std::string_view uri) { log("open outside " + std::string(uri)); };
  const char* automation = std::getenv("KESTU_AUTOMATION");
  if (std::getenv("KESTU_TEST") && automation && std::string_view(automation) == "1")
    options.automation = Automation::Allowed;

  auto created = Shell::create(std::move(options));
  if (!created) {
    std::fprintf(stderr, "kestu_shell_demo: %s\n", created.error().c_str());
    return 1;
  }
  shell = created->get();
  const std::string startup =
      "window.__DEMO_STARTUP__=" + json_for_script("{\"text\":\"line\xE2\x80\xA8sep \xC3\xA9\"}").value() + ";";
  const int code = (*created)->run([&](Shell& s) { return s.create_window(demo::demo_window(), startup); });
  shell = nullptr;
  return code;
}
