/*
 * Carries answers and streamed messages from native code back to a page, and reads the ids of
 * channel arguments. Copies of a Reply or a Channel share one state: an atomic flag lets a single
 * answer through, and a mutex puts a channel's messages in line.
 */
#include "platform/shell/ipc.h"

#include <atomic>
#include <charconv>
#include <mutex>

#include "platform/shell/script_text.h"

namespace kestu::platform::shell {

struct Reply::State {
  explicit State(std::function<void(Answer)> d) : deliver(std::move(d)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // Runs when the last copy goes. An exception from the deliverer here would end the program,
  // since destructors do not throw by default.
  ~State() {
    if (!done.exchange(true)) deliver(std::unexpected(std::string(unanswered_text)));
  }

  std::function<void(Answer)> deliver;
  std::atomic<bool> done{false};
};

Reply::Reply(std::function<void(Answer)> deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

bool Reply::operator()(Answer answer) const {
  // The exchange sets the flag and reads its old value in one step, so of two threads answering
  // together just one sees false and delivers.
  if (!state_ || state_->done.exchange(true)) return false;
  state_->deliver(std::move(answer));
  return true;
}

bool Reply::answered() const { return state_ && state_->done.load(); }

struct Channel::State {
  State(std::uint64_t i, std::function<void(std::string)> s) : id(i), sink(std::move(s)) {}

  const std::uint64_t id;
  std::mutex mutex;
  std::function<void(std::string)> sink;
};

Channel::Channel(std::uint64_t id, std::function<void(std::string json)> sink)
    : state_(std::make_shared<State>(id, std::move(sink))) {}

std::uint64_t Channel::id() const { return state_->id; }

std::expected<void, std::string> Channel::send(std::string_view json) const {
  if (!is_valid_utf8(json)) return std::unexpected("The channel message is not valid UTF-8 text.");
  // The sink runs under this lock, so it must not send on the same channel: the mutex is not
  // recursive.
  std::lock_guard lock(state_->mutex);
  state_->sink(std::string(json));
  return {};
}

std::expected<std::uint64_t, std::string> parse_channel_value(std::string_view value) {
  auto refuse = [&] {
    return std::unexpected("invalid channel value `" + std::string(value) + "`, expected a string in the `" +
                           std::string(channel_prefix) + "ID` format");
  };
  if (!value.starts_with(channel_prefix)) return refuse();
  std::string_view digits = value.substr(channel_prefix.size());
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return refuse();
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // An id above 18446744073709551615 sets the error code; "1x" parses as 1 but stops before the
  // end. Both are refused.
  if (ec != std::errc() || end != digits.data() + digits.size()) return refuse();
  return id;
}

}  // namespace kestu::platform::shell
