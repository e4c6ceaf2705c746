// organizer_preview and organizer_plan: what the organizer would move out of
// the Desktop or Downloads folder into category folders, and the reviewed plan
// of the moves the user ticked. Neither moves anything.
#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "activity/activity.h"
#include "apply/blocked_item.h"
#include "apply/organize.h"
#include "apply/plan.h"
#include "apply/precheck.h"
#include "apply/walk.h"
#include "commands/bodies.h"
#include "core/json_writer.h"
#include "core/trace.h"
#include "engines/app_images.h"
#include "engines/organizer.h"
#include "engines/output.h"
#include "platform/platform_word.h"
#include "platform/user_dirs.h"
#include "rules/catalogue.h"
#include "rules/kinds.h"
#include "rules/names.h"
#include "rules/organizer.h"
#include "service/apps_big_files.h"

namespace kestu::service {

// One proposed move as the preview answers it.
struct OrganizerMove {
  // The file's full path as text. It is also the key in RememberedPreview::moves, so the page must
  // send it back unchanged to have the move planned.
  std::string id;
  std::string name;
  std::string from;
  std::string to;
  // The destination folder relative to the organized one, as chosen and not as the category names
  // it: "Images", "Images (2)" or "Screenshots/2024-05".
  std::string group;
  // Space taken on disk, counted from the file's blocks, not its length.
  std::uint64_t bytes = 0;
};

// The last preview of one folder key: the organized folder and, per move id,
// the destination path and the move.
struct RememberedPreview {
  // organizer_plan takes the folder from here and does not look the key up again, so a plan refers
  // to the folder that was previewed.
  fs::path folder;
  // Holds only moves that passed the plan's checks; files left in place have no entry.
  std::unordered_map<std::string, std::pair<fs::path, OrganizerMove>> moves;
};

}  // namespace kestu::service

