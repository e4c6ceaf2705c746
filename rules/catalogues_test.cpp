// The four catalogues of caches, applications, system locations and organizer
// categories as the program ships them: counts, orders and the facts the other
// parts of the program rely on, read through the real accessors and through
// the readers on the compiled-in texts.
#include "rules/catalogue.h"

#include "rules/names.h"
#include "rules/organizer.h"
#include "rules/unicode.h"
#include "testing/word_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace kestu::rules {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using Texts = std::vector<std::string>;

// ---------------------------------------------------------------- helpers

// One record of a text as written, before the platform filter.
struct RawRecord {
  // Holds the value under whichever key raw_records was told to use: "id" for three of the texts,
  // "folder" for the organizer. A record without that key gets an empty string here.
  std::string id;
  // Stays empty when the record writes no platforms key. ids_for reads that as a record meant for
  // every system.
  Texts platforms;
  // The keys as written in the text. They let a test tell a value that was written out from one
  // the reader filled in by default, which the parsed rule can't show.
  std::set<std::string> keys;
};

// Parses the TOML text directly instead of going through the catalogue readers, so records of
// every system come back, in text order. Tests set this unfiltered view against what the readers
// keep. The organizer passes "folder" as id_key because its categories are told apart by folder
// name.
std::vector<RawRecord> raw_records(std::string_view file, std::string_view key, std::string_view id_key = "id") {
  const toml::table doc = toml::parse(catalogue_text(file));
  std::vector<RawRecord> out;
  // as_array() gives a null pointer when the key is missing or is not an array. A mistyped section
  // name therefore yields an empty result, which the callers that compare counts report as 0
  // records.
  const toml::array* records = doc[key].as_array();
  if (records == nullptr) return out;
  for (const auto& node : *records) {
    // The dereference relies on each element being a table, which holds for sections written as
    // repeated [[...]] headers.
    const toml::table& table = *node.as_table();
    RawRecord record;
    record.id = table[id_key].value_or(std::string{});
    // A missing platforms key leaves the list empty on purpose: that is how a record says it is
    // not tied to one system.
    if (const toml::array* platforms = table["platforms"].as_array())
      for (const auto& p : *platforms) record.platforms.push_back(p.value_or(std::string{}));
    // Collects the key names alone, whatever type their values have, so a key with an unexpected
    // value still counts as written.
    for (const auto& [k, v] : table) record.keys.insert(std::string(k.str()));
    out.push_back(std::move(record));
  }
  return out;
}

// Ids of the records whose platforms are exactly {platform} ("" for none).
Texts ids_for(const std::vector<RawRecord>& records, std::string_view platform) {
  // Keeps text order, so callers that compare with ElementsAre check the order of the records as
  // well as the set.
  Texts out;
  for (const auto& r : records) {
    // The comparison is on the whole list, not on membership. A record with platforms {"macos"}
    // matches "macos", while one that named both "macos" and "linux" would match neither word, nor
    // the empty one. The counts for "macos", "linux", "windows" and "" can therefore be added up
    // without counting a record twice.
    const bool match = platform.empty() ? r.platforms.empty() : (r.platforms == Texts{std::string(platform)});
    if (match) out.push_back(r.id);
  }
  return out;
}

// The records kept on macOS, the system the rows below describe.
const std::vector<AppRule>& mac_app_rules() {
  // The system word is passed explicitly, so the rows are the macOS ones whatever system the tests
  // are built on. The static is filled on the first call and shared by later tests, which get a
  // const reference. value() presupposes that the text reads without error.
  static const auto rules = read_app_rules(catalogue_text("apps.toml"), "macos").value();
  return rules;
}
const std::vector<CacheRule>& mac_cache_rules() {
  // Kept for the whole run like the application rules above, so references and iterators taken
  // from it by a test stay valid.
  static const auto rules = read_cache_rules(catalogue_text("caches.toml"), "macos").value();
  return rules;
}
const std::vector<SystemRule>& mac_system_rules() {
  // Holds one row per id, because rows naming another system are filtered out. EveryRowInTextOrder
  // needs the rows of all systems and so builds its own list instead.
  static const auto rules = read_system_rules(catalogue_text("system.toml"), "macos").value();
  return rules;
}
const std::vector<OrganizerCategory>& mac_organizer_categories() {
  // Unlike the other three kinds, categories are identified by folder, so ids_of and ids_where are
  // not used on this list.
  static const auto categories = read_organizer_categories(catalogue_text("organizer.toml"), "macos").value();
  return categories;
}

// Works for a record type with an id member. Order and duplicates are preserved, which the
// uniqueness tests need: they compare the length of this list with the size of a set built from
// it.
template <class T>
Texts ids_of(const std::vector<T>& records) {
  Texts out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

// Returns ids instead of records, so a failed expectation prints readable names. Since record
// order is kept, the ElementsAre lists in the tests also pin where the matching rows stand
// relative to each other.
template <class T, class Pred>
Texts ids_where(const std::vector<T>& records, Pred pred) {
  Texts out;
  for (const auto& r : records)
    if (pred(r)) out.push_back(r.id);
  return out;
}

// Keeps empty segments instead of skipping them: "a//b" gives "a", "", "b", and an empty path
// gives one empty segment. well_formed_pattern depends on this to notice doubled and trailing
// slashes. The result has at least one element, so callers may read index 0.
Texts split(std::string_view path) {
  Texts out;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    // On the last segment slash is npos, and slash - start is then a very large count. substr cuts
    // it down to the end of the text, so the last segment needs no case of its own.
    out.emplace_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return out;
    // After a trailing slash start equals the length of the path. substr still accepts that
    // position and gives an empty text, so "a/" splits into "a" and "".
    start = slash + 1;
  }
}

// A home-relative path pattern as the engines expand it: relative, no empty,
// "." or ".." segment, and a "*" only alone or at one end of a segment.
::testing::AssertionResult well_formed_pattern(std::string_view pattern) {
  // The emptiness test must come first, because front() may not be called on an empty view.
  if (pattern.empty() || pattern.front() == '/') return ::testing::AssertionFailure() << pattern << " is not relative";
  for (const auto& segment : split(pattern)) {
    if (segment.empty() || segment == "." || segment == "..")
      return ::testing::AssertionFailure() << pattern << " has segment '" << segment << "'";
    // Position of the first star. The checks below need no more than this and one further search
    // to decide whether the star stands at an end.
    const auto star = segment.find('*');
    if (star == std::string::npos || segment == "*") continue;
    // Refuses a second star, and a single one with text on both sides. "AndroidStudio*" has its
    // star at 13 and a length of 14, so star + 1 equals the size and it passes. "*.ipsw" passes
    // with its star at 0. "a*b" has the star at 1 with length 3 and fails, and "*a*" fails on its
    // second star.
    if (segment.find('*', star + 1) != std::string::npos || (star != 0 && star + 1 != segment.size()))
      return ::testing::AssertionFailure() << pattern << ": '*' inside segment '" << segment << "'";
  }
  return ::testing::AssertionSuccess();
}

// True when one pattern can name a folder that is, or lies inside, a folder
// the other names: segment by segment over the shorter one, literal segments
// equal, a "*" segment matching the other's literal, two "*" segments assumed
// to meet.
bool overlaps(std::string_view a, std::string_view b) {
  // Comparing segments instead of raw text keeps neighbours apart: ".cache/bazel" is a textual
  // prefix of ".cache/bazelisk", but the second segments differ, so the two do not overlap.
  const Texts sa = split(a), sb = split(b);
  // Stopping at the shorter path is what makes containment count. ".cache/pypoetry" against
  // ".cache/pypoetry/cache" compares two segments, finds both equal and reports an overlap,
  // because the first folder holds the second.
  for (size_t i = 0; i < std::min(sa.size(), sb.size()); ++i) {
    // Any star marks the whole segment as a pattern, so "kotlin-native-prebuilt-*" is matched by
    // name and "dependencies" is compared literally.
    const bool star_a = sa[i].find('*') != std::string::npos, star_b = sb[i].find('*') != std::string::npos;
    // Leans towards reporting an overlap: "a*" and "b*" can't meet, yet they pass here. For a
    // check that no folder is offered twice, a false alarm is the better mistake than a missed
    // pair.
    if (star_a && star_b) continue;
    // name_matches takes the pattern first and the literal name second, so the arguments swap
    // depending on which side has the star. Without a star on either side the segments must be
    // equal. One segment that can't meet settles the answer, since deeper segments can't bring the
    // paths together again.
    if (star_a ? !name_matches(sa[i], sb[i]) : star_b ? !name_matches(sb[i], sa[i]) : sa[i] != sb[i]) return false;
  }
  return true;
}

// ---------------------------------------------------------------- the rows as the catalogues must hold them

// The rows are constant data (string_views and word lists).
using Words = kestu::testing::WordList<20>;

// The rows are filled by position, so the order of these members is part of the table's format.
// Five neighbouring members share the type Words, which means two swapped lists would still
// compile. They would show up only as failures in KeptRowsAreExactlyTheMacRowsInOrder.
struct AppRow {
  std::string_view id, name, tool, app;
  Words also, safe, your_call, keep_newest, reasons;
};

// Carries no commands, dry runs or reasons. Those are checked by CommandRules and Reasons, so
// changing one of them in the text calls for an edit there and not in this table.
struct CacheRow {
  std::string_view id, name, tool;
  Words paths;
  Risk risk;
  CacheMethod method;
  // True stands for platforms of exactly {"macos"} and false for no platforms at all. The macOS
  // selection holds no other form, so a bool is enough to state the expected list.
  bool macos_only;
};

// Describes the rows of every system, not just macOS, so the same id may occur several times in
// the table and platforms has to be spelled out for each row.
struct SystemRow {
  std::string_view id, name, tool;
  // nullopt means the rule must come back with no engine set. Where it is set, the macOS rules
  // also carry a needs_root, which WhichRowsHaveWhat checks as a pair.
  std::optional<std::string_view> engine;
  SystemRuleKind kind;
  std::string_view path;
  // Set for the emulator snapshots alone, where the row names "snapshots" below each "*.avd" entry
  // of its path.
  std::optional<std::string_view> sub;
  Words pattern, skip;
  bool dirs_only, files_only;
  // Unsigned 32-bit, like the range the reader accepts: KindAndAgeWordsInTheRealText shows that -1
  // and 4294967296 are refused, while 0 reads normally.
  std::uint32_t min_age_days;
  bool keep_newest;
  // On the macOS rules this equals path whenever it is set, for example "Downloads" for both.
  std::optional<std::string_view> needs_root;
  Risk risk;
  Words reasons, platforms;
  // This member and the next have defaults, so most rows can end after platforms. Defaults can be
  // left out only from the end: a row that sets organized has to write any_case as well, which is
  // why the macOS and Windows installers rows contain an explicit false.
  bool any_case = false;
  // Folder name of an organizer category, "Installers" in every row that sets it.
  // OrganizedNamesAnOrganizerCategory checks that the category exists on the same system.
  std::optional<std::string_view> organized = std::nullopt;
};

// Has no platforms member because one table serves both systems. The macOS test compares every row
// in full, and the Linux test uses the same rows but replaces the extensions expected for
// Installers.
struct CategoryRow {
  std::string_view folder;
  Words names, extensions;
  bool by_month;
};

