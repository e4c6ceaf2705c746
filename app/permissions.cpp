/*
 * Builds the compiled-in permission tables and turns them into the form in which the shell checks
 * a call. permission_tables gathers the manifests, then the capabilities, then looks up each
 * reference a capability makes and files a grant under the command keys of that permission.
 * access_table reduces this to window labels per key and adds the names the shell should know. The
 * hyphenated identifier links a command's manifest entry to the capability that grants it.
 */
#include "app/permissions.h"

#include <algorithm>

#include "core/fatal.h"

namespace kestu::app {

namespace {

// "scan_start" -> "scan-start".
std::string hyphenated(std::string_view command) {
  std::string text(command);
  // Each underscore is replaced, so auto_free_preview gives auto-free-preview. Manifest and
  // capabilities must spell identifiers alike, since find_permission compares them exactly.
  std::ranges::replace(text, '_', '-');
  return text;
}

Manifest program_manifest() {
  Manifest manifest{std::string(app_manifest), {}};
  for (std::string_view command : program_commands) {
    manifest.permissions.push_back({"allow-" + hyphenated(command), PermissionKind::Allow, {std::string(command)}});
    manifest.permissions.push_back({"deny-" + hyphenated(command), PermissionKind::Deny, {std::string(command)}});
  }
  return manifest;
}

// Of the shell's own permissions only those the pages use: listening to
// events, and dragging the window by its marked regions.
std::vector<Manifest> shell_manifests() {
  return {
      {"core:event",
       {{"allow-listen", PermissionKind::Allow, {"plugin:event|listen"}},
        {"allow-unlisten", PermissionKind::Allow, {"plugin:event|unlisten"}}}},
      {"core:window", {{"allow-start-dragging", PermissionKind::Allow, {"plugin:window|start_dragging"}}}},
  };
}

std::vector<Capability> capabilities() {
  Capability main{"main", {"core:event:allow-listen", "core:event:allow-unlisten", "core:window:allow-start-dragging"}};
  for (std::string_view command : program_commands) {
    // A command added to program_commands goes to main unless it is excluded here. With 30
    // commands and two exclusions main gets 28, plus the three shell permissions.
    if (command != "tray_action" && command != "tray_summary")
      main.permissions.push_back("allow-" + hyphenated(command));
  }
  // Written out by hand: a name here that no longer matches program_commands stops the program in
  // find_permission.
  Capability panel{"panel",
                   {"core:event:allow-listen", "core:event:allow-unlisten", "allow-tray-action", "allow-tray-summary"}};
  return {main, panel};
}

// The result refers into manifests, so it is valid only while that vector lives unchanged.
const Permission& find_permission(const std::vector<Manifest>& manifests, std::string_view reference) {
  // "core:event:allow-listen" names the manifest "core:event"; a bare
  // identifier names the program's own manifest.
  const auto colon = reference.rfind(':');
  // The split is at the last colon because a manifest name can hold one itself; the first colon of
  // core:event:allow-listen would give just core.
  const std::string_view manifest_name = colon == std::string_view::npos ? app_manifest : reference.substr(0, colon);
  const std::string_view identifier = colon == std::string_view::npos ? reference : reference.substr(colon + 1);
  for (const Manifest& manifest : manifests) {
    if (manifest.name != manifest_name) continue;
    for (const Permission& permission : manifest.permissions) {
      if (permission.identifier == identifier) return permission;
    }
  }
  core::fatal("permission tables: no permission " + std::string(reference));
}

}  // namespace

PermissionTables permission_tables() {
  PermissionTables tables;
  tables.manifests.push_back(program_manifest());
  for (Manifest& manifest : shell_manifests()) tables.manifests.push_back(std::move(manifest));
  tables.capabilities = capabilities();
  for (const Capability& capability : tables.capabilities) {
    for (const std::string& reference : capability.permissions) {
      // The manifests must be complete by now; adding one during this loop could move them and
      // leave this reference dangling.
      const Permission& permission = find_permission(tables.manifests, reference);
      // A deny reference is looked up like the others but files no grant and takes none away.
      if (permission.kind != PermissionKind::Allow) continue;
      for (const std::string& key : permission.commands)
        tables.resolved[key].push_back({ExecutionContext::Local, {capability.window}});
    }
  }
  return tables;
}

platform::shell::AccessTable access_table(const PermissionTables& tables) {
  platform::shell::AccessTable table;
  for (const auto& [key, grants] : tables.resolved) {
    // Grants for one key are joined in the order of the capabilities, so plugin:event|listen gets
    // main, then panel.
    auto& windows = table.allowed[key];
    for (const Grant& grant : grants) windows.insert(windows.end(), grant.windows.begin(), grant.windows.end());
  }
  for (std::string_view command : program_commands) table.commands.emplace(command);
  // Every facility of the shell and its plugins: their other operations exist
  // but no page is granted them.
  for (const char* facility : {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window",
                               "dialog", "opener", "updater", "single-instance"})
    table.facilities.emplace(facility);
  return table;
}

}  // namespace kestu::app
