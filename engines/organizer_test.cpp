/*
 * Checks the naming helpers against real files, folders, links and pipes in temporary directories.
 * The destination tests first put something in the way of a wanted name, then compare the chosen
 * name and often the exact note, so a change of wording in the note or error breaks them. Finder
 * behaviour is selected by passing the platform word, which lets the Mac rules run on other
 * systems. The closing tests cover the pure helpers with boundary values.
 */
#include "engines/organizer.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace kestu::engines {
namespace {

using testing::TempDir;

// The desk path is built by calling mkdir on home, so home must stay declared first: members are
// initialised in declaration order.
struct OrganizerHome : ::testing::Test {
  TempDir home;
  fs::path desk = home.mkdir("Desktop");
};

TEST_F(OrganizerHome, NothingThereIsFree) {
  auto got = free_destination(home.path(), desk, "Screenshots");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->destination, "Screenshots");
  EXPECT_FALSE(got->note);
}

// The first segment is an existing folder and the second is missing; neither counts as blocked, so
// no note is set.
TEST_F(OrganizerHome, ExistingFolderIsUsed) {
  home.mkdir("Desktop/Screenshots");
  auto got = free_destination(home.path(), desk, "Screenshots/2024-05");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->destination, "Screenshots/2024-05");
  EXPECT_FALSE(got->note);
}

TEST_F(OrganizerHome, FileTakesTheNameSoTheNextNumberIsChosen) {
  home.write("Desktop/Screenshots", "x");
  auto got = free_destination(home.path(), desk, "Screenshots");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->destination, "Screenshots (2)");
  EXPECT_EQ(got->note,
            "~/Desktop/Screenshots is a file, not a folder, so these go into Screenshots (2)/. It stays as it is.");
}

// A stat call would see a folder through this link. The numbered result pins down that the link
// itself is examined.
TEST_F(OrganizerHome, LinkToAFolderIsNotUsed) {
  home.mkdir("elsewhere");
  fs::create_directory_symlink(home / "elsewhere", desk / "Screenshots");
  auto got = free_destination(home.path(), desk, "Screenshots");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->destination, "Screenshots (2)");
  EXPECT_EQ(got->note,
            "~/Desktop/Screenshots is a link, not a folder, so these go into Screenshots (2)/. It stays as it is.");
}

// Images (2) is empty, so it is a plain file even under the Mac rules, yet it still blocks and
// pushes the choice to (3). Both rows can share the same files because choosing a destination
// creates nothing.
TEST_F(OrganizerHome, FinderAliasIsNamedAsSuchOnlyOnTheMac) {
  home.write("Desktop/Images", "book\0\0mark");
  home.write("Desktop/Images (2)", "");
  struct Row {
    std::string_view word;
    const char* kind;
  };
  for (const Row row : {Row{"macos", "a Finder alias"}, Row{"linux", "a file"}}) {
    auto got = free_destination(home.path(), desk, "Images", row.word);
    ASSERT_TRUE(got) << row.word;
    EXPECT_EQ(got->destination, "Images (3)");
    EXPECT_EQ(got->note, fmt::format("~/Desktop/Images is {}, not a folder, so these go into Images (3)/. It stays as "
                                     "it is.",
                                     row.kind))
        << row.word;
  }
  // This build's own words: no Finder here.
  EXPECT_EQ(free_destination(home.path(), desk, "Images")->note,
            "~/Desktop/Images is a file, not a folder, so these go into Images (3)/. It stays as it is.");
}

// The plain name plus numbers 2 to 99 make 99 blocked names, which uses up the whole range.
TEST_F(OrganizerHome, AllNinetyNineNamesBlockedIsAnError) {
  home.write("Desktop/Screenshots", "x");
  for (int i = 2; i <= 99; ++i) home.write(fmt::format("Desktop/Screenshots ({})", i), "x");
  auto got = free_destination(home.path(), desk, "Screenshots");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "~/Desktop/Screenshots is a file, not a folder, and no free name is left next to it");
  // The number 100 is never tried, even when it would be free.
}

// Guards the upper bound as inclusive: with the plain name and 2 to 98 taken, 99 is the last one
// left.
TEST_F(OrganizerHome, NinetyNinthNameIsStillTried) {
  home.write("Desktop/Screenshots", "x");
  for (int i = 2; i <= 98; ++i) home.write(fmt::format("Desktop/Screenshots ({})", i), "x");
  auto got = free_destination(home.path(), desk, "Screenshots");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->destination, "Screenshots (99)");
}

// Numbering applies to the segment that is blocked, so the existing parent keeps its plain name
// and the note gives the full inner path.
TEST_F(OrganizerHome, MonthFileInsideExistingCategoryFolder) {
  home.mkdir("Desktop/Screenshots");
  home.write("Desktop/Screenshots/2024-05", "x");
  auto got = free_destination(home.path(), desk, "Screenshots/2024-05");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->destination, "Screenshots/2024-05 (2)");
  EXPECT_EQ(got->note,
            "~/Desktop/Screenshots/2024-05 is a file, not a folder, so these go into Screenshots/2024-05 (2)/. It "
            "stays as it is.");
}

