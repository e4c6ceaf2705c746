// Test support for the application's handlers: a host with windows that are
// only flags, an update service and a menu-bar item that record what they are
// asked, and background starts that are recorded instead of run.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/startup.h"
#include "app/tray_seam.h"
#include "app/update_seam.h"
#include "testing/testing.h"

namespace kestu::app::test {

// One log shared by the fakes, so tests can check the order of calls.
using CallLog = std::shared_ptr<std::vector<std::string>>;

struct FakeWindow {
  bool visible = true;
  bool focused = false;
  bool iconified = false;
  std::string script;                                       // the start-up script it was created with
  std::vector<std::pair<std::string, std::string>> events;  // event name, payload
};

class FakeAppHost final : public AppHost {
 public:
  explicit FakeAppHost(CallLog log = std::make_shared<std::vector<std::string>>()) : log(std::move(log)) {}

  bool has_window(std::string_view label) const override { return windows.contains(std::string(label)); }
  std::expected<void, std::string> unminimize(std::string_view label) override {
    return act("unminimize", label, [](FakeWindow& w) { w.iconified = false; });
  }
  std::expected<void, std::string> show(std::string_view label) override {
    return act("show", label, [](FakeWindow& w) { w.visible = true; });
  }
  std::expected<void, std::string> focus(std::string_view label) override {
    return act("focus", label, [&](FakeWindow& w) {
      for (auto& [name, other] : windows) other.focused = false;
      w.focused = true;
    });
  }
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           std::string_view payload_json) override {
    return act("emit " + std::string(event), label,
               [&](FakeWindow& w) { w.events.emplace_back(std::string(event), std::string(payload_json)); });
  }
  std::expected<void, std::string> create_window(const platform::shell::WindowConfig& config,
                                                 std::string init_script) override {
    log->push_back("create " + config.label);
    if (create_failure) return std::unexpected(*create_failure);
    if (has_window(config.label)) return std::unexpected("a window labelled " + config.label + " exists");
    FakeWindow window;
    window.visible = config.visible;
    window.script = std::move(init_script);
    windows[config.label] = std::move(window);
    return {};
  }
  std::expected<void, std::string> set_activation_policy(ActivationPolicy p) override {
    log->push_back("policy " + std::string(activation_policy_word(p)));
    policy = p;
    return {};
  }
  std::optional<ActivationPolicy> activation_policy() const override { return policy; }
  void request_exit(std::optional<int> code) override {
    log->push_back(code ? "exit " + std::to_string(*code) : "exit without code");
    exits.push_back(code);
  }
  void cleanup_before_exit() override {
    log->push_back("cleanup");
    windows.clear();
  }
  void release_single_instance() override { log->push_back("release single instance"); }
  void post(std::function<void()> task) override {
    std::lock_guard lock(posts_lock);
    posts.push_back(std::move(task));
  }

  // Runs the posted tasks, as the main loop would; answers how many ran.
  std::size_t run_posts() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(posts_lock);
      now.swap(posts);
    }
    for (auto& task : now) task();
    return now.size();
  }

  CallLog log;
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::optional<ActivationPolicy> policy;
  std::vector<std::optional<int>> exits;
  std::optional<std::string> create_failure;  // create_window fails with it
  std::mutex posts_lock;
  std::vector<std::function<void()>> posts;

 private:
  std::expected<void, std::string> act(const std::string& what, std::string_view label,
                                       const std::function<void(FakeWindow&)>& change) {
    log->push_back(what + " " + std::string(label));
    auto it = windows.find(label);
    if (it == windows.end()) return std::unexpected("No window is labelled " + std::string(label) + ".");
    change(it->second);
    return {};
  }
};

class FakeTray final : public AppTray {
 public:
  explicit FakeTray(bool shown) : shown(shown) {}
  void setup(AppHost&, const std::shared_ptr<service::ScanService>&) override { ++setups; }
  void refresh() override { ++refreshes; }
  bool item_shown() const override { return shown; }
  bool desktop_shows_icons() const override {
    ++desktop_asked;
    return desktop;
  }
  std::shared_ptr<commands::TrayActions> actions() override { return nullptr; }

  bool shown;
  bool desktop = true;
  mutable int desktop_asked = 0;
  int setups = 0;
  int refreshes = 0;
};

class FakeUpdates final : public AppUpdates {
 public:
  FakeUpdates(CallLog log, bool configured) : log(std::move(log)), is_configured(configured) {}

  updates::UpdateInfo update_info() override {
    updates::UpdateInfo info;
    info.configured = is_configured;
    info.version = "0.3.3";
    return info;
  }
  updates::UpdateInfo update_check_run(updates::CheckMode mode) override {
    log->push_back(mode == updates::CheckMode::at_open ? "update check at open" : "update check");
    return update_info();
  }
  std::shared_ptr<updates::Updates> for_commands() override { return none.for_commands(); }
  bool configured() const override { return is_configured; }
  void reconcile() override { log->push_back("reconcile"); }
  InstalledAtStart install_at_start(AppHost&, StartWithLogin again) override {
    log->push_back(std::string("install at start, again as ") + (again == StartWithLogin::Yes ? "login" : "normal"));
    return staged_at_start ? InstalledAtStart::restarted : InstalledAtStart::nothing;
  }
  void set_loop_started() override {
    log->push_back("loop started");
    started = true;
  }
  bool loop_started() const override { return started; }
  void start_update_loop(AppHost&, std::chrono::seconds first_delay) override {
    log->push_back("update loop after " + std::to_string(first_delay.count()) + " s");
  }
  void check_at_open(std::chrono::seconds delay) override {
    log->push_back("update check at open after " + std::to_string(delay.count()) + " s");
  }
  void with_restart_request(const std::function<void(RestartRequest)>& step) override {
    std::lock_guard lock(request_lock);
    log->push_back("restart request taken");
    const RestartRequest taken = std::exchange(request, RestartRequest::none);
    holding = true;
    step(taken);
    holding = false;
    log->push_back("restart request released");
  }
  bool has_staged_update() override { return staged; }
  void install_staged() override { log->push_back(std::string("install staged") + (holding ? "" : " (lock free!)")); }
  void relaunch(StartWithLogin login) override {
    log->push_back(std::string("relaunch") + (login == StartWithLogin::Yes ? " --login" : "") +
                   (holding ? "" : " (lock free!)"));
  }

