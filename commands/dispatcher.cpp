/*
 * Takes a call from the page to its one answer. Dispatcher finds the command and checks the
 * window, then runs the body at once or hands it to the pool. The body sees only an Invocation,
 * which decodes arguments on demand and gives out copies of the shared state. That state sits
 * behind a lock and may be replaced at any time, whereas the command table is unlocked and must be
 * complete before the first call.
 */
#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

namespace kestu::commands {

// Text that is not JSON leaves args_ empty instead of failing here, so a command that reads no
// arguments still works. The first lookup reports the problem.
Invocation::Invocation(std::string command, std::string window, std::string_view args, ChannelFactory channels,
                       std::shared_ptr<const core::Guarded<SharedState>> state)
    : command_(std::move(command)),
      window_(std::move(window)),
      channels_(std::move(channels)),
      state_(std::move(state)) {
  if (auto parsed = core::parse_json(args)) args_ = std::move(*parsed);
}

// JSON that is not an object, such as `[]`, counts as having no keys, so a required key is
// reported as missing. The pointer leads into args_ and is valid only as long as this Invocation.
std::expected<const core::JsonValue*, std::string> Invocation::lookup(std::string_view key) const {
  if (!args_) {
    return std::unexpected(invalid(
        key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  }
  if (!args_->is_object()) return nullptr;
  auto it = args_->find(key);
  return it == args_->end() ? nullptr : &*it;
}

std::string Invocation::invalid(std::string_view key, std::string_view inner) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, inner);
}

std::string Invocation::missing_text(std::string_view key) const {
  return fmt::format("command {} missing required key {}", command_, key);
}

std::string Invocation::not_managed(std::string_view field) const {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
      command_);
}

// A value that is not text gets the "invalid args" wording from required(), while text of the
// wrong form keeps the channel parser's own message.
std::expected<Channel, std::string> Invocation::channel(std::string_view key) {
  auto text = required(key, core::json_string);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!channels_) {
    // No page to stream to: the value is still checked, then refused plainly.
    if (auto id = platform::shell::parse_channel_value(*text); !id) return std::unexpected(std::move(id.error()));
    return std::unexpected(std::string("This window cannot receive messages from the core."));
  }
  return channels_(*text);
}

// The pointer is copied under the lock and used outside it. The caller's copy keeps the service
// alive even if manage() replaces it meanwhile.
std::expected<std::shared_ptr<service::ScanService>, std::string> Invocation::svc() const {
  auto svc = state_->with_locked([](const SharedState& s) { return s.svc; });
  if (!svc) return std::unexpected(not_managed("svc"));
  return svc;
}

std::expected<std::shared_ptr<updates::Updates>, std::string> Invocation::upd() const {
  auto upd = state_->with_locked([](const SharedState& s) { return s.upd; });
  if (!upd) return std::unexpected(not_managed("upd"));
  return upd;
}

Hooks Invocation::hooks() const {
  return state_->with_locked([](const SharedState& s) { return s.hooks; });
}

// Does not know which commands exist: for "main" any name but the two tray ones passes, so
// dispatch() looks the name up first.
bool window_may_call(std::string_view window, std::string_view command) {
  bool tray = command == "tray_action" || command == "tray_summary";
  if (window == "panel") return tray;
  if (window == "main") return !tray;
  return false;
}

Dispatcher::Dispatcher(std::size_t max_threads)
    : state_(std::make_shared<core::Guarded<SharedState>>()), pool_(max_threads) {}

// pool_ is the last member and so is destroyed first, while the table and the state still exist
// for running tasks.
Dispatcher::~Dispatcher() = default;

void Dispatcher::add(std::string name, Runs runs, Body body) { table_[std::move(name)] = Entry{runs, std::move(body)}; }

void Dispatcher::manage(std::shared_ptr<service::ScanService> svc) {
  state_->with_locked([&](SharedState& s) { s.svc = std::move(svc); });
}

void Dispatcher::manage(std::shared_ptr<updates::Updates> upd) {
  state_->with_locked([&](SharedState& s) { s.upd = std::move(upd); });
}

void Dispatcher::set_hooks(Hooks hooks) {
  state_->with_locked([&](SharedState& s) { s.hooks = std::move(hooks); });
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : table_) out.push_back(name);
  return out;
}

namespace {

// Runs a body and answers its result; an escaping exception still answers.
void run_and_answer(const Body& body, Invocation& call, const Reply& reply) {
  // The reply is called after the try block, so an exception thrown while replying cannot produce
  // a second answer.
  Answer answer = [&]() -> Answer {
    try {
      return body(call);
    } catch (const std::exception& e) {
      return std::unexpected(fmt::format("The command {} failed: {}.", call.command(), e.what()));
    }
  }();
  reply(std::move(answer));
}

}  // namespace

Handled Dispatcher::dispatch(std::string_view window, std::string_view command, std::string_view args, Reply reply,
                             ChannelFactory channels) {
  auto it = table_.find(command);
  if (it == table_.end()) return Handled::No;
  if (!window_may_call(window, command)) {
    reply.fail(fmt::format("Command {} not allowed by ACL", command));
    return Handled::Yes;
  }
  const Entry& entry = it->second;
  if (entry.runs == Runs::Sync) {
    Invocation call(std::string(command), std::string(window), args, std::move(channels), state_);
    run_and_answer(entry.body, call, reply);
    return Handled::Yes;
  }
  TaskPool::Task task;
  // The task owns copies of everything, because the views passed to dispatch() may be gone when it
  // starts. The lambda is mutable and moves its captures into the Invocation, so it can run only
  // once.
  task.run = [body = entry.body, command = std::string(command), window = std::string(window), args = std::string(args),
              channels, state = state_, reply]() mutable {
    Invocation call(std::move(command), std::move(window), args, std::move(channels), std::move(state));
    run_and_answer(body, call, reply);
  };
  // Answers for a task that never started; `run` holds another copy of the same reply for the
  // normal case.
  task.cancelled = [reply](std::uint64_t id) { reply.fail(fmt::format("task {} was cancelled", id)); };
  pool_.spawn(std::move(task));
  return Handled::Yes;
}

Handled Dispatcher::dispatch(platform::shell::Call& call) {
  return dispatch(call.window, call.command, call.args, call.reply, call.channel);
}

// Affects pool tasks only; a Sync command dispatched later still runs.
void Dispatcher::shutdown() { pool_.shutdown(); }

}  // namespace kestu::commands
