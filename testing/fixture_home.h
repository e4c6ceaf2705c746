// A small developer home for the tests that run the whole program: two
// projects with dependency and build folders and one tool cache, each with a
// few files of known bytes.
#pragma once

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

}  // namespace kestu::testing
