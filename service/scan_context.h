// Where a scan looks and what it knows before it walks: the scan roots, the
// scan area, the home folders the system guards with an access question, the
// projects context one scan shares between its walk and the projects engine
// (with the projects the development environments opened lately), and the
// project that holds a path in the last scan's context.
#pragma once

#include "engines/projects_context.h"
#include "service/service.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::service {

// The home folders the system asks the user about before a program may read
// them, in this order (names below the home folder).
inline constexpr std::array<std::string_view, 3> PROTECTED_FOLDERS{"Desktop", "Documents", "Downloads"};

// The roots override unchanged when there is one; else, from the settings, the
// home folder (area "everything") or the custom folders that exist and are
// folders (links followed), in order, less those lying under an excluded folder
// (whole components). May be empty. Takes the settings lock; reads the file
// system after releasing it. Any thread.
std::vector<fs::path> scan_roots(ScanService& svc);

// False when the path lies under an excluded folder; else true when it lies
// under one of the scan roots. Any thread.
bool in_scan_area(ScanService& svc, const fs::path& path);

// The names of PROTECTED_FOLDERS whose folder in the home folder is in the
// scan area, in order. Any thread.
std::vector<std::string> protected_folders_in_area(ScanService& svc);

// "~/{name}" for each protected folder in the area whose listing the system
// refuses with "permission denied"; a folder that lists, or fails otherwise
// (missing, say), gives nothing. Reads the file system; any thread.
std::vector<std::string> unreadable_folders(ScanService& svc);

// What the keys of a recent-projects file name: project folders
// (recentProjects.xml), or solution and project files whose folder is the
// project (a .NET environment's recentSolutions.xml; other keys stay folders).
enum class RecentKeys { Folders, SolutionFiles };

// The project folders (keys of "<entry key=...>", with "$USER_HOME$" replaced
// by the home folder; with RecentKeys::SolutionFiles a key naming a .sln,
// .slnx, .slnf, .csproj, .fsproj or .vbproj file gives its folder) of one
// recent-projects text, each with its newest opening time (the larger of
// activationTimestamp and projectOpenTimestamp, milliseconds / 1000 toward
// zero); entries with neither are left out. Adds to `table`, keeping the
// larger time for a path met twice. Pure.
void read_recent_projects_text(std::string_view text, const fs::path& home, engines::PathMap<std::int64_t>& table,
                               RecentKeys keys = RecentKeys::Folders);

// The projects the development environments opened: every
// <vendor>/<product>/options/recentProjects.xml and recentSolutions.xml under
// the home folder's "Library/Application Support" (macOS) and under the
// settings folder ($XDG_CONFIG_HOME, else ~/.config; Linux) for the vendors
// "JetBrains" and "Google". Folders and files that cannot be read, or are not
// text, are skipped. Reads the file system and the environment; any thread.
engines::PathMap<std::int64_t> recent_projects(const fs::path& home);

// A fresh projects context for one scan over `roots`: the home folder, the
// stale-days threshold of the settings, the recently opened projects, the home
// folder with its links resolved (when that works) as the second home folder,
// the catalogue's project rules, empty tables, and a queue that asks git about
// each repository group as soon as the walk has finished its folder (half as
// many at a time as the machine has processors). Reads the file system; any
// thread.
std::shared_ptr<engines::ProjectsContext> build_project_context(ScanService& svc, const std::vector<fs::path>& roots);

// The project group folder that holds the path's parent in the last finished
// scan's context; none before any scan finished, for a path without a parent,
// or when no project holds it. Any thread.
std::optional<fs::path> project_name_for_path(ScanService& svc, const fs::path& path);

// The debug form of a list of texts: ["a", "b"] (quotes and backslashes inside
// escaped). Pure.
std::string debug_list(const std::vector<std::string>& texts);

}  // namespace kestu::service
