// Reading small files the scan meets, safely: a named pipe, a device or a
// folder at a file's name is never read, opening never waits, and a file is
// read only up to a size cap. These are the one copy of the reads: core
// re-exports them (core/files.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestu::platform {

namespace fs = std::filesystem;

enum class FollowLinks { No, Yes };

// The bytes of an open descriptor when it is a regular file of at most `cap`
// bytes; none when it is anything else, larger (also when it grew past the cap
// while being read) or a read fails. Reads from the current offset; does not
// close the descriptor. Blocks on the read only; any thread.
std::optional<std::string> read_regular_fd(int fd, std::uint64_t cap);

// The same for a path, opened without waiting (O_NONBLOCK) and, unless told
// otherwise, without following a final symbolic link. Any thread.
std::optional<std::string> read_regular_file(const fs::path& path, std::uint64_t cap,
                                             FollowLinks follow = FollowLinks::No);

}  // namespace kestu::platform
