// icons_get: small images of findings as data URLs. Only the `icon` paths of
// current findings are served; every answer is remembered for the run, and
// application bundle icons (and on Linux the icons desktop entries name) are
// converted once into the data folder's "icons".
#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// How a conversion takes its turn at the decoder with these tools. What a
// decoder says of limits the system could not give it goes to the trace, each
// line once per program (every decoder after it would say the same), at most
// a few lines in all.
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
            // The decoder's own words, with nothing a terminal would act on.
            if (!is_new) return;
            std::string shown = core::lossy_utf8(line);
            std::ranges::replace_if(
                shown, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
            core::tracef("icons: {}", shown);
          },
  };
}

// A mark beside a converted icon's name while it is made: what this process
// writes in it, so that a mark left by another run is told from its own.
std::string conversion_mark() { return std::to_string(::getpid()); }

// Removes a conversion mark that reads as this process's own (a regular file
// holding conversion_mark()); anything else at its place — another process's
// mark, a file that is missing, unreadable or put there instead — stays.
void remove_own_mark(const fs::path& mark) {
  const auto text = core::read_regular_file(mark, 64);
  std::error_code ec;
  if (text && *text == conversion_mark()) fs::remove(mark, ec);
}

// The icon a desktop entry names, found in the icon theme folders and
// converted to a PNG in the icon folder (by the decoder program, in a bounded
// process of its own), named like a bundle's after the entry's path and the
// image's modification time. The entry and the image are read only when they
// are regular files within their caps (a named pipe never blocks the call).
// A mark ("<name>.failed") remembers an image that was judged and gave no
// icon: the checks or a decoder refused it (a decoder that failed, was killed
// at its limits or answered garbage), or the program ended while a decoder
// was on it. Such an image is not tried again until it changes. The mark is
// written once a decoder's place is held, right before the decoder starts,
// and goes once the decoder answered, or when nothing judged the image (no
// decoder free within `turn`'s wait, none that could start or confine
// itself): a conversion that only waited leaves nothing that stops a later
// run.
std::optional<fs::path> entry_png(const fs::path& entry, const fs::path& icon_dir, const std::vector<fs::path>& folders,
                                  const fs::path& decoder, platform::DecoderTurn turn) {
  constexpr int side = 64;
  const auto text = core::read_regular_file(entry, platform::max_desktop_entry_bytes, core::FollowLinks::Yes);
  if (!text) return std::nullopt;
  const auto image = platform::desktop_entry_icon(*text, side, folders);
  if (!image) return std::nullopt;
  struct stat st {};
  if (::stat(image->c_str(), &st) != 0 || st.st_mtime < 0) return std::nullopt;
  const std::string name = fmt::format("{:016x}-{}", core::fnv1a_64(entry.string()), st.st_mtime);
  const fs::path png = icon_dir / (name + ".png");
  const fs::path mark = icon_dir / (name + ".failed");
  std::error_code ec;
  if (fs::exists(png, ec)) return png;
  // A mark of this process is a conversion another call is making now: this
  // call makes it as well (both write whole files, the same bytes).
  if (auto earlier = core::read_regular_file(mark, 64); earlier && *earlier != conversion_mark()) return std::nullopt;
  const auto write_mark = [&] {
    return core::write_file_replacing(mark, icon_dir / (name + ".failed.part"), conversion_mark(), core::Flush::No)
        .has_value();
  };
  const auto bytes = core::read_regular_file(*image, platform::max_icon_image_bytes, core::FollowLinks::Yes);
  // Without its mark no decoder starts: the program may end while it runs.
  turn.before_start = write_mark;
  const auto converted =
      bytes ? platform::png_icon(*bytes, side, decoder, turn) : std::unexpected(platform::IconRefusal::refused);
  if (!converted) {
    // A verdict is kept (written again should another call of this process
    // have removed the mark meanwhile); nothing judged leaves no mark.
    if (converted.error() == platform::IconRefusal::refused) {
      write_mark();
    } else {
      remove_own_mark(mark);
    }
    return std::nullopt;
  }
  const bool written =
      core::write_file_replacing(png, icon_dir / (name + ".png.part"), *converted, core::Flush::No).has_value();
  remove_own_mark(mark);
  if (!written) return std::nullopt;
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
