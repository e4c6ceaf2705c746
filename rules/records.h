// The records of the six compiled-in catalogues, in field declaration order
// (the order the reader lists them in its unknown-field message).
#pragma once

#include "rules/risk.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestu::rules {

// apps.toml: caches of one desktop application.
struct AppRule {
  std::string id;
  std::string name;
  std::string app;                       // bundle whose running blocks cleaning
  std::vector<std::string> also;         // further bundles that block it too
  std::string tool;                      // monogram chip
  std::vector<std::string> safe;         // home-relative patterns, items of level safe
  std::vector<std::string> your_call;    // home-relative patterns, items of level your_call
  std::vector<std::string> keep_newest;  // version-folder patterns ("…/*"): all but the newest
  std::vector<std::string> reasons;
  std::vector<std::string> platforms;
};

enum class CacheMethod : std::uint8_t { Move = 0, Command = 1 };

// caches.toml: one developer-tool cache and how it is cleaned.
struct CacheRule {
  std::string id;
  std::string name;
  std::string tool;
  std::vector<std::string> paths;  // home-relative patterns, at least one in the text
  Risk risk = Risk::Safe;
  CacheMethod method = CacheMethod::Move;
  std::vector<std::string> command;  // argv; the first item is a tool name
  std::vector<std::string> dry_run;  // argv of a read-only run of the same tool
  std::vector<std::string> reasons;
  std::vector<std::string> platforms;
};

enum class SystemRuleKind : std::uint8_t { Dir = 0, Children = 1 };

// system.toml: a development-tool or system location in the home folder.
struct SystemRule {
  std::string id;
  std::string name;
  std::string tool;
  std::optional<std::string> engine;  // "files": shown on the big-files screen
  SystemRuleKind kind = SystemRuleKind::Dir;
  std::string path;                  // home-relative
  std::optional<std::string> sub;    // children: offer "<child>/<sub>" instead
  std::vector<std::string> pattern;  // children: name patterns to keep
  std::vector<std::string> skip;     // children: exact names never offered
  bool dirs_only = false;
  bool files_only = false;
  std::uint32_t min_age_days = 0;
  bool keep_newest = false;
  std::optional<std::string> needs_root;  // "Downloads", "Desktop": only when included
  Risk risk = Risk::Safe;
  std::vector<std::string> reasons;
  std::vector<std::string> platforms;
  // Children: a name's extension is compared in lower case, as the organizer
  // compares it (organizer_extension); the patterns write theirs so.
  bool any_case = false;
  // Children: the organizer category (its folder) whose folder inside `path`
  // is looked in too, where the organizer files what the patterns take.
  std::optional<std::string> organized;
};

// organizer.toml: one category folder of the desktop organizer.
struct OrganizerCategory {
  std::string folder;
  std::vector<std::string> names;
  std::vector<std::string> extensions;
  bool by_month = false;
  std::vector<std::string> platforms;
};

// rules.toml: one kind of project artefact.
struct Rule {
  std::string id;
  std::vector<std::string> stacks;
  std::optional<std::string> dir;
  std::optional<std::string> path;
  std::optional<std::string> file;
  std::vector<std::string> evidence;
  std::optional<std::string> inside;
  std::vector<std::string> lockfile;
  std::optional<std::uint64_t> min_bytes;
  Risk risk = Risk::Safe;
  std::optional<std::string> restore;
  std::vector<std::string> reasons;
};

// stacks.toml
struct Language {
  std::string id;
  std::string name;
  std::vector<std::string> ext;
};

enum class StackKind : std::uint8_t { Language, Framework, Library, Tool, Runtime, Platform, Creative };

// One way of recognising a stack: every key must hold; a key holds when any of
// its values matches. Keys in text order.
using WhenGroup = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct StackDef {
  std::string id;
  std::string name;
  StackKind kind = StackKind::Language;
  std::optional<std::string> lang;
  std::optional<std::string> makes;
  bool ui = false;
  std::vector<std::string> implies;
  std::vector<WhenGroup> when;
  std::optional<std::string> version;
  std::optional<std::string> installed;
  std::vector<std::string> never;
};

struct CreativeApp {
  std::string prefix;
  std::string name;
  std::string vendor;
};

// The three lists of stacks.toml, in text order.
struct StackLists {
  std::vector<Language> languages;
  std::vector<StackDef> stacks;
  std::vector<CreativeApp> creative_apps;
};

std::string_view stack_kind_word(StackKind kind);

}  // namespace kestu::rules
