#include "platform/app_icons.h"

#include "testing/testing.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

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

std::pair<int, int> png_size(const fs::path& path) {
  int width = 0;
  int height = 0;
  gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
  return {width, height};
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

  EXPECT_EQ(desktop_entry_icon(dir / "app.desktop", 64, folders), std::nullopt);
  const auto pixmap = write_square_png(dir / "pixmaps/app.png", 32);
  EXPECT_EQ(desktop_entry_icon(dir / "app.desktop", 64, folders), pixmap);
  dir.write("share-icons/hicolor/scalable/apps/app.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  EXPECT_EQ(desktop_entry_icon(dir / "app.desktop", 64, folders), dir / "share-icons/hicolor/scalable/apps/app.svg");
  write_square_png(dir / "share-icons/hicolor/256x256/apps/app.png", 256);
  const auto near = write_square_png(dir / "share-icons/hicolor/48x48/apps/app.png", 48);
  EXPECT_EQ(desktop_entry_icon(dir / "app.desktop", 64, folders), near);
  const auto mine = write_square_png(dir / "home-icons/hicolor/48x48/apps/app.png", 48);
  EXPECT_EQ(desktop_entry_icon(dir / "app.desktop", 64, folders), mine);

  const auto legacy = write_square_png(dir / "pixmaps/legacy.png", 16);
  EXPECT_EQ(desktop_entry_icon(dir / "named.desktop", 64, folders), legacy);
  EXPECT_EQ(desktop_entry_icon(dir / "absolute.desktop", 64, folders), absolute);
  EXPECT_EQ(desktop_entry_icon(dir / "outside.desktop", 64, folders), std::nullopt);
  EXPECT_EQ(desktop_entry_icon(dir / "none.desktop", 64, folders), std::nullopt);
  EXPECT_EQ(desktop_entry_icon(dir / "missing.desktop", 64, folders), std::nullopt);
}

TEST(WritePngIcon, ScalesToTheSize) {
  TempDir dir;
  const auto big = write_square_png(dir / "big.png", 256);
  EXPECT_TRUE(write_png_icon(big, 64, dir / "out.png"));
  EXPECT_EQ(png_size(dir / "out.png"), std::make_pair(64, 64));
  EXPECT_FALSE(fs::exists(dir / "out.png.part"));
  dir.write("broken.png", "not an image");
  EXPECT_FALSE(write_png_icon(dir / "broken.png", 64, dir / "never.png"));
  EXPECT_FALSE(fs::exists(dir / "never.png"));
  EXPECT_FALSE(fs::exists(dir / "never.png.part"));
}

}  // namespace
}  // namespace kestu::platform
