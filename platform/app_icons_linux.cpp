#include "platform/app_icons.h"

#include "platform/desktop_entry.h"
#include "platform/user_dirs.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kestu::platform {

namespace {

constexpr std::array<int, 12> theme_sizes{16, 22, 24, 32, 48, 64, 72, 96, 128, 192, 256, 512};
// Only these two are decoded (see png_icon); an XPM is passed over, and an
// Icon naming one ("app.xpm") is looked up by its stem.
constexpr std::array<std::string_view, 2> icon_extensions{".png", ".svg"};
constexpr std::array<std::string_view, 3> named_extensions{".png", ".svg", ".xpm"};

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

enum class ImageFormat { png, svg };

constexpr std::string_view png_signature{"\x89PNG\r\n\x1a\n", 8};

// An SVG drawn from memory has no base address, so its renderer loads no file
// it names; a data: URL it still loads, and an embedded PNG or TIFF is decoded
// at its full size by any of the image decoders. Such an SVG is refused, and
// so is one with anything that could spell a data: URL for the parser
// (character references, entity declarations, style-sheet escapes). Compared
// in ASCII lower case.
bool svg_is_self_contained(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view marker : {"data:", "&#", "<!entity", "\\"})
    if (lower.find(marker) != std::string::npos) return false;
  return true;
}

// The format an image's first bytes announce: the PNG signature, or text that
// opens with markup (after a byte-order mark and blanks) and holds an "<svg"
// element and nothing from elsewhere. Anything else (TIFF, ICO, XPM, ...) is
// none.
std::optional<ImageFormat> image_format(std::string_view image) {
  if (image.starts_with(png_signature)) return ImageFormat::png;
  std::string_view text = image;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '<') return std::nullopt;
  if (text.find("<svg") == std::string_view::npos || !svg_is_self_contained(text)) return std::nullopt;
  return ImageFormat::svg;
}

std::uint32_t big_endian_32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (unsigned char c : bytes.substr(0, 4)) value = (value << 8) | c;
  return value;
}

// Width and height from a PNG's header chunk, which must come first.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_declared_size(std::string_view image) {
  if (image.size() < 24 || image.substr(8, 8) != std::string_view("\0\0\0\x0dIHDR", 8)) return std::nullopt;
  return std::make_pair(big_endian_32(image.substr(16)), big_endian_32(image.substr(20)));
}

bool side_allowed(std::int64_t side) { return side > 0 && side <= max_icon_image_side; }

struct Scaling {
  ImageFormat format;
  int size;
  bool refused = false;
};

// Asks the decoder for the small size straight away: an SVG is drawn at it; a
// PNG is scaled once decoded. A PNG side above the bound, which the header
// check has already refused, would be stopped here too (a size of 0 ends the
// decoding).
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto& scaling = *static_cast<Scaling*>(data);
  if (width <= 0 || height <= 0 ||
      (scaling.format == ImageFormat::png && (!side_allowed(width) || !side_allowed(height)))) {
    scaling.refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  const std::int64_t side = scaling.size;
  const std::int64_t w = width >= height ? side : std::max<std::int64_t>(1, (width * side + height / 2) / height);
  const std::int64_t h = height >= width ? side : std::max<std::int64_t>(1, (height * side + width / 2) / width);
  gdk_pixbuf_loader_set_size(loader, static_cast<int>(w), static_cast<int>(h));
}

}  // namespace

std::vector<fs::path> icon_folders(const fs::path& home) {
  std::vector<fs::path> folders{user_data_folder(home) / "icons"};
  for (const auto& dir : system_data_folders()) folders.push_back(dir / "icons");
  folders.emplace_back("/usr/share/pixmaps");
  return folders;
}

std::optional<fs::path> desktop_entry_icon(std::string_view entry_text, int size,
                                           const std::vector<fs::path>& folders) {
  const auto entry = DesktopEntry::parse(entry_text);
  const std::optional<std::string> icon = entry ? entry->string("Icon") : std::nullopt;
  if (!icon || icon->empty() || icon->find('\0') != std::string::npos) return std::nullopt;
  if (icon->front() == '/') {
    if (is_plain_file(*icon)) return fs::path(*icon);
    return std::nullopt;
  }
  // A name, never a path: it must not lead out of the icon folders.
  if (icon->find('/') != std::string::npos || *icon == "." || *icon == "..") return std::nullopt;
  std::string_view stem = *icon;
  for (std::string_view ext : named_extensions)
    if (stem.ends_with(ext)) stem.remove_suffix(ext.size());
  for (int s : sizes_by_nearness(size)) {
    const std::string dims = std::to_string(s) + "x" + std::to_string(s);
    if (auto found = first_file(folders, fs::path("hicolor") / dims / "apps", stem)) return found;
  }
  if (auto found = first_file(folders, "hicolor/scalable/apps", stem)) return found;
  return first_file(folders, "", stem);
}

std::optional<std::string> png_icon(std::string_view image, int size) {
  if (size <= 0 || image.size() > max_icon_image_bytes) return std::nullopt;
  const auto format = image_format(image);
  if (!format) return std::nullopt;
  if (*format == ImageFormat::png) {
    const auto declared = png_declared_size(image);
    if (!declared || !side_allowed(declared->first) || !side_allowed(declared->second)) return std::nullopt;
  }

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(*format == ImageFormat::png ? "png" : "svg", nullptr);
  if (loader == nullptr) return std::nullopt;
  Scaling scaling{*format, size};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &scaling);
  const auto* data = reinterpret_cast<const guchar*>(image.data());
  const bool written = gdk_pixbuf_loader_write(loader, data, image.size(), nullptr) != FALSE;
  // Closed in every case: a loader must be closed before it is released.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  GdkPixbuf* pixbuf = written && closed && !scaling.refused ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<std::string> png;
  if (pixbuf != nullptr && gdk_pixbuf_get_width(pixbuf) <= size && gdk_pixbuf_get_height(pixbuf) <= size) {
    gchar* buffer = nullptr;
    gsize length = 0;
    if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr) != FALSE)
      png.emplace(buffer, length);
    g_free(buffer);
  }
  g_object_unref(loader);
  return png;
}

}  // namespace kestu::platform
