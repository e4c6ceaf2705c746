/*
 * Checks how macOS app bundles become uninstall offers. Text in the metadata tool's format is
 * parsed into ids, names and dates; app_records joins those to the bundles found in the app
 * folders and attaches leftovers from ~/Library; decide_app then turns a record into an offered
 * app, a kept app or nothing. The fixtures build real files in a temporary home but supply
 * metadata, running state and the clock themselves, so ages come out the same on any day. Files
 * and metadata must exist before app_records runs, and measures must be filled before a decision
 * that depends on them. An offer adds its paths to the shared covered set, so decisions within one
 * test can affect each other.
 */
#include "engines/apps.h"

#include "engines/apps_test_util.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kestu::engines {
namespace {

using apps_testing::day;
using rules::Risk;
using testing::TempDir;

constexpr std::int64_t jan15 = 1'705'276'800;  // 2024-01-15 00:00 UTC

// --- metadata ----------------------------------------------------------------

TEST(AppMetadataOutput, ReadsTheFourKeys) {
  // Mixes the wanted keys with an unknown key and a line that has no equals sign; both must be
  // passed over without disturbing the other values.
  const auto m = parse_app_metadata(
      "kMDItemCFBundleIdentifier = \"com.foo.Foo\"\n"
      "kMDItemDateAdded          = 2024-01-10 08:00:00 +0000\n"
      "kMDItemDisplayName        = \"Foo.app\"\n"
      "kMDItemLastUsedDate       = 2024-01-15 10:00:00 +0000\n"
      "kMDItemOther              = \"ignored\"\n"
      "a line without the sign\n");
  EXPECT_EQ(m.bundle_id, "com.foo.Foo");
  // Dates are cut to midnight UTC. 2024-01-10 08:00 becomes 1704844800, which is jan15 minus 5 *
  // 86400, and 10:00 on the 15th becomes jan15 itself.
  EXPECT_EQ(m.date_added, 1'704'844'800);
  EXPECT_EQ(m.last_used, jan15);
  // The name loses its quotes and its .app ending, so it can be matched against folder names in
  // ~/Library.
  EXPECT_EQ(m.display_name, "Foo");
}

// An unquoted (null) counts as no value, not as the text "(null)", and a date that doesn't parse
// leaves its field empty. The display name is empty for a third reason: its key isn't in the text
// at all.
TEST(AppMetadataOutput, NullValuesAndBadDatesGiveNothing) {
  const auto m = parse_app_metadata(
      "kMDItemCFBundleIdentifier = (null)\n"
      "kMDItemLastUsedDate = (null)\n"
      "kMDItemDateAdded = yesterday\n");
  EXPECT_FALSE(m.bundle_id);
  EXPECT_FALSE(m.last_used);
  EXPECT_FALSE(m.date_added);
  EXPECT_FALSE(m.display_name);
}

struct DisplayCase {
  const char* line;
  const char* name;
};

class DisplayName : public ::testing::TestWithParam<DisplayCase> {};

// display_name is optional, so an empty result also fails here: an optional without a value is
// never equal to a string.
TEST_P(DisplayName, Cleans) { EXPECT_EQ(parse_app_metadata(GetParam().line).display_name, GetParam().name); }

// The cases pin the cleaning rules: .app is stripped repeatedly (Foo.app.app gives Foo), with or
// without quotes; doubled quotes all go; tabs, a carriage return and UTF-8 no-break spaces around
// the value are trimmed, while the space inside "My App" stays. The line splits at its first
// equals sign, so a=b survives as a value.
INSTANTIATE_TEST_SUITE_P(Cases, DisplayName,
                         ::testing::Values(DisplayCase{"kMDItemDisplayName = \"Foo.app.app\"", "Foo"},
                                           DisplayCase{"kMDItemDisplayName = Foo.app.app", "Foo"},
                                           DisplayCase{"kMDItemDisplayName = \"\"Foo\"\"", "Foo"},
                                           DisplayCase{"  kMDItemDisplayName\t=\t\"My App\"  \r", "My App"},
                                           DisplayCase{"kMDItemDisplayName =\xC2\xA0\"Wide\"\xC2\xA0", "Wide"},
                                           DisplayCase{"kMDItemDisplayName = a=b", "a=b"}));

// A repeated key overwrites the earlier value, so the result is "two" and not the first match.
TEST(AppMetadataOutput, LaterLineWins) {
  const auto m = parse_app_metadata("kMDItemCFBundleIdentifier = \"one\"\nkMDItemCFBundleIdentifier = \"two\"\n");
  EXPECT_EQ(m.bundle_id, "two");
}

TEST(AppMetadataTool, AbsentToolGivesNothing) {
  // Only a machine without the tool can show this path; where it exists, the call could really run
  // it.
  if (fs::exists("/usr/bin/mdls")) GTEST_SKIP() << "the metadata tool exists here";
  TempDir dir;
  const auto bundle = dir.mkdir("Foo.app");
  const auto m = read_app_metadata(bundle);
  EXPECT_FALSE(m.bundle_id);
  EXPECT_FALSE(m.last_used);
  EXPECT_FALSE(read_last_used_date(bundle));
}

// --- names -------------------------------------------------------------------

TEST(PlainName, Table) {
  EXPECT_TRUE(is_plain_name("Foo"));
  EXPECT_TRUE(is_plain_name("com.foo.Foo"));
  // Only the exact names "." and ".." are refused. Three dots, or a leading dot as in .hidden,
  // make an ordinary folder name.
  EXPECT_TRUE(is_plain_name("..."));
  EXPECT_TRUE(is_plain_name(".hidden"));
  EXPECT_FALSE(is_plain_name(""));
  EXPECT_FALSE(is_plain_name("."));
  EXPECT_FALSE(is_plain_name(".."));
  // A slash would turn one name into several path components, so an id or name holding one could
  // point outside the folder it is joined to.
  EXPECT_FALSE(is_plain_name("com.x/y"));
  EXPECT_FALSE(is_plain_name("/"));
  // A NUL ends a path at the system call: "Foo" would be looked up instead.
  EXPECT_FALSE(is_plain_name(std::string_view("Foo\0bar", 7)));
}

TEST(NeverOffered, ByPrefix) {
  // The reason is text shown to the user, so these strings are compared in full. Different
  // prefixes can share one reason, as the next cases show.
  EXPECT_EQ(never_offered_reason("com.apple.Safari"), "Apple app: Kestu doesn't uninstall it");
  EXPECT_EQ(never_offered_reason("com.adobe.Photoshop"), "Creative Cloud installs and removes Adobe apps");
  EXPECT_EQ(never_offered_reason("com.1password.1password"),
            "Security or device-management tool: Kestu doesn't uninstall it");
  EXPECT_EQ(never_offered_reason("com.jamfsoftware.selfservice"),
            "Security or device-management tool: Kestu doesn't uninstall it");
  // Kestu's own ids are refused too, with the same reason as the security tools.
  EXPECT_EQ(never_offered_reason("app.kestu.helper"), "Security or device-management tool: Kestu doesn't uninstall it");
  // Matching is case-sensitive: a capital A is enough to miss the Apple prefix.
  EXPECT_FALSE(never_offered_reason("com.Apple.thing"));
  EXPECT_FALSE(never_offered_reason("com.ciscofoo"));  // "com.cisco." needs its dot
  EXPECT_FALSE(never_offered_reason("com.foo"));
  // Pins the size of the prefix list, so adding or removing an entry fails here until this number
  // is changed as well.
  EXPECT_EQ(protected_bundle_prefixes.size(), 29u);
}

// --- bundles and records -----------------------------------------------------

struct InstalledHome : ::testing::Test {
  // Declared before context, whose initialiser reads home.path(). Members are built in declaration
  // order, so moving it below would use an unbuilt folder.
  TempDir home;
  std::map<std::string, AppMetadata> metadata;  // by bundle file name + folder
  std::vector<std::string> running;
  // The two callbacks capture this and look at metadata and running when they are called, so a
  // test may change either up to the call to app_records. The clock stands 45 days and 2 hours
  // after jan15: whole days round down to 45, and the 2 hours keep the tests off the exact day
  // boundary.
  AppsContext context{home.path(),
                      {home / "Applications", home / "HomeApps"},
                      {},
                      [this](const fs::path& bundle) {
                        // The key is the bundle's direct parent folder plus its file name, as in
                        // "Applications/Foo.app". This matches the key written by app() only for
                        // bundles lying directly in a one-level folder.
                        auto it =
                            metadata.find(bundle.parent_path().filename().string() + "/" + bundle.filename().string());
                        // A bundle with no entry gets empty metadata, the same as one the tool
                        // could tell nothing about.
                        return it == metadata.end() ? AppMetadata{} : it->second;
                      },
                      [this](const fs::path& bundle) {
                        return std::find(running.begin(), running.end(), bundle.filename().string()) != running.end();
                      },
                      jan15 + 45 * day + 7200,
                      "macos",
                      {}};

  // Creates a bundle on disk together with its metadata entry and returns the bundle's path, not
  // that of its Contents folder. Without a display name the record falls back to the file stem;
  // without an explicit date the app was last opened on jan15.
  fs::path app(const std::string& folder, const std::string& file, std::optional<std::string> id,
               std::optional<std::string> display = {}, std::optional<std::int64_t> last_used = jan15) {
    const auto path = home.mkdir(folder + "/" + file + "/Contents");
    home.write(folder + "/" + file + "/Contents/Info.plist", "<plist/>");
    metadata[folder + "/" + file] = {last_used, {}, id, display};
    return path.parent_path();
  }

  fs::path lib(const std::string& rel) { return home.mkdir("Library/" + rel); }

  // Returns a pointer into the given vector, or null if the key is absent. The vector must outlive
  // the pointer, so callers keep records in a local and check the result before using it.
  const AppRecord* find(const std::vector<AppRecord>& records, std::string_view key) {
    for (const auto& r : records)
      if (r.key == key) return &r;
    return nullptr;
  }
};

TEST_F(InstalledHome, BundlesAreDirectAppFolders) {
  app("Applications", "B.app", "com.b");
  // A bundle one folder deeper isn't listed: the scan takes direct children of the app folders
  // only.
  app("Applications", "Utilities/Terminal.app", "com.t");
  // Near misses, none of which may be listed: a plain file, an ending in the wrong case, a bare
  // .app with no stem, and below them a symlink to a folder outside the app folders.
  home.write("Applications/File.app", "x");
  home.mkdir("Applications/NotApp.App");
  home.mkdir("Applications/.app");
  home.mkdir("elsewhere.app");
  fs::create_directory_symlink(home / "elsewhere.app", home / "Applications/Link.app");
  app("HomeApps", "A.app", "com.a");
  auto bundles = installed_app_bundles(context.app_folders);
  ASSERT_EQ(bundles.size(), 2u);
  // B.app comes before A.app, so the result isn't sorted by file name alone: bundles of the first
  // app folder precede those of the second.
  EXPECT_EQ(bundles[0], home / "Applications/B.app");
  EXPECT_EQ(bundles[1], home / "HomeApps/A.app");
  EXPECT_TRUE(installed_app_bundles(std::vector<fs::path>{home / "missing"}).empty());
}

TEST_F(InstalledHome, LeftoversFollowTheTable) {
  app("Applications", "Bar.app", "com.bar", "Bar Tool");
  lib("Caches/com.bar");
  lib("HTTPStorages/com.bar");
  lib("Saved Application State/com.bar.savedState");
  lib("elsewhere");
  lib("Logs");
  // A symlink in a leftover's place isn't followed or listed, even though its target is a real
  // folder.
  fs::create_directory_symlink(home / "Library/elsewhere", home / "Library/Logs/Bar Tool");
  lib("Preferences/com.bar.plist");  // a folder where a file is expected
  lib("Application Support/Bar Tool");
  lib("Application Support/com.bar");
  home.write("Library/WebKit/com.bar", "a file where a folder is expected");
  lib("Containers/com.bar");

  auto records = app_records(context);
  ASSERT_EQ(records.size(), 1u);
  const AppRecord& r = records[0];
  EXPECT_EQ(r.key, "com.bar");
  EXPECT_EQ(r.name, "Bar Tool");
  EXPECT_EQ(r.last_used, jan15);
  EXPECT_FALSE(r.shares_with);
  EXPECT_FALSE(r.never_reason);
  EXPECT_FALSE(r.running);

  std::vector<std::string> places;
  for (const auto& c : r.candidates) places.push_back(fs::relative(c.path, home.path()).string());
  // The bundle comes first and the leftovers follow in a fixed order, which the indexes below rely
  // on. Missing from the list are the linked log folder, the preferences folder and the WebKit
  // file, each being the wrong kind of entry for its place.
  EXPECT_EQ(places, (std::vector<std::string>{
                        "Applications/Bar.app", "Library/Caches/com.bar", "Library/HTTPStorages/com.bar",
                        "Library/Saved Application State/com.bar.savedState", "Library/Application Support/Bar Tool",
                        "Library/Application Support/com.bar", "Library/Containers/com.bar"}));
  // The bundle has no reasons yet; decide_app adds them once it knows how long the app has been
  // idle.
  EXPECT_TRUE(r.candidates[0].reasons.empty());
  EXPECT_EQ(r.candidates[0].risk, Risk::YourCall);
  EXPECT_EQ(r.candidates[1].reasons, (std::vector<std::string>{"Its cache", "Left by Bar Tool"}));
  EXPECT_EQ(r.candidates[1].risk, Risk::YourCall);
  EXPECT_EQ(r.candidates[6].reasons,
            (std::vector<std::string>{"Sandboxed app data: may hold your files", "Stays with Bar Tool"}));
  // Sandbox data is listed but protected from the start, since it may hold the user's own files.
  EXPECT_EQ(r.candidates[6].risk, Risk::Protected);
}

TEST_F(InstalledHome, PreferencesFileIsNotMeasured) {
  app("Applications", "Bar.app", "com.bar");
  home.write("Library/Preferences/com.bar.plist", "<plist/>");
  auto records = app_records(context);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].candidates.size(), 2u);
  // The settings file is marked as not measured while the bundle is, so code that sizes candidates
  // must not expect a measurement for every one.
  EXPECT_FALSE(records[0].candidates[1].measured);
  EXPECT_EQ(records[0].candidates[1].reasons[0], "Your settings for this app");
  EXPECT_TRUE(records[0].candidates[0].measured);
}

