// The icon benchmark: turning the image a desktop entry names into the 64-px
// PNG the page shows, the way icons_get does it: the file read within its cap,
// then handed to the decoder program (kestu-icon) in a process of its own,
// process start and confinement included, its pixels made into a PNG here.
// Ordinary icons (PNGs, a plain SVG, one with a style sheet, one with text,
// which reads fonts) are also decoded and encoded in this process, as the
// program did before it had the decoder program, to show what the process
// costs. Then the images made to hurt a decoder: a
// 70-byte PNG that claims 60000 x 60000 pixels, SVGs declared as UTF-7 that
// carry PNGs claiming 8000, 16000 and 30000 pixels square, an SVG whose style
// sheet names a nested SVG document by a data: URL split by a TAB (its PNG
// claims 6000 x 6000), a turbulence of a million octaves, 30 levels of 10
// nested uses, a 2 GiB sparse file that starts like an SVG and a TIFF named
// .png. Prints, per image, the median time of a conversion (or refusal) over
// the runs, how much this process's peak memory grew while they ran, and what
// the last one gave: "converted", "refused" (a verdict on the image) or "busy"
// (none: see platform::IconRefusal). The goal: an ordinary icon in a few
// milliseconds more than in process; every hostile image refused within the
// decoder's 2 s of processor time, most at once, with no growth of the peak.
//   kestu_icon_bench [decoder]
// The decoder program is this build's unless another is named (to compare
// builds).
#include "core/files.h"
#include "platform/app_icons.h"
#include "platform/icon_decoder/icon_decode.h"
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
#include <functional>
#include <string>
#include <string_view>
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

struct Figure {
  double median_ms = 0;
  long growth_kb = 0;
  const char* outcome = "refused";
};

