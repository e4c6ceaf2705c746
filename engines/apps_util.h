// Small file-system reads and parallel helpers shared by the apps engine's
// files.
#pragma once

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kestu::engines {

namespace fs = std::filesystem;

// The entry names of a folder (bytes, in listing order, no "." or ".."); empty
// when it cannot be opened as a folder. A final symbolic link is not followed.
// Blocks on the file system; any thread.
std::vector<std::string> list_names(const fs::path& folder);

// The whole content of a regular file of at most `limit` bytes, opened without
// following a final link and without blocking (so a pipe cannot hang the
// reader); none when it cannot be opened, is not a regular file, is larger or
// fails to read. Blocks on the file system; any thread.
std::optional<std::string> read_regular_file(const fs::path& path, std::size_t limit);

// The modification time (seconds, nanoseconds) from lstat; (0, 0) when lstat
// fails or the time lies before 1970.
struct ModTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  auto operator<=>(const ModTime&) const = default;
};
ModTime lstat_mod_time(const fs::path& path);

// Calls `fn` with each index below `count`, on the workers of the task arena
// this runs in (the scan pool's, in a scan); returns when every call has.
template <class F>
void each_index(std::size_t count, F&& fn) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 256), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) fn(i);
  });
}

// Memory an engine frees off its callers' path: each hand-over is a task of
// a task group in the task arena it is made in (the scan pool's, in a scan),
// and the owner waits for them all (`wait`, or the end of the object) where
// nobody waits on it, so that nothing handed over outlives its owner. Whoever
// waits takes a part in the frees not yet started. `take` from any thread of
// the owner's work; `wait` from one thread, not beside `take`.
class LaterFrees {
 public:
  LaterFrees() = default;
  ~LaterFrees() { wait(); }
  LaterFrees(const LaterFrees&) = delete;
  LaterFrees& operator=(const LaterFrees&) = delete;

  // Takes what `items` hold (the containers are left empty, the pointers
  // null) and frees it in a task of the group.
  template <class... T>
  void take(T&... items) {
    auto bin = std::make_shared<std::tuple<T...>>(std::move(items)...);
    group_.run(
        [bin = std::move(bin)] { std::apply([](auto&... held) { ((void)std::exchange(held, {}), ...); }, *bin); });
  }

  // Returns once every free handed over so far has ended.
  void wait() { group_.wait(); }

 private:
  tbb::task_group group_;
};

// Hands what `items` hold to `frees`, or, without one, frees it now.
template <class... T>
void free_later(LaterFrees* frees, T&... items) {
  if (frees) {
    frees->take(items...);
  } else {
    ((void)std::exchange(items, {}), ...);
  }
}

}  // namespace kestu::engines
