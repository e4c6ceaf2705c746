// The status item on a private session bus, read back as a desktop would:
// run by testing/run_under_xvfb.sh --bus under dbus-run-session and xvfb-run.
#include "platform/tray/status_item.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "testing/desktop_bus.h"
#include "testing/testing.h"

namespace kestu::platform::tray {
namespace {

using testing::Desktop;
using testing::MenuRow;
using testing::pump_until;
namespace fs = std::filesystem;

// Alpha moves from last to first in each pixel, so {1, 2, 3, 4} becomes {4, 1, 2, 3}. The result
// is compared byte by byte, not as 32-bit words, so the expected order does not depend on the
// host's endianness.
TEST(Pixmap, RgbaBecomesArgbInNetworkOrder) {
  const std::vector<std::uint8_t> rgba = {1, 2, 3, 4, 10, 20, 30, 40};
  EXPECT_EQ(rgba_to_argb_network(rgba), (std::vector<std::uint8_t>{4, 1, 2, 3, 40, 10, 20, 30}));
}

// Builds size * size opaque pixels of four bytes each: solid(2, 200) gives 16 bytes, every pixel
// {200, 0, 0, 255}.
RgbaImage solid(int size, std::uint8_t red) {
  RgbaImage image{size, size, {}};
  for (int i = 0; i < size * size; ++i) image.rgba.insert(image.rgba.end(), {red, 0, 0, 255});
  return image;
}

// Plays both ends of the bus: `desktop` acts as the watcher and the reader, and the callbacks from
// config() write into the fields below. Tests wait with pump_until for those fields to change. The
// callbacks capture `this`, so an item must be gone before the fixture is; the tests keep it as a
// local of the test body.
class Bus : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies can rely on GTK being
    // initialised and on a bus being there.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run through testing/run_under_xvfb.sh --bus)";
    if (desktop.bus() == nullptr) GTEST_SKIP() << "no session bus (run through testing/run_under_xvfb.sh --bus)";
  }

  StatusItemConfig config() {
    StatusItemConfig c;
    c.id = "kestu";
    c.title = "Kestu";
    c.tooltip = "Kestu";
    c.icon = solid(2, 200);
    c.icon_theme_path = "/tmp/kestu-icons";
    // The menu is checked by row index later, so this order matters: 0 is review_or_open, 1 the
    // separator, 3 disk and 4 scan. The disk entry starts disabled and without a text.
    c.entries = {{EntryKind::Text, "review_or_open", "Kestu", true, {}},
                 {EntryKind::Separator, {}, {}, true, {}},
                 {EntryKind::WithIcon, "open_safe", "", true, solid(4, 10)},
                 {EntryKind::Text, "disk", "", false, {}},
                 {EntryKind::Text, "scan", "Scan now", true, {}}};
    // The id arrives as a view; emplace_back stores it as a string of its own, so the record stays
    // valid after the callback returns.
    c.events.menu = [this](std::string_view id) { chosen.emplace_back(id); };
    c.events.activate = [this](int x, int y) { activated = std::pair{x, y}; };
    c.events.context_menu = [this](int x, int y) { context = std::pair{x, y}; };
    c.events.menu_opened = [this] { ++opened; };
    // Every report is kept in order, not just the latest state, so the tests can also catch a
    // repeated or needless report.
    c.events.registration = [this](bool now) { registrations.push_back(now); };
    return c;
  }

  // May return null. Otherwise the caller owns a reference and has to unref it.
  GVariant* property(const StatusItem& item, const char* name) { return desktop.item_property(item.bus_name(), name); }

