#include <gtest/gtest.h>

#include "commands/test_support.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <latch>
#include <optional>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "core/hash.h"
#include "platform/app_icons.h"
#include "testing/image_bombs.h"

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
  tools.icon_decoder = kestu::testing::icon_decoder();
  tools.icon_decoder_time_limit = kestu::testing::wait_limit;  // an answer, whatever the machine's speed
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

namespace kestu::commands {
namespace {

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A desktop entry whose icon is the image file `image`, as the icon of the one
// current finding, on a service without icon theme folders.
struct EntryIcons {
  Harness h;
  std::filesystem::path entry;

  explicit EntryIcons(const std::string& entry_name = "app.desktop",
                      const std::filesystem::path& decoder = kestu::testing::icon_decoder()) {
    use_decoder(decoder);
    entry = h.temp / "home/.local/share/applications" / entry_name;
    std::filesystem::create_directories(entry.parent_path());
    scanner::ScanItem item;
    item.id = "apps:app:app";
    item.icon = entry.string();
    h.svc->items.set({item});
  }

  void name_image(const std::filesystem::path& image, std::string_view more = {}) const {
    std::filesystem::remove(entry);
    write_bytes(entry,
                "[Desktop Entry]\nType=Application\nName=App\nIcon=" + image.string() + "\n" + std::string(more));
  }

  core::JsonValue icons() {
    core::JsonValue list = core::JsonValue::array();
    list.push_back(entry.string());
    Answer answer = h.call("icons_get", core::JsonValue{{"paths", list}}.dump());
    EXPECT_TRUE(answer.has_value());
    return core::parse_json(answer.value_or("{}")).value_or(core::JsonValue::object());
  }

  // The converted icon's name in the icon folder, without its extension.
  std::string converted_name(const std::filesystem::path& image) const {
    struct stat st {};
    EXPECT_EQ(::stat(image.c_str(), &st), 0);
    return fmt::format("{:016x}-{}", core::fnv1a_64(entry.string()), st.st_mtime);
  }
  std::filesystem::path icon_dir() const { return h.svc->data_dir / "icons"; }
  void new_run() { h.svc->icon_cache.set({}); }

  // The decoder program from here on, how long a conversion waits for one
  // (unset: the program's wait) and how long one may run: by default as long
  // as any wait of a test, so that an ordinary icon's answer does not hang on
  // the machine's speed (an image that costs too much is ended by the
  // decoder's own limits); the tests of the kill give the program's limit.
  void use_decoder(const std::filesystem::path& decoder, std::optional<std::chrono::milliseconds> wait = std::nullopt,
                   std::chrono::milliseconds time_limit = kestu::testing::wait_limit) {
    IconTools tools;
    tools.icon_folders = std::vector<std::filesystem::path>{};
    tools.icon_decoder = decoder;
    tools.icon_decoder_wait = wait;
    tools.icon_decoder_time_limit = time_limit;
    Hooks hooks;
    hooks.icon_tools = tools;
    h.dispatcher.set_hooks(hooks);
  }

  // A later run with a working decoder converts `image`: one icon, its PNG in
  // the icon folder and no mark or count of unfinished runs beside it.
  void later_run_converts(const std::filesystem::path& image) {
    use_decoder(kestu::testing::icon_decoder());
    new_run();
    EXPECT_EQ(icons().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(icon_dir() / (converted_name(image) + ".png")));
    EXPECT_FALSE(std::filesystem::exists(icon_dir() / (converted_name(image) + ".failed")));
    EXPECT_FALSE(std::filesystem::exists(icon_dir() / (converted_name(image) + ".busy")));
  }
};

std::filesystem::path write_png(const std::filesystem::path& path, int side) {
  std::filesystem::create_directories(path.parent_path());
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  EXPECT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  return path;
}

std::filesystem::path write_other_format(const std::filesystem::path& path, const char* type) {
  std::filesystem::create_directories(path.parent_path());
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  EXPECT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), type, nullptr, nullptr));
  g_object_unref(pixbuf);
  return path;
}

long peak_rss_kb() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct BombCase {
  const char* name;
  std::function<std::filesystem::path(const std::filesystem::path& folder)> make;
};

void PrintTo(const BombCase& c, std::ostream* os) { *os << c.name; }

