#include <gtest/gtest.h>

#include "commands/test_support.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace kestu::commands {
namespace {

using test::Harness;

// A service whose findings name icons, with fake plutil and sips that count
// their runs in files beside them.
struct IconsFixture {
  Harness h;
  std::filesystem::path bundle, logo, big, upper, other;

  IconsFixture() {
    auto tools = h.temp.mkdir("tools");
    IconTools icon_tools;
    icon_tools.plutil = kestu::testing::write_script(tools / "plutil", R"(echo run >> "$0.runs"
case "$6" in *NoIcon.app/*) exit 1 ;; esac
printf '  AppIcon\n')");
    icon_tools.sips = kestu::testing::write_script(tools / "sips", R"(echo run >> "$0.runs"
printf 'PNG!' > "$8")");
    Hooks hooks;
    hooks.icon_tools = icon_tools;
    h.dispatcher.set_hooks(hooks);

    bundle =
        h.temp.write("home/Foo.app/Contents/Resources/AppIcon.icns", "icns").parent_path().parent_path().parent_path();
    h.temp.write("home/Foo.app/Contents/Info.plist", "plist");
    h.temp.write("home/NoIcon.app/Contents/Info.plist", "plist");
    logo = h.temp.write("home/p/logo.svg", std::string(500'000, 'a'));
    big = h.temp.write("home/q/logo.svg", std::string(600'000, 'a'));
    upper = h.temp.write("home/r/LOGO.PNG", "");
    other = h.temp.write("home/s/secret.png", "no");
    std::vector<scanner::ScanItem> items;
    for (const auto& icon : {bundle, h.temp / "home/NoIcon.app", logo, big, upper}) {
      scanner::ScanItem item;
      item.id = icon.string();
      item.icon = icon.string();
      items.push_back(item);
    }
    h.svc->items.set(items);
  }

  std::size_t runs(std::string_view tool) {
    std::string text = kestu::testing::read_file(h.temp / "tools" / (std::string(tool) + ".runs"));
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  core::JsonValue icons(const std::vector<std::filesystem::path>& paths) {
    core::JsonValue list = core::JsonValue::array();
    for (const auto& p : paths) list.push_back(p.string());
    Answer answer = h.call("icons_get", core::JsonValue{{"paths", list}}.dump());
    EXPECT_TRUE(answer.has_value());
    return core::parse_json(answer.value_or("{}")).value_or(core::JsonValue::object());
  }
};

TEST(IconsGet, ServesOnlyIconsOfFindingsWithinTheLimit) {
  IconsFixture f;
  auto reply = f.icons({f.logo, f.big, f.upper, f.other});
  EXPECT_EQ(reply.size(), 2u);
  EXPECT_TRUE(reply[f.logo.string()].get<std::string>().starts_with("data:image/svg+xml;base64,YWFh"));
  EXPECT_EQ(reply[f.upper.string()], "data:image/png;base64,");
  EXPECT_FALSE(reply.contains(f.other.string()));
}

TEST(IconsGet, ConvertsABundleOncePerRunAndReusesThePng) {
  IconsFixture f;
  auto no_icon = f.h.temp / "home/NoIcon.app";
  auto reply = f.icons({f.bundle, no_icon});
  EXPECT_EQ(reply, (core::JsonValue{{f.bundle.string(), "data:image/png;base64,UE5HIQ=="}}));
  EXPECT_EQ(f.runs("plutil"), 2u);
  EXPECT_EQ(f.runs("sips"), 1u);
  f.icons({f.bundle, no_icon});
  EXPECT_EQ(f.runs("plutil"), 2u);  // both answers remembered

  f.h.svc->icon_cache.set({});  // a new run: the PNG in the icon folder is reused
  EXPECT_EQ(f.icons({f.bundle}).size(), 1u);
  EXPECT_EQ(f.runs("plutil"), 3u);
  EXPECT_EQ(f.runs("sips"), 1u);
}

TEST(IconsGet, AnIconNameWithAFolderGivesNoIcon) {
  IconsFixture f;
  kestu::testing::write_script(f.h.temp / "tools/plutil", "printf '../../../x/AppIcon'");
  EXPECT_EQ(f.icons({f.bundle}), core::JsonValue::object());
}

// A desktop entry's icon comes from the icon theme folders the hooks name, as a
// 64-pixel PNG converted once into the icon folder.
TEST(IconsGet, DesktopEntryIconFromTheThemeFolders) {
  IconsFixture f;
  const auto themes = f.h.temp.mkdir("themes");
  const auto image = themes / "hicolor/128x128/apps/foo.png";
  std::filesystem::create_directories(image.parent_path());
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 128, 128);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, image.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  const auto entry = f.h.temp.write("home/.local/share/applications/foo.desktop",
                                    "[Desktop Entry]\nType=Application\nName=Foo\nIcon=foo\n");
  const auto blank = f.h.temp.write("home/.local/share/applications/blank.desktop",
                                    "[Desktop Entry]\nType=Application\nName=Blank\nIcon=nothing-like-it\n");
  IconTools tools;
  tools.icon_folders = std::vector<std::filesystem::path>{themes};
  Hooks hooks;
  hooks.icon_tools = tools;
  f.h.dispatcher.set_hooks(hooks);
  std::vector<scanner::ScanItem> items;
  for (const auto& icon : {entry, blank}) {
    scanner::ScanItem item;
    item.id = icon.string();
    item.icon = icon.string();
    items.push_back(item);
  }
  f.h.svc->items.set(items);

  auto reply = f.icons({entry, blank});
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_TRUE(reply[entry.string()].get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo"));
  std::vector<std::filesystem::path> converted;
  for (const auto& e : std::filesystem::directory_iterator(f.h.svc->data_dir / "icons")) converted.push_back(e.path());
  ASSERT_EQ(converted.size(), 1u);
  int width = 0;
  int height = 0;
  gdk_pixbuf_get_file_info(converted[0].c_str(), &width, &height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(64, 64));
}

}  // namespace
}  // namespace kestu::commands