TEST_F(InstalledHome, SettingsMustBeAPlainFile) {
  app("Applications", "Bar.app", "com.bar");
  home.mkdir("Library/Preferences");
  // A FIFO has the right name but isn't a regular file, so only the bundle remains. Checking
  // merely that the path exists, or isn't a folder, would let it through.
  ASSERT_EQ(::mkfifo((home / "Library/Preferences/com.bar.plist").c_str(), 0600), 0);
  auto records = app_records(context);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].candidates.size(), 1u);
}

// An id becomes part of paths and keys, so a bundle with none, or with one that isn't a plain
// name, yields no record. Kestu itself is left out as well, unlike an Apple app, which gets a
// record with a reason.
TEST_F(InstalledHome, BundlesWithoutAUsableIdAreNotShown) {
  app("Applications", "NoId.app", std::nullopt);
  app("Applications", "Slash.app", "com.x/y");
  app("Applications", "Dots.app", "..");
  app("Applications", "Kestu.app", "app.kestu.main");
  app("Applications", "Unprobed.app", "com.u");
  // Removes the entry app() just made, so the bundle exists on disk but its lookup comes back
  // empty.
  metadata.erase("Applications/Unprobed.app");
  EXPECT_TRUE(app_records(context).empty());
}

TEST_F(InstalledHome, DuplicateBundleIdsGetPathKeysAndNoLeftovers) {
  app("Applications", "Foo.app", "com.foo");
  app("HomeApps", "Foo.app", "com.foo");
  lib("Caches/com.foo");
  lib("Logs/Foo");
  auto records = app_records(context);
  ASSERT_EQ(records.size(), 2u);
  // The id alone would no longer tell the two apart, so the path is appended to both keys, the
  // first one included.
  EXPECT_EQ(records[0].key, "com.foo:" + (home / "Applications/Foo.app").string());
  EXPECT_EQ(records[1].key, "com.foo:" + (home / "HomeApps/Foo.app").string());
  for (const auto& r : records) {
    // Only the bundle itself is left: the cache and log folders belong to both copies, and
    // removing one copy must not take the other's data.
    EXPECT_EQ(r.candidates.size(), 1u);
    EXPECT_EQ(r.shares_with, "Foo.app");
  }
}