// clang-format off
// id, name, tool, app, also, safe, your_call, keep_newest, reasons
constexpr AppRow kAppRows[] = {
    {"chrome", "Google Chrome", "Chrome", "Google Chrome.app", {}, {"Library/Caches/Google/Chrome", "Library/Caches/Google/Chrome-headless", "Library/Application Support/Google/Chrome/*/GPUCache", "Library/Application Support/Google/Chrome/*/DawnCache", "Library/Application Support/Google/Chrome/*/DawnGraphiteCache", "Library/Application Support/Google/Chrome/*/DawnWebGPUCache", "Library/Application Support/Google/Chrome/GrShaderCache", "Library/Application Support/Google/Chrome/GraphiteDawnCache", "Library/Application Support/Google/Chrome/ShaderCache", "Library/Application Support/Google/Chrome/component_crx_cache"}, {"Library/Application Support/Google/Chrome/*/Service Worker/CacheStorage"}, {}, {"Browser cache", "History, passwords, cookies and extensions are kept"}},
    {"edge", "Microsoft Edge", "Edge", "Microsoft Edge.app", {}, {"Library/Caches/Microsoft Edge", "Library/Application Support/Microsoft Edge/*/GPUCache", "Library/Application Support/Microsoft Edge/*/DawnCache", "Library/Application Support/Microsoft Edge/GrShaderCache", "Library/Application Support/Microsoft Edge/ShaderCache"}, {"Library/Application Support/Microsoft Edge/*/Service Worker/CacheStorage"}, {}, {"Browser cache", "History, passwords, cookies and extensions are kept"}},
    {"brave", "Brave", "Brave", "Brave Browser.app", {}, {"Library/Caches/BraveSoftware/Brave-Browser", "Library/Application Support/BraveSoftware/Brave-Browser/*/GPUCache", "Library/Application Support/BraveSoftware/Brave-Browser/GrShaderCache", "Library/Application Support/BraveSoftware/Brave-Browser/ShaderCache"}, {"Library/Application Support/BraveSoftware/Brave-Browser/*/Service Worker/CacheStorage"}, {}, {"Browser cache", "History, passwords, cookies and extensions are kept"}},
    {"arc", "Arc", "Arc", "Arc.app", {}, {"Library/Caches/Arc", "Library/Application Support/Arc/User Data/*/GPUCache", "Library/Application Support/Arc/User Data/GrShaderCache", "Library/Application Support/Arc/User Data/ShaderCache"}, {"Library/Application Support/Arc/User Data/*/Service Worker/CacheStorage"}, {}, {"Browser cache", "History, passwords, cookies and extensions are kept"}},
    {"vivaldi", "Vivaldi", "Vivaldi", "Vivaldi.app", {}, {"Library/Caches/Vivaldi", "Library/Application Support/Vivaldi/*/GPUCache"}, {"Library/Application Support/Vivaldi/*/Service Worker/CacheStorage"}, {}, {"Browser cache", "History, passwords, cookies and extensions are kept"}},
    {"firefox", "Firefox", "Firefox", "Firefox.app", {}, {"Library/Caches/Firefox/Profiles/*/cache2"}, {}, {}, {"Browser cache", "Your profile is kept"}},
    {"vscode", "Visual Studio Code", "VS Code", "Visual Studio Code.app", {}, {"Library/Application Support/Code/Cache", "Library/Application Support/Code/Code Cache", "Library/Application Support/Code/GPUCache", "Library/Application Support/Code/DawnCache", "Library/Application Support/Code/CachedExtensionVSIXs", "Library/Application Support/Code/logs", "Library/Caches/com.microsoft.VSCode.ShipIt"}, {"Library/Application Support/Code/Service Worker/CacheStorage"}, {"Library/Application Support/Code/CachedData/*"}, {"Editor cache, logs and update downloads", "Settings, extensions and history are kept"}},
    {"cursor", "Cursor", "Cursor", "Cursor.app", {}, {"Library/Application Support/Cursor/Cache", "Library/Application Support/Cursor/Code Cache", "Library/Application Support/Cursor/GPUCache", "Library/Application Support/Cursor/DawnCache", "Library/Application Support/Cursor/CachedExtensionVSIXs", "Library/Application Support/Cursor/logs"}, {"Library/Application Support/Cursor/Service Worker/CacheStorage"}, {"Library/Application Support/Cursor/CachedData/*"}, {"Editor cache, logs and update downloads", "Settings, extensions and history are kept"}},
    {"windsurf", "Windsurf", "Windsurf", "Windsurf.app", {}, {"Library/Application Support/Windsurf/Cache", "Library/Application Support/Windsurf/Code Cache", "Library/Application Support/Windsurf/GPUCache", "Library/Application Support/Windsurf/CachedExtensionVSIXs", "Library/Application Support/Windsurf/logs"}, {}, {"Library/Application Support/Windsurf/CachedData/*"}, {"Editor cache and logs", "Settings, extensions and history are kept"}},
    {"slack", "Slack", "Slack", "Slack.app", {}, {"Library/Application Support/Slack/Cache", "Library/Application Support/Slack/Code Cache", "Library/Application Support/Slack/GPUCache", "Library/Application Support/Slack/logs"}, {"Library/Application Support/Slack/Service Worker/CacheStorage"}, {}, {"App cache and logs", "Messages stay on Slack's servers"}},
    {"discord", "Discord", "Discord", "Discord.app", {}, {"Library/Application Support/discord/Cache", "Library/Application Support/discord/Code Cache", "Library/Application Support/discord/GPUCache"}, {}, {}, {"App cache", "Messages stay on Discord's servers"}},
    {"teams", "Microsoft Teams (classic)", "Teams", "Microsoft Teams classic.app", {}, {"Library/Application Support/Microsoft/Teams/Cache", "Library/Application Support/Microsoft/Teams/Code Cache", "Library/Application Support/Microsoft/Teams/GPUCache"}, {"Library/Application Support/Microsoft/Teams/Service Worker/CacheStorage"}, {}, {"App cache", "Chats and files stay in Teams"}},
    {"notion", "Notion", "Notion", "Notion.app", {}, {"Library/Application Support/Notion/Cache", "Library/Application Support/Notion/Code Cache", "Library/Application Support/Notion/GPUCache", "Library/Application Support/Notion/Partitions/*/Cache", "Library/Application Support/Notion/Partitions/*/Code Cache", "Library/Application Support/Notion/Partitions/*/GPUCache"}, {"Library/Application Support/Notion/Partitions/*/Service Worker/CacheStorage"}, {}, {"App cache", "Your pages stay in Notion"}},
    {"postman", "Postman", "Postman", "Postman.app", {}, {"Library/Application Support/Postman/Cache", "Library/Application Support/Postman/Code Cache", "Library/Application Support/Postman/GPUCache", "Library/Application Support/Postman/logs", "Library/Application Support/Postman/Partitions/*/Cache", "Library/Application Support/Postman/Partitions/*/Code Cache", "Library/Application Support/Postman/Partitions/*/GPUCache"}, {"Library/Application Support/Postman/Partitions/*/Service Worker/CacheStorage"}, {}, {"App cache and logs", "Collections and environments are kept"}},
    {"figma", "Figma", "Figma", "Figma.app", {}, {"Library/Application Support/Figma/Cache", "Library/Application Support/Figma/Code Cache", "Library/Application Support/Figma/GPUCache", "Library/Application Support/Figma/DesktopProfile/*/Cache", "Library/Application Support/Figma/DesktopProfile/*/Code Cache", "Library/Application Support/Figma/DesktopProfile/*/GPUCache", "Library/Caches/com.figma.Desktop"}, {}, {}, {"App cache", "Your files stay in Figma"}},
    {"obsidian", "Obsidian", "Obsidian", "Obsidian.app", {}, {"Library/Application Support/obsidian/Cache", "Library/Application Support/obsidian/Code Cache", "Library/Application Support/obsidian/GPUCache"}, {}, {}, {"App cache", "Your vaults are separate folders and are kept"}},
    {"spotify", "Spotify", "Spotify", "Spotify.app", {}, {"Library/Caches/com.spotify.client/Data"}, {}, {}, {"Streaming cache", "Downloaded songs are kept"}},
    {"claude", "Claude", "Claude", "Claude.app", {}, {"Library/Application Support/Claude/Cache", "Library/Application Support/Claude/Code Cache", "Library/Application Support/Claude/GPUCache", "Library/Application Support/Claude/DawnCache", "Library/Caches/com.anthropic.claudefordesktop.ShipIt"}, {}, {}, {"App cache and update downloads", "Conversations and settings are kept"}},
    {"chatgpt", "ChatGPT", "ChatGPT", "ChatGPT.app", {}, {"Library/Caches/com.openai.chat"}, {}, {}, {"App cache", "Conversations stay in your account"}},
    {"zoom", "Zoom", "Zoom", "zoom.us.app", {}, {"Library/Caches/us.zoom.xos", "Library/Logs/zoom.us"}, {}, {}, {"App cache and logs", "Recordings are kept"}},
    {"vscodium", "VSCodium", "VSCodium", "VSCodium.app", {}, {"Library/Application Support/VSCodium/Cache", "Library/Application Support/VSCodium/Code Cache", "Library/Application Support/VSCodium/GPUCache", "Library/Application Support/VSCodium/DawnCache", "Library/Application Support/VSCodium/CachedExtensionVSIXs", "Library/Application Support/VSCodium/logs", "Library/Caches/com.vscodium.ShipIt"}, {"Library/Application Support/VSCodium/Service Worker/CacheStorage"}, {"Library/Application Support/VSCodium/CachedData/*"}, {"Editor cache, logs and update downloads", "Settings, extensions and history are kept"}},
    {"opencode", "OpenCode", "OpenCode", "OpenCode.app", {}, {"Library/Application Support/ai.opencode.desktop/Cache", "Library/Application Support/ai.opencode.desktop/Code Cache", "Library/Application Support/ai.opencode.desktop/GPUCache"}, {}, {}, {"App cache", "Sessions, drafts and sign-in are kept"}},
    {"signal", "Signal", "Signal", "Signal.app", {}, {"Library/Application Support/Signal/Cache", "Library/Application Support/Signal/Code Cache", "Library/Application Support/Signal/GPUCache"}, {}, {}, {"App cache", "Messages and attachments are kept"}},
    {"github-desktop", "GitHub Desktop", "GitHub", "GitHub Desktop.app", {}, {"Library/Application Support/GitHub Desktop/Cache", "Library/Application Support/GitHub Desktop/Code Cache", "Library/Application Support/GitHub Desktop/GPUCache", "Library/Application Support/GitHub Desktop/logs", "Library/Caches/com.github.GitHubClient.ShipIt"}, {}, {}, {"App cache, logs and update downloads", "Repositories and sign-in are kept"}},
    {"adobe-media-cache", "Adobe media cache", "Adobe", "Adobe Premiere Pro */Adobe Premiere Pro *.app", {"Adobe After Effects */Adobe After Effects *.app", "Adobe Media Encoder */Adobe Media Encoder *.app", "Adobe Audition */Adobe Audition *.app"}, {"Library/Application Support/Adobe/Common/Media Cache Files", "Library/Application Support/Adobe/Common/Media Cache", "Library/Application Support/Adobe/Common/Peak Files"}, {}, {}, {"Conformed audio, peak files and media indexes", "Premiere Pro and After Effects rebuild them when needed"}},
    {"aftereffects-disk-cache", "After Effects disk cache", "Adobe", "Adobe After Effects */Adobe After Effects *.app", {}, {"Library/Caches/Adobe/After Effects/*"}, {}, {}, {"Cached frames", "After Effects renders them again"}},
    {"adobe-logs", "Adobe logs", "Adobe", "Adobe Creative Cloud/Adobe Creative Cloud.app", {}, {"Library/Logs/Adobe", "Library/Logs/CreativeCloud", "Library/Logs/CSXS"}, {}, {}, {"Adobe and Creative Cloud logs"}},
    {"davinci-cacheclip", "DaVinci Resolve cache", "DaVinci", "DaVinci Resolve/DaVinci Resolve.app", {}, {}, {"Movies/CacheClip"}, {}, {"Render and optimized-media cache", "Resolve renders it again (takes time)"}},
};

