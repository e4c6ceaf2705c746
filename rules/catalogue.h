// What the program knows, and the questions asked of it.
//
// catalogues/*.toml   the six catalogue texts, compiled in (catalogue_texts)
// catalogue.h         strict reading of a text into records (records.h), the
//                     platform filter, one lazily filled cell per catalogue
// risk.h              the risk scale and its text forms
// names.h             the shared name matchers and the rules-off set
// rule_index.h        which project-artefact rule claims a folder or a file
// organizer.h         which organizer category a loose file belongs to
// stacks.h            the stack catalogue's indexes and lookups
// manifests.h         what a project's manifests declare
// detect.h, kinds.h   a folder's stacks, package managers and project kinds
// version.h           version texts and the version-aware order of names
// unicode.h           full Unicode lower case and white space
//
// Data flows: the walk asks rule_index for every entry inside a project;
// project discovery calls project_kinds, which reads the manifests and runs
// detect_stacks over the stack catalogue; the engines read the other catalogues
// directly. A text that does not read stops the program with the catalogue's
// message: the texts are fixed at build time, so that is a defect of the build.
#pragma once

#include "platform/platform_word.h"
#include "rules/records.h"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::rules {

// The compiled-in text of one catalogue file ("apps.toml", ..., "stacks.toml");
// empty for any other name.
std::string_view catalogue_text(std::string_view file_name);

// True when the list is empty or one entry is exactly `word` (byte for byte),
// the platform word of this build unless another is given. Pure.
bool for_this_platform(std::span<const std::string> platforms, std::string_view word = platform::platform_word());

// The system a home-relative place of a record belongs to, told from its
// first component: "macos" for the Mac's Library folder ("Library/Caches/x"),
// "windows" for AppData; none for a place any system may have. Pure.
std::optional<std::string_view> place_platform(std::string_view place);

// True when the place belongs to no system in particular or to the one `word`
// names (this build's unless another is given). Pure.
bool place_for_this_platform(std::string_view place, std::string_view word = platform::platform_word());

// Reading one text, as the accessors do. Apps, caches, system and organizer
// records are filtered for the system `word` names (this build's unless
// told): kept when for_this_platform holds, and of several kept records with
// one id (an organizer category's: its folder) only one stays, in the place
// of the first: the one whose list names `word` itself over one for every
// system, else the first. A kept record keeps only its places for which
// place_for_this_platform holds (its cache paths, its app patterns, its
// system path), and goes when it named places and none is left.
// On failure: the reader's account, beginning with one of the message forms
// "missing field `x`", "unknown field `x`, expected one of ...",
// "invalid type: ..., expected ...", "invalid value: ..., expected u32",
// "unknown risk x", "unknown variant `x`, expected `a` or `b`", "unknown kind x",
// or the TOML syntax error. Pure.
std::expected<std::vector<AppRule>, std::string> read_app_rules(std::string_view text,
                                                                std::string_view word = platform::platform_word());
std::expected<std::vector<CacheRule>, std::string> read_cache_rules(std::string_view text,
                                                                    std::string_view word = platform::platform_word());
std::expected<std::vector<SystemRule>, std::string> read_system_rules(
    std::string_view text, std::string_view word = platform::platform_word());
std::expected<std::vector<OrganizerCategory>, std::string> read_organizer_categories(
    std::string_view text, std::string_view word = platform::platform_word());
std::expected<std::vector<Rule>, std::string> read_project_rules(std::string_view text);
std::expected<StackLists, std::string> read_stack_lists(std::string_view text);

// The kept records of each catalogue, in text order (apps, caches, system and
// organizer filtered for this build's platform word). The first call on any
// thread reads the text (others wait for it); later calls return the same
// records. A text that does not read stops the program. Any thread.
const std::vector<AppRule>& app_rules();
const std::vector<CacheRule>& cache_rules();
const std::vector<SystemRule>& system_rules();
const std::vector<OrganizerCategory>& organizer_categories();
const std::vector<Rule>& project_rules();
const StackLists& stack_lists();

// How many times each catalogue's text has been read in this process (0 or 1).
int catalogue_load_count(std::string_view file_name);

}  // namespace kestu::rules
