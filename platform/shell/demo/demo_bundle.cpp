/*
 * Supplies what a program hands to the shell, in demonstration form: pages held in memory, window
 * settings, a permission table and a few fake commands. The page script reports what it sees by
 * calling demo_echo, and the dispatcher answers that at once; demo_stream instead runs on a worker
 * thread, which feeds a channel and emits the event that the page can listen for. Command names
 * have to agree between the script, the table and the dispatcher, as nothing here ties them
 * together.
 */
#include "platform/shell/demo/demo_bundle.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kestu::platform::shell::demo {

namespace {

// The inline script leaves a mark, __inlineRan, from which it can be told afterwards whether it
// was run. The three links try different kinds of outside target: a web page, a data URL and a
// file.
constexpr std::string_view index_html = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Kestu shell demo</title>
<link rel="stylesheet" href="/assets/style.css">
<script>window.__inlineRan = true;</script>
<script type="module" src="/assets/app.js"></script>
</head>
<body>
<main class="card">
<h1>Kestu shell demo</h1>
<p>Bridge: <span id="bridge">waiting</span></p>
<p>Start-up text: <span id="startup">none</span></p>
<p>Data image: <img id="dot" alt="green dot" width="16" height="16" src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAYAAADED76LAAAAEklEQVR4nGOwvdbzHx9mGBkKACSSp4GO2pU8AAAAAElFTkSuQmCC"></p>
<p>Channel messages: <span id="count">0</span></p>
<p><a id="outside-link" href="https://example.com/page" target="_blank">An outside page</a>
<a id="data-link" href="data:text/html,&lt;p&gt;outside" target="_blank">data</a>
<a id="file-link" href="file:///etc/hostname" target="_blank">file</a></p>
</main>
</body>
</html>
)html";

// Shares app_js with the index page but has no "startup" element, which is why that script tests
// the elements it looks up before writing to them.
constexpr std::string_view other_html = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Other page</title>
<link rel="stylesheet" href="/assets/style.css"><script type="module" src="/assets/app.js"></script></head>
<body><main class="card"><h1>Other page</h1><p id="bridge">waiting</p></main></body></html>
)html";

constexpr std::string_view app_js = R"js(const violations = [];
window.__violations = violations;
document.addEventListener('securitypolicyviolation', (e) => {
  violations.push({directive: e.effectiveDirective, blocked: e.blockedURI});
});
window.__appRan = true;
const ipc = window.__KESTU_IPC__;
const bridge = document.getElementById('bridge');
if (bridge) bridge.textContent = ipc ? 'present' : 'absent';
const startup = document.getElementById('startup');
if (startup && window.__DEMO_STARTUP__ !== undefined) startup.textContent = JSON.stringify(window.__DEMO_STARTUP__);

// Things the policy must block: an outside script, an outside image, a fetch.
const script = document.createElement('script');
script.src = 'http://127.0.0.1:9/outside.js';
document.head.append(script);
const image = new Image();
image.src = 'http://127.0.0.1:9/outside.png';
fetch('http://127.0.0.1:9/outside.json').catch(() => {});

const params = new URLSearchParams(location.search);
if (ipc && params.has('confirm')) {
  const confirmed = confirm('Go ahead?');
  ipc.invoke('demo_echo', {confirmed});
}
if (ipc && params.has('alert')) {
  alert('Hello from the page');
  ipc.invoke('demo_echo', {alerted: true});
}
if (ipc && params.has('listen')) {
  ipc.listen('demo://done', (e) => ipc.invoke('demo_echo', {heard: e.payload}))
    .then(() => ipc.invoke('demo_echo', {listening: true}));
}
)js";

constexpr std::string_view style_css = R"css(:root { color-scheme: dark; }
html, body { margin: 0; height: 100%; overflow: hidden; background: #05060A; color: #E8ECF4;
             font: 15px/1.5 sans-serif; }
