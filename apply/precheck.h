// The pre-check of a plan item: the ordered tests an item must pass before it
// is offered in a plan and again right before it is touched.
#pragma once

#include <filesystem>

namespace kestu::apply {

namespace fs = std::filesystem;

// False when the path's text has a segment between "/" characters that is
// exactly "." or ".." (so "/a/./b", "a/..", "./a" and "." are all refused;
// repeated and trailing "/" are not). True otherwise, also for "". Pure.
bool path_shape_ok(const fs::path& path);

}  // namespace kestu::apply
