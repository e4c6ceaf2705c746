// The demo's tiny page bundle, window record, permission table and two-command
// fake dispatcher: enough to drive the shell in tests and to look at it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/shell/shell.h"

namespace kestu::platform::shell::demo {

// "/index.html" (an inline script, an outside script, a data: image, the
// module "/assets/app.js" and "/assets/style.css") and "/other.html".
PageBundle demo_bundle();

// The policy served with the pages: the program's four directives and a
// script-source directive of "'self'".
inline constexpr std::string_view demo_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc:; "
    "script-src 'self'";

// The main window's record ("main", 1320 × 860, at least 720 × 480, centred,
// background #05060A), showing `url`.
WindowConfig demo_window(std::string url = "index.html");

// "main" may call demo_echo, demo_stream, listen, unlisten and start
// dragging, and demo_unhandled, which the fake dispatcher does not know;
// demo_secret exists but is granted to no window.
AccessTable demo_access_table();

// Owns the fake dispatcher's worker threads; joins them when it goes.
class FakeCommands {
 public:
  // `emit` sends an event to every window; it is called on a worker thread.
  explicit FakeCommands(std::function<void(std::string event, std::string payload)> emit);
  ~FakeCommands();
  FakeCommands(const FakeCommands&) = delete;
  FakeCommands& operator=(const FakeCommands&) = delete;

  // demo_echo: answers its arguments unchanged.
  // demo_stream {count, onEvent}: a worker thread sends {"i": n} for n from 0
  // to count - 1 on the channel, emits "demo://done" with {"count": count},
  // and answers count. Bad arguments fail with a sentence.
  Dispatcher dispatcher();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kestu::platform::shell::demo
