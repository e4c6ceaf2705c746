// Command permissions: which window may call which command. The program's
// permission manifest holds an allow- and a deny- permission for each of its
// commands; the shell's manifests name the three shell operations the pages
// use; each window's capability lists what it is granted; the resolved table
// maps every allowed command key to its grants. Built once with the
// application context and only read afterwards.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/access.h"

namespace kestu::app {

// The program's thirty commands.
inline constexpr std::array<std::string_view, 30> program_commands{
    "auto_free_preview", "feedback_context", "feedback_send",  "folder_pick",       "history_list", "history_notice",
    "icons_get",         "index_load",       "organizer_plan", "organizer_preview", "plan_apply",   "plan_build",
    "quarantine_free",   "reports_delete",   "reports_info",   "reports_shown",     "rules_list",   "scan_attach",
    "scan_cancel",       "scan_history",     "scan_start",     "settings_get",      "settings_set", "tray_action",
    "tray_summary",      "ui_ready",         "undo",           "update_check",      "update_get",   "update_install"};

// The name of the program's own manifest.
inline constexpr std::string_view app_manifest = "__app-acl__";

enum class PermissionKind { Allow, Deny };

struct Permission {
  std::string identifier;  // "allow-scan-start", "allow-listen", ...
  PermissionKind kind;
  std::vector<std::string> commands;  // command keys it allows or denies
};

struct Manifest {
  std::string name;  // "__app-acl__", "core:event", "core:window"
  std::vector<Permission> permissions;
};

// What one window is granted: permission references, "manifest:identifier"
// for the shell's manifests and the bare identifier for the program's own.
struct Capability {
  std::string window;
  std::vector<std::string> permissions;
};

// Only pages served from the program's own bundle are ever granted anything.
enum class ExecutionContext { Local };

struct Grant {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> windows;  // exact labels
};

struct PermissionTables {
  std::vector<Manifest> manifests;
  std::vector<Capability> capabilities;                             // "main", "panel"
  std::map<std::string, std::vector<Grant>, std::less<>> resolved;  // command key -> one grant per window
};

// The compiled-in tables. Stops the program when a capability names a
// permission no manifest holds (a broken build). Pure otherwise.
PermissionTables permission_tables();

// The resolved table in the form the shell checks it, with every program
// command and every facility the shell knows (so that "plugin:dialog|open"
// is refused rather than not found). Pure.
platform::shell::AccessTable access_table(const PermissionTables& tables);

}  // namespace kestu::app
