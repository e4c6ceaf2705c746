/*
 * Tests the engine from the inside out: first how a finished group is sized, sorted and named,
 * then which candidates rules give, and last whole runs with a walk. The files lie in temporary
 * homes and the tools are small shell scripts, so the results don't depend on the machine's own
 * folders or programs. The clock is a fixed number handed in through the context, and a test that
 * needs an exact age sets the modification time relative to it. Tests that name a platform can run
 * on either system, because the engine takes it from the context. Some tests use rules built by
 * hand to isolate one property, others the real catalogue records.
 */
#include "engines/system.h"

#include "engines/caches_test_support.h"
#include "engines/simulators.h"
#include "engines/texts.h"
#include "rules/catalogue.h"
#include "rules/organizer.h"
#include "rules/unicode.h"
#include "testing/testing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>

namespace kestu::engines {
namespace {

using kestu::testing::TempDir;
using kestu::testing::write_script;
using test::make_file;
using test::set_mtime;

// A fixed clock makes ages exact: a file dated `kSystemNow - 7 * kSystemDay` is 7 days old on
// every run. Files a test leaves undated carry the real time, which lies after this moment, so
// their age is 0.
constexpr std::uint64_t kSystemNow = 1'700'000'000;
constexpr std::int64_t kSystemDay = 86'400;

// A rule that accepts any visible entry that isn't a link; the tests add patterns, limits and
// flags to it. `id` is used twice, so it is copied and not moved.
rules::SystemRule children_rule(std::string id, std::string path) {
  rules::SystemRule rule;
  rule.id = id;
  rule.name = id + " name";
  rule.tool = "Xcode";
  rule.kind = rules::SystemRuleKind::Children;
  rule.path = std::move(path);
  rule.reasons = {"First", "Second"};
  return rule;
}

// The id doubles as the path and is part of the reason, so a test can tell from the group's path
// and reason which item was put first.
scanner::ScanSubItem item(std::string id, std::uint64_t bytes, rules::Risk risk) {
  scanner::ScanSubItem i;
  i.id = id;
  i.path = id;
  i.bytes = bytes;
  i.risk = risk;
  i.reasons = {"reason of " + id};
  return i;
}

// Keeps the order of the candidates, so a comparison with a list also checks the order in which
// they are offered.
std::vector<std::string> paths_of(const std::vector<SystemCandidate>& candidates, const fs::path& home) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back(home_relative_text(home, c.path));
  return out;
}

TEST(SystemGroupItem, SizeRulesAndCarefulItems) {
  using rules::Risk;
  struct Case {
    std::vector<std::pair<std::uint64_t, Risk>> items;
    std::optional<std::uint64_t> bytes;  // none: dropped
    std::size_t kept = 0;
    Risk risk = Risk::Safe;
  };
  // In the first row 500'000 stays because it is careful, and the sum is 2'500'000. In the second
  // the same item stays but the sum is too small. In the fifth the Safe item of 999'999 is dropped
  // before the risk is chosen, so the group is YourCall, not Safe. The sixth holds all three
  // risks, and Safe wins.
  const Case cases[] = {
      {{{500'000, Risk::Careful}, {2'000'000, Risk::Careful}}, 2'500'000, 2, Risk::Careful},
      {{{500'000, Risk::Careful}}, std::nullopt},
      {{{999'999, Risk::Safe}}, std::nullopt},
      {{{1'000'000, Risk::Safe}}, 1'000'000, 1, Risk::Safe},
      {{{999'999, Risk::Safe}, {3'000'000, Risk::YourCall}}, 3'000'000, 1, Risk::YourCall},
      {{{2'000'000, Risk::Careful}, {3'000'000, Risk::YourCall}, {1'000'000, Risk::Safe}}, 6'000'000, 3, Risk::Safe},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SystemGroup group{"g", "G", "T", scanner::Engine::system, {}};
    // Ids follow the input order, i0, i1 and so on, while the rows list sizes in mixed order, so
    // the sort has something to do.
    for (std::size_t i = 0; i < c.items.size(); ++i)
      group.items.push_back(item(fmt::format("i{}", i), c.items[i].first, c.items[i].second));
    const auto out = system_group_item(group);
    ASSERT_EQ(out.has_value(), c.bytes.has_value()) << c.items.size();
    // A dropped group has no fields to check; that it was meant to be dropped is settled by the
    // assertion above.
    if (!out) continue;
    EXPECT_EQ(out->bytes, *c.bytes);
    EXPECT_EQ(out->items.size(), c.kept);
    EXPECT_EQ(out->risk, c.risk);
    for (std::size_t i = 1; i < out->items.size(); ++i) EXPECT_GE(out->items[i - 1].bytes, out->items[i].bytes);
    // Path and reason must both come from the item that is first after sorting, that is, the
    // largest one left.
    EXPECT_EQ(out->path, out->items[0].path);
    EXPECT_EQ(out->reasons, std::vector<std::string>{"reason of " + out->items[0].id});
  }
}

TEST(SystemGroupItem, SizesThatDoNotFitSaturate) {
  // Two runtimes whose tool reports 2^63 bytes each: the sum must not wrap
  // round to 0 and drop the group.
  constexpr std::uint64_t half = std::uint64_t{1} << 63;
  SystemGroup group{"g",
                    "G",
                    "T",
                    scanner::Engine::system,
                    {item("a", half, rules::Risk::YourCall), item("b", half, rules::Risk::YourCall)}};
  const auto out = system_group_item(group);
  ASSERT_TRUE(out);
  // 2^63 + 2^63 is 2^64, one more than the type holds, so the sum stops at 2^64 - 1. A sum wrapped
  // to 0 would fall below the group limit.
  EXPECT_EQ(out->bytes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out->items.size(), 2u);
}

TEST(SystemGroupItem, IdsFollowTheEngine) {
  SystemGroup group{"coresim-caches",
                    "Simulator caches",
                    "Xcode",
                    scanner::Engine::system,
                    {item("a", 2'000'000, rules::Risk::Safe)}};
  // The function takes its group by value, so passing the variable hands over a copy and the
  // original can be changed and used again below.
  auto out = system_group_item(group);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->id, "system:coresim-caches");
  EXPECT_EQ(out->engine, scanner::Engine::system);
  EXPECT_EQ(out->stacks, std::vector<std::string>{"Xcode"});
  // Only the id and the engine change, which shows that the prefix of the id comes from the engine
  // field.
  group.id = "installers-downloads";
  group.engine = scanner::Engine::files;
  out = system_group_item(group);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->id, "files:installers-downloads");
  EXPECT_EQ(out->engine, scanner::Engine::files);
}

TEST(PushSystemGroup, EmptyGroupsDropTheirCommands) {
  std::vector<SystemGroup> groups;
  std::map<std::string, ItemCommand> commands{{"cmd:a", {"/old", {"old"}}}};
  // The item list is empty, so "cmd:b" must not reach the map, and the entry already there has to
  // stay.
  push_system_group(groups, commands, "g", "G", "T", {}, {{"cmd:b", {"/b", {"b"}}}});
  EXPECT_TRUE(groups.empty());
  EXPECT_EQ(commands.size(), 1u);
  // The key exists already, and the new command replaces it. An item of 1 byte is accepted here
  // because the size limits belong to system_group_item.
  push_system_group(groups, commands, "g", "G", "T", {item("cmd:a", 1, rules::Risk::YourCall)},
                    {{"cmd:a", {"/new", {"new"}}}});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].engine, scanner::Engine::system);
  EXPECT_EQ(commands.at("cmd:a").argv, std::vector<std::string>{"new"});
}

class SystemRules : public ::testing::Test {
 protected:
  TempDir home;
  // No included folders and no tools. The platform is given outright, so the host's own doesn't
  // matter, and with "macos" rule paths are used as written, without asking the desktop for its
  // folder names.
  SystemContext ctx() const { return {home.path(), {}, {}, kSystemNow, "macos"}; }
};

TEST_F(SystemRules, KeepNewestSetsTheNewestVersionAside) {
  // Created out of order, so the result below can't come from the order of creation.
  for (const char* v : {"17.5", "16.4", "17.0"}) home.mkdir(fs::path("Library/Developer/Xcode/iOS DeviceSupport") / v);
  // `dirs_only` has to remove this file before the versions are sorted; otherwise it would take
  // part in the choice of the newest.
  home.write("Library/Developer/Xcode/iOS DeviceSupport/notes", "a file");
  for (const char* v : {"9.3", "10.0"}) home.mkdir(fs::path("Library/Developer/Xcode/watchOS DeviceSupport") / v);
  // A single version is its own newest, so the tvOS rule must offer nothing.
  home.mkdir("Library/Developer/Xcode/tvOS DeviceSupport/18.0");
  auto ios = children_rule("device-support-ios", "Library/Developer/Xcode/iOS DeviceSupport");
  ios.dirs_only = ios.keep_newest = true;
  auto watch = ios;
  watch.id = "device-support-watchos";
  watch.path = "Library/Developer/Xcode/watchOS DeviceSupport";
  // Copied from `ios` with its id left alone. Two rules with the same id still keep one version
  // each: 17.5 in one folder, 18.0 in the other.
  auto tv = ios;
  tv.path = "Library/Developer/Xcode/tvOS DeviceSupport";
  const std::vector<rules::SystemRule> rules{ios, watch, tv};
  const auto candidates = system_candidates(rules, ctx());
  // Within a rule the order is by version, and the rules follow one another as given. 17.5, 10.0
  // and 18.0 are missing because each is the newest in its folder.
  EXPECT_EQ(paths_of(candidates, home.path()),
            (std::vector<std::string>{"~/Library/Developer/Xcode/iOS DeviceSupport/16.4",
                                      "~/Library/Developer/Xcode/iOS DeviceSupport/17.0",
                                      "~/Library/Developer/Xcode/watchOS DeviceSupport/9.3"}));
  EXPECT_EQ(candidates[0].reasons[0], "A newer version is kept: 17.5");
  EXPECT_EQ(candidates[0].reasons[1], "First");
  // The folders carry the time of the test run, so the wording of the age is not pinned down.
  EXPECT_EQ(candidates[0].reasons.back().substr(0, 8), "Changed ");
  EXPECT_TRUE(candidates[0].measure);
  // As text "9.3" would be the greater name; compared as versions, 10.0 is the newer one and is
  // kept.
  EXPECT_EQ(candidates[2].reasons[0], "A newer version is kept: 10.0");
  EXPECT_EQ(candidates[2].group_id, "device-support-watchos");
}

TEST_F(SystemRules, InstallersNeedTheirFolderAndAnAge) {
  // The return value is the size the engine is expected to report. It is compared at the end with
  // a candidate that is never walked.
  const auto dmg = make_file(home / "Downloads/installer.dmg", 3'000'000);
  set_mtime(home / "Downloads/installer.dmg", kSystemNow - 3 * kSystemDay);
  make_file(home / "Downloads/old.pkg", 2'000'000);
  set_mtime(home / "Downloads/old.pkg", kSystemNow - 7 * kSystemDay);
  make_file(home / "Downloads/report.pdf", 2'000'000);
  // Old enough by far, so the pattern is what keeps it out.
  set_mtime(home / "Downloads/report.pdf", kSystemNow - 70 * kSystemDay);
  auto rule = children_rule("installers-downloads", "Downloads");
  rule.engine = "files";
  rule.pattern = {"*.dmg", "*.pkg"};
  rule.files_only = true;
  rule.min_age_days = 7;
  rule.needs_root = "Downloads";
  rule.risk = rules::Risk::YourCall;
  const std::vector<rules::SystemRule> rules{rule};

  // The context includes no folders, so a rule that needs Downloads gives nothing even though
  // matching files exist.
  EXPECT_TRUE(system_candidates(rules, ctx()).empty());
  auto with_downloads = ctx();
  with_downloads.ask_first_included = {"Desktop", "Downloads"};
  auto candidates = system_candidates(rules, with_downloads);
  // The disk image is 3 days old and fails the limit of 7; the package is exactly 7 days old and
  // passes.
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].path, home / "Downloads/old.pkg");
  EXPECT_EQ(candidates[0].engine, scanner::Engine::files);
  // A plain file has its size from lstat and doesn't need the walk.
  EXPECT_FALSE(candidates[0].measure);
  EXPECT_EQ(candidates[0].reasons, (std::vector<std::string>{"First", "Second", "Changed 7 days ago"}));
  // Now both are at the limit. They are sorted by name, so installer.dmg comes before old.pkg and
  // is the one whose size is compared.
  set_mtime(home / "Downloads/installer.dmg", kSystemNow - 7 * kSystemDay);
  candidates = system_candidates(rules, with_downloads);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].bytes, dmg);
}

// An AppImage that is an installed application is no installer, whatever
// name or link leads to it; an AppImage nothing starts still is one.
TEST_F(SystemRules, InstalledAppImagesAreNoInstallers) {
  for (const char* name : {"Tool.AppImage", "Loose.AppImage", "tool.deb"}) {
    make_file(home / "Downloads" / name, 2'000'000);
    set_mtime(home / "Downloads" / name, kSystemNow - 30 * kSystemDay);
  }
  // The installed set is given this link and not the file, so the match has to work on what the
  // link leads to.
  fs::create_symlink(home / "Downloads/Tool.AppImage", home / "tool-link");
  auto rule = children_rule("installers-downloads", "Downloads");
  rule.pattern = {"*.AppImage", "*.deb"};
  rule.files_only = true;
  const std::vector<rules::SystemRule> rules{rule};
  auto context = ctx();
  // Captures the context by reference, so the second call sees the installed applications set in
  // between.
  auto offered = [&] {
    auto paths = paths_of(system_candidates(rules, context), home.path());
    std::ranges::sort(paths);
    return paths;
  };
  using Paths = std::vector<std::string>;
  // The first check, with an empty set, proves that all three files pass the rule. What is missing
  // later is then due to the set alone.
  EXPECT_EQ(offered(), (Paths{"~/Downloads/Loose.AppImage", "~/Downloads/Tool.AppImage", "~/Downloads/tool.deb"}));
  // The second path doesn't exist. It must neither fail the construction nor hide another file.
  const std::vector<fs::path> installed{home / "tool-link", home / "Applications/Gone.AppImage"};
  context.installed_app_images = InstalledAppImages(installed);
  EXPECT_EQ(offered(), (Paths{"~/Downloads/Loose.AppImage", "~/Downloads/tool.deb"}));
}

// The records read for one system, with the organizer's categories there.
struct SystemCatalogue {
  std::vector<rules::SystemRule> rules;
  std::vector<rules::OrganizerCategory> categories;
};

// Reads the catalogue texts built into the program. If one doesn't parse, value() throws and the
// test using it fails.
SystemCatalogue catalogue_for(std::string_view system) {
  return {rules::read_system_rules(rules::catalogue_text("system.toml"), system).value(),
          rules::read_organizer_categories(rules::catalogue_text("organizer.toml"), system).value()};
}

// The home-relative paths the given records offer, sorted.
std::vector<std::string> offered_paths(const std::vector<rules::SystemRule>& rules, const SystemContext& ctx) {
  auto paths = paths_of(system_candidates(rules, ctx), ctx.home);
  std::ranges::sort(paths);
  return paths;
}

// Installers the organizer filed into its Installers folder, in Downloads and
// on the Desktop, are still offered there by the installers records, with
// the same tests as beside it; where a file holds the folder's name the
// organizer files into "Installers (2)", and the records look there.
TEST_F(SystemRules, InstallersTheOrganizerFiledAreStillOffered) {
  // Unset, so the user's own desktop settings can't give Downloads or Desktop another folder
  // during the test.
  testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  const std::int64_t old = kSystemNow - 30 * kSystemDay;
  // Besides those to be offered, the set holds a wrong type (notes.txt), a file one level too
  // deep, one in another category's folder, and a plain file named "Installers" on the Desktop
  // that occupies the folder's name.
  for (const char* file :
       {"Downloads/loose.deb", "Downloads/Installers/tool_1.0_amd64.deb", "Downloads/Installers/ubuntu.iso",
        "Downloads/Installers/young.deb", "Downloads/Installers/notes.txt", "Downloads/Installers/deeper/deep.deb",
        "Downloads/Images/setup.deb", "Desktop/Installers", "Desktop/Installers (2)/disk.iso"}) {
    make_file(home / file, 2'000);
    set_mtime(home / file, old);
  }
  // Comes after the loop, which dated this file 30 days back like the rest. At 3 days it is too
  // young to be offered.
  set_mtime(home / "Downloads/Installers/young.deb", kSystemNow - 3 * kSystemDay);
  // The name fits an installer, but it is a directory, and these records offer files only.
  home.mkdir("Downloads/Installers/folder.iso");
  SystemContext context = ctx();
  context.platform = "linux";
  context.ask_first_included = {"Desktop", "Downloads"};
  using Paths = std::vector<std::string>;
  const auto on_linux = catalogue_for("linux");
  EXPECT_EQ(offered_paths(on_linux.rules, context),
            (Paths{"~/Desktop/Installers (2)/disk.iso", "~/Downloads/Installers/tool_1.0_amd64.deb",
                   "~/Downloads/Installers/ubuntu.iso", "~/Downloads/loose.deb"}));
  const auto candidates = system_candidates(on_linux.rules, context);
  // Entries from the organizer's folder must stay in the group of the folder that contains it, not
  // form a group of their own.
  for (const auto& candidate : candidates) {
    EXPECT_EQ(candidate.group_id, candidate.path.string().find("/Desktop/") != std::string::npos
                                      ? "installers-desktop"
                                      : "installers-downloads")
        << candidate.path;
  }
  // Only the folders the user included are looked in.
  context.ask_first_included = {"Desktop"};
  EXPECT_EQ(offered_paths(on_linux.rules, context), (Paths{"~/Desktop/Installers (2)/disk.iso"}));
}

// On Linux the organizer files an installer whatever the case of its name
// (it compares extensions in lower case), and the installers records offer
// each one it files there, in Downloads and on the Desktop; a name it files
// elsewhere or leaves in place is offered by neither.
struct CaseOfName {
  const char* name;
  bool installer;  // the organizer files it into Installers
};

// GoogleTest finds this overload through the namespace of the type and uses it in messages, so a
// failure shows the file name instead of raw bytes.
void PrintTo(const CaseOfName& c, std::ostream* out) { *out << c.name; }

// SystemRules already derives from the test class, so only the parameter interface is added;
// TestWithParam would bring in a second test base.
class InstallerNamesInAnyCase : public SystemRules, public ::testing::WithParamInterface<CaseOfName> {};

TEST_P(InstallerNamesInAnyCase, TheRecordsOfferWhatTheOrganizerFiles) {
  testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  const CaseOfName& c = GetParam();
  const auto on_linux = catalogue_for("linux");
  // The organizer's verdict is asserted before the engine runs. A wrong row in the table then
  // fails here, and a failure further down means that the records disagree with the organizer.
  const rules::OrganizerCategory* category = rules::organizer_category_of(c.name, on_linux.categories);
  ASSERT_EQ(category != nullptr && category->folder == "Installers", c.installer) << "the organizer's part";
  // Both folders get the same name, and 30 days puts the files past the age limit, so the name
  // alone decides.
  for (const char* folder : {"Downloads", "Desktop"}) {
    make_file(home / folder / c.name, 2'000);
    set_mtime(home / folder / c.name, kSystemNow - 30 * kSystemDay);
  }
  SystemContext context = ctx();
  context.platform = "linux";
  context.ask_first_included = {"Desktop", "Downloads"};
  std::vector<std::string> offered_by;
  for (const auto& candidate : system_candidates(on_linux.rules, context)) offered_by.push_back(candidate.group_id);
  std::ranges::sort(offered_by);
  using Ids = std::vector<std::string>;
  // An installer must be offered exactly once by each of the two records. Comparing whole lists
  // also catches a name that two patterns would offer twice.
  const Ids wanted = c.installer ? Ids{"installers-desktop", "installers-downloads"} : Ids{};
  EXPECT_EQ(offered_by, wanted);
}

// The false rows cover other types and names where the last extension decides: "ubuntu.ISO.zip" is
// an archive and "SETUP.EXE.txt" a text. "SETUP" has no extension, and that of "SETUP." is empty.
INSTANTIATE_TEST_SUITE_P(
    Names, InstallerNamesInAnyCase,
    ::testing::Values(CaseOfName{"SETUP.EXE", true}, CaseOfName{"UBUNTU.ISO", true}, CaseOfName{"TOOL.DEB", true},
                      CaseOfName{"Tool.APPIMAGE", true}, CaseOfName{"Obsidian-1.5.3.AppImage", true},
                      CaseOfName{"tool.aPpImAgE", true}, CaseOfName{"Setup.Msi", true},
                      CaseOfName{"Fedora-39.x86_64.RPM", true}, CaseOfName{"App.DMG", true},
                      CaseOfName{"Package.Pkg", true}, CaseOfName{"Bundle.MPKG", true},
                      CaseOfName{"Xcode_15.XIP", true}, CaseOfName{"org.gimp.GIMP.FlatpakRef", true},
                      CaseOfName{"inkscape.FLATPAK", true}, CaseOfName{"hello_2.10.Snap", true},
                      CaseOfName{"NVIDIA-Linux.RUN", true}, CaseOfName{"ubuntu.iso", true},
                      CaseOfName{"Report.PDF", false}, CaseOfName{"ARCHIVE.ZIP", false},
                      CaseOfName{"ubuntu.ISO.zip", false}, CaseOfName{"disk.IMG", false},
                      CaseOfName{"SETUP.EXE.txt", false}, CaseOfName{"SETUP", false}, CaseOfName{"SETUP.", false}),
    [](const ::testing::TestParamInfo<CaseOfName>& info) {
      // Test names may hold only letters, digits and underscores, and they must differ. "SETUP"
      // and "SETUP." become SETUP and SETUP_, which stay distinct, as do names that differ only in
      // case.
      std::string name;
      for (const char* p = info.param.name; *p != '\0'; ++p)
        name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
      return name;
    });

// Every extension the organizer's Linux Installers category takes, in capitals
// and capitalised, is offered on Linux; the other systems' records keep
// comparing names case for case.
TEST_F(SystemRules, EveryInstallerExtensionInAnyCase) {
  testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  const auto on_linux = catalogue_for("linux");
  // Taken from the catalogue and not from a list in the test, so an extension added there later is
  // covered without a change here.
  const auto installers =
      std::ranges::find(on_linux.categories, std::string("Installers"), &rules::OrganizerCategory::folder);
  ASSERT_NE(installers, on_linux.categories.end());
  std::vector<std::string> names;
  for (const std::string& extension : installers->extensions) {
    // The extension "iso" gives UPPER.ISO and Capital.Iso. The different first parts keep the two
    // files apart on a file system that ignores case.
    names.push_back("UPPER." + rules::unicode_upper(extension));
    names.push_back("Capital." + rules::unicode_upper(extension.substr(0, 1)) + extension.substr(1));
  }
  for (const auto& name : names) {
    // Confirms that the organizer takes the name before the records are asked to offer it.
    ASSERT_EQ(rules::organizer_category_of(name, on_linux.categories), &*installers) << name;
    make_file(home / "Downloads" / name, 2'000);
    set_mtime(home / "Downloads" / name, kSystemNow - 30 * kSystemDay);
  }
  SystemContext context = ctx();
  context.platform = "linux";
  context.ask_first_included = {"Downloads"};
  std::vector<std::string> wanted;
  for (const auto& name : names) wanted.push_back("~/Downloads/" + name);
  std::ranges::sort(wanted);
  // The whole list is compared, so an extension the records lack shows up as a missing path.
  EXPECT_EQ(offered_paths(on_linux.rules, context), wanted);

  const auto on_mac = catalogue_for("macos");
  home.write("Downloads/lower.dmg", "x");
  set_mtime(home / "Downloads/lower.dmg", kSystemNow - 30 * kSystemDay);
  // The files in capitals are still in Downloads, UPPER.DMG among them, and just as old. With the
  // macOS records the lower-case name alone is offered.
  context.platform = "macos";
  EXPECT_EQ(offered_paths(on_mac.rules, context), std::vector<std::string>{"~/Downloads/lower.dmg"});
}

TEST_F(SystemRules, ChildrenThatAreNeverOffered) {
  home.mkdir("Library/Logs/DiagnosticReports");
  home.mkdir("Library/Logs/.hidden");
  home.mkdir("Library/Logs/App");
  home.mkdir("elsewhere");
  // The target is a real folder, so the entry can be refused only for being a link.
  fs::create_directory_symlink(home / "elsewhere", home / "Library/Logs/Linked");
  // All four are made old enough, so the age limit can't be what hides the unwanted ones.
  for (const char* name : {"DiagnosticReports", ".hidden", "App", "Linked"})
    set_mtime(home / "Library/Logs" / name, kSystemNow - 30 * kSystemDay);
  auto logs = children_rule("user-logs", "Library/Logs");
  logs.skip = {"DiagnosticReports"};
  logs.min_age_days = 7;
  // This folder has one entry, 1.0, which is the newest and therefore kept; the rule offers
  // nothing.
  auto single = children_rule("single", "elsewhere");
  single.keep_newest = true;
  home.mkdir("elsewhere/1.0");
  const std::vector<rules::SystemRule> rules{logs, single};
  EXPECT_EQ(paths_of(system_candidates(rules, ctx()), home.path()), std::vector<std::string>{"~/Library/Logs/App"});
}

TEST_F(SystemRules, LocationsThroughLinksOrOutsideHomeGiveNothing) {
  // Stands for a place outside home. The archive exists in it, so a path followed through the link
  // would find something to offer.
  TempDir real;
  real.mkdir("Xcode/Archives/a.xcarchive");
  home.mkdir("Library");
  // The link sits in the middle of the rule's path, not at its end: checking just the last folder
  // would miss it.
  fs::create_directory_symlink(real / "", home / "Library/Developer");
  home.mkdir("x/y");
  auto archives = children_rule("xcode-archives", "Library/Developer/Xcode/Archives");
  // The folder x exists, so on disk this path leads to the parent of home. As text it still begins
  // with home, which is why the step itself has to be refused.
  rules::SystemRule climbing;
  climbing.id = "climbing";
  climbing.path = "x/../../";
  // Joining an absolute path to home yields the absolute path alone, here an existing folder
  // elsewhere.
  rules::SystemRule absolute = climbing;
  absolute.path = real.path().string();
  // An empty path would offer the whole home folder.
  rules::SystemRule empty = climbing;
  empty.path = "";
  const std::vector<rules::SystemRule> rules{archives, climbing, absolute, empty};
  EXPECT_TRUE(system_candidates(rules, ctx()).empty());
}

TEST_F(SystemRules, SubFolderOfEachChild) {
  home.mkdir(".android/avd/Pixel.avd/snapshots");
  // Matches the pattern but has no snapshots folder, so it must be skipped, not offered as a
  // whole.
  home.mkdir(".android/avd/Bare.avd");
  home.write(".android/avd/Pixel.ini", "path=x");
  auto rule = children_rule("android-snapshots", ".android/avd");
  rule.sub = "snapshots";
  rule.pattern = {"*.avd"};
  const std::vector<rules::SystemRule> rules{rule};
  const auto candidates = system_candidates(rules, ctx());
  ASSERT_EQ(candidates.size(), 1u);
  // The candidate is the inner folder; the device folder around it is not part of what is offered.
  EXPECT_EQ(candidates[0].path, home / ".android/avd/Pixel.avd/snapshots");
  EXPECT_TRUE(candidates[0].measure);
}

TEST_F(SystemRules, SubThatLeavesTheChildNamesNothing) {
  home.mkdir(".android/avd/Pixel.avd/snapshots");
  home.mkdir(".android/avd/Pixel.avd/inside");
  home.mkdir("outside");
  // Three steps up from Pixel.avd reach home, so the first value names the existing folder
  // "outside". "/" and the absolute path would replace the child's path in the join. "inside" is
  // the control: it shows that the rule works when the sub folder is acceptable.
  for (const std::string& sub :
       std::vector<std::string>{"../../../outside", "/", (home / "outside").string(), "inside"}) {
    auto rule = children_rule("android-snapshots", ".android/avd");
    rule.sub = sub;
    const std::vector<rules::SystemRule> rules{rule};
    const auto candidates = system_candidates(rules, ctx());
    if (sub == "inside") {
      ASSERT_EQ(candidates.size(), 1u);
      EXPECT_EQ(candidates[0].path, home / ".android/avd/Pixel.avd/inside");
    } else {
      EXPECT_TRUE(candidates.empty()) << sub;
    }
  }
}

// The whole engine on a fixture home with fake simulator and container tools.
class SystemEngine : public ::testing::Test {
 protected:
  TempDir home;
  TempDir tools;
  scanner::ScanToken token;

  // A single digit gives an identifier of the usual shape, with eight characters in the first
  // part; a number of two digits would make it longer.
  static std::string udid(int n) { return fmt::format("0000000{}-AAAA-BBBB-CCCC-DDDDDDDDDDDD", n); }
};

TEST_F(SystemEngine, FixtureHomeWithFakeTools) {
  // The folder is measured as one place, so the file of 100 bytes counts too; the limit applies to
  // items, not to the files inside them.
  const auto caches = make_file(home / "Library/Developer/CoreSimulator/Caches/dyld/a", 2'000'000) +
                      make_file(home / "Library/Developer/CoreSimulator/Caches/dyld/b", 100);
  // A careful item under 1 MB stays beside a bigger one.
  const auto archives_bytes =
      make_file(home / "Library/Developer/Xcode/Archives/2023-01-01/App.xcarchive/x", 400'000) +
      make_file(home / "Library/Developer/Xcode/Archives/2023-02-01/App.xcarchive/x", 1'500'000);
  // The first device was last started years before the clock and is shut down, so it is offered.
  // The second is larger and just as long unused, but booted: it is walked, yet must not appear in
  // the group or have a command.
  const auto sim = make_file(home / "Library/Developer/CoreSimulator/Devices" / udid(1) / "data", 1'500'000);
  make_file(home / "Library/Developer/CoreSimulator/Devices" / udid(2) / "data", 3'000'000);
  const auto image =
      make_file(home / "Library/Android/sdk/system-images/android-34/default/x86_64/system.img", 1'100'000);

  // Braces are doubled because fmt reads a single one as the start of a placeholder.
  const std::string devices = fmt::format(
      R"({{"devices":{{"com.apple.CoreSimulator.SimRuntime.iOS-16-4":[
        {{"udid":"{}","name":"iPhone 14","state":"Shutdown","isAvailable":true,"lastBootedAt":"2020-01-01T00:00:00Z"}},
        {{"udid":"{}","name":"iPhone 15","state":"Booted","isAvailable":true,"lastBootedAt":"2020-01-01T00:00:00Z"}}]}}}})",
      udid(1), udid(2));
  const std::string runtimes =
      fmt::format(R"({{"a":{{"identifier":"{}","deletable":true,"sizeBytes":8000000000}}}})", udid(3));
  tools.write("devices.json", devices);
  tools.write("runtimes.json", runtimes);
  // One script plays both queries: with "list" as its first argument it prints the devices,
  // otherwise the runtimes.
  write_script(tools / "simctl", fmt::format("if [ \"$1\" = list ]; then cat '{}'; else cat '{}'; fi",
                                             (tools / "devices.json").string(), (tools / "runtimes.json").string()));
  // The expected size below is 2'500'000'000: the unit is decimal and the percentage is ignored.
  write_script(tools / "docker", "echo '{\"Type\":\"Build Cache\",\"Reclaimable\":\"2.5GB (10%)\"}'");

  // The kind is left at its default, and the expected root is the Caches folder itself, not its
  // entries.
  rules::SystemRule coresim;
  coresim.id = "coresim-caches";
  coresim.name = "Simulator caches";
  coresim.tool = "Xcode";
  coresim.path = "Library/Developer/CoreSimulator/Caches";
  coresim.reasons = {"Simulator dyld and image caches", "Rebuilt when a simulator boots"};
  auto archives = children_rule("xcode-archives", "Library/Developer/Xcode/Archives");
  archives.dirs_only = true;
  archives.risk = rules::Risk::Careful;
  const std::vector<rules::SystemRule> rules{coresim, archives};

  const SystemContext ctx{home.path(), {}, {tools.path()}, kSystemNow, "macos"};
  const auto out = system_engine_body(ctx, run_simctl_devices(ctx.tool_dirs), run_simctl_runtimes(ctx.tool_dirs),
                                      run_docker_df(ctx.tool_dirs), token, rules);

  std::vector<fs::path> roots;
  for (const auto& r : out.walk.roots) roots.push_back(r.root);
  const fs::path devices_dir = home / "Library/Developer/CoreSimulator/Devices";
  // The order follows the construction of the roots: the rules in turn, then the Android image,
  // then the device folders. Both devices are here because the walk comes before the choice of
  // which to offer.
  EXPECT_EQ(roots, (std::vector<fs::path>{home / "Library/Developer/CoreSimulator/Caches",
                                          home / "Library/Developer/Xcode/Archives/2023-01-01",
                                          home / "Library/Developer/Xcode/Archives/2023-02-01",
                                          home / "Library/Android/sdk/system-images/android-34/default/x86_64",
                                          devices_dir / udid(1), devices_dir / udid(2)}));

  std::vector<std::pair<std::string, std::uint64_t>> groups;
  for (const auto& g : out.groups) groups.emplace_back(g.id, g.bytes);
  // Largest group first. The runtimes and Docker sizes are what the tools report; the other four
  // come from the walk.
  EXPECT_EQ(groups, (std::vector<std::pair<std::string, std::uint64_t>>{{"system:sim-runtimes", 8'000'000'000},
                                                                        {"system:docker", 2'500'000'000},
                                                                        {"system:coresim-caches", caches},
                                                                        {"system:xcode-archives", archives_bytes},
                                                                        {"system:simulators", sim},
                                                                        {"system:android-images", image}}));
  const auto& careful = out.groups[3];
  EXPECT_EQ(careful.risk, rules::Risk::Careful);
  EXPECT_EQ(careful.items.size(), 2u);
  // The group is named after the larger archive. The one of 400'000 bytes stays as the second item
  // because it is careful.
  EXPECT_EQ(careful.path, "~/Library/Developer/Xcode/Archives/2023-02-01");
  const auto& coresim_group = out.groups[2];
  EXPECT_EQ(coresim_group.name, "Simulator caches");
  EXPECT_EQ(coresim_group.reasons, std::vector<std::string>{"Simulator dyld and image caches"});
  EXPECT_EQ(coresim_group.items[0].id, (home / "Library/Developer/CoreSimulator/Caches").string());

  // One command for each of the three tool groups. Places from rules and the Android image have
  // none.
  ASSERT_EQ(out.commands.size(), 3u);
  EXPECT_EQ(out.commands.at("cmd:simctl-delete:" + udid(1)).argv,
            (std::vector<std::string>{(tools / "simctl").string(), "delete", udid(1)}));
  EXPECT_TRUE(out.commands.contains("cmd:simctl-runtime:" + udid(3)));
  EXPECT_TRUE(out.commands.contains("cmd:docker-builder-prune"));
}

TEST_F(SystemEngine, WithoutToolFoldersOnlyAndroidImagesAmongTheToolGroups) {
  make_file(home / "Library/Android/sdk/system-images/android-34/default/x86_64/system.img", 1'100'000);
  const std::vector<rules::SystemRule> none;
  const SystemContext ctx{home.path(), {}, {}, kSystemNow, "macos"};
  // The three empty outputs mean that no tool group is built at all, and the rule list is empty
  // too, so whatever remains comes from the image search.
  const auto out = system_engine_body(ctx, std::nullopt, std::nullopt, std::nullopt, token, none);
  ASSERT_EQ(out.groups.size(), 1u);
  EXPECT_EQ(out.groups[0].id, "system:android-images");
  EXPECT_EQ(out.groups[0].items[0].reasons[1], "You have no emulators");
  EXPECT_TRUE(out.commands.empty());
}

// On Linux the images lie in each SDK folder: Android Studio's ~/Android/Sdk
// and the one $ANDROID_HOME names, each images folder once.
TEST_F(SystemEngine, LinuxImagesOfEverySdkFolder) {
  TempDir elsewhere;
  const auto own = make_file(home / "Android/Sdk/system-images/android-34/default/x86_64/system.img", 1'100'000);
  // Lies outside home, which is allowed for a folder the environment names, unlike for a rule's
  // path.
  const auto named = make_file(elsewhere / "sdk/system-images/android-33/google_apis/arm64-v8a/system.img", 1'200'000);
  // The macOS place, filled with the largest image. It is missing from every expected list because
  // the context says "linux".
  make_file(home / "Library/Android/sdk/system-images/android-30/default/x86_64/system.img", 1'300'000);
  const std::vector<rules::SystemRule> none;
  const SystemContext ctx{home.path(), {}, {}, kSystemNow, "linux"};
  struct Case {
    std::optional<std::string> android_home;
    std::optional<std::string> sdk_root;
    std::vector<std::pair<std::string, std::uint64_t>> items;
  };
  const std::string own_text = (home / "Android/Sdk/system-images/android-34/default/x86_64").string();
  const std::string named_text = (elsewhere / "sdk/system-images/android-33/google_apis/arm64-v8a").string();
  // With neither variable set, the default folder alone is searched. A named folder is added to
  // the default, not used instead of it. In the third case both variables name the default folder,
  // one with a trailing slash, and the image must still be listed once.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {{own_text, own}}},
      {(elsewhere / "sdk").string(), std::nullopt, {{named_text, named}, {own_text, own}}},
      {(home / "Android/Sdk").string(), (home / "Android/Sdk/").string(), {{own_text, own}}},
  };
  for (const auto& c : cases) {
    // Set inside the loop, so the variables are restored after each case and don't leak into the
    // next.
    testing::ScopedEnv android_home("ANDROID_HOME", c.android_home);
    testing::ScopedEnv sdk_root("ANDROID_SDK_ROOT", c.sdk_root);
    const auto out = system_engine_body(ctx, std::nullopt, std::nullopt, std::nullopt, token, none);
    ASSERT_EQ(out.groups.size(), 1u);
    EXPECT_EQ(out.groups[0].id, "system:android-images");
    std::vector<std::pair<std::string, std::uint64_t>> items;
    for (const auto& item : out.groups[0].items) items.emplace_back(item.id, item.bytes);
    auto expected = c.items;
    // Both lists are sorted, since the case is about which images are found and not about their
    // order.
    std::sort(items.begin(), items.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(items, expected) << c.android_home.value_or("-");
  }
}

TEST_F(SystemEngine, ScanSystemRunsTheQueriesOnTheGivenFoldersOnly) {
  // 1.2 GB is well above the group limit, so the Docker group isn't dropped for its size.
  write_script(tools / "docker", "echo '{\"Type\":\"Build Cache\",\"Reclaimable\":\"1.2GB (40%)\"}'");
  // With a home that doesn't exist the rules find nothing. The tool folder holds no simctl, so
  // Docker's is the one group that can appear.
  const SystemContext ctx{"/nonexistent", {}, {tools.path()}, kSystemNow, "macos"};
  const auto out = scan_system(ctx, token);
  std::vector<std::string> ids;
  for (const auto& g : out.groups) ids.push_back(g.id);
  EXPECT_EQ(ids, std::vector<std::string>{"system:docker"});
  EXPECT_EQ(out.commands.at("cmd:docker-builder-prune").argv[0], (tools / "docker").string());
  // Without tool folders even an installed docker must not be asked, so there is nothing left to
  // offer.
  EXPECT_TRUE(scan_system({"/nonexistent", {}, {}, kSystemNow}, token).groups.empty());
}

// This build's catalogue on a Linux home: version managers, old IDE caches and
// installers in Downloads (the other systems' installers among them), each
// with its size; the macOS places and what only a Mac installs from are not
// looked at.
TEST_F(SystemEngine, CatalogueRulesOnALinuxHome) {
  make_file(home / "Library/Developer/CoreSimulator/Caches/x", 2'000'000);
  // Three versions of equal size. v20.11.1 is the newest and kept; the other two are offered.
  make_file(home / ".nvm/versions/node/v18.20.4/bin/node", 1'500'000);
  make_file(home / ".nvm/versions/node/v20.11.1/bin/node", 1'500'000);
  const auto node9 = make_file(home / ".nvm/versions/node/v9.11.2/bin/node", 1'500'000);
  const auto studio = make_file(home / ".cache/Google/AndroidStudio2023.1/caches/a", 2'500'000);
  // The newest IDE cache is held back in the same way, so one of the two is expected.
  make_file(home / ".cache/Google/AndroidStudio2024.2/caches/a", 2'500'000);
  const auto deb = make_file(home / "Downloads/tool_1.0_amd64.deb", 3'000'000);
  set_mtime(home / "Downloads/tool_1.0_amd64.deb", static_cast<std::int64_t>(kSystemNow) - 10 * kSystemDay);
  const auto dmg = make_file(home / "Downloads/tool.dmg", 3'000'000);
  set_mtime(home / "Downloads/tool.dmg", static_cast<std::int64_t>(kSystemNow) - 10 * kSystemDay);
  // Old and large enough for the installers record, but not a type the Linux record takes.
  make_file(home / "Downloads/iPhone.ipsw", 3'000'000);
  set_mtime(home / "Downloads/iPhone.ipsw", static_cast<std::int64_t>(kSystemNow) - 10 * kSystemDay);
  testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  const SystemContext ctx{home.path(), {"Downloads"}, {}, kSystemNow, "linux"};
  const auto out = system_engine_body(ctx, std::nullopt, std::nullopt, std::nullopt, token);
  std::map<std::string, std::vector<std::pair<std::string, std::uint64_t>>> groups;
  for (const auto& g : out.groups)
    for (const auto& i : g.items) groups[g.id].emplace_back(i.path, i.bytes);
  using Items = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(groups.size(), 3u);
  // Equal sizes leave the stable sort with the order it was given, by version: v9 before v18. One
  // file size serves as the expected value for both.
  EXPECT_EQ(groups["system:nvm-versions"],
            (Items{{"~/.nvm/versions/node/v9.11.2", node9}, {"~/.nvm/versions/node/v18.20.4", node9}}));
  EXPECT_EQ(groups["system:android-studio-old-caches"], (Items{{"~/.cache/Google/AndroidStudio2023.1", studio}}));
  // Again equal sizes, so the order by name remains: tool.dmg comes before tool_1.0_amd64.deb.
  EXPECT_EQ(groups["files:installers-downloads"],
            (Items{{"~/Downloads/tool.dmg", dmg}, {"~/Downloads/tool_1.0_amd64.deb", deb}}));
}

// The desktop may call Downloads by another name: the records that name it
// look in the folder user-dirs.dirs gives.
TEST_F(SystemEngine, LinuxDownloadsIsTheDesktopsOwnFolder) {
  testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  // With XDG_CONFIG_HOME unset, the settings are read from .config in the temporary home, and so
  // this file takes effect.
  home.write(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  const auto deb = make_file(home / "Téléchargements/tool_1.0_amd64.deb", 3'000'000);
  set_mtime(home / "Téléchargements/tool_1.0_amd64.deb", static_cast<std::int64_t>(kSystemNow) - 10 * kSystemDay);
  // A folder with the English name exists too and holds a suitable installer. It must be ignored,
  // since the desktop's Downloads is elsewhere.
  make_file(home / "Downloads/other_1.0_amd64.deb", 3'000'000);
  set_mtime(home / "Downloads/other_1.0_amd64.deb", static_cast<std::int64_t>(kSystemNow) - 10 * kSystemDay);
  // The user's choice is still recorded as "Downloads", the name used in the record, not the
  // localised one.
  const SystemContext ctx{home.path(), {"Downloads"}, {}, kSystemNow, "linux"};
  const auto out = system_engine_body(ctx, std::nullopt, std::nullopt, std::nullopt, token);
  std::vector<std::pair<std::string, std::uint64_t>> items;
  for (const auto& g : out.groups)
    if (g.id == "files:installers-downloads")
      for (const auto& i : g.items) items.emplace_back(i.path, i.bytes);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::uint64_t>>{{"~/Téléchargements/tool_1.0_amd64.deb", deb}}));
}

// The same engine with the macOS records finds the macOS places.
TEST_F(SystemEngine, CatalogueRulesOnAMacHome) {
  make_file(home / "Library/Developer/CoreSimulator/Caches/x", 2'000'000);
  // The Linux location of the IDE caches. On macOS the records don't look there, so no group for
  // it is expected.
  make_file(home / ".cache/Google/AndroidStudio2023.1/caches/a", 2'500'000);
  make_file(home / ".cache/Google/AndroidStudio2024.2/caches/a", 2'500'000);
  make_file(home / ".nvm/versions/node/v18.20.4/bin/node", 1'500'000);
  make_file(home / ".nvm/versions/node/v20.11.1/bin/node", 1'500'000);
  make_file(home / ".nvm/versions/node/v9.11.2/bin/node", 1'500'000);
  const auto mac = rules::read_system_rules(rules::catalogue_text("system.toml"), "macos").value();
  const SystemContext ctx{home.path(), {}, {}, kSystemNow, "macos"};
  const auto out = system_engine_body(ctx, std::nullopt, std::nullopt, std::nullopt, token, mac);
  std::vector<std::string> ids;
  for (const auto& g : out.groups) ids.push_back(g.id);
  // Two versions of 1'500'000 bytes make 3'000'000, so the version group comes before the
  // simulator caches of 2'000'000.
  EXPECT_EQ(ids, (std::vector<std::string>{"system:nvm-versions", "system:coresim-caches"}));
  ASSERT_EQ(out.groups.size(), 2u);
  std::vector<std::string> items;
  for (const auto& i : out.groups[0].items) items.push_back(i.path);
  EXPECT_EQ(items, (std::vector<std::string>{"~/.nvm/versions/node/v9.11.2", "~/.nvm/versions/node/v18.20.4"}));
  // The note about the kept version stands before the rule's own reasons.
  EXPECT_EQ(out.groups[0].items[0].reasons[0], "A newer version is kept: v20.11.1");
}

// A place measured by the system engine counts its hard links as the caches
// engine does: links inside the place go with it.
TEST_F(SystemEngine, HardLinksInsideAPlaceAreFreed) {
  rules::SystemRule rule = children_rule("versions", "versions");
  rule.dirs_only = true;
  // The size of one file. The second name created below shares its blocks, so the place must not
  // be counted as twice as large.
  const auto whole = make_file(home / "versions/1.0/bin/tool", 2'000'000);
  fs::create_hard_link(home / "versions/1.0/bin/tool", home / "versions/1.0/bin/tool-1.0");
  const auto own = make_file(home / "versions/2.0/own", 1'500'000);
  const auto shared = make_file(home / "store/blob", 3'000'000);
  // The other name of this file lies outside the place. Removing versions/2.0 would leave the data
  // in the store, so its size must not count as freed.
  fs::create_hard_link(home / "store/blob", home / "versions/2.0/blob");
  const SystemContext ctx{home.path(), {}, {}, kSystemNow, "macos"};
  const auto out =
      system_engine_body(ctx, std::nullopt, std::nullopt, std::nullopt, token, std::vector<rules::SystemRule>{rule});
  ASSERT_EQ(out.groups.size(), 1u);
  std::map<std::string, const scanner::ScanSubItem*> items;
  // The pointers stay valid because `out` is constant and outlives the map.
  for (const auto& i : out.groups[0].items) items[i.path] = &i;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items["~/versions/1.0"]->bytes, whole);
  // Both names lie inside the place and go together, so there is nothing to warn about and the
  // last reason is the one about age.
  EXPECT_EQ(items["~/versions/1.0"]->reasons.back().find("hard links"), std::string::npos);
  EXPECT_EQ(items["~/versions/2.0"]->bytes, own);
  // The note is added after the walk, behind the reasons the candidate brought, and gives the
  // shared 3'000'000 bytes that the size leaves out.
  EXPECT_EQ(items["~/versions/2.0"]->reasons.back(),
            fmt::format("{} shared via hard links: not freed", size_text(shared)));
}

}  // namespace
}  // namespace kestu::engines
