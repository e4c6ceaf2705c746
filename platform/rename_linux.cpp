#include "platform/rename.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <string>

namespace kestu::platform {

std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) {
  const std::string& a = from.native();
  const std::string& b = to.native();
  if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

}  // namespace kestu::platform
