// icons_get: small images of findings as data URLs. Only the `icon` paths of
// current findings are served; every answer is remembered for the run, and
// application bundle icons (and on Linux the icons desktop entries name) are
// converted once into the data folder's "icons".
#include <fmt/format.h>
#include <unicode/uchar.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_set>

#include "commands/bodies.h"
#include "core/base64.h"
#include "core/file_write.h"
#include "core/files.h"
#include "core/guarded.h"
#include "core/hash.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "core/tools.h"
#include "core/trace.h"
#include "platform/app_icons.h"
#include "platform/unique_fd.h"

namespace kestu::commands::bodies {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kImageLimit = 524'288;
constexpr std::uint64_t kConvertedLimit = 64ull << 20;  // a sanity cap on our own PNGs

std::optional<std::string_view> media_type(const fs::path& path) {
  std::string ext = path.extension().string();
  if (ext.empty()) return std::nullopt;
  ext.erase(0, 1);
  ext = core::ascii_lower(ext);
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "ico") return "image/x-icon";
  if (ext == "webp") return "image/webp";
  return std::nullopt;
}

// The bundle's icon as a PNG in the icon folder, converted when not there yet.
std::optional<fs::path> bundle_png(const fs::path& bundle, const fs::path& icon_dir, const IconTools& tools) {
  auto named = core::run_tool({tools.plutil.string(), "-extract", "CFBundleIconFile", "raw", "-o", "-",
                               (bundle / "Contents/Info.plist").string()},
                              5);
  if (!named || named->code != 0) return std::nullopt;
  std::string name = trim_blanks(named->output);
  // Only one plain file name: the bundle's own Info.plist must not lead us
  // outside its Resources folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  if (!name.ends_with(".icns")) name = fmt::format("{}.icns", name);
  fs::path icns = bundle / "Contents/Resources" / name;
  struct stat st {};
  if (::stat(icns.c_str(), &st) != 0 || st.st_mtime < 0) return std::nullopt;
  fs::path png = icon_dir / fmt::format("{:016x}-{}.png", core::fnv1a_64(bundle.string()), st.st_mtime);
  std::error_code ec;
  if (fs::exists(png, ec)) return png;
  if (!core::make_private_folders(icon_dir)) return std::nullopt;
  auto made = core::run_tool(
      {tools.sips.string(), "-s", "format", "png", "-Z", "64", icns.string(), "--out", png.string()}, 10);
  if (!made || made->code != 0 || !fs::exists(png, ec)) return std::nullopt;
  return png;
}

// The decoder's words as the trace shows them: every control character (C0
// and C1), format character (U+202E and the other direction marks, ...) and
// the line and paragraph separators U+2028 and U+2029 as a visible code
// "<U+XXXX>", so that neither a terminal nor a log viewer acts on them; bytes
// that are not UTF-8 read as U+FFFD.
std::string shown_in_trace(std::string_view line) {
  std::string shown;
  for (const char32_t c : core::utf8_chars(line)) {
    const auto type = u_charType(static_cast<UChar32>(c));
    if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || c == 0x2028 || c == 0x2029) {
      shown += fmt::format("<U+{:04X}>", static_cast<std::uint32_t>(c));
    } else {
      shown += core::utf8_text(std::u32string_view(&c, 1));
    }
  }
  return shown;
}

// How a conversion takes its turn at the decoder with these tools. What a
// decoder says of itself (limits the system could not give it, the system
// call outside its list that ended it) goes to the trace, each line once per
// program (every decoder after it would say the same), at most a few lines in
// all.
platform::DecoderTurn decoder_turn(const IconTools& tools) {
  return platform::DecoderTurn{
      .wait = tools.icon_decoder_wait.value_or(platform::icon_decoder_wait),
      .time_limit = tools.icon_decoder_time_limit.value_or(platform::icon_decoder_time_limit),
      .note =
          [](std::string_view line) {
            static core::Guarded<std::vector<std::string>> said;
            const bool is_new = said.with_locked([&](std::vector<std::string>& lines) {
              if (lines.size() >= 8 || std::ranges::find(lines, line) != lines.end()) return false;
              lines.emplace_back(line);
              return true;
            });
            if (is_new) core::tracef("icons: {}", shown_in_trace(line));
          },
  };
}

// The largest decoder program read for its build; kestu-icon is far smaller.
constexpr std::uint64_t kDecoderLimit = 64ull << 20;

