#include "rules/manifests_readers.h"

namespace kestu::rules::manifest {

void read_package_json(ManifestFacts&, std::string_view) {}
void read_composer_json(ManifestFacts&, std::string_view) {}
void read_pyproject_toml(ManifestFacts&, std::string_view) {}
void read_requirements(ManifestFacts&, std::string_view, std::string_view) {}
void read_pipfile(ManifestFacts&, std::string_view) {}
void read_cargo_toml(ManifestFacts&, std::string_view) {}
void read_go_mod(ManifestFacts&, std::string_view) {}
void read_gemfile(ManifestFacts&, std::string_view) {}
std::optional<std::pair<std::string, std::string>> parse_requirement(std::string_view) { return std::nullopt; }

}  // namespace kestu::rules::manifest
