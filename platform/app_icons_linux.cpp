#include "platform/app_icons.h"

#include "platform/child_process.h"
#include "platform/desktop_entry.h"
#include "platform/icon_decoder/icon_decode.h"
#include "platform/unique_fd.h"
#include "platform/user_dirs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kestu::platform {

namespace {

constexpr std::array<int, 12> theme_sizes{16, 22, 24, 32, 48, 64, 72, 96, 128, 192, 256, 512};
// Only these two are decoded (see png_icon); an XPM is passed over, and an
// Icon naming one ("app.xpm") is looked up by its stem.
constexpr std::array<std::string_view, 2> icon_extensions{".png", ".svg"};
constexpr std::array<std::string_view, 3> named_extensions{".png", ".svg", ".xpm"};

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The theme's fixed sizes, nearest to `size` first; of two at the same
// distance the larger, which scales down cleanly.
std::vector<int> sizes_by_nearness(int size) {
  std::vector<int> sizes(theme_sizes.begin(), theme_sizes.end());
  std::stable_sort(sizes.begin(), sizes.end(), [size](int a, int b) {
    const int da = std::abs(a - size);
    const int db = std::abs(b - size);
    if (da != db) return da < db;
    return a > b;
  });
  return sizes;
}

std::optional<fs::path> first_file(const std::vector<fs::path>& folders, const fs::path& rel, std::string_view stem) {
  for (const auto& folder : folders)
    for (std::string_view ext : icon_extensions) {
      fs::path path = folder / rel / (std::string(stem) + std::string(ext));
      if (is_plain_file(path)) return path;
    }
  return std::nullopt;
}

// The process-wide count of decoders running; the others wait their turn.
class DecoderSlots {
 public:
  // A slot taken for the life of the object, waiting until `deadline` at
  // most; false when none came free.
  class Held {
   public:
    Held(DecoderSlots& slots, std::chrono::steady_clock::time_point deadline) : slots_(slots) {
      std::unique_lock lock(slots_.mutex_);
      held_ = slots_.free_changed_.wait_until(lock, deadline, [&] { return slots_.free_ > 0; });
      if (held_) --slots_.free_;
    }
    ~Held() {
      if (!held_) return;
      {
        std::lock_guard lock(slots_.mutex_);
        ++slots_.free_;
      }
      slots_.free_changed_.notify_one();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    explicit operator bool() const { return held_; }

   private:
    DecoderSlots& slots_;
    bool held_ = false;
  };

 private:
  std::mutex mutex_;
  std::condition_variable free_changed_;
  int free_ = icon_decoders_at_once;
};

DecoderSlots& decoder_slots() {
  static DecoderSlots slots;
  return slots;
}

// The decoders running in this process, for end_icon_decoders, and this
// process's dumpable flag while any runs. A decoder is registered from its
// start until right before it is reaped, so that a pid killed here is never
// one the system gave to another process meanwhile.
class RunningDecoders {
 public:
  // This process is not dumpable from before the first decoder starts until
  // after the last one is reaped: a decoder of the same user cannot then open
  // its memory (/proc/<pid>/mem), its descriptors or its environment, even
  // where the kernel has neither Landlock nor user namespaces to keep the
  // decoder out of /proc. What it costs the program meanwhile: no core file
  // of a crash, no debugger of the same user attaching, and its own
  // /proc/self files that the kernel guards as another process's fail as well:
  // reading environ, io, auxv and mem, and writing oom_score_adj (nothing in
  // the program uses them; status, stat, maps, the fd folder and the exe link
  // still read).
  class NotDumpable {
   public:
    explicit NotDumpable(RunningDecoders& running) : running_(running) {
      std::lock_guard lock(running_.mutex_);
      if (running_.not_dumpable_++ == 0) {
        running_.was_dumpable_ = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1;
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
      }
    }
    ~NotDumpable() {
      std::lock_guard lock(running_.mutex_);
      if (--running_.not_dumpable_ == 0 && running_.was_dumpable_) ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    }
    NotDumpable(const NotDumpable&) = delete;
    NotDumpable& operator=(const NotDumpable&) = delete;

