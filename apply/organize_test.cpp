/*
 * Checks the numbering of names and the moves built on it, against real files in a temporary
 * folder. Each move test builds a Desktop, prepares what lies in the way, calls organize_move once
 * or more and then looks at both the result and the disk. The refusal tests also check that the
 * loose file is still in its place, since a returned error alone would not show that.
 */
#include "apply/organize.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

namespace kestu::apply {
namespace {

using testing::TempDir;

struct NameCase {
  const char* name;
  unsigned n;
  const char* numbered;
};

// The cases fix which dot starts the extension: the last one, unless it is the first character. So
// ".env.local" splits into ".env" and ".local", while ".env" has no extension at all.
class NumberedName : public ::testing::TestWithParam<NameCase> {};

TEST_P(NumberedName, PutsTheNumberBeforeTheExtension) {
  EXPECT_EQ(numbered_name(GetParam().name, GetParam().n), GetParam().numbered);
}

INSTANTIATE_TEST_SUITE_P(Cases, NumberedName,
                         ::testing::Values(NameCase{"Report.pdf", 2, "Report (2).pdf"},
                                           NameCase{"Makefile", 2, "Makefile (2)"}, NameCase{".env", 2, ".env (2)"},
                                           NameCase{".env.local", 3, ".env (3).local"},
                                           NameCase{"archive.tar.gz", 999, "archive.tar (999).gz"},
                                           NameCase{"name.", 2, "name (2)."}));

// An organized folder "Desktop" with one loose file.
struct Desktop {
  // Members are initialized in declaration order, and the two paths are made through dir, so dir
  // must stay first.
  TempDir dir;
  fs::path folder = dir.mkdir("Desktop");
  fs::path file = dir.write("Desktop/shot.png", "png");
};

TEST(OrganizeMove, IntoAnExistingFolderCreatesNothing) {
  Desktop d;
  d.dir.mkdir("Desktop/Images");
  const auto moved = organize_move(d.file, d.folder / "Images/shot.png", d.folder);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->final_path, d.folder / "Images/shot.png");
  EXPECT_TRUE(moved->created.empty());
  EXPECT_EQ(testing::read_file(d.folder / "Images/shot.png"), "png");
  EXPECT_FALSE(fs::exists(d.file));
}

// The order of created matters to whoever removes the folders again: walking it backwards meets
// Images/2024-01 before Images, so each is empty when its turn comes.
TEST(OrganizeMove, CreatesMissingLevelsOutermostFirst) {
  Desktop d;
  const auto moved = organize_move(d.file, d.folder / "Images/2024-01/shot.png", d.folder);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->created, (std::vector<fs::path>{d.folder / "Images", d.folder / "Images/2024-01"}));
  EXPECT_TRUE(fs::is_regular_file(d.folder / "Images/2024-01/shot.png"));
}

// The plain name and (2) are both taken, so the third rename, to (3), is the first to succeed.
// Reading all three files back shows that the older two kept their content.
TEST(OrganizeMove, ATakenNameGetsTheNextFreeNumber) {
  Desktop d;
  d.dir.write("Desktop/Images/shot.png", "old");
  d.dir.write("Desktop/Images/shot (2).png", "old 2");
  const auto moved = organize_move(d.file, d.folder / "Images/shot.png", d.folder);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->final_path, d.folder / "Images/shot (3).png");
  EXPECT_EQ(testing::read_file(d.folder / "Images/shot.png"), "old");
  EXPECT_EQ(testing::read_file(d.folder / "Images/shot (2).png"), "old 2");
  EXPECT_EQ(testing::read_file(d.folder / "Images/shot (3).png"), "png");
}

// The only dot of ".env" is at position 0, so the number goes after the whole name and not in
// front of it as " (2).env".
TEST(OrganizeMove, ADotFileIsNumberedWhole) {
  Desktop d;
  const fs::path env = d.dir.write("Desktop/.env", "new");
  d.dir.write("Desktop/Config/.env", "old");
  const auto moved = organize_move(env, d.folder / "Config/.env", d.folder);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->final_path, d.folder / "Config/.env (2)");
}

