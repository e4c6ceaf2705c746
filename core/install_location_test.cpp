#include "core/install_location.h"

#include <gtest/gtest.h>

namespace kestu::core {
namespace {

struct LocationCase {
  const char* path;
  bool stable;
};

class StableLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(StableLocation, ComparesWholeComponents) {
  EXPECT_EQ(is_stable_location(GetParam().path), GetParam().stable) << GetParam().path;
}

const LocationCase kCases[] = {
    {"/Applications/Kestu.app/Contents/MacOS/kestu", true},
    {"/Volumes/Kestu 0.3.3/Kestu.app/Contents/MacOS/kestu", false},
    {"/Volumes", false},
    {"//Volumes/./Kestu/kestu", false},
    {"/Volumes2/Kestu.app/Contents/MacOS/kestu", true},
    {"/Users/ada/Volumes/kestu", true},
    {"/private/var/folders/xy/T/AppTranslocation/3F2A/d/Kestu.app/Contents/MacOS/kestu", false},
    {"/private/var/folders/xy/T/AppTranslocations/Kestu.app", true},
    {"/opt/AppTranslocation", false},
    {"/tmp/.mount_/usr/bin/kestu", false},
    {"/tmp/.mount_Kestu1a2b3c/usr/bin/kestu", true},
    {"/tmp/kestu", true},
    {"/usr/bin/kestu", true},
    {"/home/ada/.local/bin/kestu", true},
};

INSTANTIATE_TEST_SUITE_P(Table, StableLocation, ::testing::ValuesIn(kCases));

TEST(AppImage, OnlyAnAbsolutePathCounts) {
  EXPECT_EQ(app_image_of("/home/ada/Applications/Kestu-x86_64.AppImage"),
            std::filesystem::path("/home/ada/Applications/Kestu-x86_64.AppImage"));
  EXPECT_EQ(app_image_of(nullptr), std::nullopt);
  EXPECT_EQ(app_image_of(""), std::nullopt);
  EXPECT_EQ(app_image_of("Kestu.AppImage"), std::nullopt);
}

}  // namespace
}  // namespace kestu::core
