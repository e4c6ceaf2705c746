/*
 * Finds the folders of developer tools and runs one tool as a child process with its output
 * captured. run_tool builds the environment from tool_path_env and developer_dir_env, spawns the
 * child on two pipes, and lets one thread per pipe collect the bytes while the calling thread
 * polls for the end or the time limit. Descriptor ownership moves in steps, from the guard to this
 * function or to a reader thread, and each step must keep a descriptor from being closed twice.
 * The readers are stopped through a shared eventfd and joined before their text is taken.
 */
#include "core/tools.h"

#include "platform/tool_dirs.h"

#include "core/child_process.h"
#include "core/paths.h"
#include "core/text.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace kestu::core {

std::vector<fs::path> tool_dirs(const fs::path& home) {
  std::vector<fs::path> dirs = {
      "/opt/homebrew/bin",
      "/usr/local/bin",
      home / "Library/pnpm",
      home / ".volta/bin",
      home / ".bun/bin",
      home / ".cargo/bin",
      home / "go/bin",
      "/usr/local/go/bin",
      home / ".local/bin",
      home / "miniconda3" / "bin",
      home / "anaconda3" / "bin",
      home / "miniforge3" / "bin",
      home / "mambaforge" / "bin",
      "/Applications/Xcode.app/Contents/Developer/usr/bin",
  };
  std::error_code ec;
  // With the error code, a missing folder is no exception: the block below is skipped and no Node
  // folder is added.
  fs::directory_iterator it(home / ".nvm/versions/node", ec);
  if (!ec) {
    std::vector<fs::path> versions;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      versions.push_back(it->path() / "bin");
    }
    if (!versions.empty()) {
      // The order is that of path names, not version numbers: v9.11.2 wins over v18.20.4.
      dirs.push_back(*std::max_element(versions.begin(), versions.end(), PathLess{}));
    }
  }
  for (auto& dir : platform::platform_tool_dirs(home)) dirs.push_back(std::move(dir));
  return dirs;
}

bool is_executable(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string tool_path_env(const fs::path& tool) {
  std::vector<std::string> list;
  fs::path parent = tool.parent_path();
  // The parent of "/" is "/" itself, so the root is excluded by name and only the standard folders
  // remain.
  if (!parent.empty() && !path_equal(tool, "/")) list.push_back(lossy_utf8(parent.native()));
  for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    // For /usr/bin/git the list starts with /usr/bin, and the later standard entry of the same
    // text is skipped.
    if (std::find(list.begin(), list.end(), dir) == list.end()) list.emplace_back(dir);
  }
  std::string joined;
  for (const auto& d : list) {
    if (!joined.empty()) joined += ':';
    joined += d;
  }
  return joined;
}

std::vector<std::pair<std::string, std::string>> developer_dir_env(const fs::path& tool) {
  const std::string text = lossy_utf8(tool.native());
  static constexpr std::string_view kMark = "/Contents/Developer/";
  size_t at = text.find(kMark);
  if (at == std::string::npos) return {};
  // The minus one drops the mark's closing slash: in /A.app/Contents/Developer/usr/bin/t the mark
  // starts at 6 and is 20 long, so the first 25 characters are kept.
  return {{"DEVELOPER_DIR", text.substr(0, at + kMark.size() - 1)}};
}

std::optional<ToolOutput> run_tool(const std::vector<std::string>& args, std::uint64_t limit_secs) {
  using Clock = std::chrono::steady_clock;
  if (args.empty()) return std::nullopt;
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;

  const fs::path tool = args[0];
  std::vector<std::string> env = {
      "PATH=" + tool_path_env(tool), std::string("HOME=") + home, "LANG=C",
      "HOMEBREW_NO_AUTO_UPDATE=1",   "HOMEBREW_NO_ANALYTICS=1",   "HOMEBREW_NO_ENV_HINTS=1",
  };
  for (const auto& [name, value] : developer_dir_env(tool)) env.push_back(name + "=" + value);

  // Close-on-exec everywhere, so a tool started on another thread at the same
  // moment never inherits these pipes (its reader would then never see the end).
  FdGuard guard;
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  guard.hold(out_pipe[0]);
  guard.hold(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::nullopt;
  guard.hold(err_pipe[0]);
  guard.hold(err_pipe[1]);
  const int cancel_fd = ::eventfd(0, EFD_CLOEXEC);
  if (cancel_fd < 0) return std::nullopt;
  guard.hold(cancel_fd);

  auto pid = spawn_in_own_group(args, env, -1, out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Both write ends were just closed here, since a copy kept open in this process would keep the
  // readers from seeing the end. The guard must forget them or it would close the same numbers
  // again.
  guard.forget(out_pipe[1]);
  guard.forget(err_pipe[1]);
  if (!pid) return std::nullopt;

  // From here the reader threads own the read ends; they are joined (jthread)
  // before the guard closes the cancel descriptor.
  auto out = std::make_shared<PipeText>();
  auto err = std::make_shared<PipeText>();
  std::jthread out_thread, err_thread;
  try {
    // The guard lets go before the thread starts; if starting it throws, the handler below closes
    // the descriptor instead.
    guard.forget(out_pipe[0]);
    out_thread = std::jthread(read_pipe_to_end, out_pipe[0], cancel_fd, out);
    guard.forget(err_pipe[0]);
    err_thread = std::jthread(read_pipe_to_end, err_pipe[0], cancel_fd, err);
  } catch (...) {
    // No thread took these read ends; each is closed exactly once, here (a
    // second close could hit a descriptor another thread opened meanwhile).
    if (!out_thread.joinable()) ::close(out_pipe[0]);
    guard.forget(err_pipe[0]);
    ::close(err_pipe[0]);
    kill_group_and_reap(*pid);
    // Wakes a first reader that did start, so that the join in its destructor can finish.
    eventfd_write(cancel_fd, 1);
    return std::nullopt;
  }
  auto stop_readers = [&] {
    // Both readers were given this descriptor, so one write has to serve the two of them.
    eventfd_write(cancel_fd, 1);
    out_thread.join();
    err_thread.join();
  };

  const auto start = Clock::now();
  // The cap of 100 years, 3,153,600,000 s, still fits a 64-bit count of nanoseconds; a larger
  // limit could overflow in the comparison below.
  const auto limit = std::chrono::seconds(std::min<std::uint64_t>(limit_secs, 100ull * 365 * 86400));
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the tool runs. A match also reaps it, so this branch must not kill
    // or wait for the pid again.
    if (::waitpid(*pid, &status, WNOHANG) == *pid) {
      // A process the tool left behind may hold its pipes open: its output is
      // awaited for a bounded time, then taken as it stands.
      const auto deadline = Clock::now() + std::chrono::seconds(2);
      for (auto* reader : {out.get(), err.get()}) {
        std::unique_lock lock(reader->mutex);
        reader->cv.wait_until(lock, deadline, [&] { return reader->done; });
      }
      stop_readers();
      ToolOutput result;
      result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // The readers are joined by now, so the bytes can be taken without the lock.
      result.output = std::move(out->bytes);
      result.output += err->bytes;
      return result;
    }
    // Checked after waitpid, so a tool found ended in this round is reported even if the limit has
    // just passed.
    if (Clock::now() - start > limit) {
      kill_group_and_reap(*pid);
      stop_readers();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kestu::core