// id, name, tool, paths, risk, method, named for macOS
constexpr CacheRow kCacheRows[] = {
    {"npm", "npm cache", "npm", {".npm/_cacache"}, Risk::Safe, CacheMethod::Move, false},
    {"npx", "npx packages", "npm", {".npm/_npx"}, Risk::Safe, CacheMethod::Move, false},
    {"npm-logs", "npm logs", "npm", {".npm/_logs"}, Risk::Safe, CacheMethod::Move, false},
    {"corepack", "Corepack package managers", "Node", {".cache/node/corepack"}, Risk::Safe, CacheMethod::Move, false},
    {"nvm-cache", "nvm downloads", "Node", {".nvm/.cache"}, Risk::Safe, CacheMethod::Move, false},
    {"pnpm-store", "pnpm store", "pnpm", {"Library/pnpm/store"}, Risk::YourCall, CacheMethod::Command, true},
    {"pnpm-metadata", "pnpm metadata cache", "pnpm", {"Library/Caches/pnpm"}, Risk::Safe, CacheMethod::Move, true},
    {"yarn", "Yarn cache", "yarn", {"Library/Caches/Yarn", ".yarn/berry/cache"}, Risk::Safe, CacheMethod::Move, true},
    {"bun", "Bun cache", "Bun", {".bun/install/cache"}, Risk::Safe, CacheMethod::Move, false},
    {"deno", "Deno cache", "Deno", {"Library/Caches/deno"}, Risk::Safe, CacheMethod::Move, true},
    {"node-gyp", "node-gyp headers", "npm", {"Library/Caches/node-gyp"}, Risk::Safe, CacheMethod::Move, true},
    {"electron", "Electron downloads", "Electron", {"Library/Caches/electron", "Library/Caches/electron-builder"}, Risk::Safe, CacheMethod::Move, true},
    {"cypress", "Cypress binaries", "Cypress", {"Library/Caches/Cypress"}, Risk::Safe, CacheMethod::Move, true},
    {"playwright", "Playwright browsers", "Playwright", {"Library/Caches/ms-playwright"}, Risk::YourCall, CacheMethod::Move, true},
    {"puppeteer", "Puppeteer browsers", "Puppeteer", {".cache/puppeteer"}, Risk::YourCall, CacheMethod::Move, false},
    {"selenium", "Selenium drivers and browsers", "Selenium", {".cache/selenium/chromedriver", ".cache/selenium/chrome", ".cache/selenium/geckodriver", ".cache/selenium/firefox", ".cache/selenium/msedgedriver"}, Risk::Safe, CacheMethod::Move, false},
    {"firebase-emulators", "Firebase emulators", "Firebase", {".cache/firebase/emulators"}, Risk::Safe, CacheMethod::Move, false},
    {"composer", "Composer cache", "Composer", {"Library/Caches/composer", ".composer/cache", ".cache/composer"}, Risk::Safe, CacheMethod::Move, false},
    {"herd-logs", "Laravel Herd logs", "Laravel", {"Library/Application Support/Herd/Log"}, Risk::YourCall, CacheMethod::Move, true},
    {"homebrew", "Homebrew downloads and old versions", "Homebrew", {"Library/Caches/Homebrew"}, Risk::YourCall, CacheMethod::Command, true},
    {"pip", "pip cache", "pip", {"Library/Caches/pip"}, Risk::Safe, CacheMethod::Move, true},
    {"uv", "uv cache", "uv", {".cache/uv"}, Risk::Safe, CacheMethod::Move, false},
    {"poetry-cache", "Poetry cache", "Poetry", {"Library/Caches/pypoetry/cache", "Library/Caches/pypoetry/artifacts"}, Risk::Safe, CacheMethod::Move, true},
    {"poetry-venvs", "Poetry virtual environments", "Poetry", {"Library/Caches/pypoetry/virtualenvs"}, Risk::YourCall, CacheMethod::Move, true},
    {"pipenv-venvs", "Pipenv virtual environments", "Python", {".local/share/virtualenvs"}, Risk::YourCall, CacheMethod::Move, false},
    {"conda", "Conda package cache", "Python", {"miniconda3/pkgs", "anaconda3/pkgs", "miniforge3/pkgs", "mambaforge/pkgs"}, Risk::YourCall, CacheMethod::Command, false},
    {"huggingface", "Hugging Face models", "Python", {".cache/huggingface/hub", ".cache/huggingface/datasets", ".cache/huggingface/assets", ".cache/huggingface/xet"}, Risk::YourCall, CacheMethod::Move, false},
    {"torch-hub", "PyTorch Hub models", "Python", {".cache/torch/hub"}, Risk::YourCall, CacheMethod::Move, false},
    {"whisper", "Whisper models", "Python", {".cache/whisper"}, Risk::YourCall, CacheMethod::Move, false},
    {"pre-commit", "pre-commit hooks", "pre-commit", {".cache/pre-commit"}, Risk::Safe, CacheMethod::Move, false},
    {"cargo-registry", "Cargo registry", "Cargo", {".cargo/registry/cache", ".cargo/registry/src", ".cargo/registry/index"}, Risk::Safe, CacheMethod::Move, false},
    {"cargo-git", "Cargo git checkouts", "Cargo", {".cargo/git/db", ".cargo/git/checkouts"}, Risk::Safe, CacheMethod::Move, false},
    {"sccache", "sccache", "Rust", {"Library/Caches/Mozilla.sccache"}, Risk::Safe, CacheMethod::Move, true},
    {"go-build", "Go build cache", "Go", {"Library/Caches/go-build"}, Risk::Safe, CacheMethod::Move, true},
    {"go-mod", "Go module cache", "Go", {"go/pkg/mod"}, Risk::Safe, CacheMethod::Move, false},
    {"gradle-caches", "Gradle caches", "Gradle", {".gradle/caches"}, Risk::Safe, CacheMethod::Move, false},
    {"gradle-wrapper", "Gradle versions", "Gradle", {".gradle/wrapper/dists"}, Risk::YourCall, CacheMethod::Move, false},
    {"gradle-daemon", "Gradle daemon logs", "Gradle", {".gradle/daemon"}, Risk::Safe, CacheMethod::Move, false},
    {"maven", "Maven repository", "Maven", {".m2/repository"}, Risk::YourCall, CacheMethod::Move, false},
    {"kotlin-daemon", "Kotlin daemon", "Gradle", {"Library/Application Support/kotlin/daemon"}, Risk::Safe, CacheMethod::Move, true},
    {"gradle-jdks", "Gradle toolchain JDKs", "Gradle", {".gradle/jdks"}, Risk::YourCall, CacheMethod::Move, false},
    {"konan", "Kotlin/Native compilers", "Kotlin", {".konan/kotlin-native-prebuilt-*", ".konan/dependencies", ".konan/cache"}, Risk::YourCall, CacheMethod::Move, false},
    {"maven-wrapper", "Maven versions", "Maven", {".m2/wrapper/dists"}, Risk::YourCall, CacheMethod::Move, false},
    {"coursier", "Coursier and Ivy caches", "sbt", {"Library/Caches/Coursier", ".ivy2/cache"}, Risk::Safe, CacheMethod::Move, true},
    {"derived-data", "Xcode DerivedData", "Xcode", {"Library/Developer/Xcode/DerivedData"}, Risk::Safe, CacheMethod::Move, true},
    {"cocoapods", "CocoaPods cache", "CocoaPods", {"Library/Caches/CocoaPods", ".cocoapods/repos"}, Risk::Safe, CacheMethod::Move, false},
    {"carthage", "Carthage cache", "Xcode", {"Library/Caches/org.carthage.CarthageKit"}, Risk::Safe, CacheMethod::Move, true},
    {"swiftpm", "SwiftPM cache", "SwiftPM", {"Library/Caches/org.swift.swiftpm"}, Risk::Safe, CacheMethod::Move, true},
    {"nuget", "NuGet packages", ".NET", {".nuget/packages"}, Risk::Safe, CacheMethod::Move, false},
    {"pub", "Dart / Flutter pub cache", "Dart", {".pub-cache/hosted", ".pub-cache/git"}, Risk::YourCall, CacheMethod::Move, false},
    {"hex", "Hex packages", "Elixir", {".hex/packages"}, Risk::Safe, CacheMethod::Move, false},
    {"cabal", "Cabal packages", "Haskell", {".cabal/packages", ".cache/cabal/packages"}, Risk::Safe, CacheMethod::Move, false},
    {"bazel", "Bazel cache", "Bazel", {".cache/bazel", "Library/Caches/bazel"}, Risk::Safe, CacheMethod::Move, false},
    {"terraform", "Terraform plugin cache", "Terraform", {".terraform.d/plugin-cache"}, Risk::Safe, CacheMethod::Move, false},
    {"ollama", "Ollama models", "Ollama", {".ollama/models"}, Risk::YourCall, CacheMethod::Move, false},
    {"lmstudio", "LM Studio models", "LM Studio", {".lmstudio/models", ".cache/lm-studio/models"}, Risk::YourCall, CacheMethod::Move, false},
    {"bundler", "Bundler cache", "Ruby", {".bundle/cache"}, Risk::Safe, CacheMethod::Move, false},
    {"stack-programs", "Stack compilers", "Haskell", {".stack/programs"}, Risk::YourCall, CacheMethod::Move, false},
    {"ccache", "ccache", "C/C++", {"Library/Caches/ccache"}, Risk::Safe, CacheMethod::Move, true},
    {"zig", "Zig global cache", "Zig", {".cache/zig"}, Risk::Safe, CacheMethod::Move, false},
    {"vcpkg", "vcpkg binary cache", "C/C++", {".cache/vcpkg/archives"}, Risk::YourCall, CacheMethod::Move, false},
    {"conan", "Conan packages", "C/C++", {".conan2/p"}, Risk::YourCall, CacheMethod::Move, false},
    {"bazelisk", "Bazelisk downloads", "Bazel", {"Library/Caches/bazelisk"}, Risk::Safe, CacheMethod::Move, true},
    {"pants", "Pants caches", "Pants", {".cache/pants/lmdb_store", ".cache/pants/named_caches"}, Risk::Safe, CacheMethod::Move, false},
    {"dart-analysis", "Dart analysis cache", "Dart", {".dartServer/.analysis-driver"}, Risk::Safe, CacheMethod::Move, false},
    {"kubectl", "kubectl cache", "Kubernetes", {".kube/cache"}, Risk::Safe, CacheMethod::Move, false},
    {"helm", "Helm cache", "Kubernetes", {"Library/Caches/helm"}, Risk::Safe, CacheMethod::Move, true},
    {"minikube", "minikube downloads", "Kubernetes", {".minikube/cache"}, Risk::Safe, CacheMethod::Move, false},
    {"pulumi-plugins", "Pulumi plugins", "Pulumi", {".pulumi/plugins"}, Risk::Safe, CacheMethod::Move, false},
    {"vagrant-boxes", "Vagrant boxes", "Vagrant", {".vagrant.d/boxes"}, Risk::YourCall, CacheMethod::Move, false},
    {"unity-upm", "Unity package cache", "Unity", {"Library/Caches/Unity/upm"}, Risk::Safe, CacheMethod::Move, true},
    {"godot", "Godot editor cache", "Godot", {"Library/Caches/Godot"}, Risk::Safe, CacheMethod::Move, true},
    {"r-cache", "R package caches", "R", {"Library/Caches/org.R-project.R"}, Risk::YourCall, CacheMethod::Move, true},
    {"arduino-staging", "Arduino downloads", "Arduino", {"Library/Arduino15/staging"}, Risk::Safe, CacheMethod::Move, true},
};

// Follows the order of the text: first the 22 rows kept on macOS, then five for Windows and four
// for Linux, 31 in all. The position matters, because EveryRowInTextOrder compares row i with the
// i-th record and another test expects user-logs at index 18. A record added to the text needs its
// row at the same place here.
constexpr SystemRow kSystemRows[] = {
    {"coresim-caches", "Simulator caches", "Xcode", std::nullopt, SystemRuleKind::Dir, "Library/Developer/CoreSimulator/Caches", std::nullopt, {}, {}, false, false, 0, false, std::nullopt, Risk::Safe, {"Simulator dyld and image caches", "Rebuilt when a simulator boots"}, {"macos"}},
    {"xcode-previews", "SwiftUI previews", "Xcode", std::nullopt, SystemRuleKind::Dir, "Library/Developer/Xcode/UserData/Previews", std::nullopt, {}, {}, false, false, 0, false, std::nullopt, Risk::Safe, {"Preview simulators and builds", "Recreated when you open a preview"}, {"macos"}},
    {"device-support-ios", "iOS device support", "Xcode", std::nullopt, SystemRuleKind::Children, "Library/Developer/Xcode/iOS DeviceSupport", std::nullopt, {}, {}, true, false, 0, true, std::nullopt, Risk::Safe, {"Debug symbols copied from an iPhone", "Copied again when a device on that version connects"}, {"macos"}},
    {"device-support-watchos", "watchOS device support", "Xcode", std::nullopt, SystemRuleKind::Children, "Library/Developer/Xcode/watchOS DeviceSupport", std::nullopt, {}, {}, true, false, 0, true, std::nullopt, Risk::Safe, {"Debug symbols copied from a watch", "Copied again when a device on that version connects"}, {"macos"}},
    {"device-support-tvos", "tvOS device support", "Xcode", std::nullopt, SystemRuleKind::Children, "Library/Developer/Xcode/tvOS DeviceSupport", std::nullopt, {}, {}, true, false, 0, true, std::nullopt, Risk::Safe, {"Debug symbols copied from an Apple TV", "Copied again when a device on that version connects"}, {"macos"}},
    {"device-support-visionos", "visionOS device support", "Xcode", std::nullopt, SystemRuleKind::Children, "Library/Developer/Xcode/visionOS DeviceSupport", std::nullopt, {}, {}, true, false, 0, true, std::nullopt, Risk::Safe, {"Debug symbols copied from a Vision Pro", "Copied again when a device on that version connects"}, {"macos"}},
    {"xcode-archives", "Xcode archives", "Xcode", std::nullopt, SystemRuleKind::Children, "Library/Developer/Xcode/Archives", std::nullopt, {}, {}, true, false, 0, false, std::nullopt, Risk::Careful, {"Builds you archived for release", "Needed to read crash reports of builds you shipped"}, {"macos"}},
    {"ios-updates", "iPhone and iPad software updates", "Xcode", std::nullopt, SystemRuleKind::Children, "Library/iTunes/iPhone Software Updates", std::nullopt, {"*.ipsw"}, {}, false, true, 0, false, std::nullopt, Risk::Safe, {"Downloaded iOS restore images", "Downloaded again when a device needs one"}, {"macos"}},
    {"android-snapshots", "Emulator snapshots", "Android", std::nullopt, SystemRuleKind::Children, ".android/avd", "snapshots", {"*.avd"}, {}, false, false, 0, false, std::nullopt, Risk::Safe, {"Saved emulator states", "The emulator cold-boots next time"}, {}},
    {"android-studio-old-caches", "Old Android Studio caches", "Android", std::nullopt, SystemRuleKind::Children, "Library/Caches/Google", std::nullopt, {"AndroidStudio*"}, {}, true, false, 0, true, std::nullopt, Risk::Safe, {"Caches of Android Studio versions you replaced", "The current version's cache is kept"}, {"macos"}},
    {"android-sources", "Old Android SDK sources", "Android", std::nullopt, SystemRuleKind::Children, "Library/Android/sdk/sources", std::nullopt, {"android-*"}, {}, true, false, 0, true, std::nullopt, Risk::YourCall, {"Android source code for stepping through an older API level", "SDK Manager downloads it again"}, {"macos"}},
    {"nvm-versions", "Node versions (nvm)", "Node", std::nullopt, SystemRuleKind::Children, ".nvm/versions/node", std::nullopt, {}, {}, true, false, 0, true, std::nullopt, Risk::YourCall, {"Node versions installed with nvm", "nvm install brings one back"}, {}},
    {"volta-node", "Node versions (Volta)", "Node", std::nullopt, SystemRuleKind::Children, ".volta/tools/image/node", std::nullopt, {}, {}, true, false, 0, true, std::nullopt, Risk::YourCall, {"Node versions installed with Volta", "Volta downloads one again when a project asks"}, {}},
    {"pyenv-versions", "Python versions (pyenv)", "Python", std::nullopt, SystemRuleKind::Children, ".pyenv/versions", std::nullopt, {}, {}, true, false, 0, true, std::nullopt, Risk::YourCall, {"Python versions installed with pyenv", "pyenv install brings one back"}, {}},
    {"uv-python", "Python versions (uv)", "uv", std::nullopt, SystemRuleKind::Children, ".local/share/uv/python", std::nullopt, {}, {}, true, false, 0, true, std::nullopt, Risk::YourCall, {"Python versions installed by uv", "uv downloads one again when a project asks"}, {}},
    {"parallels", "Parallels virtual machines", "VM", std::nullopt, SystemRuleKind::Children, "Parallels", std::nullopt, {"*.pvm"}, {}, false, false, 0, false, std::nullopt, Risk::Careful, {"A whole computer with your files inside", "Never pre-selected"}, {"macos"}},
    {"vmware", "VMware Fusion virtual machines", "VM", std::nullopt, SystemRuleKind::Children, "Virtual Machines.localized", std::nullopt, {"*.vmwarevm"}, {}, false, false, 0, false, std::nullopt, Risk::Careful, {"A whole computer with your files inside", "Never pre-selected"}, {"macos"}},
    {"virtualbox", "VirtualBox virtual machines", "VM", std::nullopt, SystemRuleKind::Children, "VirtualBox VMs", std::nullopt, {}, {}, true, false, 0, false, std::nullopt, Risk::Careful, {"A whole computer with your files inside", "Never pre-selected"}, {}},
    {"user-logs", "Old logs", "macOS", std::nullopt, SystemRuleKind::Children, "Library/Logs", std::nullopt, {}, {"DiagnosticReports"}, false, false, 7, false, std::nullopt, Risk::Safe, {"Log files apps wrote", "Not changed for a week"}, {"macos"}},
    {"crash-reports", "Old crash reports", "macOS", std::nullopt, SystemRuleKind::Children, "Library/Logs/DiagnosticReports", std::nullopt, {}, {}, false, true, 30, false, std::nullopt, Risk::Safe, {"Crash reports older than a month", "Already sent to Apple if you agreed"}, {"macos"}},
    {"installers-downloads", "Installers in Downloads", "Installer", "files", SystemRuleKind::Children, "Downloads", std::nullopt, {"*.dmg", "*.pkg", "*.mpkg", "*.xip", "*.ipsw", "*.iso"}, {}, false, true, 7, false, "Downloads", Risk::YourCall, {"Installer or disk image", "Only you know if you still need it"}, {"macos"}, false, "Installers"},
    {"installers-desktop", "Installers on the Desktop", "Installer", "files", SystemRuleKind::Children, "Desktop", std::nullopt, {"*.dmg", "*.pkg", "*.mpkg", "*.xip", "*.ipsw", "*.iso"}, {}, false, true, 7, false, "Desktop", Risk::YourCall, {"Installer or disk image", "Only you know if you still need it"}, {"macos"}, false, "Installers"},
    {"android-snapshots", "Emulator snapshots", "Android", std::nullopt, SystemRuleKind::Children, ".android/avd", "snapshots", {"*.avd"}, {}, false, false, 0, false, std::nullopt, Risk::Safe, {"Saved emulator states", "The emulator cold-boots next time"}, {"windows"}},
    {"pyenv-versions", "Python versions (pyenv-win)", "Python", std::nullopt, SystemRuleKind::Children, ".pyenv/pyenv-win/versions", std::nullopt, {}, {}, true, false, 0, true, std::nullopt, Risk::YourCall, {"Python versions installed with pyenv-win", "pyenv install brings one back"}, {"windows"}},
    {"crash-reports", "Old crash dumps", "Windows", std::nullopt, SystemRuleKind::Children, "AppData/Local/CrashDumps", std::nullopt, {}, {}, false, true, 30, false, std::nullopt, Risk::Safe, {"Memory dumps Windows kept of programs that crashed", "Older than a month"}, {"windows"}},
    {"installers-downloads", "Installers in Downloads", "Installer", "files", SystemRuleKind::Children, "Downloads", std::nullopt, {"*.exe", "*.msi", "*.msix", "*.msixbundle", "*.appx", "*.appxbundle", "*.iso"}, {}, false, true, 7, false, "Downloads", Risk::YourCall, {"Installer or disk image", "Only you know if you still need it"}, {"windows"}, false, "Installers"},
    {"installers-desktop", "Installers on the Desktop", "Installer", "files", SystemRuleKind::Children, "Desktop", std::nullopt, {"*.exe", "*.msi", "*.msix", "*.msixbundle", "*.appx", "*.appxbundle", "*.iso"}, {}, false, true, 7, false, "Desktop", Risk::YourCall, {"Installer or disk image", "Only you know if you still need it"}, {"windows"}, false, "Installers"},
    {"android-studio-old-caches", "Old Android Studio caches", "Android", std::nullopt, SystemRuleKind::Children, ".cache/Google", std::nullopt, {"AndroidStudio*"}, {}, true, false, 0, true, std::nullopt, Risk::Safe, {"Caches of Android Studio versions you replaced", "The current version's cache is kept"}, {"linux"}},
    {"android-sources", "Old Android SDK sources", "Android", std::nullopt, SystemRuleKind::Children, "Android/Sdk/sources", std::nullopt, {"android-*"}, {}, true, false, 0, true, std::nullopt, Risk::YourCall, {"Android source code for stepping through an older API level", "SDK Manager downloads it again"}, {"linux"}},
    {"installers-downloads", "Installers in Downloads", "Installer", "files", SystemRuleKind::Children, "Downloads", std::nullopt, {"*.dmg", "*.pkg", "*.mpkg", "*.xip", "*.exe", "*.msi", "*.deb", "*.rpm", "*.appimage", "*.flatpakref", "*.flatpak", "*.snap", "*.run", "*.iso"}, {}, false, true, 7, false, "Downloads", Risk::YourCall, {"Installer or disk image", "Only you know if you still need it"}, {"linux"}, true, "Installers"},
    {"installers-desktop", "Installers on the Desktop", "Installer", "files", SystemRuleKind::Children, "Desktop", std::nullopt, {"*.dmg", "*.pkg", "*.mpkg", "*.xip", "*.exe", "*.msi", "*.deb", "*.rpm", "*.appimage", "*.flatpakref", "*.flatpak", "*.snap", "*.run", "*.iso"}, {}, false, true, 7, false, "Desktop", Risk::YourCall, {"Installer or disk image", "Only you know if you still need it"}, {"linux"}, true, "Installers"},
};