namespace kestu::commands::bodies {

namespace {

namespace fs = std::filesystem;
using service::OrganizerMove;

// The order here is also the order of "available" in the answer.
constexpr std::array<std::string_view, 2> organizer_keys = {"Desktop", "Downloads"};

struct LeftInPlace {
  std::string name;
  std::string reason;
};

// Explains a group's folder name. The group text must equal OrganizerMove::group, because notes
// are matched to moves by it.
struct GroupNote {
  std::string group;
  std::string note;
};

// Whether the list holds the name, byte for byte.
bool listed(std::span<const std::string> names, std::string_view name) {
  engines::NameCursor cursor{names};
  return engines::skip_to_name(cursor, name);
}

// Whether the folder lies inside what the scan covers: the test roots when
// given, the chosen folders of a custom area, else everything.
bool in_scan_area(const service::ScanService& svc, const fs::path& folder) {
  auto inside = [&](const fs::path& root) {
    // Compares the paths as text, without resolving links. For /home/u/Desktop the root /home/u
    // gives "Desktop", which is inside, and the root /home/u/code gives "../Desktop", which is
    // not. The root itself gives "." and counts as inside.
    auto rel = folder.lexically_normal().lexically_relative(root.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
  };
  if (svc.roots_override) return std::ranges::any_of(*svc.roots_override, inside);
  // Copies the scan settings out, so the folders are compared without holding the settings lock.
  auto area = svc.settings.with_locked([](const service::Settings& s) { return s.scan; });
  if (area.mode == service::ScanMode::everything) return true;
  return std::ranges::any_of(area.folders, [&](const std::string& f) { return inside(fs::path(f)); });
}

// The folder the desktop calls by the key (on Linux it may carry a localised
// name); none when the desktop has none.
std::optional<fs::path> organizer_folder(const service::ScanService& svc, std::string_view key) {
  return platform::user_folder(svc.home, key);
}

// Follows links, so a Desktop that links to a folder counts. With the error code, a path that
// can't be examined answers false instead of throwing.
bool folder_exists(const std::optional<fs::path>& folder) {
  std::error_code ec;
  return folder && fs::is_directory(*folder, ec);
}

// Keeps a key only if its folder exists, lies in the scan area and is not listed as unreadable.
// The unreadable list holds home-relative text such as "~/Desktop", so the folder is put into that
// form before it is compared.
std::vector<std::string> available_keys(const service::ScanService& svc, const std::vector<std::string>& unreadable) {
  std::vector<std::string> out;
  for (std::string_view key : organizer_keys) {
    const auto folder = organizer_folder(svc, key);
    if (!folder_exists(folder)) continue;
    if (!in_scan_area(svc, *folder)) continue;
    if (listed(unreadable, engines::home_relative_text(svc.home, *folder))) continue;
    out.emplace_back(key);
  }
  return out;
}

// Lowers byte by byte. The unsigned char parameter matters: passing tolower a negative char is
// undefined behaviour.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Names in whatever order the system gives them, hidden ones and subfolders included. An error
// ends the walk without throwing and the names read so far are returned, so a folder that can't be
// opened gives an empty list.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// Writes every key even when its list is empty, so the page finds an empty array and not a missing
// key.
std::string preview_json(std::string_view key, std::string_view folder, const std::vector<OrganizerMove>& moves,
                         const std::vector<LeftInPlace>& left, const std::vector<std::string>& available,
                         const std::vector<GroupNote>& notes) {
  core::JsonWriter out;
  out.begin_object();
  out.key("key").string(key);
  out.key("folder").string(folder);
  out.key("moves").begin_array();
  for (const OrganizerMove& m : moves) {
    out.begin_object();
    out.key("id").string(m.id);
    out.key("name").string(m.name);
    out.key("from").string(m.from);
    out.key("to").string(m.to);
    out.key("group").string(m.group);
    out.key("bytes").number(m.bytes);
    out.end_object();
  }
  out.end_array();
  out.key("left").begin_array();
  for (const LeftInPlace& l : left) {
    out.begin_object();
    out.key("name").string(l.name);
    out.key("reason").string(l.reason);
    out.end_object();
  }
  out.end_array();
  out.key("available").begin_array();
  for (const std::string& a : available) out.string(a);
  out.end_array();
  out.key("notes").begin_array();
  for (const GroupNote& n : notes) {
    out.begin_object();
    out.key("group").string(n.group);
    out.key("note").string(n.note);
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return std::move(out).text();
}

// Used for the preview's checks and again for the plan, so both describe a move with the same
// action, paths and folder. organizer_plan adds the fields that are shown to the user.
apply::PlanItem organize_item(const fs::path& file, const fs::path& dest, const fs::path& folder) {
  apply::PlanItem item;
  item.action = apply::OrganizeAction{dest};
  item.id = file.string();
  item.real_path = file;
  item.project_dir = folder;
  item.code_folder = folder;
  return item;
}

}  // namespace

// Settles the folder, picks a destination for each category, sorts the loose entries into moves
// and files left in place, and runs the plan's checks on the moves. What survives is remembered
// under the key for organizer_plan. Every refusal returns before the table is touched, so an
// earlier preview of that key stays usable.
Answer organizer_preview(Invocation& call) {
  auto key = call.required("key", core::json_string);
  if (!key) return std::unexpected(key.error());
  auto svc_ptr = call.svc();
  if (!svc_ptr) return std::unexpected(svc_ptr.error());
  service::ScanService& svc = **svc_ptr;

  auto unreadable = svc.unreadable.with_locked([](const std::vector<std::string>& u) { return u; });
  std::vector<std::string> available = available_keys(svc, unreadable);
  const auto named_folder = organizer_folder(svc, *key);
  // Finds out which of the filters in available_keys refused the key, so the message can name the
  // cause. A key outside organizer_keys, such as "Documents", skips the missing-folder answers and
  // normally ends at the scan area message.
  if (!listed(available, *key)) {
    // A folder that is not there is missing, whatever the scan covers.
    if (std::ranges::find(organizer_keys, *key) != organizer_keys.end() && !folder_exists(named_folder)) {
      if (!named_folder) return std::unexpected(fmt::format("Your desktop has no {} folder.", *key));
      return std::unexpected(fmt::format("Your {} folder is missing: nothing is at {}.", *key,
                                         engines::home_relative_text(svc.home, *named_folder)));
    }
    if (named_folder && listed(unreadable, engines::home_relative_text(svc.home, *named_folder))) {
      if (platform::platform_word() == "macos") {
        return std::unexpected(fmt::format(
            "macOS didn't let Kestu read your {}. Allow it in System Settings › Privacy & Security › Files and "
            "Folders.",
            *key));
      }
      return std::unexpected(fmt::format("Kestu can't read your {}. Check that your user may open the folder.", *key));
    }
    return std::unexpected(fmt::format("Your {} isn't in the scan area. Change it in Settings › Scan.", *key));
  }

  const fs::path folder = *named_folder;
  const auto started = std::chrono::steady_clock::now();
  // The time comes from the service's clock, not the system's, so a test can set how old a file
  // looks.
  const std::int64_t now_secs = static_cast<std::int64_t>(svc.seams.wall_ms() / 1000);

  std::vector<const rules::OrganizerCategory*> categories;
  // A category that is turned off reserves no folder name: a folder of that name is then reported
  // as left in place like any other.
  for (const rules::OrganizerCategory& c : rules::organizer_categories()) {
    if (!rules::rule_is_off(rules::organizer_rule_id(c.folder))) categories.push_back(&c);
  }
  // Keyed by category folder or month folder. A failed choice is stored too, so each file of that
  // group gets the same reason without another lookup.
  std::map<std::string, std::expected<engines::DestinationChoice, std::string>> destinations;
  // Folders the organizer itself fills, passed over without a word in the answer. If a file holds
  // the name "Images", both "Images" and "Images (2)" are in here.
  std::set<std::string, std::less<>> skip;
  for (const rules::OrganizerCategory* c : categories) {
    auto choice = engines::free_destination(svc.home, folder, c->folder);
    skip.insert(c->folder);
    if (choice) skip.insert(choice->destination);
    destinations.emplace(c->folder, std::move(choice));
  }

  // The loose entries by name, each with its path.
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& name : listing(folder)) {
    entries.push_back(engines::make_name_path_pair(name, (folder / name).native()));
  }
  // Sorting by bytes makes the numbering repeatable and puts capitals first: "A.PNG" comes before
  // "a.png", so it is "a.png" that gets a number when the two clash.
  std::ranges::sort(entries);
  std::vector<OrganizerMove> moves;
  // Runs parallel to moves: index i in both is the same file, so the two must grow together.
  std::vector<fs::path> move_dests;
  std::vector<LeftInPlace> left;
  std::vector<GroupNote> notes;
  std::unordered_set<std::string> planned;  // lower-case destination paths
  // Collected once before the loop and matched by device and inode, so a file is recognised
  // whatever path the menu or login entry uses.
  const engines::InstalledAppImages installed = service::installed_app_images(svc);
  for (const auto& [name, path_bytes] : entries) {
    // Hidden files and .localized markers are not worth a line in the answer, so they do not
    // appear among those left in place.
    if (name.starts_with(".") || name.ends_with(".localized")) continue;
    const fs::path path(path_bytes);
    struct stat st {};
    // lstat looks at the entry itself, so a link is seen as a link and not as the file it points
    // to. An entry that has vanished since the listing is dropped.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (skip.contains(name)) continue;
      // Tested before the project check, because an application bundle is a folder as well.
      if (name.ends_with(".app")) {
        left.push_back({name, "App: never moved"});
        continue;
      }
      std::vector<std::string> inner = listing(path);
      // Only the name .git is looked for, so a .git file marks a project just as a .git folder
      // does.
      bool project = listed(inner, ".git") || !rules::project_kinds(path, inner).kinds.empty();
      left.push_back({name, project ? "Project: never moved" : "Folder: left in place"});
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      left.push_back({name, "Link: left in place"});
      continue;
    }
    // Sockets, pipes and devices are passed over silently.
    if (!S_ISREG(st.st_mode)) continue;
    // An AppImage a menu or login entry starts, or the one this program runs
    // from, is an installed application: moving it breaks what starts it.
    if (installed.contains(st.st_dev, st.st_ino)) {
      left.push_back({name, "App: never moved"});
      continue;
    }
    // Files held only in a cloud store have no such flag here: nothing is dataless.
    const auto mtime = static_cast<std::int64_t>(
        engines::system_time_secs(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)));
    // The limit is 600 seconds: a file changed 300 seconds ago stays, one changed exactly 600
    // seconds ago may move. A time in the future gives a negative age and stays too.
    if (now_secs - mtime < 600) {
      left.push_back({name, "Changed in the last 10 minutes"});
      continue;
    }
    if (engines::is_finder_alias(path)) {
      left.push_back({name, "Alias: left in place"});
      continue;
    }
    // Leaves out the categories turned off, as above.
    const rules::OrganizerCategory* category = rules::organizer_category_of(name);
    if (category == nullptr) {
      left.push_back({name, "Unknown type: left in place"});
      continue;
    }
    std::string group_key = category->folder;
    // The category's folder text serves as a pattern here: a screenshot last changed in May 2024
    // gets the group key "Screenshots/2024-05".
    if (category->by_month) {
      auto [year, month] = activity::year_month_of_secs(mtime);
      group_key = engines::format_to_string(category->folder, static_cast<std::int32_t>(year), month);
    }
    auto found = destinations.find(group_key);
    // Month folders are not known in advance. The first file of a month makes the choice, and
    // later files of that month reuse it.
    if (found == destinations.end()) {
      found = destinations.emplace(group_key, engines::free_destination(svc.home, folder, group_key)).first;
    }
    if (!found->second) {
      left.push_back({name, found->second.error()});
      continue;
    }
    const engines::DestinationChoice& choice = *found->second;
    // Many files may share a destination, but its note is listed once.
    if (choice.note && std::ranges::none_of(notes, [&](const GroupNote& n) { return n.group == choice.destination; })) {
      notes.push_back({choice.destination, *choice.note});
    }
    const fs::path dest_dir = folder / choice.destination;
    fs::path dest;
    // Tries the file's own name first, then numbered ones from 2 up. With Documents/report.pdf
    // already there, "report.pdf" becomes "report (2).pdf".
    for (unsigned n = 1;; ++n) {
      dest = dest_dir / (n == 1 ? name : apply::numbered_name(name, n));
      struct stat there {};
      // lstat also finds a dangling link, so a name held by one counts as taken.
      if (::lstat(dest.c_str(), &there) == 0) continue;
      // Keeps two files of this preview from getting one destination. Lower case is compared
      // because "A.PNG" and "a.png" are the same name on a file system that ignores case. insert
      // reports false for a name already planned, and the loop goes on to the next number.
      if (planned.insert(lower(dest.string())).second) break;
    }
    // st_blocks counts units of 512 bytes, so 8 blocks are 4096 bytes.
    moves.push_back(OrganizerMove{.id = path.string(),
                                  .name = name,
                                  .from = engines::home_relative_text(svc.home, path),
                                  .to = engines::home_relative_text(svc.home, dest),
                                  .group = choice.destination,
                                  .bytes = static_cast<std::uint64_t>(st.st_blocks) * 512});
    move_dests.push_back(dest);
  }

