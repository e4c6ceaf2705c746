// The records of one plan item: what to do with it, where it lies, and the
// two records taken at review time that let an apply notice any change before
// it touches the item (its Fingerprint and, for folders, the WalkSummary of
// everything inside). Plain data; any thread.
#pragma once

#include "rules/risk.h"

#include <array>
#include <atomic>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestu::apply {

namespace fs = std::filesystem;

// Unsigned 128-bit, for file ids and the walk's change sum (fmt prints it in
// decimal with "{}").
using u128 = unsigned __int128;

// Move the item into the quarantine.
struct MoveAction {
  friend bool operator==(const MoveAction&, const MoveAction&) = default;
};
// Run this tool command; argv[0] is the tool's absolute path.
struct CommandAction {
  std::vector<std::string> argv;
  friend bool operator==(const CommandAction&, const CommandAction&) = default;
};
// Move a loose file to `dest` inside the organized folder.
struct OrganizeAction {
  fs::path dest;
  friend bool operator==(const OrganizeAction&, const OrganizeAction&) = default;
};

// What to do with an item; the alternatives in this order: Move, Command, Organize.
using PlanAction = std::variant<MoveAction, CommandAction, OrganizeAction>;

enum class ActionKind : std::uint8_t { Move = 0, Command = 1, Organize = 2 };

// The kind of an action. Pure.
inline ActionKind action_kind(const PlanAction& action) { return static_cast<ActionKind>(action.index()); }

// The five protected marker patterns, in this order.
inline constexpr std::array<std::string_view, 5> MARKER_NAMES = {".git", ".hg", ".svn", ".env", ".env.*"};

// A point in time: whole seconds and nanoseconds since the Unix epoch; ordered
// by seconds, then nanoseconds.
struct TimeStamp {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  friend auto operator<=>(const TimeStamp&, const TimeStamp&) = default;
};

// The identity of a file-system object at review time. Two fingerprints are
// equal when every field is equal.
struct Fingerprint {
  u128 file_id = 0;       // the inode number (upper 64 bits 0)
  std::uint64_t dev = 0;  // the device number, in full
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
  bool is_dir = false;
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

// The measured part of a walk, which a plan item keeps.
struct WalkMeasure {
  TimeStamp newest;                // latest modification time below; (0, 0) when none
  u128 change_sum = 0;             // sum of status change times in nanoseconds, wrapping at 2^128
  std::uint64_t entries = 0;       // entries of every kind at every depth, the folder itself not counted
  std::uint64_t inside_bytes = 0;  // allocated bytes of the regular files below
  friend bool operator==(const WalkMeasure&, const WalkMeasure&) = default;
};

// A protected marker met by a walk: the entry's name and its path relative to
// the walked folder, as text.
struct Marker {
  std::string name;
  std::string rel;
  friend bool operator==(const Marker&, const Marker&) = default;
};

// The result of walking one folder tree.
struct WalkSummary : WalkMeasure {
  std::optional<Marker> marker;
  bool another_disk = false;  // some folder below lies on another device or is a mount point
  friend bool operator==(const WalkSummary&, const WalkSummary&) = default;
};

// One row of a plan. Fields in the order the plan code knows them.
struct PlanItem {
  PlanAction action;
  std::string id;      // the finding row's id (for folders and files, the absolute path)
  fs::path real_path;  // what the action works on
  std::string path;    // the path as shown to the user
  std::vector<std::string> reasons;
  fs::path project_dir;                    // the folder the item belongs to
  std::string project;                     // the name of the finding group
  fs::path code_folder;                    // the outer folder the item must stay inside
  std::vector<fs::path> quit_apps;         // application bundles that must not be running
  std::vector<std::string> never_touched;  // patterns below project_dir never touched
  std::optional<std::string> restore;      // the command that restores the item
  std::uint64_t bytes = 0;
  rules::Risk risk = rules::Risk::Safe;
  Fingerprint fingerprint;  // filled by the pre-check
  WalkMeasure walk;         // filled by plan preparation; zero for files, commands, organize items
  // An item of the applications findings: a folder that other applications,
  // package managers or tools share is refused (code_folder is the home
  // folder for such items under it).
  bool of_an_app = false;
};

// Shared by everything that works for one plan review (held in a shared_ptr).
// Counters and flag are read and written from any thread.
struct PlanToken {
  std::atomic<std::uint64_t> checked{0};  // items whose pre-check and walk are done
  std::atomic<std::uint64_t> inside{0};   // entries listed so far by all walks of this review
  std::atomic<bool> cancelled{false};     // set when a newer review replaces this one
};

}  // namespace kestu::apply
