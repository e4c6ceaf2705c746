// An application's icon the way the desktop finds it: the Icon of its desktop
// entry, looked up in the icon theme folders, turned into a small PNG. Works
// without GTK (which may only be used on the main thread): the folders are
// read directly and GdkPixbuf, safe on any thread, scales and writes the image.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace kestu::platform {

namespace fs = std::filesystem;

// Where icons are looked up, in order: $XDG_DATA_HOME/icons (else
// ~/.local/share/icons), "icons" in each $XDG_DATA_DIRS folder (else
// /usr/local/share and /usr/share), then /usr/share/pixmaps. Reads the
// environment; any thread.
std::vector<fs::path> icon_folders(const fs::path& home);

// The image file a desktop entry's Icon key names: an absolute path as it
// stands; a name in the "hicolor" theme every application installs into
// (sizes closest to `size` first, larger before smaller, then "scalable"),
// then as a plain file of a folder (pixmaps); PNG, SVG or XPM. None when the
// entry cannot be read, has no Icon or nothing matches. Reads the entry and
// file status; any thread.
std::optional<fs::path> desktop_entry_icon(const fs::path& entry, int size, const std::vector<fs::path>& folders);

// Writes the image as a PNG whose longer side is `size` pixels (aspect kept)
// to `out`, through a sibling temp file so that a half-written file is never
// seen there. False when the image cannot be read or written. Any thread.
bool write_png_icon(const fs::path& image, int size, const fs::path& out);

}  // namespace kestu::platform
