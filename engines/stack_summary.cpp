/*
 * Builds the summary of one project group from the detections its member records carry, the byte
 * counts per language and the stack catalogue. The detected stacks are merged into one list sorted
 * by catalogue priority, and the leading language may be appended to it. The one-line text and the
 * labels are then read from that list, so both have to run after it is complete. Where members
 * overlap the first one wins, which makes the result depend on the members having been through
 * order_members beforehand.
 */
#include "engines/stack_summary.h"

#include "rules/kinds.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string_view>

namespace kestu::engines {

namespace {

using rules::StackKind;
using scanner::LanguageShare;
using scanner::StackEntry;

// Names never touched in any project, before the detected stacks' own.
constexpr std::array<std::string_view, 35> base_never_touched = {".git",
                                                                 ".hg",
                                                                 ".svn",
                                                                 ".env",
                                                                 ".env.*",
                                                                 "package-lock.json",
                                                                 "npm-shrinkwrap.json",
                                                                 "yarn.lock",
                                                                 "pnpm-lock.yaml",
                                                                 "bun.lock",
                                                                 "bun.lockb",
                                                                 "composer.lock",
                                                                 "Cargo.lock",
                                                                 "Gemfile.lock",
                                                                 "poetry.lock",
                                                                 "uv.lock",
                                                                 "Pipfile.lock",
                                                                 "pdm.lock",
                                                                 "go.sum",
                                                                 "pubspec.lock",
                                                                 "Podfile.lock",
                                                                 "packages.lock.json",
                                                                 "mix.lock",
                                                                 "flake.lock",
                                                                 "Package.resolved",
                                                                 "README*",
                                                                 "LICENSE*",
                                                                 ".vscode",
                                                                 ".editorconfig",
                                                                 ".gitignore",
                                                                 "deno.lock",
                                                                 "pixi.lock",
                                                                 "renv.lock",
                                                                 "Cartfile.resolved",
                                                                 "cpanfile.snapshot"};

// Products that wrap native platform projects: with one of these, the
// platform folders are not products of their own.
constexpr std::array<std::string_view, 11> cross_platform_ids = {"flutter", "react-native", "expo",         "capacitor",
                                                                 "ionic",   "cordova",      "nativescript", "maui",
                                                                 "kmp",     "tauri",        "electron"};
// These are removed from the product list only. Their entries stay in the merged stacks, so a
// Flutter project can still show Android and Xcode as labels while counting as one product.
constexpr std::array<std::string_view, 4> native_platform_ids = {"android", "xcode", "swiftpm", "cocoapods"};

// Languages of back ends that may carry a separate front end.
constexpr std::array<std::string_view, 10> backend_langs = {"go",   "python", "kotlin", "csharp", "elixir",
                                                            "ruby", "rust",   "java",   "scala",  "php"};
// Values of `makes` that can take a "with a ... front end" clause. A stack without `makes` is
// treated as "app", so it qualifies as well.
constexpr std::array<std::string_view, 5> front_end_makes = {"desktop app", "site", "app", "API", "CMS"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The result can be null for an id the catalogue does not hold, so callers test it before reading
// the definition.
const rules::StackDef* def_of(const rules::StackCatalogue& catalogue, std::string_view id) {
  return rules::stack_by_id(catalogue, id);
}

// A null definition yields false, so a stack unknown to the catalogue does not count as a monorepo
// tool.
bool makes_monorepo(const rules::StackDef* def) { return def && def->makes && *def->makes == "monorepo"; }

// Sort key for the merged stacks. An id without a catalogue position gets the number of stacks,
// one past the last valid position, and so sorts behind all known ones.
std::size_t priority(const rules::StackCatalogue& catalogue, std::string_view id) {
  return rules::stack_position(catalogue, id).value_or(catalogue.stacks.size());
}

// Lower ranks come first among the labels. With room for only three, libraries are the first to be
// cut.
int label_rank(StackKind kind) {
  switch (kind) {
    case StackKind::Framework:
    case StackKind::Platform:
    case StackKind::Creative:
      return 0;
    case StackKind::Language:
      return 1;
    case StackKind::Tool:
    case StackKind::Runtime:
      return 2;
    case StackKind::Library:
      return 3;
  }
  // Reached only by a kind without a case above, which then ranks with the libraries.
  return 3;
}

// Copies the detection, which stays owned by its member record, so the caller can rewrite evidence
// paths without touching the original. Those paths are still relative to the member here.
StackEntry entry_of(const rules::DetectedStack& detected) {
  return StackEntry{detected.id, detected.name, detected.kind, detected.version, detected.installed, detected.evidence};
}

// The ids a stack implies, followed through the catalogue.
std::set<std::string, std::less<>> implied_ids(const rules::StackCatalogue& catalogue, const rules::StackDef& def) {
  // Serves both as the result and as the record of visited ids. The starting stack is not in it
  // unless something it implies points back to it.
  std::set<std::string, std::less<>> seen;
  std::vector<std::string> pending(def.implies.begin(), def.implies.end());
  while (!pending.empty()) {
    std::string id = std::move(pending.back());
    pending.pop_back();
    // Ids already visited are not expanded again. Without this, two stacks implying each other
    // would keep the loop running forever.
    if (!seen.insert(id).second) continue;
    // An implied id without a definition stays in the result but leads no further.
    if (const auto* implied = def_of(catalogue, id)) {
      for (const auto& next : implied->implies) pending.push_back(next);
    }
  }
  return seen;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

}  // namespace

// Uses the declared version; the installed one is not consulted. Name "Next.js" with version "14"
// gives "Next.js 14".
std::string stack_text(const StackEntry& entry) {
  return entry.version ? fmt::format("{} {}", entry.name, *entry.version) : entry.name;
}

// Depth is the component count of the whole path, which ranks members correctly against each other
// because they share the group's prefix. summarize_stacks relies on this order whenever it keeps
// the first of several duplicates.
void order_members(std::vector<ProjectRecordPtr>& members) {
  std::sort(members.begin(), members.end(), [](const ProjectRecordPtr& a, const ProjectRecordPtr& b) {
    const auto depth_a = core::path_components(a->path.native()).size();
    const auto depth_b = core::path_components(b->path.native()).size();
    // Depth decides before path order; by path alone "b/c" would come ahead of "z".
    if (depth_a != depth_b) return depth_a < depth_b;
    return core::path_compare(a->path, b->path) < 0;
  });
}

// The keys of `languages` are positions in `catalogue.languages`. The steps build on each other:
// merge and sort the stacks, append the leading language, collect products, then write the text
// and the labels. Moving the language step behind the last two would leave it out of both.
StackSummary summarize_stacks(const fs::path& group_key, std::span<const ProjectRecordPtr> members,
                              const std::map<std::size_t, std::uint64_t>& languages,
                              const rules::StackCatalogue& catalogue) {
  StackSummary out;
  scanner::ItemStack& stack = out.stack;
  // An alias of the returned items, so each change to it is a change to the result. Pointers into
  // it are taken only after the last push_back, since growth could move the entries.
  std::vector<StackEntry>& merged = stack.items;

  struct Member {
    // Borrowed from the member record, which has to outlive this call's use of it.
    const rules::StackDetection* detection;
    std::string rel;
  };
  std::vector<Member> detected_members;
  for (const auto& member : members) {
    // Members without a detection are left out here, so they also do not count as packages in the
    // monorepo text.
    if (member->kinds.detection) {
      detected_members.push_back({member->kinds.detection.get(), relative_path_text(group_key, member->path)});
    }
  }

  // Stacks of all members, each once, evidence files relative to the group.
  for (const auto& [detection, rel] : detected_members) {
    for (const auto& detected : detection->stacks) {
      // A repeated id is dropped whole, with its version and evidence. If the root has turbo
      // without a version and a package has turbo 1, the result shows no version.
      if (std::any_of(merged.begin(), merged.end(), [&](const StackEntry& e) { return e.id == detected.id; })) {
        continue;
      }
      StackEntry entry = entry_of(detected);
      if (!rel.empty()) {
        for (auto& evidence : entry.evidence) {
          // With `rel` "apps/web", "package.json" becomes "apps/web/package.json". Evidence that
          // names no file keeps its empty path instead of turning into a bare folder.
          if (!evidence.file.empty()) evidence.file = fmt::format("{}/{}", rel, evidence.file);
        }
      }
      merged.push_back(std::move(entry));
    }
  }
  // Ids missing from the catalogue share one priority; the stable sort keeps those in member
  // order.
  std::stable_sort(merged.begin(), merged.end(), [&](const StackEntry& a, const StackEntry& b) {
    return priority(catalogue, a.id) < priority(catalogue, b.id);
  });

  // Never-touched names.
  stack.neverTouched.assign(base_never_touched.begin(), base_never_touched.end());
  for (const auto& [detection, rel] : detected_members) {
    for (const auto& pattern : detection->never) {
      const bool nested = pattern.find('/') != std::string::npos && !pattern.starts_with("**/");
      stack.neverTouched.push_back(nested && !rel.empty() ? fmt::format("{}/{}", rel, pattern) : pattern);
    }
  }
  // std::unique removes only adjacent duplicates, so the sort has to come first.
  std::sort(stack.neverTouched.begin(), stack.neverTouched.end());
  stack.neverTouched.erase(std::unique(stack.neverTouched.begin(), stack.neverTouched.end()), stack.neverTouched.end());

  // Package managers, first seen first.
  for (const auto& [detection, rel] : detected_members) {
    for (const auto& manager : detection->package_managers) {
      // A linear search keeps the order of first appearance, which a set would lose.
      if (std::find(stack.packageManagers.begin(), stack.packageManagers.end(), manager) ==
          stack.packageManagers.end()) {
        stack.packageManagers.push_back(manager);
      }
    }
  }

  // Languages: those of at least 1 % by name, the rest as "Other".
  std::uint64_t total = 0;
  for (const auto& [language, bytes] : languages) total += bytes;
  // A total of zero gives a share of zero instead of a division by zero.
  auto share_of = [&](std::uint64_t bytes) {
    return total == 0 ? 0.0f : static_cast<float>(static_cast<double>(bytes) / static_cast<double>(total));
  };
  std::vector<std::pair<std::size_t, LanguageShare>> listed;
  std::uint64_t other = 0;
  for (const auto& [language, bytes] : languages) {
    const float share = share_of(bytes);
    // The position is checked before it is used as an index; bytes of a language outside the
    // catalogue go to "Other". Of 10,000 bytes, 9,950 give a share of 0.995 and are listed, while
    // 50 give 0.005 and are folded.
    if (share >= 0.01f && language < catalogue.languages.size()) {
      listed.push_back({language, LanguageShare{catalogue.languages[language].name, bytes, share}});
    } else {
      other += bytes;
    }
  }
  // Largest first, with ties settled by catalogue position so that the leading language, the front
  // of the list, is the same on each run.
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
    if (a.second.bytes != b.second.bytes) return a.second.bytes > b.second.bytes;
    return a.first < b.first;
  });
  for (const auto& [language, share] : listed) stack.languages.push_back(share);
  // Added after the sort, so "Other" stays last even when it outweighs a listed language.
  if (total > 0 && other > 0) stack.languages.push_back(LanguageShare{"Other", other, share_of(other)});

