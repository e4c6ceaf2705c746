// Readers of package.json, composer.json, pyproject.toml, requirements files,
// Pipfile, Cargo.toml, go.mod and Gemfile.
#include <toml++/toml.h>
#include <nlohmann/json.hpp>

#include "rules/manifests_readers.h"

namespace kestu::rules::manifest {

namespace {

using nlohmann::json;

std::optional<json> parse_json_object(std::string_view text) {
  auto j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Malformed JSON arrives as a discarded value, not an exception, and a top level that is not an
  // object also gives nothing. Callers may therefore look up members without checking the root
  // again.
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// The member's value when the object holds it, else null.
const json* member(const json& object, std::string_view key) {
  // The guard lets read_package_json hand over "engines" without testing its type: for "engines":
  // "x" the lookup of "node" simply gives null.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A dependency whose value is not a text keeps its name and gets an empty spec, so "jest": 29 is
// still recorded.
std::string json_text_or_empty(const json& value) {
  return value.is_string() ? value.get_ref<const std::string&>() : std::string();
}

// Null in gives null out, so lookups can be nested: toml_table(toml_table(tool, "pdm"),
// "dev-dependencies") is null as soon as one step is missing or not a table.
const toml::table* toml_table(const toml::node* node) { return node ? node->as_table() : nullptr; }

const toml::table* toml_table(const toml::table* table, std::string_view key) {
  return table ? toml_table(table->get(key)) : nullptr;
}

std::optional<std::string> toml_text(const toml::node* node) {
  if (!node) return std::nullopt;
  if (auto* s = node->as_string()) return s->get();
  return std::nullopt;
}

// A dependency table entry: the value when it is a text, its "version" when it
// is a table holding a text there, else empty.
std::string text_or_version(const toml::node& value) {
  if (auto s = toml_text(&value)) return *s;
  if (auto* t = value.as_table()) return toml_text(t->get("version")).value_or("");
  return {};
}

void add_requirement(ManifestFacts& facts, std::string_view line, std::string_view file) {
  if (auto req = parse_requirement(line)) add_dep(facts, "pypi", req->first, req->second, file);
}

void add_requirement_array(ManifestFacts& facts, const toml::node* value) {
  const toml::array* array = value ? value->as_array() : nullptr;
  if (!array) return;
  for (const auto& element : *array) {
    if (auto s = toml_text(&element)) add_requirement(facts, *s, "pyproject.toml");
  }
}

bool ascii_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

}  // namespace

void read_package_json(ManifestFacts& facts, std::string_view text) {
  auto doc = parse_json_object(text);
  if (!doc) return;
  // The order of the keys decides conflicts, because add_dep keeps the first entry: "react" at
  // ^18.2.0 in dependencies stays when devDependencies says ^17.
  for (std::string_view key : {"dependencies", "devDependencies", "peerDependencies", "optionalDependencies"}) {
    const json* deps = member(*doc, key);
    if (!deps || !deps->is_object()) continue;
    for (const auto& [name, value] : deps->items())
      add_dep(facts, "npm", name, json_text_or_empty(value), "package.json");
  }
  if (const json* engines = member(*doc, "engines")) {
    if (const json* node = member(*engines, "node"); node && node->is_string()) {
      set_runtime(facts, "node", node->get_ref<const std::string&>(), "package.json");
    }
  }
  // The presence of the key is enough; "workspaces": null also sets the flag.
  if (doc->contains("workspaces")) facts.workspaces = true;
}

void read_composer_json(ManifestFacts& facts, std::string_view text) {
  auto doc = parse_json_object(text);
  if (!doc) return;
  for (std::string_view key : {"require", "require-dev"}) {
    const json* deps = member(*doc, key);
    if (!deps || !deps->is_object()) continue;
    for (const auto& [name, value] : deps->items()) {
      // "php" names the runtime, so it is kept out of the composer dependencies even when its
      // value is not a text and nothing gets recorded.
      if (name == "php") {
        if (value.is_string()) set_runtime(facts, "php", value.get_ref<const std::string&>(), "composer.json");
      } else {
        add_dep(facts, "composer", name, json_text_or_empty(value), "composer.json");
      }
    }
  }
}

void read_pyproject_toml(ManifestFacts& facts, std::string_view text) {
  auto doc = parse_manifest_toml(text);
  if (!doc) return;
  const toml::table* project = toml_table(doc->get("project"));
  if (project) add_requirement_array(facts, project->get("dependencies"));

  const toml::table* tool = toml_table(doc->get("tool"));
  // Earlier tables win over later ones for the same package, and the project's own dependencies,
  // added above, win over all three. Missing tables are null and skipped by the loop.
  const toml::table* groups[] = {
      toml_table(project, "optional-dependencies"),
      toml_table(doc->get("dependency-groups")),
      toml_table(toml_table(tool, "pdm"), "dev-dependencies"),
  };
  for (const toml::table* group : groups) {
    if (!group) continue;
    for (const auto& [key, value] : *group) {
      const toml::array* array = value.as_array();
      if (!array) continue;
      for (const auto& element : *array) {
        if (auto s = toml_text(&element)) add_requirement(facts, *s, "pyproject.toml");
      }
    }
  }

  if (project) {
    if (auto v = toml_text(project->get("requires-python"))) set_runtime(facts, "python", *v, "pyproject.toml");
  }

  // Poetry's tables are read last, so the [project] data wins: "Django>=4.2" there keeps its spec
  // against django = "^3.0" here, and requires-python beats the poetry "python" entry.
  const toml::table* poetry = toml_table(tool, "poetry");
  if (!poetry) return;
  // Entries may be null or not tables; the loop below filters out both through toml_table.
  std::vector<const toml::node*> tables = {poetry->get("dependencies"), poetry->get("dev-dependencies")};
  if (const toml::table* group = toml_table(poetry->get("group"))) {
    for (const auto& [key, value] : *group) {
      if (const toml::table* g = value.as_table()) {
        if (const toml::node* deps = g->get("dependencies")) tables.push_back(deps);
      }
    }
  }
  for (const toml::node* node : tables) {
    const toml::table* deps = toml_table(node);
    if (!deps) continue;
    for (const auto& [key, value] : *deps) {
      std::string spec = text_or_version(value);
      if (key.str() == "python") {
        set_runtime(facts, "python", spec, "pyproject.toml");
      } else {
        add_dep(facts, "pypi", key.str(), spec, "pyproject.toml");
      }
    }
  }
}

// Takes the leading run of name bytes as the name and what follows, up to a ";", as the spec: "
// numpy==1.26.* " gives {"numpy", "==1.26.*"}. A name without a version is still a requirement,
// with an empty spec.
std::optional<std::pair<std::string, std::string>> parse_requirement(std::string_view line) {
  auto t = trim_text(line);
  // Options such as "-r base.txt", comment lines and URLs are not named requirements. A "://"
  // anywhere rejects the whole line, which includes the "name @ URL" form.
  if (t.empty() || t.front() == '-' || t.front() == '#' || t.find("://") != std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t n = 0;
  while (n < t.size() && ascii_name_byte(t[n])) ++n;
  // A line that starts with an operator, such as ">=1.0", has no name to record.
  if (n == 0) return std::nullopt;
  auto name = t.substr(0, n);
  auto rest = t.substr(n);
  while (!rest.empty()) {
    if (rest.front() == '[') {
      rest.remove_prefix(1);
    } else if (std::size_t w = white_space_prefix(rest)) {
      rest.remove_prefix(w);
    } else {
      break;
    }
  }
  // The environment marker is cut off: "black ; python_version < '3.11'" leaves an empty spec.
  // Without a ";" find gives npos and substr keeps the whole rest.
  auto spec = trim_text(rest.substr(0, rest.find(';')));
  return std::pair{normalize_pypi_name(name), std::string(spec)};
}

void read_requirements(ManifestFacts& facts, std::string_view text, std::string_view file) {
  for (auto line : text_lines(text)) add_requirement(facts, line.substr(0, line.find('#')), file);
}

void read_pipfile(ManifestFacts& facts, std::string_view text) {
  auto doc = parse_manifest_toml(text);
  if (!doc) return;
  for (std::string_view key : {"packages", "dev-packages"}) {
    const toml::table* packages = toml_table(doc->get(key));
    if (!packages) continue;
    for (const auto& [name, value] : *packages) {
      // Only a plain text serves as the spec here; a table entry is recorded with an empty one.
      add_dep(facts, "pypi", name.str(), toml_text(&value).value_or(""), "Pipfile");
    }
  }
  if (const toml::table* requires_table = toml_table(doc->get("requires"))) {
    if (auto v = toml_text(requires_table->get("python_version"))) set_runtime(facts, "python", *v, "Pipfile");
  }
}

void read_cargo_toml(ManifestFacts& facts, std::string_view text) {
  auto doc = parse_manifest_toml(text);
  if (!doc) return;
  const toml::table* workspace = toml_table(doc->get("workspace"));
  const toml::table* tables[] = {
      toml_table(doc->get("dependencies")),
      toml_table(doc->get("dev-dependencies")),
      toml_table(doc->get("build-dependencies")),
      toml_table(workspace, "dependencies"),
  };
  for (const toml::table* deps : tables) {
    if (!deps) continue;
    for (const auto& [name, value] : *deps) add_dep(facts, "cargo", name.str(), text_or_version(value), "Cargo.toml");
  }
  const toml::node* package = doc->get("package");
  // The workspace's package table stands in only when the key "package" is absent. A "package"
  // that is not a table still blocks it, and then no runtime is recorded.
  if (!package && workspace) package = workspace->get("package");
  if (const toml::table* p = toml_table(package)) {
    if (auto v = toml_text(p->get("rust-version"))) set_runtime(facts, "rust", *v, "Cargo.toml");
    if (auto v = toml_text(p->get("edition"))) set_runtime(facts, "edition", *v, "Cargo.toml");
  }
}

void read_go_mod(ManifestFacts& facts, std::string_view text) {
  bool inside = false;
  for (auto raw : text_lines(text)) {
    auto line = trim_text(raw.substr(0, raw.find("//")));
    // Tested before the block state, so a line starting with "go " sets the runtime inside a
    // require block too.
    if (line.starts_with("go ")) {
      set_runtime(facts, "go", line.substr(3), "go.mod");
      continue;
    }
    // Must precede the "require " test below, which would otherwise take this line as an item and
    // leave the block unopened.
    if (line == "require (") {
      inside = true;
      continue;
    }
    if (inside && line == ")") {
      inside = false;
      continue;
    }
    std::string_view item;
    if (line.starts_with("require ")) {
      item = line.substr(8);
    } else if (inside) {
      item = line;
    } else {
      continue;
    }
    auto tokens = white_space_tokens(item);
    // An item needs a module path and a version; a path alone is dropped. Comments were cut above,
    // so "// indirect" cannot add tokens.
    if (tokens.size() >= 2) add_dep(facts, "go", tokens[0], tokens[1], "go.mod");
  }
}

void read_gemfile(ManifestFacts& facts, std::string_view text) {
  for (auto raw : text_lines(text)) {
    auto line = trim_text(raw);
    auto q = quoted_texts(line);
    if (q.empty()) continue;
    if (line.starts_with("gem ")) {
      // Only the second quoted text becomes the spec: gem "pg", ">= 1.1", "< 2.0" records ">=
      // 1.1".
      add_dep(facts, "gem", q[0], q.size() > 1 ? q[1] : std::string(), "Gemfile");
    } else if (line.starts_with("ruby ")) {
      set_runtime(facts, "ruby", q[0], "Gemfile");
    }
  }
}

}  // namespace kestu::rules::manifest
