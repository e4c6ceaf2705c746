/*
 * Finds the first rule that claims a folder or file name, testing rules in list order. For the
 * catalogue's own list, the name first picks candidate positions from a prebuilt index; any other
 * list is scanned in full. Both ways end in the same tests, so the index may only narrow the
 * choice, never change the result. Stack tags and sizes are compared in memory, while evidence and
 * inside tests may read the disk.
 */
#include "rules/rule_index.h"

#include "core/text.h"
#include "rules/catalogue.h"
#include "rules/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace kestu::rules {

namespace {

bool holds_star(std::string_view text) { return text.find('*') != std::string_view::npos; }

std::string_view last_segment(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A single plain entry name: not empty, not "." or "..", no "/". Anything else
// would name something other than an entry of the folder.
bool plain_name(std::string_view name) {
  // A NUL is refused too: the C string handed to lstat would end there and name a different,
  // shorter entry.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// An entry of that name exists in the folder; its status is read without
// following a link.
bool entry_exists(const std::filesystem::path& folder, std::string_view name) {
  if (!plain_name(name)) return false;
  struct stat st;
  return ::lstat((folder / std::string(name)).c_str(), &st) == 0;
}

// The first entry of the folder whose name is valid UTF-8 and matches the
// pattern. The folder itself is not followed if it is a link.
bool listing_matches(const std::filesystem::path& folder, std::string_view pattern) {
  // The flags make the open fail for a link or for anything that is not a folder, and both then
  // count as no match.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // On success the stream owns the descriptor and closedir releases it; on failure it is still
  // ours to close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!core::is_utf8(name)) continue;
    if (name_matches(pattern, name)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool stacks_hold(const Rule& rule, ProjectStacks stacks) {
  // A rule that lists no stacks holds in every project; otherwise one shared tag is enough.
  if (rule.stacks.empty()) return true;
  return std::any_of(rule.stacks.begin(), rule.stacks.end(), [&](const std::string& s) { return stacks.contains(s); });
}

bool evidence_holds(const Rule& rule, const MatchContext& ctx) {
  if (rule.evidence.empty()) return true;
  return std::any_of(rule.evidence.begin(), rule.evidence.end(),
                     [&](const std::string& pattern) { return evidence_present(ctx, pattern); });
}

bool is_catalogue_list(std::span<const Rule> rules) {
  // Compares the address and length, not the contents, because the index holds positions in this
  // very list. An equal copy of the catalogue takes the full scan instead.
  const auto& own = project_rules();
  return rules.data() == own.data() && rules.size() == own.size();
}

// Candidates from the index: the exact-name list plus the matching globs, in
// catalogue order.
std::vector<size_t> candidates(const PositionMap& exact, const std::vector<size_t>& globs, std::span<const Rule> rules,
                               std::string_view name, bool folder) {
  // A copy, so that adding globs leaves the shared index unchanged. With exact positions 2 and 9
  // and a matching glob at 5, the list becomes 2, 9, 5 and is sorted to 2, 5, 9. Without the sort,
  // rule 9 would be tried before rule 5. No position appears twice, since a rule is filed in one
  // place only.
  std::vector<size_t> out;
  if (auto it = exact.find(name); it != exact.end()) out = it->second;
  bool added = false;
  for (size_t n : globs) {
    const auto& pattern = folder ? rules[n].dir : rules[n].file;
    if (pattern && name_matches(*pattern, name)) {
      out.push_back(n);
      added = true;
    }
  }
  if (added) std::sort(out.begin(), out.end());
  return out;
}

template <typename Test>
const Rule* first_match(std::span<const Rule> rules, std::string_view name, bool folder, Test&& applies) {
  // The rules-off test runs first, so a rule turned off costs no disk access and leaves the name
  // to later rules. The returned pointer points into the caller's list and lasts only as long as
  // that list.
  auto try_rule = [&](const Rule& rule) { return !rule_is_off(rule.id) && applies(rule); };
  if (is_catalogue_list(rules)) {
    const RuleIndex& index = rule_index();
    const auto& exact = folder ? index.folder_rules : index.file_rules;
    const auto& globs = folder ? index.folder_globs : index.file_globs;
    for (size_t n : candidates(exact, globs, rules, name, folder)) {
      if (try_rule(rules[n])) return &rules[n];
    }
    return nullptr;
  }
  for (const Rule& rule : rules) {
    if (try_rule(rule)) return &rule;
  }
  return nullptr;
}

}  // namespace

bool ProjectStacks::contains(std::string_view tag) const {
  // Each constructor fills at most one source, and default tags fall through to an empty list. The
  // plain set has no lookup by string_view, hence the temporary string; the transparent one takes
  // the view directly.
  if (set_ != nullptr) return set_->contains(std::string(tag));
  if (tset_ != nullptr) return tset_->contains(tag);
  return std::find(list_.begin(), list_.end(), tag) != list_.end();
}

RuleIndex build_rule_index(std::span<const Rule> rules) {
  RuleIndex index;
  for (size_t n = 0; n < rules.size(); ++n) {
    const Rule& rule = rules[n];
    // The order dir, path, file must agree with folder_rule_applies, which also looks at path only
    // when dir is unset. Positions are added in rising order, so each list is already sorted.
    if (rule.dir) {
      if (holds_star(*rule.dir))
        index.folder_globs.push_back(n);
      else
        index.folder_rules[*rule.dir].push_back(n);
    } else if (rule.path) {
      // Filed by the last segment because lookups have only the entry's name: a path "a/b/c" is
      // found under "c". The full path is compared later, in folder_rule_applies.
      index.folder_rules[std::string(last_segment(*rule.path))].push_back(n);
    } else if (rule.file) {
      if (holds_star(*rule.file))
        index.file_globs.push_back(n);
      else
        index.file_rules[*rule.file].push_back(n);
    }
  }
  return index;
}

const RuleIndex& rule_index() {
  static const RuleIndex index = build_rule_index(project_rules());
  return index;
}

bool evidence_present(const MatchContext& ctx, std::string_view pattern) {
  if (pattern.empty()) return false;
  if (!ctx.siblings.empty()) {
    return std::any_of(ctx.siblings.begin(), ctx.siblings.end(),
                       [&](const std::string& name) { return core::is_utf8(name) && name_matches(pattern, name); });
  }
  // A pattern with a star needs the whole folder listed, while an exact name takes a single lstat.
  if (holds_star(pattern)) return listing_matches(ctx.parent, pattern);
  return entry_exists(ctx.parent, pattern);
}

bool folder_rule_applies(const Rule& rule, ProjectStacks stacks, std::string_view rel_path, std::string_view name,
                         const MatchContext& ctx) {
  if (rule.dir) {
    if (!name_matches(*rule.dir, name)) return false;
  } else if (rule.path) {
    if (rel_path != *rule.path) return false;
  } else {
    return false;
  }
  // Stacks are tested before evidence and inside, so a rule for another kind of project is dropped
  // before the disk is read.
  if (!stacks_hold(rule, stacks)) return false;
  if (!evidence_holds(rule, ctx)) return false;
  if (rule.inside) {
    if (ctx.folder == nullptr) return false;
    if (!entry_exists(*ctx.folder, *rule.inside)) return false;
  }
  return true;
}

bool rule_file_matches(const Rule& rule, ProjectStacks stacks, std::string_view name, std::uint64_t size,
                       const MatchContext& ctx) {
  if (!rule.file || !name_matches(*rule.file, name)) return false;
  if (!stacks_hold(rule, stacks)) return false;
  // The limit itself passes: with min_bytes 1000, a size of 1000 goes on and 999 is refused.
  if (rule.min_bytes && size < *rule.min_bytes) return false;
  return evidence_holds(rule, ctx);
}

const Rule* match_folder_rule(std::span<const Rule> rules, ProjectStacks stacks, std::string_view rel_path,
                              std::string_view name, const MatchContext& ctx) {
  if (!core::is_utf8(name) || !core::is_utf8(rel_path)) return nullptr;
  // The flag true selects the folder half of the index and makes candidates read dir patterns;
  // match_file_rule passes false for the file half.
  return first_match(rules, name, true,
                     [&](const Rule& rule) { return folder_rule_applies(rule, stacks, rel_path, name, ctx); });
}

const Rule* match_file_rule(std::span<const Rule> rules, ProjectStacks stacks, std::string_view name,
                            std::uint64_t size, const MatchContext& ctx) {
  if (!core::is_utf8(name)) return nullptr;
  return first_match(rules, name, false,
                     [&](const Rule& rule) { return rule_file_matches(rule, stacks, name, size, ctx); });
}

}  // namespace kestu::rules