  // The plan's own checks, with one process snapshot for all moves.
  const apply::ProcessSnapshot snapshot = apply::process_snapshot();
  // One slot for each move, sized beforehand: the parallel checks write to separate elements and
  // need no lock.
  std::vector<std::optional<std::string>> refused(moves.size());
  apply::plan_pool().run([&] {
    tbb::parallel_for(std::size_t{0}, moves.size(), [&](std::size_t i) {
      auto checked =
          apply::precheck_item(svc.apply, organize_item(fs::path(moves[i].id), move_dests[i], folder), snapshot);
      if (!checked) refused[i] = checked.error();
    });
  });
  auto preview = std::make_shared<service::RememberedPreview>();
  preview->folder = folder;
  std::vector<OrganizerMove> kept;
  std::size_t by_checks = 0;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (refused[i]) {
      // Refusals are appended after the entries the scan left in place, so the list as a whole is
      // not in name order.
      left.push_back({moves[i].name, *refused[i]});
      ++by_checks;
      continue;
    }
    // The table takes a copy, and it must do so before the next line moves the original away.
    preview->moves.emplace(moves[i].id, std::make_pair(move_dests[i], moves[i]));
    kept.push_back(std::move(moves[i]));
  }
  // A note is dropped when the checks refused every move into its folder, since it would explain a
  // folder nobody sees in the answer.
  std::erase_if(notes, [&](const GroupNote& n) {
    return std::ranges::none_of(kept, [&](const OrganizerMove& m) { return m.group == n.group; });
  });
  // Published only once complete. It replaces the earlier preview of this key and leaves that of
  // the other key alone.
  svc.organizer_previews.with_locked(
      [&](auto& table) { table[*key] = std::shared_ptr<const service::RememberedPreview>(preview); });

  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  core::tracef("organizer {}: {} moves, {} left in place ({} by the plan's checks) in {} ms", *key, kept.size(),
               left.size(), by_checks, ms.count());
  return preview_json(*key, engines::home_relative_text(svc.home, folder), kept, left, available, notes);
}

