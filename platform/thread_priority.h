// Scheduling classes of worker threads.
//
// The Linux file maps each class onto the calling thread alone (its thread id):
// utility is nice 10 when the thread may later go back to nice 0 (privileged,
// or a nice limit that allows it); otherwise, since a nice value once raised
// cannot be lowered again without privilege and pool workers move between
// pools of both classes, utility is the batch scheduling policy with the lowest
// best-effort I/O priority, both of which a thread may leave again.
#pragma once

#include <optional>

namespace kestu::platform {

// Default: the normal class of interactive work (nice 0). Utility: long work
// nobody waits for.
enum class PriorityClass { default_class, utility };

// The nice value a class maps to when nice values can be lowered again.
int nice_value(PriorityClass cls);

// Puts the calling thread into the class. Returns true on success, false when
// the system refused part of it (a thread of a process started at a nice value
// above 0 cannot reach nice 0); callers that cannot do anything about it ignore
// the result. Never blocks (the first call may start and join one short-lived
// thread to learn whether nice values can be lowered again). Any thread;
// affects only the caller.
bool set_current_thread_priority(PriorityClass cls);

// The class the calling thread is in: utility when its nice value is above 0 or
// it runs under the batch policy. Never blocks. Any thread.
PriorityClass current_thread_priority();

// The calling thread's current nice value. Never blocks.
int current_thread_nice();

// Test hook: with a value, acts as if nice values could (true) or could not
// (false) be lowered again; none goes back to what the system allows.
void set_nice_reversible_for_testing(std::optional<bool> reversible);

}  // namespace kestu::platform
