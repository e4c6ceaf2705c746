// Git questions asked while the scan walk still runs. When the walk has
// finished a git repository group's folder, that group's artefact candidates
// are final, so its question (git_verdicts) can be put to git at once, on a
// few threads of the queue's own, while the walk goes on elsewhere. The pass
// after the walk takes the answers whose candidate list is still the one it
// would ask about and asks git itself for the rest, so the findings are the
// same either way.
#pragma once

#include "engines/git.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestu::engines {

// One question and its answer.
struct EarlyAnswer {
  std::vector<std::string> relative;  // the candidates asked about, as given
  std::optional<GitVerdicts> verdicts;
};
using EarlyAnswers = std::map<fs::path, EarlyAnswer, core::PathLess>;

class EarlyGitQueue : public std::enable_shared_from_this<EarlyGitQueue> {
 public:
  // At most `workers` questions are asked at a time (at least one).
  static std::shared_ptr<EarlyGitQueue> create(std::size_t workers);

  // Queues git_verdicts(repo, relative) and starts a worker thread when fewer
  // than the limit run. Nothing happens once the queue is closed. Returns at
  // once; any thread. A thread that cannot be started ends the program.
  void ask(fs::path repo, std::vector<std::string> relative);

  // Closes the queue, drops the questions not yet started, waits for those
  // being asked (each at most git's deadline) and returns every answer given.
  // Blocks; any thread.
  EarlyAnswers finish();

  // Closes the queue and drops the questions not yet started, without
  // waiting: the workers end after the question each one is asking. Any
  // thread.
  void close();

  // How many questions were asked of git so far. Any thread.
  std::size_t asked() const;

 private:
  explicit EarlyGitQueue(std::size_t workers) : limit_(workers == 0 ? 1 : workers) {}
  void work();

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<std::pair<fs::path, std::vector<std::string>>> queue_;
  EarlyAnswers answers_;
  std::size_t running_ = 0;
  std::size_t asked_ = 0;
  bool closed_ = false;
};

// Owns a context's queue: closes it when the context goes (a walk that was
// stopped never gets its pass).
struct EarlyGitSlot {
  std::shared_ptr<EarlyGitQueue> queue;  // none: git is asked only after the walk
  EarlyGitSlot() = default;
  EarlyGitSlot(const EarlyGitSlot&) = delete;
  EarlyGitSlot& operator=(const EarlyGitSlot&) = delete;
  ~EarlyGitSlot() {
    if (queue) queue->close();
  }
};

}  // namespace kestu::engines