// The page sends only a key and ids; destinations, groups and sizes come from the remembered
// preview. An id that is not in it becomes a blocked row and does not fail the whole request.
Answer organizer_plan(Invocation& call) {
  auto key = call.required("key", core::json_string);
  if (!key) return std::unexpected(key.error());
  auto ids = call.required("ids", [](const core::JsonValue& v) { return core::json_list(v, core::json_string); });
  if (!ids) return std::unexpected(ids.error());
  auto svc_ptr = call.svc();
  if (!svc_ptr) return std::unexpected(svc_ptr.error());
  service::ScanService& svc = **svc_ptr;

  // The previews' lock stays held across the review, so a new preview waits.
  return svc.organizer_previews.with_locked([&](auto& table) -> Answer {
    auto found = table.find(*key);
    if (found == table.end()) return std::unexpected(std::string("Preview the folder first"));
    // The reference holds because the table keeps the preview alive and can't change while its
    // lock is held.
    const service::RememberedPreview& preview = *found->second;
    std::vector<apply::BlockedItem> unknown;
    std::vector<apply::PlanItem> candidates;
    for (const std::string& id : *ids) {
      auto move = preview.moves.find(id);
      if (move == preview.moves.end()) {
        unknown.push_back(
            {id, engines::home_relative_text(svc.home, fs::path(id)), "Not in the last preview: look again"});
        continue;
      }
      const auto& [dest, m] = move->second;
      apply::PlanItem item = organize_item(fs::path(id), dest, preview.folder);
      item.id = id;
      // From here on come the fields the preview's checks did without: the shown path, the reason,
      // the project label, the size and the risk.
      item.path = m.from;
      item.reasons = {fmt::format("Into {}", m.group)};
      item.project = fmt::format("Organizer · {}", *key);
      item.bytes = m.bytes;
      item.risk = rules::Risk::Safe;
      candidates.push_back(std::move(item));
    }
    apply::PlanToken token;  // nobody else holds it: the review always finishes
    std::optional<apply::Plan> plan = apply::prepare_plan(svc.apply, std::move(candidates), token);
    if (!plan) return std::unexpected(std::string("The plan could not be made. Try again."));
    // Added after the review, so the unknown ids follow the review's own blocked rows and leave
    // the plan's id, hash and total as they were.
    plan->blocked.insert(plan->blocked.end(), unknown.begin(), unknown.end());
    return plan_json(*plan);
  });
}

