// An application's icon the way the desktop finds it: the Icon of its desktop
// entry, looked up in the icon theme folders, turned into a small PNG. Works
// without GTK (which may only be used on the main thread): the folders are
// read directly and GdkPixbuf, safe on any thread, scales and encodes the
// image. Nothing here opens a file: the caller reads the entry and the image
// (a regular file, opened without waiting, up to the caps below) and writes the
// PNG, so that a named pipe, a huge file or a planted link is never met here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::platform {

namespace fs = std::filesystem;

// A desktop entry is a few kilobytes; a far larger file is not one.
inline constexpr std::uint64_t max_desktop_entry_bytes = 1 << 20;
// An icon image (a PNG or an SVG) is at most a few hundred kilobytes.
inline constexpr std::uint64_t max_icon_image_bytes = 1 << 20;
// The largest width or height a PNG icon may declare; the image is decoded
// whole before it is scaled, so this bounds the memory one icon takes.
inline constexpr std::uint32_t max_icon_image_side = 2048;

// Where icons are looked up, in order: $XDG_DATA_HOME/icons (else
// ~/.local/share/icons), "icons" in each $XDG_DATA_DIRS folder (else
// /usr/local/share and /usr/share), then /usr/share/pixmaps. Reads the
// environment; any thread.
std::vector<fs::path> icon_folders(const fs::path& home);

// The image file named by the Icon key of a desktop entry's text: an absolute
// path as it stands; a name in the "hicolor" theme every application installs
// into (sizes closest to `size` first, larger before smaller, then
// "scalable"), then as a plain file of a folder (pixmaps); PNG or SVG. None
// when the text is no key file, has no Icon or nothing matches. Reads file
// status only; any thread.
std::optional<fs::path> desktop_entry_icon(std::string_view entry_text, int size, const std::vector<fs::path>& folders);

// The PNG encoding of an image, its longer side `size` pixels (aspect kept).
// Only a PNG or an SVG is read, told by its first bytes (never by a name), and
// each only by its own decoder. A PNG whose header declares a side above
// max_icon_image_side (or of 0) is refused before any decoding; an SVG is
// drawn straight at the small size, and refused when it could embed other
// data (a "data:" URL, or character references, entity declarations or
// style-sheet escapes that could spell one). None for anything else, an image
// larger than max_icon_image_bytes, or one that does not decode. Pure; any
// thread.
std::optional<std::string> png_icon(std::string_view image, int size);

}  // namespace kestu::platform