// The order is checked as well as the contents, so a category moved in the text must move here
// too. The extensions add up to 82, a total that
// OnlyScreenshotsByNameAndByMonthAndNoExtensionTwice states on its own and that has to change
// along with these lists.
constexpr CategoryRow kCategoryRows[] = {
    {"Screenshots", {"Screenshot *", "Screen Shot *", "Screen Recording *", "CleanShot *", "Shottr *"}, {}, true},
    {"Images", {}, {"png", "jpg", "jpeg", "gif", "webp", "heic", "heif", "svg", "tiff", "tif", "bmp", "avif"}, false},
    {"Documents", {}, {"pdf", "doc", "docx", "pages", "txt", "rtf", "md", "odt"}, false},
    {"Spreadsheets", {}, {"xls", "xlsx", "numbers", "csv", "tsv", "ods"}, false},
    {"Presentations", {}, {"ppt", "pptx", "key", "odp"}, false},
    {"Design", {}, {"fig", "sketch", "psd", "ai", "xd", "afdesign", "afphoto"}, false},
    {"Videos", {}, {"mp4", "mov", "mkv", "avi", "webm", "m4v"}, false},
    {"Audio", {}, {"mp3", "wav", "m4a", "aac", "flac", "ogg"}, false},
    {"Archives", {}, {"zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "xz"}, false},
    {"Installers", {}, {"dmg", "pkg", "mpkg", "xip", "exe", "msi"}, false},
    {"Code", {}, {"js", "ts", "jsx", "tsx", "py", "php", "rb", "go", "rs", "java", "kt", "swift", "sql", "json", "yaml", "yml", "sh", "html", "css"}, false},
};
// clang-format on

// ---------------------------------------------------------------- all four texts

TEST(CatalogueTexts, EachOfTheFourReadsWithoutError) {
  // No system word is passed here, so the readers use the default of this build. That is what
  // makes the later comparison with the accessors meaningful on any system.
  auto apps = read_app_rules(catalogue_text("apps.toml"));
  // An assertion rather than an expectation, because the results are dereferenced below. The
  // reader's own message is printed when a text doesn't read.
  ASSERT_TRUE(apps.has_value()) << apps.error();
  auto caches = read_cache_rules(catalogue_text("caches.toml"));
  ASSERT_TRUE(caches.has_value()) << caches.error();
  auto system = read_system_rules(catalogue_text("system.toml"));
  ASSERT_TRUE(system.has_value()) << system.error();
  auto categories = read_organizer_categories(catalogue_text("organizer.toml"));
  ASSERT_TRUE(categories.has_value()) << categories.error();
  // The accessors hold what the readers give for this build's platform word.
  EXPECT_EQ(ids_of(*apps), ids_of(app_rules()));
  // Comparing id lists covers order and selection. The remaining fields are compared in the tests
  // of each catalogue.
  EXPECT_EQ(ids_of(*caches), ids_of(cache_rules()));
  EXPECT_EQ(ids_of(*system), ids_of(system_rules()));
  // Compares sizes alone, since categories have no id for ids_of to collect.
  EXPECT_EQ(categories->size(), organizer_categories().size());
}

// Counts the records in two separate ways, so a record lost by a reader and a record wrongly let
// through by the filter both show. Adding or removing a record in a text means updating these
// numbers.
TEST(CatalogueTexts, RecordsInTheTextAndKeptAfterThePlatformFilter) {
  struct Case {
    // key is the section name inside the text, which differs from the file name: "item" for
    // system.toml and "category" for organizer.toml.
    std::string_view file, key, id_key;
    // in_text counts all systems' records, kept those that remain on macOS. For the caches 106 is
    // made of 27 for macOS, 47 for every system, 12 for Windows and 20 for Linux, and 27 + 47
    // gives the 74 kept.
    size_t in_text, kept;
  };
  const Case cases[] = {{"apps.toml", "app", "id", 42, 28},
                        {"caches.toml", "cache", "id", 106, 74},
                        {"system.toml", "item", "id", 31, 22},
                        {"organizer.toml", "category", "folder", 12, 11}};
  // These sizes come from the real readers, while the loop below works out the same figure from
  // the raw records.
  const std::map<std::string_view, size_t> kept = {{"apps.toml", mac_app_rules().size()},
                                                   {"caches.toml", mac_cache_rules().size()},
                                                   {"system.toml", mac_system_rules().size()},
                                                   {"organizer.toml", mac_organizer_categories().size()}};
  for (const auto& c : cases) {
    const auto raw = raw_records(c.file, c.key, c.id_key);
    EXPECT_EQ(raw.size(), c.in_text) << c.file;
    // at() would throw for a file missing from the map, so a case added without its size can't
    // slip by as 0.
    EXPECT_EQ(kept.at(c.file), c.kept) << c.file;
    size_t passing = 0;
    // Applies the platform filter itself to the raw platforms. If this count is right but the
    // reader's is not, the reader dropped or added a record for some other reason.
    for (const auto& r : raw) passing += for_this_platform(r.platforms, "macos") ? 1 : 0;
    EXPECT_EQ(passing, c.kept) << c.file;
  }
}

// Ids are unique within one catalogue on one system, and each of the three lists is tested by
// itself. The same id in two different catalogues would pass.
TEST(CatalogueTexts, KeptIdsAreUnique) {
  for (const Texts& ids : {ids_of(mac_app_rules()), ids_of(mac_cache_rules()), ids_of(mac_system_rules())}) {
    // A set drops repeats, so a duplicate id makes it smaller than the list: ids {a, b, a} give a
    // set of 2 against a list of 3.
    const std::set<std::string> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), ids.size());
  }
}

// Requires an id written for Windows or Linux to exist among the macOS records too, so an id
// stands for the same subject everywhere. "crash-reports", for instance, has a Windows row with
// its own path. A record whose id is new and exists on another system alone fails this test.
TEST(CatalogueTexts, RecordsForOtherSystemsRepeatKeptIds) {
  const std::tuple<std::string_view, std::string_view, std::string_view> texts[] = {
      {"apps.toml", "app", "id"},
      {"caches.toml", "cache", "id"},
      {"system.toml", "item", "id"},
      {"organizer.toml", "category", "folder"}};
  for (const auto& [file, key, id_key] : texts) {
    // An id may land in both sets, and for the other systems' records it is expected to. The loop
    // at the end checks that other is a subset of kept.
    std::set<std::string> kept, other;
    for (const auto& r : raw_records(file, key, id_key))
      (for_this_platform(r.platforms, "macos") ? kept : other).insert(r.id);
    for (const auto& id : other) EXPECT_TRUE(kept.contains(id)) << file << ": " << id;
  }
}

// The same texts on Linux: the records for every system and the Linux ones.
TEST(CatalogueTexts, RecordsKeptOnLinux) {
  // Each text is read with the word "linux", so the counts below do not depend on the build.
  auto apps = read_app_rules(catalogue_text("apps.toml"), "linux");
  auto caches = read_cache_rules(catalogue_text("caches.toml"), "linux");
  auto system = read_system_rules(catalogue_text("system.toml"), "linux");
  auto categories = read_organizer_categories(catalogue_text("organizer.toml"), "linux");
  // All four must have read before any of them is dereferenced.
  ASSERT_TRUE(apps && caches && system && categories);
  // The application records each name one system, so the Linux count is just the 14 records
  // written for Linux.
  EXPECT_EQ(apps->size(), 14u);
  // 47 records for every system and 20 for Linux.
  EXPECT_EQ(caches->size(), 67u);
  // Six rows without platforms and four for Linux.
  EXPECT_EQ(system->size(), 10u);
  EXPECT_EQ(categories->size(), 11u);
  // A kept record may name no system or exactly Linux. A record that listed Linux next to another
  // system would fail here even though the filter might keep it.
  const auto only_linux_or_every = [](const Texts& platforms) {
    return platforms.empty() || platforms == Texts{"linux"};
  };
  for (const auto& r : *apps) EXPECT_TRUE(only_linux_or_every(r.platforms)) << r.id;
  for (const auto& r : *caches) EXPECT_TRUE(only_linux_or_every(r.platforms)) << r.id;
  for (const auto& r : *system) EXPECT_TRUE(only_linux_or_every(r.platforms)) << r.id;
  for (const auto& c : *categories) EXPECT_TRUE(only_linux_or_every(c.platforms)) << c.folder;
  // Folder names stand in for ids, so the categories can go through the same uniqueness check as
  // the other three lists.
  Texts folders;
  for (const auto& c : *categories) folders.push_back(c.folder);
  for (const Texts& ids : {ids_of(*apps), ids_of(*caches), ids_of(*system), folders}) {
    const std::set<std::string> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), ids.size());
  }
  // The accessors of this build hold the same records.
  EXPECT_EQ(ids_of(*apps), ids_of(app_rules()));
  // The accessors follow the build's own platform word, so this comparison and its neighbours
  // presuppose a build whose word is "linux".
  EXPECT_EQ(ids_of(*caches), ids_of(cache_rules()));
  EXPECT_EQ(ids_of(*system), ids_of(system_rules()));
}

