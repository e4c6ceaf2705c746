// Semantic versions (Semantic Versioning 2.0.0), strictly: a version becomes
// part of a file name only after it parsed here.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::updates {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers after "-"
  std::vector<std::string> build;  // dot-separated identifiers after "+"

  bool operator==(const SemVer&) const = default;
  // The normal form: "1.2.3", then "-" and the pre-release, "+" and the build.
  std::string text() const;
};

// Removes surrounding white space, then every leading "v", and parses the rest
// strictly: three numbers without leading zeros, pre-release identifiers of
// [0-9A-Za-z-] (numeric ones without leading zeros), build identifiers of
// [0-9A-Za-z-], none empty. None for anything else ("1.2", "01.2.3",
// "1.2.3/..", "1.2.3-"). Pure.
std::optional<SemVer> version_parse(std::string_view text);

// The order of semantic versions (major, minor, patch, then pre-release: a
// version without one is greater), then build metadata: none before some, then
// identifier by identifier like pre-release identifiers. Pure.
std::strong_ordering version_order(const SemVer& a, const SemVer& b);

// True when both parse and a is greater than b. Pure.
bool version_is_newer(std::string_view a, std::string_view b);

// True unless every part of the two versions is equal. Pure.
bool offer_if_different(const SemVer& current, const SemVer& offered);

}  // namespace kestu::updates
