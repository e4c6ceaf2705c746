/*
 * Runs organizer_preview and organizer_plan through the command harness against real files in a
 * temporary home, and compares the JSON answers or the exact refusal texts. Age decides whether a
 * file may move, so the tests set both the files' times and the service's clock. DesktopFixture
 * lays out one Desktop with a case for most outcomes; tests that need a single condition build a
 * smaller home of their own. The plan test depends on order, since a plan is refused until the
 * same service has previewed the folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <tuple>

#include "commands/test_support.h"
#include "core/json_reader.h"

namespace kestu::commands {
namespace {

using test::Harness;

namespace fs = std::filesystem;

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Sets access and change time alike, without following links. A failed assertion returns only from
// this helper: the test is marked as failed but goes on.
void set_mtime(const fs::path& path, std::int64_t secs) {
  timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Wraps the text as a failed Answer, so a test compares the whole result and an unexpected success
// fails as well.
Answer organizer_fails(std::string text) { return Answer(std::unexpected(std::move(text))); }

// A home with a Desktop of loose files, the service's clock at the real now.
struct DesktopFixture {
  Harness h;
  fs::path desktop;
  DesktopFixture() {
    h.world->wall_ms = static_cast<std::uint64_t>(now_secs()) * 1000;
    desktop = h.temp.mkdir("home/Desktop");
    // One day back, well past the ten-minute limit, so age is not what keeps these files in place.
    const std::int64_t old = now_secs() - 86400;
    // "A.PNG" and "a.png" are two files only on a file system that tells case apart. "alias.zzz"
    // starts with "book" to show that its content does not make it an alias here.
    for (std::string_view name : {"A.PNG", "a.png", "report.pdf", "x.unknownext", "alias.zzz", ".hidden.png"}) {
      set_mtime(h.temp.write(fs::path("home/Desktop") / name, name == "alias.zzz" ? "book0000" : "data"), old);
    }
    set_mtime(h.temp.write("home/Desktop/Screenshot 1.png", "img"), 1715299200);  // 2024-05-10 UTC
    // Keeps the time it was written. The service's clock stands at the same moment, so the file is
    // too fresh to move.
    h.temp.write("home/Desktop/new.txt", "just now");
    // Takes the name the loose report.pdf would get, which forces a numbered one.
    h.temp.write("home/Desktop/Documents/report.pdf", "taken");
    h.temp.mkdir("home/Desktop/Folder");
    h.temp.mkdir("home/Desktop/proj/.git");
    h.temp.mkdir("home/Desktop/Tool.app");
    fs::create_symlink(desktop / "a.png", desktop / "link.png");
  }
  // The full path as text, in the form the preview uses for its ids.
  std::string id(std::string_view name) const { return (desktop / name).string(); }
};

TEST(OrganizerPreview, ProposesCategoryAndMonthFoldersWithFreeNames) {
  DesktopFixture f;
  Answer got = f.h.call("organizer_preview", R"({"key":"Desktop"})");
  ASSERT_TRUE(got.has_value()) << got.error();
  auto reply = core::parse_json(*got);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["key"], "Desktop");
  EXPECT_EQ((*reply)["folder"], "~/Desktop");
  std::vector<std::tuple<std::string, std::string, std::string>> moves;
  for (const auto& m : (*reply)["moves"]) {
    moves.emplace_back(m["name"].get<std::string>(), m["to"].get<std::string>(), m["group"].get<std::string>());
    EXPECT_EQ(m["id"], f.id(m["name"].get<std::string>()));
    EXPECT_EQ(m["from"], "~/Desktop/" + m["name"].get<std::string>());
  }
  using M = std::tuple<std::string, std::string, std::string>;
  // The order is by bytes, capitals first. "A.PNG" therefore takes Images/A.PNG, and "a.png",
  // equal to it in lower case, is moved on to "a (2).png" although nothing in Images exists yet.
  EXPECT_EQ(moves, (std::vector<M>{
                       M{"A.PNG", "~/Desktop/Images/A.PNG", "Images"},
                       M{"Screenshot 1.png", "~/Desktop/Screenshots/2024-05/Screenshot 1.png", "Screenshots/2024-05"},
                       M{"a.png", "~/Desktop/Images/a (2).png", "Images"},
                       M{"report.pdf", "~/Desktop/Documents/report (2).pdf", "Documents"},
                   }));
  std::vector<std::pair<std::string, std::string>> left;
  for (const auto& l : (*reply)["left"])
    left.emplace_back(l["name"].get<std::string>(), l["reason"].get<std::string>());
  using L = std::pair<std::string, std::string>;
  // ".hidden.png" and the Documents folder are absent on purpose: hidden files and the organizer's
  // own folders are skipped without a reason. The image link is listed as a link, not sorted as an
  // image.
  EXPECT_EQ(left, (std::vector<L>{{"Folder", "Folder: left in place"},
                                  {"Tool.app", "App: never moved"},
                                  {"alias.zzz", "Unknown type: left in place"},
                                  {"link.png", "Link: left in place"},
                                  {"new.txt", "Changed in the last 10 minutes"},
                                  {"proj", "Project: never moved"},
                                  {"x.unknownext", "Unknown type: left in place"}}))
      << "a file beginning with \"book\" is no alias off the Mac";
  // The fixture makes no Downloads folder, so Desktop is the only key on offer.
  EXPECT_EQ((*reply)["available"], core::parse_json(R"(["Desktop"])").value());
  // Documents is a real folder here and is used under its own name, so there is nothing to
  // explain.
  EXPECT_EQ((*reply)["notes"], core::JsonValue::array());
  EXPECT_TRUE(fs::exists(f.desktop / "A.PNG")) << "a preview moves nothing";
}

// Off the Mac there are no Finder aliases: a text file that begins with
// "book" is organized like any other, and a file of that kind in a category's
// place is named as a file.
TEST(OrganizerPreview, ATextFileBeginningWithBookIsOrganizedLikeAnyOther) {
  Harness h;
  h.world->wall_ms = static_cast<std::uint64_t>(now_secs()) * 1000;
  const std::int64_t old = now_secs() - 86400;
  set_mtime(h.temp.write("home/Desktop/reading.txt", "books to read\n- Dune\n"), old);
  // A file without an extension that holds the category's name. It is left in place itself, and it
  // pushes the destination to "Documents (2)".
  set_mtime(h.temp.write("home/Desktop/Documents", "bookmarks"), old);
  Answer got = h.call("organizer_preview", R"({"key":"Desktop"})");
  ASSERT_TRUE(got.has_value()) << got.error();
  auto reply = core::parse_json(*got).value();
  ASSERT_EQ(reply["moves"].size(), 1u) << *got;
  EXPECT_EQ(reply["moves"][0]["name"], "reading.txt");
  EXPECT_EQ(reply["moves"][0]["to"], "~/Desktop/Documents (2)/reading.txt");
  ASSERT_EQ(reply["left"].size(), 1u) << *got;
  EXPECT_EQ(reply["left"][0]["reason"], "Unknown type: left in place") << "the file without an extension";
  ASSERT_EQ(reply["notes"].size(), 1u);
  EXPECT_EQ(reply["notes"][0]["note"],
            "~/Desktop/Documents is a file, not a folder, so these go into Documents (2)/. It stays as it is.");
  // Searches the raw answer, so the word may not turn up in a reason or a note either.
  EXPECT_EQ(got->find("alias"), std::string::npos) << *got;
}

TEST(OrganizerPreview, RefusesFoldersItCannotOrganize) {
  DesktopFixture f;
  // Documents is a category folder but no organizer key, so it gets the scan area message.
  EXPECT_EQ(f.h.call("organizer_preview", R"({"key":"Documents"})"),
            organizer_fails("Your Documents isn't in the scan area. Change it in Settings › Scan."));
  // Marks the folder by hand in the home-relative form the command compares with; the folder on
  // disk stays readable.
  f.h.svc->unreadable.with_locked([](std::vector<std::string>& u) { u.push_back("~/Desktop"); });
  EXPECT_EQ(f.h.call("organizer_preview", R"({"key":"Desktop"})"),
            organizer_fails("Kestu can't read your Desktop. Check that your user may open the folder."));
}

// The desktop's own folders, whatever they are called; one that is not there
// is missing, not outside the scan.
TEST(OrganizerPreview, UsesTheDesktopsFoldersAndSaysWhenOneIsMissing) {
  // With this variable set, the lookup would read user-dirs.dirs from there and not from the
  // .config folder of the test's home.
  kestu::testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  DesktopFixture f;
  EXPECT_EQ(f.h.call("organizer_preview", R"({"key":"Downloads"})"),
            organizer_fails("Your Downloads folder is missing: nothing is at ~/Downloads."));
  // Renames the desktop folder, and points Downloads at the home folder itself, which is how this
  // file says there is no such folder. The answer changes from a missing folder to none at all.
  f.h.temp.write("home/.config/user-dirs.dirs",
                 "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  f.h.temp.write("home/Schreibtisch/notes.txt", "old");
  set_mtime(f.h.temp / "home/Schreibtisch/notes.txt", 1'600'000'000);
  Answer got = f.h.call("organizer_preview", R"({"key":"Desktop"})");
  ASSERT_TRUE(got.has_value()) << got.error();
  auto reply = core::parse_json(*got);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["folder"], "~/Schreibtisch");
  ASSERT_EQ((*reply)["moves"].size(), 1u);
  EXPECT_EQ((*reply)["moves"][0]["from"], "~/Schreibtisch/notes.txt");
  EXPECT_EQ(f.h.call("organizer_preview", R"({"key":"Downloads"})"),
            organizer_fails("Your desktop has no Downloads folder."));
}

// The file "Images" has no known type, so a.png is the only move. Both its path and its group must
// carry the numbered folder name.
TEST(OrganizerPreview, TakesTheNextFolderNameWhenAFileHoldsTheCategoryName) {
  Harness h;
  h.world->wall_ms = static_cast<std::uint64_t>(now_secs()) * 1000;
  const std::int64_t old = now_secs() - 86400;
  set_mtime(h.temp.write("home/Desktop/Images", "not a folder"), old);
  set_mtime(h.temp.write("home/Desktop/a.png", "img"), old);
  Answer got = h.call("organizer_preview", R"({"key":"Desktop"})");
  ASSERT_TRUE(got.has_value()) << got.error();
  auto reply = core::parse_json(*got).value();
  ASSERT_EQ(reply["moves"].size(), 1u);
  EXPECT_EQ(reply["moves"][0]["to"], "~/Desktop/Images (2)/a.png");
  EXPECT_EQ(reply["moves"][0]["group"], "Images (2)");
  ASSERT_EQ(reply["notes"].size(), 1u);
  EXPECT_EQ(reply["notes"][0]["group"], "Images (2)");
  // The exact wording is checked in the test with the Documents file; here it is enough that there
  // is a note.
  EXPECT_FALSE(reply["notes"][0]["note"].get<std::string>().empty());
}

TEST(OrganizerPreview, LeavesAFileChangedInTheLastTenMinutes) {
  Harness h;
  // The file's time stays fixed and only the service's clock moves: 300 seconds after the change
  // the file is too fresh, at exactly 600 it may go.
  const std::int64_t changed = now_secs() - 86400;
  set_mtime(h.temp.write("home/Desktop/a.png", "img"), changed);
  h.world->wall_ms = static_cast<std::uint64_t>(changed + 300) * 1000;
  auto early = core::parse_json(h.call("organizer_preview", R"({"key":"Desktop"})").value()).value();
  EXPECT_EQ(early["moves"].size(), 0u);
  EXPECT_EQ(early["left"][0]["reason"], "Changed in the last 10 minutes");
  h.world->wall_ms = static_cast<std::uint64_t>(changed + 600) * 1000;
  auto later = core::parse_json(h.call("organizer_preview", R"({"key":"Desktop"})").value()).value();
  ASSERT_EQ(later["moves"].size(), 1u);
  EXPECT_EQ(later["moves"][0]["to"], "~/Desktop/Images/a.png");
}

TEST(OrganizerPreview, AFileDatedBeforeTheEpochCountsAsItsStart) {
  Harness h;
  h.world->wall_ms = static_cast<std::uint64_t>(now_secs()) * 1000;
  // 40 days before 1970 would be November 1969 if taken as it is. The expected group 1970-01 shows
  // that negative times are raised to zero before the month is worked out.
  set_mtime(h.temp.write("home/Desktop/Screenshot 0.png", "img"), -40 * 86400);  // 1969-11-22 UTC
  auto reply = core::parse_json(h.call("organizer_preview", R"({"key":"Desktop"})").value()).value();
  ASSERT_EQ(reply["moves"].size(), 1u);
  EXPECT_EQ(reply["moves"][0]["group"], "Screenshots/1970-01");
}

TEST(OrganizerPlan, IsBuiltOnlyFromTheRememberedPreview) {
  DesktopFixture f;
  // One id the preview will know and one path it can't, so a single request covers both a planned
  // item and a blocked one.
  std::string args = R"({"key":"Desktop","ids":[")" + f.id("report.pdf") + R"(","/elsewhere/x.pdf"]})";
  // Asked before any preview, so the same arguments are refused first and accepted afterwards.
  EXPECT_EQ(f.h.call("organizer_plan", args), organizer_fails("Preview the folder first"));
  ASSERT_TRUE(f.h.call("organizer_preview", R"({"key":"Desktop"})").has_value());

  Answer got = f.h.call("organizer_plan", args);
  ASSERT_TRUE(got.has_value()) << got.error();
  auto plan = core::parse_json(*got);
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ((*plan)["items"].size(), 1u);
  const auto& item = (*plan)["items"][0];
  EXPECT_EQ(item["id"], f.id("report.pdf"));
  EXPECT_EQ(item["path"], "~/Desktop/report.pdf");
  EXPECT_EQ(item["project"], "Organizer · Desktop");
  EXPECT_EQ(item["risk"], "safe");
  EXPECT_EQ(item["reasons"], core::parse_json(R"(["Into Documents"])").value());
  ASSERT_EQ((*plan)["blocked"].size(), 1u);
  EXPECT_EQ((*plan)["blocked"][0]["id"], "/elsewhere/x.pdf");
  EXPECT_EQ((*plan)["blocked"][0]["reason"], "Not in the last preview: look again");
  EXPECT_EQ((*plan)["needsTyped"], false);
  EXPECT_TRUE(fs::exists(f.desktop / "report.pdf")) << "a plan moves nothing";
}

}  // namespace
}  // namespace kestu::commands
