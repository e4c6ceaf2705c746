// Running the clean-up command of a plan item during an apply: a cleared
// environment, no input, its output streamed line by line while it runs, a
// time limit, and the space it gave back measured on the volume.
#pragma once

#include "apply/plan_item.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestu::apply {

namespace fs = std::filesystem;

// The times of one command run. Tests shorten them.
struct CommandTimes {
  std::chrono::milliseconds limit = std::chrono::minutes(15);  // exactly the limit still counts as within
  std::chrono::milliseconds poll = std::chrono::milliseconds(30);
  std::chrono::milliseconds drain = std::chrono::seconds(2);  // after the exit, for lines still on the way
};

// How many output lines of a command are kept (the last ones).
inline constexpr std::size_t kKeptOutputLines = 30;

// What a successful command run leaves.
struct CommandRun {
  std::vector<std::string> lines;  // the last 30 lines of output, oldest first
  std::uint64_t freed = 0;         // bytes the volume gained while it ran
};

// Called with each output line as it arrives, on the calling thread.
using OutputLineSink = std::function<void(const std::string& line)>;

// Runs argv[0] (an absolute path) with the other items as its arguments, never
// through a shell, in a process group of its own, with standard input from the
// null device and exactly PATH (core::tool_path_env), HOME = `home`, LANG=C,
// HOMEBREW_NO_AUTO_UPDATE=1, HOMEBREW_NO_ANALYTICS=1, HOMEBREW_NO_ENV_HINTS=1
// and, for a tool inside a developer folder, DEVELOPER_DIR, in that order.
// Standard output and standard error are read together, line by line (a line
// feed ends a line and one carriage return before it is dropped; a last line
// without one counts too; a line that is not UTF-8 ends what its stream
// sends), each line
// handed to `on_line` as soon as the caller's thread sees it.
//
// Returns the last 30 lines and the bytes `home`'s volume gained (0 when it lost
// some or free space could not be read), or the failure text:
//   "Couldn't start: {error}"        the tool could not be started;
//   "Stopped after 15 minutes"       it ran past `times.limit`: its process group
//                                    is killed and reaped, its output dropped;
//   "{tool name} exited with code {code}"  any status but 0 (-1 for a signal).
// After the exit, lines still on the way are awaited for at most `times.drain`
// (a process the tool started may hold its pipes open).
//
// Blocks the calling thread for the run, sleeping `times.poll` whenever no
// line is waiting; never blocks on a pipe. Starts two detached reader threads,
// which own their pipe and their end of the line channel and may outlive the
// call until the pipe closes. Any thread.
std::expected<CommandRun, std::string> run_command(const std::vector<std::string>& argv, const fs::path& home,
                                                   const OutputLineSink& on_line, const CommandTimes& times = {});

// Free bytes available to the user on the volume that holds `path` (available
// blocks times the fragment size), or none when `path` holds a NUL byte or the
// volume statistics cannot be read. Blocks on the file system. Any thread.
std::optional<std::uint64_t> free_bytes(const fs::path& path);

// The line channel between the reader threads and the applying thread: any
// number of senders, one receiver; closed when every sender has left.
class LineChannel {
 public:
  explicit LineChannel(int senders) : senders_(senders) {}

  // Queues a line; false (and the line dropped) when the receiver is gone.
  bool send(std::string line);
  // A sender leaves; the last one closes the channel.
  void sender_done();
  // The next line without waiting; none when nothing is queued.
  std::optional<std::string> try_receive();
  // The next line, waiting until `deadline` at most; none when the deadline
  // passed or the channel is closed and empty.
  std::optional<std::string> receive_until(std::chrono::steady_clock::time_point deadline);
  // The receiver leaves: queued lines are dropped and later sends fail.
  void receiver_done();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  int senders_;
  bool receiver_gone_ = false;
};

// The body of one reader thread: reads `fd` through an 8 KiB buffer and sends
// each line on `channel`. A line that is not UTF-8 is not sent and ends what
// this stream sends (its place in the channel is left then); the rest of the
// stream is still read, and dropped, so that the tool never writes into a
// closed pipe. Ends at the end of the stream or a read error, closing `fd`.
// Any thread.
void read_child_lines(int fd, std::shared_ptr<LineChannel> channel);

}  // namespace kestu::apply
