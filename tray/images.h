// The item's pictures, drawn once at start as raw RGBA: the menu-bar icon
// (black with alpha, plain or with a notch where the dot sits), the green dot,
// the icon with the dot put over it, and the three risk marks of the menu.
#pragma once

#include "platform/tray/status_item.h"
#include "rules/risk.h"

#include <string>
#include <string_view>

namespace kestu::tray {

using platform::tray::RgbaImage;

inline constexpr int kIconSize = 54;
inline constexpr int kRiskIconSize = 36;

// 54 x 54. Pure.
RgbaImage menu_icon(bool notched);
// 54 x 54: the dot (166, 240, 90 with a darker rim) in the upper right. Pure.
RgbaImage dot_image();
// `over` drawn over `base` (same size; `base` is answered unchanged otherwise). Pure.
RgbaImage composite(const RgbaImage& base, const RgbaImage& over);
// 36 x 36: green, yellow or orange with a dark mark. Pure.
RgbaImage risk_icon(rules::Risk risk);

// The menu-bar icon's shape (plain or notched) as a symbolic SVG that the
// desktop recolours for its panel: the text colour of the panel's theme on a
// light or a dark panel (GTK's "-symbolic" icons, KDE's ColorScheme-Text). Pure.
std::string menu_icon_svg(bool notched);
// The icon names of those two files ("<name>.svg" in the icon folder).
inline constexpr std::string_view kSymbolicIcon = "kestu-tray-symbolic";
inline constexpr std::string_view kSymbolicIconNotched = "kestu-tray-notched-symbolic";

}  // namespace kestu::tray
