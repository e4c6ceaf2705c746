/*
 * Finds the monitor, divides the icon and work area by its scale to get points, then places the
 * panel in those points.
 */
#include "tray/panel_place.h"

#include <algorithm>

namespace kestu::tray {

std::optional<PanelPlace> panel_position(const IconRect& r, std::span<const Screen> screens) {
  const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
  const Screen* on = nullptr;
  for (const Screen& s : screens) {
    // The right and bottom edges are outside, so a centre at x 1440 belongs to the monitor
    // starting there.
    if (cx >= s.x && cx < s.x + s.width && cy >= s.y && cy < s.y + s.height) {
      on = &s;
      break;
    }
  }
  if (on == nullptr) {
    for (const Screen& s : screens) {
      if (s.primary) {
        on = &s;
        break;
      }
    }
  }
  if (on == nullptr) return std::nullopt;
  // A scale of zero or less counts as 1.
  const double s = on->scale > 0 ? on->scale : 1;
  PanelPlace p{0, 0, r.x / s, r.y / s, r.width / s, r.height / s};
  const double wx = on->work_x / s, wy = on->work_y / s, ww = on->work_width / s, wh = on->work_height / s;

  p.x = p.icon_x + p.icon_w / 2 - kPanelWidth / 2.0;
  p.x = std::min(p.x, wx + ww - kPanelWidth);
  p.x = std::max(p.x, wx);
  if (p.icon_y + p.icon_h / 2 < wy + wh / 2) {
    p.y = std::max(p.icon_y + p.icon_h, wy) - 6;
  } else {
    p.y = std::min(p.icon_y, wy + wh) - kPanelHeight + 6;
  }
  return p;
}

}  // namespace kestu::tray
