/*
 * Builds a repeatable list of made-up findings: projects generated from templates, then fixed rows
 * for the other engines. One random state, started from a constant seed, runs through the whole
 * project loop and through sample_activity_strip. Adding, removing or reordering a draw therefore
 * changes the days, strips and sizes of what comes after it. Nothing is read from the disk; the
 * paths are plain text.
 */
#include "service/sample_rows.h"

#include <fmt/format.h>

#include <string_view>

namespace kestu::service {

namespace {

using rules::Risk;
using scanner::Engine;
using scanner::ScanItem;
using scanner::ScanSubItem;

// Must not be zero: the shifts and exclusive-ors in xorshift_next turn zero into zero, and each
// draw would then be 0.
constexpr std::uint64_t kSampleSeed = 0x9E3779B97F4A7C15ull;

// The text fields here and in the other sample structs are views of string literals, which live as
// long as the program; the builders copy them into owned strings.
struct SamplePart {
  std::string_view name;
  Risk risk;
  std::string_view reason;
};

// Four names and two parts for one kind of project. Nine kinds with four names give 36 different
// projects, the number that sample_rows adds and compares against, so a change to either count
// must be carried over there.
struct ProjectTemplate {
  std::string_view kind;
  std::array<std::string_view, 4> names;
  std::array<SamplePart, 2> parts;
};

constexpr std::array<ProjectTemplate, 9> kProjectTemplates{{
    {"Node.js",
     {"storefront", "admin-panel", "landing", "chat-widget"},
     {{{"node_modules", Risk::Safe, "Installed packages: npm installs them again"},
       {".next", Risk::Safe, "Build cache: made again on the next build"}}}},
    {"Rust",
     {"ray-tracer", "cli-tools", "parser", "game-engine"},
     {{{"target", Risk::Safe, "Build output: cargo builds it again"},
       {"target/doc", Risk::Safe, "Generated documentation"}}}},
    {"Python",
     {"ml-notebooks", "scraper", "api-server", "data-pipeline"},
     {{{".venv", Risk::YourCall, "Virtual environment: made again from the requirements"},
       {"__pycache__", Risk::Safe, "Compiled bytecode"}}}},
    {"Swift",
     {"weather-app", "habit-tracker", "photo-editor", "podcast-player"},
     {{{".build", Risk::Safe, "Build output: made again on the next build"},
       {"DerivedData", Risk::Safe, "Build products of Xcode"}}}},
    {"Go",
     {"proxy", "scheduler", "metrics", "uploader"},
     {{{"bin", Risk::Safe, "Compiled programs"}, {"vendor", Risk::YourCall, "Vendored modules"}}}},
    {"Java",
     {"inventory", "billing", "search-service", "android-app"},
     {{{"build", Risk::Safe, "Build output: Gradle builds it again"},
       {".gradle", Risk::Safe, "Gradle's project cache"}}}},
    {"Flutter",
     {"shop-mobile", "fitness", "travel-guide", "recipes"},
     {{{"build", Risk::Safe, "Build output: flutter builds it again"}, {".dart_tool", Risk::Safe, "Dart tool cache"}}}},
    {"Ruby",
     {"blog", "crm", "status-page", "wiki"},
     {{{"vendor/bundle", Risk::YourCall, "Installed gems"}, {"tmp/cache", Risk::Safe, "Rails cache"}}}},
    {"C++",
     {"audio-plugin", "renderer", "emulator", "compiler"},
     {{{"build", Risk::Safe, "Build output: cmake builds it again"}, {".cache", Risk::Safe, "Language server index"}}}},
}};

struct FixedSample {
  std::string_view id;
  Engine engine;
  std::string_view name;
  std::string_view path;
  std::string_view stack;
  std::uint64_t bytes;
  Risk risk;
  std::string_view reason;
};

// Sizes are decimal, so 4'200'000'000 is 4.2 GB; several exceed what 32 bits can hold. The order
// here is the order in which sample_rows appends them.
constexpr std::array<FixedSample, 19> kFixedSamples{{
    {"cache:npm", Engine::caches, "npm cache", "~/.npm/_cacache", "npm", 4'200'000'000, Risk::Safe,
     "npm downloads them again when needed"},
    {"cache:yarn", Engine::caches, "Yarn cache", "~/.cache/yarn", "Yarn", 2'100'000'000, Risk::Safe,
     "Yarn downloads them again when needed"},
    {"cache:pip", Engine::caches, "pip cache", "~/.cache/pip", "pip", 1'300'000'000, Risk::Safe,
     "pip downloads them again when needed"},
    {"cache:cargo-registry", Engine::caches, "Cargo registry", "~/.cargo/registry", "Cargo", 3'400'000'000, Risk::Safe,
     "Cargo downloads them again when needed"},
    {"cache:gradle", Engine::caches, "Gradle caches", "~/.gradle/caches", "Gradle", 5'600'000'000, Risk::Safe,
     "Gradle downloads them again when needed"},
    {"cache:go-build", Engine::caches, "Go build cache", "~/.cache/go-build", "Go", 900'000'000, Risk::Safe,
     "Go builds them again when needed"},
    {"cache:huggingface", Engine::caches, "Hugging Face models", "~/.cache/huggingface", "Hugging Face", 12'000'000'000,
     Risk::YourCall, "Downloaded models: large to fetch again"},
    {"system:simulators", Engine::system, "Simulator devices", "~/Library/Developer/CoreSimulator/Devices", "Simulator",
     18'000'000'000, Risk::YourCall, "Devices of runtimes no longer installed"},
    {"system:sim-runtimes", Engine::system, "Simulator runtimes", "/Library/Developer/CoreSimulator/Volumes", "Xcode",
     22'000'000'000, Risk::YourCall, "Runtimes of older systems"},
    {"system:docker", Engine::system, "Container build cache", "~/Library/Containers/com.docker.docker", "Docker",
     9'500'000'000, Risk::YourCall, "Build cache the container tool makes again"},
    {"system:android-images", Engine::system, "Android system images", "~/Library/Android/sdk/system-images", "Android",
     7'800'000'000, Risk::YourCall, "Emulator images you can download again"},
    {"system:derived-data", Engine::system, "Xcode DerivedData", "~/Library/Developer/Xcode/DerivedData", "Xcode",
     6'300'000'000, Risk::Safe, "Build products Xcode makes again"},
    {"apps:app:com.example.designer", Engine::apps, "Designer", "/Applications/Designer.app", "App", 1'200'000'000,
     Risk::YourCall, "Not opened 8 months ago"},
    {"apps:app:com.example.video", Engine::apps, "Video Studio", "/Applications/Video Studio.app", "App", 3'900'000'000,
     Risk::YourCall, "Not opened 1 years ago"},
    {"apps:cache-slack", Engine::apps, "Slack caches", "~/Library/Application Support/Slack/Cache", "Slack",
     800'000'000, Risk::Safe, "The app makes them again"},
    {"apps:cache-other", Engine::apps, "Other app caches", "~/Library/Caches", "Caches", 2'600'000'000, Risk::Safe,
     "Caches of apps that make them again"},
    {"files:big-videos", Engine::files, "Videos over 500 MB", "~/Movies", "Video", 14'000'000'000, Risk::YourCall,
     "Not opened for 90 days or more"},
    {"files:big-disk-images", Engine::files, "Disk images over 500 MB", "~/Downloads", "ISO", 8'200'000'000,
     Risk::YourCall, "Not opened for 90 days or more"},
    {"files:big-archives", Engine::files, "Archives over 500 MB", "~/Downloads", "Archive", 2'700'000'000,
     Risk::YourCall, "Not opened for 90 days or more"},
}};

// Gives the finding a single part with its whole size, risk and reason, so that the parts add up
// to the row. The part's id is the row's path with "/sample" added, as in "~/.cache/pip/sample",
// while its path stays "~/.cache/pip".
ScanItem fixed_item(const FixedSample& sample) {
  ScanItem item;
  item.id = std::string(sample.id);
  item.engine = sample.engine;
  item.name = std::string(sample.name);
  item.path = std::string(sample.path);
  item.stacks = {std::string(sample.stack)};
  item.bytes = sample.bytes;
  item.risk = sample.risk;
  item.reasons = {std::string(sample.reason)};
  item.items.push_back(ScanSubItem{.id = fmt::format("{}/sample", sample.path),
                                   .path = std::string(sample.path),
                                   .bytes = sample.bytes,
                                   .risk = sample.risk,
                                   .reasons = {std::string(sample.reason)},
                                   .restore = std::nullopt});
  return item;
}

}  // namespace

// The value returned is also the new state, so one call feeds the next. From state 1 the three
// steps give 8,193, then 8,257, then 1,082,269,761.
std::uint64_t xorshift_next(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

std::array<std::uint8_t, 12> sample_activity_strip(std::uint64_t& state, std::uint32_t days) {
  std::array<std::uint8_t, 12> strip{};
  // Counts whole blocks of 30 days. For 95 days k is 3: strip[11] to strip[9] are 0, strip[8] is 2
  // and the eight older months are random. From 360 days on k is 12, which i never reaches, so the
  // strip stays all 0 and nothing is drawn.
  const std::uint32_t k = std::min<std::uint32_t>(days / 30, 12);
  for (std::uint32_t i = 0; i < 12; ++i) {
    std::uint8_t value = 0;
    if (i == k) {
      value = 2;
    } else if (i > k) {
      // The first draw leaves about 40 of 100 months at 0; the second splits the rest into about
      // 24 with 2 and 36 with 1. The second is taken only when the first passes, so the number of
      // draws varies with the values drawn.
      if (xorshift_next(state) % 100 < 60) value = xorshift_next(state) % 100 < 40 ? 2 : 1;
    }
    // i counts back from the latest month while the strip runs from oldest to newest, so i = 0
    // lands in strip[11].
    strip[11 - i] = value;
  }
  return strip;
}

std::vector<ScanItem> sample_rows(std::uint32_t rows) {
  std::vector<ScanItem> out;
  // Widened to 64 bits before the addition, so a row count near the 32-bit limit does not wrap.
  // With rows = 0 there are still 36 projects, and 55 findings in total.
  const std::uint64_t projects = std::uint64_t{rows} + 36;
  out.reserve(projects + kFixedSamples.size());
  std::uint64_t state = kSampleSeed;
  for (std::uint64_t i = 0; i < projects; ++i) {
    // The kind changes at each step and the name after a full round of kinds: i = 10 is Rust with
    // its second name, "cli-tools". From i = 36 the pairs repeat, so the number is added to keep
    // paths and ids apart: i = 36 becomes "storefront-36".
    const auto& tpl = kProjectTemplates[i % kProjectTemplates.size()];
    const std::string_view variant = tpl.names[(i / kProjectTemplates.size()) % tpl.names.size()];
    const std::string name = i < 36 ? std::string(variant) : fmt::format("{}-{}", variant, i);
    // The first draw picks the range, the second the day. About a quarter of the projects get 0 to
    // 28 days and the rest 31 to 419, so 29 and 30 do not occur and no project sits at the edge of
    // the days < 30 test below.
    const std::uint32_t days = xorshift_next(state) % 100 < 25
                                   ? static_cast<std::uint32_t>(xorshift_next(state) % 29)
                                   : static_cast<std::uint32_t>(xorshift_next(state) % 389 + 31);
    ScanItem item;
    item.path = fmt::format("~/Code/{}", name);
    item.id = item.path;
    item.engine = Engine::projects;
    item.name = name;
    item.stacks = {std::string(tpl.kind)};
    item.lastActiveDays = days;
    const auto strip = sample_activity_strip(state, days);
    item.activity.assign(strip.begin(), strip.end());
    item.reasons = {days < 30 ? fmt::format("Worked on {} days ago", days) : fmt::format("Idle {} days", days)};
    // A starting value for the std::min in the loop below, which leaves the row with the lowest
    // risk among its parts. The result rests on the order of the values in Risk.
    item.risk = Risk::Protected;
    for (const auto& part : tpl.parts) {
      // Whole decimal megabytes from 1 to 2,000: a remainder of 1,499 gives 1,500,000,000 bytes.
      // The draw comes after those of the activity strip.
      const std::uint64_t bytes = (xorshift_next(state) % 2000 + 1) * 1'000'000;
      // The id holds the full path and the path only the part's name:
      // "~/Code/storefront/node_modules" and "node_modules" for the first project.
      item.items.push_back(ScanSubItem{.id = fmt::format("{}/{}", item.path, part.name),
                                       .path = std::string(part.name),
                                       .bytes = bytes,
                                       .risk = part.risk,
                                       .reasons = {std::string(part.reason)},
                                       .restore = std::nullopt});
      item.bytes += bytes;
      item.risk = std::min(item.risk, part.risk);
    }
    out.push_back(std::move(item));
  }
  // These rows take no draws, so they are the same whatever the number of rows asked for.
  for (const auto& sample : kFixedSamples) out.push_back(fixed_item(sample));
  return out;
}

}  // namespace kestu::service
