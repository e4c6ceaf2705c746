// The application configuration: the fixed, compiled-in description of the
// program that the window shell needs before it can open anything.
//
// Files:
//   config.h / config.cpp            the application context and generate_context:
//                                    identity, the window record "main", the
//                                    content security policy, updater settings,
//                                    the default window icon
//   permissions.h / permissions.cpp  the command permission tables and their
//                                    resolution into the shell's access table
//
// generate_context runs once at start, on a thread of its own; the context is
// immutable afterwards and may be read from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/permissions.h"
#include "platform/shell/shell.h"

namespace kestu::app {

struct Version {
  int major = 0, minor = 0, patch = 0;
  std::string text() const;  // "0.3.3"
  bool operator==(const Version&) const = default;
};

struct Identity {
  std::string product_name;  // "Kestu"
  Version version;           // the current version for the update check
  std::string identifier;    // names the data folder and the login item
  std::string package_name;  // "kestu"
  std::string package_description;
};

struct UpdaterSettings {
  std::string pubkey;  // base64 of a minisign public-key file (comment line, key line)
  bool require_signed_version = true;
  std::string windows_install_mode;  // "quiet"; read on Windows only
};

// 8-bit RGBA pixels, row by row.
struct Icon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  Identity identity;
  // The configured windows: exactly one, "main". The shell never opens it by
  // itself; the program creates it from this record when it wants it.
  std::vector<platform::shell::WindowConfig> windows;
  // The four configured directives; the page bundle's serving side adds the
  // script-source directive with the bundle's script hashes.
  std::string content_security_policy;
  UpdaterSettings updater;
  Icon icon;  // the default window icon, 32 × 32
  PermissionTables permissions;
  platform::shell::AccessTable access;  // `permissions` resolved for the shell
  platform::shell::PageBundle bundle;

  // The configured window with that label; null when there is none.
  const platform::shell::WindowConfig* window(std::string_view label) const;

  // The permission check of one call (the shell's texts on refusal). Any thread.
  std::expected<void, std::string> check_permission(std::string_view window, std::string_view key,
                                                    platform::shell::PageOrigin origin) const;
};

// Builds the application context around the page bundle. Reads nothing
// outside the program; has no failure a user can cause. Call once.
AppContext generate_context(platform::shell::PageBundle bundle);

}  // namespace kestu::app
