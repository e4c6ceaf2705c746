// Paths compared as paths: component by component, each component byte by byte.
//
// Repeated separators and "." components after the first are not components
// (so "a//b/./c/" is a, b, c); a leading "/" is the root component. A path's
// bytes need not be UTF-8 and are never changed here. These are the one copy
// of the comparisons: core re-exports them (core/paths.h) beside its text
// forms of paths.
#pragma once

#include <compare>
#include <filesystem>
#include <string_view>
#include <vector>

namespace kestu::platform {

namespace fs = std::filesystem;

// The components of a path: "/" for the root, then each name; "." only as the
// first component of a relative path. Views into `native`. Pure.
std::vector<std::string_view> path_components(std::string_view native);

// Component-wise ordering: the root first, then ".", "..", then names compared
// byte by byte; a path that is a prefix of another sorts first. Pure.
std::strong_ordering path_compare(const fs::path& a, const fs::path& b);

// Component-wise equality ("a/b/" equals "a//b"). Pure.
bool path_equal(const fs::path& a, const fs::path& b);

// True when `prefix`'s components are the first components of `p` (a path
// starts with itself; "/a/bc" does not start with "/a/b"). Pure.
bool path_starts_with(const fs::path& p, const fs::path& prefix);

// True when `p` lies inside `folder`: the folder's components are the first
// of `p`'s, and `p` has more ("/u/a" is inside "/u/"; "/u/" is not inside
// "/u"). Pure.
bool path_strictly_inside(const fs::path& p, const fs::path& folder);

// Ordering for maps and sets of paths.
struct PathLess {
  bool operator()(const fs::path& a, const fs::path& b) const { return path_compare(a, b) < 0; }
};

}  // namespace kestu::platform
