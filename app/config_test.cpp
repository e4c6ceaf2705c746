/*
 * Pins what generate_context returns: identity, the window record, the policy, the updater
 * settings, the icon and the permission check. Each test builds a context of its own, mostly
 * around an empty page bundle, so nothing passes from one test to the next. Most expectations are
 * literals, so a deliberate change to the configuration has to be made here too.
 */
#include "app/config.h"
#include "updates/updates.h"

#include <gtest/gtest.h>

#include "core/base64.h"

namespace kestu::app {
namespace {

TEST(Config, IdentityAndPackage) {
  const AppContext context = generate_context({});
  EXPECT_EQ(context.identity.product_name, "Kestu");
  EXPECT_EQ(context.identity.version, (Version{0, 3, 3}));
  EXPECT_EQ(context.identity.version.text(), "0.3.3");
  // autostart_entry_path adds no second suffix to an identifier with this ending.
  EXPECT_TRUE(context.identity.identifier.ends_with(".desktop")) << context.identity.identifier;
  EXPECT_EQ(context.identity.package_name, "kestu");
  EXPECT_EQ(context.identity.package_description, "Kestu desktop shell: window, IPC commands and channels.");
}

TEST(Config, OneMainWindowFromItsRecord) {
  const AppContext context = generate_context({});
  ASSERT_EQ(context.windows.size(), 1u);
  const auto* main = context.window("main");
  // Stops the test on null, since the lines below dereference the pointer.
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(context.window("panel"), nullptr);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Kestu");
  EXPECT_EQ(main->width, 1320);
  EXPECT_EQ(main->height, 860);
  EXPECT_EQ(main->min_width, 720);
  EXPECT_EQ(main->min_height, 480);
  // The maximum sizes and x must be unset, which is not the same as a configured zero.
  EXPECT_FALSE(main->max_width.has_value());
  EXPECT_FALSE(main->max_height.has_value());
  EXPECT_FALSE(main->x.has_value());
  EXPECT_TRUE(main->center);
  EXPECT_TRUE(main->resizable);
  EXPECT_TRUE(main->decorations);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focus);
  EXPECT_FALSE(main->transparent);
  EXPECT_FALSE(main->always_on_top);
  EXPECT_FALSE(main->skip_taskbar);
  ASSERT_TRUE(main->background.has_value());
  EXPECT_EQ((std::vector<int>{main->background->red, main->background->green, main->background->blue,
                              main->background->alpha}),
            (std::vector<int>{5, 6, 10, 255}));
}

TEST(Config, PolicyHasFourDirectivesAndNoHttpOrigin) {
  // The whole string is compared, so the order and spacing of the directives count too.
  EXPECT_EQ(generate_context({}).content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc:");
}

TEST(Config, UpdaterKeyIsTheBuildsKey) {
  const UpdaterSettings updater = generate_context({}).updater;
  EXPECT_TRUE(updater.require_signed_version);
  EXPECT_EQ(updater.windows_install_mode, "quiet");
  EXPECT_EQ(updater.pubkey, updates::build_public_key());
  if (updater.pubkey.empty()) return;  // a build without the key never updates itself
  // A failed decode becomes an empty string, which the prefix check below then reports.
  const std::string file = core::base64_decode(updater.pubkey).value_or("");
  ASSERT_TRUE(file.starts_with("untrusted comment: minisign public key ")) << file;
}

TEST(Config, WindowIconIs32By32Rgba) {
  const Icon icon = generate_context({}).icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // 32 × 32 pixels of 4 bytes make 4096; the assertion also guards the indexing below.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Alpha is a pixel's fourth byte, at (row * 32 + column) * 4 + 3: index 3 for the top left
  // pixel, 2115 for row 16, column 16.
  EXPECT_EQ(icon.rgba[3], 0);                         // rounded corner
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);  // middle of the mark
  EXPECT_EQ(icon.rgba[(16 * 32 + 2) * 4 + 3], 255);   // tile
}

TEST(Config, KeepsTheBundleAndChecksPermissions) {
  platform::shell::PageBundle bundle;
  bundle.find = [](std::string_view path) -> std::optional<platform::shell::Asset> {
    if (path == "/index.html") return platform::shell::Asset{"<!doctype html>", "text/html"};
    return std::nullopt;
  };
  bundle.content_security_policy = "default-src 'self'";
  const AppContext context = generate_context(std::move(bundle));
  ASSERT_TRUE(context.bundle.find);
  EXPECT_EQ(context.bundle.find("/index.html")->bytes, "<!doctype html>");
  // generate_context leaves the bundle's own policy as it came; context_thread_body is what
  // replaces it.
  EXPECT_EQ(context.bundle.content_security_policy, "default-src 'self'");
  EXPECT_TRUE(context.check_permission("main", "scan_start", platform::shell::PageOrigin::Bundle));
  // Window and origin are the same as in the call above, so the key alone causes the refusal.
  EXPECT_EQ(context.check_permission("main", "tray_action", platform::shell::PageOrigin::Bundle).error(),
            "Command tray_action not allowed by ACL");
}

}  // namespace
}  // namespace kestu::app
