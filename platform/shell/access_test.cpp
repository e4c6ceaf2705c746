/*
 * Runs check_access on one small table with a list of parameterised cases, and compares the
 * failure texts in full, because those texts reach the caller unchanged. An empty refusal in a
 * case stands for success, which sends it down the other branch of the test body.
 */
#include "platform/shell/access.h"

#include <gtest/gtest.h>

namespace kestu::platform::shell {
namespace {

// "secret" is in commands but not in allowed, so it reaches the known-command refusal; "window"
// and "dialog" have no allowed operation at all.
AccessTable table() {
  AccessTable t;
  t.allowed["scan_start"] = {"main"};
  t.allowed["tray_action"] = {"panel"};
  t.allowed["plugin:event|listen"] = {"main", "panel"};
  t.commands = {"scan_start", "tray_action", "secret"};
  t.facilities = {"event", "window", "dialog"};
  return t;
}

struct AccessCase {
  std::string window, key;
  PageOrigin origin;
  std::string refusal;  // empty: allowed
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the case when a test
// fails.
void PrintTo(const AccessCase& c, std::ostream* os) {
  *os << c.window << " " << c.key << (c.origin == PageOrigin::Bundle ? " bundle" : " outside");
}

class AccessTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessTest, Checks) {
  const auto& c = GetParam();
  auto result = check_access(table(), c.window, c.key, c.origin);
  if (c.refusal.empty()) {
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a success.
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    EXPECT_EQ(result.error(), c.refusal);
  }
}

constexpr auto bundle = PageOrigin::Bundle;
constexpr auto outside = PageOrigin::Outside;

// "Scan_start" and "scan_start " show that keys are matched byte for byte; the trailing space is
// kept in the text, hence the two spaces before "not found".
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessTest,
    ::testing::Values(AccessCase{"main", "scan_start", bundle, ""},
                      AccessCase{"panel", "scan_start", bundle, "Command scan_start not allowed by ACL"},
                      AccessCase{"main", "tray_action", bundle, "Command tray_action not allowed by ACL"},
                      AccessCase{"panel", "plugin:event|listen", bundle, ""},
                      AccessCase{"main", "scan_start", outside, "Command scan_start not allowed by ACL"},
                      AccessCase{"panel", "plugin:event|listen", outside,
                                 "Command plugin:event|listen not allowed by ACL"},
                      AccessCase{"main", "secret", bundle, "Command secret not allowed by ACL"},
                      AccessCase{"main", "plugin:event|emit", bundle, "Command plugin:event|emit not allowed by ACL"},
                      AccessCase{"main", "plugin:dialog|open", bundle, "Command plugin:dialog|open not allowed by ACL"},
                      AccessCase{"main", "plugin:nope|x", bundle, "plugin nope not found"},
                      AccessCase{"main", "Scan_start", bundle, "Command Scan_start not found"},
                      AccessCase{"main", "scan_start ", bundle, "Command scan_start  not found"},
                      AccessCase{"other", "scan_start", bundle, "Command scan_start not allowed by ACL"}));

}  // namespace
}  // namespace kestu::platform::shell
