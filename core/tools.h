// External tools: where a user's developer tools live, and running one tool
// with a cleared environment and a time limit. Nothing here is cached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestu::core {

namespace fs = std::filesystem;

struct ToolOutput {
  std::int32_t code = 0;  // exit status 0-255, or -1 when a signal ended the tool
  std::string output;     // standard output, then standard error, undecoded
};

// The known tool folders of the user whose home folder is given, in search
// order; none is checked for existence. The fifteenth, when there is one, is
// "bin" inside the last entry by name of ~/.nvm/versions/node; this system's
// own tool folders (platform/tool_dirs.h) come last. Never fails; lists one
// folder. Any thread.
std::vector<fs::path> tool_dirs(const fs::path& home);

// True when the path, links followed, is a regular file with at least one
// execute bit. Any failure gives false. Any thread.
bool is_executable(const fs::path& path);

// The PATH a child started from `tool` gets: the tool's folder, then the
// standard folders not yet listed, joined with ":". Pure.
std::string tool_path_env(const fs::path& tool);

// ("DEVELOPER_DIR", <path up to and including the first /Contents/Developer>)
// when the tool lies inside a developer folder; empty otherwise. Pure.
std::vector<std::pair<std::string, std::string>> developer_dir_env(const fs::path& tool);

// Runs args[0] (an absolute path) with the other items as its arguments, never
// through a shell, with standard input from the null device, in a process
// group of its own, and only PATH, HOME (copied from ours), LANG=C, the three
// HOMEBREW_NO_* switches and DEVELOPER_DIR (when the tool has one) in its
// environment.
//
// Returns the exit code and the output whatever the exit code; none when the
// argument list is empty, HOME is not set, the tool could not be started, or
// it ran longer than `limit_secs` (then the whole process group is killed and
// reaped). Once the tool has ended, its output is awaited for at most 2 s more,
// so a process it left behind holding the pipes cannot hang the caller.
//
// Blocks the calling thread for the tool's run (polling every 20 ms); uses two
// reader threads of its own. Any thread; shares no state.
std::optional<ToolOutput> run_tool(const std::vector<std::string>& args, std::uint64_t limit_secs);

}  // namespace kestu::core
