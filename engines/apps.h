// The apps engine: what installed desktop applications leave on the disk.
//
// apps.h / .cpp          the pass (scan_apps): its context and output, the
//                        measuring walks, the covered paths, groups -> items,
//                        the final order; the protected bundle prefixes
// apps_caches.cpp        application cache groups: one per app rule, old IDE
//                        versions, other big caches, abandoned editor
//                        workspace data
// apps_installed.cpp     installed bundles, their metadata (the system's
//                        metadata tool), or on Linux the desktop's entries,
//                        their leftovers in the home folder, and the
//                        keep-or-offer decision per application
// apps_util.h / .cpp     folder listing and small file reads shared by these
// app_images.h / .cpp    the AppImages that are installed applications, which
//                        the other engines and the organizer leave to this one
// parallel.h             parallel_map, the probe's worker threads
//
// Data flows: rule groups and the IDE group claim their folders (covered
// paths) -> installed bundles are listed and probed in parallel -> one walk
// measures every candidate folder -> each application is offered or kept ->
// the other-caches group takes what nobody claimed (a second walk) -> kept
// applications are appended -> groups become ScanItems -> protected last,
// largest first.
#pragma once

#include "engines/output.h"
#include "engines/texts.h"
#include "rules/records.h"
#include "rules/risk.h"
#include "scanner/items.h"
#include "scanner/token.h"
#include "scanner/walk_sets.h"

#include "core/paths.h"
#include "platform/app_places.h"
#include "platform/installed_apps.h"
#include "platform/platform_word.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace kestu::engines {

class LaterFrees;

namespace fs = std::filesystem;

// What the system's metadata tool says about one bundle. Dates are the seconds
// of 00:00 UTC of the printed day.
struct AppMetadata {
  std::optional<std::int64_t> last_used;
  std::optional<std::int64_t> date_added;
  std::optional<std::string> bundle_id;
  std::optional<std::string> display_name;
};

// Made by the scan service for one call; the engine only reads it.
struct AppsContext {
  fs::path home;
  // "/Applications" and the home folder's "Applications", in this order.
  std::vector<fs::path> app_folders;
  // Paths other findings of the same scan claim: nothing equal or below is offered.
  std::vector<fs::path> excluded_roots;
  // The metadata probe; called from several worker threads at once.
  std::function<AppMetadata(const fs::path&)> read_metadata;
  // True when the bundle at this path is running now.
  std::function<bool(const fs::path&)> is_running;
  std::int64_t now = 0;  // Unix seconds
  // The system whose places and probes are used: "macos" (bundles in the
  // application folders, ~/Library) or "linux" (desktop entries, the XDG
  // folders).
  std::string_view platform = platform::platform_word();
  // Linux: the applications the desktop knows; none when unset.
  std::function<std::vector<platform::InstalledApp>()> desktop_apps;
  // Where the engine hands what it frees off its path, for its caller to wait
  // on once its results are out (apps_util.h); none: the engine frees it
  // before it returns.
  LaterFrees* frees = nullptr;
};

// The places of the system `context.platform` names: the macOS ones, or this
// system's (which read the environment).
platform::AppPlaces app_places_for(const AppsContext& context);

// One path the engine may offer.
struct AppCandidate {
  fs::path path;
  std::vector<std::string> reasons;
  bool measured = true;  // a folder measured by the walk; else its own lstat size
  rules::Risk risk = rules::Risk::Safe;
  // A candidate that is not walked, when its lstat was read on the way: its
  // modification time (Unix seconds, 0 when unknown) and allocated bytes, so
  // that deciding and sizing it read nothing again.
  struct Status {
    std::int64_t mod_seconds = 0;
    std::uint64_t bytes = 0;
  };
  std::optional<Status> status = std::nullopt;
};

enum class AppGroupKind : std::uint8_t { cache, app };

// One group before it becomes a ScanItem.
struct AppGroup {
  std::string id;
  std::string name;
  std::string tool;                 // the chip
  std::vector<fs::path> app_paths;  // bundles whose running blocks the group's folders
  std::vector<std::string> reasons;
  AppGroupKind kind = AppGroupKind::cache;
  std::uint32_t idle_days = 0;  // app groups only
  std::vector<AppCandidate> candidates;
  // The image that stands for the group where it has no bundle to show (a
  // Linux application's desktop entry).
  std::optional<std::string> icon;
};

