/*
 * Checks the permission tables from two sides: what a window is answered when check_access is
 * asked, and how the tables are made up inside. The parameterized tests send the program's
 * commands and a list of shell keys through one shared access table, for pages from the bundle and
 * from outside. The plain tests build their own PermissionTables and compare entries and counts.
 * Those counts follow the length of program_commands, so a new command changes them.
 */
#include "app/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestu::app {
namespace {

using platform::shell::PageOrigin;

const platform::shell::AccessTable& table() {
  // Built on the first call and then shared by the cases as a constant, so the order in which they
  // run does not matter.
  static const platform::shell::AccessTable t = access_table(permission_tables());
  return t;
}

std::string refusal(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

// Must name the same commands that capabilities() keeps from main and gives to panel.
bool is_tray_command(std::string_view command) { return command == "tray_action" || command == "tray_summary"; }

class ProgramCommandTest : public ::testing::TestWithParam<std::string_view> {};

TEST_P(ProgramCommandTest, MainGetsAllButTheTrayCommandsAndThePanelOnlyThose) {
  const std::string_view command = GetParam();
  for (std::string_view window : {"main", "panel"}) {
    // Granted when both sides agree: main with scan_start compares false with false and is
    // allowed, panel with tray_action true with true. Main with tray_action compares false with
    // true and is refused.
    const bool granted = (window == "panel") == is_tray_command(command);
    auto result = platform::shell::check_access(table(), window, command, PageOrigin::Bundle);
    if (granted) {
      EXPECT_TRUE(result.has_value()) << window << " " << command << ": " << result.error();
    } else {
      EXPECT_EQ(result.error(), refusal(command)) << window;
    }
  }
}

// These include the pairs of window and command that pass above; the origin alone turns their
// answer into the ordinary refusal.
TEST_P(ProgramCommandTest, APageNotFromTheBundleGetsNothing) {
  for (std::string_view window : {"main", "panel"})
    EXPECT_EQ(platform::shell::check_access(table(), window, GetParam(), PageOrigin::Outside).error(),
              refusal(GetParam()));
}

// The values come from the program's own list, so a command added there is tested without a change
// here.
INSTANTIATE_TEST_SUITE_P(Commands, ProgramCommandTest, ::testing::ValuesIn(program_commands));

struct KeyCase {
  std::string window, key;
  std::string refusal;  // empty: allowed
};

// GoogleTest finds this by argument-dependent lookup and shows a failed case as window and key
// instead of dumping its bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.window << " " << c.key; }

class ShellKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ShellKeyTest, Checks) {
  const auto& c = GetParam();
  auto result = platform::shell::check_access(table(), c.window, c.key, PageOrigin::Bundle);
  if (c.refusal.empty()) {
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    EXPECT_EQ(result.error(), c.refusal);
  }
  // Keys that are allowed from the bundle must fail from outside as well, so this check stands
  // outside the branch.
  EXPECT_FALSE(platform::shell::check_access(table(), c.window, c.key, PageOrigin::Outside).has_value());
}

// A known command or facility without a grant is refused as not allowed, an unknown one as not
// found. Names match exactly: a capital letter or a trailing space makes scan_start unknown, and
// the space explains the double gap in that message. A window without a capability, such as other,
// is refused even a known command.
INSTANTIATE_TEST_SUITE_P(
    Keys, ShellKeyTest,
    ::testing::Values(KeyCase{"main", "plugin:event|listen", ""}, KeyCase{"main", "plugin:event|unlisten", ""},
                      KeyCase{"panel", "plugin:event|listen", ""}, KeyCase{"panel", "plugin:event|unlisten", ""},
                      KeyCase{"main", "plugin:window|start_dragging", ""},
                      KeyCase{"panel", "plugin:window|start_dragging", refusal("plugin:window|start_dragging")},
                      KeyCase{"main", "plugin:event|emit", refusal("plugin:event|emit")},
                      KeyCase{"main", "plugin:event|emit_to", refusal("plugin:event|emit_to")},
                      KeyCase{"main", "plugin:menu|new", refusal("plugin:menu|new")},
                      KeyCase{"main", "plugin:tray|new", refusal("plugin:tray|new")},
                      KeyCase{"main", "plugin:dialog|open", refusal("plugin:dialog|open")},
                      KeyCase{"main", "plugin:opener|open_url", refusal("plugin:opener|open_url")},
                      KeyCase{"main", "plugin:updater|check", refusal("plugin:updater|check")},
                      KeyCase{"panel", "plugin:dialog|message", refusal("plugin:dialog|message")},
                      KeyCase{"main", "plugin:nothing|x", "plugin nothing not found"},
                      KeyCase{"main", "Scan_start", "Command Scan_start not found"},
                      KeyCase{"main", "scan_start ", "Command scan_start  not found"},
                      KeyCase{"other", "scan_start", refusal("scan_start")}));

TEST(PermissionTables, ProgramManifestHoldsAnAllowAndADenyPerCommand) {
  const PermissionTables tables = permission_tables();
  const auto manifest = std::ranges::find(tables.manifests, std::string(app_manifest), &Manifest::name);
  // Ends the test before an end iterator is dereferenced; the checks before the lookups below do
  // the same.
  ASSERT_NE(manifest, tables.manifests.end());
  // An allow and a deny for each of 30 commands.
  EXPECT_EQ(manifest->permissions.size(), 60u);
  auto find = [&](std::string_view id) {
    return std::ranges::find(manifest->permissions, std::string(id), &Permission::identifier);
  };
  ASSERT_NE(find("allow-scan-start"), manifest->permissions.end());
  EXPECT_EQ(find("allow-scan-start")->commands, std::vector<std::string>{"scan_start"});
  EXPECT_EQ(find("allow-scan-start")->kind, PermissionKind::Allow);
  ASSERT_NE(find("deny-auto-free-preview"), manifest->permissions.end());
  EXPECT_EQ(find("deny-auto-free-preview")->commands, std::vector<std::string>{"auto_free_preview"});
  EXPECT_EQ(find("deny-auto-free-preview")->kind, PermissionKind::Deny);
}

TEST(PermissionTables, ResolvedTableHasOneLocalGrantPerWindow) {
  const PermissionTables tables = permission_tables();
  // 28 + 2 program commands and the three shell operations.
  EXPECT_EQ(tables.resolved.size(), 33u);
  std::size_t main_keys = 0, panel_keys = 0;
  for (const auto& [key, grants] : tables.resolved) {
    for (const Grant& grant : grants) {
      EXPECT_EQ(grant.context, ExecutionContext::Local);
      // The size is asserted before the first label is read. A label other than main would be
      // counted for panel.
      ASSERT_EQ(grant.windows.size(), 1u) << key;
      (grant.windows[0] == "main" ? main_keys : panel_keys) += 1;
    }
  }
  // Main has 28 program commands and 3 shell operations, panel 2 and 2. That makes 35 grants on 33
  // keys, because listen and unlisten are granted to both windows.
  EXPECT_EQ(main_keys, 31u);
  EXPECT_EQ(panel_keys, 4u);
  EXPECT_EQ(tables.resolved.at("plugin:event|listen").size(), 2u);
  EXPECT_EQ(tables.resolved.at("tray_summary").size(), 1u);
}

}  // namespace
}  // namespace kestu::app
