#include "engines/git.h"

#include "core/child_process.h"
#include "core/text.h"
#include "platform/git_path.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

extern char** environ;

namespace kestu::engines {

namespace {

using Clock = std::chrono::steady_clock;

struct GitSlot {
  std::mutex mutex;
  bool resolved = false;
  std::optional<fs::path> git;
};

GitSlot& git_slot() {
  static GitSlot slot;
  return slot;
}

bool is_regular_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The program's environment without any GIT_* variable (a GIT_DIR,
// GIT_WORK_TREE or GIT_INDEX_FILE would change which repository and index git
// reads) and without LC_ALL, then the three fixed settings.
std::vector<std::string> git_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("GIT_") || entry.starts_with("LC_ALL=")) continue;
    env.emplace_back(entry);
  }
  env.emplace_back("GIT_OPTIONAL_LOCKS=0");
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  env.emplace_back("LC_ALL=C");
  return env;
}

// Blocks SIGPIPE on the calling thread while it lives, so that writing to a
// git that exited without reading its input fails with EPIPE instead of ending
// the program. A SIGPIPE such a write left pending is taken off before the
// old mask comes back.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only_, &old_);
  }
  ~SigpipeBlock() {
    if (sigismember(&old_, SIGPIPE) == 1) return;
    const timespec now{};
    while (sigtimedwait(&pipe_only_, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_only_;
  sigset_t old_;
};

// Milliseconds left until `deadline`, rounded up; 0 once it has passed.
int ms_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// A descriptor that becomes readable when the child exits; -1 where the
// system has none.
int exit_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// The NUL-separated pieces of git's output, empty pieces skipped.
std::vector<std::string_view> nul_pieces(std::string_view bytes) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    if (end > start) pieces.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

bool is_placeholder(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last == ".keep" || last == ".gitkeep" || last == ".gitignore";
}

}  // namespace

std::optional<fs::path> git_binary() {
  GitSlot& slot = git_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.resolved) {
    for (const auto& candidate : platform::git_program_candidates()) {
      if (is_regular_following_links(candidate)) {
        slot.git = candidate;
        break;
      }
    }
    slot.resolved = true;
  }
  return slot.git;
}

void set_git_binary_for_testing(std::optional<fs::path> git) {
  GitSlot& slot = git_slot();
  std::lock_guard lock(slot.mutex);
  slot.git = std::move(git);
  slot.resolved = true;
}