struct AppsOutput {
  // Not protected before protected; within each, largest first; ties keep
  // the order the groups were made in.
  std::vector<scanner::ScanItem> groups;
  // The measuring walk, with the second walk's roots and errors appended, its
  // time added and its cancelled flag or-ed in.
  scanner::WalkResult walk;
  // Sub-item id -> the bundles to quit before it is moved.
  std::map<std::string, std::vector<fs::path>> quit_first;
};

// Bundle-identifier prefixes of applications this program never uninstalls
// and whose caches the other-caches group never offers: Apple's, this
// program's own, security, device-management and password tools, Adobe's.
inline constexpr std::array<std::string_view, 29> protected_bundle_prefixes{
    "com.apple.",         "app.kestu.",          "com.jamf",          "com.crowdstrike",
    "com.microsoft.wdav", "com.malwarebytes",    "com.sophos",        "com.paloaltonetworks",
    "com.kandji",         "io.kandji",           "com.mosyle",        "com.cisco.",
    "com.zscaler",        "com.tenablesecurity", "com.objective-see", "com.bitdefender",
    "com.eset",           "com.avast",           "com.avg",           "com.norton",
    "com.symantec",       "com.mcafee",          "com.trendmicro",    "com.webroot",
    "com.f-secure",       "com.kaspersky",       "com.1password",     "com.agilebits",
    "com.adobe.",
};

// A plain byte-prefix test against the table. Pure.
bool has_protected_prefix(std::string_view bundle_id);

// Paths claimed by cache groups and offered applications.
using CoveredPaths = std::set<fs::path, core::PathLess>;

// True when `path` equals one of the roots or lies below one, component-wise
// ("/a/bc" is not below "/a/b"). Pure.
bool under_any_root(std::span<const fs::path> roots, const fs::path& path);

// True when some member of `set` equals `folder` or lies inside it. In
// logarithmic time: the members inside a folder sort right after it. Pure.
bool holds_any(const CoveredPaths& set, const fs::path& folder);

// True when `path` equals some member of `set` or lies inside one. A look-up
// or a few: the next one only from a folder the member found and `path` have
// in common. Pure.
bool lies_in_any(const CoveredPaths& set, const fs::path& path);

// The folders in the home folder that package managers and tools keep, which
// no application owns: the platform's package-manager folders, the fixed
// part (before any wildcard) of every cache and system place of the
// catalogues, the known tool folders and, for one named "bin", the prefix
// holding it. Reads the catalogues and the environment; any thread.
CoveredPaths shared_tool_folders(const fs::path& home);

// --- the pass -------------------------------------------------------------

// The whole pass over the catalogue's app rules (or the given ones). Blocks
// the calling thread; the metadata probe runs on up to 8 worker threads, the
// walks on the scanner pool the token chooses, and the looks at each
// application on the workers of the task arena the pass runs in (run it
// through that pool's `run` to keep them there). Any thread; the caller owns
// the result.
AppsOutput scan_apps(const AppsContext& context, std::uint32_t unused_app_days, scanner::ScanToken& token);
AppsOutput scan_apps(const AppsContext& context, std::span<const rules::AppRule> rules, std::uint32_t unused_app_days,
                     scanner::ScanToken& token);

// A group as a ScanItem, or none when its sub-items do not reach 1,000,000
// bytes. Fills `quit_first` for groups with app paths. Reads lstat for
// unmeasured candidates. Any thread.
std::optional<scanner::ScanItem> app_group_item(const fs::path& home, const AppGroup& group,
                                                const MeasureIndex& measures,
                                                std::map<std::string, std::vector<fs::path>>& quit_first);

// Stable: items that are not protected first, then larger bytes first. Pure.
void sort_app_items(std::vector<scanner::ScanItem>& items);

// --- application cache groups ----------------------------------------------

// One rule's group; none when the rule is turned off. Adds its candidates and
// every path its safe and your_call patterns name to `covered`.
std::optional<AppGroup> rule_cache_group(const AppsContext& context, const rules::AppRule& rule, CoveredPaths& covered);

// The installed bundle an `app` or `also` entry names: an absolute path as it
// stands, a pattern with "*" as the last match in path order over all
// application folders, else the first application folder that has it.
std::optional<fs::path> resolve_app_pattern(const AppsContext& context, std::string_view pattern);

