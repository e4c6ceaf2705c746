// Paths compared as paths: component by component, each component byte by byte.
//
// Repeated separators and "." components after the first are not components
// (so "a//b/./c/" is a, b, c); a leading "/" is the root component. A path's
// bytes need not be UTF-8 and are never changed here. The comparisons live
// in platform/paths.h, where the platform layer below core can call them
// too; they are named here as core's own.
#pragma once

#include "platform/paths.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestu::core {

namespace fs = std::filesystem;

// The components, ordering, equality and prefix tests of platform/paths.h.
using platform::path_compare;
using platform::path_components;
using platform::path_equal;
using platform::path_starts_with;
using platform::path_strictly_inside;
using platform::PathLess;

// One normal component (a name) as text, invalid UTF-8 replaced by U+FFFD;
// none for the root, "." and "..". Pure.
std::optional<std::string> component_text(const fs::path& component);

// The whole path as text, invalid UTF-8 replaced by U+FFFD. Pure.
std::string path_text(const fs::path& p);

}  // namespace kestu::core