   private:
    RunningDecoders& running_;
  };

  // The decoder `pid` (the leader of its own process group) has started.
  void started(pid_t pid) {
    std::lock_guard lock(mutex_);
    ended_by_program_.emplace(pid, false);
  }

  // The decoder `pid` is about to be reaped: it is no longer ended from here.
  // True when end_all ended it.
  bool reaping(pid_t pid) {
    std::lock_guard lock(mutex_);
    const auto it = ended_by_program_.find(pid);
    const bool ended = it != ended_by_program_.end() && it->second;
    if (it != ended_by_program_.end()) ended_by_program_.erase(it);
    return ended;
  }

  void end_all() {
    std::lock_guard lock(mutex_);
    for (auto& [pid, ended] : ended_by_program_) {
      ended = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
  }

 private:
  std::mutex mutex_;
  std::map<pid_t, bool> ended_by_program_;
  int not_dumpable_ = 0;
  bool was_dumpable_ = false;
};

RunningDecoders& running_decoders() {
  static RunningDecoders running;
  return running;
}

// The decoder's whole environment: those of icon_decoder_environment that ours
// sets.
std::vector<std::string> decoder_environment() {
  std::vector<std::string> env;
  for (std::string_view name : icon_decoder_environment)
    if (const char* value = std::getenv(std::string(name).c_str())) env.push_back(std::string(name) + "=" + value);
  return env;
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

// Waits until the child has ended or `deadline` has passed; true when it
// ended (it is then a zombie, still to be reaped).
bool await_end(pid_t pid, int pidfd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (pidfd >= 0) {
      pollfd ended{pidfd, POLLIN, 0};
      const int n = ::poll(&ended, 1, milliseconds_until(deadline));
      if (n > 0) return true;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
    } else {
      // Without a process descriptor (an old kernel): ask every millisecond.
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

// The decoder's exit status when it refused the image (or it did not decode).
// Any other status but 0 is no answer of the decoder's: 2 when it could not
// confine itself or was called wrongly (before it read a byte), 127 when the
// loader could not start it, and so on.
constexpr int decoder_refused = 1;

// The processor time a reaped child used.
std::chrono::microseconds processor_time(const struct rusage& usage) {
  const auto of = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return of(usage.ru_utime) + of(usage.ru_stime);
}

// What a decoder's end says of the image, once it is reaped with `status`
// after using `used` of processor time; `answered` when it closed its output
// within the time limit and ended by itself. None when its answer stands.
// Only the decoder's own ends judge the image: its exit 1, and the signals
// its limits of processor time and memory give (SIGXCPU, the kill after it
// used its processor time, SIGABRT of an allocation that failed, SIGSEGV or
// SIGBUS of a stack or mapping past the limit). Any other signal (a system
// call outside its list: SIGSYS; the wall clock's kill before it used its
// processor time; one sent from outside, such as SIGTERM, SIGHUP, SIGINT or
// SIGUSR1) left it unfinished, as does an exit 0 without an answer by the
// time limit; any other exit status judged nothing.
std::optional<IconRefusal> decoder_verdict(int status, std::chrono::microseconds used, bool answered) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return answered ? std::nullopt : std::optional(IconRefusal::unfinished);
    return WEXITSTATUS(status) == decoder_refused ? IconRefusal::refused : IconRefusal::busy;
  }
  if (!WIFSIGNALED(status)) return IconRefusal::busy;
  switch (WTERMSIG(status)) {
    case SIGXCPU:
    case SIGABRT:
    case SIGSEGV:
    case SIGBUS:
      return IconRefusal::refused;
    case SIGKILL:
      return used >= icon_decoder_cpu_limit ? IconRefusal::refused : IconRefusal::unfinished;
    default:
      return IconRefusal::unfinished;
  }
}

// Reads what is there to read of `fd` (non-blocking) into `into`, keeping at
// most `cap` bytes and dropping the rest. False once the writer closed it or
// it failed; true while more may come.
bool drain(int fd, std::string& into, std::size_t cap) {
  for (;;) {
    std::array<char, 4096> buffer;
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) return false;
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    into.append(buffer.data(), std::min(static_cast<std::size_t>(got), cap - std::min(cap, into.size())));
  }
}

// Hands each whole line of `text` to `note` (a last line without its break
// too), when there is one.
void hand_over_notes(std::string_view text, const std::function<void(std::string_view)>& note) {
  if (!note) return;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (end > 0) note(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

// Hands the image to the decoder and reads its answer, all within `turn`'s
// time limit: the image goes over a socket (a write to a decoder that died
// raises no signal), the answer comes over another and what it says of itself
// over a third (handed to turn.note once it ended). Sockets, not pipes: where
// a decoder could reach another's /proc/<pid>/fd (no Landlock, no
// namespaces), a pipe there opens and yields what the other wrote, a socket
// does not open. The answer when the decoder wrote at most
// max_icon_answer_bytes for `size` and exited with 0 in time. Busy when
// no decoder ran on the image (none could be started: a missing program, no
// socket or pipe) or the program ended it at its quit; else as its end says
// (decoder_verdict), refused when it answered more than any icon. Always
// reaped: killed with its process group when it is late.
std::expected<std::string, IconRefusal> run_decoder(const fs::path& decoder, std::string_view image, int size,
                                                    const DecoderTurn& turn) {
  const auto deadline = std::chrono::steady_clock::now() + turn.time_limit;
  const std::size_t max_answer_bytes = max_icon_answer_bytes(size);
  const auto socket_pair = [](UniqueFd& ours, UniqueFd& theirs) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    ours = UniqueFd(pair[0]);
    theirs = UniqueFd(pair[1]);
    return true;
  };
  UniqueFd to_child, child_in, from_child, child_out, notes_from_child, child_err;
  if (!socket_pair(to_child, child_in) || !socket_pair(from_child, child_out) ||
      !socket_pair(notes_from_child, child_err))
    return std::unexpected(IconRefusal::busy);
  RunningDecoders& running = running_decoders();
  const RunningDecoders::NotDumpable not_dumpable(running);
  // The decoder closes every other descriptor and moves to "/" itself before
  // it reads a byte; it ends with this process (its parent-death signal),
  // and checks that this process is the one that started it.
  const auto pid = spawn_in_own_group({decoder.string(), std::to_string(size), std::to_string(::getpid())},
                                      decoder_environment(), child_in.get(), child_out.get(), child_err.get());
  child_in.reset();
  child_out.reset();
  child_err.reset();
  if (!pid) return std::unexpected(IconRefusal::busy);
  running.started(*pid);
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
  ::fcntl(to_child.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(from_child.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(notes_from_child.get(), F_SETFL, O_NONBLOCK);

  std::string answer;
  std::string notes;
  bool closed = false;    // the decoder closed its output
  bool too_much = false;  // it wrote more than any icon
  bool failed = false;    // reading it failed
  std::size_t sent = 0;
  if (image.empty()) to_child.reset();
  while (!closed && !too_much && !failed && std::chrono::steady_clock::now() < deadline) {
    std::array<pollfd, 3> fds{};
    fds[0] = pollfd{from_child.get(), POLLIN, 0};
    // A descriptor below zero is passed over by poll.
    fds[1] = pollfd{notes_from_child.get(), POLLIN, 0};
    fds[2] = pollfd{to_child.get(), POLLOUT, 0};
    if (::poll(fds.data(), fds.size(), milliseconds_until(deadline)) < 0) {
      failed = errno != EINTR;
      continue;
    }
    if (to_child.get() >= 0 && fds[2].revents != 0) {
      ssize_t wrote = -1;
      int error = EPIPE;  // no room to write: the decoder closed its input
      if ((fds[2].revents & POLLOUT) != 0) {
        wrote = ::send(to_child.get(), image.data() + sent, image.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        error = errno;
      }
      if (wrote > 0) sent += static_cast<std::size_t>(wrote);
      // The whole image sent, or the decoder stopped reading: it reads no more.
      if (sent == image.size() || (wrote < 0 && error != EAGAIN && error != EINTR)) to_child.reset();
    }
    if (notes_from_child.get() >= 0 && fds[1].revents != 0 &&
        !drain(notes_from_child.get(), notes, max_decoder_note_bytes))
      notes_from_child.reset();
    if (fds[0].revents != 0) {
      std::array<char, 16384> buffer;
      const ssize_t got = ::read(from_child.get(), buffer.data(), buffer.size());
      if (got == 0) closed = true;
      if (got > 0) answer.append(buffer.data(), static_cast<std::size_t>(got));
      failed = got < 0 && errno != EAGAIN && errno != EINTR;
      too_much = answer.size() > max_answer_bytes;
    }
  }
  const bool answered = closed && !too_much && !failed && await_end(*pid, pidfd.get(), deadline);
  if (!answered) {
    ::kill(-*pid, SIGKILL);
    ::kill(*pid, SIGKILL);
  }
  const bool ended_by_program = running.reaping(*pid);
  int status = 0;
  struct rusage usage {};
  while (::wait4(*pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // What the decoder wrote of itself before it ended; nothing waits for more.
  if (notes_from_child.get() >= 0) drain(notes_from_child.get(), notes, max_decoder_note_bytes);
  hand_over_notes(notes, turn.note);
  if (ended_by_program) return std::unexpected(IconRefusal::busy);
  if (too_much) return std::unexpected(IconRefusal::refused);
  if (const auto refusal = decoder_verdict(status, processor_time(usage), answered)) return std::unexpected(*refusal);
  return answer;
}

}  // namespace

std::vector<fs::path> icon_folders(const fs::path& home) {
  std::vector<fs::path> folders{user_data_folder(home) / "icons"};
  for (const auto& dir : system_data_folders()) folders.push_back(dir / "icons");
  folders.emplace_back("/usr/share/pixmaps");
  return folders;
}

std::optional<fs::path> desktop_entry_icon(std::string_view entry_text, int size,
                                           const std::vector<fs::path>& folders) {
  const auto entry = DesktopEntry::parse(entry_text);
  const std::optional<std::string> icon = entry ? entry->string("Icon") : std::nullopt;
  if (!icon || icon->empty() || icon->find('\0') != std::string::npos) return std::nullopt;
  if (icon->front() == '/') {
    if (is_plain_file(*icon)) return fs::path(*icon);
    return std::nullopt;
  }
  // A name, never a path: it must not lead out of the icon folders.
  if (icon->find('/') != std::string::npos || *icon == "." || *icon == "..") return std::nullopt;
  std::string_view stem = *icon;
  for (std::string_view ext : named_extensions)
    if (stem.ends_with(ext)) stem.remove_suffix(ext.size());
  for (int s : sizes_by_nearness(size)) {
    const std::string dims = std::to_string(s) + "x" + std::to_string(s);
    if (auto found = first_file(folders, fs::path("hicolor") / dims / "apps", stem)) return found;
  }
  if (auto found = first_file(folders, "hicolor/scalable/apps", stem)) return found;
  return first_file(folders, "", stem);
}

fs::path default_icon_decoder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::path() : self.parent_path()) / "kestu-icon";
}

std::expected<std::string, IconRefusal> png_icon(std::string_view image, int size, const fs::path& decoder,
                                                 const DecoderTurn& turn) {
  if (size <= 0 || !icon_format(image)) return std::unexpected(IconRefusal::refused);
  std::expected<std::string, IconRefusal> answer;
  {
    const DecoderSlots::Held slot(decoder_slots(), std::chrono::steady_clock::now() + turn.wait);
    if (!slot || (turn.before_start && !turn.before_start())) return std::unexpected(IconRefusal::busy);
    answer = run_decoder(decoder, image, size, turn);
  }
  if (!answer) return answer;
  // Pixels that are not those of the size asked, or come with anything more,
  // are no icon of this image.
  if (!is_icon_answer(*answer, size)) return std::unexpected(IconRefusal::refused);
  // The PNG is this program's own: the page never reads what a decoder made.
  auto png = icon_png(*answer, size);
  if (!png) return std::unexpected(IconRefusal::busy);
  return std::move(*png);
}

void end_icon_decoders() { running_decoders().end_all(); }

}  // namespace kestu::platform
