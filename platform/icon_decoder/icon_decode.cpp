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

void append_big_endian_32(std::string& to, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) to += static_cast<char>((value >> shift) & 0xff);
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

// CSS as the renderer reads it (a style element's text, an attribute's value;
// in ASCII lower case), judged by what it could load: true when it holds no
// escape, no @import and no url( but to a #fragment of the same document. The
// renderer's URL parser drops TAB, CR and LF anywhere in a URL (so
// "da<TAB>ta:" is a data: URL), and so are they here before looking; an
// escape could spell either word, so none is let through. Character
// references and entities are refused with the text (icon_format), so what
// stands here is what the renderer's CSS parser gets.
bool css_loads_nothing(std::string_view css) {
  if (css.find('\\') != std::string_view::npos) return false;
  std::string plain;
  plain.reserve(css.size());
  for (char c : css)
    if (c != '\t' && c != '\r' && c != '\n') plain += c;
  if (plain.find("@import") != std::string::npos) return false;
  for (std::size_t at = plain.find("url("); at != std::string::npos; at = plain.find("url(", at + 4)) {
    std::size_t i = at + 4;
    while (i < plain.size() && (plain[i] == ' ' || plain[i] == '\f')) ++i;
    if (i < plain.size() && (plain[i] == '"' || plain[i] == '\'')) ++i;
    // The URL parser also drops leading spaces and control characters.
    while (i < plain.size() && static_cast<unsigned char>(plain[i]) <= 0x20) ++i;
    if (i >= plain.size() || plain[i] != '#') return false;
  }
  return true;
}

