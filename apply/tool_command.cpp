#include "apply/tool_command.h"

#include "core/child_process.h"
#include "core/text.h"
#include "core/tools.h"
#include "platform/volume_stats.h"
#include "scanner/list.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

namespace kestu::apply {

namespace {

using Clock = std::chrono::steady_clock;

// The limit as the message names it, whatever limit a test sets.
constexpr int kLimitMinutes = 15;

// The child's environment, in this order.
std::vector<std::string> command_env(const fs::path& tool, const fs::path& home) {
  std::vector<std::string> env = {
      "PATH=" + core::tool_path_env(tool), "HOME=" + home.string(),   "LANG=C",
      "HOMEBREW_NO_AUTO_UPDATE=1",         "HOMEBREW_NO_ANALYTICS=1", "HOMEBREW_NO_ENV_HINTS=1",
  };
  for (const auto& [name, value] : core::developer_dir_env(tool)) env.push_back(name + "=" + value);
  return env;
}

// Keeps the last lines of the output.
void keep_line(std::vector<std::string>& kept, std::string line) {
  if (kept.size() == kKeptOutputLines) kept.erase(kept.begin());
  kept.push_back(std::move(line));
}

// Starts a detached reader for `fd`; on failure closes `fd` and leaves the
// channel in the reader's place, and returns the error.
std::optional<std::system_error> start_reader(int fd, const std::shared_ptr<LineChannel>& channel) {
  try {
    std::thread(read_child_lines, fd, channel).detach();
    return std::nullopt;
  } catch (const std::system_error& e) {
    ::close(fd);
    channel->sender_done();
    return e;
  }
}

}  // namespace

// ---- the line channel ----

bool LineChannel::send(std::string line) {
  std::lock_guard lock(mutex_);
  if (receiver_gone_) return false;
  lines_.push_back(std::move(line));
  cv_.notify_one();
  return true;
}

void LineChannel::sender_done() {
  std::lock_guard lock(mutex_);
  if (--senders_ == 0) cv_.notify_all();
}

std::optional<std::string> LineChannel::try_receive() {
  std::lock_guard lock(mutex_);
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

std::optional<std::string> LineChannel::receive_until(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  cv_.wait_until(lock, deadline, [&] { return !lines_.empty() || senders_ == 0; });
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

void LineChannel::receiver_done() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  lines_.clear();
}

// ---- readers ----

void read_child_lines(int fd, std::shared_ptr<LineChannel> channel) {
  std::array<char, 8192> buffer;
  std::string pending;
  bool sending = true;
  // Sends one finished line; a line that is not UTF-8 ends what this stream sends.
  auto deliver = [&](std::string line) {
    if (!core::is_utf8(line)) {
      sending = false;
      channel->sender_done();
      return;
    }
    channel->send(std::move(line));  // a receiver that is gone drops it; reading goes on
  };
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0 && sending && !pending.empty()) deliver(std::move(pending));
      break;
    }
    // After the end of what is sent the rest is read and dropped: a closed
    // pipe would kill the tool in the middle of its clean-up.
    if (!sending) continue;
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; sending && (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::size_t length = end - start;
      if (length > 0 && pending[end - 1] == '\r') --length;
      deliver(pending.substr(start, length));
    }
    if (sending) pending.erase(0, start);
  }
  ::close(fd);
  if (sending) channel->sender_done();
}

// ---- the run ----

std::optional<std::uint64_t> free_bytes(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  const auto stats = platform::volume_stats(path);
  if (!stats) return std::nullopt;
  return stats->available_blocks * stats->block_size;
}

std::expected<CommandRun, std::string> run_command(const std::vector<std::string>& argv, const fs::path& home,
                                                   const OutputLineSink& on_line, const CommandTimes& times) {
  if (argv.empty()) return std::unexpected("Couldn't start: " + scanner::io_error_text(EINVAL));
  const fs::path tool = argv.front();
  const auto before = free_bytes(home);

  // Close-on-exec, so that no tool started meanwhile on another thread
  // inherits a write end (its reader would never see the end of the stream).
  core::FdGuard guard;
  std::array<int, 2> out_pipe, err_pipe;
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0)
    return std::unexpected("Couldn't start: " + scanner::io_error_text(errno));
  guard.hold(out_pipe[0]);
  guard.hold(out_pipe[1]);
  if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0)
    return std::unexpected("Couldn't start: " + scanner::io_error_text(errno));
  guard.hold(err_pipe[0]);
  guard.hold(err_pipe[1]);
  const auto pid = core::spawn_in_own_group(argv, command_env(tool, home), -1, out_pipe[1], err_pipe[1]);
  if (!pid) return std::unexpected("Couldn't start: " + scanner::io_error_text(pid.error()));
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  guard.forget(out_pipe[1]);
  guard.forget(err_pipe[1]);

  // From here each reader owns its read end and its place in the channel.
  auto channel = std::make_shared<LineChannel>(2);
  guard.forget(out_pipe[0]);
  auto failed = start_reader(out_pipe[0], channel);
  guard.forget(err_pipe[0]);
  if (failed) {
    ::close(err_pipe[0]);
    channel->sender_done();
  } else {
    failed = start_reader(err_pipe[0], channel);
  }
  if (failed) {
    core::kill_group_and_reap(*pid);
    channel->receiver_done();
    return std::unexpected("Couldn't start: " + scanner::io_error_text(failed->code().value()));
  }

  std::vector<std::string> kept;
  auto take = [&](std::string line) {
    on_line(line);
    keep_line(kept, std::move(line));
  };
  const auto start = Clock::now();
  int status = 0;
  for (;;) {
    if (auto line = channel->try_receive()) {
      take(std::move(*line));
      // A tool that writes without pause is still held to the limit.
      if (Clock::now() - start <= times.limit) continue;
    }
    if (::waitpid(*pid, &status, WNOHANG) == *pid) break;
    if (Clock::now() - start > times.limit) {
      core::kill_group_and_reap(*pid);
      channel->receiver_done();
      return std::unexpected(fmt::format("Stopped after {} minutes", kLimitMinutes));
    }
    std::this_thread::sleep_for(times.poll);
  }
  const auto drain_end = Clock::now() + times.drain;
  while (auto line = channel->receive_until(drain_end)) take(std::move(*line));
  const auto after = free_bytes(home);
  channel->receiver_done();

  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return std::unexpected(fmt::format("{} exited with code {}", core::lossy_utf8(tool.filename().native()), code));
  }
  CommandRun run;
  run.lines = std::move(kept);
  run.freed = before && after && *after >= *before ? *after - *before : 0;
  return run;
}

}  // namespace kestu::apply
