/*
 * Runs queued tasks on threads that are started on demand and joined in the destructor. One mutex
 * guards the queue, the thread list, the idle count and the stop flag, while tasks and their
 * cancel callbacks run outside it.
 */
#include "commands/task_pool.h"

#include <utility>

namespace kestu::commands {

TaskPool::TaskPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
  shutdown();
  // The threads are joined without the lock, because each worker needs it to see the stop and
  // return.
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(lock_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

void TaskPool::spawn(Task task) {
  std::uint64_t id = 0;
  {
    std::lock_guard guard(lock_);
    id = next_id_++;
    if (!stopped_) {
      queue_.push_back(Queued{id, std::move(task)});
      // The queue already counts the new task: with 1 idle thread and 2 queued tasks, another
      // thread starts. At the cap, a busy worker finds the task when it next checks the queue.
      if (idle_ >= queue_.size() || threads_.size() >= max_threads_) {
        wake_.notify_one();
      } else {
        threads_.emplace_back([this] { worker(); });
      }
      return;
    }
  }
  if (task.cancelled) task.cancelled(id);
}

void TaskPool::shutdown() {
  std::deque<Queued> dropped;
  {
    std::lock_guard guard(lock_);
    stopped_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  for (Queued& q : dropped) {
    if (q.task.cancelled) q.task.cancelled(q.id);
  }
}

std::size_t TaskPool::threads() const {
  std::lock_guard guard(lock_);
  return threads_.size();
}

void TaskPool::worker() {
  std::unique_lock guard(lock_);
  for (;;) {
    ++idle_;
    wake_.wait(guard, [this] { return stopped_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopped
    Queued next = std::move(queue_.front());
    queue_.pop_front();
    guard.unlock();
    next.task.run();
    // Destroys the task's captures before the lock is taken again, so their destructors can't run
    // under it.
    next = Queued{};
    guard.lock();
  }
}

}  // namespace kestu::commands
