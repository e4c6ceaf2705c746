#include "rules/manifests_readers.h"

namespace kestu::rules::manifest {

void read_pom_xml(ManifestFacts&, std::string_view) {}
void read_gradle_build(ManifestFacts&, std::string_view, std::string_view) {}
void read_gradle_catalog(ManifestFacts&, std::string_view) {}
void read_dotnet_project(ManifestFacts&, std::string_view, std::string_view) {}
void read_global_json(ManifestFacts&, std::string_view) {}
void read_pubspec(ManifestFacts&, std::string_view) {}
void read_mix_exs(ManifestFacts&, std::string_view) {}
void read_package_swift(ManifestFacts&, std::string_view) {}
void read_podfile(ManifestFacts&, std::string_view) {}
void read_conanfile(ManifestFacts&, std::string_view) {}
void read_vcpkg_json(ManifestFacts&, std::string_view) {}
std::string strip_xml_comments(std::string_view text) { return std::string(text); }
std::optional<std::string> xml_element_text(std::string_view, std::string_view) { return std::nullopt; }
std::optional<std::string> xml_attribute(std::string_view, std::string_view) { return std::nullopt; }

}  // namespace kestu::rules::manifest