// Where the developer tools keep their caches on Linux (XDG cache and data
// folders, or the tool's own dot folder).
TEST(CachesCatalogue, LinuxLocations) {
  // The result must stay alive and unchanged through the test, because the map below stores
  // pointers into its vector.
  auto rules = read_cache_rules(catalogue_text("caches.toml"), "linux");
  ASSERT_TRUE(rules);
  std::map<std::string, const CacheRule*> by_id;
  // A repeated id would overwrite the earlier pointer. RecordsKeptOnLinux covers that case by
  // requiring unique ids.
  for (const auto& r : *rules) by_id[r.id] = &r;
  // A chosen set, not the whole catalogue. It holds tools whose Linux folder differs from the
  // macOS one, a few whose dot folder is shared, and three records that name places of several
  // systems and must lose the macOS one.
  const std::pair<std::string, Texts> expected[] = {
      {"pip", {".cache/pip"}},
      {"go-build", {".cache/go-build"}},
      {"pnpm-store", {".local/share/pnpm/store"}},
      {"pnpm-metadata", {".cache/pnpm"}},
      {"yarn", {".cache/yarn", ".yarn/berry/cache"}},
      {"deno", {".cache/deno"}},
      {"node-gyp", {".cache/node-gyp"}},
      {"electron", {".cache/electron", ".cache/electron-builder"}},
      {"cypress", {".cache/Cypress"}},
      {"playwright", {".cache/ms-playwright"}},
      {"homebrew", {".cache/Homebrew"}},
      {"poetry-cache", {".cache/pypoetry/cache", ".cache/pypoetry/artifacts"}},
      {"poetry-venvs", {".cache/pypoetry/virtualenvs"}},
      {"sccache", {".cache/sccache"}},
      {"coursier", {".cache/coursier", ".ivy2/cache"}},
      {"ccache", {".cache/ccache", ".ccache"}},
      {"bazelisk", {".cache/bazelisk"}},
      {"helm", {".cache/helm"}},
      {"godot", {".cache/godot"}},
      {"arduino-staging", {".arduino15/staging"}},
      {"npm", {".npm/_cacache"}},
      {"uv", {".cache/uv"}},
      {"puppeteer", {".cache/puppeteer"}},
      // Records for every system keep only the places a Linux home has.
      {"composer", {".composer/cache", ".cache/composer"}},
      {"cocoapods", {".cocoapods/repos"}},
      {"bazel", {".cache/bazel"}},
  };
  for (const auto& [id, paths] : expected) {
    // Has to come before the lookup: operator[] on a missing id would insert a null pointer, and
    // the next line would dereference it.
    ASSERT_TRUE(by_id.contains(id)) << id;
    // Compares the whole list in order, so an extra place left over from another system fails just
    // as a missing one does.
    EXPECT_EQ(by_id[id]->paths, paths) << id;
  }
  // No kept record points into the macOS Library folder but a cross-system
  // record that names a Linux location too.
  for (const auto& r : *rules)
    if (std::all_of(r.paths.begin(), r.paths.end(), [](const auto& p) { return p.starts_with("Library/"); }))
      ADD_FAILURE() << r.id << " names only macOS locations";
  // pnpm-store is one of the rules that runs the tool instead of moving a folder. Its Linux record
  // has to keep that method along with the different path.
  EXPECT_EQ(by_id["pnpm-store"]->method, CacheMethod::Command);
  EXPECT_THAT(by_id["pnpm-store"]->command, ElementsAre("pnpm", "store", "prune"));
}

// No place a Linux build keeps, in any of the three filtered catalogues, lies
// in the Mac's Library folder or in Windows' AppData; on macOS the same
// records keep their Library places.
TEST(CatalogueTexts, OnLinuxNoPlaceOfAnotherSystemIsKept) {
  auto apps = read_app_rules(catalogue_text("apps.toml"), "linux");
  auto caches = read_cache_rules(catalogue_text("caches.toml"), "linux");
  auto system = read_system_rules(catalogue_text("system.toml"), "linux");
  ASSERT_TRUE(apps && caches && system);
  // The trailing slash limits the test to places inside those folders, so a name that merely
  // begins with the same letters is not caught.
  const auto foreign = [](const std::string& place) {
    return place.starts_with("Library/") || place.starts_with("AppData/");
  };
  // Looks at each path rather than at each record. A record for every system may list a Library
  // place in the text, but the reader has to take it out on Linux.
  for (const auto& r : *caches)
    for (const auto& p : r.paths) EXPECT_FALSE(foreign(p)) << r.id << ": " << p;
  // The also and app members are left out of this check, as they name applications and not folders
  // to clean.
  for (const auto& r : *apps)
    for (const Texts* places : {&r.safe, &r.your_call, &r.keep_newest})
      for (const auto& p : *places) EXPECT_FALSE(foreign(p)) << r.id << ": " << p;
  // A system rule has a single path, so there is no list to go through.
  for (const auto& r : *system) EXPECT_FALSE(foreign(r.path)) << r.id << ": " << r.path;

  // The counterpart on macOS. Without it, a reader that dropped Library places on every system
  // would still pass the checks above.
  auto mac = read_cache_rules(catalogue_text("caches.toml"), "macos");
  ASSERT_TRUE(mac);
  std::map<std::string, Texts> paths;
  for (const auto& r : *mac) paths[r.id] = r.paths;
  // Three places on macOS, while LinuxLocations expects the last two of them. The filter works on
  // the places inside a record as well as on whole records.
  EXPECT_EQ(paths["composer"], (Texts{"Library/Caches/composer", ".composer/cache", ".cache/composer"}));
  EXPECT_EQ(paths["cocoapods"], (Texts{"Library/Caches/CocoaPods", ".cocoapods/repos"}));
  EXPECT_EQ(paths["bazel"], (Texts{".cache/bazel", "Library/Caches/bazel"}));
}

TEST(SystemCatalogue, LinuxLocations) {
  // The map further down points into this result, so it is kept in a variable for the length of
  // the test.
  auto rules = read_system_rules(catalogue_text("system.toml"), "linux");
  ASSERT_TRUE(rules);
  std::map<std::string, const SystemRule*> by_id;
  for (const auto& r : *rules) by_id[r.id] = &r;
  // The six rows without platforms come first and the four Linux rows follow, because the reader
  // keeps text order.
  EXPECT_THAT(ids_of(*rules), ElementsAre("android-snapshots", "nvm-versions", "volta-node", "pyenv-versions",
                                          "uv-python", "virtualbox", "android-studio-old-caches", "android-sources",
                                          "installers-downloads", "installers-desktop"));
  // This and the next line check rows whose id also exists for macOS with a Library path, so they
  // show that the Linux twin was picked.
  EXPECT_EQ(by_id["android-studio-old-caches"]->path, ".cache/Google");
  EXPECT_EQ(by_id["android-sources"]->path, "Android/Sdk/sources");
  // This path comes from the row for every system. The Windows row with the same id has
  // ".pyenv/pyenv-win/versions" and must not replace it.
  EXPECT_EQ(by_id["pyenv-versions"]->path, ".pyenv/versions");
  // "*.deb" stands in the Linux patterns alone and "*.ipsw" in the macOS ones, so the two checks
  // together show which of the three rows with this id was read.
  for (const std::string id : {"installers-downloads", "installers-desktop"}) {
    EXPECT_THAT(by_id[id]->pattern, ::testing::Contains("*.deb")) << id;
    EXPECT_THAT(by_id[id]->pattern, ::testing::Not(::testing::Contains("*.ipsw"))) << id;
  }
}

// On Linux the installers records and the organizer's Installers category
// take the same extensions: every pattern is "*." and one of the category's
// extensions (in lower case), and a name ending in each of them is taken.
TEST(SystemCatalogue, LinuxInstallersTakeTheOrganizersExtensions) {
  const auto rules = read_system_rules(catalogue_text("system.toml"), "linux");
  const auto categories = read_organizer_categories(catalogue_text("organizer.toml"), "linux");
  ASSERT_TRUE(rules && categories);
  // The last argument is a projection: the search compares each category's folder with the text,
  // without a separate predicate.
  const auto installers = std::ranges::find(*categories, std::string("Installers"), &OrganizerCategory::folder);
  ASSERT_NE(installers, categories->end());
  // Sets are used because the two catalogues need to agree on the extensions, not on their order.
  const std::set<std::string> extensions(installers->extensions.begin(), installers->extensions.end());
  for (const std::string id : {"installers-downloads", "installers-desktop"}) {
    const auto rule = std::ranges::find(*rules, id, &SystemRule::id);
    ASSERT_NE(rule, rules->end()) << id;
    std::set<std::string> taken;
    for (const auto& pattern : rule->pattern) {
      // Must hold for the next line to make sense, since that cuts off the first two characters
      // without looking at them.
      EXPECT_TRUE(pattern.starts_with("*.")) << id << ": " << pattern;
      // "*.deb" becomes "deb". Lowering the case lets a pattern written in capitals still count as
      // the same extension.
      taken.insert(unicode_lower(std::string_view(pattern).substr(2)));
    }
    // Equality works in both directions: an extension present in just one of the catalogues fails,
    // whichever side it is on.
    EXPECT_EQ(taken, extensions) << id;
    // Goes beyond comparing texts and asks the real matcher. For "deb" the name is "setup.deb",
    // and at least one pattern of the rule has to accept it.
    for (const auto& extension : extensions) {
      const std::string name = "setup." + extension;
      EXPECT_TRUE(std::ranges::any_of(rule->pattern, [&](const std::string& p) { return name_matches(p, name); }))
          << id << " leaves " << name;
    }
  }
}

// A record that also looks where the organizer files names a category the
// organizer has on that system, one not split by month (whose files lie in
// the category's folder itself).
TEST(SystemCatalogue, OrganizedNamesAnOrganizerCategory) {
  // Windows is not part of this test. Both systems have to satisfy the same rules, and they differ
  // only in the any_case list at the end.
  for (const std::string_view system : {"macos", "linux"}) {
    SCOPED_TRACE(system);
    const auto rules = read_system_rules(catalogue_text("system.toml"), system);
    const auto categories = read_organizer_categories(catalogue_text("organizer.toml"), system);
    ASSERT_TRUE(rules && categories);
    EXPECT_THAT(ids_where(*rules, [](const SystemRule& r) { return r.organized.has_value(); }),
                ElementsAre("installers-downloads", "installers-desktop"));
    for (const SystemRule& rule : *rules) {
      // Rules without a category have nothing to compare, and the dereferences below need the
      // value to be present.
      if (!rule.organized) continue;
      // The row has to list the entries of a folder, since it looks for single installer files
      // there and not for a folder as a whole.
      EXPECT_EQ(rule.kind, SystemRuleKind::Children) << rule.id;
      const auto category = std::ranges::find(*categories, *rule.organized, &OrganizerCategory::folder);
      // Stops before the iterator is used. The message names the category that the rule asked for
      // and the organizer lacks.
      ASSERT_NE(category, categories->end()) << rule.id << ": " << *rule.organized;
      // A category split by month puts its files one level deeper, where a rule that lists the
      // category folder's own entries would not find them.
      EXPECT_FALSE(category->by_month) << rule.id;
    }
    // Only the Linux installers take names in any case, and they write their
    // patterns' extensions in lower case.
    for (const SystemRule& rule : *rules) {
      if (!rule.any_case) continue;
      // with_organizer_extension has to leave the pattern as it is. A pattern it would change, and
      // which is therefore not written the way the organizer writes extensions, fails here.
      for (const std::string& pattern : rule.pattern) EXPECT_EQ(with_organizer_extension(pattern), pattern) << rule.id;
    }
    // On macOS the expected list is empty, so setting any_case on a macOS row or on another Linux
    // row fails this comparison.
    const Texts any_case = system == "linux" ? Texts{"installers-downloads", "installers-desktop"} : Texts{};
    EXPECT_EQ(ids_where(*rules, [](const SystemRule& r) { return r.any_case; }), any_case);
  }
}

// A key that the record does not have fails the whole text, even in the real
// catalogues.
TEST(CatalogueTexts, AnUnknownKeyInOneRealRecordFailsTheText) {
  // Puts one extra line directly under the first header of the given section, so the key belongs
  // to that record. With "[[app]]" found after a line break at p, at is p + 1, the header's own
  // line break is at p + 8 and the new line goes in at p + 9. The header has to follow a line
  // break, so it can't be the very first line of the text.
  auto with_key = [](std::string_view file, std::string_view section, std::string_view line) {
    std::string text(catalogue_text(file));
    const auto at = text.find("\n" + std::string(section) + "\n") + 1;
    text.insert(text.find('\n', at) + 1, std::string(line) + "\n");
    return text;
  };
  // "risk" is a real key of the caches and system records, which makes it an easy one to copy into
  // the wrong text. Here it must be refused, not ignored.
  auto apps = read_app_rules(with_key("apps.toml", "[[app]]", "risk = \"safe\""));
  ASSERT_FALSE(apps.has_value());
  EXPECT_THAT(apps.error(), ::testing::HasSubstr("unknown field `risk`"));
  // The whole read fails and no rules come back, so a misspelt key can't go unnoticed as a setting
  // without effect.
  auto caches = read_cache_rules(with_key("caches.toml", "[[cache]]", "restore = \"npm install\""));
  ASSERT_FALSE(caches.has_value());
  EXPECT_THAT(caches.error(), ::testing::HasSubstr("unknown field `restore`"));
  // The categories are read by a reader of their own, so strictness there is checked separately.
  auto categories = read_organizer_categories(with_key("organizer.toml", "[[category]]", "risk = \"safe\""));
  ASSERT_FALSE(categories.has_value());
  EXPECT_THAT(categories.error(), ::testing::HasSubstr("unknown field `risk`"));
}

