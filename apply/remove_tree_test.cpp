/*
 * Builds small trees in temporary folders, runs the check, the delete or the permission change on
 * them, and looks at what is left on disk. The expected device comes from `lstat` on the tree, and
 * that number plus 1 stands for another disk, so no mount is needed. Two of the full deletes also
 * compare the open descriptor count before and after, which shows a folder left open. The last
 * case needs a user bound by permission bits: root hands the fixture to user 65534 and runs the
 * case again in a copy of the binary.
 */
#include "apply/remove_tree.h"

#include "apply/quarantine_test_support.h"
#include "apply/rerun_test_support.h"
#include "testing/testing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kestu::apply {
namespace {

using test::exists_here;
using test::write_file;
using testing::TempDir;
using testing_support::rerun_fixture;

std::uint64_t device_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_dev;
}

unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The iterator's own descriptor is counted too, in both the before and the after count, so
// comparing the two cancels it out.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A tree with files, nested folders, an empty folder, a fifo and links that
// lead out of it (to a file, a folder and nowhere).
struct LinkTree {
  TempDir dir;
  // `dir` must stay declared above these two paths: members are initialised in order of
  // declaration and both are built from it.
  fs::path tree = dir / "tree";
  fs::path outside = dir / "outside";

  LinkTree() {
    dir.write("outside/keep", "keep");
    dir.write("tree/a/b/c/file", "x");
    dir.write("tree/a/file", "x");
    dir.mkdir("tree/empty");
    ::mkfifo((tree / "a/fifo").c_str(), 0600);
    fs::create_symlink(outside / "keep", tree / "a/b/to-file");
    fs::create_symlink(outside, tree / "a/to-folder");
    fs::create_symlink(dir / "nowhere", tree / "dangling");
  }
};

TEST(RemoveTree, DeletesEverythingAndLinksAsLinksLeavingTheirTargets) {
  LinkTree t;
  const auto before = open_descriptors();
  ASSERT_TRUE(remove_tree_same_disk(t.tree, device_of(t.tree)).has_value());
  EXPECT_FALSE(exists_here(t.tree));
  // `to-file` and `to-folder` both lead here, so deleting through either of them would have cost
  // this file.
  EXPECT_EQ(testing::read_file(t.outside / "keep"), "keep");
  EXPECT_EQ(open_descriptors(), before);
}

TEST(RemoveTree, CheckingDeletesNothing) {
  LinkTree t;
  ASSERT_TRUE(check_tree_same_disk(t.tree, device_of(t.tree)).has_value());
  EXPECT_TRUE(exists_here(t.tree / "a/b/c/file"));
  EXPECT_TRUE(exists_here(t.tree / "a/to-folder"));
}

TEST(RemoveTree, ALinkOrAnotherDeviceIsRefusedWithoutDeleting) {
  LinkTree t;
  const fs::path link = t.dir / "link-to-tree";
  fs::create_symlink(t.tree, link);
  const auto dev = device_of(t.tree);
  struct Row {
    fs::path path;
    std::uint64_t device;
    std::string text;
  };
  const Row rows[] = {
      {link, dev, "is a link"},
      {t.tree, dev + 1, MOUNTED_INSIDE},
      {t.dir / "missing", dev, "No such file or directory (os error 2)"},
  };
  for (const auto& row : rows) {
    const auto got = remove_tree_same_disk(row.path, row.device);
    ASSERT_FALSE(got.has_value()) << row.path;
    EXPECT_EQ(got.error().text, row.text);
    EXPECT_FALSE(got.error().permission);
  }
  EXPECT_TRUE(exists_here(t.tree / "a/b/c/file"));
  // Deleting straight away (no whole-tree check first) also refuses the link.
  EXPECT_FALSE(delete_tree_same_disk(link, dev).has_value());
  EXPECT_TRUE(exists_here(t.tree / "a/file"));
}

