// The command layer: the page reaches the core only through these commands.
//
// Files:
//   dispatcher.h / .cpp   Dispatcher: the name table, the per-window permission
//                         check, argument decoding, state lookup, where a
//                         command runs, exactly one answer per call
//   task_pool.h / .cpp    the growing pool that runs asynchronous commands
//   commands.h / .cpp     register_commands: the thirty commands in one list
//   hooks.h               tray, folder dialog and reports server interfaces
//   *_commands.cpp        the command bodies, one file per group
//
// Flow: dispatch() looks the name up (an unknown name is left unanswered,
// Handled::No), checks the window's permission, then runs the body: a
// synchronous one on the calling thread, the others as a task of the pool. A
// body decodes its arguments in order, then takes its state, then works; the
// returned Answer is delivered once through the call's Reply.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/hooks.h"
#include "commands/task_pool.h"
#include "core/guarded.h"
#include "core/json_reader.h"
#include "platform/shell/ipc.h"
#include "service/service.h"
#include "updates/updates.h"

namespace kestu::commands {

using platform::shell::Answer;
using platform::shell::Channel;
using platform::shell::ChannelFactory;
using platform::shell::Handled;
using platform::shell::Reply;

// Where a command's body runs: on the calling thread, or as a task of the
// pool (Async: inline work in the task; Blocking: work that holds its thread
// for long, such as file walks or network requests).
enum class Runs { Sync, Async, Blocking };

// The shared state commands take after decoding their arguments.
struct SharedState {
  std::shared_ptr<service::ScanService> svc;
  std::shared_ptr<updates::Updates> upd;
  Hooks hooks;
};

// One running call as its body sees it.
class Invocation {
 public:
  Invocation(std::string command, std::string window, std::string_view args, ChannelFactory channels,
             std::shared_ptr<const core::Guarded<SharedState>> state);

  const std::string& command() const { return command_; }
  const std::string& window() const { return window_; }

  // The argument `key`, read with `read` (const JsonValue& ->
  // std::expected<T, std::string>). Fails with the "invalid args" texts.
  template <class F>
  auto required(std::string_view key, F&& read)
      -> std::expected<typename std::invoke_result_t<F&, const core::JsonValue&>::value_type, std::string> {
    auto value = lookup(key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value == nullptr) return std::unexpected(invalid(key, missing_text(key)));
    auto out = read(**value);
    if (!out) return std::unexpected(invalid(key, out.error()));
    return std::move(*out);
  }

  // The same, where a missing key or JSON null give none.
  template <class F>
  auto optional(std::string_view key, F&& read)
      -> std::expected<std::optional<typename std::invoke_result_t<F&, const core::JsonValue&>::value_type>,
                       std::string> {
    using T = typename std::invoke_result_t<F&, const core::JsonValue&>::value_type;
    auto value = lookup(key);
    if (!value) return std::unexpected(std::move(value.error()));
    if (core::json_non_null(*value) == nullptr) return std::optional<T>();
    auto out = read(**value);
    if (!out) return std::unexpected(invalid(key, out.error()));
    return std::optional<T>(std::move(*out));
  }

  // A channel argument: a text "__CHANNEL__:" + id turned into a channel to the
  // calling page.
  std::expected<Channel, std::string> channel(std::string_view key);

  // The shared state, or "state not managed for field `{}` on command `{}`...".
  std::expected<std::shared_ptr<service::ScanService>, std::string> svc() const;
  std::expected<std::shared_ptr<updates::Updates>, std::string> upd() const;
  // The application's hooks (members may be null).
  Hooks hooks() const;

 private:
  // Null when the key is absent; fails when the call carries no JSON.
  std::expected<const core::JsonValue*, std::string> lookup(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view inner) const;
  std::string missing_text(std::string_view key) const;
  std::string not_managed(std::string_view field) const;

  std::string command_;
  std::string window_;
  std::optional<core::JsonValue> args_;  // none: the body was not JSON
  ChannelFactory channels_;
  std::shared_ptr<const core::Guarded<SharedState>> state_;
};

// A command body: decodes, takes state, works; answers the JSON text or the
// failure sentence.
using Body = std::function<Answer(Invocation&)>;

// The answer of a command with no value.
inline constexpr std::string_view null_json = "null";

// Which windows may call which commands: "panel" only the two tray commands,
// "main" everything else, any other window nothing. Pure.
bool window_may_call(std::string_view window, std::string_view command);

class Dispatcher {
 public:
  explicit Dispatcher(std::size_t max_threads = 256);
  // Cancels the tasks that have not started and waits for the running ones.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Adds a command. Called at setup, before any dispatch.
  void add(std::string name, Runs runs, Body body);

  // Registers the shared state (replacing what was there). Any thread.
  void manage(std::shared_ptr<service::ScanService> svc);
  void manage(std::shared_ptr<updates::Updates> upd);
  void set_hooks(Hooks hooks);

  // Handles one call: Handled::No (and the reply untouched) for a name that is
  // not a command; otherwise the reply is answered exactly once, now (a
  // refusal, a synchronous command) or later from a task. Returns quickly for
  // asynchronous commands; runs a synchronous body on the calling thread.
  Handled dispatch(std::string_view window, std::string_view command, std::string_view args, Reply reply,
                   ChannelFactory channels);
  // The same for a call as the window shell hands it.
  Handled dispatch(platform::shell::Call& call);

  // Stops taking tasks; tasks not started are answered "task {} was cancelled".
  void shutdown();

  // The command names, in byte order.
  std::vector<std::string> names() const;

 private:
  struct Entry {
    Runs runs;
    Body body;
  };
  std::map<std::string, Entry, std::less<>> table_;
  std::shared_ptr<core::Guarded<SharedState>> state_;
  TaskPool pool_;
};

}  // namespace kestu::commands
