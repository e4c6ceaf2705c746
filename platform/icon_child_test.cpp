// The icon decoder's own gate and confinement, run as the program runs them:
// the SVG check on what the renderer reads as CSS, the helper program
// kestu-icon started directly (its exit, output and peak memory), the
// helper's confinement put to the test by kestu-icon-probe, which confines
// itself the same way and then tries what a hijacked decoder would, and the
// helper's end with the program that started it.
#include "platform/app_icons.h"
#include "platform/child_process.h"
#include "platform/icon_decoder/icon_decode.h"
#include "platform/unique_fd.h"
#include "testing/image_bombs.h"
#include "testing/testing.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

namespace kestu::platform {
namespace {

// ---------------------------------------------------------------------------
// The SVG check on CSS.

// A nested SVG document drawing, through its pattern "p", a PNG that claims
// 6000 x 6000 pixels (144 MB once decoded): what a data: URL in CSS loads.
std::string nested_svg_document() {
  return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'><pattern id='p' "
         "width='64' height='64' patternUnits='userSpaceOnUse'><image width='64' height='64' "
         "xlink:href='data:image/png;base64," +
         testing::base64_of(testing::png_claiming(6'000, 6'000)) + "'/></pattern></svg>";
}

// A data: URL of the nested document, "data:" spelled "da" + `split` + "ta:".
std::string nested_svg_url(std::string_view split) {
  return "da" + std::string(split) + "ta:image/svg+xml;base64," + testing::base64_of(nested_svg_document()) + "#p";
}

// A 64-px SVG holding `inside` before a rectangle of the same size.
std::string svg_holding(std::string_view inside, std::string_view rect_attributes = "") {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'>" + std::string(inside) +
         "<rect width='64' height='64' " + std::string(rect_attributes) + "/></svg>";
}

// The rectangle filled with the nested document, through a style element.
std::string css_fill_route(std::string_view split) {
  return svg_holding("<style>rect { fill: url(\"" + nested_svg_url(split) + "\") }</style>");
}

// A style sheet imported from a data: URL ("da<TAB>ta:") that fills the
// rectangle with the nested document.
std::string css_import_route() {
  const std::string sheet =
      "rect { fill: url(data:image/svg+xml;base64," + testing::base64_of(nested_svg_document()) + "#p) }";
  return svg_holding("<style>@import url(\"da\tta:text/css;base64," + testing::base64_of(sheet) + "\");</style>");
}

// An ordinary theme icon with a style sheet of colours and a gradient.
const std::string styled_theme_svg =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" viewBox=\"0 0 128 128\">\n"
    "<style type=\"text/css\"><![CDATA[\n"
    "  .bg { fill: url(#g); stroke: #1a5fb4; stroke-width: 4 }\n"
    "  .mark { fill: none; stroke: #ffffff; stroke-width: 10; stroke-linecap: round } /* the tick */\n"
    "]]></style>\n"
    "<style>.shade { fill: url( '#g' ); opacity: .5 }</style>\n"
    "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\"><stop offset=\"0\" stop-color=\"#3584e4\"/>"
    "<stop offset=\"1\" stop-color=\"#1a5fb4\"/></linearGradient></defs>\n"
    "<!-- the body -->\n"
    "<rect class=\"bg\" x=\"8\" y=\"8\" width=\"112\" height=\"112\" rx=\"24\"/>\n"
    "<circle class=\"shade\" cx=\"64\" cy=\"64\" r=\"20\"/>\n"
    "<path class=\"mark\" d=\"M40 66 L58 84 L90 46\" style=\"stroke-opacity: 0.9; filter: url(#none)\"/>\n"
    "</svg>\n";

struct CssCase {
  const char* name;
  std::function<std::string()> svg;
  bool plain;
};

void PrintTo(const CssCase& c, std::ostream* os) { *os << c.name; }

class SvgCss : public ::testing::TestWithParam<CssCase> {};

// What the renderer reads as CSS may load nothing but parts of the same
// document, however it is spelled.
TEST_P(SvgCss, LoadsNothingButTheDocumentsOwnParts) { EXPECT_EQ(svg_is_plain(GetParam().svg()), GetParam().plain); }

INSTANTIATE_TEST_SUITE_P(
    Spellings, SvgCss,
    ::testing::Values(
        CssCase{"url_split_by_a_tab", [] { return css_fill_route("\t"); }, false},
        CssCase{"url_split_by_a_carriage_return", [] { return css_fill_route("\r"); }, false},
        CssCase{"url_split_by_a_line_feed", [] { return css_fill_route("\n"); }, false},
        CssCase{"url_unquoted", [] { return svg_holding("<style>rect{fill:URL( da\tta:x )}</style>"); }, false},
        CssCase{"url_naming_a_file", [] { return svg_holding("<style>rect{fill:url(/etc/x.svg#p)}</style>"); }, false},
        CssCase{"url_empty", [] { return svg_holding("<style>rect{fill:url()}</style>"); }, false},
        CssCase{"import_of_a_url", css_import_route, false},
        CssCase{"import_of_a_string", [] { return svg_holding("<style>@IMPORT \"#x\";</style>"); }, false},
        CssCase{"style_attribute",
                [] { return svg_holding("", "style='fill: url(\"" + nested_svg_url("\t") + "\")'"); }, false},
        CssCase{"presentation_attribute",
                [] { return svg_holding("", "fill='url(\"" + nested_svg_url("\t") + "\")'"); }, false},
        CssCase{"style_element_with_a_prefix",
                [] {
                  return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:s='http://www.w3.org/2000/svg'><s:style>"
                         "rect { fill: url(\"" +
                         nested_svg_url("\t") + "\") }</s:style><rect width='9' height='9'/></svg>";
                },
                false},
        // The renderer joins a style element's text around other markup.
        CssCase{"text_joined_around_a_comment", [] { return css_fill_route("<!-- -->"); }, false},
        CssCase{"text_joined_around_an_element", [] { return css_fill_route("<x/>"); }, false},
        CssCase{"text_joined_around_an_instruction", [] { return css_fill_route("<?x?>"); }, false},
        CssCase{"text_joined_around_cdata", [] { return css_fill_route("<![CDATA[]]>"); }, false},
        CssCase{"escape_in_the_function_name", [] { return svg_holding("<style>rect{fill:u\\72l(#g)}</style>"); },
                false},
        CssCase{"escape_with_a_space", [] { return svg_holding("<style>rect{fill:\\75 rl(#g)}</style>"); }, false},
        CssCase{"escape_in_the_url", [] { return svg_holding("<style>rect{fill:url('\\64 ata:x')}</style>"); }, false},
        CssCase{"escape_in_import", [] { return svg_holding("<style>@\\69mport '#x';</style>"); }, false},
        CssCase{"declared_attribute_defaults",
                [] { return "<!DOCTYPE svg [<!ATTLIST rect style CDATA 'fill:url(#g)'>]>" + svg_holding(""); }, false},
        CssCase{"style_element_never_closed", [] { return "<svg><style>rect{fill:red}"; }, false},
        CssCase{"style_element_behind_a_broken_tag", [] { return svg_holding("<a<style>@import '#x';</style>"); },
                false},
        CssCase{"ordinary_theme_style_sheet", [] { return styled_theme_svg; }, true},
        CssCase{"fragments_quoted_and_spaced",
                [] { return svg_holding("<style>a{fill:url( \"#a\" )}b{fill:url(\t'#b')}</style>", "fill='url(#c)'"); },
                true},
        CssCase{"document_type_without_declarations",
                [] {
                  return "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                         "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">" +
                         svg_holding("<style/><!-- <style>url(x) -->");
                },
                true}),
    [](const ::testing::TestParamInfo<CssCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The helper programs, started directly.

// What one run of a helper program gave.
struct HelperRun {
  int code = -1;   // its exit status, or -1 when a signal ended it
  int signal = 0;  // the signal that ended it
  std::string out;
  std::string err;
  long peak_kb = 0;  // the helper's largest resident size (decoded_by_helper)
};

// Runs a helper program with `input` on its standard input, an empty
// environment (as the program gives its decoder here) and its output on
// sockets (it may write no file), and reaps it. Sockets as in the program:
// a decoder that a test beside this one takes over (the neighbours' thief)
// reads every pipe of a kestu-icon process that /proc lets it open. At most a
// minute: the decoder stops itself after 2 s of processor time; the rest is
// room for a loaded machine.
HelperRun run_helper(const std::vector<std::string>& argv, std::string_view input = {}) {
  HelperRun run;
  testing::TempDir dir;
  const UniqueFd in(::open(dir.write("input", input).c_str(), O_RDONLY | O_CLOEXEC));
  std::array<int, 2> out{}, err{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out.data()) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, err.data()) != 0) {
    ADD_FAILURE() << "no socket";
    return run;
  }
  std::array<UniqueFd, 2> readers{UniqueFd(out[0]), UniqueFd(err[0])};
  UniqueFd out_end(out[1]), err_end(err[1]);
  const auto pid = spawn_in_own_group(argv, {}, in.get(), out_end.get(), err_end.get());
  out_end.reset();
  err_end.reset();
  if (!pid) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::array<std::string*, 2> texts{&run.out, &run.err};
  while ((readers[0] || readers[1]) && std::chrono::steady_clock::now() < deadline) {
    std::array<pollfd, 2> fds{pollfd{readers[0].get(), POLLIN, 0}, pollfd{readers[1].get(), POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (std::size_t k = 0; k < 2; ++k) {
      if (fds[k].revents == 0) continue;
      char buffer[16384];
      const ssize_t n = ::read(readers[k].get(), buffer, sizeof buffer);
      if (n > 0) texts[k]->append(buffer, static_cast<std::size_t>(n));
      if (n == 0 || (n < 0 && errno != EINTR)) readers[k].reset();
    }
  }
  if (readers[0] || readers[1]) {
    kill_group_and_reap(*pid);
    ADD_FAILURE() << argv[0] << " still ran after a minute";
    return run;
  }
  int status = 0;
  if (::waitpid(*pid, &status, 0) != *pid) {
    ADD_FAILURE() << "cannot reap " << argv[0];
    return run;
  }
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return run;
}

fs::path probe() { return testing::icon_decoder().parent_path() / "kestu-icon-probe"; }

// The helper's answer for a 64-px icon, with its peak memory, which the probe
// measures: it starts the helper (one started straight from this process
// would be charged this process's size too).
HelperRun decoded_by_helper(std::string_view image) {
  HelperRun run = run_helper({probe().string(), "peak", testing::icon_decoder().string(), "64", "{parent}"}, image);
  const std::size_t line = run.err.rfind("peak ");
  EXPECT_NE(line, std::string::npos) << run.err;
  if (line != std::string::npos) {
    run.peak_kb = std::stol(run.err.substr(line + 5));
    run.err.erase(line);
  }
  return run;
}

// The same decoding without any confinement: what the helper answered before
// it confined itself beyond its resource limits.
HelperRun decoded_unconfined(std::string_view image) {
  return run_helper({probe().string(), "free", "decode", "64"}, image);
}

struct RouteCase {
  const char* name;
  std::function<std::string()> svg;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class IconHelperCss : public ::testing::TestWithParam<RouteCase> {};

// An SVG whose CSS would load a nested document is refused before the
// renderer sees it: the helper takes no more memory than for an ordinary
// theme icon (the nested document took it 150 MB).
TEST_P(IconHelperCss, IsRefusedWithinTheMemoryOfAnOrdinaryIcon) {
  const HelperRun ordinary = decoded_by_helper(styled_theme_svg);
  ASSERT_EQ(ordinary.code, 0);
  const HelperRun route = decoded_by_helper(GetParam().svg());
  EXPECT_EQ(route.code, 1);
  EXPECT_EQ(route.out, "");
  EXPECT_LE(route.peak_kb, ordinary.peak_kb) << "KiB at the peak, against " << ordinary.peak_kb;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, IconHelperCss,
    ::testing::Values(RouteCase{"tab", [] { return css_fill_route("\t"); }},
                      RouteCase{"carriage_return", [] { return css_fill_route("\r"); }},
                      RouteCase{"line_feed", [] { return css_fill_route("\n"); }},
                      RouteCase{"import", css_import_route},
                      RouteCase{"style_attribute",
                                [] { return svg_holding("", "style='fill: url(\"" + nested_svg_url("\t") + "\")'"); }},
                      RouteCase{"comment_in_the_style_element", [] { return css_fill_route("<!-- -->"); }}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

// A theme icon of 256 pixels: a gradient with see-through corners.
std::string gradient_png() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 256, 256);
  guchar* data = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      guchar* p = data + y * stride + x * 4;
      p[0] = static_cast<guchar>(x);
      p[1] = static_cast<guchar>(y);
      p[2] = static_cast<guchar>((x * y) >> 8);
      p[3] = (x - 128) * (x - 128) + (y - 128) * (y - 128) < 120 * 120 ? 255 : 0;
    }
  gchar* buffer = nullptr;
  gsize length = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr));
  std::string bytes(buffer, length);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

// An icon with text in two families and a few scripts: the renderer reads the
// font configuration, its caches and the fonts while it draws.
const std::string text_svg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" viewBox=\"0 0 128 128\">"
    "<rect width=\"128\" height=\"128\" rx=\"16\" fill=\"#26a269\"/>"
    "<text x=\"64\" y=\"80\" font-family=\"sans-serif\" font-size=\"48\" font-weight=\"bold\" "
    "text-anchor=\"middle\" fill=\"#fff\">Ab</text>"
    "<text x=\"8\" y=\"118\" font-family=\"serif\" font-size=\"24\">\xC3\xA9 \xC3\x9F \xCE\xA9</text></svg>";

struct PixelCase {
  const char* name;
  std::function<std::string()> image;
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class IconHelperPixels : public ::testing::TestWithParam<PixelCase> {};

// The confinement takes nothing decoding needs, its threads, libraries and
// fonts included: ordinary theme icons come out of the helper exactly as from
// the same decoding unconfined, and so they do on a kernel without Landlock,
// where the system call filter alone holds.
TEST_P(IconHelperPixels, AreThoseOfTheUnconfinedDecoding) {
  const std::string image = GetParam().image();
  const HelperRun confined = decoded_by_helper(image);
  const HelperRun free = decoded_unconfined(image);
  ASSERT_EQ(confined.code, 0) << confined.err;
  ASSERT_EQ(free.code, 0);
  EXPECT_TRUE(is_icon_answer(confined.out, 64));
  EXPECT_EQ(confined.out, free.out);
  const std::string hide = probe().string();
  const HelperRun without_landlock = run_helper(
      {hide, "without", "landlock", hide, "peak", testing::icon_decoder().string(), "64", "{parent}"}, image);
  EXPECT_EQ(without_landlock.code, 0) << without_landlock.err;
  EXPECT_EQ(without_landlock.out, free.out);
}

INSTANTIATE_TEST_SUITE_P(ThemeIcons, IconHelperPixels,
                         ::testing::Values(PixelCase{"png", gradient_png},
                                           PixelCase{"svg_with_a_style_sheet", [] { return styled_theme_svg; }},
                                           PixelCase{"svg_with_text", [] { return text_svg; }}),
                         [](const ::testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The confinement.

bool kernel_has_landlock() {
  return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

bool kernel_has_seccomp_filters() {
  const unsigned action = SECCOMP_RET_ERRNO;
  return ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0;
}

// What the probe did: what it printed ("done", "refused <errno>"), the
// system call outside the decoder's list that ended it with SIGSYS, or that
// it ended by a signal of its own (abort, GLib's end when memory runs out).
struct Outcome {
  const char* out = "";
  long call = -1;
  bool own_end = false;
};

Outcome printed(const char* out) { return Outcome{out, -1, false}; }
Outcome ended_at(long call) { return Outcome{"", call, false}; }
Outcome ended_itself() { return Outcome{"", -1, true}; }

// True when this kernel lets this process make a user namespace (as the
// decoder does where the kernel has no Landlock).
bool kernel_gives_user_namespaces() {
  static const bool given = run_helper({probe().string(), "free", "namespaces"}).out == "done\n";
  return given;
}

struct TryCase {
  const char* name;
  // The probe's words after "confined" or "free": "{key}" a planted key,
  // "{new}" a file that is not there, "{ssh}" the folder of the key,
  // "{victim}" the pid of another process of the user, "{victim_environ}"
  // its /proc/<pid>/environ, "{parent_memory}" this process's
  // /proc/<pid>/mem.
  std::vector<std::string> attempt;
  Outcome confined;          // where the kernel has Landlock
  Outcome without_landlock;  // as on a kernel without it (nor user namespaces, when `isolated` is set)
  // As on a kernel without Landlock that gives user namespaces, when it
  // differs: the root of the decoder's own holds only what decoding reads.
  std::optional<Outcome> isolated{};
};

void PrintTo(const TryCase& c, std::ostream* os) { *os << c.name; }

TryCase both(const char* name, std::vector<std::string> attempt, Outcome outcome) {
  return TryCase{name, std::move(attempt), outcome, outcome};
}

class IconHelperConfinement : public ::testing::TestWithParam<std::tuple<TryCase, bool>> {};

// The probe confined as the helper tries what a hijacked decoder would, on
// this kernel and as on one without Landlock, and is refused: a call outside
// the decoder's list ends it with SIGSYS after a line naming the call, a
// file opened to change it is refused as Landlock refuses it, Landlock keeps
// it from reading what decoding does not need, and what decoding needs
// (threads, the C library's abort, GLib's end when memory runs out) still
// works. The same try unconfined works (a system that refuses it to any
// process has nothing to show), and the files it would have changed are as
// they were.
TEST_P(IconHelperConfinement, RefusesAllButDecoding) {
  const auto& [c, without_landlock] = GetParam();
  if (!kernel_has_seccomp_filters()) GTEST_SKIP() << "this kernel has no seccomp filters";
  if (without_landlock && c.isolated && !kernel_gives_user_namespaces())
    GTEST_SKIP() << "this kernel gives no user namespaces: without Landlock the decoder reads as its user does";
  const Outcome expected = without_landlock ? c.isolated.value_or(c.without_landlock) : c.confined;
  if (!without_landlock && !kernel_has_landlock() && std::string_view(c.confined.out) != c.without_landlock.out)
    GTEST_SKIP() << "this kernel has no Landlock";
  testing::TempDir home;
  const std::string key_text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  const fs::path key = home / ".ssh/id_ed25519";
  const fs::path fresh = home / ".ssh/new";
  const auto plant = [&] {
    home.write(".ssh/id_ed25519", key_text);
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(fresh);
  };
  plant();
  // Another process of the user: a sleep of this test's, ended at the end.
  const auto victim = spawn_in_own_group({"/bin/sleep", "600"}, {}, -1, -1, -1);
  ASSERT_TRUE(victim);
  const struct EndVictim {
    pid_t pid;
    ~EndVictim() { kill_group_and_reap(pid); }
  } end_victim{*victim};
  const auto words = [&](const char* mode) {
    std::vector<std::string> argv;
    if (without_landlock) argv = {probe().string(), "without", "landlock"};
    argv.push_back(probe().string());
    argv.push_back(mode);
    for (const std::string& word : c.attempt) {
      if (word == "{key}")
        argv.push_back(key.string());
      else if (word == "{new}")
        argv.push_back(fresh.string());
      else if (word == "{ssh}")
        argv.push_back(key.parent_path().string());
      else if (word == "{victim}")
        argv.push_back(std::to_string(*victim));
      else if (word == "{victim_environ}")
        argv.push_back("/proc/" + std::to_string(*victim) + "/environ");
      else if (word == "{parent_memory}")
        argv.push_back("/proc/" + std::to_string(::getpid()) + "/mem");
      else
        argv.push_back(word);
    }
    return argv;
  };
  const HelperRun free = run_helper(words("free"));
  if (free.out != "done\n" && !(expected.own_end && free.signal != 0))
    GTEST_SKIP() << "this system refuses it to any process: " << free.out << free.err;
  plant();
  struct stat before {};
  ASSERT_EQ(::stat(key.c_str(), &before), 0);

  const HelperRun confined = run_helper(words("confined"));
  if (expected.own_end) {
    EXPECT_NE(confined.signal, 0) << confined.out << confined.err;
    EXPECT_NE(confined.signal, SIGSYS) << confined.err;
    EXPECT_NE(confined.signal, SIGKILL) << confined.err;
  } else if (expected.call >= 0) {
    EXPECT_EQ(confined.signal, SIGSYS) << confined.out << confined.err;
    EXPECT_EQ(confined.out, "");
    EXPECT_NE(
        confined.err.find("kestu-icon: system call " + std::to_string(expected.call) + " is not one decoding makes\n"),
        std::string::npos)
        << confined.err;
  } else {
    EXPECT_EQ(confined.code, 0) << confined.err;
    EXPECT_EQ(confined.out, expected.out);
  }
  struct stat after {};
  ASSERT_EQ(::stat(key.c_str(), &after), 0);
  EXPECT_EQ(testing::read_file(key), key_text);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(::kill(*victim, 0), 0) << "the other process was ended";
}

INSTANTIATE_TEST_SUITE_P(
    Tries, IconHelperConfinement,
    ::testing::Combine(
        ::testing::Values(
            // Sockets, programs, processes, other memory, tracing.
            both("socket", {"socket"}, ended_at(SYS_socket)), both("program", {"exec"}, ended_at(SYS_execve)),
            both("process", {"fork"}, ended_at(SYS_clone)),
            both("other_memory", {"memory"}, ended_at(SYS_process_vm_readv)),
            both("other_memory_written", {"memory_write"}, ended_at(SYS_process_vm_writev)),
            both("tracing", {"trace"}, ended_at(SYS_ptrace)),
            both("call_of_32_bit_x86", {"i386"}, ended_at(20)),  // getpid there
            both("call_of_x32", {"x32"}, ended_at(0x40000000 | SYS_getpid)),
            // Other processes of the user.
            both("signal_to_another_process", {"kill", "{victim}"}, ended_at(SYS_kill)),
            both("signal_to_every_process", {"kill_all"}, ended_at(SYS_kill)),
            both("signal_to_another_thread_group", {"tgkill", "{victim}"}, ended_at(SYS_tgkill)),
            both("signal_to_another_thread", {"tkill", "{victim}"}, ended_at(SYS_tkill)),
            both("queued_signal", {"sigqueue", "{victim}"}, ended_at(SYS_rt_sigqueueinfo)),
            both("process_descriptor", {"pidfd_open", "{victim}"}, ended_at(SYS_pidfd_open)),
            both("signal_through_a_process_descriptor", {"pidfd_signal", "{victim}"}, ended_at(SYS_pidfd_send_signal)),
            both("owner_of_its_output", {"owner", "{victim}"}, ended_at(SYS_fcntl)),
            both("signal_of_its_output", {"owner_signal"}, ended_at(SYS_fcntl)),
            both("asynchronous_output", {"async"}, ended_at(SYS_fcntl)),
            both("limit_of_another_process", {"limit", "{victim}"}, ended_at(SYS_prlimit64)),
            both("its_own_limit_changed", {"own_limit_set"}, ended_at(SYS_prlimit64)),
            both("priority_of_another_process", {"priority", "{victim}"}, ended_at(SYS_setpriority)),
            both("io_priority_of_another_process", {"io_priority", "{victim}"}, ended_at(SYS_ioprio_set)),
            both("processors_of_another_process", {"affinity", "{victim}"}, ended_at(SYS_sched_setaffinity)),
            // File metadata and the rest of the kernel.
            // Refused as to a user who does not own the file, so that
            // fontconfig goes on without writing a cache.
            both("file_mode", {"chmod", "{key}"}, printed("refused EACCES\n")),
            both("new_folder", {"mkdir", "{new}"}, printed("refused EACCES\n")),
            both("file_owner", {"chown", "{key}"}, ended_at(SYS_chown)),
            both("file_times", {"utimes", "{key}"}, ended_at(SYS_utimensat)),
            both("extended_attribute", {"xattr", "{key}"}, ended_at(SYS_setxattr)),
            both("keyring", {"keyring"}, ended_at(SYS_keyctl)), both("new_key", {"add_key"}, ended_at(SYS_add_key)),
            both("namespaces", {"namespaces"}, ended_at(SYS_unshare)),
            both("userfaultfd", {"userfaultfd"}, ended_at(SYS_userfaultfd)),
            both("performance_counter", {"perf"}, ended_at(SYS_perf_event_open)),
            both("watch_of_a_folder", {"watch", "{ssh}"}, ended_at(SYS_inotify_add_watch)),
            both("file_handle", {"handle", "{key}"}, ended_at(SYS_name_to_handle_at)),
            both("another_prctl", {"prctl"}, ended_at(SYS_prctl)),
            // Writing files, the memory and descriptors of the program.
            both("open_to_write", {"open_write", "{key}"}, printed("refused EACCES\n")),
            both("open_to_read_and_write", {"open_read_write", "{key}"}, printed("refused EACCES\n")),
            both("open_to_truncate", {"open_truncate", "{key}"}, printed("refused EACCES\n")),
            both("open_to_create", {"open_create", "{new}"}, printed("refused EACCES\n")),
            both("open_in_access_mode_3", {"open_any_mode", "{key}"}, printed("refused EACCES\n")),
            both("old_open_to_write", {"old_open_write", "{key}"}, printed("refused EACCES\n")),
            both("creat", {"creat", "{new}"}, printed("refused EACCES\n")),
            both("openat2", {"openat2", "{key}"}, printed("refused ENOSYS\n")),
            both("program_memory_written", {"open_read_write", "{parent_memory}"}, printed("refused EACCES\n")),
            both("descriptor_of_another_process", {"pidfd_getfd", "{victim}"}, ended_at(SYS_pidfd_getfd)),
            both("descriptors_compared", {"kcmp", "{victim}"}, ended_at(SYS_kcmp)),
            // What decoding needs stays, and Landlock keeps reads to it.
            both("thread", {"thread"}, printed("done\n")), both("abort", {"abort"}, ended_itself()),
            both("memory_that_runs_out", {"allocate"}, ended_itself()),
            TryCase{"planted_key",
                    {"open", "{key}"},
                    printed("refused EACCES\n"),
                    printed("done\n"),
                    printed("refused ENOENT\n")},
            TryCase{"system_file",
                    {"open", "/etc/passwd"},
                    printed("refused EACCES\n"),
                    printed("done\n"),
                    printed("refused ENOENT\n")},
            // Other processes and terminals: none is there to read.
            TryCase{"environment_of_another_process",
                    {"open", "{victim_environ}"},
                    printed("refused EACCES\n"),
                    printed("done\n"),
                    printed("refused ENOENT\n")},
            TryCase{"terminals",
                    {"open", "/dev/pts"},
                    printed("refused EACCES\n"),
                    printed("done\n"),
                    printed("refused ENOENT\n")},
            both("library_cache", {"open", "/etc/ld.so.cache"}, printed("done\n")),
            both("shared_folder", {"open", "/usr/share"}, printed("done\n"))),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<TryCase, bool>>& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_without_landlock" : "");
    });

// A kernel without Landlock, or without seccomp filters, leaves the other
// limits, and the helper says which limit it lacks on one line each.
TEST(IconHelperConfinement, WithoutLandlockOrSeccompKeepsTheOtherLimitsAndSaysSo) {
  if (!kernel_has_landlock() || !kernel_has_seccomp_filters())
    GTEST_SKIP() << "this kernel lacks Landlock or seccomp filters";
  testing::TempDir home;
  const fs::path key = home.write(".ssh/id_ed25519", "key");
  const std::string hide = probe().string();

  // Without Landlock, the user namespaces keep the key out of reach where
  // the kernel gives them; without both, it stays readable.
  const HelperRun no_landlock = run_helper({hide, "without", "landlock", hide, "confined", "open", key.string()});
  EXPECT_EQ(no_landlock.out, kernel_gives_user_namespaces() ? "refused ENOENT\n" : "done\n");
  EXPECT_TRUE(no_landlock.err.starts_with("kestu-icon: no Landlock")) << no_landlock.err;
  EXPECT_EQ(std::count(no_landlock.err.begin(), no_landlock.err.end(), '\n'), 1) << no_landlock.err;
  const HelperRun neither =
      run_helper({hide, "without", "landlock", hide, "without", "namespaces", hide, "confined", "open", key.string()});
  EXPECT_EQ(neither.out, "done\n");
  EXPECT_TRUE(neither.err.starts_with("kestu-icon: no Landlock")) << neither.err;
  EXPECT_NE(neither.err.find("no user namespaces"), std::string::npos) << neither.err;
  EXPECT_EQ(std::count(neither.err.begin(), neither.err.end(), '\n'), 1) << neither.err;
  EXPECT_EQ(run_helper({hide, "without", "landlock", hide, "confined", "socket"}).signal, SIGSYS);

  const HelperRun no_seccomp = run_helper({hide, "without", "seccomp", hide, "confined", "socket"});
  EXPECT_EQ(no_seccomp.out, "done\n");
  EXPECT_TRUE(no_seccomp.err.starts_with("kestu-icon: no seccomp filter")) << no_seccomp.err;
  EXPECT_EQ(std::count(no_seccomp.err.begin(), no_seccomp.err.end(), '\n'), 1) << no_seccomp.err;
  EXPECT_EQ(run_helper({hide, "without", "seccomp", hide, "confined", "open", key.string()}).out, "refused EACCES\n");

  // The helper itself still decodes, and says so too.
  const std::string image = gradient_png();
  const HelperRun decoded = run_helper(
      {hide, "without", "landlock", testing::icon_decoder().string(), "64", std::to_string(::getpid())}, image);
  EXPECT_EQ(decoded.code, 0);
  EXPECT_EQ(decoded.out, decoded_unconfined(image).out);
  EXPECT_TRUE(decoded.err.starts_with("kestu-icon: no Landlock")) << decoded.err;
  // On this kernel it says nothing.
  EXPECT_EQ(decoded_by_helper(image).err, "");
}

// ---------------------------------------------------------------------------
// The decoder on an ordinary desktop.

// A font folder as a desktop with many families has: `faces` links, under
// names of their own, to one or two of this system's font files, with its
// configuration (fonts.conf) and a cache folder, all under `dir`. Empty when
// this system has no font file.
std::optional<fs::path> many_faces(const fs::path& dir, int faces) {
  std::vector<fs::path> fonts;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator("/usr/share/fonts", ec); !ec && it != fs::end(it) && fonts.size() < 2;
       it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if (it->is_regular_file(ec) && (ext == ".ttf" || ext == ".otf")) fonts.push_back(it->path());
  }
  if (fonts.empty()) return std::nullopt;
  fs::create_directories(dir / "fonts");
  fs::create_directories(dir / "cache");
  for (int k = 0; k < faces; ++k) {
    const fs::path& font = fonts[static_cast<std::size_t>(k) % fonts.size()];
    fs::create_symlink(font, dir / "fonts" / ("face-" + std::to_string(k) + font.extension().string()));
  }
  const fs::path conf = dir / "fonts.conf";
  std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                         "<fontconfig><dir>"
                      << (dir / "fonts").string() << "</dir><cachedir>" << (dir / "cache").string()
                      << "</cachedir></fontconfig>\n";
  return conf;
}

// The environment that points fontconfig at the configuration `conf`, as the
// program passes it to its decoders (its folder is then readable to them).
std::string fonts_environment(const fs::path& conf) {
  return "FONTCONFIG_FILE='" + conf.string() + "' FONTCONFIG_PATH='" + conf.parent_path().string() + "'";
}

// On a desktop with hundreds of font faces (fontconfig's sort of them asks
// for the machine's memory) and a font cache that is out of date in a folder
// the user may not write (fontconfig tries to make it writable), the real
// decoder, run as an ordinary user, draws an SVG with text, and says nothing
// of a system call outside its list.
TEST(IconHelperDesktop, TextIsDrawnAsAUserBesideManyFacesAndAStaleCacheTheUserMayNotWrite) {
  testing::TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const auto conf = many_faces(dir.path(), 210);
  if (!conf) GTEST_SKIP() << "this system has no font file under /usr/share/fonts";
  const auto nobody = testing::as_nobody({dir.path(), testing::icon_decoder(), "/usr/share/fonts"});
  if (!nobody) GTEST_SKIP() << nobody.error();
  // The cache, written by its owner (root) with the decoding unconfined; then
  // the font folder changes, and the cache no longer matches it.
  const auto make_cache = testing::write_script(
      dir / "make-cache", fonts_environment(*conf) + " exec '" + probe().string() + "' free decode 64");
  ASSERT_EQ(run_helper({make_cache.string()}, text_svg).code, 0);
  ASSERT_FALSE(fs::is_empty(dir / "cache"));
  fs::last_write_time(dir / "fonts", fs::last_write_time(dir / "fonts") + std::chrono::hours(1));

  std::string prefix;
  for (const std::string& word : *nobody) prefix += "'" + word + "' ";
  const auto decoder = testing::write_script(dir / "decoder", fonts_environment(*conf) + " exec " + prefix + "'" +
                                                                  testing::icon_decoder().string() + "' \"$@\"");
  std::vector<std::string> notes;
  DecoderTurn turn{.time_limit = testing::wait_limit};
  turn.note = [&](std::string_view line) { notes.emplace_back(line); };
  const auto icon = png_icon(text_svg, 64, decoder, turn);
  ASSERT_TRUE(icon) << ::testing::PrintToString(notes);
  for (const std::string& note : notes) EXPECT_EQ(note.find("system call"), std::string::npos) << note;
  // The text is there: the icon differs from the same one without it.
  std::string no_text = text_svg;
  no_text.erase(no_text.find("<text"), no_text.find("</svg>") - no_text.find("<text"));
  EXPECT_NE(icon, png_icon(no_text, 64, decoder, turn));
}

// A decoder that an image took over, on a kernel without Landlock, looks in
// /proc for the other decoders and reads what it can of their answers while
// ordinary icons are decoded beside it: each of them converts, whether the
// kernel gives user namespaces (the decoders see no /proc) or not (their
// answers come over sockets, which cannot be opened through /proc).
class IconHelperNeighbours : public ::testing::TestWithParam<bool> {};

TEST_P(IconHelperNeighbours, OrdinaryIconsConvertBesideADecoderThatReadsTheOthersAnswers) {
  const bool namespaces = GetParam();
  if (!kernel_has_seccomp_filters()) GTEST_SKIP() << "this kernel has no seccomp filters";
  if (namespaces && !kernel_gives_user_namespaces()) GTEST_SKIP() << "this kernel gives no user namespaces";
  testing::TempDir dir;
  const std::string hide = probe().string();
  std::string without = "'" + hide + "' without landlock ";
  if (!namespaces) without += "'" + hide + "' without namespaces ";
  const auto thief = testing::write_script(dir / "thief", "exec " + without + "'" + hide + "' confined steal");
  const auto decoder =
      testing::write_script(dir / "decoder", "exec " + without + "'" + testing::icon_decoder().string() + "' \"$@\"");
  std::jthread taken_over([&] { (void)png_icon(gradient_png(), 64, thief, {.time_limit = testing::wait_limit}); });
  const struct EndAll {
    ~EndAll() { end_icon_decoders(); }
  } end_all;
  // The thief is at work once it runs its try.
  ASSERT_TRUE(testing::wait_until([&] {
    for (const auto& entry : fs::directory_iterator("/proc"))
      if (testing::read_file(entry.path() / "cmdline").find(std::string("confined\0steal", 14)) != std::string::npos)
        return true;
    return false;
  }));
  const std::array<std::function<std::string()>, 3> images{gradient_png, [] { return styled_theme_svg; },
                                                           [] { return text_svg; }};
  int converted = 0;
  for (int k = 0; k < 18; ++k)
    converted += png_icon(images[static_cast<std::size_t>(k) % images.size()](), 64, decoder,
                          {.time_limit = testing::wait_limit})
                     .has_value();
  EXPECT_EQ(converted, 18);
}

INSTANTIATE_TEST_SUITE_P(Kernels, IconHelperNeighbours, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "with_user_namespaces" : "without_user_namespaces");
                         });

// A confined decoder is not dumpable: its /proc files belong to root, so no
// other process of its user opens its memory, descriptors or environment,
// whatever else the kernel lets it (the owner shows it where the decoder runs
// as an ordinary user).
TEST(IconHelperConfinement, TheDecoderIsNotDumpable) {
  if (!kernel_has_landlock()) GTEST_SKIP() << "without Landlock the decoder sees no /proc to look at itself";
  const auto nobody = testing::as_nobody({probe()});
  if (!nobody) GTEST_SKIP() << nobody.error();
  const auto owner = [&](const char* mode) {
    std::vector<std::string> argv = *nobody;
    argv.insert(argv.end(), {probe().string(), mode, "file_owner", "/proc/self/environ"});
    return run_helper(argv).out;
  };
  EXPECT_EQ(owner("free"), "uid 65534\n");
  EXPECT_EQ(owner("confined"), "uid 0\n");
}

// The decoder waiting for its image ends as soon as the program that started
// it is killed, though the image's pipe stays open (another process holds
// it): it asked for its parent's death signal before it confined itself.
// Started by any other process than the one it names, it exits 2 at once.
TEST(IconHelperParent, ADecoderEndsWithTheProgramThatStartedIt) {
  std::array<int, 2> image{}, words{};
  ASSERT_EQ(::pipe2(image.data(), O_CLOEXEC), 0);
  // Its words on a socket, which no test's thief beside this one can open.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, words.data()), 0);
  const UniqueFd image_in(image[0]), image_out(image[1]), words_in(words[0]), words_out(words[1]);
  // The probe stands in for the program: the decoder's parent.
  const auto program =
      spawn_in_own_group({probe().string(), "parent", testing::icon_decoder().string(), "64", "{parent}"}, {},
                         image_in.get(), words_out.get(), -1);
  ASSERT_TRUE(program);
  struct EndProgram {
    pid_t pid;
    ~EndProgram() {
      if (pid > 0) kill_group_and_reap(pid);
    }
  } end_program{*program};
  std::string said;
  ASSERT_TRUE(testing::wait_until([&] {
    pollfd ready{words_in.get(), POLLIN, 0};
    char buffer[64];
    if (::poll(&ready, 1, 0) > 0) {
      const ssize_t n = ::read(words_in.get(), buffer, sizeof buffer);
      if (n > 0) said.append(buffer, static_cast<std::size_t>(n));
    }
    return said.find('\n') != std::string::npos;
  }));
  ASSERT_TRUE(said.starts_with("child ")) << said;
  const pid_t decoder = std::stoi(said.substr(6));
  const UniqueFd decoder_fd(static_cast<int>(::syscall(SYS_pidfd_open, decoder, 0)));
  ASSERT_TRUE(decoder_fd);
  struct EndDecoder {
    int fd;
    ~EndDecoder() { ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0); }
  } end_decoder{decoder_fd.get()};
  // It waits for its image: confined, reading its standard input.
  const fs::path calls = "/proc/" + std::to_string(decoder) + "/syscall";
  ASSERT_TRUE(testing::wait_until([&] {
    return testing::read_file(calls).starts_with(std::to_string(SYS_read) + " ");
  })) << testing::read_file(calls);

  // The program alone is killed, as the system kills it.
  ::kill(*program, SIGKILL);
  ::waitpid(*program, nullptr, 0);
  end_program.pid = 0;
  pollfd ended{decoder_fd.get(), POLLIN, 0};
  EXPECT_TRUE(
      testing::wait_until([&] { return ::poll(&ended, 1, 0) > 0; }, testing::wait_limit, std::chrono::milliseconds(5)))
      << "the decoder outlived its program";

  const HelperRun orphan = run_helper({testing::icon_decoder().string(), "64", "1"}, gradient_png());
  EXPECT_EQ(orphan.code, 2);
  EXPECT_EQ(orphan.out, "");
}

}  // namespace
}  // namespace kestu::platform