TEST(RemoveTree, ATreeDeeperThanTheOpenFoldersIsDeletedWhole) {
  TempDir dir;
  // 150 levels, a file and a link on each: the walk must reopen parents
  // through ".." on the way back up.
  std::string folder = dir.mkdir("deep").native();
  // With `deep` itself that makes 151 folders against at most 64 held open, so at the bottom at
  // least 87 are closed.
  for (int level = 0; level < 150; ++level) {
    folder += "/d";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    write_file(fs::path(folder) / "f", "x");
    fs::create_symlink("f", fs::path(folder) / "l");
  }
  const auto before = open_descriptors();
  const auto got = remove_tree_same_disk(dir / "deep", device_of(dir / "deep"));
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_FALSE(exists_here(dir / "deep"));
  EXPECT_EQ(open_descriptors(), before);
}

TEST(MakeDeletable, AddsOwnerRightsToFoldersOnlyAndNeverThroughALink) {
  TempDir dir;
  dir.write("tree/ro/inner/file", "x");
  dir.write("outside/file", "x");
  ::chmod((dir / "tree/ro/inner/file").c_str(), 0444);
  ::chmod((dir / "outside").c_str(), 0500);
  // Made while `ro` is still writable: once it is 0555, a user other than root could not add an
  // entry.
  fs::create_symlink(dir / "outside", dir / "tree/ro/to-outside");
  ::chmod((dir / "tree/ro/inner").c_str(), 0);
  ::chmod((dir / "tree/ro").c_str(), 0555);
  make_deletable(dir / "tree", device_of(dir / "tree"));
  // 0555 with 0700 added gives 0755; `inner` below had 0, so it ends at 0700.
  EXPECT_EQ(mode_of(dir / "tree/ro"), 0755u);
  EXPECT_EQ(mode_of(dir / "tree/ro/inner"), 0700u);
  EXPECT_EQ(mode_of(dir / "tree/ro/inner/file"), 0444u);
  // Would be 0700 if the walk had gone through `to-outside`.
  EXPECT_EQ(mode_of(dir / "outside"), 0500u);
  // Another device: nothing is touched.
  ::chmod((dir / "tree/ro").c_str(), 0555);
  make_deletable(dir / "tree", device_of(dir / "tree") + 1);
  EXPECT_EQ(mode_of(dir / "tree/ro"), 0555u);
}

// ---- as another user: root passes every permission test ----

TEST(RemoveTreeAsAnotherUser, AReadOnlyFolderFailsWithAPermissionErrorUntilMadeDeletable) {
  const auto fixture = rerun_fixture();
  TempDir dir;
  if (!fixture) {
    ::chmod(dir.path().c_str(), 0755);
    dir.write("box/tree/ro/file", "x");
    dir.write("box/tree/open/file", "x");
    // User 65534 must own `box` as well, because deleting `tree` removes an entry from `box`, and
    // must own `ro` to be allowed to change its mode.
    for (const char* p : {"box", "box/tree", "box/tree/ro", "box/tree/ro/file", "box/tree/open", "box/tree/open/file"})
      ASSERT_EQ(::chown((dir / p).c_str(), 65534, 65534), 0);
    ::chmod((dir / "box/tree/ro").c_str(), 0555);
    if (::geteuid() == 0) {
      KESTU_RERUN_OR_SKIP(testing_support::as_nobody(), dir.path(), "cannot act as another user");
      return;
    }
  }
  const fs::path tree = fixture.value_or(dir.path()) / "box/tree";
  const auto dev = device_of(tree);
  // The check passes, since 0555 lets the owner list and enter `ro`; the delete then fails on
  // removing `file`, which needs write permission on `ro`. `open` may be gone by then, but `tree`
  // remains for the second try.
  const auto first = remove_tree_same_disk(tree, dev);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().text, "Permission denied (os error 13)");
  EXPECT_TRUE(first.error().permission);
  make_deletable(tree, dev);
  const auto second = remove_tree_same_disk(tree, dev);
  ASSERT_TRUE(second.has_value()) << second.error().text;
  EXPECT_FALSE(exists_here(tree));
}

}  // namespace
}  // namespace kestu::apply
