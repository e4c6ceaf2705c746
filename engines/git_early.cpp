/*
 * Puts git questions on detached threads while the caller goes on. `ask` queues a question and
 * adds a worker below the limit; a worker takes questions until the queue is empty or closed, and
 * `finish` waits for the workers and hands over the answers. One mutex guards the changing state
 * and is released while git runs.
 */
#include "engines/git_early.h"

#include "core/fatal.h"

#include <system_error>
#include <thread>

namespace kestu::engines {

std::shared_ptr<EarlyGitQueue> EarlyGitQueue::create(std::size_t workers) {
  return std::shared_ptr<EarlyGitQueue>(new EarlyGitQueue(workers));
}

void EarlyGitQueue::ask(fs::path repo, std::vector<std::string> relative) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.emplace_back(std::move(repo), std::move(relative));
    if (running_ < limit_) {
      ++running_;
      start = true;
    }
  }
  if (!start) return;
  try {
    // The captured shared_ptr keeps the queue alive until the detached worker returns.
    std::thread([self = shared_from_this()] { self->work(); }).detach();
  } catch (const std::system_error&) {
    core::fatal("failed to spawn thread");
  }
}

void EarlyGitQueue::work() {
  std::unique_lock lock(mutex_);
  while (!closed_ && !queue_.empty()) {
    auto [repo, relative] = std::move(queue_.front());
    queue_.pop_front();
    ++asked_;
    lock.unlock();
    std::optional<GitVerdicts> verdicts = git_verdicts(repo, relative);
    lock.lock();
    answers_.insert_or_assign(std::move(repo), EarlyAnswer{std::move(relative), std::move(verdicts)});
  }
  // Under the same lock as the loop's last check, so a concurrent `ask` never counts on a worker
  // that is leaving.
  --running_;
  idle_.notify_all();
}

EarlyAnswers EarlyGitQueue::finish() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  queue_.clear();
  idle_.wait(lock, [&] { return running_ == 0; });
  return std::move(answers_);
}

void EarlyGitQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
}

std::size_t EarlyGitQueue::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

}  // namespace kestu::engines