class EntryIconBombs : public ::testing::TestWithParam<BombCase> {};

// No child of this process is left, running or unreaped.
bool no_child_left() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// Images that would cost the decoder gigabytes or minutes, or reach a decoder
// other than PNG's and SVG's, give no icon: refused before a decoder starts,
// or by the decoder program, or ended with it at its limits (2 s of processor
// time), never growing this process; each is remembered by its mark. The
// deadline is generous, for a loaded machine.
TEST_P(EntryIconBombs, AreRefusedQuicklyAndRemembered) {
  EntryIcons f;
  const auto image = GetParam().make(f.h.temp.mkdir("images"));
  f.name_image(image);
  const long rss_before = peak_rss_kb();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(f.icons(), core::JsonValue::object());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  EXPECT_LT(peak_rss_kb() - rss_before, 20L * 1024) << "KiB more at the peak";
  EXPECT_TRUE(no_child_left());
  EXPECT_TRUE(std::filesystem::exists(f.icon_dir() / (f.converted_name(image) + ".failed")));
  EXPECT_FALSE(std::filesystem::exists(f.icon_dir() / (f.converted_name(image) + ".png")));
}

BombCase image_file(const char* name, const char* file, std::function<std::string()> bytes) {
  return BombCase{name, [file, bytes](const std::filesystem::path& dir) {
                    write_bytes(dir / file, bytes());
                    return dir / file;
                  }};
}

