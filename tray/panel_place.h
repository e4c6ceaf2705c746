// Where the panel goes: centred under (or over) the menu-bar icon, kept inside
// the work area of the monitor the icon is on.
#pragma once

#include <optional>
#include <span>

namespace kestu::tray {

// The panel window's size in logical points; the card inside is 12 points
// smaller on every side.
inline constexpr int kPanelWidth = 364;
inline constexpr int kPanelHeight = 504;

// The icon's rectangle as the status item reports it, in physical pixels.
struct IconRect {
  double x = 0, y = 0, width = 1, height = 1;
};

// One monitor in physical pixels, with its scale (physical pixels per point).
struct Screen {
  double x = 0, y = 0, width = 0, height = 0;
  double work_x = 0, work_y = 0, work_width = 0, work_height = 0;
  double scale = 1;
  bool primary = false;
};

struct PanelPlace {
  double x = 0, y = 0;                                    // the panel's top left, in points
  double icon_x = 0, icon_y = 0, icon_w = 0, icon_h = 0;  // the icon, in points
};

// The panel's place for an icon: on the monitor holding the icon's centre,
// else the primary one; none when there is no monitor. Horizontally centred on
// the icon and clamped into the work area (its left edge wins when the area is
// narrower than the panel); hanging 6 points into the icon's bottom when the
// icon is in the upper half of the work area, else standing 6 points over its
// top. Pure.
std::optional<PanelPlace> panel_position(const IconRect& icon, std::span<const Screen> screens);

}  // namespace kestu::tray