body { box-sizing: border-box; padding-top: 48px; }
.card { margin: 0 auto; max-width: 560px; padding: 24px 32px; border-radius: 14px;
        background: #12151F; box-shadow: 0 8px 32px rgba(0, 0, 0, 0.5); }
h1 { margin-top: 0; font-size: 22px; color: #7FD6A4; }
span { font-family: monospace; color: #9FB4FF; }
)css";

struct File {
  std::string_view bytes;
  std::string_view type;
};

// Built on the first call and kept for the rest of the run; the language makes that initialisation
// happen once even when several threads ask together.
const std::map<std::string_view, File>& files() {
  static const std::map<std::string_view, File> table{
      {"/index.html", {index_html, "text/html"}},
      {"/other.html", {other_html, "text/html"}},
      {"/assets/app.js", {app_js, "text/javascript"}},
      {"/assets/style.css", {style_css, "text/css"}},
  };
  return table;
}

}  // namespace

PageBundle demo_bundle() {
  PageBundle bundle;
  bundle.find = [](std::string_view path) -> std::optional<Asset> {
    // Paths are matched exactly, so "/" or "index.html" finds nothing and only "/index.html" gives
    // the page.
    auto it = files().find(path);
    if (it == files().end()) return std::nullopt;
    return Asset{it->second.bytes, it->second.type};
  };
  bundle.content_security_policy = std::string(demo_policy);
  return bundle;
}

WindowConfig demo_window(std::string url) {
  WindowConfig config;
  config.label = "main";
  config.url = std::move(url);
  config.title = "Kestu";
  config.width = 1320;
  config.height = 860;
  config.min_width = 720;
  config.min_height = 480;
  config.center = true;
  // The same colour as the style sheet's #05060A: hex 05, 06 and 0A are 5, 6 and 10.
  config.background = Rgba{5, 6, 10, 255};
  return config;
}

AccessTable demo_access_table() {
  AccessTable table;
  for (const char* key : {"demo_echo", "demo_stream", "demo_unhandled", "plugin:event|listen", "plugin:event|unlisten",
                          "plugin:window|start_dragging"})
    table.allowed[key] = {"main"};
  // demo_secret is known here but granted to no window, so check_access answers that it is not
  // allowed. demo_unhandled is the opposite case: it passes the check, and the dispatcher then
  // returns Handled::No.
  table.commands = {"demo_echo", "demo_stream", "demo_secret", "demo_unhandled"};
  table.facilities = {"event", "window"};
  return table;
}

// Shared by the FakeCommands object, its dispatchers and the running workers. The mutex guards
// workers; emit is set in the constructor, before a worker can exist, and is only called
// afterwards.
struct FakeCommands::State {
  std::function<void(std::string, std::string)> emit;
  std::mutex mutex;
  std::vector<std::jthread> workers;
};

FakeCommands::FakeCommands(std::function<void(std::string event, std::string payload)> emit)
    : state_(std::make_shared<State>()) {
  state_->emit = std::move(emit);
}

FakeCommands::~FakeCommands() {
  // The threads are moved out under the lock and joined after its release, so a dispatcher call
  // that needs the mutex does not have to wait for a whole stream to finish.
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(state_->mutex);
    workers.swap(state_->workers);
  }
  workers.clear();  // joins
}

Dispatcher FakeCommands::dispatcher() {
  // Captures the shared State rather than this, so the dispatcher does not refer to the
  // FakeCommands object itself.
  return [state = state_](Call& call) -> Handled {
    if (call.command == "demo_echo") {
      call.reply.ok(call.args);
      return Handled::Yes;
    }
    if (call.command != "demo_stream") return Handled::No;
    // With exceptions turned off, malformed text gives a discarded value; is_object is false for
    // it, so it ends in the refusal below. Each contains test must stand before its lookup,
    // because operator[] on a const object requires the key to exist. A count of -1 or 2.5 is
    // refused, while 0 passes.
    const auto args = nlohmann::json::parse(call.args, nullptr, false);
    if (!args.is_object() || !args.contains("count") || !args["count"].is_number_unsigned() ||
        !args.contains("onEvent") || !args["onEvent"].is_string()) {
      call.reply.fail("demo_stream needs a count and a channel.");
      return Handled::Yes;
    }
    auto channel = call.channel(args["onEvent"].get<std::string>());
    if (!channel) {
      call.reply.fail(channel.error());
      return Handled::Yes;
    }
    const auto count = args["count"].get<std::uint64_t>();
    std::lock_guard lock(state->mutex);
    state->workers.emplace_back([state, count, channel = std::move(*channel), reply = call.reply] {
      for (std::uint64_t i = 0; i < count; ++i) (void)channel.send("{\"i\":" + std::to_string(i) + "}");
      state->emit("demo://done", "{\"count\":" + std::to_string(count) + "}");
      reply.ok(std::to_string(count));
    });
    return Handled::Yes;
  };
}

}  // namespace kestu::platform::shell::demo
