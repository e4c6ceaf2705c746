// The icon decoder's confinement: what the helper program kestu-icon does to
// itself before it reads a byte of an image, so that an image that takes over
// one of the image libraries (libpng, gdk-pixbuf, libxml2, librsvg, cairo,
// pango, fontconfig, freetype, harfbuzz) can still only decode: take its
// bounded memory and time and write its answer. Linked only into the helper
// (and the tests' probe of it), never into the program.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestu::platform {

struct DecoderConfinement {
  // False when a limit that every Linux system gives could not be set: the
  // helper must not go on.
  bool confined = false;
  // What this kernel could not give, one sentence each, for the trace.
  std::vector<std::string> missing;
};

// Confines the calling process for good, in this order:
// - it is killed (SIGKILL) when its parent ends, and `parent` must be its
//   parent now: a helper whose parent ended before it could ask goes no
//   further (not confined);
// - no descriptors but its standard streams, the working folder "/", a write
//   past a file's size limit failing instead of ending the process, one
//   allocation arena;
// - at most 256 MiB of address space, icon_decoder_cpu_limit of processor
//   time (SIGXCPU, then SIGKILL a second later), 16 descriptors, no file it
//   may grow, no core file; no gain of privileges; not dumpable, so that no
//   other process of the user opens its memory, descriptors or environment
//   through /proc;
// - where the kernel has Landlock: no file created, changed, truncated,
//   renamed, removed or run anywhere, and files read only where decoding
//   needs them: the libraries (/usr, /lib, /lib32, /lib64, /libx32,
//   /etc/ld.so.cache), the pixbuf loaders (under /usr), the fonts and their
//   caches (/etc/fonts, /usr/share/fonts, /var/cache/fontconfig), the locale
//   aliases (/etc/locale.alias), and what the environment variables the
//   program passes name (icon_decoder_environment of platform/app_icons.h;
//   absolute paths, ":"-separated). The helper gets no HOME, so fontconfig
//   reads no folder of the user's;
// - where the kernel has no Landlock but gives the user namespaces: new user
//   and mount namespaces whose root holds only those same paths, bound
//   read-only (no /proc, no /dev, no home), and no capability in them;
// - where the kernel has seccomp filters: only the system calls decoding
//   makes (the list in confinement.cpp, each with its reason), and those only
//   on the process itself: a signal only to itself, its own resource limits
//   only read, a file opened only for reading (one opened to write, create or
//   truncate is refused with EACCES, as Landlock refuses it, so that a
//   library falls back, and so are a file's mode changed and a folder made;
//   openat2 and clone3, whose arguments the filter cannot
//   see, with ENOSYS, so that the C library uses openat and clone), a new
//   thread but no new process, fcntl and prctl only with the commands
//   decoding uses. Any other call (of any architecture) ends the process with
//   SIGSYS after one line on standard error, "kestu-icon: system call <n> is
//   not one decoding makes", <n> its number: another system's libraries may
//   need one more call, and such an end is no verdict on the image.
// Landlock, the namespaces and seccomp are best effort: a kernel without
// them, or refusing them, leaves the other limits and a sentence in
// `missing`. Without Landlock nor namespaces the filter still refuses every
// write to a file and every call that reaches another process; what stays
// open is reading what the user may read, /proc and terminals included
// (README.md).
// The loaders and libraries are loaded later, on first use, from the folders
// left readable. Call it first, while the process has one thread: the
// filters bind the calling thread and the threads and processes it starts
// afterwards.
DecoderConfinement confine_decoder(pid_t parent);

}  // namespace kestu::platform
