// Reading small files the scan meets, safely: a named pipe, a device or a
// folder at a file's name is never read, opening never waits, and a file is
// read only up to a size cap. The reads live in platform/files.h, where the
// platform layer below core can call them too; they are named here as core's
// own.
#pragma once

#include "platform/files.h"

#include <filesystem>

namespace kestu::core {

namespace fs = std::filesystem;

// FollowLinks, read_regular_fd and read_regular_file of platform/files.h.
using platform::FollowLinks;
using platform::read_regular_fd;
using platform::read_regular_file;

}  // namespace kestu::core