TEST_F(InstalledHome, SharedNameKeepsOnlyTheIdRows) {
  app("Applications", "Foo.app", "com.foo");
  // Its display name equals the first app's file stem, so both are called Foo while their ids
  // differ.
  app("HomeApps", "Foo Beta.app", "com.foo.beta", "Foo");
  lib("Caches/com.foo");
  lib("Logs/Foo");
  auto records = app_records(context);
  ASSERT_EQ(records.size(), 2u);
  const AppRecord* foo = find(records, "com.foo");
  ASSERT_TRUE(foo);
  // The bundle and the cache found by id remain. Logs/Foo is dropped because it was found by name,
  // and the name could mean either app.
  ASSERT_EQ(foo->candidates.size(), 2u);
  EXPECT_EQ(foo->candidates[1].path, home / "Library/Caches/com.foo");
  EXPECT_EQ(foo->shares_with, "Foo Beta.app");
}

TEST_F(InstalledHome, UnprobedBundleWithTheSameNameSharesEverything) {
  app("Applications", "Baz.app", "com.baz");
  // Without an id this bundle gets no record of its own, but it still counts when looking for apps
  // that share data. Its id could be com.baz too, so even the cache found by id is withheld.
  app("HomeApps", "Baz.app", std::nullopt);
  lib("Caches/com.baz");
  lib("Application Support/Baz");
  auto records = app_records(context);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].key, "com.baz");
  EXPECT_EQ(records[0].candidates.size(), 1u);
  EXPECT_EQ(records[0].shares_with, "Baz.app");
}

