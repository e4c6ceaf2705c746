// The running processes of the system at one moment: what each has open, its
// current folder and its executable, for the "in use" checks before user data
// is moved.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestu::platform {

// One path a process holds: its current folder (is_cwd) or an open file or folder.
struct OpenPath {
  std::string process;  // the process name, as the system gives its bytes
  std::filesystem::path path;
  bool is_cwd = false;
};

// The executable a process runs.
struct RunningExecutable {
  std::string process;
  std::filesystem::path executable;
};

// The running processes at one moment, this program's own process and every
// process with the same name as it left out.
struct ProcessSnapshot {
  std::vector<OpenPath> open_paths;
  std::vector<RunningExecutable> executables;
};

// The name of the process `pid` (0: this process), or empty when it cannot be
// read. Where the system keeps a cut name (Linux: 15 bytes), the whole name is
// taken from the executable's file name, else from the first argument's,
// when that starts with the cut name; otherwise the cut name stands. Blocks
// briefly on /proc. Any thread.
std::string process_name(int pid);

// Takes the snapshot: for every other process, its executable (when readable),
// its current folder (is_cwd true) and every open descriptor that names a path
// (is_cwd false). Processes that end or deny access meanwhile give fewer
// entries; nothing fails. Linux: /proc/<pid>/{comm,exe,cmdline,cwd,fd/*}.
// Blocks on /proc, in proportion to the processes and their open files. Any
// thread.
ProcessSnapshot read_process_snapshot();

}  // namespace kestu::platform