// The median time of `runs` conversions of the file, the peak's growth and
// what the last one gave.
Figure measure(const fs::path& file, int runs, const std::function<const char*(std::string_view)>& convert) {
  std::vector<double> millis;
  const long before = peak_rss_kb();
  const char* outcome = "refused";
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto bytes =
        kestu::core::read_regular_file(file, kestu::platform::max_icon_image_bytes, kestu::core::FollowLinks::Yes);
    outcome = bytes ? convert(*bytes) : "refused";
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(millis.begin(), millis.end());
  return {millis[millis.size() / 2], peak_rss_kb() - before, outcome};
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path decoder = argc > 1 ? fs::path(argv[1]) : fs::path(KESTU_ICON_DECODER);
  std::string pattern = (fs::temp_directory_path() / "kestu-icon-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  write_image(dir / "icon-256.png", 256, "png");
  write_image(dir / "icon-2048.png", 2048, "png");
  write_text(dir / "icon.svg",
             "<svg xmlns='http://www.w3.org/2000/svg' width='128' height='128'><circle cx='64' cy='64' r='60' "
             "fill='#36c'/></svg>");
  write_text(dir / "styled.svg",
             "<svg xmlns='http://www.w3.org/2000/svg' width='128' height='128'><style>.a { fill: url(#g); stroke: "
             "#1a5fb4 } .b { fill: #fff; opacity: .8 }</style><linearGradient id='g'><stop offset='0' "
             "stop-color='#3584e4'/><stop offset='1' stop-color='#1a5fb4'/></linearGradient><rect class='a' x='8' "
             "y='8' width='112' height='112' rx='24'/><circle class='b' cx='64' cy='64' r='24'/></svg>");
  write_text(dir / "text.svg",
             "<svg xmlns='http://www.w3.org/2000/svg' width='128' height='128'><rect width='128' height='128' "
             "fill='#26a269'/><text x='64' y='80' font-family='sans-serif' font-size='48' text-anchor='middle' "
             "fill='#fff'>Ab</text></svg>");
  write_text(dir / "bomb.png", kestu::testing::png_claiming(60'000, 60'000));
  const std::string nested =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'><pattern id='p' "
      "width='64' height='64' patternUnits='userSpaceOnUse'><image width='64' height='64' "
      "xlink:href='data:image/png;base64," +
      kestu::testing::base64_of(kestu::testing::png_claiming(6'000, 6'000)) + "'/></pattern></svg>";
  write_text(dir / "css.svg",
             "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'><style>rect { fill: "
             "url(\"da\tta:image/svg+xml;base64," +
                 kestu::testing::base64_of(nested) + "#p\") }</style><rect width='64' height='64'/></svg>");
  for (std::uint32_t side : {8'000u, 16'000u, 30'000u})
    write_text(dir / ("utf7-" + std::to_string(side) + ".svg"), kestu::testing::utf7_svg_carrying_png_claiming(side));
  write_text(dir / "turbulence.svg", kestu::testing::svg_turbulence(1'000'000));
  write_text(dir / "uses.svg", kestu::testing::svg_nested_uses(30, 10));
  if (!kestu::testing::write_svg_like_file(dir / "big.svg", 2ull << 30)) std::abort();
  write_image(dir / "made.tiff", 64, "tiff");
  fs::rename(dir / "made.tiff", dir / "tiff.png");

  struct Case {
    const char* label;
    const char* file;
    bool made;
    int runs;
  };
  const Case cases[] = {
      {"PNG 256 x 256", "icon-256.png", true, 21},
      {"PNG 2048 x 2048 (the largest accepted)", "icon-2048.png", true, 21},
      {"SVG", "icon.svg", true, 21},
      {"SVG with a style sheet", "styled.svg", true, 21},
      {"SVG with text", "text.svg", true, 21},
      {"PNG claiming 60000 x 60000", "bomb.png", false, 21},
      {"UTF-7 SVG, PNG claiming 8000 x 8000", "utf7-8000.svg", false, 21},
      {"UTF-7 SVG, PNG claiming 16000 x 16000", "utf7-16000.svg", false, 21},
      {"UTF-7 SVG, PNG claiming 30000 x 30000", "utf7-30000.svg", false, 21},
      {"SVG whose CSS loads a nested SVG", "css.svg", false, 21},
      {"SVG turbulence of 10^6 octaves", "turbulence.svg", false, 3},
      {"SVG of 30 levels of 10 uses", "uses.svg", false, 3},
      {"2 GiB starting like an SVG", "big.svg", false, 21},
      {"TIFF named .png", "tiff.png", false, 21},
  };
  std::printf("%-40s %14s %12s %14s %12s\n", "image", "in process", "peak growth", "decoder", "peak growth");
  bool as_expected = true;
  for (const Case& c : cases) {
    char in_process[32] = "-";
    char in_process_growth[32] = "-";
    if (c.made) {
      const Figure here = measure(dir / c.file, c.runs, [](std::string_view image) {
        const auto pixels = kestu::platform::decode_icon(image, 64);
        return pixels && kestu::platform::icon_png(*pixels, 64) ? "converted" : "refused";
      });
      std::snprintf(in_process, sizeof in_process, "%.2f ms", here.median_ms);
      std::snprintf(in_process_growth, sizeof in_process_growth, "%ld KiB", here.growth_kb);
      as_expected = as_expected && std::string_view(here.outcome) == "converted";
    }
    const Figure child = measure(dir / c.file, c.runs, [&](std::string_view image) {
      const auto icon = kestu::platform::png_icon(image, 64, decoder);
      if (icon) return "converted";
      return icon.error() == kestu::platform::IconRefusal::refused ? "refused" : "busy";
    });
    std::printf("%-40s %14s %12s %11.2f ms %8ld KiB  %s\n", c.label, in_process, in_process_growth, child.median_ms,
                child.growth_kb, child.outcome);
    as_expected = as_expected && std::string_view(child.outcome) == (c.made ? "converted" : "refused");
  }
  fs::remove_all(dir);
  if (!as_expected) {
    std::printf("FAIL: an image was not converted, or not refused, as expected\n");
    return 1;
  }
  return 0;
}