TEST_F(InstalledHome, NameThatIsNotAFolderNameNeverClaimsLibrary) {
  // "...app" has the stem "..": ~/Library/Logs/.. would be ~/Library itself.
  app("Applications", "...app", "com.dots");
  app("Applications", "Odd.app", "com.odd", "../Logs");
  lib("Logs");
  lib("Application Support");
  lib("Caches/com.dots");
  auto records = app_records(context);
  ASSERT_EQ(records.size(), 2u);
  const AppRecord* dots = find(records, "com.dots");
  ASSERT_TRUE(dots);
  EXPECT_EQ(dots->name, "..");
  // The id is still usable, so the cache is found by it; the rows built from the name ".." are
  // skipped, though the name is still shown.
  ASSERT_EQ(dots->candidates.size(), 2u);
  EXPECT_EQ(dots->candidates[1].path, home / "Library/Caches/com.dots");
  const AppRecord* odd = find(records, "com.odd");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->name, "Odd");  // the display name is not plain: the file stem
}

TEST_F(InstalledHome, DisplayNameEqualToIdListsThePlaceOnce) {
  app("Applications", "Same.app", "com.same", "com.same");
  lib("Application Support/com.same");
  auto records = app_records(context);
  ASSERT_EQ(records.size(), 1u);
  // Application Support is searched by name and by id. Here both give the same path, which must
  // appear once or its size would count twice: the bundle plus one folder makes two.
  EXPECT_EQ(records[0].candidates.size(), 2u);
}