// ---------------------------------------------------------------- apps.toml

TEST(AppsCatalogue, KeptRowsAreExactlyTheMacRowsInOrder) {
  const auto& rules = mac_app_rules();
  // Equal sizes are required before the loop, because the same index is used on both lists.
  ASSERT_EQ(rules.size(), std::size(kAppRows));
  for (size_t i = 0; i < rules.size(); ++i) {
    const AppRule& r = rules[i];
    const AppRow& want = kAppRows[i];
    // Adds the row's id to each failure inside this turn of the loop, as the single expectations
    // do not name the row.
    SCOPED_TRACE(want.id);
    EXPECT_EQ(r.id, want.id);
    EXPECT_EQ(r.name, want.name);
    EXPECT_EQ(r.tool, want.tool);
    EXPECT_EQ(r.app, want.app);
    // texts() turns the constant word list into the form the rule holds, so the lists are compared
    // element by element and in order.
    EXPECT_EQ(r.also, want.also.texts());
    EXPECT_EQ(r.safe, want.safe.texts());
    EXPECT_EQ(r.your_call, want.your_call.texts());
    EXPECT_EQ(r.keep_newest, want.keep_newest.texts());
    EXPECT_EQ(r.reasons, want.reasons.texts());
    // No application record is meant for every system. The macOS bundle name and the Linux install
    // path are different things, so each record names exactly one system.
    EXPECT_THAT(r.platforms, ElementsAre("macos"));
  }
}

TEST(AppsCatalogue, EveryRecordNamesOneSystemAndLinuxRepeatsFourteenIds) {
  const auto raw = raw_records("apps.toml", "app");
  // BundlesAreNamedForTheirSystem reads the first platform of each record without checking the
  // list, so it depends on this rule.
  for (const auto& r : raw) EXPECT_EQ(r.platforms.size(), 1u) << r.id;
  // With one system per record, 28 for macOS and 14 for Linux account for all 42 in the text.
  EXPECT_EQ(ids_for(raw, "macos").size(), 28u);
  EXPECT_THAT(ids_for(raw, "linux"),
              UnorderedElementsAreArray({"chrome", "edge", "brave", "vivaldi", "firefox", "vscode", "cursor",
                                         "windsurf", "vscodium", "slack", "discord", "obsidian", "spotify", "signal"}));
}

// Lists the exceptions by name, so a row that gains or loses a special list shows up as a changed
// id and not just as a difference somewhere in the big table.
TEST(AppsCatalogue, WhichRowsHaveWhat) {
  const auto& rules = mac_app_rules();
  // Every other row has something in safe. The DaVinci cache is offered through your_call alone,
  // because rendering it again takes time.
  EXPECT_THAT(ids_where(rules, [](const AppRule& r) { return r.safe.empty(); }), ElementsAre("davinci-cacheclip"));
  const auto davinci = std::find_if(rules.begin(), rules.end(), [](auto& r) { return r.id == "davinci-cacheclip"; });
  EXPECT_THAT(davinci->your_call, ElementsAre("Movies/CacheClip"));
  EXPECT_THAT(ids_where(rules, [](const AppRule& r) { return !r.also.empty(); }), ElementsAre("adobe-media-cache"));
  // Index 24 is adobe-media-cache, the one row with further bundles. A row inserted before it in
  // the text shifts this number.
  EXPECT_EQ(rules[24].also.size(), 3u);
  EXPECT_THAT(ids_where(rules, [](const AppRule& r) { return !r.keep_newest.empty(); }),
              ElementsAre("vscode", "cursor", "windsurf", "vscodium"));
  for (const auto& r : rules)
    if (!r.keep_newest.empty()) {
      // The next line reads element 0, so the size is asserted first.
      ASSERT_EQ(r.keep_newest.size(), 1u) << r.id;
      EXPECT_TRUE(r.keep_newest[0].ends_with("/*")) << r.id;
    }
  // Two reasons are the norm, and the Adobe logs with their single one are the sole exception.
  EXPECT_THAT(ids_where(rules, [](const AppRule& r) { return r.reasons.size() != 2; }), ElementsAre("adobe-logs"));
  EXPECT_THAT(ids_where(rules, [](const AppRule& r) { return !r.your_call.empty(); }),
              ElementsAre("chrome", "edge", "brave", "arc", "vivaldi", "vscode", "cursor", "slack", "teams", "notion",
                          "postman", "vscodium", "davinci-cacheclip"));
}

// Cache folders only: nothing of a profile, and never an application's whole
// data folder, in any record of any system.
TEST(AppsCatalogue, NoPatternNamesProfileDataOrAWholeDataFolder) {
  // clang-format off
  const std::set<std::string> profile = {
      "Cookies", "History", "Login Data", "Bookmarks", "Extensions", "IndexedDB", "Local Storage", "Session Storage",
      "Sessions", "Web Data", "Preferences", "databases", "User", "Favicons", "Top Sites", "Local Extension Settings",
      "workspaceStorage", "globalStorage"};
  // clang-format on
  const std::set<std::string> data_roots = {"Library/Application Support", ".config", "Library/Caches", ".cache",
                                            "Library"};
  // Reads the raw text, so the Linux records are held to the same rules as the macOS ones.
  const toml::table doc = toml::parse(catalogue_text("apps.toml"));
  // Counts what was really looked at. Without it, a renamed list key would leave the loops empty
  // and the test would pass without checking anything.
  size_t patterns = 0;
  for (const auto& node : *doc["app"].as_array()) {
    const toml::table& table = *node.as_table();
    const std::string id = table["id"].value_or(std::string{});
    for (std::string_view list : {"safe", "your_call", "keep_newest"}) {
      const toml::array* items = table[list].as_array();
      // The lists are optional: "discord", for instance, has neither a your_call nor a keep_newest
      // entry on macOS.
      if (items == nullptr) continue;
      for (const auto& item : *items) {
        const std::string pattern = item.value_or(std::string{});
        ++patterns;
        EXPECT_TRUE(well_formed_pattern(pattern)) << id;
        const Texts segments = split(pattern);
        // Compares whole segments and not parts of the text, so a folder is refused at any depth
        // when its name is exactly one of the profile names. "Code Cache" and "Service Worker" are
        // unaffected.
        for (const auto& segment : segments) EXPECT_FALSE(profile.contains(segment)) << id << ": " << pattern;
        // The application's own folder (the level below a data root) is never named whole.
        const auto parent = pattern.substr(0, pattern.rfind('/'));
        // Refuses an application's own folder directly below a data root. "Library/Application
        // Support/Slack" has three segments and a data root as parent, so it fails, while
        // ".../Slack/Cache" has the parent ".../Slack" and passes. Places below the cache and log
        // folders are exempt, since a whole folder there is cache or log. your_call is exempt as
        // well.
        EXPECT_FALSE(data_roots.contains(parent) && list != "your_call" && segments.size() <= 3 &&
                     !pattern.starts_with("Library/Caches/") && !pattern.starts_with(".cache/") &&
                     !pattern.starts_with("Library/Logs/"))
            << id << ": " << pattern;
        // The second guard catches a pattern that is itself a data root, such as ".config". Its
        // parent is not in the set in every case, so the condition above is not enough.
        EXPECT_FALSE(data_roots.contains(pattern)) << id << ": " << pattern;
      }
    }
  }
  // A lower bound instead of an exact count, so adding patterns needs no edit here, while a loop
  // that finds next to nothing still fails.
  EXPECT_GT(patterns, 150u);
}

TEST(AppsCatalogue, BundlesAreNamedForTheirSystem) {
  const toml::table doc = toml::parse(catalogue_text("apps.toml"));
  for (const auto& node : *doc["app"].as_array()) {
    const toml::table& t = *node.as_table();
    const std::string id = t["id"].value_or(std::string{});
    const std::string app = t["app"].value_or(std::string{});
    // Takes the first entry as the record's system, which is enough because another test requires
    // exactly one per record.
    const std::string platform = (*t["platforms"].as_array())[0].value_or(std::string{});
    if (platform == "macos") {
      // macOS bundles are given without a leading slash, as in "DaVinci Resolve/DaVinci
      // Resolve.app", so a folder in front of the bundle is allowed but an absolute path is not.
      EXPECT_TRUE(app.ends_with(".app") && !app.starts_with("/")) << id << ": " << app;
    } else {
      // On Linux it is the other way round: the application is an absolute path below one of two
      // install folders.
      EXPECT_TRUE(app.starts_with("/opt/") || app.starts_with("/usr/")) << id << ": " << app;
      for (const auto& p : *t["safe"].as_array()) {
        const std::string path = p.value_or(std::string{});
        // Linux places to clean lie in the user's cache or configuration folder, home-relative.
        // The config folder appears because some applications keep caches there, and the profile
        // test above limits what may be named in it.
        EXPECT_TRUE(path.starts_with(".cache/") || path.starts_with(".config/")) << id << ": " << path;
      }
    }
  }
}

// ---------------------------------------------------------------- caches.toml

TEST(CachesCatalogue, KeptRowsAreExactlyTheGivenRowsInOrder) {
  const auto& rules = mac_cache_rules();
  // Both lists are read with the same index below, so a difference in length has to stop the test
  // here.
  ASSERT_EQ(rules.size(), std::size(kCacheRows));
  for (size_t i = 0; i < rules.size(); ++i) {
    const CacheRule& r = rules[i];
    const CacheRow& want = kCacheRows[i];
    SCOPED_TRACE(want.id);
    EXPECT_EQ(r.id, want.id);
    EXPECT_EQ(r.name, want.name);
    EXPECT_EQ(r.tool, want.tool);
    EXPECT_EQ(r.paths, want.paths.texts());
    EXPECT_EQ(r.risk, want.risk);
    EXPECT_EQ(r.method, want.method);
    // Turns the bool of the row back into the list it stands for, so a record that named a
    // different system or several would not pass.
    EXPECT_EQ(r.platforms, want.macos_only ? Texts{"macos"} : Texts{});
  }
}

// Sums up the catalogue in figures that depend on each other: 27 + 47 is the 74 kept on macOS, and
// 50 + 21 + 3 is the same 74 split by risk and method. A new record changes one figure in each
// group.
TEST(CachesCatalogue, CountsByPlatformRiskAndMethod) {
  const auto raw = raw_records("caches.toml", "cache");
  // The total is asserted first, because the check of the order below takes 74 as the point where
  // the kept records end.
  ASSERT_EQ(raw.size(), 106u);
  // The kept records come first, then Windows, then Linux.
  for (size_t i = 0; i < raw.size(); ++i) EXPECT_EQ(for_this_platform(raw[i].platforms, "macos"), i < 74) << raw[i].id;
  // These are records that name macOS alone. A tool whose cache folder lies elsewhere on Linux has
  // a second record with the same id in the Linux list below.
  EXPECT_EQ(ids_for(raw, "macos").size(), 27u);
  // The empty word selects records without platforms, usually those whose dot folder is the same
  // everywhere.
  EXPECT_EQ(ids_for(raw, "").size(), 47u);
  EXPECT_THAT(ids_for(raw, "windows"), ElementsAre("npm", "npx", "npm-logs", "bun", "electron", "playwright",
                                                   "puppeteer", "composer", "pip", "uv", "go-build", "nuget"));
  EXPECT_THAT(ids_for(raw, "linux"),
              ElementsAre("pnpm-store", "pnpm-metadata", "yarn", "deno", "node-gyp", "electron", "cypress",
                          "playwright", "homebrew", "pip", "poetry-cache", "poetry-venvs", "sccache", "go-build",
                          "coursier", "ccache", "bazelisk", "helm", "godot", "arduino-staging"));

  std::map<std::pair<Risk, CacheMethod>, int> kept;
  // A pair seen for the first time starts at 0, so the increment needs no check.
  for (const auto& r : mac_cache_rules()) ++kept[{r.risk, r.method}];
  // Says that just three combinations occur: a command is never paired with Safe, and no other
  // risk is used. It stands before the lookups because operator[] would add any missing pair to
  // the map and change the size.
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_EQ((kept[{Risk::Safe, CacheMethod::Move}]), 50);
  EXPECT_EQ((kept[{Risk::YourCall, CacheMethod::Move}]), 21);
  EXPECT_EQ((kept[{Risk::YourCall, CacheMethod::Command}]), 3);
}

TEST(CachesCatalogue, CommandRules) {
  const auto& rules = mac_cache_rules();
  // Returns a copy of the rule. The search result is dereferenced directly, so the id passed in
  // has to exist in the macOS selection.
  auto rule = [&](std::string_view id) {
    return *std::find_if(rules.begin(), rules.end(), [&](const CacheRule& r) { return r.id == id; });
  };
  EXPECT_THAT(ids_where(rules, [](const CacheRule& r) { return r.method == CacheMethod::Command; }),
              ElementsAre("pnpm-store", "homebrew", "conda"));
  EXPECT_THAT(rule("pnpm-store").command, ElementsAre("pnpm", "store", "prune"));
  // An empty list means the rule has no dry run. homebrew is the one rule that has one, which the
  // last line of the test confirms.
  EXPECT_THAT(rule("pnpm-store").dry_run, IsEmpty());
  EXPECT_THAT(rule("pnpm-store").reasons,
              ElementsAre("Removes only packages no project uses", "Frees up to this size; projects keep working"));
  EXPECT_THAT(rule("homebrew").command, ElementsAre("brew", "cleanup", "--prune=all"));
  // The same command with "--dry-run" added. The prune option is repeated so the trial covers the
  // same things as the real run.
  EXPECT_THAT(rule("homebrew").dry_run, ElementsAre("brew", "cleanup", "--dry-run", "--prune=all"));
  EXPECT_THAT(rule("homebrew").reasons,
              ElementsAre("Old bottles, downloads and outdated versions", "Installed versions you use stay"));
  // "--yes" answers the tool's question in advance, so the command does not wait for input.
  EXPECT_THAT(rule("conda").command, ElementsAre("conda", "clean", "--all", "--yes"));
  EXPECT_THAT(rule("conda").dry_run, IsEmpty());
  EXPECT_THAT(rule("conda").reasons, ElementsAre("Cached packages and tarballs", "Environments keep what they use"));
  EXPECT_THAT(ids_where(rules, [](const CacheRule& r) { return !r.dry_run.empty(); }), ElementsAre("homebrew"));
}