  CallLog log;
  UpdatesNotWired none;  // what the commands take
  bool is_configured;
  bool staged = false;
  bool staged_at_start = false;
  bool started = false;
  RestartRequest request = RestartRequest::none;
  std::mutex request_lock;
  bool holding = false;  // inside with_restart_request
};

// Background starts, recorded; the bodies of spawned threads are kept to be
// run by the test, and every wait is recorded and returns at once.
struct RecordedBackground {
  std::vector<std::chrono::seconds> waits;
  std::vector<std::pair<std::string, std::chrono::seconds>> starts;  // "auto-free", "login scan"
  std::vector<std::function<void()>> spawned;

  Background background() {
    Background b;
    b.sleep = [this](std::chrono::seconds wait) { waits.push_back(wait); };
    b.spawn = [this](std::function<void()> body) { spawned.push_back(std::move(body)); };
    b.auto_free = [this](const std::shared_ptr<service::ScanService>&, std::chrono::seconds first) {
      starts.emplace_back("auto-free", first);
    };
    b.login_scan = [this](std::weak_ptr<service::ScanService>, std::chrono::seconds delay) {
      starts.emplace_back("login scan", delay);
    };
    return b;
  }
};

// The place of a copy whose path is unknown: the login item is left alone.
inline service::ProgramPlace unknown_place() {
  return service::ProgramPlace{
      .exe = []() -> std::expected<fs::path, std::string> { return std::unexpected(std::string("unknown")); },
      .is_stable = [](const fs::path&) { return false; }};
}

// A temporary home and data folder, with the test overrides pointing there
// (KESTU_TEST=1, KESTU_DATA_DIR, no KESTU_ROOTS) and the XDG folders inside
// the temporary home.
class TempWorld {
 public:
  TempWorld()
      : home_(dir_.mkdir("home")),
        data_(dir_.path() / "data"),
        env_home_("HOME", home_.string()),
        env_test_("KESTU_TEST", "1"),
        env_data_("KESTU_DATA_DIR", data_.string()),
        env_roots_("KESTU_ROOTS", std::nullopt),
        env_xdg_data_("XDG_DATA_HOME", (home_ / ".local/share").string()),
        env_xdg_config_("XDG_CONFIG_HOME", (home_ / ".config").string()) {}

  const fs::path& home() const { return home_; }
  const fs::path& data() const { return data_; }
  const testing::TempDir& dir() const { return dir_; }

 private:
  testing::TempDir dir_;
  fs::path home_, data_;
  testing::ScopedEnv env_home_, env_test_, env_data_, env_roots_, env_xdg_data_, env_xdg_config_;
};

// A whole application on the fake host: a temporary world, the recorded
// background, a fake update service and menu-bar item, the login item left
// alone. `setup()` runs the setup step; `with_service()` only builds the scan
// service, for handlers that need no more.
struct AppOptions {
  bool updates_configured = false;
  bool tray_shown = false;
};

class FakeApp {
 public:
  explicit FakeApp(AppOptions options = {})
      : updates(std::make_shared<FakeUpdates>(log, options.updates_configured)),
        tray(std::make_shared<FakeTray>(options.tray_shown)),
        app(host, context, seams()) {}

  std::expected<void, std::string> setup(LoginStart login = LoginStart::No) { return setup_app(app, login); }

  // Writes the settings file with these members replaced, before setup.
  void settings(const std::string& members_json) { world.dir().write("data/settings.json", "{" + members_json + "}"); }

  TempWorld world;
  CallLog log = std::make_shared<std::vector<std::string>>();
  FakeAppHost host{log};
  AppContext context = generate_context({});
  RecordedBackground background;
  std::shared_ptr<FakeUpdates> updates;
  std::shared_ptr<FakeTray> tray;
  App app;

 private:
  AppSeams seams() {
    AppSeams s;
    s.background = background.background();
    s.make_updates = [this](AppHost&, UpdatesSetup given) -> std::shared_ptr<AppUpdates> {
      updates_setup = std::move(given);
      return updates;
    };
    s.make_tray = [this]() -> std::shared_ptr<AppTray> { return tray; };
    s.place = unknown_place();
    s.install_reports = [this](service::ScanService&) -> std::shared_ptr<commands::ReportsServer> {
      ++reports_installed;
      return nullptr;
    };
    s.end_process = [this](int status) {
      log->push_back("end process " + std::to_string(status));
      ended.push_back(status);
    };
    return s;
  }

 public:
  std::optional<UpdatesSetup> updates_setup;
  int reports_installed = 0;
  std::vector<int> ended;  // statuses the process was ended with
};

}  // namespace kestu::app::test
