// The tray on a desktop of its own: a private session bus with a watcher
// written here, Xvfb, the real window shell and the real page bundle. Run by
// testing/run_under_xvfb.sh --bus.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "assets/assets.h"
#include "service/test_support.h"
#include "testing/desktop_bus.h"
#include "testing/testing.h"
#include "tray/images.h"
#include "tray/shell_host.h"
#include "tray/tray.h"

namespace kestu::tray {
namespace {

using namespace platform::shell;
using testing::Desktop;
using testing::pump_until;

class OnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run through testing/run_under_xvfb.sh --bus)";
    if (desktop.bus() == nullptr) GTEST_SKIP() << "no session bus (run through testing/run_under_xvfb.sh --bus)";
    ShellOptions options;
    options.bundle.find = [](std::string_view path) -> std::optional<Asset> {
      auto file = assets::file(path);
      if (!file) return std::nullopt;
      return Asset{file->bytes, file->content_type};
    };
    options.bundle.content_security_policy =
        assets::page_policy("default-src 'self'; style-src 'self' 'unsafe-inline'");
    options.permit = [](std::string_view, std::string_view, PageOrigin) -> std::expected<void, std::string> {
      return {};
    };
    options.dispatch = [this](Call& call) {
      commands.push_back(call.command);
      call.reply.ok("null");
      return Handled::Yes;
    };
    options.on_exit_requested = [](std::optional<int>) { return ExitAnswer::Prevent; };
    options.on_page_load = [this](std::string_view window, std::string_view, PageLoad load) {
      if (host) host->on_page_load(window, load);
    };
    options.on_window_event = [this](const WindowEvent& event) {
      if (host) host->on_window_event(event);
    };
    auto created = Shell::create(std::move(options));
    if (!created) GTEST_SKIP() << created.error();
    shell = std::move(*created);
    ShellHostOptions host_options;
    host_options.open_main_window = [this](const OpenAsk& ask) -> std::expected<void, std::string> {
      opened.push_back(ask);
      return {};
    };
    host_options.icon_folder = dir / "icons";
    host = std::make_shared<ShellHost>(*shell, std::move(host_options));
  }

  void TearDown() override {
    if (setup.loop.joinable()) {
      setup.loop.request_stop();
      setup.loop.join();
    }
    setup.tray.reset();
    host.reset();
    shell.reset();
  }

  void start_tray() {
    setup = tray_setup(host, svc);
    host->attach(setup.tray);
  }

  // The bus name of the item the watcher was asked to show.
  std::string item() const { return desktop.registered.empty() ? std::string() : desktop.registered.back(); }

  Desktop desktop;
  testing::TempDir dir;
  std::shared_ptr<service::test::FakeWorld> world = std::make_shared<service::test::FakeWorld>();
  std::shared_ptr<service::ScanService> svc =
      service::load_scan_service(dir.path(), nullptr, "/nonexistent", std::nullopt, service::test::fake_seams(world));
  std::unique_ptr<Shell> shell;
  std::shared_ptr<ShellHost> host;
  TraySetup setup;
  std::vector<std::string> commands;
  std::vector<OpenAsk> opened;
};

TEST_F(OnDesktop, WithoutAWatcherTheItemIsNotShown) {
  start_tray();
  ASSERT_TRUE(host->item_exists());
  EXPECT_FALSE(menu_bar_item_shown(*setup.tray));
  ASSERT_TRUE(desktop.start_watcher());
  ASSERT_TRUE(pump_until([&] { return menu_bar_item_shown(*setup.tray); }));
}

// A text property of the item as the desktop reads it.
std::string item_text(Desktop& desktop, const std::string& item, const char* name) {
  GVariant* value = desktop.item_property(item, name);
  if (value == nullptr) return "<none>";
  std::string text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return text;
}

TEST_F(OnDesktop, TheIconIsSymbolicSoTheDesktopColoursItForItsPanel) {
  ASSERT_TRUE(desktop.start_watcher());
  start_tray();
  ASSERT_TRUE(pump_until([&] { return menu_bar_item_shown(*setup.tray); }));
  EXPECT_EQ(item_text(desktop, item(), "IconName"), "kestu-tray-symbolic");
  EXPECT_EQ(item_text(desktop, item(), "IconThemePath"), (dir / "icons").string());
  EXPECT_EQ(testing::read_file(dir / "icons/kestu-tray-symbolic.svg"), menu_icon_svg(false));
  EXPECT_EQ(testing::read_file(dir / "icons/kestu-tray-notched-symbolic.svg"), menu_icon_svg(true));
  // With the dot: the notched shape, and the green dot over it in its own colours.
  host->item_set_icon(ItemIcon::Notched);
  host->item_set_dot(true, "Kestu. New since you last looked.");
  EXPECT_EQ(item_text(desktop, item(), "IconName"), "kestu-tray-notched-symbolic");
  GVariant* overlay = desktop.item_property(item(), "OverlayIconPixmap");
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(g_variant_n_children(overlay), 1u);
  g_variant_unref(overlay);
}

TEST_F(OnDesktop, ActivateShowsThePanelUnderTheClickAndTheMenuRunsActions) {
  // Findings of this run, scanned just now: the click starts no scan.
  svc->finished_generation.store(svc->settings_generation.load());
  svc->last_scan_end_ms.store(host->wall_ms());
  ASSERT_TRUE(desktop.start_watcher());
  start_tray();
  ASSERT_TRUE(pump_until([&] { return menu_bar_item_shown(*setup.tray); }));

  // The title and the heading entry read back with the live texts.
  GVariant* title = desktop.item_property(item(), "Title");
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(g_variant_get_string(title, nullptr), "Kestu \u00b7 nothing Safe to free right now");
  g_variant_unref(title);

  // A click at (1400, 12) on a 1600 x 1000 screen with no panels: x = 1400.5
  // - 182 rounded, y = 13 - 6.
  GVariant* reply = desktop.call(item().c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                 g_variant_new("(ii)", 1400, 12));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  ASSERT_TRUE(pump_until([&] { return shell->has_window("panel") && shell->is_visible("panel"); }))
      << "the panel did not show";
  auto geometry = shell->geometry("panel");
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->x, 1219);
  EXPECT_EQ(geometry->y, 7);
  EXPECT_EQ(geometry->width, kPanelWidth);
  EXPECT_EQ(geometry->height, kPanelHeight);

  // A second click closes it.
  reply = desktop.call(item().c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                       g_variant_new("(ii)", 1400, 12));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  ASSERT_TRUE(pump_until([&] { return !shell->is_visible("panel"); }));

  // The menu's "Open Kestu" opens the main window.
  const std::optional<int> open_id = desktop.menu_row_id(item(), "Open Kestu");
  ASSERT_TRUE(open_id);
  desktop.click_menu_row(item(), *open_id);
  ASSERT_TRUE(pump_until([&] { return !opened.empty(); }));
  EXPECT_EQ(opened[0], (OpenAsk{"overview", std::nullopt, false}));
}

}  // namespace
}  // namespace kestu::tray
