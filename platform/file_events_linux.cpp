#include "platform/file_events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestu::platform {

namespace {

constexpr std::uint32_t watch_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

bool lies_in(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

class InotifySource final : public FileEventSource {
 public:
  InotifySource(int fd, int stop_fd, FileEventHandler on_event, FileEventNote on_note)
      : fd_(fd), stop_fd_(stop_fd), on_event_(std::move(on_event)), on_note_(std::move(on_note)) {}

  ~InotifySource() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    ::close(fd_);
    ::close(stop_fd_);
  }

  std::expected<void, std::string> add_root(const fs::path& root) override {
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      index = roots_.size();
      roots_.push_back(Root{root, false});
    }
    const int wd = ::inotify_add_watch(fd_, root.c_str(), watch_mask);
    if (wd < 0) {
      const int err = errno;
      if (err == ENOSPC) note_limit(index);
      return std::unexpected(fmt_error(root, err));
    }
    {
      std::lock_guard lock(mutex_);
      watches_[wd] = Watch{root, index};
    }
    add_below(index, root, nullptr);
    return {};
  }

  std::expected<void, std::string> start() override {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return std::unexpected(std::string("The file-event thread could not start: ") + e.what() + ".");
    }
    return {};
  }

 private:
  struct Root {
    fs::path path;
    bool limit_hit = false;
  };
  struct Watch {
    fs::path path;
    std::size_t root = 0;
  };

  static std::string fmt_error(const fs::path& folder, int err) {
    return "Couldn't watch " + folder.string() + ": " + errno_text(err) + ".";
  }

  void note(std::string_view text) {
    if (on_note_) on_note_(text);
  }

  void note_limit(std::size_t root) {
    fs::path path;
    {
      std::lock_guard lock(mutex_);
      if (roots_[root].limit_hit) return;
      roots_[root].limit_hit = true;
      path = roots_[root].path;
    }
    note("The system's limit of watched folders is reached: changes in further folders of " + path.string() +
         " are not seen.");
  }

  bool limit_hit(std::size_t root) {
    std::lock_guard lock(mutex_);
    return roots_[root].limit_hit;
  }

  // Watches every folder below `top` (itself already watched), without
  // following links. With `found`, every entry met is added to it.
  void add_below(std::size_t root, const fs::path& top, std::vector<fs::path>* found) {
    std::vector<fs::path> pending{top};
    while (!pending.empty()) {
      const fs::path dir = std::move(pending.back());
      pending.pop_back();
      std::error_code ec;
      fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (found) found->push_back(path);
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
        if (limit_hit(root)) continue;
        const int wd = ::inotify_add_watch(fd_, path.c_str(), watch_mask);
        if (wd < 0) {
          const int err = errno;
          if (err == ENOSPC) {
            note_limit(root);
          } else if (err != ENOENT && err != ENOTDIR) {
            note(fmt_error(path, err));
          }
          continue;
        }
        {
          std::lock_guard lock(mutex_);
          watches_[wd] = Watch{path, root};
        }
        pending.push_back(path);
      }
    }
  }

  void emit(FileEvent::Kind kind, fs::path path) {
    if (on_event_) on_event_(FileEvent{kind, std::move(path)});
  }

  void forget_below(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    for (auto it = watches_.begin(); it != watches_.end();) {
      if (lies_in(it->second.path, folder)) {
        ::inotify_rm_watch(fd_, it->first);
        it = watches_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      std::vector<fs::path> roots;
      {
        std::lock_guard lock(mutex_);
        for (const auto& root : roots_) roots.push_back(root.path);
      }
      for (auto& root : roots) emit(FileEvent::Kind::rescan_root, std::move(root));
      return;
    }
    Watch watch;
    {
      std::lock_guard lock(mutex_);
      const auto it = watches_.find(event.wd);
      if (it == watches_.end()) return;
      if (event.mask & IN_IGNORED) {
        watches_.erase(it);
        return;
      }
      watch = it->second;
    }
    if (event.len == 0) return;  // events on the watched folder itself: its parent reports them
    const fs::path path = watch.path / event.name;
    const bool folder = (event.mask & IN_ISDIR) != 0;
    if (folder && (event.mask & IN_MOVED_FROM)) forget_below(path);
    emit(FileEvent::Kind::changed, path);
    if (folder && (event.mask & (IN_CREATE | IN_MOVED_TO)) && !limit_hit(watch.root)) {
      const int wd = ::inotify_add_watch(fd_, path.c_str(), watch_mask);
      if (wd < 0) {
        const int err = errno;
        if (err == ENOSPC) note_limit(watch.root);
        return;  // gone again, or not watchable: its parent still reports it
      }
      {
        std::lock_guard lock(mutex_);
        watches_[wd] = Watch{path, watch.root};
      }
      // What the new folder got before its watch existed is reported now.
      std::vector<fs::path> found;
      add_below(watch.root, path, &found);
      for (auto& p : found) emit(FileEvent::Kind::changed, std::move(p));
    }
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        note("The file-event thread stopped: " + errno_text(errno) + ".");
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) continue;  // EAGAIN or EINTR: poll again
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        handle(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  const int fd_;
  const int stop_fd_;
  const FileEventHandler on_event_;
  const FileEventNote on_note_;
  std::mutex mutex_;  // roots_ and watches_
  std::vector<Root> roots_;
  std::unordered_map<int, Watch> watches_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<FileEventSource>, std::string> open_file_event_source(FileEventHandler on_event,
                                                                                    FileEventNote on_note) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected("Couldn't start watching folders: " + errno_text(errno) + ".");
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected("Couldn't start watching folders: " + errno_text(err) + ".");
  }
  return std::make_unique<InotifySource>(fd, stop_fd, std::move(on_event), std::move(on_note));
}

}  // namespace kestu::platform