// Both segments clash. Screenshots moves to the existing folder Screenshots (2), where the file
// 2024-05 forces a second (2). The note keeps the outer clash but shows the complete final
// destination.
TEST_F(OrganizerHome, OnlyTheFirstBlockerIsNamed) {
  home.write("Desktop/Screenshots", "x");
  home.mkdir("Desktop/Screenshots (2)");
  home.write("Desktop/Screenshots (2)/2024-05", "x");
  auto got = free_destination(home.path(), desk, "Screenshots/2024-05");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->destination, "Screenshots (2)/2024-05 (2)");
  EXPECT_EQ(got->note,
            "~/Desktop/Screenshots is a file, not a folder, so these go into Screenshots (2)/2024-05 (2)/. "
            "It stays as it is.");
}

// The four bytes must match exactly, including case. Three bytes are too few, four are enough, and
// a folder fails the regular-file check.
TEST(FinderAlias, OnTheMacByFirstFourBytes) {
  TempDir dir;
  EXPECT_TRUE(is_finder_alias(dir.write("alias", "book\0\0\0\0mark"), "macos"));
  EXPECT_TRUE(is_finder_alias(dir.write("exact", "book"), "macos"));
  EXPECT_FALSE(is_finder_alias(dir.write("short", "boo"), "macos"));
  EXPECT_FALSE(is_finder_alias(dir.write("empty", ""), "macos"));
  EXPECT_FALSE(is_finder_alias(dir.write("other", "BOOK"), "macos"));
  EXPECT_FALSE(is_finder_alias(dir / "missing", "macos"));
  EXPECT_FALSE(is_finder_alias(dir.mkdir("folder"), "macos"));
}

// The text file begins with "books", so its first four bytes match as well. It counts as an alias
// under the Mac rules, which is why the platform is checked before the content.
TEST(FinderAlias, ElsewhereNoFileIsOne) {
  TempDir dir;
  const fs::path list = dir.write("reading.txt", "books to read\n");
  const fs::path alias = dir.write("alias", "book\0\0\0\0mark");
  for (std::string_view word : {"linux", "windows"}) {
    EXPECT_FALSE(is_finder_alias(list, word)) << word;
    EXPECT_FALSE(is_finder_alias(alias, word)) << word;
  }
  EXPECT_TRUE(is_finder_alias(list, "macos"));
  // Uses the default platform word, so this expectation holds on builds whose word is not "macos".
  EXPECT_FALSE(is_finder_alias(list)) << "this build's own word";
}

// The link points at a file that would match, so false shows that it was not followed. The pipe
// has no writer: a blocking open would hang the test here instead of failing it.
TEST(FinderAlias, NeitherFollowsLinksNorBlocksOnPipes) {
  TempDir dir;
  const auto target = dir.write("alias", "book");
  fs::create_symlink(target, dir / "link");
  EXPECT_FALSE(is_finder_alias(dir / "link", "macos"));
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(is_finder_alias(dir / "pipe", "macos"));
}

// A pipe is neither folder nor link, so it blocks the name like an ordinary file and the next
// number is taken.
TEST_F(OrganizerHome, PipeInTheWayIsAFile) {
  ASSERT_EQ(::mkfifo((desk / "Audio").c_str(), 0600), 0);
  auto got = free_destination(home.path(), desk, "Audio");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->destination, "Audio (2)");
}

// Zero is both the answer for invalid input and the true value of the epoch itself. One billion
// nanoseconds is the first count refused.
TEST(SystemTime, Secs) {
  EXPECT_EQ(system_time_secs(-1, 0), 0u);
  EXPECT_EQ(system_time_secs(1'700'000'000, 999'999'999), 1'700'000'000u);
  EXPECT_EQ(system_time_secs(0, 0), 0u);
  EXPECT_EQ(system_time_secs(5, 1'000'000'000), 0u);
}

TEST(MonthText, FormatsWithTwoDigits) {
  EXPECT_EQ(format_to_string("Screenshots", 2024, 5), "Screenshots/2024-05");
  EXPECT_EQ(format_to_string("Screenshots", 2024, 12), "Screenshots/2024-12");
  EXPECT_EQ(format_to_string("Plain text"), "Plain text");
}

TEST(NamePair, OwnsCopies) {
  std::string name = "a", path = "/x/a";
  auto pair = make_name_path_pair(name, path);
  // Changing the source after the call shows that the pair does not refer back to it.
  name = "b";
  EXPECT_EQ(pair.first, "a");
  EXPECT_EQ(pair.second, "/x/a");
}

// The two matches at indexes 1 and 3 leave the cursor at 2 and 4. At 4 nothing remains, so the
// third call fails and the position stays.
TEST(SkipToName, MovesPastTheMatch) {
  const std::vector<std::string> names{"a", "b", "c", "b"};
  NameCursor cursor{names};
  EXPECT_TRUE(skip_to_name(cursor, "b"));
  EXPECT_EQ(cursor.position, 2u);
  EXPECT_TRUE(skip_to_name(cursor, "b"));
  EXPECT_EQ(cursor.position, 4u);
  EXPECT_FALSE(skip_to_name(cursor, "b"));
  EXPECT_EQ(cursor.position, 4u);

  // Starting at 1 puts "a" behind the cursor; the search does not wrap round, so it fails and ends
  // at 4.
  NameCursor other{names, 1};
  EXPECT_FALSE(skip_to_name(other, "a"));
  EXPECT_EQ(other.position, 4u);
}

}  // namespace
}  // namespace kestu::engines
