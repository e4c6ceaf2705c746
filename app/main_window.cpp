/*
 * Opens the main window, or brings the existing one forward, and builds the JSON its page
 * receives. A request reaches an existing window as an event and a new one inside the run global,
 * and write_open_request produces both, so the two forms agree. For a new window, startup_script
 * gathers five JSON texts from the app and its services, and main_window_script joins them into
 * one script. Failures come back as error text, and no window is created unless its script could
 * be built.
 */
#include "app/main_window.h"

#include <span>
#include <utility>

#include "app/update_seam.h"
#include "core/trace.h"
#include "platform/platform_word.h"
#include "platform/shell/script_text.h"
#include "service/index_file.h"
#include "service/settings.h"

namespace kestu::app {

OpenRequest open_request_default() { return OpenRequest{}; }

OpenRequest open_request_new(std::string screen, std::optional<std::string> scope, bool plan) {
  return OpenRequest{.screen = std::move(screen), .scope = std::move(scope), .plan = plan, .intro = false};
}

void write_open_request(const OpenRequest& request, core::JsonWriter& out) {
  out.begin_object();
  out.key("screen").string(request.screen);
  out.key("scope");
  // A missing scope is written as null rather than left out, so the object has the same four keys
  // for every request.
  if (request.scope) {
    out.string(*request.scope);
  } else {
    out.null();
  }
  out.key("plan").boolean(request.plan);
  out.key("intro").boolean(request.intro);
  out.end_object();
}

std::string open_request_json(const OpenRequest& request) {
  core::JsonWriter out;
  write_open_request(request, out);
  return std::move(out).text();
}

std::string run_info_json(const service::ScanStateFlags& flags, const OpenRequest& request) {
  core::JsonWriter out;
  out.begin_object();
  out.key("fresh").boolean(flags.fresh);
  out.key("scanning").boolean(flags.scanning);
  out.key("filesScanned").number(flags.filesScanned);
  out.key("open");
  // Goes into the same writer right after its key, which nests the request as an object instead of
  // a quoted string.
  write_open_request(request, out);
  out.end_object();
  return std::move(out).text();
}

namespace {

// Appends "window.NAME=JSON;" for each part, the JSON made safe for a script.
std::expected<void, std::string> append_globals(
    std::string& script, std::span<const std::pair<std::string_view, const std::string*>> parts) {
  for (const auto& [name, json] : parts) {
    script += "window.";
    script += name;
    script += '=';
    // A failure leaves the earlier parts in `script`, so callers must discard it on an error.
    if (auto safe = platform::shell::append_json_for_script(script, *json); !safe) return safe;
    script += ';';
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> main_window_script(StartupGlobals globals) {
  const std::pair<std::string_view, const std::string*> parts[] = {
      {"__KESTU_PLATFORM__", &globals.platform}, {"__KESTU_SNAPSHOT__", &globals.snapshot},
      {"__KESTU_SETTINGS__", &globals.settings}, {"__KESTU_RUN__", &globals.run},
      {"__KESTU_UPDATE__", &globals.update},
  };
  std::size_t rest = 0;
  // 9 counts the fixed text around a part: 7 for "window." and one each for "=" and ";". With 40
  // bytes of JSON, "__KESTU_RUN__" (13) adds 62. Growth through escaping is not counted.
  for (const auto& [name, json] : std::span(parts).subspan(2)) rest += name.size() + json->size() + 9;
  std::string head;
  if (auto written = append_globals(head, std::span(parts).first(1)); !written) return std::unexpected(written.error());
  // The saved findings are megabytes: the script is built around their text
  // in its own buffer rather than copying it over.
  std::string script = std::move(globals.snapshot);
  // From here on parts[1] points to a moved-from string, so the call below starts at index 2.
  if (auto wrapped = platform::shell::wrap_json_text_global(script, head, "__KESTU_SNAPSHOT__", rest); !wrapped) {
    return std::unexpected(wrapped.error());
  }
  if (auto written = append_globals(script, std::span(parts).subspan(2)); !written) {
    return std::unexpected(written.error());
  }
  return script;
}

namespace {

std::expected<std::string, std::string> startup_script(App& app, const OpenRequest& request) {
  service::ScanService& svc = app.service();
  StartupGlobals globals;
  core::append_json_string(globals.platform, platform::platform_word());
  // The findings the setup step read stand for index.bin until a scan finishes in this process.
  std::optional<std::string> saved = std::exchange(app.saved_findings, std::nullopt);
  // The exchange has emptied app.saved_findings even if a finished scan makes them stale here, so
  // a later window loads the index instead.
  globals.snapshot = saved && svc.finished_generation.load() == 0 ? std::move(*saved) : service::load_index_json(svc);
  globals.run = run_info_json(service::scan_state_flags(svc), request);
  service::settings_to_json(service::settings_snapshot(svc), globals.settings);
  globals.update = updates::update_info_serialize(app.update_service().update_info());
  return main_window_script(std::move(globals));
}

}  // namespace

std::expected<void, std::string> open_main_window(App& app, const OpenRequest& request) {
  AppHost& host = app.host;
  if (host.has_window(kMainWindow)) {
    (void)host.unminimize(kMainWindow);
    (void)host.show(kMainWindow);
    (void)host.focus(kMainWindow);
    return host.emit_to(kMainWindow, kOpenEvent, open_request_json(request));
  }
  if (auto policy = host.set_activation_policy(ActivationPolicy::Regular); !policy) return policy;
  auto script = startup_script(app, request);
  if (!script) return std::unexpected(script.error());
  // The first record is taken whatever its label. That label has to equal kMainWindow, or the
  // check at the top would not find this window on the next opening.
  const platform::shell::WindowConfig* config = app.context.windows.empty() ? nullptr : &app.context.windows.front();
  if (config == nullptr) return std::unexpected(std::string("The configuration holds no window."));
  if (auto created = host.create_window(*config, std::move(*script)); !created) return created;
  (void)host.focus(config->label);
  core::trace("window created");
  update_check_at_open(app);
  return {};
}

void update_check_at_open(App& app) {
  // The null test must come first, as loop_started is called through the pointer.
  if (!app.updates || !app.updates->loop_started()) return;
  app.updates->check_at_open(app.seams.delays.update_check_after_open);
}

}  // namespace kestu::app
