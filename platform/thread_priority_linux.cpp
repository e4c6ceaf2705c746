#include "platform/thread_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace kestu::platform {

namespace {

constexpr int ioprio_who_process = 1;
constexpr int ioprio_class_shift = 13;
constexpr int ioprio_class_best_effort = 2;
constexpr int ioprio_lowest_best_effort = (ioprio_class_best_effort << ioprio_class_shift) | 7;
constexpr int ioprio_from_nice = 0;  // no class of its own: follows the nice value

// -1: ask the system; 0 or 1: the test hook's answer.
std::atomic<int> reversible_override{-1};

bool set_nice(pid_t tid, int nice) { return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0; }

bool set_io_priority(pid_t tid, int value) { return syscall(SYS_ioprio_set, ioprio_who_process, tid, value) == 0; }

bool set_policy(pid_t tid, int policy) {
  sched_param param{};
  return sched_setscheduler(tid, policy, &param) == 0;
}

// Whether a thread that went to nice 10 may come back to nice 0; learnt once,
// on a thread of its own so that no worker is left lowered.
bool nice_is_reversible() {
  const int forced = reversible_override.load(std::memory_order_relaxed);
  if (forced >= 0) return forced == 1;
  static const bool reversible = [] {
    bool ok = false;
    std::thread([&] {
      const pid_t tid = gettid();
      ok = set_nice(tid, nice_value(PriorityClass::utility)) && set_nice(tid, 0);
    }).join();
    return ok;
  }();
  return reversible;
}

}  // namespace

int nice_value(PriorityClass cls) { return cls == PriorityClass::utility ? 10 : 0; }

bool set_current_thread_priority(PriorityClass cls) {
  const pid_t tid = gettid();
  if (cls == PriorityClass::utility) {
    if (nice_is_reversible()) return set_nice(tid, nice_value(cls));
    return set_policy(tid, SCHED_BATCH) && set_io_priority(tid, ioprio_lowest_best_effort);
  }
  bool ok = true;
  if (current_thread_nice() != 0) ok = set_nice(tid, 0) && ok;
  if (sched_getscheduler(tid) == SCHED_BATCH) {
    ok = set_policy(tid, SCHED_OTHER) && ok;
    ok = set_io_priority(tid, ioprio_from_nice) && ok;
  }
  return ok;
}

PriorityClass current_thread_priority() {
  if (current_thread_nice() > 0 || sched_getscheduler(gettid()) == SCHED_BATCH) return PriorityClass::utility;
  return PriorityClass::default_class;
}

int current_thread_nice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

void set_nice_reversible_for_testing(std::optional<bool> reversible) {
  reversible_override.store(reversible ? (*reversible ? 1 : 0) : -1, std::memory_order_relaxed);
}

}  // namespace kestu::platform
