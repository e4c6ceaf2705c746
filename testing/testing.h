// Test support: temporary folders, fake tool scripts, environment guards and
// commands run as another user. Nothing here touches the real home folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temp folder, removed with everything in it
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

  // Creates the file (and its folders) with the given bytes; returns its path.
  fs::path write(const fs::path& rel, std::string_view content = {}) const;
  // Creates the folder and its parents; returns its path.
  fs::path mkdir(const fs::path& rel) const;

 private:
  fs::path path_;
};

// Writes an executable shell script (mode 0755) with "#!/bin/sh" and the body.
fs::path write_script(const fs::path& path, std::string_view body);

// Sets (or with none, removes) an environment variable for the life of the
// object, then puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const fs::path& path);

// How long a test waits for what another thread or process does before it
// fails. A wait ends as soon as its condition holds; what the tests wait for
// takes milliseconds to a few seconds alone, and `make test` runs sanitized
// programs on every core at once, which has made them ten to twenty times
// slower. A condition that has not come after a minute is not coming.
inline constexpr std::chrono::seconds wait_limit{60};

// Asks `done` every `step` until it answers true (true) or `limit` has passed
// (false). For waiting on another process or thread; never a fixed sleep.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = wait_limit,
                std::chrono::milliseconds step = std::chrono::milliseconds(20));

// This test binary's own path, to start a copy of it.
fs::path this_binary();

// The icon decoder program of this build (kestu-icon), which the program
// finds beside its executable and a test binary does not.
fs::path icon_decoder();

// What the icon decoder answers for an image of `width` x `height` pixels,
// every one of them `rgba` (0xRRGGBBAA): the sides as 4 bytes each
// (big-endian), then the rows of RGBA pixels (platform/icon_decoder/).
std::string icon_answer(int width, int height, std::uint32_t rgba);

// The words that start a command as the unprivileged user nobody (uid and gid
// 65534, no other groups): "/usr/bin/setpriv --reuid=65534 --regid=65534
// --clear-groups"; the command's words follow them. Root, as in CI, can read
// every folder, so a case about an ordinary user's limits runs its command so.
//
// Fails with the reason to skip with when this process is not root, setpriv is
// missing, or nobody cannot reach one of `reach`: every folder on the way to it
// must be searchable by nobody, and it must itself be searchable (a folder) or
// executable (a file); the reason names the first step that is closed. Pass
// this_binary() when the command is a copy of this binary (a clone inside a
// folder of mode 0700 is out of reach) and the test's temp folder when the
// command works in it. Blocks for one short child run. Any thread.
std::expected<std::vector<std::string>, std::string> as_nobody(const std::vector<fs::path>& reach);

}  // namespace kestu::testing
