// The icon benchmark: turning the image a desktop entry names into the 64-px
// PNG the page shows, the way icons_get does it (the file read within its cap,
// then decoded), for ordinary icons and for image bombs: a 70-byte PNG that
// claims 60000 x 60000 pixels, a 2 GiB sparse file that starts like an SVG and
// a TIFF named .png. Prints, per image, the median time of a conversion over
// the runs and how much the process's peak memory grew while they ran. The
// goal: every bomb refused in well under a millisecond, with no growth of the
// peak; an ordinary icon in a few milliseconds.
//   kestu_icon_bench
#include "core/files.h"
#include "platform/app_icons.h"
#include "testing/image_bombs.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

long peak_rss_kb() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void write_image(const fs::path& path, int side, const char* type) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  if (!gdk_pixbuf_save(pixbuf, path.c_str(), type, nullptr, nullptr)) std::abort();
  g_object_unref(pixbuf);
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "kestu-icon-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  write_image(dir / "icon-256.png", 256, "png");
  write_image(dir / "icon-2048.png", 2048, "png");
  write_text(dir / "icon.svg",
             "<svg xmlns='http://www.w3.org/2000/svg' width='128' height='128'><circle cx='64' cy='64' r='60' "
             "fill='#36c'/></svg>");
  write_text(dir / "bomb.png", kestu::testing::png_claiming(60'000, 60'000));
  if (!kestu::testing::write_svg_like_file(dir / "big.svg", 2ull << 30)) std::abort();
  write_image(dir / "made.tiff", 64, "tiff");
  fs::rename(dir / "made.tiff", dir / "tiff.png");

  struct Case {
    const char* label;
    const char* file;
    bool made;
  };
  const Case cases[] = {
      {"PNG 256 x 256", "icon-256.png", true},
      {"PNG 2048 x 2048 (the largest accepted)", "icon-2048.png", true},
      {"SVG", "icon.svg", true},
      {"PNG claiming 60000 x 60000", "bomb.png", false},
      {"2 GiB starting like an SVG", "big.svg", false},
      {"TIFF named .png", "tiff.png", false},
  };
  constexpr int runs = 21;
  std::printf("%-40s %12s %16s\n", "image", "median", "peak growth");
  bool as_expected = true;
  for (const Case& c : cases) {
    std::vector<double> micros;
    const long before = peak_rss_kb();
    bool made = false;
    for (int i = 0; i < runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const auto bytes = kestu::core::read_regular_file(dir / c.file, kestu::platform::max_icon_image_bytes,
                                                        kestu::core::FollowLinks::Yes);
      const auto png = bytes ? kestu::platform::png_icon(*bytes, 64) : std::nullopt;
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      made = png.has_value();
    }
    std::sort(micros.begin(), micros.end());
    std::printf("%-40s %9.1f us %13ld KiB  %s\n", c.label, micros[runs / 2], peak_rss_kb() - before,
                made ? "converted" : "refused");
    as_expected = as_expected && made == c.made;
  }
  fs::remove_all(dir);
  if (!as_expected) {
    std::printf("FAIL: an image was not converted or refused as expected\n");
    return 1;
  }
  return 0;
}
