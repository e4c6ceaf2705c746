/*
 * Both renames go through rename_with and differ only in the renameat2 flag. The kernel checks the
 * names and changes them within one call, so no other process can create the target between a
 * check and the move.
 */
#include "platform/rename.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <string>

namespace kestu::platform {

namespace {

std::expected<void, std::error_code> rename_with(const std::filesystem::path& from, const std::filesystem::path& to,
                                                 unsigned flags) {
  const std::string& a = from.native();
  const std::string& b = to.native();
  // The kernel reads a name only up to its first NUL, so "x", NUL, "y" would act on "x".
  if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), flags) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

}  // namespace

std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) {
  return rename_with(from, to, RENAME_NOREPLACE);
}

std::expected<void, std::error_code> rename_exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  return rename_with(a, b, RENAME_EXCHANGE);
}

}  // namespace kestu::platform