  // The leading language as a stack of its own when detection did not name it.
  std::optional<std::string> primary_language;
  if (!listed.empty()) {
    const rules::Language& language = catalogue.languages[listed.front().first];
    const bool named =
        std::any_of(merged.begin(), merged.end(), [&](const StackEntry& e) { return e.id == language.id; });
    // Only a language that is also a stack in the catalogue is added, because later steps look
    // entries up by id.
    if (!named && def_of(catalogue, language.id)) {
      // Goes to the end without another sort, so detected stacks keep their precedence in the
      // searches below. A share of 0.75 reads "75 % of the code".
      merged.push_back(
          StackEntry{language.id,
                     language.name,
                     StackKind::Language,
                     std::nullopt,
                     std::nullopt,
                     {rules::Evidence{"", fmt::format("{:.0f} % of the code", listed.front().second.share * 100.0f)}}});
    }
    // When CSS or HTML leads, the name stays unset and the text falls back to other sources; the
    // runner-up is not tried.
    if (language.name != "CSS" && language.name != "HTML") primary_language = language.name;
  }

  // Products: each member's first stack that makes something other than a monorepo.
  std::vector<const rules::DetectedStack*> products;
  // Walks each member's own detection order, not the merged priority order. The pointers refer
  // into the detections, which the member records keep alive.
  for (const auto& [detection, rel] : detected_members) {
    for (const auto& detected : detection->stacks) {
      const auto* def = def_of(catalogue, detected.id);
      if (!def || !def->makes || *def->makes == "monorepo") continue;
      if (std::none_of(products.begin(), products.end(), [&](const auto* p) { return p->id == detected.id; })) {
        products.push_back(&detected);
      }
      // Stops even if the product was already listed, so a member with Next.js and React
      // contributes at most one product.
      break;
    }
  }
  // Without this, a Flutter root with "android" and "ios" folders would be reported as three apps.
  if (std::any_of(products.begin(), products.end(), [](const auto* p) { return one_of(cross_platform_ids, p->id); })) {
    std::erase_if(products, [](const auto* p) { return one_of(native_platform_ids, p->id); });
  }

