#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace kestu::platform {

int nice_value(PriorityClass cls) { return cls == PriorityClass::utility ? 10 : 0; }

bool set_current_thread_priority(PriorityClass cls) {
  return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice_value(cls)) == 0;
}

int current_thread_nice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

}  // namespace kestu::platform
