#include "tray/panel_place.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestu::tray {
namespace {

// A 1440 x 900 point screen with a 25 point bar at the top.
Screen top_bar(double scale = 1) {
  return Screen{0, 0, 1440 * scale, 900 * scale, 0, 25 * scale, 1440 * scale, 875 * scale, scale, true};
}

struct PlaceCase {
  const char* name;
  IconRect icon;
  std::vector<Screen> screens;
  double x, y;
};

class Place : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Place, Position) {
  auto p = panel_position(GetParam().icon, GetParam().screens);
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->x, GetParam().x);
  EXPECT_DOUBLE_EQ(p->y, GetParam().y);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Place,
    ::testing::Values(
        // Centred under the icon, hanging 6 points into the bar's bottom edge.
        PlaceCase{"Centred", {700, 0, 24, 24}, {top_bar()}, 712 - 182, 25 - 6},
        // Right end: min(1400 - 182, 1440 - 364) = 1076.
        PlaceCase{"ClampedRight", {1388, 0, 24, 24}, {top_bar()}, 1076, 19},
        // Left edge: 100 - 182 = -82, raised to the work area's left edge.
        PlaceCase{"ClampedLeft", {88, 0, 24, 24}, {top_bar()}, 0, 19},
        // A bar at the bottom: the panel stands 6 points over the icon.
        PlaceCase{"Above", {700, 876, 24, 24}, {Screen{0, 0, 1440, 900, 0, 0, 1440, 876, 1, true}}, 530, 876 - 504 + 6},
        // Scale 2: physical pixels become points.
        PlaceCase{"ScaleTwo", {1400, 0, 48, 48}, {top_bar(2)}, 712 - 182, 19},
        // The icon on the second monitor, right of the first.
        PlaceCase{"SecondMonitor",
                  {2000, 0, 24, 24},
                  {top_bar(), Screen{1440, 0, 1920, 1080, 1440, 30, 1920, 1050, 1, false}},
                  2012 - 182,
                  30 - 6},
        // Outside every monitor: the primary one.
        PlaceCase{"NoneHoldsIt", {5000, 5000, 24, 24}, {top_bar()}, 1076, 900 - 504 + 6},
        // A work area narrower than the panel: its left edge.
        PlaceCase{"NarrowArea", {100, 0, 24, 24}, {Screen{0, 0, 300, 900, 10, 25, 300, 875, 1, true}}, 10, 19}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Place, NoMonitorGivesNothing) {
  EXPECT_FALSE(panel_position({10, 10, 1, 1}, {}));
  // Monitors, none primary and none holding the icon.
  std::vector<Screen> screens{Screen{0, 0, 100, 100, 0, 0, 100, 100, 1, false}};
  EXPECT_FALSE(panel_position({500, 500, 1, 1}, screens));
}

TEST(Place, IconInPoints) {
  auto p = panel_position({1400, 10, 48, 48}, std::vector<Screen>{top_bar(2)});
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->icon_x, 700);
  EXPECT_DOUBLE_EQ(p->icon_y, 5);
  EXPECT_DOUBLE_EQ(p->icon_w, 24);
  EXPECT_DOUBLE_EQ(p->icon_h, 24);
}

}  // namespace
}  // namespace kestu::tray
