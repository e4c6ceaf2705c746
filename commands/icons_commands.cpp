// icons_get: small images of findings as data URLs. Only the `icon` paths of
// current findings are served; every answer is remembered for the run, and
// application bundle icons (and on Linux the icons desktop entries name) are
// converted once into the data folder's "icons".
#include <fmt/format.h>
#include <unicode/uchar.h>

#include <sys/stat.h>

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

// The icon a desktop entry names, found in the icon theme folders and
// converted to a PNG in the icon folder (by the decoder program, in a bounded
// process of its own), named like a bundle's after the entry's path and the
// image's modification time. The entry and the image are read only when they
// are regular files within their caps (a named pipe never blocks the call).
// A mark ("<name>.failed") remembers an image that was judged and gave no
// icon: larger than the cap, refused by the checks, or by a decoder (it
// refused the image, reached its limits or answered garbage). Such an image
// is not tried again until it changes. The mark is written only once that
// verdict is in: nothing is left in the icon folder while a conversion runs,
// so a program that ends meanwhile (a quit, a logout, a kill) keeps no later
// run from converting the image; nor does a conversion that judged nothing
// (an image that could not be read, no decoder free or able to start, one
// ended in a way that is not its answer: see platform::IconRefusal).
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
  const fs::path mark = icon_dir / (name + ".failed");
  std::error_code ec;
  if (fs::exists(png, ec)) return png;
  if (core::read_regular_file(mark, 64)) return std::nullopt;
  std::expected<std::string, platform::IconRefusal> converted = std::unexpected(platform::IconRefusal::refused);
  if (static_cast<std::uint64_t>(st.st_size) <= platform::max_icon_image_bytes) {
    const auto bytes = core::read_regular_file(*image, platform::max_icon_image_bytes, core::FollowLinks::Yes);
    converted = bytes ? platform::png_icon(*bytes, side, decoder, turn) : std::unexpected(platform::IconRefusal::busy);
  }
  if (!converted) {
    if (converted.error() == platform::IconRefusal::refused)
      (void)core::write_file_replacing(mark, icon_dir / (name + ".failed.part"), "1", core::Flush::No);
    return std::nullopt;
  }
  if (!core::write_file_replacing(png, icon_dir / (name + ".png.part"), *converted, core::Flush::No))
    return std::nullopt;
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