std::optional<GitOutput> run_git(const fs::path& git, const fs::path& repo, const std::vector<std::string>& args,
                                 const std::optional<std::string>& input, std::chrono::milliseconds deadline) {
  std::vector<std::string> argv_text = {git.native(),           "-C", repo.native(),         "-c",
                                        "core.fsmonitor=false", "-c", "core.quotepath=false"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  const std::vector<std::string> env = git_environment();

  // Close-on-exec everywhere, so a child started on another thread at the same
  // moment never inherits these pipes.
  core::FdGuard guard;
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  guard.hold(out_pipe[0]);
  guard.hold(out_pipe[1]);
  int in_pipe[2] = {-1, -1};
  if (input) {
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::nullopt;
    guard.hold(in_pipe[0]);
    guard.hold(in_pipe[1]);
  }

  const auto pid = core::spawn_in_own_group(argv_text, env, input ? in_pipe[0] : -1, out_pipe[1], -1);
  const auto deadline_at = Clock::now() + deadline;
  // The child's ends are closed here whatever happened.
  ::close(out_pipe[1]);
  guard.forget(out_pipe[1]);
  if (input) {
    ::close(in_pipe[0]);
    guard.forget(in_pipe[0]);
  }
  if (!pid) return std::nullopt;
  auto give_up = [&]() -> std::optional<GitOutput> {
    core::kill_group_and_reap(*pid);
    return std::nullopt;
  };
  const int exit_fd = exit_descriptor(*pid);
  if (exit_fd >= 0) guard.hold(exit_fd);

  // Standard input is written and standard output read on this thread, both
  // without blocking, until git closes its output.
  const int out_fd = out_pipe[0];
  ::fcntl(out_fd, F_SETFL, ::fcntl(out_fd, F_GETFL) | O_NONBLOCK);
  int in_fd = -1;
  std::optional<SigpipeBlock> no_sigpipe;
  if (input) {
    in_fd = in_pipe[1];
    ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    no_sigpipe.emplace();
  }
  // Stops writing: git has it all, or will read no more.
  auto close_input = [&] {
    if (in_fd < 0) return;
    ::close(in_fd);
    guard.forget(in_fd);
    in_fd = -1;
  };
  if (input && input->empty()) close_input();
  std::size_t written = 0;
  GitOutput out;
  std::array<char, 65536> buf;
  for (bool open = true; open;) {
    const int wait_ms = ms_until(deadline_at);
    if (wait_ms == 0) return give_up();
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    const int r = ::poll(fds, in_fd >= 0 ? 2 : 1, wait_ms);
    if (r < 0 && errno != EINTR) return give_up();
    if (r <= 0) continue;
    if (in_fd >= 0 && fds[1].revents != 0) {
      const ssize_t n = ::write(in_fd, input->data() + written, input->size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        if (written == input->size()) close_input();
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_input();
      }
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(out_fd, buf.data(), buf.size());
      if (n > 0) {
        out.output.append(buf.data(), static_cast<std::size_t>(n));
      } else if (n == 0) {
        open = false;
      } else if (errno != EINTR && errno != EAGAIN) {
        return give_up();
      }
    }
  }
  close_input();

  // Then its exit.
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(*pid, &status, WNOHANG);
    if (r == *pid) {
      out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return out;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    const int wait_ms = ms_until(deadline_at);
    if (wait_ms == 0) return give_up();
    if (exit_fd >= 0) {
      pollfd exited{exit_fd, POLLIN, 0};
      (void)::poll(&exited, 1, wait_ms);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
}

std::optional<GitVerdicts> git_verdicts(const fs::path& repo, const std::vector<std::string>& relative) {
  if (relative.empty()) return GitVerdicts{};
  const auto git = git_binary();
  if (!git) return std::nullopt;

  // Ignored: the candidate itself, or a file inside it, would be ignored.
  std::string input;
  for (const auto& candidate : relative) {
    input += candidate;
    input += '\0';
    input += candidate;
    input += git_probe_name;
    input += '\0';
  }
  const auto checked = run_git(*git, repo, {"check-ignore", "-z", "--stdin"}, input);
  // 0: some ignored, 1: none ignored; anything else (an error, a signal) is no answer.
  if (!checked || (checked->code != 0 && checked->code != 1)) return std::nullopt;
  GitVerdicts verdicts;
  std::set<std::string_view> named;  // the paths check-ignore answered, as it wrote them
  for (auto piece : nul_pieces(checked->output)) {
    if (piece.starts_with("./")) piece.remove_prefix(2);
    named.insert(piece);
    std::string text = core::lossy_utf8(piece);
    if (text.size() > git_probe_name.size() - 1 && text.ends_with(git_probe_name)) {
      text.resize(text.size() - git_probe_name.size());
    }
    verdicts.ignored.push_back(std::move(text));
  }
  std::sort(verdicts.ignored.begin(), verdicts.ignored.end());
  verdicts.ignored.erase(std::unique(verdicts.ignored.begin(), verdicts.ignored.end()), verdicts.ignored.end());

  // Tracked: any tracked path, placeholders aside, equal to a candidate or
  // below it. check-ignore never names a path that is in the index or holds an
  // index entry, so a candidate it named itself is settled as untracked; only
  // the others are listed. A candidate it read as a pattern (a glob character,
  // a leading ':') or whose name ends like a probe is always listed.
  auto settled = [&](const std::string& candidate) {
    return !candidate.starts_with(':') && candidate.find_first_of("*?[\\") == std::string::npos &&
           !candidate.ends_with(git_probe_name) && named.contains(candidate);
  };
  std::vector<std::string> args = {"--literal-pathspecs", "ls-files", "-z", "--"};
  for (const auto& candidate : relative) {
    if (!settled(candidate)) args.push_back(candidate);
  }
  const std::size_t listed_count = args.size() - 4;
  if (listed_count == 0) return verdicts;
  const auto listed = run_git(*git, repo, args);
  if (!listed || listed->code != 0) return std::nullopt;
  std::vector<std::string_view> tracked_paths;
  for (auto piece : nul_pieces(listed->output)) {
    if (!is_placeholder(piece)) tracked_paths.push_back(piece);
  }
  std::sort(tracked_paths.begin(), tracked_paths.end());
  auto holds_tracked = [&](const std::string& candidate) {
    // The first listed path not below `candidate` in byte order; equal or
    // "candidate/..." paths all sort at or after it, before "candidate0".
    auto it = std::lower_bound(tracked_paths.begin(), tracked_paths.end(), std::string_view(candidate));
    if (it != tracked_paths.end() && *it == candidate) return true;
    const std::string below = candidate + "/";
    it = std::lower_bound(tracked_paths.begin(), tracked_paths.end(), std::string_view(below));
    return it != tracked_paths.end() && it->starts_with(below);
  };
  for (const auto& candidate : relative) {
    if (!settled(candidate) && holds_tracked(candidate)) verdicts.tracked.push_back(core::lossy_utf8(candidate));
  }
  return verdicts;
}

std::vector<GitJobResult> git_status_job(const GitRoots& git_roots, const std::vector<GitJobItem>& items) {
  std::vector<const GitJobItem*> kept;
  for (const auto& item : items) {
    if (git_roots.contains(item.first)) kept.push_back(&item);
  }
  std::vector<GitJobResult> results(kept.size());
  if (kept.empty()) return results;
  // The current arena: the calling pool's when called from one of its
  // workers, the global one otherwise. One piece per thread.
  const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t grain = (kept.size() + threads - 1) / threads;
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, kept.size(), grain),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          results[i] = {kept[i]->first, git_verdicts(kept[i]->first, kept[i]->second)};
        }
      },
      tbb::simple_partitioner());
  return results;
}

}  // namespace kestu::engines
