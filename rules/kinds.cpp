/*
 * Turns a folder path and the names of its entries into a set of tags, a JavaScript package
 * manager and a Python installer. project_kinds seeds the set with the ids of stack detection,
 * adds the tags of the marker table, then lets the tags gathered so far decide which files are
 * looked at for further ones. The order of its steps therefore matters, since later steps test
 * tags set by earlier ones. The tables are constant and the result is local, so calls share no
 * state of this code. The label, source-file and command functions work without a folder.
 */
#include "rules/kinds.h"

#include "rules/manifests.h"
#include "rules/names.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace kestu::rules {

namespace fs = std::filesystem;

namespace {

// One pattern for name_matches and the tag it yields. Several rows may give the same tag; the set
// in project_kinds merges them.
struct TagRow {
  std::string_view pattern;
  std::string_view tag;
};

// Marker files of the folder and the tags they give (every row that applies).
constexpr TagRow kMarkerRows[] = {
    {"package.json", "node"},
    {"deno.json", "deno"},
    {"deno.jsonc", "deno"},
    {"bunfig.toml", "bun"},
    {"composer.json", "php"},
    {"pyproject.toml", "python"},
    {"setup.py", "python"},
    {"setup.cfg", "python"},
    {"Pipfile", "python"},
    {"environment.yml", "python"},
    {"requirements*", "python"},
    {"manage.py", "django"},
    {"Cargo.toml", "rust"},
    {"go.mod", "go"},
    {"pom.xml", "maven"},
    {"build.gradle", "gradle"},
    {"build.gradle.kts", "gradle"},
    {"settings.gradle", "gradle"},
    {"settings.gradle.kts", "gradle"},
    {"build.sbt", "sbt"},
    {"*.xcodeproj", "xcode"},
    {"*.xcworkspace", "xcode"},
    {"Package.swift", "swiftpm"},
    {"Podfile", "cocoapods"},
    {"Cartfile", "carthage"},
    {"pubspec.yaml", "dart"},
    {"*.sln", "dotnet"},
    {"*.csproj", "dotnet"},
    {"*.fsproj", "dotnet"},
    {"*.vbproj", "dotnet"},
    {"Gemfile", "ruby"},
    {"mix.exs", "elixir"},
    {"stack.yaml", "haskell"},
    {"cabal.project", "haskell"},
    {"*.cabal", "haskell"},
    {"CMakeLists.txt", "cmake"},
    {"meson.build", "meson"},
    {"build.zig", "zig"},
    {"*.uproject", "unreal"},
    {"project.godot", "godot"},
    {"serverless.yml", "serverless"},
    {"cdk.json", "cdk"},
    {"next.config.*", "next"},
    {"nuxt.config.*", "nuxt"},
    {"astro.config.*", "astro"},
    {"svelte.config.*", "sveltekit"},
    {"angular.json", "angular"},
    {"vite.config.*", "vite"},
    {"gatsby-config.*", "gatsby"},
    {"docusaurus.config.*", "docusaurus"},
    {"symfony.lock", "symfony"},
};

// package.json dependency names and the tags they give.
constexpr TagRow kDependencyRows[] = {
    {"next", "next"},
    {"nuxt", "nuxt"},
    {"@remix-run/*", "remix"},
    {"astro", "astro"},
    {"@sveltejs/kit", "sveltekit"},
    {"@angular/core", "angular"},
    {"vite", "vite"},
    {"react-scripts", "cra"},
    {"gatsby", "gatsby"},
    {"expo", "expo"},
    {"electron", "electron"},
    {"react-native", "react-native"},
    {"@docusaurus/core", "docusaurus"},
    {"react", "react"},
    {"vue", "vue"},
    {"svelte", "svelte"},
    {"parcel", "parcel"},
    {"webpack", "webpack"},
    {"rollup", "rollup"},
    {"turbo", "turbo"},
    {"nx", "nx"},
    {"@storybook/*", "storybook"},
    {"typescript", "typescript"},
};

// A tag without a row of this type, such as "tsc" or "carthage", has no label, and kind_labels
// passes over it.
struct LabelRow {
  std::string_view tag;
  std::string_view label;
};

// The order of the rows is the order of the labels returned, so moving a row changes which label
// comes first. The tags "node" and "next" give "Next.js" and then "Node", because the "node" row
// stands last.
constexpr LabelRow kLabelRows[] = {
    {"laravel", "Laravel"},
    {"symfony", "Symfony"},
    {"next", "Next.js"},
    {"nuxt", "Nuxt"},
    {"remix", "Remix"},
    {"astro", "Astro"},
    {"sveltekit", "SvelteKit"},
    {"angular", "Angular"},
    {"gatsby", "Gatsby"},
    {"docusaurus", "Docusaurus"},
    {"expo", "Expo"},
    {"react-native", "React Native"},
    {"electron", "Electron"},
    {"django", "Django"},
    {"rails", "Rails"},
    {"flutter", "Flutter"},
    {"android", "Android"},
    {"unity", "Unity"},
    {"unreal", "Unreal"},
    {"godot", "Godot"},
    {"cra", "Create React App"},
    {"vite", "Vite"},
    {"react", "React"},
    {"vue", "Vue"},
    {"svelte", "Svelte"},
    {"xcode", "Xcode"},
    {"swiftpm", "SwiftPM"},
    {"cocoapods", "CocoaPods"},
    {"rust", "Rust"},
    {"go", "Go"},
    {"python", "Python"},
    {"php", "PHP"},
    {"dotnet", ".NET"},
    {"maven", "Maven"},
    {"gradle", "Gradle"},
    {"sbt", "sbt"},
    {"dart", "Dart"},
    {"ruby", "Ruby"},
    {"elixir", "Elixir"},
    {"haskell", "Haskell"},
    {"cmake", "CMake"},
    {"meson", "Meson"},
    {"zig", "Zig"},
    {"turbo", "Turborepo"},
    {"nx", "Nx"},
    {"deno", "Deno"},
    {"bun", "Bun"},
    {"serverless", "Serverless"},
    {"cdk", "CDK"},
    {"node", "Node"},
};

// Compares whole names, case included. The patterns of the tables above are not understood here.
bool kinds_listed(std::span<const std::string> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A regular file below the folder, links followed (a status check only).
bool regular_file_below(const fs::path& folder, std::string_view relative) {
  struct stat st {};
  // A failing stat, for instance on a missing parent folder, reads as false, the same as a
  // directory or a pipe at that path.
  return ::stat((folder / relative).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first row whose file is listed wins, whatever the order of the names: pnpm-lock.yaml beside
// yarn.lock gives Pnpm. Lock files are not opened, so an empty one counts too.
JsPackageManager choose_js_package_manager(std::span<const std::string> names) {
  static constexpr std::pair<std::string_view, JsPackageManager> kOrder[] = {
      {"pnpm-lock.yaml", JsPackageManager::Pnpm},
      {"bun.lock", JsPackageManager::Bun},
      {"bun.lockb", JsPackageManager::Bun},
      {"yarn.lock", JsPackageManager::Yarn},
      {"package-lock.json", JsPackageManager::NpmWithLockfile},
      {"npm-shrinkwrap.json", JsPackageManager::NpmWithLockfile},
  };
  for (auto [file, manager] : kOrder) {
    if (kinds_listed(names, file)) return manager;
  }
  // Kept apart from NpmWithLockfile because "npm ci" refuses to run without a lock file, so
  // install_command must give "npm install" here.
  return JsPackageManager::NpmWithoutLockfile;
}

// Works like the choice above, but has no fallback. requirements.txt comes last, so a lock file
// beside it wins: pdm.lock with requirements.txt gives Pdm. The match is exact, so
// requirements-dev.txt alone gives nothing although it earns the tag "python".
std::optional<PythonInstaller> choose_python_installer(std::span<const std::string> names) {
  static constexpr std::pair<std::string_view, PythonInstaller> kOrder[] = {
      {"uv.lock", PythonInstaller::Uv},           {"poetry.lock", PythonInstaller::Poetry},
      {"Pipfile.lock", PythonInstaller::Pipenv},  {"pdm.lock", PythonInstaller::Pdm},
      {"requirements.txt", PythonInstaller::Pip},
  };
  for (auto [file, installer] : kOrder) {
    if (kinds_listed(names, file)) return installer;
  }
  return std::nullopt;
}

// A section that is absent or of another shape, such as an array, gives false. Only the presence
// of the key counts, not its value.
bool has_member(const nlohmann::json& object, std::string_view section, std::string_view key) {
  auto it = object.find(section);
  return it != object.end() && it->is_object() && it->contains(key);
}

}  // namespace

std::optional<nlohmann::json> read_json_file(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::nullopt;
  // The last argument turns parse exceptions off. A syntax error then gives a discarded value,
  // which the next line turns into nothing. A file that holds just null is valid JSON and is
  // returned, so callers still have to test is_object().
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The names must be the direct entries of the folder. Table tags come from that list alone, so a
// listed file that cannot be read keeps its tag and merely adds no further ones.
ProjectKinds project_kinds(const fs::path& folder, std::span<const std::string> names) {
  ProjectKinds out;
  if (auto detection = detect_stacks(folder, names)) {
    // The ids are copied first because the next line moves the detection away.
    out.kinds.insert(detection->stack_ids.begin(), detection->stack_ids.end());
    out.detection = std::make_shared<const StackDetection>(std::move(*detection));
  }

  bool marker_applied = false;
  // There is no stop at the first match, since a folder can be several things: manage.py beside
  // package.json gives both "django" and "node".
  for (const auto& row : kMarkerRows) {
    if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return name_matches(row.pattern, n); })) {
      out.kinds.emplace(row.tag);
      marker_applied = true;
    }
  }
  // The two name tests come first, so the status check runs only for folders that list both. With
  // a marker such as a .sln file this step is skipped, and "unity" can then come only from the
  // detection.
  if (!marker_applied && kinds_listed(names, "ProjectSettings") && kinds_listed(names, "Assets") &&
      regular_file_below(folder, "ProjectSettings/ProjectVersion.txt")) {
    out.kinds.emplace("unity");
  }
  // The set holds at most "unity" here. A lone artisan file also ends at this point, because it is
  // no marker row.
  if (!out.detection && !marker_applied) return out;

  if (out.kinds.contains("node")) {
    if (auto package = read_json_file(folder / "package.json"); package && package->is_object()) {
      for (const char* section : {"dependencies", "devDependencies", "peerDependencies"}) {
        auto deps = package->find(section);
        if (deps == package->end() || !deps->is_object()) continue;
        // Only the dependency's name is matched; its version text plays no part.
        for (const auto& [name, spec] : deps->items()) {
          for (const auto& row : kDependencyRows) {
            if (name_matches(row.pattern, name)) out.kinds.emplace(row.tag);
          }
        }
      }
      auto scripts = package->find("scripts");
      if (scripts != package->end() && scripts->is_object()) {
        auto build = scripts->find("build");
        // The type test must come before get_ref, which throws when the value is not a string. The
        // search is for a substring, so "tsc -p ." counts, and so does "tsc && vite build".
        if (build != scripts->end() && build->is_string() &&
            build->get_ref<const std::string&>().find("tsc") != std::string::npos) {
          out.kinds.emplace("tsc");
        }
      }
    }
    // Stands outside the JSON block so that an unreadable or invalid package.json still gets a
    // manager from the lock files.
    out.js_package_manager = choose_js_package_manager(names);
  }

  if (out.kinds.contains("php") || kinds_listed(names, "artisan")) {
    if (auto composer = read_json_file(folder / "composer.json"); composer && composer->is_object()) {
      auto requires_ = [&](std::string_view key) {
        return has_member(*composer, "require", key) || has_member(*composer, "require-dev", key);
      };
      // Both conditions are needed: a composer.json that names laravel/framework without an
      // artisan entry gives no "laravel" tag.
      if (requires_("laravel/framework") && kinds_listed(names, "artisan")) out.kinds.emplace("laravel");
      if (requires_("symfony/framework-bundle")) out.kinds.emplace("symfony");
    }
  }

  if (out.kinds.contains("python") || out.kinds.contains("django")) {
    // Makes "django" imply "python", so that a folder with only manage.py carries both tags.
    // Inserting a tag that is already there changes nothing.
    out.kinds.emplace("python");
    out.python_installer = choose_python_installer(names);
  }

  if (out.kinds.contains("dart")) {
    auto pubspec = read_text_file(folder / "pubspec.yaml");
    // Searches the whole text rather than parsing YAML, so the word is found in a dependency, a
    // section name or a comment alike.
    if (pubspec && pubspec->find("flutter") != std::string::npos) out.kinds.emplace("flutter");
  }

  // The manifest lies below the direct entries and cannot be in the names, hence the status check.
  // It is made only under "gradle".
  if (out.kinds.contains("gradle") && regular_file_below(folder, "app/src/main/AndroidManifest.xml")) {
    out.kinds.emplace("android");
  }
  if (out.kinds.contains("ruby") && regular_file_below(folder, "config/application.rb")) {
    out.kinds.emplace("rails");
  }
  return out;
}

std::vector<std::string> kind_labels(const KindTags& tags) {
  std::vector<std::string> labels;
  // Walks the table instead of the set, whose alphabetical order would otherwise show in the
  // result.
  for (const auto& row : kLabelRows) {
    if (tags.contains(row.tag)) labels.emplace_back(row.label);
  }
  return labels;
}

bool is_source_file(std::string_view name) {
  // The result is an index into the catalogue's language list and is used as such below. A name
  // without a known language is not a source file.
  auto j = language_of_file(name);
  if (!j) return false;
  const auto& id = stack_catalogue().languages[*j].id;
  return id != "css" && id != "html";
}

std::string_view install_command(JsPackageManager manager) {
  switch (manager) {
    case JsPackageManager::NpmWithLockfile:
      return "npm ci";
    case JsPackageManager::NpmWithoutLockfile:
      return "npm install";
    case JsPackageManager::Pnpm:
      return "pnpm install";
    case JsPackageManager::Yarn:
      return "yarn install";
    case JsPackageManager::Bun:
      return "bun install";
  }
  // Reached only by a value outside the enumerators. As the switch has no default label, compilers
  // can warn when a new enumerator is not handled.
  return "npm install";
}

// The two npm values differ only in how they install, so they share a run command. The pnpm and
// yarn commands take the script name directly, without "run".
std::string_view run_command(JsPackageManager manager) {
  switch (manager) {
    case JsPackageManager::NpmWithLockfile:
    case JsPackageManager::NpmWithoutLockfile:
      return "npm run";
    case JsPackageManager::Pnpm:
      return "pnpm";
    case JsPackageManager::Yarn:
      return "yarn";
    case JsPackageManager::Bun:
      return "bun run";
  }
  return "npm run";
}

std::string_view install_command(PythonInstaller installer) {
  switch (installer) {
    case PythonInstaller::Uv:
      return "uv sync";
    case PythonInstaller::Poetry:
      return "poetry install";
    case PythonInstaller::Pipenv:
      return "pipenv install";
    case PythonInstaller::Pdm:
      return "pdm install";
    case PythonInstaller::Pip:
      // The file can be named outright because choose_python_installer picks Pip only when
      // requirements.txt is listed.
      return "pip install -r requirements.txt";
  }
  return "pip install -r requirements.txt";
}

}  // namespace kestu::rules