// The versions under a keep-newest pattern that are not the newest by
// modification time (seconds, then nanoseconds; ties in path order). All
// paths sharing the newest time are kept. Reads lstat.
std::vector<fs::path> older_versions(std::vector<fs::path> paths);

// Workspace data folders of a code editor whose absolute local workspace
// folder no longer exists. The reason names that folder with "~" for `home`,
// as every other text does (the whole path outside it, or without a home).
std::vector<AppCandidate> editor_workspaces(const fs::path& storage, const fs::path& home = {});

// The "file://" URI's path percent-decoded (malformed escapes kept as they
// are), as text. Pure.
std::string decode_file_uri_path(std::string_view rest);

// Old versions of the JetBrains IDEs' caches and logs (on Linux their caches,
// logs and data, a version counting as old when a newer one of the product is
// in any of those folders). Adds its candidates to `covered`.
AppGroup jetbrains_group(const AppsContext& context, CoveredPaths& covered);

// Folders of the caches folder nobody else claims: bundle-identifier-shaped
// ones on macOS (~/Library/Caches) that are no covered place and no place of
// `app_rules`; on Linux (~/.cache) any folder that holds or lies in no claimed
// place, no catalogue place and no other finding. The places of every rule of
// `app_rules` count, those of rules turned off too. Measures those the first
// walk did not (adding them to `measures` and merging the walk into `walk`).
AppGroup other_caches_group(const AppsContext& context, std::span<const rules::AppRule> app_rules,
                            const CoveredPaths& covered, MeasureIndex& measures, scanner::WalkResult& walk,
                            scanner::ScanToken& token);

// --- installed applications -------------------------------------------------

// One installed application during one call.
struct AppRecord {
  fs::path bundle;
  std::optional<std::int64_t> last_used;
  std::string key;                       // the bundle id, or "{id}:{bundle path}" when two bundles share it
  std::string name;                      // display name or file stem
  std::vector<AppCandidate> candidates;  // the bundle first, then its leftovers
  std::optional<std::string> shares_with;
  std::optional<std::string> never_reason;
  bool running = false;
  std::optional<std::string> icon;  // a Linux application's desktop entry
  // What its desktop entry starts (Linux); two records with the same program
  // are one application started two ways.
  std::optional<fs::path> program;
};

// Why an application is kept whose folder other applications, package
// managers or tools share (Linux), and why one is kept whose disk keeps no
// dates of use.
inline constexpr std::string_view shared_folder_reason = "Other apps or tools keep files in its folder";
inline constexpr std::string_view no_use_date_reason = "Its disk keeps no dates of use: Kestu can't tell it's unused";

// Whether a path equals, lies inside or contains a path of a set, answered
// in constant time per component from the texts while every path is plain
// (absolute, without repeated or trailing separators, "." or ".."
// components); none when a path is not. Reads may run on several threads
// at once; adding on one.
class PathRelations {
 public:
  void add(std::string_view text);
  std::optional<bool> related(std::string_view text) const;

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using Texts = std::unordered_set<std::string, TextHash, std::equal_to<>>;
  bool all_plain_ = true;
  // The paths' texts and the texts of every folder above one.
  Texts members_;
  Texts holders_;
};

// What an offered application must leave alone besides the covered paths:
// every path of a kept application, and the folders of package managers and
// tools.
struct SharedPlaces {
  CoveredPaths kept_files;
  std::optional<PathRelations> kept_relations;  // of `kept_files`, when made
  CoveredPaths tool_folders;
  // The context's excluded roots, for lookups in logarithmic time.
  CoveredPaths excluded;
};

// Not empty, not "." or "..", no "/" and no NUL. Pure.
bool is_plain_name(std::string_view text);

// The ".app" folders directly inside each application folder, in folder order
// then listing order; links are not bundles.
std::vector<fs::path> installed_app_bundles(std::span<const fs::path> app_folders);

// The metadata tool's key = value lines read into a record. Pure.
AppMetadata parse_app_metadata(std::string_view output);

// Runs "/usr/bin/mdls" (5 s limit) on the bundle; every field none when it
// cannot run or fails. Blocks; any thread.
AppMetadata read_app_metadata(const fs::path& bundle);

// The last-opened date of any file through the same tool; none without it.
// Blocks; any thread.
std::optional<std::int64_t> read_last_used_date(const fs::path& path);

