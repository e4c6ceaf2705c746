// Giving memory the program has freed back to the system.
#pragma once

namespace kestu::platform {

// Hands the pages of memory that the program has freed but the allocator still
// keeps (in the pools of the threads that used them) back to the system. A scan
// frees most of what its walk used on many threads; without this the process
// keeps that high-water mark for its whole life. Takes a few milliseconds on a
// large heap; never fails. Any thread.
void return_free_memory();

}  // namespace kestu::platform
