#include "platform/icon_decoder/icon_decode.h"

#include "platform/app_icons.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace kestu::platform {

namespace {

constexpr std::string_view png_signature{"\x89PNG\r\n\x1a\n", 8};
constexpr std::string_view png_end{"\0\0\0\0IEND\xae\x42\x60\x82", 12};

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An SVG drawn from memory has no base address, so its renderer loads no file
// it names; a data: URL it still loads, and an embedded PNG or TIFF is decoded
// at its full size by any of the image decoders. Such an SVG is refused, and
// so is one with anything that could spell a data: URL for the parser
// (character references, entity declarations, style-sheet escapes). Compared
// in ASCII lower case.
bool svg_is_self_contained(std::string_view text) {
  const std::string lower = ascii_lower(text);
  for (std::string_view marker : {"data:", "&#", "<!entity", "\\"})
    if (lower.find(marker) != std::string::npos) return false;
  return true;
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

// The value of the pseudo-attribute `name` in a processing instruction's
// text (after "<?xml", before "?>"): the quoted text after "name =". None when
// the name is not there; an empty text when it is there without a value.
std::optional<std::string_view> pseudo_attribute(std::string_view text, std::string_view name) {
  const std::size_t at = text.find(name);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + name.size();
  while (i < text.size() && is_blank(text[i])) ++i;
  if (i >= text.size() || text[i] != '=') return std::string_view();
  ++i;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return std::string_view();
  const std::size_t end = text.find(text[i], i + 1);
  if (end == std::string_view::npos) return std::string_view();
  return text.substr(i + 1, end - i - 1);
}

struct Scaling {
  IconFormat format;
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
      (scaling.format == IconFormat::png && (!side_allowed(width) || !side_allowed(height)))) {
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

std::optional<IconFormat> icon_format(std::string_view image) {
  if (image.size() > max_icon_image_bytes) return std::nullopt;
  if (image.starts_with(png_signature)) {
    const auto declared = png_declared_size(image);
    if (!declared || !side_allowed(declared->first) || !side_allowed(declared->second)) return std::nullopt;
    return IconFormat::png;
  }
  std::string_view text = image;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '<') return std::nullopt;
  if (text.find("<svg") == std::string_view::npos || !svg_is_self_contained(text)) return std::nullopt;
  return IconFormat::svg;
}

bool svg_is_plain(std::string_view text) {
  // UTF-32 LE starts like UTF-16 LE.
  for (std::string_view mark :
       {std::string_view("\xFE\xFF"), std::string_view("\xFF\xFE"), std::string_view("\0\0\xFE\xFF", 4)})
    if (text.starts_with(mark)) return false;
  if (text.find('\0') != std::string_view::npos) return false;
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) == FALSE) return false;
  const std::string lower = ascii_lower(text);
  // Every XML declaration, wherever it stands: the parser may take an
  // encoding from one.
  for (std::size_t at = lower.find("<?xml"); at != std::string::npos; at = lower.find("<?xml", at + 1)) {
    const std::size_t end = lower.find("?>", at);
    if (end == std::string::npos) return false;
    const std::string_view rest = std::string_view(lower).substr(at + 5, end - at - 5);
    if (!rest.empty() && !is_blank(rest.front())) continue;  // another instruction (xml-stylesheet)
    const auto encoding = pseudo_attribute(rest, "encoding");
    if (encoding && *encoding != "utf-8" && *encoding != "utf8" && *encoding != "ascii" && *encoding != "us-ascii")
      return false;
  }
  // Every "href =" (an attribute with any prefix, a processing instruction's
  // pseudo-attribute): its quoted value starts with "#".
  for (std::size_t at = lower.find("href"); at != std::string::npos; at = lower.find("href", at + 1)) {
    std::size_t i = at + 4;
    while (i < lower.size() && is_blank(lower[i])) ++i;
    if (i >= lower.size() || lower[i] != '=') continue;
    ++i;
    while (i < lower.size() && is_blank(lower[i])) ++i;
    if (i + 1 >= lower.size() || (lower[i] != '"' && lower[i] != '\'') || lower[i + 1] != '#') return false;
  }
  return true;
}

std::optional<std::string> decode_icon(std::string_view image, int size) {
  if (size <= 0) return std::nullopt;
  const auto format = icon_format(image);
  if (!format || (*format == IconFormat::svg && !svg_is_plain(image))) return std::nullopt;

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(*format == IconFormat::png ? "png" : "svg", nullptr);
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

bool is_icon_answer(std::string_view png, int size) {
  if (size <= 0 || !png.starts_with(png_signature) || !png.ends_with(png_end) || png.size() < 33 + png_end.size())
    return false;
  const auto declared = png_declared_size(png);
  if (!declared) return false;
  const auto [width, height] = *declared;
  const auto side = static_cast<std::uint32_t>(size);
  const unsigned char depth = static_cast<unsigned char>(png[24]);
  const unsigned char colour = static_cast<unsigned char>(png[25]);
  return width >= 1 && height >= 1 && width <= side && height <= side && std::max(width, height) == side &&
         depth == 8 && (colour == 2 || colour == 6);
}

}  // namespace kestu::platform