// The decoder's build, which the icon folder's marks hold: the 64-bit FNV-1a
// hash of its program file, as 16 lower-case hexadecimal digits. An update
// that replaces the decoder (or its checks, which it is built with) gives a
// new one. The file is read once per version in a process (known by its
// device, inode, size and modification and change times). None when it
// cannot be read as a regular file: no mark is then taken or written.
std::optional<std::string> decoder_build(const fs::path& decoder) {
  struct Known {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec modified, changed;
    std::string build;
    bool same_file(const struct stat& st) const {
      const auto same_time = [](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
      };
      return dev == st.st_dev && ino == st.st_ino && size == st.st_size && same_time(modified, st.st_mtim) &&
             same_time(changed, st.st_ctim);
    }
  };
  static core::Guarded<std::map<std::string, Known>> known;
  const platform::UniqueFd fd(::open(decoder.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return std::nullopt;
  auto build = known.with_locked([&](const auto& map) -> std::optional<std::string> {
    const auto it = map.find(decoder.string());
    if (it == map.end() || !it->second.same_file(st)) return std::nullopt;
    return it->second.build;
  });
  if (build) return build;
  const auto bytes = core::read_regular_fd(fd.get(), kDecoderLimit);
  if (!bytes) return std::nullopt;
  build = fmt::format("{:016x}", core::fnv1a_64(*bytes));
  known.with_locked([&](auto& map) {
    map.insert_or_assign(decoder.string(), Known{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, *build});
  });
  return build;
}

// How many runs in a row of one decoder build may leave an image unfinished
// (platform::IconRefusal::unfinished) before that is its verdict: no run pays
// a decoder's time limit for it once more.
constexpr int kUnfinishedRuns = 3;

// What the icon folder keeps of an image that gave no icon, named after the
// name `name` its PNG would have, each for one decoder build (decoder_build):
// "<name>.failed", the mark of a verdict, holds the build and a line break;
// "<name>.busy" counts the runs in a row that left the image unfinished, as
// the build, a space, the count and a line break. What another build wrote
// (an older program's, or the "1" of marks that held no build) stands for
// nothing: the image is tried again, and the file replaced. Both are small
// files written whole through a sibling temporary file; a run that judged
// nothing (platform::IconRefusal::busy, as at the program's quit) leaves both
// as they are.
// Only a file that reads as one of these is removed: one damaged or written
// by something else stays as it is (and stands for nothing).
class ImageMarks {
 public:
  ImageMarks(const fs::path& icon_dir, const std::string& name, std::optional<std::string> build)
      : dir_(icon_dir), name_(name), build_(std::move(build)) {
    const auto text = core::read_regular_file(mark(), 64);
    judged_ = text && build_ && *text == *build_ + "\n";
    stale_ = text && !judged_ && is_mark(*text);
  }

  // This build judged the image: it is not tried again until it changes.
  bool judged() const { return judged_; }

  // The conversion gave no icon, for `why`: a verdict is marked, an
  // unfinished run counted (the kUnfinishedRuns-th of this build in a row is
  // marked), a run that judged nothing leaves everything as it is.
  void no_icon(platform::IconRefusal why) const {
    if (why == platform::IconRefusal::refused) return judge();
    if (why != platform::IconRefusal::unfinished || !build_) return;
    const int runs = unfinished_runs() + 1;
    if (runs >= kUnfinishedRuns) return judge();
    (void)core::write_file_replacing(busy(), dir_ / (name_ + ".busy.part"), fmt::format("{} {}\n", *build_, runs),
                                     core::Flush::No);
  }
  // The conversion gave the icon: the count of unfinished runs goes, and so
  // does a mark that another build left (one put in place meanwhile stays).
  void converted() const {
    remove_count();
    std::error_code ec;
    if (stale_) fs::remove(mark(), ec);
  }

 private:
  struct Count {
    std::string_view build;
    int runs = 0;
  };

  fs::path mark() const { return dir_ / (name_ + ".failed"); }
  fs::path busy() const { return dir_ / (name_ + ".busy"); }

  // A build as decoder_build writes it: 16 lower-case hexadecimal digits.
  static bool is_build(std::string_view text) {
    return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  }
  // A mark of any build, or the "1" of marks that named none.
  static bool is_mark(std::string_view text) {
    return text == "1" || (text.ends_with('\n') && is_build(text.substr(0, text.size() - 1)));
  }
  // A count of unfinished runs: "<build> <runs>\n".
  static std::optional<Count> count_of(std::string_view text) {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos || !text.ends_with('\n') || !is_build(text.substr(0, space)))
      return std::nullopt;
    Count count{text.substr(0, space)};
    const char* last = text.data() + text.size() - 1;
    const auto [end, error] = std::from_chars(text.data() + space + 1, last, count.runs);
    if (error != std::errc() || end != last || count.runs <= 0) return std::nullopt;
    return count;
  }

  void judge() const {
    if (!build_) return;
    if (core::write_file_replacing(mark(), dir_ / (name_ + ".failed.part"), *build_ + "\n", core::Flush::No))
      remove_count();
  }

  // The count goes when it reads as one.
  void remove_count() const {
    const auto text = core::read_regular_file(busy(), 64);
    if (!text || !count_of(*text)) return;
    std::error_code ec;
    fs::remove(busy(), ec);
  }

  // The unfinished runs in a row of this build so far.
  int unfinished_runs() const {
    const auto text = core::read_regular_file(busy(), 64);
    const auto count = text ? count_of(*text) : std::nullopt;
    return count && count->build == *build_ ? count->runs : 0;
  }

  fs::path dir_;
  std::string name_;
  std::optional<std::string> build_;
  bool judged_ = false;
  bool stale_ = false;
};

// The icon a desktop entry names, found in the icon theme folders and
// converted to a PNG in the icon folder (by the decoder program, in a bounded
// process of its own), named like a bundle's after the entry's path and the
// image's modification time. The entry and the image are read only when they
// are regular files within their caps (a named pipe never blocks the call).
// A mark ("<name>.failed", ImageMarks) remembers an image that this decoder
// build judged and that gave no icon: larger than the cap, refused by the
// checks, or by a decoder (it refused the image, reached its limits or
// answered garbage), or left unfinished by decoders in kUnfinishedRuns runs
// in a row. Such an image is not tried again until it changes, or the
// decoder does. The mark is written only once that verdict is in: nothing is
// left in the icon folder while a conversion runs, so a program that ends
// meanwhile (a quit, a logout, a kill) keeps no later run from converting the
// image; nor does a conversion that judged nothing (an image that could not
// be read, no decoder free or able to start: see platform::IconRefusal).
std::optional<fs::path> entry_png(const fs::path& entry, const fs::path& icon_dir, const std::vector<fs::path>& folders,
                                  const fs::path& decoder, const platform::DecoderTurn& turn) {
  constexpr int side = 64;
  const auto text = core::read_regular_file(entry, platform::max_desktop_entry_bytes, core::FollowLinks::Yes);
  if (!text) return std::nullopt;
  const auto image = platform::desktop_entry_icon(*text, side, folders);
  if (!image) return std::nullopt;
  struct stat st {};
  if (::stat(image->c_str(), &st) != 0 || st.st_mtime < 0) return std::nullopt;
  const std::string name = fmt::format("{:016x}-{}", core::fnv1a_64(entry.string()), st.st_mtime);
  const fs::path png = icon_dir / (name + ".png");
  std::error_code ec;
  if (fs::exists(png, ec)) return png;
  const ImageMarks marks(icon_dir, name, decoder_build(decoder));
  if (marks.judged()) return std::nullopt;
  std::expected<std::string, platform::IconRefusal> converted = std::unexpected(platform::IconRefusal::refused);
  if (static_cast<std::uint64_t>(st.st_size) <= platform::max_icon_image_bytes) {
    const auto bytes = core::read_regular_file(*image, platform::max_icon_image_bytes, core::FollowLinks::Yes);
    converted = bytes ? platform::png_icon(*bytes, side, decoder, turn) : std::unexpected(platform::IconRefusal::busy);
  }
  if (!converted) {
    marks.no_icon(converted.error());
    return std::nullopt;
  }
  if (!core::write_file_replacing(png, icon_dir / (name + ".png.part"), *converted, core::Flush::No))
    return std::nullopt;
  marks.converted();
  return png;
}

std::optional<std::string> render(const fs::path& path, const fs::path& icon_dir, const IconTools& tools,
                                  const fs::path& home) {
  std::optional<std::string> bytes;
  std::string_view type;
  if (path.extension() == ".app" || path.extension() == ".desktop") {
    auto png = path.extension() == ".app"
                   ? bundle_png(path, icon_dir, tools)
                   : entry_png(path, icon_dir, tools.icon_folders ? *tools.icon_folders : platform::icon_folders(home),
                               tools.icon_decoder ? *tools.icon_decoder : platform::default_icon_decoder(),
                               decoder_turn(tools));
    if (!png) return std::nullopt;
    bytes = core::read_regular_file(*png, kConvertedLimit, core::FollowLinks::Yes);
    type = "image/png";
  } else {
    auto media = media_type(path);
    if (!media) return std::nullopt;
    bytes = core::read_regular_file(path, kImageLimit, core::FollowLinks::Yes);
    type = *media;
  }
  if (!bytes) return std::nullopt;
  return fmt::format("data:{};base64,{}", type, core::base64_encode(*bytes));
}

}  // namespace