TEST_F(InstalledHome, NeverReasonAndRunning) {
  app("Applications", "Safari.app", "com.apple.Safari");
  app("Applications", "Editor.app", "com.editor");
  running = {"Editor.app"};
  auto records = app_records(context);
  ASSERT_EQ(records.size(), 2u);
  const AppRecord* safari = find(records, "com.apple.Safari");
  const AppRecord* editor = find(records, "com.editor");
  ASSERT_TRUE(safari && editor);
  EXPECT_EQ(safari->never_reason, "Apple app: Kestu doesn't uninstall it");
  EXPECT_FALSE(safari->running);
  EXPECT_FALSE(editor->never_reason);
  EXPECT_TRUE(editor->running);
}

// --- decisions ---------------------------------------------------------------

struct DecideHome : InstalledHome {
  MeasureIndex measures;
  std::vector<scanner::ScanError> errors;
  CoveredPaths covered;

  // Builds one unused app with four candidates in this order: bundle, cache, Application Support,
  // container. It uses EXPECT because ASSERT can't be used in a function that returns a value;
  // at(0) then throws if the record is missing.
  AppRecord foo_record() {
    app("Applications", "Foo.app", "com.foo");
    lib("Application Support/Foo");
    lib("Caches/com.foo");
    lib("Containers/com.foo");
    auto records = app_records(context);
    EXPECT_EQ(records.size(), 1u);
    // Nothing changed after the last opening unless a test says so.
    for (const auto& c : records.at(0).candidates) measures[c.path] = {.bytes = 4096, .newest = jan15};
    return records.at(0);
  }

