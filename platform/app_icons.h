// An application's icon the way the desktop finds it: the Icon of its desktop
// entry, looked up in the icon theme folders, turned into a small PNG. Works
// without GTK (which may only be used on the main thread): the folders are
// read directly, and a helper program, one short-lived process per icon,
// decodes, scales and encodes the image. Nothing here opens a file it is
// named: the caller reads the entry and the image (a regular file, opened
// without waiting, up to the caps below) and writes the PNG, so that a named
// pipe, a huge file or a planted link is never met here.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::platform {

namespace fs = std::filesystem;

// A desktop entry is a few kilobytes; a far larger file is not one.
inline constexpr std::uint64_t max_desktop_entry_bytes = 1 << 20;
// An icon image (a PNG or an SVG) is at most a few hundred kilobytes.
inline constexpr std::uint64_t max_icon_image_bytes = 1 << 20;
// The largest width or height a PNG icon may declare; the image is decoded
// whole before it is scaled, so this bounds the memory one icon takes.
inline constexpr std::uint32_t max_icon_image_side = 2048;

// Where icons are looked up, in order: $XDG_DATA_HOME/icons (else
// ~/.local/share/icons), "icons" in each $XDG_DATA_DIRS folder (else
// /usr/local/share and /usr/share), then /usr/share/pixmaps. Reads the
// environment; any thread.
std::vector<fs::path> icon_folders(const fs::path& home);

// The image file named by the Icon key of a desktop entry's text: an absolute
// path as it stands; a name in the "hicolor" theme every application installs
// into (sizes closest to `size` first, larger before smaller, then
// "scalable"), then as a plain file of a folder (pixmaps); PNG or SVG. None
// when the text is no key file, has no Icon or nothing matches. Reads file
// status only; any thread.
std::optional<fs::path> desktop_entry_icon(std::string_view entry_text, int size, const std::vector<fs::path>& folders);

// Icons are decoded by a helper program in a process of its own
// (platform/icon_decoder/), one process per icon. The helper ends itself once
// it has used icon_decoder_cpu_limit of processor time (the kernel ends it);
// the program gives it icon_decoder_time_limit of wall-clock time (process
// start included), well above that so that a busy machine does not end an
// ordinary icon, and then kills it. At most icon_decoders_at_once run at once
// in the whole program, the others waiting their turn for at most
// icon_decoder_wait.
inline constexpr std::chrono::seconds icon_decoder_cpu_limit{2};
inline constexpr std::chrono::milliseconds icon_decoder_time_limit{10'000};
inline constexpr int icon_decoders_at_once = 2;
inline constexpr std::chrono::seconds icon_decoder_wait{60};

// The only variables of the program's environment the helper gets: what it
// needs to find its libraries, image loaders and fonts where the program is
// packaged with its own. Each names paths, which the helper may read.
inline constexpr std::array<std::string_view, 5> icon_decoder_environment{
    "LD_LIBRARY_PATH", "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR", "FONTCONFIG_FILE", "FONTCONFIG_PATH"};

// The helper program the program ships beside its executable: "kestu-icon" in
// the folder of /proc/self/exe. Does not check that it is there. Any thread.
fs::path default_icon_decoder();

// Why no icon came of an image, and whether the image was judged at all.
enum class IconRefusal {
  // Judged: the checks refused the image, or the decoder's own end did: it
  // refused the image (it exits 1), reached its limit of processor time or
  // memory (SIGXCPU, the kill after it used its processor time, SIGABRT,
  // SIGSEGV or SIGBUS) or answered something other than an icon. No icon
  // until the image changes.
  refused,
  // Not judged, but the decoder ran on the image and did not finish: a system
  // call outside its list ended it (SIGSYS), the wall clock did before it
  // used its processor time, or a signal it did not raise itself (a task
  // manager's SIGTERM, a logout's SIGHUP, SIGINT, SIGUSR1, a kill from
  // outside). The image may be what keeps a decoder from finishing; a caller
  // that keeps verdicts bounds how often it tries such an image again.
  unfinished,
  // Not judged, and nothing the image did: no decoder was free within the
  // wait, none could be started, one could not confine itself (it exits 2,
  // before it reads a byte), one ended with another exit status that is not
  // its answer (such as 127: the loader found no library), the program ended
  // it as it quit (end_icon_decoders), or the caller declined to start one.
  // A later call may try again.
  busy,
};

// How a conversion takes its turn at the decoder.
struct DecoderTurn {
  // How long it waits for one of the icon_decoders_at_once places at most.
  std::chrono::milliseconds wait = icon_decoder_wait;
  // Called once a place is held and the image passed the cheap checks, right
  // before the decoder starts, on the calling thread; the place stays held
  // while it runs. When it answers false no decoder starts (busy). Unset:
  // the decoder starts.
  std::function<bool()> before_start{};
  // How long the decoder may take from its start to its end before it is
  // killed. The program keeps icon_decoder_time_limit; a test that needs a
  // decoder's answer on a loaded machine may give it longer (the decoder's
  // own processor-time limit still ends any image that costs too much), a
  // test of the kill shorter.
  std::chrono::milliseconds time_limit = icon_decoder_time_limit;
  // Takes each line the decoder wrote on its standard error (at most
  // max_decoder_note_bytes in all, without the line break): what it says of
  // limits the system could not give it, for the trace. Called on the
  // calling thread once the decoder has ended. Unset: the lines are dropped.
  std::function<void(std::string_view)> note{};
};

// The most a decoder's standard error is read: a few lines of its own.
inline constexpr std::size_t max_decoder_note_bytes = 4096;

// The PNG encoding of an image, its longer side `size` pixels (aspect kept).
// Only a PNG or an SVG is read, told by its first bytes (never by a name). The
// cheap checks run here (icon_format): the size cap, the format, a PNG's
// declared sides, an SVG's text; an image they refuse never waits for a turn.
// An image they pass is handed, in its turn (above), to the helper program
// `decoder`, started as "<decoder> <size> <this process's pid>", on its
// standard input; it checks an SVG's encoding and links and decodes either
// within its own limits of memory and processor time, and answers with the
// image's pixels. Its answer is taken only when it ended with 0 within the
// turn's time limit and wrote exactly the pixels of the size asked
// (is_icon_answer); past the limit it is killed, and it is always reaped
// before this returns. The PNG is made here of those pixels (icon_png), so
// that no byte a decoder wrote reaches the page's image decoder. The image,
// the answer and the decoder's notes pass over sockets, which no other
// process can open through /proc. While a decoder runs this process is not
// dumpable (PR_SET_DUMPABLE), so that a decoder cannot reach its memory
// through /proc where the kernel has neither Landlock nor user namespaces: no
// core file is written of a crash meanwhile, and a debugger of the same user
// cannot attach. Refused when the checks or the decoder judged against the
// image; unfinished or busy when nothing judged it (see IconRefusal), such as
// a decoder ended from outside (unfinished) or one that is missing (busy).
// Blocks the calling thread for the decoder's run (and its turn); any thread.
std::expected<std::string, IconRefusal> png_icon(std::string_view image, int size, const fs::path& decoder,
                                                 const DecoderTurn& turn = {});

// Ends every decoder running now (SIGKILL to its process group), for the
// program's quit path; their conversions answer busy and leave no verdict. A
// decoder started afterwards runs as usual (and ends with the program, which
// its parent-death signal sees to). Does not wait; any thread.
void end_icon_decoders();

}  // namespace kestu::platform