INSTANTIATE_TEST_SUITE_P(
    Images, EntryIconBombs,
    ::testing::Values(image_file("utf7_svg_carrying_a_png_claiming_8000_square", "app.svg",
                                 [] { return kestu::testing::utf7_svg_carrying_png_claiming(8'000); }),
                      image_file("utf7_svg_carrying_a_png_claiming_16000_square", "app.svg",
                                 [] { return kestu::testing::utf7_svg_carrying_png_claiming(16'000); }),
                      image_file("utf7_svg_carrying_a_png_claiming_30000_square", "app.svg",
                                 [] { return kestu::testing::utf7_svg_carrying_png_claiming(30'000); }),
                      image_file("turbulence_of_a_million_octaves", "app.svg",
                                 [] { return kestu::testing::svg_turbulence(1'000'000); }),
                      image_file("thirty_levels_of_ten_uses", "app.svg",
                                 [] { return kestu::testing::svg_nested_uses(30, 10); }),
                      BombCase{"png_claiming_60000_square",
                               [](const std::filesystem::path& dir) {
                                 const auto path = dir / "bomb.png";
                                 write_bytes(path, kestu::testing::png_claiming(60'000, 60'000));
                                 return path;
                               }},
                      BombCase{"two_gib_starting_like_an_svg",
                               [](const std::filesystem::path& dir) {
                                 const auto path = dir / "big.svg";
                                 EXPECT_TRUE(kestu::testing::write_svg_like_file(path, 2ull << 30));
                                 return path;
                               }},
                      BombCase{"tiff_named_png",
                               [](const std::filesystem::path& dir) {
                                 const auto tiff = write_other_format(dir / "made.tiff", "tiff");
                                 std::filesystem::rename(tiff, dir / "app.png");
                                 return dir / "app.png";
                               }},
                      BombCase{"ico_named_png",
                               [](const std::filesystem::path& dir) {
                                 const auto ico = write_other_format(dir / "made.ico", "ico");
                                 std::filesystem::rename(ico, dir / "app.png");
                                 return dir / "app.png";
                               }}),
    [](const ::testing::TestParamInfo<BombCase>& info) { return std::string(info.param.name); });

// An image an earlier run could not convert (or died converting) is not read
// again at the next start; once the image changes, it is tried again.
TEST(EntryIcon, AFailedConversionIsNotTriedAgainUntilTheImageChanges) {
  EntryIcons f;
  const auto image = f.h.temp.write("images/app.png", std::string("\x89PNG\r\n\x1a\n", 8) + "broken");
  f.name_image(image);
  EXPECT_EQ(f.icons(), core::JsonValue::object());
  const auto mark = f.icon_dir() / (f.converted_name(image) + ".failed");
  ASSERT_TRUE(std::filesystem::exists(mark));

  // A later run: the image, now a good one with the same time, is not read.
  struct stat before {};
  ASSERT_EQ(::stat(image.c_str(), &before), 0);
  write_png(image, 32);
  const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, image.c_str(), times, 0), 0);
  f.new_run();
  EXPECT_EQ(f.icons(), core::JsonValue::object());

  // A changed image has a new name and is converted.
  const struct timespec later[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, image.c_str(), later, 0), 0);
  f.new_run();
  EXPECT_EQ(f.icons().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(f.icon_dir() / (f.converted_name(image) + ".failed")));
}

// A decoder that fails, answers garbage or is ended by its own limits
// (processor time, memory: SIGXCPU, the kill after it used its processor
// time, SIGABRT, SIGSEGV, SIGBUS) gives no icon and leaves the mark: the next
// run does not start it again for the same image.
TEST(EntryIcon, AFailedDecoderLeavesTheMark) {
  for (const char* body :
       {"echo run >> \"$0.runs\"; /bin/cat >/dev/null; printf 'not a png'", "echo run >> \"$0.runs\"; exit 1",
        "echo run >> \"$0.runs\"; kill -s XCPU $$", "echo run >> \"$0.runs\"; ulimit -t 3; while :; do :; done",
        "echo run >> \"$0.runs\"; kill -s ABRT $$", "echo run >> \"$0.runs\"; kill -s SEGV $$",
        "echo run >> \"$0.runs\"; kill -s BUS $$"}) {
    kestu::testing::TempDir tools;
    const auto decoder = kestu::testing::write_script(tools / "decoder", body);
    EntryIcons f("app.desktop", decoder);
    const auto image = write_png(f.h.temp / "images/app.png", 128);
    f.name_image(image);
    EXPECT_EQ(f.icons(), core::JsonValue::object()) << body;
    EXPECT_TRUE(no_child_left()) << body;
    EXPECT_TRUE(std::filesystem::exists(f.icon_dir() / (f.converted_name(image) + ".failed"))) << body;
    EXPECT_FALSE(std::filesystem::exists(f.icon_dir() / (f.converted_name(image) + ".png"))) << body;
    f.new_run();
    EXPECT_EQ(f.icons(), core::JsonValue::object()) << body;
    EXPECT_EQ(kestu::testing::read_file(tools / "decoder.runs"), "run\n") << body;
  }
}

// A decoder that ended without a verdict on the image judged nothing: one
// that only slept until the wall clock ended it (a machine too busy to run
// it), one the loader could not start (127), one ended by a system call
// outside its list (SIGSYS), one ended from outside (a task manager's
// SIGTERM, a logout's SIGHUP, SIGINT, SIGUSR1). The call gives no icon and
// leaves no mark, so a later run with a working decoder converts the image.
TEST(EntryIcon, ADecoderEndedWithoutAVerdictLeavesNoMark) {
  struct Case {
    const char* name;
    const char* body;
    bool late = false;  // it is ended by the wall clock, given a short one here
  };
  for (const Case& c : {Case{"sleeps_past_the_wall_clock", "exec /bin/sleep 600", true},
                        Case{"finds_no_library", "exit 127"}, Case{"makes_a_call_outside_its_list", "kill -s SYS $$"},
                        Case{"is_ended_by_a_task_manager", "/bin/cat >/dev/null; kill -s TERM $$"},
                        Case{"is_ended_by_a_logout", "/bin/cat >/dev/null; kill -s HUP $$"},
                        Case{"is_interrupted", "/bin/cat >/dev/null; kill -s INT $$"},
                        Case{"gets_a_user_signal", "/bin/cat >/dev/null; kill -s USR1 $$"}}) {
    SCOPED_TRACE(c.name);
    kestu::testing::TempDir tools;
    const auto decoder = kestu::testing::write_script(tools / "decoder", c.body);
    EntryIcons f("app.desktop", decoder);
    // A short wall clock for the sleep: it is ended by it whatever the
    // machine's speed; the others end by themselves.
    f.use_decoder(decoder, std::nullopt,
                  c.late ? std::chrono::milliseconds(300) : std::chrono::milliseconds(kestu::testing::wait_limit));
    const auto image = write_png(f.h.temp / "images/app.png", 128);
    f.name_image(image);
    const auto mark = f.icon_dir() / (f.converted_name(image) + ".failed");
    EXPECT_EQ(f.icons(), core::JsonValue::object());
    EXPECT_TRUE(no_child_left());
    EXPECT_FALSE(std::filesystem::exists(mark));

    f.later_run_converts(image);
  }
}

// A mark that another decoder build left is no verdict of this one: the "1"
// of marks that named no build, and the mark of a decoder an update
// replaced. The image is converted, and the mark goes.
TEST(EntryIcon, AMarkOfAnotherDecoderBuildIsNoVerdict) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "of_a_replaced_decoder" : "naming_no_build");
    EntryIcons f;
    const auto image = write_png(f.h.temp / "images/app.png", 128);
    f.name_image(image);
    const auto mark = f.icon_dir() / (f.converted_name(image) + ".failed");
    kestu::testing::TempDir tools;
    if (replaced) {
      f.use_decoder(kestu::testing::write_script(tools / "decoder", "exit 1"));
      EXPECT_EQ(f.icons(), core::JsonValue::object());
      EXPECT_TRUE(std::filesystem::exists(mark));
    } else {
      write_bytes(mark, "1");
    }

    f.later_run_converts(image);
  }
}

// What reads as no mark and no count (damaged, or another program's) is
// left in the icon folder as it is: it stands for nothing, so the image is
// converted, but only a file this program wrote is removed.
TEST(EntryIcon, ADamagedMarkOrCountIsLeftAsItIs) {
  EntryIcons f;
  const auto image = write_png(f.h.temp / "images/app.png", 128);
  f.name_image(image);
  const auto mark = f.icon_dir() / (f.converted_name(image) + ".failed");
  const auto count = f.icon_dir() / (f.converted_name(image) + ".busy");
  std::filesystem::create_directories(f.icon_dir());
  write_bytes(mark, "not a mark");
  write_bytes(count, "0123456789abcdef many\n");

  EXPECT_EQ(f.icons().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(f.icon_dir() / (f.converted_name(image) + ".png")));
  EXPECT_EQ(kestu::testing::read_file(mark), "not a mark");
  EXPECT_EQ(kestu::testing::read_file(count), "0123456789abcdef many\n");
}

// A fake decoder whose end each run chooses, by files beside it, without a
// change of its build: it answers a 64-px icon's pixels ("<decoder>.answer"), works
// until the program ends it ("<decoder>.hold"; it makes "<decoder>.started"
// first), or else is ended by a system call outside its list (unfinished).
// Each run it starts adds a line to "<decoder>.runs".
struct ChosenEnds {
  kestu::testing::TempDir tools;
  std::filesystem::path decoder = tools / "decoder";
  int build = 0;

  ChosenEnds() { new_build(); }

  // The decoder is replaced by another build that ends the same way.
  void new_build() {
    const auto answer = tools.write("answer.pixels", kestu::testing::icon_answer(64, 64, 0x3366ccff));
    kestu::testing::write_script(decoder, fmt::format(R"(# build {}
echo run >> "$0.runs"
if [ -e "$0.answer" ]; then /bin/cat >/dev/null; /bin/cat '{}'; exit 0; fi
if [ -e "$0.hold" ]; then : > "$0.started"; exec /bin/sleep 600; fi
kill -s SYS $$)",
                                                      ++build, answer.string()));
  }

  std::size_t runs() const {
    const std::string text = kestu::testing::read_file(tools / "decoder.runs");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

// An image its decoders leave unfinished in three runs of one build in a row
// is marked: no fourth run starts a decoder for it. Two such runs leave no
// mark; a conversion that gives the icon starts the count again, and so does
// another build; a run the program's quit ends counts for nothing. Each step
// is one run: "u" unfinished, "s" gives the icon (its PNG then goes, as if
// the icon folder were emptied), "q" ended by the quit, "b" unfinished by
// another build of the decoder; `started` says of each whether a decoder
// started ("r") or not ("-").
TEST(EntryIcon, ThreeUnfinishedRunsOfOneBuildInARowMakeAVerdict) {
  struct Case {
    const char* name;
    std::string_view steps;
    std::string_view started;
  };
  for (const Case& c : {Case{"three_in_a_row", "uuuu", "rrr-"}, Case{"a_success_between", "uusuuuu", "rrrrrr-"},
                        Case{"a_quit_between", "uuquu", "rrrr-"}, Case{"another_build_between", "uubuuu", "rrrrr-"},
                        Case{"another_build_after_the_mark", "uuuub", "rrr-r"}}) {
    SCOPED_TRACE(c.name);
    ChosenEnds d;
    EntryIcons f("app.desktop", d.decoder);
    const auto image = write_png(f.h.temp / "images/app.png", 128);
    f.name_image(image);
    const auto png = f.icon_dir() / (f.converted_name(image) + ".png");
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
      SCOPED_TRACE(fmt::format("step {}", k + 1));
      f.new_run();
      const std::size_t runs_before = d.runs();
      switch (c.steps[k]) {
        case 's':
          d.tools.write("decoder.answer");
          EXPECT_EQ(f.icons().size(), 1u);
          std::filesystem::remove(d.tools / "decoder.answer");
          EXPECT_TRUE(std::filesystem::remove(png));
          break;
        case 'q': {
          d.tools.write("decoder.hold");
          {
            std::atomic<bool> answered{false};
            std::jthread conversion([&] {
              EXPECT_EQ(f.icons(), core::JsonValue::object());
              answered = true;
            });
            const struct EndAll {
              ~EndAll() { platform::end_icon_decoders(); }
            } end_all;
            ASSERT_TRUE(
                kestu::testing::wait_until([&] { return std::filesystem::exists(d.tools / "decoder.started"); }));
            // The quit, again until the conversion answered: the decoder may
            // have made its file before the program counted it as running.
            EXPECT_TRUE(kestu::testing::wait_until([&] {
              platform::end_icon_decoders();
              return answered.load();
            }));
          }
          std::filesystem::remove(d.tools / "decoder.hold");
          std::filesystem::remove(d.tools / "decoder.started");
          break;
        }
        case 'b':
          d.new_build();
          [[fallthrough]];
        default:
          EXPECT_EQ(f.icons(), core::JsonValue::object());
      }
      EXPECT_EQ(d.runs() > runs_before ? 'r' : '-', c.started[k]);
      EXPECT_TRUE(no_child_left());
    }
  }
}

// What a program leaves in the icon folder when it ends in the middle of a
// conversion (a quit, a logout, a kill while the decoder works on an ordinary
// icon) keeps no later run from converting the icon.
TEST(EntryIcon, AProgramEndedMidConversionLeavesNothingThatStopsALaterRun) {
  kestu::testing::TempDir tools;
  // A decoder that works until it is let go, then ends without an answer.
  const auto decoder = kestu::testing::write_script(
      tools / "decoder", ": > \"$0.started\"\nwhile [ ! -e \"$0.go\" ]; do /bin/sleep 0.01; done\nexit 3");
  EntryIcons f("app.desktop", decoder);
  const auto image = write_png(f.h.temp / "images/app.png", 128);
  f.name_image(image);
  std::filesystem::create_directories(f.icon_dir());
  const auto left = f.h.temp / "left-behind";
  {
    std::jthread conversion([&] { EXPECT_EQ(f.icons(), core::JsonValue::object()); });
    const struct Go {
      const kestu::testing::TempDir& tools;
      ~Go() { tools.write("decoder.go"); }
    } go{tools};
    ASSERT_TRUE(kestu::testing::wait_until([&] { return std::filesystem::exists(tools / "decoder.started"); }));
    // The program ends here: the icon folder is what it leaves.
    std::filesystem::copy(f.icon_dir(), left, std::filesystem::copy_options::recursive);
  }
  std::filesystem::remove_all(f.icon_dir());
  std::filesystem::copy(left, f.icon_dir(), std::filesystem::copy_options::recursive);

  f.later_run_converts(image);
}

// A decoder that never ran on the image judged nothing: one that is missing
// or cannot be started, or one that could not confine itself (it exits 2
// before it reads a byte). The call gives no icon and leaves no mark, so a
// later run with a working decoder converts the image.
TEST(EntryIcon, ADecoderThatNeverRanOnTheImageLeavesNoMark) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path& tools)> decoder;
    std::string runs;  // what the decoder noted of its runs
  };
  for (const Case& c : {Case{"missing", [](const auto& tools) { return tools / "no-such-decoder"; }, ""},
                        Case{"not_executable",
                             [](const auto& tools) {
                               write_bytes(tools / "decoder", "#!/bin/sh\necho run >> \"$0.runs\"\n");
                               return tools / "decoder";
                             },
                             ""},
                        Case{"cannot_confine_itself",
                             [](const auto& tools) {
                               return kestu::testing::write_script(tools / "decoder",
                                                                   "echo run >> \"$0.runs\"; exit 2");
                             },
                             "run\n"}}) {
    SCOPED_TRACE(c.name);
    kestu::testing::TempDir tools;
    EntryIcons f("app.desktop", c.decoder(tools.path()));
    const auto image = write_png(f.h.temp / "images/app.png", 128);
    f.name_image(image);
    const auto mark = f.icon_dir() / (f.converted_name(image) + ".failed");
    EXPECT_EQ(f.icons(), core::JsonValue::object());
    EXPECT_TRUE(no_child_left());
    EXPECT_EQ(kestu::testing::read_file(tools / "decoder.runs"), c.runs);
    EXPECT_FALSE(std::filesystem::exists(mark));

    f.later_run_converts(image);
  }
}

