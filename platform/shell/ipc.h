// Calls from a page into the native side: the call record handed to the
// dispatcher, its one-shot reply, and channels that stream messages back to
// the calling page. Nothing here needs a display; tests build replies and
// channels over their own sinks.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kestu::platform::shell {

// The answer to one call: the reply's JSON text on success, the failure
// sentence otherwise (the page's promise rejects with exactly that text).
using Answer = std::expected<std::string, std::string>;

// The answer sent when every copy of a reply is dropped without answering.
inline constexpr std::string_view unanswered_text = "The command ended without an answer.";

// One-shot answerer of one call. Copies share one state: the first answer
// wins and later ones are ignored; when the last copy goes without an answer,
// `unanswered_text` is sent as the failure. Any thread may answer or drop it.
class Reply {
 public:
  // A reply that answers nothing (for moved-from or default slots).
  Reply() = default;
  // `deliver` gets the one answer, on the thread that answers (or drops the
  // last copy); it must not block.
  explicit Reply(std::function<void(Answer)> deliver);

  // Answers the call; true when this was the first answer.
  bool operator()(Answer answer) const;
  bool ok(std::string json) const { return (*this)(Answer(std::move(json))); }
  bool fail(std::string text) const { return (*this)(std::unexpected(std::move(text))); }

  // True once an answer was given.
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A one-way stream of JSON messages from the native side to the page that
// created the channel. Copies share one stream; the page learns that the
// stream has ended when the last copy is dropped, after the messages sent.
class Channel {
 public:
  // `sink` receives each message, in the order sent; calls are serialised by
  // the channel. It runs on the sending thread and must not block.
  Channel(std::uint64_t id, std::function<void(std::string json)> sink);

  // The id the page gave the channel.
  std::uint64_t id() const;

  // Queues one message (JSON text). Fails only when the text is not valid
  // UTF-8 (nothing is queued then). Once the page or its window is gone the
  // message is dropped silently. Any thread; never waits for the main thread.
  std::expected<void, std::string> send(std::string_view json) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The prefix of a channel argument: "__CHANNEL__:" followed by the id.
inline constexpr std::string_view channel_prefix = "__CHANNEL__:";

// The id of a channel argument value ("__CHANNEL__:12" gives 12); fails with
// "invalid channel value `{value}`, expected a string in the `__CHANNEL__:ID`
// format" for anything else (no digits, a sign, trailing text, overflow).
// Pure.
std::expected<std::uint64_t, std::string> parse_channel_value(std::string_view value);

// Turns a channel argument value into a channel to the calling page; fails
// with the text of parse_channel_value. Bound to the call's page; any thread.
using ChannelFactory = std::function<std::expected<Channel, std::string>(std::string_view value)>;

// One call of a page, as the shell hands it to the dispatcher.
struct Call {
  std::string window;      // label of the calling window ("main", "panel")
  std::string command;     // the command key exactly as the page sent it
  std::string args;        // the arguments as JSON text (normally an object)
  Reply reply;             // answer exactly once, from any thread
  ChannelFactory channel;  // for arguments that name a channel
};

// Whether the dispatcher knew the command. With `No` the call must be left
// unanswered: the shell answers "Command {} not found".
enum class Handled { Yes, No };

// The program's command dispatcher. Called on the main thread, after the
// permission check; must return quickly (long work moves to other threads,
// taking the reply with it).
using Dispatcher = std::function<Handled(Call& call)>;

}  // namespace kestu::platform::shell
