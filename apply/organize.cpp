/*
 * Moves one file into a folder below a given root and leaves whatever already has that name in
 * place. organize_move first checks the destination as a path, then goes down from the root making
 * missing levels, and renames last, trying names from numbered_name while the target is taken. The
 * list of created folders goes to the caller on success and to remove_created when the rename
 * fails.
 */
#include "apply/organize.h"

#include "apply/precheck.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/rename.h"
#include "scanner/list.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <cerrno>
#include <ranges>
#include <system_error>

namespace kestu::apply {

namespace {

void remove_created(const std::vector<fs::path>& created) {
  // rmdir takes only empty folders, so the deepest must go first; one that has gained other
  // content stays.
  for (const auto& dir : std::views::reverse(created)) ::rmdir(dir.c_str());
}

}  // namespace

std::string numbered_name(std::string_view name, unsigned n) {
  const auto dot = name.rfind('.');
  const bool has_ext = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = has_ext ? name.substr(0, dot) : name;
  const std::string_view ext = has_ext ? name.substr(dot) : std::string_view();
  return fmt::format("{} ({}){}", stem, n, ext);
}

std::expected<OrganizedFile, std::string> organize_move(const fs::path& file, const fs::path& dest,
                                                        const fs::path& folder) {
  const auto components = core::path_components(dest.native());
  if (components.empty() || components.back() == "/") return std::unexpected("No destination folder");
  fs::path dest_folder;
  for (std::size_t k = 0; k + 1 < components.size(); ++k) dest_folder /= fs::path(std::string(components[k]));
  if (dest.native().find('\0') != std::string::npos || !path_shape_ok(dest) ||
      !core::path_starts_with(dest_folder, folder))
    return std::unexpected("Destination outside this folder");

  OrganizedFile result;
  fs::path on_the_way = folder;
  // Starts below the folder itself: for /h/Desktop (3 components with the root) and
  // /h/Desktop/Images/a.png, only k = 3, Images, is looked at.
  const std::size_t outer = core::path_components(folder.native()).size();
  for (std::size_t k = outer; k + 1 < components.size(); ++k) {
    on_the_way /= fs::path(std::string(components[k]));
    struct stat st;
    // lstat does not follow links, so a link to a folder fails S_ISDIR below instead of leading
    // the move elsewhere.
    if (::lstat(on_the_way.c_str(), &st) != 0) {
      if (::mkdir(on_the_way.c_str(), 0777) != 0)
        return std::unexpected(fmt::format("Couldn't create {}: {}", core::path_text(on_the_way),
                                           scanner::io_error_text({errno, std::system_category()})));
      result.created.push_back(on_the_way);
    } else if (!S_ISDIR(st.st_mode)) {
      return std::unexpected(fmt::format("{} is a file or a link, not a folder", core::lossy_utf8(components[k])));
    }
  }

  const std::string name = core::lossy_utf8(components.back());
  fs::path target = dest;
  for (unsigned n = 2;; ++n) {
    const auto moved = platform::rename_no_replace(file, target);
    if (moved) break;
    if (moved.error() != std::errc::file_exists) {
      remove_created(result.created);
      return std::unexpected("Couldn't move: " + scanner::io_error_text(moved.error()));
    }
    // n is the number to try next: (999) is set at n = 999, tried at n = 1000, and then the loop
    // gives up.
    if (n > 999) return std::unexpected("No free name");
    target = dest_folder / numbered_name(name, n);
  }
  result.final_path = std::move(target);
  return result;
}

}  // namespace kestu::apply