// The names of the files made or moved into the folder that `watch` (an
// inotify descriptor that does not block) watches, since the watch began.
std::vector<std::string> files_made(int watch) {
  std::vector<std::string> names;
  alignas(inotify_event) char buffer[8192];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0) names.emplace_back(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  return names;
}

// A conversion that waits for a decoder and gives up judged nothing: at no
// time while it waited was a mark in the icon folder, so a program that ended
// then left nothing that stops a later run, and the later run converts it.
TEST(EntryIcon, AConversionThatOnlyWaitedLeavesNothingBehind) {
  EntryIcons f;
  const auto image = write_png(f.h.temp / "images/app.png", 128);
  f.name_image(image);
  // Every place at the decoder is held until the call has answered, so its
  // wait runs out whatever its length; a short one keeps the test quick.
  f.use_decoder(kestu::testing::icon_decoder(), std::chrono::milliseconds(10));
  const std::string ordinary = kestu::testing::read_file(image);
  std::atomic<int> holding{0};
  std::latch release(1);
  {
    std::vector<std::jthread> holders;
    for (int k = 0; k < platform::icon_decoders_at_once; ++k)
      holders.emplace_back([&] {
        const auto held = platform::png_icon(ordinary, 64, kestu::testing::icon_decoder(), {.before_start = [&] {
                                               ++holding;
                                               release.wait();
                                               return false;
                                             }});
        EXPECT_EQ(held, std::unexpected(platform::IconRefusal::busy));
      });
    const struct LetGo {
      std::latch& release;
      ~LetGo() { release.count_down(); }
    } let_go{release};
    // A generous deadline, for a loaded machine.
    ASSERT_TRUE(kestu::testing::wait_until([&] { return holding == platform::icon_decoders_at_once; },
                                           std::chrono::seconds(30)));
    std::filesystem::create_directories(f.icon_dir());
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, f.icon_dir().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    EXPECT_EQ(f.icons(), core::JsonValue::object());
    for (const std::string& name : files_made(watch)) EXPECT_FALSE(name.ends_with(".failed")) << name;
    ::close(watch);
  }
  EXPECT_FALSE(std::filesystem::exists(f.icon_dir() / (f.converted_name(image) + ".failed")));

  f.new_run();
  EXPECT_EQ(f.icons().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(f.icon_dir() / (f.converted_name(image) + ".png")));
}