  // The one-line summary.
  auto summary = [&]() -> std::string {
    const bool monorepo_tool = std::any_of(
        merged.begin(), merged.end(), [&](const StackEntry& e) { return makes_monorepo(def_of(catalogue, e.id)); });
    // A monorepo tool in any member rules this form out. The count covers all products but only
    // three are named, so five products read "5 apps in one folder:" followed by three names.
    if (!monorepo_tool && products.size() >= 2) {
      std::vector<std::string> texts;
      for (std::size_t i = 0; i < products.size() && i < 3; ++i) texts.push_back(stack_text(entry_of(*products[i])));
      return fmt::format("{} apps in one folder: {}", products.size(), join(texts));
    }

    const StackEntry* primary = nullptr;
    // The list is in priority order, so the first entry that makes something is the main stack. A
    // monorepo tool can be chosen here too.
    for (const auto& entry : merged) {
      const auto* def = def_of(catalogue, entry.id);
      if (def && def->makes) {
        primary = &entry;
        break;
      }
    }
    if (!primary) {
      // Second choice, for user interface frameworks that declare no product, such as Vue in "Vue
      // 3 app".
      for (const auto& entry : merged) {
        const auto* def = def_of(catalogue, entry.id);
        if (def && def->ui && def->kind == StackKind::Framework) {
          primary = &entry;
          break;
        }
      }
    }
    if (primary) {
      // Both loops above accept only entries with a definition, so the lookup cannot come back
      // null here.
      const rules::StackDef& def = *def_of(catalogue, primary->id);
      const std::string makes = def.makes.value_or("app");
      if (makes == "monorepo") {
        std::vector<std::string> names;
        for (const auto& entry : merged) {
          if (names.size() == 3) break;
          if (rules::is_other_product_stack(primary->id, catalogue, entry.id)) names.push_back(entry.name);
        }
        // Counts each member with a detection, the root included: a root with turbo plus "web" and
        // "mobile" gives 3. A single one drops the phrase.
        const std::string packages =
            detected_members.size() >= 2 ? fmt::format(" with {} packages", detected_members.size()) : "";
        if (names.empty()) return fmt::format("{} monorepo{}", primary->name, packages);
        return fmt::format("{} monorepo{}: {}", primary->name, packages, join(names));
      }

      std::string text = fmt::format("{} {}", stack_text(*primary), makes);
      if (primary->kind != StackKind::Creative) {
        std::optional<std::string> language;
        // The language is sought in three steps: the stack's own language among the merged
        // entries, then the leading language by bytes, then the catalogue's display text.
        if (def.lang) {
          for (const auto& entry : merged) {
            if (entry.id == *def.lang) {
              language = stack_text(entry);
              break;
            }
          }
        }
        if (!language) language = primary_language;
        if (!language) language = rules::stack_display_text(merged, catalogue, def.lang);
        if (language) {
          // The fallbacks may give a bare name; a language entry of that name adds its version,
          // turning "Python" into "Python 3.12".
          for (const auto& entry : merged) {
            if (entry.kind == StackKind::Language && entry.name == *language) {
              language = stack_text(entry);
              break;
            }
          }
          text += fmt::format(" ({})", *language);
        }
      }
      if (def.lang && one_of(backend_langs, *def.lang) && !def.ui && one_of(front_end_makes, makes)) {
        const auto implied = implied_ids(catalogue, def);
        for (const auto& entry : merged) {
          // A user interface stack that the main one implies belongs to it and is not a separate
          // front end. Comparing addresses works because `primary` points into `merged`.
          if (&entry == primary || implied.contains(entry.id)) continue;
          const auto* ui_def = def_of(catalogue, entry.id);
          if (!ui_def || !ui_def->ui) continue;
          const bool vite = primary->id != "vite" && std::any_of(merged.begin(), merged.end(),
                                                                 [](const StackEntry& e) { return e.id == "vite"; });
          text += fmt::format(" with a {}{} front end", vite ? "Vite + " : "", stack_text(entry));
          // Only the first match in priority order is named.
          break;
        }
      }
      return text;
    }

    // Comes before the tools and runtimes, so Node 20 with mostly TypeScript code reads
    // "TypeScript project".
    for (const auto& entry : merged) {
      if (entry.kind == StackKind::Language) return fmt::format("{} project", stack_text(entry));
    }
    for (const auto& entry : merged) {
      if (entry.kind == StackKind::Library) continue;
      std::optional<std::string> language = primary_language;
      if (!language) {
        const auto* def = def_of(catalogue, entry.id);
        language = rules::stack_display_text(merged, catalogue, def ? def->lang : std::nullopt);
      }
      // Avoids naming the same thing twice, as in "X project (X)".
      if (!language || *language == entry.name) return fmt::format("{} project", stack_text(entry));
      return fmt::format("{} project ({})", stack_text(entry), *language);
    }
    return "Project";
  };
  stack.summary = summary();

  // Chips: frameworks and platforms first, then languages, tools, libraries.
  if (merged.empty()) {
    rules::KindTags tags;
    for (const auto& member : members) tags.insert(member->kinds.kinds.begin(), member->kinds.kinds.end());
    out.labels = rules::kind_labels(tags);
  } else {
    std::vector<const StackEntry*> ranked;
    for (const auto& entry : merged) ranked.push_back(&entry);
    // Sorts pointers so that the returned items keep their priority order. Stability keeps that
    // order within a rank too, and a language appended last still moves ahead of tools and
    // runtimes.
    std::stable_sort(ranked.begin(), ranked.end(), [](const StackEntry* a, const StackEntry* b) {
      return label_rank(a->kind) < label_rank(b->kind);
    });
    for (const auto* entry : ranked) out.labels.push_back(stack_text(*entry));
  }
  if (out.labels.size() > 3) out.labels.resize(3);
  return out;
}

}  // namespace kestu::engines