// Reads the markup (in ASCII lower case) the way the XML parser does, far
// enough to find everything the renderer may read as CSS: each attribute's
// value (a style attribute, a presentation attribute) and each style
// element's text, which the renderer joins from the element's character data
// and CDATA sections. True when all of it loads nothing (css_loads_nothing).
// False as well for anything else inside a style element (a comment, a
// processing instruction, an element: the text around it would be joined),
// for a document type with declarations of its own (they may give elements
// attributes), and for markup this reading cannot follow (the XML parser
// refuses that too).
bool css_of_markup_loads_nothing(std::string_view text) {
  const auto after = [&](std::size_t from, std::string_view end) {
    const std::size_t at = text.find(end, from);
    return at == std::string_view::npos ? at : at + end.size();
  };
  const auto skip_blanks = [&](std::size_t i) {
    while (i < text.size() && is_blank(text[i])) ++i;
    return i;
  };
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      i = after(i + 4, "-->");
    } else if (rest.starts_with("<![cdata[")) {
      i = after(i + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = after(i + 2, "?>");
    } else if (rest.starts_with("<!doctype")) {
      // Its quoted identifiers may hold anything; an internal subset ("[")
      // is refused.
      for (i += 9; i < text.size() && text[i] != '>'; ++i) {
        if (text[i] == '[') return false;
        if (text[i] == '"' || text[i] == '\'') i = text.find(text[i], i + 1);
        if (i == std::string_view::npos) return false;
      }
      i = i < text.size() ? i + 1 : std::string_view::npos;
    } else if (rest.starts_with("<!")) {
      return false;
    } else if (rest.starts_with("</")) {
      i = after(i + 2, ">");
    } else {
      const std::size_t name_end = text.find_first_of(" \t\r\n/><", i + 1);
      if (name_end == std::string_view::npos || name_end == i + 1 || text[name_end] == '<') return false;
      const std::string_view name = text.substr(i + 1, name_end - i - 1);
      const std::size_t colon = name.rfind(':');
      const bool style = (colon == std::string_view::npos ? name : name.substr(colon + 1)) == "style";
      bool empty = false;
      for (i = name_end;;) {
        i = skip_blanks(i);
        if (i >= text.size()) return false;
        if (text[i] == '>') break;
        if (text.substr(i, 2) == "/>") {
          empty = true;
          break;
        }
        const std::size_t equals = text.find_first_of(" \t\r\n=/><", i);
        if (equals == i || equals == std::string_view::npos) return false;
        i = skip_blanks(equals);
        if (i >= text.size() || text[i] != '=') return false;
        i = skip_blanks(i + 1);
        if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return false;
        const std::size_t close = text.find(text[i], i + 1);
        if (close == std::string_view::npos) return false;
        const std::string_view value = text.substr(i + 1, close - i - 1);
        if (value.find('<') != std::string_view::npos || !css_loads_nothing(value)) return false;
        i = close + 1;
      }
      i += empty ? 2 : 1;
      if (style && !empty) {
        std::string css;
        for (;;) {
          const std::size_t open = text.find('<', i);
          if (open == std::string_view::npos) return false;
          css += text.substr(i, open - i);
          if (text.substr(open).starts_with("</")) {
            i = open;
            break;
          }
          if (!text.substr(open).starts_with("<![cdata[")) return false;
          const std::size_t end = text.find("]]>", open + 9);
          if (end == std::string_view::npos) return false;
          css += text.substr(open + 9, end - open - 9);
          i = end + 3;
        }
        if (!css_loads_nothing(css)) return false;
      }
    }
    if (i == std::string_view::npos) return false;
  }
  return true;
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
  return css_of_markup_loads_nothing(lower);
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
  std::optional<std::string> answer;
  if (pixbuf != nullptr && gdk_pixbuf_get_width(pixbuf) <= size && gdk_pixbuf_get_height(pixbuf) <= size &&
      gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    // Every decoded image as RGBA (an opaque one gains an alpha of 255).
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    if (rgba != nullptr) {
      const int width = gdk_pixbuf_get_width(rgba);
      const int height = gdk_pixbuf_get_height(rgba);
      const auto row_bytes = static_cast<std::size_t>(width) * 4;
      answer.emplace();
      answer->reserve(8 + row_bytes * static_cast<std::size_t>(height));
      append_big_endian_32(*answer, static_cast<std::uint32_t>(width));
      append_big_endian_32(*answer, static_cast<std::uint32_t>(height));
      const guchar* rows = gdk_pixbuf_read_pixels(rgba);
      const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
      for (int y = 0; y < height; ++y)
        answer->append(reinterpret_cast<const char*>(rows + stride * static_cast<std::size_t>(y)), row_bytes);
      g_object_unref(rgba);
    }
  }
  g_object_unref(loader);
  return answer;
}

std::size_t max_icon_answer_bytes(int size) {
  const auto side = static_cast<std::size_t>(std::max(size, 0));
  return 8 + side * side * 4;
}

bool is_icon_answer(std::string_view answer, int size) {
  if (size <= 0 || answer.size() < 8) return false;
  const std::uint32_t width = big_endian_32(answer);
  const std::uint32_t height = big_endian_32(answer.substr(4));
  const auto side = static_cast<std::uint32_t>(size);
  if (width < 1 || height < 1 || width > side || height > side || std::max(width, height) != side) return false;
  return answer.size() == 8 + std::size_t{width} * height * 4;
}

std::optional<std::string> icon_png(std::string_view answer, int size) {
  if (!is_icon_answer(answer, size)) return std::nullopt;
  const auto width = static_cast<int>(big_endian_32(answer));
  const auto height = static_cast<int>(big_endian_32(answer.substr(4)));
  GBytes* pixels = g_bytes_new(answer.data() + 8, answer.size() - 8);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
  g_bytes_unref(pixels);
  if (pixbuf == nullptr) return std::nullopt;
  gchar* buffer = nullptr;
  gsize length = 0;
  std::optional<std::string> png;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr) != FALSE)
    png.emplace(buffer, length);
  g_free(buffer);
  g_object_unref(pixbuf);
  return png;
}

}  // namespace kestu::platform