// Why an application is never offered, by its bundle identifier; none for others. Pure.
std::optional<std::string> never_offered_reason(std::string_view bundle_id);

// Why an application someone else installed is never offered (Linux); none
// for the user's own. Pure.
std::optional<std::string> installer_reason(platform::AppInstaller installer);

// The records of the installed applications that have a usable bundle id.
// Probes metadata on up to 8 threads (macOS) or takes the desktop's
// applications (Linux); reads lstat of the leftover places, each
// application's on the workers of the current task arena (`is_running` is
// called from the calling thread only). On Linux a record
// whose bundle holds another application's bundle or program, or a folder of
// `tool_folders`, gets `shared_folder_reason` as its never reason, and a
// leftover that holds one is not listed. Stops early, with the records made
// so far, when the token is cancelled.
std::vector<AppRecord> app_records(const AppsContext& context, const CoveredPaths& tool_folders = {},
                                   const scanner::ScanToken* token = nullptr);

// Kept applications' paths: a record that is not kept but whose bundle holds a
// kept record's path becomes kept too (`shared_folder_reason`), until no
// record changes. Returns every path of every kept record. `kept` says, per
// record, whether `decide_app` keeps it; it is updated. Pure.
CoveredPaths kept_application_files(std::vector<AppRecord>& records, std::vector<bool>& kept);

// Whether `decide_app` keeps the record: a never reason, running, or idle for
// fewer than the unused app days. Reads lstat of unmeasured candidates.
bool app_is_kept(const AppsContext& context, const AppRecord& record, std::uint32_t unused_app_days,
                 const MeasureIndex& measures);

struct OfferedApp {
  AppGroup group;
};
struct KeptApp {
  AppGroup group;
};

// The keep-or-offer decision for one record after the first walk. An offered
// group's paths are added to `covered`; a kept group's leftovers are filtered
// against `covered` later, by `drop_covered_leftovers`. With `shared`, an
// offered group also drops the leftovers that hold or lie in a kept
// application's path, or hold a tool's folder.
std::variant<std::monostate, OfferedApp, KeptApp> decide_app(
    const AppsContext& context, const AppRecord& record, std::uint32_t unused_app_days, const MeasureIndex& measures,
    std::span<const scanner::ScanError> walk_errors, CoveredPaths& covered, const SharedPlaces* shared = nullptr);

// `decide_app` in two steps, so that the first, which only reads, can run
// for many records at once: `judge_app` decides and builds the group, the
// sandbox note aside; `offer_uncovered` then drops from an offered group the
// candidates related to `covered`, adds what remains to it and gives the
// group its reasons. Together they give what `decide_app` gives.
struct AppJudgement {
  std::variant<std::monostate, OfferedApp, KeptApp> outcome;
  std::optional<std::string> note;
};
AppJudgement judge_app(const AppsContext& context, const AppRecord& record, std::uint32_t unused_app_days,
                       const MeasureIndex& measures, std::span<const scanner::ScanError> walk_errors,
                       const SharedPlaces* shared = nullptr);
void offer_uncovered(OfferedApp& offered, const std::optional<std::string>& note, CoveredPaths& covered);

// A covered set with its `PathRelations`. Paths are added through it, and
// reach the set itself at the latest by `flush` or when the lookup ends; the
// set must not change behind its back meanwhile. Until then the lookup keeps
// the address of each path added: the path must stay where it is. One
// thread.
class CoveredLookup {
 public:
  // What it copies for the set goes to `frees` when there is one.
  explicit CoveredLookup(CoveredPaths& covered, LaterFrees* frees = nullptr);
  ~CoveredLookup();
  CoveredLookup(const CoveredLookup&) = delete;
  CoveredLookup& operator=(const CoveredLookup&) = delete;
  // As `related_to_covered`.
  bool related(const fs::path& path);
  void insert(const fs::path& path);
  void flush();

 private:
  CoveredPaths& covered_;
  PathRelations relations_;
  std::vector<const fs::path*> pending_;  // added, not yet in the set
  LaterFrees* frees_;
};
void offer_uncovered(OfferedApp& offered, const std::optional<std::string>& note, CoveredLookup& covered);

// Drops every candidate after the first whose path equals, lies inside or
// contains a covered path.
void drop_covered_leftovers(AppGroup& group, const CoveredPaths& covered);

}  // namespace kestu::engines
