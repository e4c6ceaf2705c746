#include "app/config.h"

#include "core/app_identity.h"
#include "updates/updates.h"

#include <algorithm>
#include <cmath>

namespace kestu::app {

namespace {

// The night colour of the launch intro, shown before the page paints.
constexpr platform::shell::Rgba night{5, 6, 10, 255};

platform::shell::WindowConfig main_window() {
  platform::shell::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Kestu";
  w.width = 1320;
  w.height = 860;
  w.min_width = 720;
  w.min_height = 480;
  w.center = true;
  w.resizable = true;
  w.decorations = true;  // GTK 3 has no overlay title bar: the system frame stays
  w.visible = true;
  w.focus = true;
  w.transparent = false;
  w.always_on_top = false;
  w.skip_taskbar = false;
  w.background = night;
  return w;
}

// The mark on a rounded night tile: a peak shaded from mint to blue.
Icon window_icon() {
  constexpr int size = 32;
  Icon icon{size, size, std::vector<std::uint8_t>(size * size * 4, 0)};
  auto inside_tile = [](double x, double y) {
    constexpr double radius = 7.0, edge = 31.0;
    const double cx = std::clamp(x, radius, edge - radius), cy = std::clamp(y, radius, edge - radius);
    return std::hypot(x - cx, y - cy) <= radius;
  };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      std::uint8_t* p = &icon.rgba[static_cast<std::size_t>(y * size + x) * 4];
      const double px = x + 0.5, py = y + 0.5;
      if (!inside_tile(px, py)) continue;
      // The peak: apex (16, 7), base from (5, 25) to (27, 25).
      const bool in_peak = py <= 25.0 && py >= 7.0 && std::abs(px - 16.0) <= (py - 7.0) * 11.0 / 18.0;
      if (in_peak) {
        const double t = (py - 7.0) / 18.0;
        p[0] = static_cast<std::uint8_t>(0x3D + t * (0x6C - 0x3D));
        p[1] = static_cast<std::uint8_t>(0xD6 + t * (0x8C - 0xD6));
        p[2] = static_cast<std::uint8_t>(0x8C + t * (0xFF - 0x8C));
      } else {
        p[0] = 0x0B, p[1] = 0x0E, p[2] = 0x16;
      }
      p[3] = 255;
    }
  }
  return icon;
}

}  // namespace

std::string Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

const platform::shell::WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

std::expected<void, std::string> AppContext::check_permission(std::string_view window, std::string_view key,
                                                              platform::shell::PageOrigin origin) const {
  return platform::shell::check_access(access, window, key, origin);
}

AppContext generate_context(platform::shell::PageBundle bundle) {
  AppContext context;
  context.identity = {"Kestu",
                      {0, 3, 3},
                      std::string(core::kAppIdentifier),
                      "kestu",
                      "Kestu desktop shell: window, IPC commands and channels."};
  context.windows = {main_window()};
  // No plain-HTTP IPC origin: IPC goes through the web view's own message
  // handler, so the page needs no connection of any kind.
  context.content_security_policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc:";
  // The updater's key is a setting of the build (KESTU_UPDATE_KEY): a build
  // without it never updates itself.
  context.updater = {std::string(updates::build_public_key()), true, "quiet"};
  context.icon = window_icon();
  context.permissions = permission_tables();
  context.access = access_table(context.permissions);
  context.bundle = std::move(bundle);
  return context;
}

}  // namespace kestu::app