  // An empty result (monostate) means the app isn't shown at all. The context, measures and
  // covered are passed as they stand at the call, so a test can change them after the record is
  // built.
  std::variant<std::monostate, OfferedApp, KeptApp> decide(const AppRecord& record, std::uint32_t days = 30) {
    return decide_app(context, record, days, measures, errors, covered);
  }
};

TEST_F(DecideHome, TwinBundlesNameEachOtherWhenOffered) {
  app("Applications", "Foo.app", "com.foo");
  app("HomeApps", "Foo.app", "com.foo");
  lib("Caches/com.foo");
  auto records = app_records(context);
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    measures[record.bundle] = {.bytes = 4096, .newest = jan15};
    auto decision = decide(record);
    ASSERT_TRUE(std::holds_alternative<OfferedApp>(decision));
    const AppGroup& g = std::get<OfferedApp>(decision).group;
    // The group id ends with the record's key, so twins keep distinct ids through their paths.
    EXPECT_EQ(g.id, "apps:app:com.foo:" + record.bundle.string());
    ASSERT_EQ(g.candidates.size(), 1u);
    EXPECT_EQ(g.candidates[0].reasons,
              (std::vector<std::string>{"Not opened 45 days ago", "Uninstall: the app moves to Kestu's quarantine",
                                        "Data it shares with Foo.app stays"}));
  }
}

