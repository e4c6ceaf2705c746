/*
 * Works out which stacks a folder uses from its entry names, its manifests and what package
 * managers left behind. Marker matches against the catalogue give candidates; only if there are
 * some are the manifests read, which adds candidates from declared dependencies. A candidate
 * counts as detected when one of its `when` groups holds in full, and detected stacks then pull in
 * the ones they imply. Versions, installed versions and package managers are filled in last, each
 * with evidence pointing at a file. Stacks travel between the steps as positions in the
 * catalogue's `stacks`, and an empty optional means that nothing was detected.
 */
#include "rules/detect.h"

#include "core/files.h"
#include "core/text.h"
#include "rules/names.h"
#include "rules/version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>

namespace kestu::rules {

namespace fs = std::filesystem;

namespace {

// installed.json of a big PHP project is larger than a manifest.
constexpr std::uint64_t kMaxInstalledJsonBytes = 8'000'000;

bool listed(std::span<const std::string> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Follows links, so a dangling link counts as absent. So does any other failure of stat, such as a
// directory that may not be searched.
bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The whole content of a regular file of at most `cap` bytes, as UTF-8 text.
// A link is followed to a regular file, whose size is what counts, and
// opening never waits on a pipe or device.
std::optional<std::string> read_capped_text(const fs::path& path, std::uint64_t cap) {
  // An unreadable or oversized file and one that isn't valid UTF-8 both end as nullopt, so callers
  // handle a single failure case.
  auto bytes = core::read_regular_file(path, cap, core::FollowLinks::Yes);
  if (!bytes || !core::is_utf8(*bytes)) return std::nullopt;
  return bytes;
}

// Takes the optional straight from the read helpers so that calls can be nested. A valid document
// may still be an array, a number or null, which is why callers test is_object() before looking up
// keys.
std::optional<nlohmann::json> parse_json(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The false turns off exceptions: malformed text yields a discarded value, which the next line
  // turns into nullopt.
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Step 1: the stacks one of whose marker patterns matches an entry name.
void marker_candidates(const StackCatalogue& cat, const fs::path& folder, std::span<const std::string> names,
                       std::vector<std::size_t>& out) {
  // Each name is tried against all four indexes, which narrow down the patterns worth a glob
  // match. The same stack can be pushed several times, so the caller has to remove duplicates.
  for (const auto& name : names) {
    if (auto it = cat.markers_exact.find(name); it != cat.markers_exact.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
    }
    if (auto ext = extension_of(name)) {
      if (auto it = cat.markers_by_extension.find(*ext); it != cat.markers_by_extension.end()) {
        for (const auto& e : it->second) {
          if (glob_match(e.pattern, name)) out.push_back(e.stack);
        }
      }
    }
    if (auto it = cat.markers_by_word.find(leading_word(name)); it != cat.markers_by_word.end()) {
      for (const auto& e : it->second) {
        if (glob_match(e.pattern, name)) out.push_back(e.stack);
      }
    }
    // These patterns are paths below the folder, indexed by their first part. The file system is
    // asked only when that first part is among the entry names.
    if (auto it = cat.markers_by_first_segment.find(name); it != cat.markers_by_first_segment.end()) {
      for (const auto& e : it->second) {
        if (path_exists(folder / e.pattern)) out.push_back(e.stack);
      }
    }
  }
}

// Step 4: the stacks one of whose dependency names or patterns is declared.
void dependency_candidates(const StackCatalogue& cat, const ManifestFacts& facts, std::vector<std::size_t>& out) {
  for (const auto& [eco, deps] : facts.deps) {
    for (const auto& [name, dep] : deps) {
      // Lowered once, as both the exact index and the glob patterns are matched against the
      // lower-case name.
      std::string lower = core::ascii_lower(name);
      const auto& exact = dependency_stacks(cat, eco, lower);
      out.insert(out.end(), exact.begin(), exact.end());
      for (const auto& glob : cat.dependency_globs) {
        if (glob.ecosystem == eco && glob_match(glob.pattern, lower)) out.push_back(glob.stack);
      }
    }
  }
}

// The declared dependency of the ecosystem that one of the key's values names:
// the first value found, in order. {declared name, entry}.
std::optional<std::pair<std::string, DeclaredDep>> find_dependency(const ManifestFacts& facts, std::string_view eco,
                                                                   const std::vector<std::string>& values) {
  auto deps = facts.deps.find(eco);
  if (deps == facts.deps.end()) return std::nullopt;
  for (const auto& value : values) {
    std::string lower = core::ascii_lower(value);
    // Only a value with '*' scans the whole ecosystem, and then the first match in the map's order
    // wins. Other values are direct lookups. The value is lowered but the declared names are
    // compared as stored.
    if (lower.find('*') != std::string::npos) {
      for (const auto& [name, dep] : deps->second) {
        if (glob_match(lower, name)) return std::pair(name, dep);
      }
    } else if (auto it = deps->second.find(lower); it != deps->second.end()) {
      return std::pair(it->first, it->second);
    }
  }
  return std::nullopt;
}

// Step 5 for one group: its evidence when every key holds, nothing otherwise.
std::optional<std::vector<Evidence>> group_holds(const WhenGroup& group, const fs::path& folder,
                                                 std::span<const std::string> names, const ManifestFacts& facts) {
  // Keys are joined by "and". The values under a key are alternatives, except under "all", where
  // each one must be found. A group without keys therefore holds with no evidence, while "markers"
  // with an empty list fails.
  std::vector<Evidence> evidence;
  for (const auto& [key, values] : group) {
    if (key == "markers") {
      std::optional<std::string> found;
      for (const auto& pattern : values) {
        // The assignment is intended: the loop stops at the first pattern found and keeps the
        // matching name for the evidence.
        if ((found = find_marker(folder, names, pattern))) break;
      }
      if (!found) return std::nullopt;
      evidence.push_back({std::move(*found), "present"});
    } else if (key == "all") {
      for (const auto& pattern : values) {
        auto found = find_marker(folder, names, pattern);
        if (!found) return std::nullopt;
        evidence.push_back({std::move(*found), "present"});
      }
    } else {
      // Any key other than "markers" and "all" is taken as the name of an ecosystem in the
      // manifests.
      auto dep = find_dependency(facts, key, values);
      if (!dep) return std::nullopt;
      const auto& [name, declared] = *dep;
      // For a dependency "foo" with spec "^2.1" this reads "requires foo ^2.1"; with an empty spec
      // it is "requires foo", and under the key "sdk" it is "uses foo".
      std::string says = key == "sdk"            ? fmt::format("uses {}", name)
                         : declared.spec.empty() ? fmt::format("requires {}", name)
                                                 : fmt::format("requires {} {}", name, declared.spec);
      evidence.push_back({declared.file, std::move(says)});
    }
  }
  // Moves dependency evidence ahead of plain file presence, keeping the order within both halves.
  // It compares with the literal "present" used above, so the two have to change together.
  std::stable_partition(evidence.begin(), evidence.end(), [](const Evidence& e) { return e.says != "present"; });
  return evidence;
}

// Step 9: the package managers the entry names show, in table order.
std::vector<std::string> package_managers(std::span<const std::string> names, const ManifestFacts& facts) {
  auto has = [&](std::string_view n) { return listed(names, n); };
  auto any = [&](auto pred) { return std::any_of(names.begin(), names.end(), pred); };
  std::vector<std::string> out;
  // The order of the add calls is the order of the result, and a name already in the list isn't
  // added twice.
  auto add = [&](bool condition, std::string_view name) {
    if (condition && std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
  };
  add(has("pnpm-lock.yaml") || has("pnpm-workspace.yaml"), "pnpm");
  add(has("yarn.lock"), "Yarn");
  add(has("bun.lock") || has("bun.lockb"), "Bun");
  // package.json alone doesn't tell the managers apart, so npm is reported only when none of the
  // other lock files is there: package.json with yarn.lock gives just Yarn.
  add(has("package.json") && !has("pnpm-lock.yaml") && !has("yarn.lock") && !has("bun.lock") && !has("bun.lockb"),
      "npm");
  add(has("deno.json") || has("deno.jsonc"), "Deno");
  add(has("composer.json"), "Composer");
  add(has("uv.lock"), "uv");
  // poetry.toml by itself isn't enough; it needs dependencies declared in the pypi ecosystem as
  // well.
  add(has("poetry.lock") || (facts.deps.contains("pypi") && has("poetry.toml")), "Poetry");
  add(has("Pipfile"), "Pipenv");
  add(has("pdm.lock"), "PDM");
  add(any([](const std::string& n) { return n.starts_with("requirements") && n.ends_with(".txt"); }), "pip");
  add(has("environment.yml"), "Conda");
  add(has("pixi.toml"), "Pixi");
  add(has("Gemfile"), "Bundler");
  add(has("Cargo.toml"), "Cargo");
  add(has("go.mod"), "Go modules");
  add(has("pom.xml"), "Maven");
  add(any([](const std::string& n) { return n.starts_with("build.gradle") || n.starts_with("settings.gradle"); }),
      "Gradle");
  add(any([](const std::string& n) { return n.ends_with(".csproj") || n.ends_with(".fsproj") || n.ends_with(".sln"); }),
      "NuGet");
  add(has("pubspec.yaml"), "pub");
  add(has("mix.exs"), "Mix");
  add(has("Package.swift"), "SwiftPM");
  add(has("Podfile"), "CocoaPods");
  add(has("Cartfile"), "Carthage");
  add(has("conanfile.txt") || has("conanfile.py"), "Conan");
  add(has("vcpkg.json"), "vcpkg");
  add(has("rebar.config"), "rebar3");
  add(has("shard.yml"), "Shards");
  add(any([](const std::string& n) { return n.ends_with(".nimble"); }), "Nimble");
  add(has("gleam.toml"), "Gleam");
  return out;
}

// Removes the prefix as often as it repeats. The prefix must not be empty, since every text starts
// with an empty one and the loop would never end.
std::string_view strip_prefixes(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

// Step 10.2: the declared version of the stack, and for a runtime version the
// evidence that names where it was asked for.
std::optional<std::string> declared_version(const StackDef& stack, const ManifestFacts& facts,
                                            std::vector<Evidence>& evidence) {
  if (!stack.version) return std::nullopt;
  // The field has the form "source:name", split at the first colon, so the name may contain
  // further colons. Without a colon there is no version.
  auto colon = stack.version->find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string_view source = std::string_view(*stack.version).substr(0, colon);
  std::string_view name = std::string_view(*stack.version).substr(colon + 1);
  if (source == "runtime") {
    static constexpr std::array<std::string_view, 12> kRuntimes = {
        "go", "php", "dart", "node", "ruby", "rust", "java", "unity", "swift", "dotnet", "python", "elixir"};
    if (std::find(kRuntimes.begin(), kRuntimes.end(), name) == kRuntimes.end()) return std::nullopt;
    auto it = facts.runtimes.find(name);
    if (it == facts.runtimes.end()) return std::nullopt;
    const DeclaredRuntime& declared = it->second;
    std::optional<std::string> version;
    if (name == "dotnet") {
      // Target names carry the version behind a prefix: "netcoreapp3.1" loses "net", then
      // "coreapp", leaving "3.1". The order matters, because "coreapp" only comes to the front
      // once "net" is gone.
      std::string_view text = strip_prefixes(strip_prefixes(declared.version, "net"), "coreapp");
      version = version_text(text, StackKind::Language);
      // Keeps the part before the first dot, so "8.0" becomes "8". Without a dot, find gives npos
      // and the whole text stays.
      if (version) version = version->substr(0, version->find('.'));
    } else {
      version = version_text(declared.version, StackKind::Language);
    }
    // Evidence is added only when a version could be read, and it quotes the text as declared, not
    // the shortened result.
    if (version) {
      evidence.push_back(
          {declared.file, fmt::format("{} {}", name == "dotnet" ? "targets" : "asks for", declared.version)});
    }
    return version;
  }
  // The key must be spelled the way the manifest facts store it, and pypi names have their own
  // normal form beyond lower case.
  std::string key = source == "pypi" ? normalize_pypi_name(name) : core::ascii_lower(name);
  auto dep = declared_dep(facts, source, key);
  if (!dep) return std::nullopt;
  return version_text(dep->spec, stack.kind);
}

// Step 10.3: the installed version, read from what the package manager left
// in the folder, with the file it came from.
std::optional<std::pair<std::string, std::string>> installed_version(const StackDef& stack, const fs::path& folder,
                                                                     std::span<const std::string> names) {
  if (!stack.installed) return std::nullopt;
  // Same "source:name" form as the declared version, with the source choosing whose files are
  // read. An unknown source falls through to nullopt.
  auto colon = stack.installed->find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string_view source = std::string_view(*stack.installed).substr(0, colon);
  std::string package(std::string_view(*stack.installed).substr(colon + 1));
  if (source == "npm") {
    // The listing is checked first, so a folder without node_modules costs no file access.
    if (!listed(names, "node_modules")) return std::nullopt;
    std::string file = fmt::format("node_modules/{}/package.json", package);
    auto json = parse_json(read_text_file(folder / file));
    if (!json || !json->is_object()) return std::nullopt;
    auto it = json->find("version");
    if (it == json->end() || !it->is_string()) return std::nullopt;
    return std::pair(file, it->get<std::string>());
  }
  if (source == "composer") {
    if (!listed(names, "vendor")) return std::nullopt;
    std::string file = "vendor/composer/installed.json";
    auto json = parse_json(read_capped_text(folder / file, kMaxInstalledJsonBytes));
    if (!json || !json->is_object()) return std::nullopt;
    auto packages = json->find("packages");
    if (packages == json->end() || !packages->is_array()) return std::nullopt;
    for (const auto& entry : *packages) {
      if (!entry.is_object()) continue;
      auto n = entry.find("name");
      if (n == entry.end() || !n->is_string() || n->get_ref<const std::string&>() != package) continue;
      auto v = entry.find("version");
      // The first entry with the right name decides: if it has no string version, the search ends
      // instead of going on.
      if (v == entry.end() || !v->is_string()) return std::nullopt;
      std::string_view version = v->get_ref<const std::string&>();
      while (version.starts_with('v')) version.remove_prefix(1);
      return std::pair(file, std::string(version));
    }
    return std::nullopt;
  }
  if (source == "gem") {
    if (!listed(names, "Gemfile.lock")) return std::nullopt;
    auto text = read_text_file(folder / "Gemfile.lock");
    if (!text) return std::nullopt;
    // Four spaces and the " (" pin the line exactly. For the package "foo", "    foo (1.2.3)"
    // matches, but "    foo-bar (1.2.3)" doesn't, nor does a line indented by six spaces.
    std::string prefix = fmt::format("    {} (", package);
    std::string_view rest = *text;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      // The last line may lack a newline; rest then becomes empty and the loop ends after this
      // line.
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (!line.starts_with(prefix)) continue;
      std::string_view version = line.substr(prefix.size());
      // The carriage return has to go before the closing bracket, or "1.2.3)\r" wouldn't end with
      // ')' and would keep both.
      if (version.ends_with('\r')) version.remove_suffix(1);  // a lock file written with CRLF
      while (version.ends_with(')')) version.remove_suffix(1);
      return std::pair(std::string("Gemfile.lock"), std::string(version));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// A pattern without a slash is matched against the given names, and the result is the entry's real
// name: "*.sln" may return "app.sln". With a slash it is a literal path checked on disk and
// returned as it stands.
std::optional<std::string> find_marker(const fs::path& folder, std::span<const std::string> names,
                                       std::string_view pattern) {
  if (pattern.find('/') == std::string_view::npos) {
    for (const auto& name : names) {
      if (glob_match(pattern, name)) return name;
    }
    return std::nullopt;
  }
  // Wildcards aren't expanded across directories, so such a pattern never matches.
  if (pattern.find('*') != std::string_view::npos) return std::nullopt;
  if (!path_exists(folder / pattern)) return std::nullopt;
  return std::string(pattern);
}

// An exact lookup that does no lowering or normalizing; the caller must pass the name in its
// stored form. Returns a copy of the entry.
std::optional<DeclaredDep> declared_dep(const ManifestFacts& facts, std::string_view ecosystem, std::string_view name) {
  auto eco = facts.deps.find(ecosystem);
  if (eco == facts.deps.end()) return std::nullopt;
  auto it = eco->second.find(name);
  if (it == eco->second.end()) return std::nullopt;
  return it->second;
}

// Runs the detection with the catalogue from stack_catalogue(); the overload below takes one
// explicitly.
std::optional<StackDetection> detect_stacks(const fs::path& folder, std::span<const std::string> names) {
  return detect_stacks(stack_catalogue(), folder, names);
}

std::optional<StackDetection> detect_stacks(const StackCatalogue& cat, const fs::path& folder,
                                            std::span<const std::string> names) {
  std::vector<std::size_t> candidates;
  marker_candidates(cat, folder, names, candidates);
  // Returns before any manifest is read. Declared dependencies can add candidates but can't start
  // a detection without a marker match.
  if (candidates.empty()) return std::nullopt;

  ManifestFacts facts = read_manifests(folder, names);
  dependency_candidates(cat, facts, candidates);
  // Several markers or dependencies may have pushed the same stack; after this each one is tested
  // once.
  sort_unique(candidates);

  // Detected stacks by catalogue position, with their evidence.
  std::map<std::size_t, std::vector<Evidence>> detected;
  for (std::size_t n : candidates) {
    // The groups are alternatives in catalogue order. The first that holds supplies all the
    // evidence, and later ones aren't tried.
    for (const auto& group : cat.stacks[n].when) {
      if (auto evidence = group_holds(group, folder, names, facts)) {
        detected.emplace(n, std::move(*evidence));
        break;
      }
    }
  }
  if (detected.empty()) return std::nullopt;

  // Follows `implies` transitively: if A implies B and B implies C, detecting A adds all three. A
  // separate work list is used because the map grows during the walk.
  std::vector<std::size_t> work;
  for (const auto& [n, evidence] : detected) work.push_back(n);
  while (!work.empty()) {
    std::size_t n = work.back();
    work.pop_back();
    for (const auto& id : cat.stacks[n].implies) {
      auto m = stack_position(cat, id);
      // Skipping stacks already present keeps their own evidence and also ends the walk when
      // stacks imply each other. An id the catalogue doesn't know is ignored.
      if (!m || detected.contains(*m)) continue;
      // An implied stack has no file to point to, so the file is left empty and the text names the
      // stack that brought it in.
      detected.emplace(*m, std::vector<Evidence>{{"", fmt::format("part of {}", cat.stacks[n].name)}});
      work.push_back(*m);
    }
  }

  StackDetection result;
  result.package_managers = package_managers(names, facts);
  // The map is ordered by key, so stacks come out in catalogue order however they were found.
  for (auto& [n, evidence] : detected) {
    const StackDef& def = cat.stacks[n];
    DetectedStack stack{def.id, def.name, std::move(evidence), std::nullopt, std::nullopt, def.kind};
    // Must run after the evidence has been moved into the stack, because it may append the
    // runtime's evidence there.
    stack.version = declared_version(def, facts, stack.evidence);
    if (auto installed = installed_version(def, folder, names)) {
      stack.evidence.push_back({installed->first, fmt::format("installed {}", installed->second)});
      // Moved only after the evidence line above has used the text.
      stack.installed = std::move(installed->second);
    }
    result.never.insert(result.never.end(), def.never.begin(), def.never.end());
    result.stack_ids.insert(def.id);
    result.stacks.push_back(std::move(stack));
  }
  // Several stacks may contribute the same value, and std::unique drops only neighbouring
  // duplicates, so the sort has to come first.
  std::sort(result.never.begin(), result.never.end());
  result.never.erase(std::unique(result.never.begin(), result.never.end()), result.never.end());
  result.workspaces = facts.workspaces;
  return result;
}

}  // namespace kestu::rules
