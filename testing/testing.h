// Test support: temporary folders, fake tool scripts and environment guards.
// Nothing here touches the real home folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace kestu::testing