// What the caches engine relies on, in every record of every system.
TEST(CachesCatalogue, EveryRecordIsUsableByTheEngine) {
  const toml::table doc = toml::parse(catalogue_text("caches.toml"));
  for (const auto& node : *doc["cache"].as_array()) {
    const toml::table& t = *node.as_table();
    const std::string id = t["id"].value_or(std::string{});
    // Any other value, or no method key at all, counts as not a command and goes to the branch
    // where command keys are forbidden.
    const bool command = t["method"].value_or(std::string{}) == "command";
    const toml::array* paths = t["paths"].as_array();
    // A record without paths would offer nothing, and the loop below needs the pointer.
    ASSERT_TRUE(paths != nullptr && !paths->empty()) << id;
    for (const auto& p : *paths) {
      const std::string path = p.value_or(std::string{});
      EXPECT_TRUE(well_formed_pattern(path)) << id;
      // A star in the first segment would make the engine look through the home folder itself.
      // ".konan/kotlin-native-prebuilt-*" is allowed, because its star comes in the second
      // segment.
      EXPECT_EQ(split(path)[0].find('*'), std::string::npos) << id << ": " << path;
    }
    const toml::array* argv = t["command"].as_array();
    const toml::array* dry = t["dry_run"].as_array();
    if (command) {
      ASSERT_TRUE(argv != nullptr && !argv->empty()) << id;
      // Rules that run a tool must be the user's decision, since the tool and not this program
      // decides what goes.
      EXPECT_EQ(t["risk"].value_or(std::string{}), "your_call") << id;
      const std::string tool = (*argv)[0].value_or(std::string{});
      // The first word has to be a bare name such as "brew". A path would tie the rule to one
      // place of installation.
      EXPECT_EQ(tool.find('/'), std::string::npos) << id << ": a tool name, not a path";
      if (dry != nullptr) {
        // The dry run must call the same tool as the real command, otherwise its answer would
        // describe something else.
        EXPECT_EQ((*dry)[0].value_or(std::string{}), tool) << id;
      }
    } else {
      // The key has to be absent altogether: an empty command list on a rule of another method
      // fails too.
      EXPECT_EQ(argv, nullptr) << id;
      EXPECT_EQ(dry, nullptr) << id;
    }
    // Records for every system have no platforms key, so the word becomes an empty text and the
    // Windows check below does not apply.
    const std::string platform =
        t["platforms"].as_array() ? (*t["platforms"].as_array())[0].value_or(std::string{}) : "";
    if (platform == "windows") {
      // The Windows records are limited to moving folders.
      EXPECT_FALSE(command) << id;
    }
  }
}

TEST(CachesCatalogue, LinuxCommandRulesMatchTheirMacTwins) {
  const toml::table doc = toml::parse(catalogue_text("caches.toml"));
  // Stores pointers into doc, which therefore has to outlive the map. Records with the same id
  // stay in text order, and the comparison below relies on that.
  std::map<std::string, std::vector<const toml::table*>> by_id;
  for (const auto& node : *doc["cache"].as_array())
    by_id[(*node.as_table())["id"].value_or(std::string{})].push_back(node.as_table());
  Texts linux_commands;
  // Collects ids whose command record names Linux first in its platforms. Records without
  // platforms give an empty text there and are left out, so conda, which one record covers for
  // every system, is not among them.
  for (const auto& [id, records] : by_id)
    for (const auto* t : records)
      if ((*t)["method"].value_or(std::string{}) == "command" &&
          (*t)["platforms"][0].value_or(std::string{}) == "linux")
        linux_commands.push_back(id);
  EXPECT_THAT(linux_commands, UnorderedElementsAreArray({"homebrew", "pnpm-store"}));
  for (const auto& id : linux_commands) {
    // Exactly one record per system is expected, because the next lines take index 0 and 1 without
    // looking further.
    ASSERT_EQ(by_id[id].size(), 2u);
    // The macOS record is the first because the text places the records kept on macOS before those
    // of the other systems, an order that CountsByPlatformRiskAndMethod checks.
    const toml::table& mac = *by_id[id][0];
    const toml::table& linux = *by_id[id][1];
    for (std::string_view key : {"risk", "method", "command", "dry_run", "reasons", "tool", "name"}) {
      const toml::node* a = mac.get(key);
      const toml::node* b = linux.get(key);
      // Either both twins have the key or neither does. pnpm-store has no dry_run, so both
      // pointers are null there and the loop goes on to the next key.
      ASSERT_EQ(a == nullptr, b == nullptr) << id << "." << key;
      if (a == nullptr) continue;
      // command, dry_run and reasons are lists and are compared as such. The other keys hold a
      // single text, which the branch below reads.
      if (a->is_array()) {
        EXPECT_EQ(*a->as_array(), *b->as_array()) << id << "." << key;
      } else {
        EXPECT_EQ(a->value_or(std::string{}), b->value_or(std::string{})) << id << "." << key;
      }
    }
    // The places are the reason for having two records at all. If they were equal, one record for
    // every system would do.
    EXPECT_NE(*mac["paths"].as_array(), *linux["paths"].as_array()) << id;
  }
}

TEST(CachesCatalogue, Reasons) {
  const auto& rules = mac_cache_rules();
  // Names the rules with a third reason. Together with the next check this leaves two as the
  // number for all the others.
  EXPECT_THAT(ids_where(rules, [](const CacheRule& r) { return r.reasons.size() == 3; }),
              UnorderedElementsAreArray({"huggingface", "kubectl", "minikube", "vagrant-boxes"}));
  EXPECT_THAT(ids_where(rules, [](const CacheRule& r) { return r.reasons.size() != 2 && r.reasons.size() != 3; }),
              IsEmpty());
  // The exact wording for a selection of rules, mostly those where the user needs a warning or an
  // assurance. The loop goes over the rules and looks them up here, so rules that are not listed
  // just get the general check on form.
  const std::map<std::string, Texts> given = {
      {"playwright", {"Test browsers, including the ones you use now", "npx playwright install brings them back"}},
      {"herd-logs", {"Local server logs", "Useful for debugging"}},
      {"poetry-venvs", {"Environments of all your Poetry projects", "poetry install recreates each one"}},
      {"huggingface", {"Downloaded models and datasets", "Re-download can take hours", "Your access token is kept"}},
      {"maven", {"Downloaded artefacts", "May contain artefacts you built with mvn install"}},
      {"ollama", {"Downloaded AI models", "Re-download can take a long time"}},
      {"vcpkg", {"Binary packages vcpkg built", "vcpkg builds them from source again (can take long)"}},
      {"conan", {"Packages Conan downloaded or built", "May hold packages you built with conan create"}},
      {"kubectl", {"API discovery and HTTP cache", "kubectl fetches it again", "Your kubeconfig is kept"}},
      {"vagrant-boxes",
       {"Base boxes for Vagrant machines", "vagrant up downloads a box again",
        "A box you built yourself exists only here"}},
      {"minikube",
       {"ISO, images and Kubernetes binaries minikube downloaded", "minikube start downloads them again",
        "Your clusters are kept"}},
      {"r-cache",
       {"Packages cached by renv and other R tools", "Projects that use renv need renv::restore() afterwards"}},
      {"npm", {"Downloaded packages", "npm downloads them again when needed"}},
  };
  for (const auto& r : rules) {
    if (auto it = given.find(r.id); it != given.end()) {
      EXPECT_EQ(r.reasons, it->second) << r.id;
    }
    // Holds for every reason of every kept rule: some text, and no full stop at the end, so the
    // lines look alike when shown together.
    for (const auto& reason : r.reasons) EXPECT_FALSE(reason.empty() || reason.ends_with(".")) << r.id;
  }
}

// Each folder is offered by one rule only: no kept path lies inside another,
// and none inside an application rule's folders.
TEST(CachesCatalogue, NoFolderIsNamedTwice) {
  // Each system is checked by itself, because places that would collide across systems are not
  // offered together.
  for (const std::string_view word : {"macos", "linux"}) {
    SCOPED_TRACE(word);
    const auto caches = read_cache_rules(catalogue_text("caches.toml"), word).value();
    const auto apps = read_app_rules(catalogue_text("apps.toml"), word).value();
    // Flattens the paths of all rules into one list, so two paths of the same rule are checked
    // against each other as well.
    Texts paths;
    for (const auto& r : caches)
      for (const auto& p : r.paths) paths.push_back(p);
    // Starting the inner loop at i + 1 visits each pair once and never compares a path with
    // itself, which would count as an overlap. One order is enough, since overlaps gives the same
    // answer with its arguments swapped.
    for (size_t i = 0; i < paths.size(); ++i)
      for (size_t j = i + 1; j < paths.size(); ++j)
        EXPECT_FALSE(overlaps(paths[i], paths[j])) << paths[i] << " / " << paths[j];
    // Application patterns are compared with cache paths, not with those of other applications.
    for (const auto& app : apps)
      for (const Texts* list : {&app.safe, &app.your_call, &app.keep_newest})
        for (const auto& pattern : *list)
          for (const auto& cache : paths)
            EXPECT_FALSE(overlaps(pattern, cache)) << app.id << ": " << pattern << " / " << cache;
    // Parents that hold configuration or credentials are never named whole.
    for (const std::string_view parent :
         {".cache/huggingface", ".cache/selenium", ".cargo", ".gradle", ".m2", ".kube", ".minikube", ".ollama",
          ".pulumi", ".terraform.d", ".konan", ".cache", ".local/share/pnpm", ".cache/pypoetry"})
      for (const auto& p : paths) EXPECT_NE(p, parent);
  }
}

// ---------------------------------------------------------------- system.toml

TEST(SystemCatalogue, EveryRowInTextOrder) {
  // The reader keeps one system's rows, one per id; compare the text's rows by
  // reading each record on its own with its platforms line taken out, for the
  // system it names (whose places it keeps).
  const std::string text(catalogue_text("system.toml"));
  // Gathers the rows of all systems, which no single read can give. Ids repeat in it, so the rows
  // are identified by position from here on.
  std::vector<SystemRule> all;
  // Has no step in the header: at moves to the next record at the end of the body and becomes npos
  // after the last one.
  for (size_t at = text.find("[[item]]\n"); at != std::string::npos;) {
    // Searching from at + 1 skips the header just found. For the last record this gives npos,
    // which the inner loop replaces with the length of the text.
    const size_t next = text.find("[[item]]\n", at + 1);
    std::string record;
    // Records without a platforms line are read for the build's own system. Any word would keep
    // the record, as it names none.
    std::string word(platform::platform_word());
    for (size_t start = at; start < std::min(next, text.size());) {
      size_t end = text.find('\n', start);
      // The last line of the text may lack a line break. Its end is then the end of the text.
      if (end == std::string::npos) end = text.size();
      const std::string_view line(text.data() + start, end - start);
      // The prefix is 14 characters long, so the word starts at index 14. In platforms = ["linux"]
      // the closing quote is at 19, and 19 - 14 gives the five letters of "linux". Only the first
      // system of a list is taken.
      if (line.starts_with("platforms = [\"")) {
        word = line.substr(14, line.find('"', 14) - 14);
      } else {
        // Every other line is copied with its line break, so the record reads as it would in the
        // full text.
        record.append(line).append("\n");
      }
      start = end + 1;
    }
    auto one = read_system_rules(record, word);
    ASSERT_TRUE(one.has_value()) << one.error();
    // A record that disappears or is read as several would shift every later row against the
    // table, so the test stops at once.
    ASSERT_EQ(one->size(), 1u);
    all.push_back(std::move(one->front()));
    at = next;
  }
  const auto* rows = &all;
  const auto raw = raw_records("system.toml", "item");
  ASSERT_EQ(rows->size(), std::size(kSystemRows));
  // The raw records are used by index next to the rules, so they must be equally many.
  ASSERT_EQ(raw.size(), std::size(kSystemRows));
  for (size_t i = 0; i < rows->size(); ++i) {
    const SystemRule& r = (*rows)[i];
    const SystemRow& want = kSystemRows[i];
    // The index is part of the trace because the id alone is not enough: "installers-downloads"
    // stands in the table three times.
    SCOPED_TRACE(std::string(want.id) + " #" + std::to_string(i));
    EXPECT_EQ(r.id, want.id);
    EXPECT_EQ(r.name, want.name);
    EXPECT_EQ(r.tool, want.tool);
    EXPECT_EQ(r.engine, want.engine);
    EXPECT_EQ(r.kind, want.kind);
    EXPECT_EQ(r.path, want.path);
    EXPECT_EQ(r.sub, want.sub);
    EXPECT_EQ(r.pattern, want.pattern.texts());
    EXPECT_EQ(r.skip, want.skip.texts());
    EXPECT_EQ(r.dirs_only, want.dirs_only);
    EXPECT_EQ(r.files_only, want.files_only);
    EXPECT_EQ(r.min_age_days, want.min_age_days);
    EXPECT_EQ(r.keep_newest, want.keep_newest);
    EXPECT_EQ(r.needs_root, want.needs_root);
    EXPECT_EQ(r.risk, want.risk);
    EXPECT_EQ(r.reasons, want.reasons.texts());
    // Taken from the raw record, because the platforms line was removed before the rule was read
    // and the rule can't know it any more.
    EXPECT_EQ(raw[i].platforms, want.platforms.texts());
    EXPECT_EQ(r.any_case, want.any_case);
    EXPECT_EQ(r.organized, want.organized);
    // A missing kind reads as dir, so comparing the parsed kind would not notice that a row left
    // it out. The set of written keys does.
    EXPECT_TRUE(raw[i].keys.contains("kind")) << "every row writes its kind";
  }
}