TEST_F(DecideHome, LaterChangeMakesItInUse) {
  auto record = foo_record();
  // The app was opened 45 days ago, but a leftover changed 10 days ago. The later of the two
  // counts: 10 is below the threshold of 30, so the app is kept.
  measures[home / "Library/Application Support/Foo"].newest = context.now - 10 * day;
  auto decision = decide(record);
  ASSERT_TRUE(std::holds_alternative<KeptApp>(decision));
  const AppGroup& g = std::get<KeptApp>(decision).group;
  EXPECT_EQ(g.id, "apps:in-use:com.foo");
  EXPECT_EQ(g.idle_days, 10u);
  EXPECT_EQ(g.kind, AppGroupKind::app);
  EXPECT_EQ(g.tool, "App");
  EXPECT_EQ(g.name, "Foo");
  EXPECT_EQ(g.reasons, (std::vector<std::string>{"Last active 10 days ago", "In use"}));
  EXPECT_EQ(g.candidates[0].reasons,
            (std::vector<std::string>{"Last active 10 days ago", "Listed as unused after 30 days without use"}));
  for (const auto& c : g.candidates) EXPECT_EQ(c.risk, Risk::Protected);
  // A kept app claims no paths, which leaves its leftovers free for another group to offer.
  EXPECT_TRUE(covered.empty());
}

TEST_F(DecideHome, UnusedAppIsOffered) {
  auto record = foo_record();
  auto decision = decide(record);
  ASSERT_TRUE(std::holds_alternative<OfferedApp>(decision));
  const AppGroup& g = std::get<OfferedApp>(decision).group;
  EXPECT_EQ(g.id, "apps:app:com.foo");
  EXPECT_EQ(g.idle_days, 45u);
  EXPECT_EQ(g.reasons, (std::vector<std::string>{"Not opened 45 days ago", "Never pre-selected"}));
  ASSERT_EQ(g.candidates.size(), 4u);
  EXPECT_EQ(g.candidates[0].reasons,
            (std::vector<std::string>{"Not opened 45 days ago", "Uninstall: the app moves to Kestu's quarantine"}));
  EXPECT_EQ(g.candidates[0].risk, Risk::YourCall);
  EXPECT_EQ(g.candidates[3].risk, Risk::Protected);
  // Offered paths are claimed; the protected container is not.
  EXPECT_EQ(covered.size(), 3u);
  EXPECT_FALSE(covered.contains(home / "Library/Containers/com.foo"));
}

TEST_F(DecideHome, WriteLaterOnTheDayOfOpeningIsActivity) {
  auto record = foo_record();
  // One hour after the midnight that stands for the opening day. Idle time is still 45 whole days,
  // but the change is later than the recorded opening, so the wording becomes "Last active"
  // instead of "Not opened".
  measures[home / "Library/Caches/com.foo"].newest = jan15 + 3600;
  auto decision = decide(record);
  ASSERT_TRUE(std::holds_alternative<OfferedApp>(decision));
  EXPECT_EQ(std::get<OfferedApp>(decision).group.reasons[0], "Last active 45 days ago");
}

TEST_F(DecideHome, ThresholdIsInclusive) {
  auto record = foo_record();
  // 45 idle days are too few for a threshold of 46 and just enough for 45. The kept case runs
  // first because an offer would add its paths to covered before the second decision.
  EXPECT_TRUE(std::holds_alternative<KeptApp>(decide(record, 46)));
  EXPECT_TRUE(std::holds_alternative<OfferedApp>(decide(record, 45)));
}

TEST_F(DecideHome, RunningAppIsInUseToday) {
  // Set before the record is built, because app_records stores the running state in it. Running
  // overrides the 45 days since the last opening and gives 0 idle days.
  running = {"Foo.app"};
  auto record = foo_record();
  auto decision = decide(record);
  ASSERT_TRUE(std::holds_alternative<KeptApp>(decision));
  const AppGroup& g = std::get<KeptApp>(decision).group;
  EXPECT_EQ(g.idle_days, 0u);
  EXPECT_EQ(g.reasons[0], "Running now");
}

