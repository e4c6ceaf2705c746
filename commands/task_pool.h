// The pool on which asynchronous commands run. It grows by one thread whenever
// a task arrives and every thread is busy (up to a high cap), so a long clean
// or install never holds up a short command behind it; idle threads wait for
// the next task until the pool shuts down.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestu::commands {

class TaskPool {
 public:
  // A task: `run` does the work; `cancelled` is called instead, with the
  // task's id, when the pool shuts down before the task started.
  struct Task {
    std::function<void()> run;
    std::function<void(std::uint64_t id)> cancelled;
  };

  explicit TaskPool(std::size_t max_threads = 256);
  // Shuts down and waits for the running tasks to end.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues the task and returns at once; a new thread starts when none is
  // idle and the cap is not reached. After shutdown the task is cancelled on
  // the calling thread. Any thread.
  void spawn(Task task);

  // Stops taking tasks; tasks that have not started are cancelled (on the
  // calling thread). Running tasks go on. Any thread but a pool thread.
  void shutdown();

  // Threads started so far. Any thread.
  std::size_t threads() const;

 private:
  void worker();

  struct Queued {
    std::uint64_t id;
    Task task;
  };

  const std::size_t max_threads_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Queued> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::uint64_t next_id_ = 1;
  bool stopped_ = false;
};

}  // namespace kestu::commands