// Checks how the 31 rows are divided: 16 for macOS and 6 for every system make the 22 kept there,
// and the five Windows and four Linux rows are the rest.
TEST(SystemCatalogue, KeptRowsAndPlatforms) {
  const auto raw = raw_records("system.toml", "item");
  EXPECT_EQ(ids_for(raw, "macos").size(), 16u);
  EXPECT_EQ(ids_for(raw, "").size(), 6u);
  EXPECT_THAT(ids_for(raw, "windows"), ElementsAre("android-snapshots", "pyenv-versions", "crash-reports",
                                                   "installers-downloads", "installers-desktop"));
  EXPECT_THAT(ids_for(raw, "linux"), ElementsAre("android-studio-old-caches", "android-sources", "installers-downloads",
                                                 "installers-desktop"));
  const auto& rules = mac_system_rules();
  // The full list in order, so a row that moves is noticed even when the counts still agree.
  EXPECT_THAT(ids_of(rules), ElementsAreArray({"coresim-caches",
                                               "xcode-previews",
                                               "device-support-ios",
                                               "device-support-watchos",
                                               "device-support-tvos",
                                               "device-support-visionos",
                                               "xcode-archives",
                                               "ios-updates",
                                               "android-snapshots",
                                               "android-studio-old-caches",
                                               "android-sources",
                                               "nvm-versions",
                                               "volta-node",
                                               "pyenv-versions",
                                               "uv-python",
                                               "parallels",
                                               "vmware",
                                               "virtualbox",
                                               "user-logs",
                                               "crash-reports",
                                               "installers-downloads",
                                               "installers-desktop"}));
  // Both ids also have a Windows row. Empty platforms show that macOS got the row meant for every
  // system.
  for (const auto& r : rules)
    if (r.id == "android-snapshots" || r.id == "pyenv-versions") {
      EXPECT_THAT(r.platforms, IsEmpty()) << r.id;
    }
}

TEST(SystemCatalogue, WhichRowsHaveWhat) {
  const auto& rules = mac_system_rules();
  // Four rows hold things that can't be downloaded or built again as they were: release archives
  // and whole virtual machines.
  EXPECT_THAT(ids_where(rules, [](const SystemRule& r) { return r.risk == Risk::Careful; }),
              ElementsAre("xcode-archives", "parallels", "vmware", "virtualbox"));
  // Protected is a value of Risk that no catalogue row may use.
  EXPECT_THAT(ids_where(rules, [](const SystemRule& r) { return r.risk == Risk::Protected; }), IsEmpty());
  EXPECT_THAT(ids_where(rules, [](const SystemRule& r) { return r.engine.has_value(); }),
              ElementsAre("installers-downloads", "installers-desktop"));
  EXPECT_THAT(ids_where(rules, [](const SystemRule& r) { return r.kind == SystemRuleKind::Dir; }),
              ElementsAre("coresim-caches", "xcode-previews"));
  EXPECT_THAT(ids_where(rules, [](const SystemRule& r) { return r.sub.has_value(); }),
              ElementsAre("android-snapshots"));
  for (const auto& r : rules) {
    SCOPED_TRACE(r.id);
    // The two flags exclude each other: with both set no entry could qualify. Both may be false,
    // which lets files and folders through.
    EXPECT_FALSE(r.dirs_only && r.files_only);
    EXPECT_TRUE(well_formed_pattern(r.path));
    // Engine and needs_root come as a pair, so setting just one of them in the text is an error.
    EXPECT_EQ(r.engine.has_value(), r.needs_root.has_value());
    if (r.needs_root) {
      EXPECT_EQ(r.engine, "files");
      // The folder that has to be allowed is the folder the rule looks in. Moving a rule to
      // another path means changing both values.
      EXPECT_EQ(r.path, *r.needs_root);
    }
    if (r.kind == SystemRuleKind::Dir) {
      // A Dir rule takes its folder as a whole, so anything that selects among entries would have
      // no meaning and must keep its default.
      EXPECT_TRUE(!r.sub && r.pattern.empty() && r.skip.empty() && !r.dirs_only && !r.files_only &&
                  r.min_age_days == 0 && !r.keep_newest);
    }
    if (r.keep_newest) {
      // Keeping the newest compares versions that each have a folder of their own, as with the
      // Node versions, so single files are ruled out.
      EXPECT_TRUE(r.dirs_only);
    }
    EXPECT_EQ(r.reasons.size(), 2u);
  }
  // user-logs never offers the crash reports folder; crash-reports covers it.
  const auto logs = std::find_if(rules.begin(), rules.end(), [](auto& r) { return r.id == "user-logs"; });
  // Without this entry the reports folder would be offered by both rules, and as part of the logs
  // it would be judged by 7 days instead of the 30 that crash-reports asks for.
  EXPECT_THAT(logs->skip, ElementsAre("DiagnosticReports"));
}

// The real text with its first occurrence of `from` replaced.
std::string edited(std::string_view file, std::string_view from, std::string_view to) {
  // Works on a copy, so the compiled-in text stays as it is for the other tests.
  std::string text(catalogue_text(file));
  const auto at = text.find(from);
  // Returns the text unchanged when nothing was found. The caller below compares with the
  // original, so a case whose words have vanished from the catalogue fails instead of testing
  // nothing.
  if (at == std::string::npos) return text;
  return text.replace(at, from.size(), to);
}

TEST(SystemCatalogue, KindAndAgeWordsInTheRealText) {
  struct Case {
    // A part of the reader's message that must appear. An empty one means the edited text has to
    // read normally.
    std::string_view from, to, error;  // empty error: reads
  };
  // Covers both ends of the age range: -1 is below it and 4294967296 is one more than the largest
  // unsigned 32-bit number, 4294967295. Kind words are matched with their exact case, so "Dir" is
  // refused. The first case removes the line altogether and shows the default.
  const Case cases[] = {
      {"kind = \"dir\"\n", "", ""},  // absent kind reads as dir
      {"kind = \"dir\"", "kind = \"Dir\"", "unknown variant `Dir`, expected `dir` or `children`"},
      {"kind = \"children\"", "kind = \"child\"", "unknown variant `child`, expected `dir` or `children`"},
      {"min_age_days = 7", "min_age_days = -1", "expected u32"},
      {"min_age_days = 7", "min_age_days = 4294967296", "expected u32"},
      {"min_age_days = 7", "min_age_days = 0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    const std::string text = edited("system.toml", c.from, c.to);
    ASSERT_NE(text, catalogue_text("system.toml"));
    auto rules = read_system_rules(text, "macos");
    if (c.error.empty()) {
      ASSERT_TRUE(rules.has_value()) << rules.error();
      // The edit must not cost a row: the same ids come back in the same order.
      EXPECT_EQ(ids_of(*rules), ids_of(mac_system_rules()));
      // The first row is the one whose kind line was taken out, so this is where the default
      // becomes visible.
      EXPECT_EQ((*rules)[0].kind, SystemRuleKind::Dir);
    } else {
      ASSERT_FALSE(rules.has_value());
      EXPECT_THAT(rules.error(), ::testing::HasSubstr(c.error));
    }
  }
  // Reads the zero case again to look at the value itself, because the loop only shows that the
  // text is accepted.
  auto zero = read_system_rules(edited("system.toml", "min_age_days = 7", "min_age_days = 0"), "macos");
  ASSERT_TRUE(zero.has_value());
  // The first "min_age_days = 7" in the text belongs to user-logs, at index 18. Checking the id
  // first makes sure that the age below is read from the edited row.
  EXPECT_EQ((*zero)[18].id, "user-logs");
  EXPECT_EQ((*zero)[18].min_age_days, 0u);
}

// ---------------------------------------------------------------- organizer.toml

TEST(OrganizerCatalogue, EveryCategoryInMatchingOrder) {
  // Order counts here as much as content, so each category is compared with the row at the same
  // position.
  const auto& categories = mac_organizer_categories();
  ASSERT_EQ(categories.size(), std::size(kCategoryRows));
  for (size_t i = 0; i < categories.size(); ++i) {
    SCOPED_TRACE(kCategoryRows[i].folder);
    EXPECT_EQ(categories[i].folder, kCategoryRows[i].folder);
    EXPECT_EQ(categories[i].names, kCategoryRows[i].names.texts());
    EXPECT_EQ(categories[i].extensions, kCategoryRows[i].extensions.texts());
    EXPECT_EQ(categories[i].by_month, kCategoryRows[i].by_month);
  }
}

TEST(OrganizerCatalogue, OnlyScreenshotsByNameAndByMonthAndNoExtensionTwice) {
  // The numbers are the extensions of all categories together. The macOS lists have 12, 8, 6, 4,
  // 7, 6, 6, 8, 6 and 19, which makes 82. On Linux the installers have 14 instead of 6, which
  // makes 90.
  const std::pair<std::string_view, size_t> systems[] = {{"macos", 82}, {"linux", 90}};
  for (const auto& [word, extensions] : systems) {
    SCOPED_TRACE(word);
    const auto categories = read_organizer_categories(catalogue_text("organizer.toml"), word);
    ASSERT_TRUE(categories) << categories.error();
    // Shared by all categories of one system, so an extension listed under two folders is found as
    // well as one repeated in the same list. It starts anew for each system.
    std::set<std::string> seen;
    for (const auto& c : *categories) {
      // Written as an equality so that it works both ways: Screenshots must have names, and no
      // other category may have them.
      EXPECT_EQ(!c.names.empty(), c.folder == "Screenshots");
      EXPECT_EQ(c.by_month, c.folder == "Screenshots");
      for (const auto& e : c.extensions) {
        // insert reports in second whether the entry was new, so a repeat is caught at the moment
        // it appears and named in the message.
        EXPECT_TRUE(seen.insert(e).second) << e << " listed twice";
        // Extensions are written without a dot, so neither ".png" nor "tar.gz" would be accepted.
        EXPECT_FALSE(e.empty() || e.find('.') != std::string::npos) << e;
        // Finds capital letters from A to Z, which keeps the lists in the lower-case form.
        EXPECT_EQ(e.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << e;
      }
    }
    // Since repeats have already been reported, the size of the set is the total number of
    // extensions and shows an addition or a loss.
    EXPECT_EQ(seen.size(), extensions);
  }
}

// On Linux the categories are the same, in the same order, but for the
// installers: the formats a Linux user installs from and the disk images
// join the other systems' installers (the same files the big-files screen
// calls installers).
TEST(OrganizerCatalogue, OnLinuxInstallersAlsoTakeLinuxPackagesAndDiskImages) {
  const auto categories = read_organizer_categories(catalogue_text("organizer.toml"), "linux");
  ASSERT_TRUE(categories) << categories.error();
  // The macOS table is used as the measure for Linux too, so the loop needs equally many
  // categories on both sides.
  ASSERT_EQ(categories->size(), std::size(kCategoryRows));
  for (size_t i = 0; i < categories->size(); ++i) {
    const OrganizerCategory& c = (*categories)[i];
    SCOPED_TRACE(kCategoryRows[i].folder);
    EXPECT_EQ(c.folder, kCategoryRows[i].folder);
    EXPECT_EQ(c.names, kCategoryRows[i].names.texts());
    EXPECT_EQ(c.by_month, kCategoryRows[i].by_month);
    // The one category allowed to differ in its extensions. Its folder, names and by_month have
    // already been compared with the shared row above.
    if (c.folder != "Installers") {
      EXPECT_EQ(c.extensions, kCategoryRows[i].extensions.texts());
      continue;
    }
    // The first six are the macOS list in unchanged order, and the eight for Linux follow, 14 in
    // all.
    EXPECT_THAT(c.extensions, ElementsAre("dmg", "pkg", "mpkg", "xip", "exe", "msi", "deb", "rpm", "appimage",
                                          "flatpakref", "flatpak", "snap", "run", "iso"));
  }
  // Every file the Linux installer rules of the big-files screen match.
  auto system = read_system_rules(catalogue_text("system.toml"), "linux");
  ASSERT_TRUE(system) << system.error();
  const auto installers = std::find_if(categories->begin(), categories->end(),
                                       [](const OrganizerCategory& c) { return c.folder == "Installers"; });
  ASSERT_NE(installers, categories->end());
  // Counts the patterns visited, because the loop below passes without a single check if no rule
  // id begins with "installers-".
  size_t patterns = 0;
  for (const auto& rule : *system) {
    // Picks the rules by the start of their id, so a further installers rule for another folder
    // would be included without a change here.
    if (!rule.id.starts_with("installers-")) continue;
    for (const auto& pattern : rule.pattern) {
      ++patterns;
      // Has to hold before the next line cuts off the first two characters.
      ASSERT_TRUE(pattern.starts_with("*.")) << pattern;
      std::string extension = pattern.substr(2);
      // tolower is defined for values an unsigned char can hold, so the lambda takes its parameter
      // as one. Passing a negative char directly would be undefined.
      std::transform(extension.begin(), extension.end(), extension.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      // Checks one direction: each pattern's extension must be in the category. The opposite
      // direction is covered by LinuxInstallersTakeTheOrganizersExtensions.
      EXPECT_THAT(installers->extensions, ::testing::Contains(extension)) << rule.id << ": " << pattern;
    }
  }
  EXPECT_GT(patterns, 0u);
}

}  // namespace
}  // namespace kestu::rules
