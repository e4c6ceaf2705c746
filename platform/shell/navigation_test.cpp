/*
 * Runs one table of addresses through the three decision functions, so that they cannot drift
 * apart: the plain decision, the bundle check, and the decision for a request by the user or by a
 * script. A second test covers building bundle addresses.
 */
#include "platform/shell/navigation.h"

#include <gtest/gtest.h>

namespace kestu::platform::shell {
namespace {

// The expected value is the plain decision; the test derives the results for the other functions
// from it.
struct NavigationCase {
  std::string uri;
  Navigation where;
};

// Shows the address in GoogleTest's output in place of the raw bytes of the struct.
void PrintTo(const NavigationCase& c, std::ostream* os) { *os << c.uri; }

class NavigationTest : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(NavigationTest, DecidesWhereAnAddressGoes) {
  EXPECT_EQ(navigation_for(GetParam().uri), GetParam().where) << GetParam().uri;
  // Holds in both directions: each bundle address stays, and nothing else does.
  EXPECT_EQ(is_bundle_uri(GetParam().uri), GetParam().where == Navigation::Stay) << GetParam().uri;
  // A click of the user's decides the same; the page's script alone never
  // sends anything outside.
  EXPECT_EQ(navigation_for_request(GetParam().uri, Gesture::User), GetParam().where) << GetParam().uri;
  const Navigation by_script = GetParam().where == Navigation::OpenOutside ? Navigation::Refuse : GetParam().where;
  EXPECT_EQ(navigation_for_request(GetParam().uri, Gesture::Script), by_script) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(Cases, NavigationTest,
                         ::testing::Values(NavigationCase{"kestu://localhost/", Navigation::Stay},
                                           NavigationCase{"kestu://localhost/index.html?x=1#top", Navigation::Stay},
                                           NavigationCase{"kestu://localhost/assets/app-1a2b3c4d.js", Navigation::Stay},
                                           NavigationCase{"kestu://localhost", Navigation::Refuse},
                                           NavigationCase{"kestu://localhost.example.com/", Navigation::Refuse},
                                           NavigationCase{"kestu://localhost:8080/", Navigation::Refuse},
                                           NavigationCase{"kestu://evil@localhost/", Navigation::Refuse},
                                           NavigationCase{"kestu://other/index.html", Navigation::Refuse},
                                           NavigationCase{"https://example.com/", Navigation::OpenOutside},
                                           NavigationCase{"HTTP://example.com/", Navigation::OpenOutside},
                                           NavigationCase{"mailto:someone@example.com", Navigation::OpenOutside},
                                           NavigationCase{"tel:+123", Navigation::OpenOutside},
                                           NavigationCase{"file:///etc/passwd", Navigation::Refuse},
                                           NavigationCase{"data:text/html,<p>hi", Navigation::Refuse},
                                           NavigationCase{"javascript:alert(1)", Navigation::Refuse},
                                           NavigationCase{"about:blank", Navigation::Refuse},
                                           NavigationCase{"", Navigation::Refuse},
                                           NavigationCase{"//example.com/", Navigation::Refuse}));

// With or without the leading slash, the result has a single slash after the host.
TEST(BundleUrl, JoinsPagesToTheRoot) {
  EXPECT_EQ(bundle_url("index.html"), "kestu://localhost/index.html");
  EXPECT_EQ(bundle_url("/panel.html"), "kestu://localhost/panel.html");
}

}  // namespace
}  // namespace kestu::platform::shell
