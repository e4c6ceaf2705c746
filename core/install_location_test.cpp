/*
 * Checks both path questions with tables of cases, one parameterized test per table. The location
 * table is pure text and touches no files. The image table needs real files and links, so each
 * case builds a fresh ImageHome, turns its home-relative entries into absolute paths and passes
 * them to app_image_of directly, which keeps the test process's own environment out of the result.
 */
#include "core/install_location.h"

#include <gtest/gtest.h>

#include "testing/testing.h"

namespace kestu::core {
namespace {

namespace fs = std::filesystem;

struct LocationCase {
  const char* path;
  bool stable;
};

class StableLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(StableLocation, ComparesWholeComponents) {
  EXPECT_EQ(is_stable_location(GetParam().path), GetParam().stable) << GetParam().path;
}

// Near misses pin the comparison by whole components: "/Volumes2" and "AppTranslocations" stay
// stable although a plain text match would catch them, while "//Volumes/./Kestu" is still
// recognized despite the doubled slash and the dot.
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

// A home with Kestu's image mounted at mount/ (its program at mount/usr/bin/kestu),
// another program's image mounted at other/, and a copy built elsewhere.
struct ImageHome {
  // Must stay the first member: members are initialized in declaration order, and the paths below
  // are written through it.
  kestu::testing::TempDir dir;
  fs::path image = dir.write("Applications/Kestu-x86_64.AppImage", "image");
  fs::path editor = dir.write("Applications/Editor-x86_64.AppImage", "editor");
  fs::path exe = dir.write("mount/usr/bin/kestu", "program");
  fs::path other_exe = dir.write("other/usr/bin/editor", "program");
  fs::path built = dir.write("build/app/kestu", "program");
  // Runs after the member initializers, so both links point at entries that already exist. They
  // let a case name the image or the mount by a path other than the real one.
  ImageHome() {
    fs::create_symlink(image, dir / "Kestu.AppImage");
    fs::create_directory_symlink(dir / "mount", dir / "mount-link");
  }
};

struct ImageCase {
  const char* name;
  const char* appimage;  // relative to the home, "/" kept as it is, or none
  const char* appdir;
  const char* exe;
  const char* expected;  // relative to the home; none: not an AppImage
};

class AppImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(AppImage, TakenOnlyWhenThisProcessRunsFromIt) {
  const ImageCase& c = GetParam();
  ImageHome home;
  // Makes a table entry absolute inside this case's home. A relative value has to start with a dot
  // to stay relative: "./mount" is passed on unchanged, but "mount" becomes a path under home.dir.
  auto in_home = [&](const char* rel) -> std::string {
    if (rel == nullptr) return {};
    if (rel[0] == '\0' || rel[0] == '.') return rel;  // empty or relative, as given
    return (home.dir / rel).string();
  };
  // Named strings, because AppImageFacts holds bare pointers that must stay valid during the call.
  const std::string appimage = in_home(c.appimage);
  const std::string appdir = in_home(c.appdir);
  // Tests the table entry and not the string, since in_home turns null into an empty string and an
  // unset variable must stay distinct from an empty one.
  const auto got = app_image_of({.appimage = c.appimage ? appimage.c_str() : nullptr,
                                 .appdir = c.appdir ? appdir.c_str() : nullptr,
                                 .exe = home.dir / c.exe});
  if (c.expected == nullptr) {
    EXPECT_EQ(got, std::nullopt) << c.name;
  } else {
    // The image is expected as it was spelled: the case naming "Kestu.AppImage" gets that link
    // back, not its target.
    EXPECT_EQ(got, std::optional<fs::path>(home.dir / c.expected)) << c.name;
  }
}

// The executable is compared as a path only, so "mount2/usr/bin/kestu" and "gone/usr/bin/kestu"
// need no file behind them.
const ImageCase kImageCases[] = {
    {"started from its image", "Applications/Kestu-x86_64.AppImage", "mount", "mount/usr/bin/kestu",
     "Applications/Kestu-x86_64.AppImage"},
    {"image named through a link", "Kestu.AppImage", "mount", "mount/usr/bin/kestu", "Kestu.AppImage"},
    {"mount named through a link", "Applications/Kestu-x86_64.AppImage", "mount-link", "mount/usr/bin/kestu",
     "Applications/Kestu-x86_64.AppImage"},
    {"built copy under another program's image", "Applications/Editor-x86_64.AppImage", "other", "build/app/kestu",
     nullptr},
    {"another program's image, this copy mounted elsewhere", "Applications/Editor-x86_64.AppImage", "other",
     "mount/usr/bin/kestu", nullptr},
    {"APPDIR missing", "Applications/Kestu-x86_64.AppImage", nullptr, "mount/usr/bin/kestu", nullptr},
    {"APPIMAGE missing", nullptr, "mount", "mount/usr/bin/kestu", nullptr},
    {"APPIMAGE empty", "", "mount", "mount/usr/bin/kestu", nullptr},
    {"APPIMAGE relative", "./Kestu.AppImage", "mount", "mount/usr/bin/kestu", nullptr},
    {"APPDIR relative", "Applications/Kestu-x86_64.AppImage", "./mount", "mount/usr/bin/kestu", nullptr},
    {"APPIMAGE a folder", "Applications", "mount", "mount/usr/bin/kestu", nullptr},
    {"APPIMAGE gone", "Applications/Gone.AppImage", "mount", "mount/usr/bin/kestu", nullptr},
    {"APPDIR gone", "Applications/Kestu-x86_64.AppImage", "gone", "gone/usr/bin/kestu", nullptr},
    {"executable beside the mount, sharing its prefix", "Applications/Kestu-x86_64.AppImage", "mount",
     "mount2/usr/bin/kestu", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, AppImage, ::testing::ValuesIn(kImageCases));

}  // namespace
}  // namespace kestu::core
