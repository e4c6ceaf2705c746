#include "core/tools.h"

#include "core/paths.h"
#include "core/text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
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
  fs::directory_iterator it(home / ".nvm/versions/node", ec);
  if (!ec) {
    std::vector<fs::path> versions;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      versions.push_back(it->path() / "bin");
    }
    if (!versions.empty()) {
      dirs.push_back(*std::max_element(versions.begin(), versions.end(), PathLess{}));
    }
  }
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
  if (!parent.empty() && !path_equal(tool, "/")) list.push_back(lossy_utf8(parent.native()));
  for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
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
  return {{"DEVELOPER_DIR", text.substr(0, at + kMark.size() - 1)}};
}

namespace {

// One pipe read to its end on a thread of its own. The caller may stop the
// reading early through the shared cancel descriptor.
struct PipeReader {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::string bytes;
  bool done = false;
};

void read_pipe(int fd, int cancel_fd, const std::shared_ptr<PipeReader>& reader) {
  char buf[16384];
  pollfd fds[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
  for (;;) {
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(reader->mutex);
    reader->bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  std::lock_guard lock(reader->mutex);
  reader->done = true;
  reader->done_cv.notify_all();
}

// Closes the descriptors it holds on every way out.
struct Fds {
  std::vector<int> fds;
  ~Fds() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
};

}  // namespace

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

  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Close-on-exec everywhere, so a tool started on another thread at the same
  // moment never inherits these pipes (its reader would then never see the end).
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  Fds guard{{out_pipe[0], out_pipe[1]}};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::nullopt;
  guard.fds.insert(guard.fds.end(), {err_pipe[0], err_pipe[1]});
  int cancel_fd = ::eventfd(0, EFD_CLOEXEC);
  if (cancel_fd < 0) return std::nullopt;
  guard.fds.push_back(cancel_fd);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  guard.fds = {cancel_fd};
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return std::nullopt;
  }

  auto kill_and_reap = [pid] {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  auto out = std::make_shared<PipeReader>();
  auto err = std::make_shared<PipeReader>();
  std::jthread out_thread, err_thread;
  try {
    out_thread = std::jthread(read_pipe, out_pipe[0], cancel_fd, out);
  } catch (...) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    kill_and_reap();
    return std::nullopt;
  }
  try {
    err_thread = std::jthread(read_pipe, err_pipe[0], cancel_fd, err);
  } catch (...) {
    ::close(err_pipe[0]);
    kill_and_reap();
    eventfd_write(cancel_fd, 1);
    return std::nullopt;
  }
  // The readers are joined (jthread) before the cancel descriptor closes.
  auto stop_readers = [&] {
    eventfd_write(cancel_fd, 1);
    out_thread.join();
    err_thread.join();
  };

  const auto start = Clock::now();
  const auto limit = std::chrono::seconds(std::min<std::uint64_t>(limit_secs, 100ull * 365 * 86400));
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      const auto deadline = Clock::now() + std::chrono::seconds(2);
      for (auto* reader : {out.get(), err.get()}) {
        std::unique_lock lock(reader->mutex);
        reader->done_cv.wait_until(lock, deadline, [&] { return reader->done; });
      }
      stop_readers();
      ToolOutput result;
      result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      result.output = std::move(out->bytes);
      result.output += err->bytes;
      return result;
    }
    if (Clock::now() - start > limit) {
      kill_and_reap();
      stop_readers();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kestu::core
