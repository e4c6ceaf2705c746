/*
 * Writes the files that tests work on: a small home folder with two projects and a cache, and
 * single files of a given size and age. make_fixture_home returns the same list it wrote, so
 * contents can be compared later, and reports failures through gtest; write_old_file reports them
 * by its result.
 */
#include "testing/fixture_home.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

namespace kestu::testing {

namespace fs = std::filesystem;

namespace {

// Bytes that differ from file to file, so a put-back file is checked for its
// own content rather than a shared pattern.
std::string filler(std::string_view seed, std::size_t size) {
  std::string out;
  out.reserve(size);
  // The seed is hashed into a starting state, and each round of shifts yields one letter, so a
  // seed gives the same bytes on every run.
  std::uint32_t x = 2166136261u;
  for (char c : seed) x = (x ^ static_cast<unsigned char>(c)) * 16777619u;
  while (out.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out.push_back(static_cast<char>('a' + x % 26));
  }
  return out;
}

}  // namespace

std::vector<FixtureFile> make_fixture_home(const fs::path& home) {
  std::vector<FixtureFile> files = {
      {"code/webapp/package.json", R"({"name": "webapp", "scripts": {"build": "vite build"}})"},
      {"code/webapp/.gitignore", "node_modules/\ndist/\n"},
      {"code/webapp/src/main.ts", "export const answer = 42;\n"},
      {"code/webapp/node_modules/left-pad/package.json", R"({"name": "left-pad"})"},
      {"code/webapp/node_modules/left-pad/index.js", filler("left-pad", 48 * 1024)},
      {"code/webapp/dist/assets/main.js", filler("dist-main", 96 * 1024)},
      {"code/webapp/dist/index.html", "<!doctype html><title>webapp</title>\n"},
      {"code/engine/Cargo.toml", "[package]\nname = \"engine\"\nversion = \"0.1.0\"\n"},
      {"code/engine/src/main.rs", "fn main() {}\n"},
      {"code/engine/target/debug/engine", filler("engine-bin", 256 * 1024)},
      {"code/engine/target/debug/deps/engine-1.d", filler("engine-deps", 8 * 1024)},
      {".cache/pip/http/a/b/c/entry", filler("pip-entry", 64 * 1024)},
  };
  for (const auto& file : files) {
    const fs::path path = home / file.rel;
    std::error_code ec;
    // The error is not checked here, since a missing folder makes the write below fail its
    // expectation.
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << file.bytes;
    EXPECT_TRUE(out.good()) << "could not write " << path;
  }
  return files;
}

bool write_old_file(const fs::path& path, std::int64_t bytes, int days) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Reserves real blocks, where merely setting the length could leave a sparse file that takes
  // almost no disk space.
  const bool reserved = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes)) == 0;
  const std::time_t then = std::time(nullptr) - std::time_t{days} * 86'400;
  const timespec times[2] = {{.tv_sec = then, .tv_nsec = 0}, {.tv_sec = then, .tv_nsec = 0}};
  // Dated after the allocation, which would otherwise set the modification time to now.
  const bool dated = ::futimens(fd, times) == 0;
  ::close(fd);
  struct stat st {};
  // st_blocks counts units of 512 bytes, so 1,000,000 bytes need at least 1,954 of them.
  return reserved && dated && ::stat(path.c_str(), &st) == 0 && st.st_blocks * 512 >= bytes;
}

}  // namespace kestu::testing