TEST_F(DecideHome, AppleAppIsKeptAndNeverOffered) {
  app("Applications", "Safari.app", "com.apple.Safari");
  auto records = app_records(context);
  ASSERT_EQ(records.size(), 1u);
  // No measures are filled in and 45 idle days exceed the threshold of 30, yet the app is kept: a
  // never-offered reason outweighs idle time.
  auto decision = decide(records[0]);
  ASSERT_TRUE(std::holds_alternative<KeptApp>(decision));
  const AppGroup& g = std::get<KeptApp>(decision).group;
  EXPECT_EQ(g.id, "apps:kept:com.apple.Safari");
  EXPECT_EQ(g.reasons, (std::vector<std::string>{"Apple app: Kestu doesn't uninstall it", "Never offered"}));
  EXPECT_EQ(g.candidates[0].reasons[0], "Apple app: Kestu doesn't uninstall it");
  EXPECT_EQ(g.candidates[0].reasons[1], "Opened 45 days ago");
}

TEST_F(DecideHome, ExcludedBundleIsNotShownAndExcludedLeftoversAreDropped) {
  auto record = foo_record();
  // Exclusions are read at decision time, so the same record can be reused. Excluding the caches
  // drops one of four candidates; excluding the bundle's own folder, further down, hides the app
  // entirely.
  context.excluded_roots = {home / "Library/Caches"};
  auto decision = decide(record);
  ASSERT_TRUE(std::holds_alternative<OfferedApp>(decision));
  EXPECT_EQ(std::get<OfferedApp>(decision).group.candidates.size(), 3u);
  context.excluded_roots = {home / "Applications"};
  EXPECT_TRUE(std::holds_alternative<std::monostate>(decide(record)));
}

TEST_F(DecideHome, UnreadableSandboxAddsTheNote) {
  auto record = foo_record();
  // The error lies deep inside the container, not on the candidate's own path, so errors have to
  // be matched by prefix. The note goes on the group and doesn't stop the offer.
  errors.push_back({home / "Library/Containers/com.foo/Data/Library", "Permission denied (os error 13)"});
  auto decision = decide(record);
  ASSERT_TRUE(std::holds_alternative<OfferedApp>(decision));
  EXPECT_EQ(
      std::get<OfferedApp>(decision).group.reasons,
      (std::vector<std::string>{"Not opened 45 days ago", "Never pre-selected",
                                "Its sandbox data isn't fully readable: macOS asks once about other apps' data"}));
}

TEST_F(DecideHome, CoveredPathsAreNotOfferedTwice) {
  auto record = foo_record();
  // The first path covers a leftover exactly; the second lies inside one. Both leftovers drop out
  // whole, since offering the parent folder would include the already claimed Cache again.
  covered = {home / "Library/Caches/com.foo", home / "Library/Application Support/Foo/Cache"};
  auto decision = decide(record);
  ASSERT_TRUE(std::holds_alternative<OfferedApp>(decision));
  const AppGroup& g = std::get<OfferedApp>(decision).group;
  ASSERT_EQ(g.candidates.size(), 2u);
  EXPECT_EQ(g.candidates[0].path, home / "Applications/Foo.app");
  EXPECT_EQ(g.candidates[1].path, home / "Library/Containers/com.foo");
}

TEST_F(DecideHome, KeptLeftoversCoveredLaterAreDroppedButNotTheBundle) {
  auto record = foo_record();
  measures[home / "Library/Caches/com.foo"].newest = context.now;
  auto decision = decide(record);
  ASSERT_TRUE(std::holds_alternative<KeptApp>(decision));
  AppGroup g = std::get<KeptApp>(decision).group;
  // Both roots cover candidates: Library holds every leftover and Applications holds the bundle.
  // The bundle survives all the same, because a kept app's group needs it to have anything to
  // show.
  drop_covered_leftovers(g, {home / "Library", home / "Applications"});
  ASSERT_EQ(g.candidates.size(), 1u);
  EXPECT_EQ(g.candidates[0].path, home / "Applications/Foo.app");
}

}  // namespace
}  // namespace kestu::engines