  // Turns a property into text for comparison. Null gets a marker text, so a missing property
  // shows up as a readable mismatch instead of a crash.
  std::string string_property(const StatusItem& item, const char* name) {
    GVariant* value = property(item, name);
    if (value == nullptr) return "<none>";
    std::string text;
    // Strings and object paths are taken as they stand, because printing them would add quotes.
    // Other types are printed without annotations, so a boolean reads "false".
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
      text = g_variant_get_string(value, nullptr);
    } else {
      char* printed = g_variant_print(value, FALSE);
      text = printed;
      g_free(printed);
    }
    g_variant_unref(value);
    return text;
  }

  Desktop desktop;
  std::vector<std::string> chosen;
  // Optional, so that a click that never arrived differs from one at (0, 0).
  std::optional<std::pair<int, int>> activated, context;
  int opened = 0;
  std::vector<bool> registrations;
};

TEST_F(Bus, WithoutAWatcherTheItemIsNotShownUntilOneComes) {
  auto item = StatusItem::create(config());
  // Creation succeeds with no watcher on the bus; being shown is a separate, later state.
  ASSERT_TRUE(item) << item.error();
  // The watch answers that nobody takes the item.
  ASSERT_TRUE(pump_until([&] { return !registrations.empty(); }));
  EXPECT_EQ(registrations, std::vector<bool>{false});
  EXPECT_FALSE((*item)->registered());
  ASSERT_TRUE(desktop.start_watcher());
  ASSERT_TRUE(pump_until([&] { return (*item)->registered(); }));
  // One registration only, under the item's own bus name.
  EXPECT_EQ(desktop.registered, std::vector<std::string>{(*item)->bus_name()});
  desktop.stop_watcher();
  ASSERT_TRUE(pump_until([&] { return !(*item)->registered(); }));
  // One report for each change: none yet, taken, gone again.
  EXPECT_EQ(registrations, (std::vector<bool>{false, true, false}));
}

// The probe asked from another thread while this one keeps the desktop's
// watcher answering, as the program asks it from a command's thread.
bool probe_while_pumping() {
  // -1 means no answer yet, 0 no host and 1 a host present.
  std::atomic<int> answer{-1};
  std::thread asker([&] { answer = status_notifier_host_present() ? 1 : 0; });
  const bool answered = pump_until([&] { return answer.load() >= 0; });
  // Joining has to come after the pumping: joined first, this thread would stop serving the
  // watcher the probe is waiting for. It also has to come before `answer` goes out of scope, since
  // the thread writes to it by reference.
  asker.join();
  // False covers both an answer of no and no answer while pumping.
  return answered && answer.load() == 1;
}

TEST_F(Bus, TheDesktopShowsItemsOnlyWithAWatcher) {
  EXPECT_FALSE(probe_while_pumping());
  ASSERT_TRUE(desktop.start_watcher());
  EXPECT_TRUE(probe_while_pumping());
  desktop.stop_watcher();
  EXPECT_FALSE(probe_while_pumping());
}

// A watcher with no host (a panel that shows no status items): the watcher
// takes the item but nothing shows it, as the probe says; a host that comes
// later shows it, and one that goes hides it again.
TEST_F(Bus, AWatcherWithoutAHostShowsNothingUntilAHostComes) {
  ASSERT_TRUE(desktop.start_watcher(false));
  auto item = StatusItem::create(config());
  ASSERT_TRUE(item) << item.error();
  ASSERT_TRUE(pump_until([&] { return !desktop.registered.empty(); }));
  // Both waits come before the negative checks, because an item that has not yet dealt with the
  // watcher would read as unregistered too.
  ASSERT_TRUE(pump_until([&] { return !registrations.empty(); }));
  EXPECT_FALSE((*item)->registered());
  EXPECT_FALSE(probe_while_pumping());
  desktop.set_host(true);
  ASSERT_TRUE(pump_until([&] { return (*item)->registered(); }));
  EXPECT_TRUE(probe_while_pumping());
  desktop.set_host(false);
  ASSERT_TRUE(pump_until([&] { return !(*item)->registered(); }));
  EXPECT_FALSE(probe_while_pumping());
  // Being taken by the watcher adds no true of its own; the only true comes from the host's
  // arrival.
  EXPECT_EQ(registrations, (std::vector<bool>{false, true, false}));
}