// plan_build answers through this too, so a change to a key here changes both commands.
std::string plan_json(const apply::Plan& plan) {
  core::JsonWriter out;
  out.begin_object();
  out.key("id").number(plan.id);
  out.key("hash").string(plan.hash);
  out.key("items").begin_array();
  for (const apply::PlanRow& row : plan.items) {
    out.begin_object();
    out.key("id").string(row.id);
    out.key("path").string(row.path);
    out.key("project").string(row.project);
    out.key("bytes").number(row.bytes);
    out.key("risk").string(rules::risk_word(row.risk));
    out.key("reasons").begin_array();
    for (const std::string& r : row.reasons) out.string(r);
    out.end_array();
    out.key("restore");
    // The key is written either way; a row without a restore text carries null.
    if (row.restore) {
      out.string(*row.restore);
    } else {
      out.null();
    }
    out.key("isDir").boolean(row.is_dir);
    out.key("inside").number(row.inside);
    out.end_object();
  }
  out.end_array();
  out.key("blocked");
  apply::write_blocked_items(out, plan.blocked);
  out.key("totalBytes").number(plan.total_bytes);
  out.key("needsTyped").boolean(plan.needs_typed);
  out.end_object();
  return std::move(out).text();
}

}  // namespace kestu::commands::bodies
