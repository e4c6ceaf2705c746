#include "platform/app_icons.h"

#include "testing/image_bombs.h"
#include "testing/testing.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace kestu::platform {
namespace {

using testing::TempDir;

// A square PNG of the given side.
fs::path write_square_png(const fs::path& path, int side) {
  fs::create_directories(path.parent_path());
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  EXPECT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  return path;
}

std::optional<fs::path> entry_icon(const fs::path& entry, const std::vector<fs::path>& folders) {
  return desktop_entry_icon(testing::read_file(entry), 64, folders);
}

TEST(DesktopEntryIcon, ThemeSizeNearestFirstThenScalableThenPixmaps) {
  TempDir dir;
  const std::vector<fs::path> folders{dir / "home-icons", dir / "share-icons", dir / "pixmaps"};
  dir.write("app.desktop", "[Desktop Entry]\nType=Application\nName=App\nIcon=app\n");
  dir.write("named.desktop", "[Desktop Entry]\nName=N\nIcon=legacy.png\n");
  dir.write("outside.desktop", "[Desktop Entry]\nName=O\nIcon=../../etc/passwd\n");
  dir.write("none.desktop", "[Desktop Entry]\nName=None\n");
  const auto absolute = write_square_png(dir / "abs/icon.png", 8);
  dir.write("absolute.desktop", "[Desktop Entry]\nName=A\nIcon=" + absolute.string() + "\n");

  EXPECT_EQ(entry_icon(dir / "app.desktop", folders), std::nullopt);
  const auto pixmap = write_square_png(dir / "pixmaps/app.png", 32);
  EXPECT_EQ(entry_icon(dir / "app.desktop", folders), pixmap);
  dir.write("share-icons/hicolor/scalable/apps/app.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  EXPECT_EQ(entry_icon(dir / "app.desktop", folders), dir / "share-icons/hicolor/scalable/apps/app.svg");
  write_square_png(dir / "share-icons/hicolor/256x256/apps/app.png", 256);
  const auto near = write_square_png(dir / "share-icons/hicolor/48x48/apps/app.png", 48);
  EXPECT_EQ(entry_icon(dir / "app.desktop", folders), near);
  const auto mine = write_square_png(dir / "home-icons/hicolor/48x48/apps/app.png", 48);
  EXPECT_EQ(entry_icon(dir / "app.desktop", folders), mine);

  const auto legacy = write_square_png(dir / "pixmaps/legacy.png", 16);
  EXPECT_EQ(entry_icon(dir / "named.desktop", folders), legacy);
  EXPECT_EQ(entry_icon(dir / "absolute.desktop", folders), absolute);
  EXPECT_EQ(entry_icon(dir / "outside.desktop", folders), std::nullopt);
  EXPECT_EQ(entry_icon(dir / "none.desktop", folders), std::nullopt);
  EXPECT_EQ(entry_icon(dir / "missing.desktop", folders), std::nullopt);
}

TEST(DesktopEntryIcon, XpmIsPassedOverAndTextThatIsNoEntryGivesNone) {
  TempDir dir;
  const std::vector<fs::path> folders{dir / "pixmaps", dir / "more"};
  dir.write("pixmaps/old.xpm", "/* XPM */\n");
  const auto png = write_square_png(dir / "more/old.png", 16);
  EXPECT_EQ(desktop_entry_icon("[Desktop Entry]\nIcon=old\n", 64, folders), png);
  EXPECT_EQ(desktop_entry_icon("[Desktop Entry]\nIcon=old.xpm\n", 64, folders), png);
  EXPECT_EQ(desktop_entry_icon("Icon=old\n", 64, folders), std::nullopt);
  EXPECT_EQ(desktop_entry_icon("", 64, folders), std::nullopt);
}

std::string encoded(GdkPixbuf* pixbuf, const char* type) {
  gchar* buffer = nullptr;
  gsize length = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, type, nullptr, nullptr));
  std::string bytes(buffer, length);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

std::string image_bytes(int width, int height, const char* type = "png") {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  return encoded(pixbuf, type);
}

using testing::png_claiming;

struct IconCase {
  const char* name;
  std::function<std::string()> image;
  std::optional<std::pair<int, int>> size;  // of the PNG made; none: refused
};

void PrintTo(const IconCase& c, std::ostream* os) { *os << c.name; }

class PngIcon : public ::testing::TestWithParam<IconCase> {};

TEST_P(PngIcon, OnlySmallPngAndSvgBecomeTheSmallSize) {
  const auto png = png_icon(GetParam().image(), 64);
  if (!GetParam().size) {
    EXPECT_EQ(png, std::nullopt);
    return;
  }
  ASSERT_TRUE(png);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* made = gdk_pixbuf_loader_get_pixbuf(loader);
  EXPECT_EQ(std::make_pair(gdk_pixbuf_get_width(made), gdk_pixbuf_get_height(made)), *GetParam().size);
  g_object_unref(loader);
}

const std::string svg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='{}' height='{}'><rect width='10' height='10'/></svg>";

std::string svg_of(std::string_view width, std::string_view height) {
  std::string text = svg;
  text.replace(text.find("{}"), 2, width);
  text.replace(text.find("{}"), 2, height);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Images, PngIcon,
    ::testing::Values(
        IconCase{"square_png", [] { return image_bytes(256, 256); }, std::make_pair(64, 64)},
        IconCase{"wide_png", [] { return image_bytes(128, 32); }, std::make_pair(64, 16)},
        IconCase{"small_png_grows", [] { return image_bytes(16, 16); }, std::make_pair(64, 64)},
        IconCase{"png_at_the_side_limit", [] { return image_bytes(2048, 1); }, std::make_pair(64, 1)},
        IconCase{"handmade_png_of_one_pixel", [] { return png_claiming(1, 1); }, std::make_pair(64, 64)},
        IconCase{"svg", [] { return "\xEF\xBB\xBF\n" + svg_of("48", "48"); }, std::make_pair(64, 64)},
        IconCase{"svg_declaring_a_huge_size_is_drawn_small", [] { return svg_of("60000", "30000"); },
                 std::make_pair(64, 32)},
        IconCase{"png_claiming_60000_square", [] { return png_claiming(60'000, 60'000); }, std::nullopt},
        IconCase{"svg_embedding_a_png_bomb",
                 [] {
                   const std::string bomb = png_claiming(60'000, 60'000);
                   gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(bomb.data()), bomb.size());
                   std::string text =
                       "<svg xmlns='http://www.w3.org/2000/svg' "
                       "xmlns:xlink='http://www.w3.org/1999/xlink' width='64' height='64'>"
                       "<image width='64' height='64' xlink:href='DATA:image/png;base64," +
                       std::string(base64) + "'/></svg>";
                   g_free(base64);
                   return text;
                 },
                 std::nullopt},
        IconCase{"svg_spelling_a_data_url_with_references",
                 [] {
                   std::string text = svg_of("48", "48");
                   return text.insert(text.find("</svg>"), "<image href='&#100;ata:image/png;base64,AA'/>");
                 },
                 std::nullopt},
        IconCase{"png_claiming_one_side_too_many", [] { return png_claiming(2049, 1); }, std::nullopt},
        IconCase{"png_claiming_no_width", [] { return png_claiming(0, 16); }, std::nullopt},
        IconCase{"tiff", [] { return image_bytes(32, 32, "tiff"); }, std::nullopt},
        IconCase{"ico", [] { return image_bytes(32, 32, "ico"); }, std::nullopt},
        IconCase{"bmp", [] { return image_bytes(32, 32, "bmp"); }, std::nullopt},
        IconCase{"xpm",
                 [] { return std::string("/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #000000\", \"a\"};\n"); },
                 std::nullopt},
        IconCase{"svg_over_the_size_cap", [] { return svg_of("48", "48") + std::string(max_icon_image_bytes, ' '); },
                 std::nullopt},
        IconCase{"markup_without_svg", [] { return std::string("<html><body>x</body></html>"); }, std::nullopt},
        IconCase{"truncated_png", [] { return image_bytes(64, 64).substr(0, 40); }, std::nullopt},
        IconCase{"empty", [] { return std::string(); }, std::nullopt}),
    [](const ::testing::TestParamInfo<IconCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestu::platform
