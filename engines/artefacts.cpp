/*
 * Turns an artefact candidate into an item with a size, a risk, reasons and perhaps a restore
 * command. artefact_item gathers the facts from the candidate, the group's records, the git
 * verdicts and the lockfiles on disk; judge_artefact decides from those facts alone, and its
 * verdict is moved into the item. The order of the checks in that decision matters, because later
 * ones look at the risk the earlier ones left.
 */
#include "engines/artefacts.h"

#include "core/paths.h"
#include "core/text.h"
#include "engines/output.h"
#include "engines/texts.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <system_error>

namespace kestu::engines {

namespace {

using rules::Risk;

// Tools a restore command may start with; any other text is an explanation.
constexpr std::array<std::string_view, 54> known_restore_tools = {
    "npm",      "pnpm",  "yarn",      "bun",         "composer",    "php",        "cargo",  "mvn",    "./gradlew",
    "sbt",      "pod",   "swift",     "carthage",    "flutter",     "dotnet",     "mix",    "stack",  "cabal",
    "cmake",    "zig",   "terraform", "cdk",         "python",      "uv",         "poetry", "pipenv", "pdm",
    "pip",      "tox",   "nox",       "bin/console", "bin/magento", "npx",        "bundle", "make",   "deno",
    "pixi",     "dbt",   "quarto",    "rush",        "buck2",       "vercel",     "allure", "lein",   "carton",
    "luarocks", "vcpkg", "meson",     "idf.py",      "tuist",       "goreleaser", "trunk",  "mdbook", "quasar"};

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view first_word(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && is_ascii_space(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !is_ascii_space(text[end])) ++end;
  return text.substr(start, end - start);
}

// The text with its first character upper-cased (full Unicode mapping).
std::string upper_first(std::string_view text) {
  std::string valid = core::lossy_utf8(text);
  if (valid.empty()) return valid;
  std::int32_t offset = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(valid.data()), offset, static_cast<std::int32_t>(valid.size()), c);
  icu::UnicodeString first(c);
  // The root locale keeps the result independent of the user's language. The mapping may lengthen
  // the text, as "ß" becomes "SS", hence a string and not one character.
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  out.append(valid, static_cast<std::size_t>(offset));
  return out;
}

// The pattern must not be empty, or the loop would not end. The search resumes after the inserted
// text, so a replacement is not expanded again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

bool is_known_restore_tool(std::string_view word) {
  return std::find(known_restore_tools.begin(), known_restore_tools.end(), word) != known_restore_tools.end();
}

std::string expand_restore(std::string_view text, std::optional<rules::JsPackageManager> js_manager,
                           std::optional<rules::PythonInstaller> python_installer) {
  std::string out(text);
  // The braces belong to the pattern, so "{install}" doesn't match inside "{py_install}".
  replace_all(out, "{install}", js_manager ? rules::install_command(*js_manager) : "npm install");
  replace_all(out, "{run}", js_manager ? rules::run_command(*js_manager) : "npm run");
  replace_all(out, "{py_install}",
              python_installer ? rules::install_command(*python_installer) : "pip install -r requirements.txt");
  return out;
}

std::vector<std::string> merge_reasons(std::vector<std::string> reasons, const std::vector<std::string>& notes) {
  const auto at = reasons.empty() ? reasons.begin() : reasons.begin() + 1;
  // With reasons A, B, C and notes N, M the list becomes A, N, M, B, C and is cut to A, N, M, B,
  // so the last reasons are the first to go.
  reasons.insert(at, notes.begin(), notes.end());
  reasons.erase(std::unique(reasons.begin(), reasons.end()), reasons.end());
  if (reasons.size() > 4) reasons.resize(4);
  return reasons;
}

std::optional<std::string> hard_link_note(std::uint64_t bytes, std::uint64_t shared) {
  // In 128 bits: the sizes come from the disk and may be anything.
  const unsigned __int128 four_shared = static_cast<unsigned __int128>(shared) * 4;
  // The total is bytes plus shared, and the test is strict: bytes 300 and shared 100 give 400
  // against 400 and no note, while shared 101 gives 404 against 401 and a note.
  if (shared == 0 || four_shared <= static_cast<unsigned __int128>(bytes) + shared) return std::nullopt;
  const double value = static_cast<double>(shared);
  std::string size;
  // Decimal units, picked before rounding: 1,500,000,000 reads "1.5 GB", while 999,999,999 still
  // reads "1000 MB".
  if (shared >= 1'000'000'000) {
    size = fmt::format("{:.1f} GB", value / 1e9);
  } else if (shared >= 1'000'000) {
    size = fmt::format("{:.0f} MB", value / 1e6);
  } else {
    size = fmt::format("{:.0f} KB", value / 1e3);
  }
  return fmt::format("{} shared via hard links: not freed", size);
}

ArtefactVerdict judge_artefact(const ArtefactFacts& facts) {
  const rules::Rule& rule = *facts.rule;
  ArtefactVerdict out;
  Risk risk = rule.risk;
  std::vector<std::string> reasons = rule.reasons;
  std::vector<std::string> notes;
  // A note goes after the first reason while the item is still safe to take;
  // once raised, it is a reason like the rule's own.
  auto note_or_reason = [&](Risk before, std::string text) {
    (before == Risk::Safe ? notes : reasons).push_back(std::move(text));
  };

  // A rule that is Protected itself keeps just its own reasons: lockfile, git state, activity and
  // hard links add nothing, and no restore command is given.
  if (rule.risk != Risk::Protected) {
    if (!rule.lockfile.empty()) {
      if (facts.lockfile) {
        reasons.push_back(fmt::format("Lockfile {}", *facts.lockfile));
      } else {
        risk = rules::at_least_your_call(risk);
        // The rule's own risk is passed, not the raised one, so for a Safe rule this becomes a
        // note and shows right after the first reason.
        note_or_reason(rule.risk, "No lockfile: reinstall may pick newer versions");
      }
    }

    bool check_activity = false;
    switch (facts.git) {
      case GitState::no_repo: {
        // Kept from before the raise, since it decides between note and reason. If a missing
        // lockfile has already raised a Safe rule, this text goes to the reasons instead.
        const Risk before = risk;
        risk = rules::at_least_your_call(risk);
        note_or_reason(before, "Not a git repo");
        break;
      }
      case GitState::unreadable:
        // Replaces the rule's reasons and drops the notes, so nothing collected earlier suggests
        // the item could be taken. Protected also rules out the activity check and the restore
        // step below.
        reasons = {"Couldn't read git status", "It may be committed: never offered"};
        notes.clear();
        risk = Risk::Protected;
        break;
      case GitState::tracked:
        reasons = {"Tracked in git", "Committed on purpose: never offered"};
        notes.clear();
        risk = Risk::Protected;
        break;
      case GitState::ignored:
        reasons.emplace_back("Ignored by git");
        check_activity = true;
        break;
      case GitState::provisional:
        check_activity = true;
        break;
      case GitState::untracked: {
        const Risk before = risk;
        risk = rules::at_least_your_call(risk);
        note_or_reason(before, "Not in .gitignore");
        break;
      }
    }
    if (check_activity && risk == Risk::Safe && facts.recent) {
      notes.push_back(fmt::format("Worked on {}", short_age_text(facts.days)));
      risk = Risk::YourCall;
    }

    if (auto note = hard_link_note(facts.bytes, facts.shared)) reasons.push_back(std::move(*note));
  }

  if (rule.restore && risk != Risk::Protected) {
    if (*rule.restore == "automatic") {
      reasons.emplace_back("Recreated automatically");
    } else {
      std::string command = expand_restore(*rule.restore, facts.js_manager, facts.python_installer);
      // Tested after the expansion, because a placeholder may be the first word: "{install}"
      // without a manager becomes "npm install", whose "npm" is in the list.
      if (is_known_restore_tool(first_word(command))) {
        out.restore = std::move(command);
      } else {
        reasons.push_back(upper_first(command));
      }
    }
  }

  out.risk = risk;
  // A Safe rule with one reason, a found lockfile, an ignored path and recent work gives the
  // rule's reason, "Worked on", "Lockfile" and "Ignored by git". That fills all four places, so a
  // hard-link or restore text is cut.
  out.reasons = merge_reasons(std::move(reasons), notes);
  return out;
}

std::string tilde_path_text(const fs::path& path, const fs::path& home) {
  if (!home.empty() && core::path_starts_with(path, home)) {
    return "~/" + relative_path_text(home, path);
  }
  return core::path_text(path);
}

std::optional<std::string> find_lockfile(const fs::path& candidate, const fs::path& group_key,
                                         std::span<const std::string> names) {
  fs::path folder = candidate.parent_path();
  while (true) {
    // The nearest folder wins over the order of the names; that order only decides within one
    // folder.
    for (const auto& name : names) {
      std::error_code ec;
      if (fs::exists(folder / name, ec)) return name;
    }
    // Tested after the look, so the group folder itself is searched too. A parent already outside
    // the group is looked at once, then the search ends.
    if (core::path_equal(folder, group_key) || !core::path_starts_with(folder, group_key)) break;
    fs::path parent = folder.parent_path();
    if (parent == folder) break;
    folder = std::move(parent);
  }
  return std::nullopt;
}

std::optional<rules::JsPackageManager> deciding_js_manager(const fs::path& project_path, const fs::path& group_key,
                                                           const PathMap<ProjectRecordPtr>& records,
                                                           const ProjectRecord& own) {
  fs::path folder = project_path;
  while (core::path_starts_with(folder, group_key)) {
    if (auto it = records.find(folder); it != records.end()) {
      const auto manager = it->second->kinds.js_package_manager;
      // npm without a lockfile doesn't settle it, so a package below a pnpm project gets pnpm from
      // the folder above. The fallback at the end may still return it.
      if (manager && *manager != rules::JsPackageManager::NpmWithoutLockfile) return manager;
    }
    if (core::path_equal(folder, group_key)) break;
    fs::path parent = folder.parent_path();
    if (parent == folder) break;
    folder = std::move(parent);
  }
  return own.kinds.js_package_manager;
}

GitState git_state_of(bool root_has_git, bool provisional, const GitVerdicts* verdicts, std::string_view rel) {
  if (!root_has_git) return GitState::no_repo;
  // Tested before the null check, so null verdicts during the walk don't count as unreadable,
  // which would make the item Protected.
  if (provisional) return GitState::provisional;
  if (!verdicts) return GitState::unreadable;
  // Tracked is looked up first, so a path in both lists ends up Protected.
  if (std::find(verdicts->tracked.begin(), verdicts->tracked.end(), rel) != verdicts->tracked.end()) {
    return GitState::tracked;
  }
  if (std::find(verdicts->ignored.begin(), verdicts->ignored.end(), rel) != verdicts->ignored.end()) {
    return GitState::ignored;
  }
  return GitState::untracked;
}

scanner::ScanSubItem artefact_item(const ArtefactCandidate& candidate, const ProjectRecord& root,
                                   const PathMap<ProjectRecordPtr>& records, bool provisional,
                                   const GitVerdicts* verdicts, bool recent, std::uint32_t days, const fs::path& home) {
  const rules::Rule& rule = *candidate.rule;
  ArtefactFacts facts;
  facts.rule = &rule;
  // The shared size stays 0 for a single file, so it gets no hard-link note. A folder without a
  // measurement counts as 0 bytes.
  if (candidate.is_file) {
    facts.bytes = candidate.file_bytes;
  } else if (candidate.measured) {
    const auto& totals = *candidate.measured;
    facts.bytes = freed_bytes(totals);
    facts.shared = totals.shared_bytes;
  }

  const ProjectRecord* own = &root;
  if (auto it = records.find(candidate.project_path); it != records.end()) own = it->second.get();

  // Skips the disk search where judge_artefact would not use its result.
  if (rule.risk != rules::Risk::Protected && !rule.lockfile.empty()) {
    facts.lockfile = find_lockfile(candidate.path, candidate.group_key, rule.lockfile);
  }
  const std::string rel = relative_path_text(candidate.group_key, candidate.path);
  facts.git = git_state_of(root.has_git, provisional, verdicts, rel);
  facts.recent = recent;
  facts.days = days;
  facts.js_manager = deciding_js_manager(candidate.project_path, candidate.group_key, records, *own);
  facts.python_installer = own->kinds.python_installer;

  ArtefactVerdict verdict = judge_artefact(facts);
  scanner::ScanSubItem item;
  item.id = core::path_text(candidate.path);
  item.path = tilde_path_text(candidate.path, home);
  item.bytes = facts.bytes;
  item.risk = verdict.risk;
  item.reasons = std::move(verdict.reasons);
  item.restore = std::move(verdict.restore);
  return item;
}

}  // namespace kestu::engines
