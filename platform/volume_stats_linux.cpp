/*
 * Reads a volume's block counts with statvfs, and finds its label by matching the device number of
 * the file system holding a path against the device nodes behind the label links.
 */
#include "platform/volume_stats.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cctype>
#include <string>
#include <system_error>

namespace kestu::platform {

std::optional<VolumeStats> volume_stats(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return VolumeStats{.block_size = st.f_frsize, .blocks = st.f_blocks, .available_blocks = st.f_bavail};
}

namespace {

// "\xNN" escapes of the label links' names back to their bytes.
std::string unescape_label(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Needs all four characters: "My\x20Disk" becomes "My Disk", while a cut-off "\x2" stays as it
    // is.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(name.substr(i + 2, 2)), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> volume_label(const std::filesystem::path& path, const std::filesystem::path& labels) {
  struct stat held {};
  if (::stat(path.c_str(), &held) != 0) return std::nullopt;
  std::error_code ec;
  // A label folder that cannot be opened sets `ec`, so the loop is skipped and the answer is none.
  for (std::filesystem::directory_iterator it(labels, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat node {};
    if (::stat(it->path().c_str(), &node) != 0 || !S_ISBLK(node.st_mode)) continue;
    // st_rdev is the device the node stands for; its st_dev would be the file system the node lies
    // on.
    if (node.st_rdev == held.st_dev) return unescape_label(it->path().filename().string());
  }
  return std::nullopt;
}

}  // namespace kestu::platform