Answer icons_get(Invocation& call) {
  auto paths = call.required("paths", [](const core::JsonValue& v) { return core::json_list(v, core::json_string); });
  if (!paths) return std::unexpected(paths.error());
  auto svc_ptr = call.svc();
  if (!svc_ptr) return std::unexpected(svc_ptr.error());
  service::ScanService& svc = **svc_ptr;
  const IconTools tools = call.hooks().icon_tools;
  auto icons = svc.items.with_locked([](const std::vector<scanner::ScanItem>& items) {
    std::unordered_set<std::string> out;
    for (const scanner::ScanItem& item : items) {
      if (item.icon) out.insert(*item.icon);
    }
    return out;
  });
  const fs::path icon_dir = svc.data_dir / "icons";
  core::JsonWriter out;
  out.begin_object();
  for (const std::string& path : *paths) {
    if (!icons.contains(path)) continue;
    auto cached = svc.icon_cache.with_locked([&](const auto& cache) -> std::optional<std::optional<std::string>> {
      auto it = cache.find(path);
      if (it == cache.end()) return std::nullopt;
      return it->second;
    });
    std::optional<std::string> url = cached ? *cached : render(path, icon_dir, tools, svc.home);
    if (!cached) svc.icon_cache.with_locked([&](auto& cache) { cache.emplace(path, url); });
    if (url) out.key(path).string(*url);
  }
  out.end_object();
  return std::move(out).text();
}

}  // namespace kestu::commands::bodies