TEST(OrganizeMove, WhenEveryNumberIsTakenNothingMoves) {
  Desktop d;
  d.dir.write("Desktop/Images/shot.png");
  // Fills the 998 numbered names next to the plain one, so all 999 targets that organize_move may
  // try are taken. Using numbered_name here keeps the names equal to those the move will ask for.
  for (unsigned n = 2; n <= 999; ++n) d.dir.write(fs::path("Desktop/Images") / numbered_name("shot.png", n));
  const auto moved = organize_move(d.file, d.folder / "Images/shot.png", d.folder);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "No free name");
  EXPECT_TRUE(fs::exists(d.file));
}

struct InTheWayCase {
  const char* name;
  void (*make)(const TempDir&);
};

// Both cases put something other than a real folder at Desktop/Images, the first level below the
// organized folder, so the move must stop before it makes 2024.
class SomethingInTheWay : public ::testing::TestWithParam<InTheWayCase> {};

TEST_P(SomethingInTheWay, RefusesAndMovesNothing) {
  Desktop d;
  GetParam().make(d.dir);
  const auto moved = organize_move(d.file, d.folder / "Images/2024/shot.png", d.folder);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Images is a file or a link, not a folder");
  EXPECT_TRUE(fs::exists(d.file));
}

INSTANTIATE_TEST_SUITE_P(Cases, SomethingInTheWay,
                         ::testing::Values(InTheWayCase{"file",
                                                        [](const TempDir& t) { t.write("Desktop/Images", "x"); }},
                                           InTheWayCase{"link_to_folder",
                                                        [](const TempDir& t) {
                                                          // The link leads to a real folder outside Desktop. A
                                                          // check that followed links would accept it and the
                                                          // file would end up in elsewhere.
                                                          t.mkdir("elsewhere");
                                                          fs::create_directory_symlink(t / "elsewhere",
                                                                                       t / "Desktop/Images");
                                                        }}),
                         [](const auto& info) { return std::string(info.param.name); });

// The source is gone, so both levels are made before the rename fails. Images can only be removed
// once 2024-01 inside it is, so its absence shows that both went, in the right order.
TEST(OrganizeMove, AFailedRenameRemovesTheFoldersItMade) {
  Desktop d;
  fs::remove(d.file);  // gone after the check
  const auto moved = organize_move(d.file, d.folder / "Images/2024-01/shot.png", d.folder);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Couldn't move: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(d.folder / "Images"));
}

TEST(OrganizeMove, AFolderThatCannotBeMadeIsNamed) {
  Desktop d;
  const fs::path images = d.folder / "Images";
  // The organized folder passed here, Images/a, does not exist. Levels are made only below it, so
  // the first mkdir is for a/b, and it fails because its parent is missing.
  const auto moved = organize_move(d.file, d.folder / "Images/a/b/shot.png", d.folder / "Images/a");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Couldn't create " + (images / "a/b").string() + ": No such file or directory (os error 2)");
}

TEST(OrganizeMove, RefusesDestinationsOutsideTheFolder) {
  Desktop d;
  // The first path lies beside the folder. The second begins with the folder's own components and
  // leaves it only through "..", so comparing the beginnings would not be enough to refuse it.
  for (const fs::path& dest : {d.dir / "Other/shot.png", d.folder / "../Other/shot.png", d.folder / "a/./shot.png"}) {
    const auto moved = organize_move(d.file, dest, d.folder);
    ASSERT_FALSE(moved) << dest;
    EXPECT_EQ(moved.error(), "Destination outside this folder") << dest;
  }
  // The root has no file name to split off, so it is refused before the comparison with the folder
  // and gets its own message.
  const auto root = organize_move(d.file, "/", d.folder);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), "No destination folder");
  EXPECT_TRUE(fs::exists(d.file));
}

}  // namespace
}  // namespace kestu::apply
