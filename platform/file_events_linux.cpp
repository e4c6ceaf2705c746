#include "platform/file_events.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>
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

// Appends one name to a folder's path.
void append_name(std::string& path, std::string_view name) {
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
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
      watches_.insert_or_assign(wd, Watch{kNoParent, static_cast<std::uint32_t>(index), root.string()});
    }
    add_below(index, wd, root.string(), nullptr);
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
  // One watched folder. A home holds a few hundred thousand folders, so a
  // watch keeps only its own name and the watch of the folder that holds it;
  // its path is put together when one of its events arrives. A root keeps its
  // whole path.
  static constexpr int kNoParent = -1;
  struct Watch {
    int parent = kNoParent;  // the watch of the folder that holds this one; kNoParent for a root
    std::uint32_t root = 0;  // index in roots_
    std::string name;        // the folder's own name; a root's whole path
  };
  // No chain of folders is deeper than this; a longer one is a damaged table.
  static constexpr int kMaxDepth = 4096;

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

  // The path of the folder that watch `wd` sees; none when its chain is
  // broken. Holds mutex_.
  std::optional<std::string> path_of(int wd) const {
    std::vector<const std::string*> names;
    for (int at = wd; at != kNoParent;) {
      const auto it = watches_.find(at);
      if (it == watches_.end() || names.size() > kMaxDepth) return std::nullopt;
      names.push_back(&it->second.name);
      at = it->second.parent;
    }
    std::string path = *names.back();
    for (auto name = names.rbegin() + 1; name != names.rend(); ++name) append_name(path, **name);
    return path;
  }

  // Whether `wd` is `ancestor` or lies below it. Holds mutex_.
  bool lies_below(int wd, int ancestor) const {
    for (int depth = 0; wd != kNoParent && depth <= kMaxDepth; ++depth) {
      if (wd == ancestor) return true;
      const auto it = watches_.find(wd);
      if (it == watches_.end()) return false;
      wd = it->second.parent;
    }
    return false;
  }

  // Records watch `wd` as the folder `name` in the folder of watch `parent`.
  // The system answers the same watch for the same folder; a folder met again
  // under another path takes that path, unless it holds its new parent (a
  // mount of a folder inside itself): then it keeps its path and false says
  // not to look inside it again.
  bool remember(int wd, int parent, std::string_view name, std::size_t root) {
    std::lock_guard lock(mutex_);
    const auto [it, added] = watches_.try_emplace(wd);
    if (!added && lies_below(parent, wd)) return false;
    it->second = Watch{parent, static_cast<std::uint32_t>(root), std::string(name)};
    return true;
  }

  // Watches every folder below `top` (itself already watched as `top_wd`),
  // without following links. With `found`, every entry met is added to it.
  void add_below(std::size_t root, int top_wd, std::string top, std::vector<fs::path>* found) {
    struct Folder {
      int wd;
      std::string path;
    };
    std::vector<Folder> pending;
    pending.push_back(Folder{top_wd, std::move(top)});
    while (!pending.empty()) {
      const Folder dir = std::move(pending.back());
      pending.pop_back();
      DIR* listing = ::opendir(dir.path.c_str());
      if (listing == nullptr) continue;
      while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        std::string path = dir.path;
        append_name(path, name);
        if (found) found->emplace_back(path);
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat facts {};
          folder =
              ::fstatat(::dirfd(listing), entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(facts.st_mode);
        }
        if (!folder) continue;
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
        if (!remember(wd, dir.wd, name, root)) continue;
        pending.push_back(Folder{wd, std::move(path)});
      }
      ::closedir(listing);
    }
  }

  void emit(FileEvent::Kind kind, fs::path path) {
    if (on_event_) on_event_(FileEvent{kind, std::move(path)});
  }

  // Stops watching the folder `name` of the folder of watch `parent`, and
  // every folder below it.
  void forget_below(int parent, std::string_view name) {
    std::lock_guard lock(mutex_);
    int top = kNoParent;
    for (const auto& [wd, watch] : watches_) {
      if (watch.parent == parent && watch.name == name) {
        top = wd;
        break;
      }
    }
    if (top == kNoParent) return;
    std::vector<int> gone;
    for (const auto& [wd, watch] : watches_) {
      if (lies_below(wd, top)) gone.push_back(wd);
    }
    for (const int wd : gone) {
      ::inotify_rm_watch(fd_, wd);
      watches_.erase(wd);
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
    std::string path;
    std::size_t root = 0;
    {
      std::lock_guard lock(mutex_);
      const auto it = watches_.find(event.wd);
      if (it == watches_.end()) return;
      if (event.mask & IN_IGNORED) {
        watches_.erase(it);
        return;
      }
      if (event.len == 0) return;  // events on the watched folder itself: its parent reports them
      root = it->second.root;
      auto folder_path = path_of(event.wd);
      if (!folder_path) return;
      path = std::move(*folder_path);
    }
    const std::string_view name(event.name);
    append_name(path, name);
    const bool folder = (event.mask & IN_ISDIR) != 0;
    if (folder && (event.mask & IN_MOVED_FROM)) forget_below(event.wd, name);
    emit(FileEvent::Kind::changed, path);
    if (folder && (event.mask & (IN_CREATE | IN_MOVED_TO)) && !limit_hit(root)) {
      const int wd = ::inotify_add_watch(fd_, path.c_str(), watch_mask);
      if (wd < 0) {
        const int err = errno;
        if (err == ENOSPC) note_limit(root);
        return;  // gone again, or not watchable: its parent still reports it
      }
      if (!remember(wd, event.wd, name, root)) return;
      // What the new folder got before its watch existed is reported now.
      std::vector<fs::path> found;
      add_below(root, wd, path, &found);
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