// A conversion that gives the icon writes no mark, and a mark that another
// process (or anything else) put in place meanwhile, or removed, is left as
// it is.
TEST(EntryIcon, AMarkPutInPlaceMeanwhileIsLeftAsItIs) {
  struct Case {
    const char* name;
    const char* meanwhile;  // what the decoder does to the mark while it runs
    std::optional<std::string> left;
  };
  for (const Case& c :
       {Case{"untouched", "", std::nullopt}, Case{"another_process_s", "printf 1 > \"$MARK\"", "1"},
        Case{"damaged", "printf '' > \"$MARK\"", ""}, Case{"gone", "/bin/rm \"$MARK\"", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    kestu::testing::TempDir tools;
    const auto answer = tools.write("answer.pixels", kestu::testing::icon_answer(64, 64, 0x3366ccff));
    const auto decoder_path = tools / "decoder";
    EntryIcons f("app.desktop", decoder_path);
    const auto image = write_png(f.h.temp / "images/app.png", 128);
    f.name_image(image);
    const auto mark = f.icon_dir() / (f.converted_name(image) + ".failed");
    std::filesystem::create_directories(f.icon_dir());
    kestu::testing::write_script(decoder_path, "MARK='" + mark.string() + "'\n/bin/cat >/dev/null\n" + c.meanwhile +
                                                   "\n/bin/cat '" + answer.string() + "'");
    EXPECT_EQ(f.icons().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(f.icon_dir() / (f.converted_name(image) + ".png")));
    if (c.left) {
      EXPECT_EQ(kestu::testing::read_file(mark), *c.left);
    } else {
      EXPECT_FALSE(std::filesystem::exists(mark));
    }
  }
}

// An entry that is a named pipe is never opened for a blocking read; one far
// larger than an entry is not read.
TEST(EntryIcon, AFifoOrHugeEntryGivesNoIconWithoutBlocking) {
  EntryIcons f("pipe.desktop");
  ASSERT_EQ(::mkfifo(f.entry.c_str(), 0644), 0);
  std::atomic<bool> done{false};
  core::JsonValue reply;
  std::thread call([&] {
    reply = f.icons();
    done = true;
  });
  const bool answered = kestu::testing::wait_until([&] { return done.load(); });
  if (!answered) {
    // Let the blocked reader go: a writer opens the pipe and closes it.
    const int fd = ::open(f.entry.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  call.join();
  EXPECT_TRUE(answered) << "the call waited on the named pipe";
  EXPECT_EQ(reply, core::JsonValue::object());

  const auto image = write_png(f.h.temp / "images/app.png", 32);
  f.name_image(image, "#" + std::string(platform::max_desktop_entry_bytes, 'x') + "\n");
  f.new_run();
  EXPECT_EQ(f.icons(), core::JsonValue::object());
}

// A link planted where a fixed temporary name would be is never written
// through: the icon goes through a fresh temporary file of its own.
TEST(EntryIcon, APlantedPartLinkIsLeftAlone) {
  EntryIcons f;
  const auto image = write_png(f.h.temp / "images/app.png", 128);
  f.name_image(image);
  const auto victim = f.h.temp.write("victim.txt", "keep me");
  std::filesystem::create_directories(f.icon_dir());
  const auto planted = f.icon_dir() / (f.converted_name(image) + ".png.part");
  std::filesystem::create_symlink(victim, planted);

  auto reply = f.icons();
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_TRUE(reply[f.entry.string()].get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo"));
  EXPECT_EQ(kestu::testing::read_file(victim), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(planted));
  int width = 0;
  int height = 0;
  const auto png = f.icon_dir() / (f.converted_name(image) + ".png");
  gdk_pixbuf_get_file_info(png.c_str(), &width, &height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(64, 64));
}

// What a decoder says of itself reaches the trace with every control and
// format character and the line and paragraph separators as a visible code:
// a terminal acts on none of them, a log viewer splits no line at them.
TEST(EntryIconTrace, TheDecodersWordsReachTheTraceWithVisibleCodes) {
  kestu::testing::TempDir tools;
  // CSI (U+009B), NEL (U+0085), U+2028, U+202E, a TAB and ESC.
  const auto decoder = kestu::testing::write_script(
      tools / "decoder",
      "printf 'kestu-icon: a \\302\\2332J b \\302\\205 c \\342\\200\\250 d \\342\\200\\256 e\\tf \\033[0m g\\n' >&2\n"
      "exit 1");
  EntryIcons f("app.desktop", decoder);
  const auto image = write_png(f.h.temp / "images/app.png", 128);
  f.name_image(image);
  kestu::testing::ScopedEnv trace("KESTU_TRACE", "1");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(f.icons(), core::JsonValue::object());
  const std::string traced = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(traced.find("icons: kestu-icon: a <U+009B>2J b <U+0085> c <U+2028> d <U+202E> e<U+0009>f <U+001B>[0m g\n"),
            std::string::npos)
      << traced;
  for (std::string_view raw : {"\xC2\x9B", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xAE", "\x1B"})
    EXPECT_EQ(traced.find(raw), std::string::npos) << traced;
}

}  // namespace
}  // namespace kestu::commands
