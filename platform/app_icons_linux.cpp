#include "platform/app_icons.h"

#include "platform/user_dirs.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kestu::platform {

namespace {

constexpr std::array<int, 12> theme_sizes{16, 22, 24, 32, 48, 64, 72, 96, 128, 192, 256, 512};
constexpr std::array<std::string_view, 3> icon_extensions{".png", ".svg", ".xpm"};

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The theme's fixed sizes, nearest to `size` first; of two at the same
// distance the larger, which scales down cleanly.
std::vector<int> sizes_by_nearness(int size) {
  std::vector<int> sizes(theme_sizes.begin(), theme_sizes.end());
  std::stable_sort(sizes.begin(), sizes.end(), [size](int a, int b) {
    const int da = std::abs(a - size);
    const int db = std::abs(b - size);
    if (da != db) return da < db;
    return a > b;
  });
  return sizes;
}

std::optional<fs::path> first_file(const std::vector<fs::path>& folders, const fs::path& rel, std::string_view stem) {
  for (const auto& folder : folders)
    for (std::string_view ext : icon_extensions) {
      fs::path path = folder / rel / (std::string(stem) + std::string(ext));
      if (is_plain_file(path)) return path;
    }
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> icon_folders(const fs::path& home) {
  std::vector<fs::path> folders{user_data_folder(home) / "icons"};
  for (const auto& dir : system_data_folders()) folders.push_back(dir / "icons");
  folders.emplace_back("/usr/share/pixmaps");
  return folders;
}

std::optional<fs::path> desktop_entry_icon(const fs::path& entry, int size, const std::vector<fs::path>& folders) {
  GKeyFile* file = g_key_file_new();
  std::optional<std::string> icon;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* value = g_key_file_get_string(file, "Desktop Entry", "Icon", nullptr); value != nullptr) {
      icon = value;
      g_free(value);
    }
  }
  g_key_file_free(file);
  if (!icon || icon->empty() || icon->find('\0') != std::string::npos) return std::nullopt;
  if (icon->front() == '/') {
    if (is_plain_file(*icon)) return fs::path(*icon);
    return std::nullopt;
  }
  // A name, never a path: it must not lead out of the icon folders.
  if (icon->find('/') != std::string::npos || *icon == "." || *icon == "..") return std::nullopt;
  std::string_view stem = *icon;
  for (std::string_view ext : icon_extensions)
    if (stem.ends_with(ext)) stem.remove_suffix(ext.size());
  for (int s : sizes_by_nearness(size)) {
    const std::string dims = std::to_string(s) + "x" + std::to_string(s);
    if (auto found = first_file(folders, fs::path("hicolor") / dims / "apps", stem)) return found;
  }
  if (auto found = first_file(folders, "hicolor/scalable/apps", stem)) return found;
  return first_file(folders, "", stem);
}

bool write_png_icon(const fs::path& image, int size, const fs::path& out) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(image.c_str(), size, size, TRUE, nullptr);
  if (pixbuf == nullptr) return false;
  const fs::path part = out.string() + ".part";
  const bool saved = gdk_pixbuf_save(pixbuf, part.c_str(), "png", nullptr, nullptr) != FALSE;
  g_object_unref(pixbuf);
  if (!saved || std::rename(part.c_str(), out.c_str()) != 0) {
    ::unlink(part.c_str());
    return false;
  }
  return true;
}

}  // namespace kestu::platform
