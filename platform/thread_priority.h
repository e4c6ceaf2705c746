// Scheduling classes of worker threads.
//
// The Linux file maps each class to a nice value of the calling thread alone
// (setpriority on its thread id).
#pragma once

namespace kestu::platform {

// Default: the normal class of interactive work (nice 0). Utility: long work
// nobody waits for (nice 10).
enum class PriorityClass { default_class, utility };

// The nice value a class maps to.
int nice_value(PriorityClass cls);

// Puts the calling thread into the class. Returns true on success, false when
// the system refused (raising priority again without the privilege to do so);
// callers that cannot do anything about it ignore the result. Never blocks.
// Any thread; affects only the caller.
bool set_current_thread_priority(PriorityClass cls);

// The calling thread's current nice value. Never blocks.
int current_thread_nice();

}  // namespace kestu::platform
