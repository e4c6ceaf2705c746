// The projects engine's finding groups: `inspect_project` (declared in
// projects.h) makes one group per project group from the context's tables,
// with the activity facts (activity_levels.h), the items (artefacts.h) and the
// stack summary (stack_summary.h). This header holds the pieces of the group
// itself that read the file system: the logo search and the checkout facts.
#pragma once

#include "engines/projects_context.h"
#include "scanner/item_parts.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestu::engines {

// Logos larger than this are not used.
inline constexpr std::uint64_t max_logo_bytes = 524'288;

// An image file (svg, png, jpg, jpeg, ico, icns, webp; extension in any case)
// that is itself a regular file (a final link not followed) of 1 to 524,288
// bytes. Any error gives false. Reads the file's status.
bool is_logo_file(const fs::path& path);

// The project's logo: the first of the usual logo places below the folder,
// else the largest PNG of an app icon set of the folder's (or its "ios" or
// "macos" folder's) entries; none when there is none. Reads folders and file
// statuses; errors count as not found.
std::optional<fs::path> find_project_icon(const fs::path& folder);

// The checkout facts as shown: `repoPath` shortened to "~/..." below the home
// folder, or the same form below the second home folder. Pure.
scanner::Checkout shown_checkout(const scanner::Checkout& checkout, const fs::path& home,
                                 const std::optional<fs::path>& second_home);

}  // namespace kestu::engines
