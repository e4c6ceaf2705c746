// A small developer home for the tests that run the whole program: two
// projects with dependency and build folders and one tool cache, each with a
// few files of known bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestu::testing {

// One file the fixture wrote, relative to the home, with its bytes.
struct FixtureFile {
  std::filesystem::path rel;
  std::string bytes;
};

// Writes the fixture under `home` (created when missing): "code/webapp" (an npm
// project with "node_modules" and "dist"), "code/engine" (a Cargo project with
// "target") and "~/.cache/pip". Returns every file written. Fails the calling
// test on a write error.
std::vector<FixtureFile> make_fixture_home(const std::filesystem::path& home);

// Writes a file of `bytes` allocated bytes (blocks reserved, not written),
// its folders made, last opened and changed `days` ago; false when the file
// system cannot reserve them or the file cannot be written or dated.
bool write_old_file(const std::filesystem::path& path, std::int64_t bytes, int days);

}  // namespace kestu::testing