TEST_F(Bus, AWatcherThatTellsOfAHostShowsTheItem) {
  ASSERT_TRUE(desktop.start_watcher(true));
  auto item = StatusItem::create(config());
  ASSERT_TRUE(item) << item.error();
  ASSERT_TRUE(pump_until([&] { return (*item)->registered(); }));
  // No false comes first: with a host already there, the item's first report is that it is shown.
  EXPECT_EQ(registrations, std::vector<bool>{true});
  EXPECT_TRUE(probe_while_pumping());
}

TEST_F(Bus, PropertiesAndMenuReadBackWithTheLiveTexts) {
  ASSERT_TRUE(desktop.start_watcher());
  auto created = StatusItem::create(config());
  ASSERT_TRUE(created) << created.error();
  StatusItem& item = **created;
  ASSERT_TRUE(pump_until([&] { return item.registered(); }));

  EXPECT_EQ(string_property(item, "Id"), "kestu");
  EXPECT_EQ(string_property(item, "Title"), "Kestu");
  EXPECT_EQ(string_property(item, "Status"), "Active");
  EXPECT_EQ(string_property(item, "Menu"), "/MenuBar");
  EXPECT_EQ(string_property(item, "ItemIsMenu"), "false");
  GVariant* pixmaps = property(item, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  // "@ay" hands out the byte array as a GVariant with its own reference, so `bytes` is released
  // separately from `pixmaps`.
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  gsize n = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  // 2 x 2 pixels of four bytes make 16.
  ASSERT_EQ(n, 16u);
  // The first pixel {200, 0, 0, 255} of the config's icon arrives with its alpha in front. `data`
  // points into `bytes`, so it is read before the unref.
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + 4), (std::vector<std::uint8_t>{255, 200, 0, 0}));
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);
  // No themed icon until one is named; then the desktop finds it in the folder.
  EXPECT_EQ(string_property(item, "IconName"), "");
  item.set_icon_name("kestu-tray-symbolic");
  EXPECT_EQ(string_property(item, "IconName"), "kestu-tray-symbolic");
  EXPECT_EQ(string_property(item, "IconThemePath"), "/tmp/kestu-icons");
  GVariant* overlay = property(item, "OverlayIconPixmap");
  ASSERT_NE(overlay, nullptr);
  // Without an overlay the property still exists, as an empty array; set_overlay turns it into an
  // array of one picture.
  EXPECT_EQ(g_variant_n_children(overlay), 0u);
  g_variant_unref(overlay);
  item.set_overlay(solid(3, 90));
  overlay = property(item, "OverlayIconPixmap");
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(g_variant_n_children(overlay), 1u);
  g_variant_unref(overlay);

  item.set_tooltip("Kestu \u00b7 12.4 GB can go now");
  item.set_title("Kestu \u00b7 12.4 GB can go now. New since you last looked.");
  item.set_text("review_or_open", "12.4 GB can go now");
  item.set_text("disk", "Macintosh HD \u00b7 20.0 GB free, 32.4 GB after");
  item.set_enabled("scan", false);
  item.set_text("scan", "Scanning\u2026");
  // No entry has this id. The call must neither fail nor add a row, which the count of five below
  // confirms.
  item.set_text("nothing", "ignored");

  GVariant* tooltip = property(item, "ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const gchar* tip_title = nullptr;
  // "&s" lends a pointer into `tooltip` instead of copying, so the comparison has to come before
  // the unref.
  g_variant_get_child(tooltip, 2, "&s", &tip_title);
  EXPECT_STREQ(tip_title, "Kestu \u00b7 12.4 GB can go now");
  g_variant_unref(tooltip);
  EXPECT_EQ(string_property(item, "Title"), "Kestu \u00b7 12.4 GB can go now. New since you last looked.");

  std::vector<MenuRow> rows;
  ASSERT_TRUE(pump_until([&] {
    // The menu is read anew on each try until the last edits, the label and the disabled state of
    // scan, are visible. The size test comes first so that rows[4] exists. `rows` keeps the
    // reading that passed, and the checks below use that one.
    rows = desktop.menu_rows(item.bus_name());
    return rows.size() == 5 && rows[4].label == "Scanning\u2026" && !rows[4].enabled;
  }));
  EXPECT_EQ(rows[0].label, "12.4 GB can go now");
  EXPECT_EQ(rows[1].type, "separator");
  EXPECT_EQ(rows[3].label, "Macintosh HD \u00b7 20.0 GB free, 32.4 GB after");
  // Giving the disk entry a text did not enable it.
  EXPECT_FALSE(rows[3].enabled);

  // The desktop opens the menu and picks an entry.
  GVariant* shown = desktop.call(item.bus_name().c_str(), "/MenuBar", "com.canonical.dbusmenu", "AboutToShow",
                                 g_variant_new("(i)", 0));
  // The reply itself is not checked; the proof is the menu_opened callback counted next.
  if (shown != nullptr) g_variant_unref(shown);
  EXPECT_TRUE(pump_until([&] { return opened > 0; }));
  // The click uses the numeric id read back from the menu; the item has to map it to the entry's
  // own id, "review_or_open".
  desktop.click_menu_row(item.bus_name(), rows[0].id);
  ASSERT_TRUE(pump_until([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, std::vector<std::string>{"review_or_open"});

  // Clicks on the icon.
  GVariant* reply = desktop.call(item.bus_name().c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                 "Activate", g_variant_new("(ii)", 1400, 12));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  // Checked without further waiting, so the callback has to have run by the time the reply is in.
  ASSERT_TRUE(activated);
  EXPECT_EQ(*activated, (std::pair{1400, 12}));
  reply = desktop.call(item.bus_name().c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu",
                       g_variant_new("(ii)", 5, 6));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  // An unset optional never equals a pair, so this also fails if the callback did not run.
  EXPECT_EQ(context, (std::pair{5, 6}));
}

TEST_F(Bus, TheNameGoesWithTheItem) {
  std::string name;
  {
    auto item = StatusItem::create(config());
    ASSERT_TRUE(item) << item.error();
    // Copied out of the block, because the item is destroyed at its end and the bus is asked about
    // the name afterwards.
    name = (*item)->bus_name();
  }
  GVariant* reply = desktop.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "NameHasOwner", g_variant_new("(s)", name.c_str()));
  ASSERT_NE(reply, nullptr);
  // Starts at the failing value, so only an actual answer from the bus can make the test pass.
  gboolean has = TRUE;
  g_variant_get(reply, "(b)", &has);
  g_variant_unref(reply);
  EXPECT_FALSE(has);
}

// A session without a bus: no address, no socket in the runtime folder, and
// a dbus-launch on the path that would leave a mark if it were started.
TEST(NoSessionBus, NoBusIsStartedForTheItem) {
  kestu::testing::TempDir temp;
  const fs::path mark = temp / "launched";
  kestu::testing::write_script(temp / "bin" / "dbus-launch", "touch '" + mark.string() + "'\nexit 1\n");
  // The fake's folder goes first so that it is found before an installed dbus-launch. The old path
  // stays behind it because the script needs to find `touch`.
  const std::string path = (temp / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", temp.mkdir("runtime").c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // Comes after the environment changes, so GTK starts up without a session bus address as well.
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run through testing/run_under_xvfb.sh)";

  StatusItemConfig config;
  config.id = "kestu";
  config.icon = solid(2, 200);
  auto item = StatusItem::create(config);
  ASSERT_FALSE(item);
  EXPECT_TRUE(item.error().starts_with("no session bus: ")) << item.error();
  EXPECT_FALSE(status_notifier_host_present());
  // Checked last, so it covers both the creation and the probe: neither may have started
  // dbus-launch.
  EXPECT_FALSE(fs::exists(mark));
}

}  // namespace
}  // namespace kestu::platform::tray
