#include "platform/app_icons.h"

#include "platform/icon_decoder/icon_decode.h"
#include "testing/image_bombs.h"
#include "testing/testing.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <latch>
#include <ostream>
#include <sstream>
#include <thread>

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

// A decoder's answer for a square icon of the given side, every pixel the
// colour write_square_png fills with.
fs::path write_square_answer(const fs::path& path, int side) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << testing::icon_answer(side, side, 0x3366ccff);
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

// How the tests that need a decoder's answer take their turn: the decoder
// has as long as any wait of a test (a sanitized test run on every core has
// made a process ten to twenty times slower than alone), since an ordinary
// icon's answer must not hang on the machine's speed; an image that costs too
// much is still ended by the decoder's own limits of memory and processor
// time. The tests of the kill itself keep the program's limit.
const DecoderTurn answer_turn{.time_limit = testing::wait_limit};

// The icon of an image through this build's decoder program.
std::optional<std::string> icon_of(std::string_view image, const fs::path& decoder = testing::icon_decoder()) {
  auto png = png_icon(image, 64, decoder, answer_turn);
  if (!png) return std::nullopt;
  return std::move(*png);
}

TEST_P(PngIcon, OnlySmallPngAndSvgBecomeTheSmallSize) {
  const auto png = icon_of(GetParam().image());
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
        IconCase{"svg_declared_utf8_using_its_own_parts",
                 [] {
                   std::string text = "<?xml version='1.0' encoding='UTF-8'?>\n" + svg_of("48", "48");
                   return text.insert(text.find("</svg>"),
                                      "<defs><circle id='c' r='4'/></defs><use xlink:href = '#c' "
                                      "xmlns:xlink='http://www.w3.org/1999/xlink'/>");
                 },
                 std::make_pair(64, 64)},
        IconCase{"svg_declared_in_another_encoding",
                 [] { return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + svg_of("48", "48"); }, std::nullopt},
        IconCase{"svg_declared_utf7_without_a_data_url",
                 [] { return "<?xml version='1.0' encoding='utf-7'?>" + svg_of("48", "48"); }, std::nullopt},
        IconCase{"svg_in_utf16",
                 [] {
                   std::string text("\xFF\xFE");
                   for (char c : svg_of("48", "48")) text += std::string{c, '\0'};
                   return text;
                 },
                 std::nullopt},
        IconCase{"svg_with_a_nul_byte",
                 [] {
                   std::string text = svg_of("48", "48");
                   return text.insert(text.find("<rect"), std::string(1, '\0'));
                 },
                 std::nullopt},
        IconCase{"svg_linking_a_file",
                 [] {
                   std::string text = svg_of("48", "48");
                   return text.insert(text.find("</svg>"), "<image width='8' height='8' href='/usr/share/x.png'/>");
                 },
                 std::nullopt},
        IconCase{"svg_naming_a_style_sheet",
                 [] { return "<?xml-stylesheet type='text/css' href='x.css'?>" + svg_of("48", "48"); }, std::nullopt},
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

long peak_rss_kb() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// No child of this process is left, running or unreaped.
bool no_child_left() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

struct HostileCase {
  const char* name;
  std::function<std::string()> image;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileIcon : public ::testing::TestWithParam<HostileCase> {};

// Images made to cost a decoder gigabytes or minutes: each is refused, with the
// decoder (when one started) ended at its limits and reaped, and this process
// no bigger. The decoder's limit is 2 s of processor time; the deadline here
// only bounds a run on a loaded machine.
TEST_P(HostileIcon, IsRefusedWithinTheLimitsWithoutGrowingThisProcess) {
  const std::string image = GetParam().image();
  const long rss_before = peak_rss_kb();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(icon_of(image), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_LT(peak_rss_kb() - rss_before, 20L * 1024) << "KiB more at the peak";
  EXPECT_TRUE(no_child_left());
}

INSTANTIATE_TEST_SUITE_P(
    Images, HostileIcon,
    ::testing::Values(HostileCase{"utf7_svg_carrying_a_png_claiming_8000_square",
                                  [] { return testing::utf7_svg_carrying_png_claiming(8'000); }},
                      HostileCase{"utf7_svg_carrying_a_png_claiming_16000_square",
                                  [] { return testing::utf7_svg_carrying_png_claiming(16'000); }},
                      HostileCase{"utf7_svg_carrying_a_png_claiming_30000_square",
                                  [] { return testing::utf7_svg_carrying_png_claiming(30'000); }},
                      HostileCase{"turbulence_of_a_million_octaves", [] { return testing::svg_turbulence(1'000'000); }},
                      HostileCase{"thirty_levels_of_ten_uses", [] { return testing::svg_nested_uses(30, 10); }},
                      HostileCase{"png_claiming_60000_square", [] { return png_claiming(60'000, 60'000); }}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// The pixels of a PNG as rows of RGBA bytes, with its sides.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
  bool operator==(const Pixels&) const = default;
};

Pixels pixels_of(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  EXPECT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr));
  EXPECT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  Pixels out;
  if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    out.width = gdk_pixbuf_get_width(rgba);
    out.height = gdk_pixbuf_get_height(rgba);
    const guchar* data = gdk_pixbuf_read_pixels(rgba);
    for (int y = 0; y < out.height; ++y) {
      const guchar* row = data + static_cast<std::ptrdiff_t>(y) * gdk_pixbuf_get_rowstride(rgba);
      out.rgba.insert(out.rgba.end(), row, row + out.width * 4);
    }
    g_object_unref(rgba);
  }
  g_object_unref(loader);
  return out;
}

// A theme icon of 256 pixels with a gradient and see-through corners, as
// applications install them.
std::string theme_png() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 256, 256);
  guchar* data = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      guchar* p = data + y * stride + x * 4;
      const int dx = x - 128;
      const int dy = y - 128;
      p[0] = static_cast<guchar>(x);
      p[1] = static_cast<guchar>(y);
      p[2] = static_cast<guchar>((x * y) >> 8);
      p[3] = dx * dx + dy * dy < 120 * 120 ? 255 : 0;
    }
  return encoded(pixbuf, "png");
}

const std::string theme_svg =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"128\" "
    "height=\"128\" viewBox=\"0 0 128 128\"><defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"1\" "
    "y2=\"1\"><stop offset=\"0\" stop-color=\"#3584e4\"/><stop offset=\"1\" stop-color=\"#1a5fb4\"/>"
    "</linearGradient><path id=\"tick\" d=\"M40 66 L58 84 L90 46\"/></defs><rect x=\"8\" y=\"8\" "
    "width=\"112\" height=\"112\" rx=\"24\" fill=\"url(#g)\"/><use xlink:href=\"#tick\" fill=\"none\" "
    "stroke=\"#fff\" stroke-width=\"10\" stroke-linecap=\"round\"/></svg>\n";

// The pixels of a decoder's answer (its sides, then RGBA rows).
Pixels pixels_answered(std::string_view answer) {
  Pixels out;
  if (answer.size() < 8) return out;
  const auto side = [&](std::size_t at) {
    int value = 0;
    for (std::size_t k = at; k < at + 4; ++k) value = (value << 8) | static_cast<unsigned char>(answer[k]);
    return value;
  };
  out.width = side(0);
  out.height = side(4);
  out.rgba.assign(answer.begin() + 8, answer.end());
  return out;
}

// The decoder program turns an ordinary theme icon into the very pixels that
// decoding it in this process gives, in a PNG of this process's making.
TEST(PngIcon, OrdinaryThemeIconsComeOutAsDecodedInProcess) {
  for (const std::string& image : {theme_png(), theme_svg}) {
    const auto through_child = icon_of(image);
    const auto in_process = decode_icon(image, 64);
    ASSERT_TRUE(through_child);
    ASSERT_TRUE(in_process);
    const Pixels made = pixels_of(*through_child);
    EXPECT_EQ(std::make_pair(made.width, made.height), std::make_pair(64, 64));
    EXPECT_EQ(made, pixels_answered(*in_process));
    EXPECT_EQ(through_child, icon_png(*in_process, 64));
  }
}

struct DecoderCase {
  const char* name;
  // The body of a fake decoder: $PNG names the answer (pixels) for a 64-px
  // icon, $BIG that for a 128-px one, $FILE a 64-px PNG file, $CHUNKY the same
  // with a text chunk more.
  const char* script;
  std::optional<IconRefusal> refusal;  // none: it gives the icon
  bool late = false;                   // it is ended by the wall clock, given a short one here
};

void PrintTo(const DecoderCase& c, std::ostream* os) { *os << c.name; }

class FakeDecoder : public ::testing::TestWithParam<DecoderCase> {};

// Only a decoder that ends with 0 in time after writing exactly the pixels of
// the size asked gives an icon, and that icon is a PNG of this process's own
// making. One that fails (exits 1), answers garbage, too much, pixels of
// another size, pixels with anything after them or an image file, or is
// ended by its own limits (SIGXCPU, the kill after it used its processor
// time, SIGABRT, SIGSEGV, SIGBUS) refuses the image. One ended by a system
// call outside its list (SIGSYS), by the wall clock before it used its
// processor time, or by a signal from outside (a task manager's SIGTERM, a
// logout's SIGHUP, SIGINT, SIGUSR1) left it unfinished; one that could not
// confine itself (it exits 2) or exits in any other way (127: the loader
// found no library) judged nothing. Every decoder is killed at the latest at
// the limit and reaped.
TEST_P(FakeDecoder, OnlyATimelyExactAnswerIsTaken) {
  testing::TempDir dir;
  const auto png = write_square_answer(dir / "64.pixels", 64);
  const auto big = write_square_answer(dir / "128.pixels", 128);
  const auto file = write_square_png(dir / "64.png", 64);
  // A PNG file with a text chunk before its end, which a PNG reader skips.
  std::string chunky = testing::read_file(file);
  chunky.insert(chunky.size() - 12, std::string("\0\0\0\x05tEXtx\0abc\x01\x02\x03\x04", 17));
  const auto chunky_file = dir.write("chunky.png", chunky);
  const std::string body = "PNG='" + png.string() + "'\nBIG='" + big.string() + "'\nFILE='" + file.string() +
                           "'\nCHUNKY='" + chunky_file.string() + "'\n" + GetParam().script;
  const auto decoder = testing::write_script(dir / "decoder", body);
  const auto start = std::chrono::steady_clock::now();
  // The wall clock of the late ones is short: what they say does not hang on
  // the machine's speed.
  const DecoderTurn late_turn{.time_limit = std::chrono::milliseconds(300)};
  const auto icon = png_icon(image_bytes(32, 32), 64, decoder, GetParam().late ? late_turn : answer_turn);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  if (GetParam().refusal) {
    EXPECT_EQ(icon, std::unexpected(*GetParam().refusal));
  } else {
    // The pixels, encoded here as this process encodes any image.
    EXPECT_EQ(icon, image_bytes(64, 64));
  }
  EXPECT_TRUE(no_child_left());
}

INSTANTIATE_TEST_SUITE_P(
    Decoders, FakeDecoder,
    ::testing::Values(
        DecoderCase{"answers_a_png_of_the_size", "/bin/cat >/dev/null; /bin/cat \"$PNG\"", std::nullopt},
        DecoderCase{"answers_without_reading", "/bin/cat \"$PNG\"", std::nullopt},
        DecoderCase{"answers_garbage", "/bin/cat >/dev/null; printf 'not a png'", IconRefusal::refused},
        DecoderCase{"answers_another_size", "/bin/cat >/dev/null; /bin/cat \"$BIG\"", IconRefusal::refused},
        DecoderCase{"answers_pixels_and_more", "/bin/cat >/dev/null; /bin/cat \"$PNG\"; printf 'IEND'",
                    IconRefusal::refused},
        DecoderCase{"answers_fewer_pixels_than_its_sides", "/bin/cat >/dev/null; /usr/bin/head -c 16000 \"$PNG\"",
                    IconRefusal::refused},
        DecoderCase{"answers_a_png_file", "/bin/cat >/dev/null; /bin/cat \"$FILE\"", IconRefusal::refused},
        DecoderCase{"answers_a_png_file_with_a_chunk_more", "/bin/cat >/dev/null; /bin/cat \"$CHUNKY\"",
                    IconRefusal::refused},
        DecoderCase{"answers_then_fails", "/bin/cat >/dev/null; /bin/cat \"$PNG\"; exit 1", IconRefusal::refused},
        DecoderCase{"fails_without_reading", "exit 1", IconRefusal::refused},
        DecoderCase{"answers_without_end", "exec /bin/cat /dev/zero", IconRefusal::refused},
        DecoderCase{"reaches_its_processor_time", "kill -s XCPU $$", IconRefusal::refused},
        DecoderCase{"is_killed_after_using_its_processor_time", "ulimit -t 3; while :; do :; done",
                    IconRefusal::refused},
        DecoderCase{"aborts_when_its_memory_runs_out", "kill -s ABRT $$", IconRefusal::refused},
        DecoderCase{"overflows_its_stack", "kill -s SEGV $$", IconRefusal::refused},
        DecoderCase{"touches_a_mapping_past_its_end", "kill -s BUS $$", IconRefusal::refused},
        DecoderCase{"is_ended_by_a_task_manager", "/bin/cat >/dev/null; kill -s TERM $$", IconRefusal::unfinished},
        DecoderCase{"is_ended_by_a_logout", "/bin/cat >/dev/null; kill -s HUP $$", IconRefusal::unfinished},
        DecoderCase{"is_interrupted", "/bin/cat >/dev/null; kill -s INT $$", IconRefusal::unfinished},
        DecoderCase{"gets_a_user_signal", "/bin/cat >/dev/null; kill -s USR1 $$", IconRefusal::unfinished},
        DecoderCase{"never_answers", "exec /bin/sleep 600", IconRefusal::unfinished, true},
        DecoderCase{"answers_but_never_ends", "/bin/cat \"$PNG\"; exec /bin/sleep 600 >&-", IconRefusal::unfinished,
                    true},
        DecoderCase{"leaves_a_process_holding_its_output", "/bin/sleep 600 & /bin/cat \"$PNG\"",
                    IconRefusal::unfinished, true},
        DecoderCase{"cannot_confine_itself", "exit 2", IconRefusal::busy},
        DecoderCase{"cannot_confine_itself_and_says_why", "echo 'no limits here' >&2; exit 2", IconRefusal::busy},
        DecoderCase{"finds_no_library", "exit 127", IconRefusal::busy},
        DecoderCase{"exits_otherwise", "/bin/cat >/dev/null; /bin/cat \"$PNG\"; exit 3", IconRefusal::busy},
        DecoderCase{"makes_a_call_outside_its_list", "kill -s SYS $$", IconRefusal::unfinished}),
    [](const ::testing::TestParamInfo<DecoderCase>& info) { return std::string(info.param.name); });

// Waits until `flag` exists, for a fake decoder that another thread holds.
bool appears(const fs::path& flag) {
  return testing::wait_until([&] { return fs::exists(flag); });
}

// While a decoder runs this process cannot be dumped: a decoder of the same
// user cannot open its memory or descriptors through /proc (which only
// Landlock keeps it out of). Once none runs it is dumpable again.
TEST(PngIcon, ThisProcessIsNotDumpableWhileADecoderRuns) {
  testing::TempDir dir;
  const auto png = write_square_answer(dir / "64.pixels", 64);
  const auto decoder = testing::write_script(dir / "decoder",
                                             "/bin/cat >/dev/null; : > \"$0.started\"\n"
                                             "while [ ! -e \"$0.go\" ]; do /bin/sleep 0.01; done\n/bin/cat '" +
                                                 png.string() + "'");
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
  std::expected<std::string, IconRefusal> icon;
  std::jthread conversion([&] { icon = png_icon(image_bytes(32, 32), 64, decoder, answer_turn); });
  // The decoder goes on however the test ends.
  const struct Go {
    const testing::TempDir& dir;
    ~Go() { dir.write("decoder.go"); }
  } go{dir};
  ASSERT_TRUE(appears(dir / "decoder.started"));
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
  dir.write("decoder.go");
  conversion.join();
  EXPECT_EQ(icon, image_bytes(64, 64));
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
}

// The program's quit ends the decoders running then; their conversions answer
// at once that nothing judged the image.
TEST(PngIcon, DecodersRunningAtTheQuitAreEndedAndJudgeNothing) {
  testing::TempDir dir;
  const auto decoder = testing::write_script(dir / "decoder", ": > \"$0.started\"; exec /bin/sleep 600");
  std::expected<std::string, IconRefusal> icon;
  const auto start = std::chrono::steady_clock::now();
  std::jthread conversion([&] { icon = png_icon(image_bytes(32, 32), 64, decoder, answer_turn); });
  const struct EndAll {
    ~EndAll() { end_icon_decoders(); }
  } end_all;
  ASSERT_TRUE(appears(dir / "decoder.started"));
  end_icon_decoders();
  conversion.join();
  EXPECT_EQ(icon, std::unexpected(IconRefusal::busy));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(no_child_left());
}

// What a decoder writes on its standard error comes to the caller line by
// line once it ended, whatever it answered, and never more than the cap of it:
// a decoder that floods its standard error is neither waited for nor kept.
TEST(PngIcon, WhatTheDecoderSaysOfItselfIsHandedOverLineByLine) {
  testing::TempDir dir;
  const auto png = write_square_answer(dir / "64.pixels", 64);
  struct Case {
    const char* script;
    std::vector<std::string> lines;
    bool answers;
  };
  const Case cases[] = {
      {"printf 'kestu-icon: no Landlock here\\n\\nsecond\\n' >&2; /bin/cat >/dev/null; /bin/cat \"$PNG\"",
       {"kestu-icon: no Landlock here", "second"},
       true},
      {"printf 'kestu-icon: could not confine itself' >&2; exit 2", {"kestu-icon: could not confine itself"}, false},
      {"/bin/cat >/dev/null; /bin/cat \"$PNG\"", {}, true},
  };
  for (const Case& c : cases) {
    const auto decoder = testing::write_script(dir / "decoder", "PNG='" + png.string() + "'\n" + c.script);
    std::vector<std::string> said;
    DecoderTurn turn = answer_turn;
    turn.note = [&](std::string_view line) { said.emplace_back(line); };
    EXPECT_EQ(png_icon(image_bytes(32, 32), 64, decoder, turn).has_value(), c.answers) << c.script;
    EXPECT_EQ(said, c.lines) << c.script;
  }

  const auto flood = testing::write_script(
      dir / "flood",
      "PNG='" + png.string() +
          "'\n/usr/bin/yes kestu-icon | /usr/bin/head -c 1000000 >&2; /bin/cat >/dev/null; /bin/cat \"$PNG\"");
  std::size_t bytes = 0;  // each line with its break but the last, as written
  DecoderTurn turn = answer_turn;
  turn.note = [&](std::string_view line) {
    EXPECT_TRUE(std::string_view("kestu-icon").starts_with(line)) << line;  // the cap may cut the last
    bytes += (bytes > 0 ? 1 : 0) + line.size();
  };
  EXPECT_TRUE(png_icon(image_bytes(32, 32), 64, flood, turn));
  EXPECT_GT(bytes, 0u);
  EXPECT_LE(bytes, max_decoder_note_bytes);
  EXPECT_TRUE(no_child_left());
}

// A decoder that could not be started judged nothing.
TEST(PngIcon, AMissingDecoderGivesNoIconAndJudgesNothing) {
  testing::TempDir dir;
  EXPECT_EQ(png_icon(image_bytes(32, 32), 64, dir / "no-such-decoder"), std::unexpected(IconRefusal::busy));
  EXPECT_TRUE(no_child_left());
}

// While every place at the decoder is held, an image the checks pass waits its
// turn and, once the wait has run out, is answered busy without a decoder
// started or its caller called; one the checks refuse is refused at once. A
// caller that declines to start the decoder in its turn is answered busy too.
TEST(PngIcon, AWaitThatRunsOutJudgesNothing) {
  testing::TempDir dir;
  const auto decoder = testing::write_script(dir / "decoder", "echo run >> \"$0.runs\"; exit 1");
  const std::string ordinary = image_bytes(32, 32);
  std::atomic<int> holding{0};
  std::latch release(1);
  bool called = false;
  {
    std::vector<std::jthread> holders;
    for (int k = 0; k < icon_decoders_at_once; ++k)
      holders.emplace_back([&] {
        const auto held = png_icon(ordinary, 64, decoder, {.before_start = [&] {
                                     ++holding;
                                     release.wait();
                                     return false;
                                   }});
        EXPECT_EQ(held, std::unexpected(IconRefusal::busy));
      });
    const struct LetGo {
      std::latch& release;
      ~LetGo() { release.count_down(); }
    } let_go{release};
    // A generous deadline, for a loaded machine.
    ASSERT_TRUE(testing::wait_until([&] { return holding == icon_decoders_at_once; }, std::chrono::seconds(30)));

    // The wait may be short: the places stay held until the calls have answered.
    const DecoderTurn short_turn{.wait = std::chrono::milliseconds(10), .before_start = [&] { return called = true; }};
    EXPECT_EQ(png_icon(ordinary, 64, decoder, short_turn), std::unexpected(IconRefusal::busy));
    EXPECT_EQ(png_icon(png_claiming(60'000, 60'000), 64, decoder, short_turn), std::unexpected(IconRefusal::refused));
  }
  EXPECT_FALSE(called);
  EXPECT_FALSE(fs::exists(dir / "decoder.runs"));
}

// However many threads ask at once, at most two decoders run; the others wait
// their turn and are answered as well.
TEST(PngIcon, AtMostTwoDecodersRunAtOnce) {
  testing::TempDir dir;
  const auto running = dir.mkdir("running");
  // Each decoder notes how many run beside it, when it starts and once a
  // second one runs (or two were seen together before it: the last one has
  // no partner), then fails. Without a second place they would wait until
  // killed, and the counts would say 1.
  const auto decoder = testing::write_script(dir / "decoder", "R='" + running.string() + R"sh('
/bin/mkdir "$R/$$"
/bin/ls "$R" | /usr/bin/wc -l >> "$R/../counts"
while [ "$(/bin/ls "$R" | /usr/bin/wc -l)" -lt 2 ] && [ ! -e "$R/../paired" ]; do /bin/sleep 0.01; done
: > "$R/../paired"
/bin/ls "$R" | /usr/bin/wc -l >> "$R/../counts"
/bin/rmdir "$R/$$"
exit 1)sh");
  std::vector<std::jthread> callers;
  for (int k = 0; k < 6; ++k)
    callers.emplace_back([&] { EXPECT_EQ(icon_of(image_bytes(16, 16), decoder), std::nullopt); });
  callers.clear();
  std::vector<int> counts;
  std::istringstream lines(testing::read_file(dir / "counts"));
  for (int n = 0; lines >> n;) counts.push_back(n);
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), icon_decoders_at_once);
  EXPECT_TRUE(no_child_left());
}

}  // namespace
}  // namespace kestu::platform
