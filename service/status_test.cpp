/*
 * Checks the status services against a service loaded from an empty temporary folder, with a fake
 * world in place of the real disk. Tests put findings, times and generations straight into the
 * service's shared state, so no scan has to run, and then read the snapshot, flags or JSON made
 * from it. The hook test calls back into the service. The last tests compare the rule list with
 * the catalogues and rely on the records kept for Linux.
 */
#include "service/status.h"

#include "platform/platform_word.h"
#include "rules/catalogue.h"
#include "service/test_support.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace kestu::service {
namespace {

using rules::Risk;

// Builds one finding with a sub-item for each pair. The ids and paths may all be the same because
// the sums look only at risk and bytes.
scanner::ScanItem item_with(std::vector<std::pair<Risk, std::uint64_t>> subs) {
  scanner::ScanItem item;
  item.id = "x";
  for (auto [risk, bytes] : subs)
    item.items.push_back({.id = "s", .path = "s", .bytes = bytes, .risk = risk, .reasons = {}, .restore = {}});
  return item;
}

// Each test gets its own folder, world and service, so state stored by one can't reach the next.
class Status : public ::testing::Test {
 protected:
  // A service whose findings are fresh (a scan finished under the current
  // settings) with the given free bytes on a 500 GB disk.
  void fresh_with(std::uint64_t can_go, std::uint64_t free_bytes) {
    // The fake disk holds used bytes, so the wanted free bytes are turned round: 400 GB free of
    // 500 GB is stored as 100 GB used. The free bytes must not exceed the total, or this would
    // wrap.
    world->disk.usedBytes = world->disk.totalBytes - free_bytes;
    svc->items.set({item_with({{Risk::Safe, can_go}})});
    // Equal generations are what makes the findings fresh. A test that moves the settings
    // generation after this call makes them stale again.
    svc->finished_generation.store(svc->settings_generation.load());
    svc->last_scan_end_ms.store(77);
  }

  // The order matters: the service's initialiser uses the folder and the world, and as the last
  // member it is destroyed before them.
  testing::TempDir dir;
  std::shared_ptr<test::FakeWorld> world = std::make_shared<test::FakeWorld>();
  std::shared_ptr<ScanService> svc =
      load_scan_service(dir.path(), nullptr, "/nonexistent", std::nullopt, test::fake_seams(world));
};

TEST_F(Status, SumsSubItemsPerRiskAndLeavesProtectedOut) {
  // The safe bytes are spread over two findings, so the first row must add across them: 10 + 5 =
  // 15 in 2 sub-items. The 1000 protected bytes may appear in no row.
  svc->items.set({item_with({{Risk::Safe, 10}, {Risk::YourCall, 20}, {Risk::Protected, 1000}}),
                  item_with({{Risk::Careful, 30}, {Risk::Safe, 5}})});
  StatusSnapshot s = status_snapshot(*svc);
  ASSERT_EQ(s.risks.size(), 3u);
  EXPECT_EQ(s.risks[0], (RiskTotal{15, 2, Risk::Safe}));
  EXPECT_EQ(s.risks[1], (RiskTotal{20, 1, Risk::YourCall}));
  EXPECT_EQ(s.risks[2], (RiskTotal{30, 1, Risk::Careful}));
  EXPECT_EQ(s.canGoBytes, 15u);
  // The disk facts come unchanged from the fake world, which shows that the snapshot asks the seam
  // and not the real system.
  EXPECT_EQ(s.disk, world->disk);
  // Nothing finished in this process and no saved index: no source, open.
  EXPECT_EQ(s.source, SummarySource::none);
  EXPECT_EQ(s.primary, PrimaryAction::open);
  EXPECT_FALSE(s.attention);
}

TEST_F(Status, OnlyProtectedFindingsGiveZeroRowsAndOpen) {
  // Far more than the 10 GB that would ask for attention, so counting it by mistake would show
  // clearly.
  svc->items.set({item_with({{Risk::Protected, 5'000'000'000'000}})});
  // Only the generation is set and no end time, so this also shows that freshness alone gives
  // this_run. Open then follows from having nothing to remove, not from stale findings.
  svc->finished_generation.store(svc->settings_generation.load());
  StatusSnapshot s = status_snapshot(*svc);
  // Neither number can be negative, so a sum of zero means both are zero.
  for (const auto& row : s.risks) EXPECT_EQ(row.bytes + row.items, 0u);
  EXPECT_EQ(s.canGoBytes, 0u);
  EXPECT_EQ(s.source, SummarySource::this_run);
  EXPECT_EQ(s.primary, PrimaryAction::open);
}

TEST_F(Status, SourceFollowsTheSavedIndexBeforeAnyScan) {
  // No scan end is stored, so the flags fall back to this time. That is enough for last_run but
  // doesn't make the findings fresh.
  svc->index_updated_at_ms.store(55);
  StatusSnapshot s = status_snapshot(*svc);
  EXPECT_EQ(s.source, SummarySource::last_run);
  EXPECT_EQ(s.scannedAtMs, 55u);
  EXPECT_FALSE(s.attention);  // stale findings never ask for attention
}

// What can go and what is free, both in bytes, with the attention they must lead to on the 500 GB
// disk.
struct AttentionCase {
  std::uint64_t can_go;
  std::uint64_t free;
  std::optional<Attention> attention;
};

TEST_F(Status, AttentionTable) {
  // The values sit on the edges of the rule. One byte under 1 GB that can go gives nothing even at
  // 20 GB free, and one byte under 10 GB misses plenty. With 10 GB that can go, 29,999,999,999
  // free is below the limit and low_disk wins, while exactly 30 GB is not below it and leaves
  // plenty.
  const AttentionCase cases[] = {
      {2'000'000'000, 40'000'000'000, std::nullopt},         // the 50 GB limit is capped at 30 GB
      {2'000'000'000, 20'000'000'000, Attention::low_disk},  //
      {999'999'999, 20'000'000'000, std::nullopt},           // too little can go to help
      {10'000'000'000, 400'000'000'000, Attention::plenty},  //
      {9'999'999'999, 400'000'000'000, std::nullopt},        //
      {10'000'000'000, 29'999'999'999, Attention::low_disk}, {10'000'000'000, 30'000'000'000, Attention::plenty},
  };
  for (const auto& c : cases) {
    // One service serves all the rows; this call replaces both the findings and the used bytes, so
    // nothing carries over.
    fresh_with(c.can_go, c.free);
    StatusSnapshot s = status_snapshot(*svc);
    EXPECT_EQ(s.attention, c.attention) << c.can_go << " " << c.free;
    EXPECT_EQ(s.source, SummarySource::this_run);
    // The action depends only on fresh findings with bytes to remove, so it is review even where
    // no attention is asked for.
    EXPECT_EQ(s.primary, PrimaryAction::review);
    EXPECT_EQ(s.scannedAtMs, 77u);
  }
  // A small disk: the limit is a tenth of it; an unknown disk asks nothing.
  EXPECT_EQ(attention_for(true, 2'000'000'000, DiskInfo{"d", 100'000'000'000, 91'000'000'000}), Attention::low_disk);
  // 11 GB are free, above the tenth of 10 GB; the line before has 9 GB free and falls below it.
  EXPECT_EQ(attention_for(true, 2'000'000'000, DiskInfo{"d", 100'000'000'000, 89'000'000'000}), std::nullopt);
  EXPECT_EQ(attention_for(true, 2'000'000'000, DiskInfo{"d", 0, 0}), std::nullopt);
  // 20 GB would be plenty, so only the stale flag can give this result.
  EXPECT_EQ(attention_for(false, 20'000'000'000, DiskInfo{"d", 100, 100}), std::nullopt);
}

TEST_F(Status, FlagsAndTraySummaryJson) {
  // The flag is on for a count above zero; one running scan is enough.
  svc->running->store(1);
  svc->files_scanned.store(321);
  // The mode alone decides customArea; the folder is never looked at and needn't exist.
  svc->settings.with_locked([](Settings& s) { s.scan = {ScanMode::custom, {"/x"}}; });
  fresh_with(3, 400'000'000'000);
  ScanStateFlags flags = scan_state_flags(*svc);
  EXPECT_TRUE(flags.scanning);
  EXPECT_TRUE(flags.fresh);
  EXPECT_TRUE(flags.customArea);
  EXPECT_EQ(flags.filesScanned, 321u);
  core::JsonWriter w;
  tray_summary_serialize(status_snapshot(*svc), w);
  // The whole text is compared, so member order and spacing count too. Three bytes are enough for
  // review but far too few for attention, which is still written, as null. Risks without findings
  // keep their rows with zeros.
  EXPECT_EQ(w.text(),
            R"({"scanning":true,"source":"this_run","primary":"review","canGoBytes":3,"risks":[)"
            R"({"risk":"safe","bytes":3,"items":1},{"risk":"your_call","bytes":0,"items":0},)"
            R"({"risk":"careful","bytes":0,"items":0}],"disk":{"name":"Macintosh HD","totalBytes":500000000000,)"
            R"("usedBytes":100000000000},"scannedAtMs":77,"filesScanned":321,"customArea":true,"attention":null})");
  svc->settings_generation.fetch_add(1);  // the scan area changed since
  EXPECT_FALSE(scan_state_flags(*svc).fresh);
}

TEST_F(Status, RefreshHookRunsOutsideItsLock) {
  // The slot is still empty here, so this covers the check before the call.
  notify_refresh(*svc);  // no hook: nothing happens
  int calls = 0;
  // The hook takes a snapshot of the very slot it was called from. If notify_refresh still held
  // that lock, the thread would be waiting for itself.
  set_refresh_hook(*svc, [&] {
    ++calls;
    // The hook may reach the service again, its own slot included.
    EXPECT_NE(svc->refresh_hook.snapshot(), nullptr);
    status_snapshot(*svc);
  });
  notify_refresh(*svc);
  notify_refresh(*svc);
  // The hook stays installed after a call, so two notifications give two calls.
  EXPECT_EQ(calls, 2);
}

TEST(ClassifyError, Table) {
  // The messages cover the wording of Unix and of Windows. The lower-case "permission denied"
  // shows that the first letter doesn't matter, and an empty message must end in "other" like an
  // unknown one.
  const std::pair<const char*, const char*> cases[] = {
      {"/Users/ada/Library/Mail: Operation not permitted (os error 1)", "permission_denied"},
      {"Permission denied (os error 13)", "permission_denied"},
      {"permission denied", "permission_denied"},
      {"Access is denied.", "permission_denied"},
      {"No such file or directory (os error 2)", "not_found"},
      {"The system cannot find the path specified.", "not_found"},
      {"Too many levels of symbolic links", "other"},
      {"", "other"},
  };
  for (auto [message, word] : cases) EXPECT_EQ(classify_error(message), word) << message;
}

// Returns the first row with the id, or null when there is none. The pointer leads into the given
// vector, so the rows must outlive it.
const RuleRow* row_of(const std::vector<RuleRow>& rows, std::string_view id) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const RuleRow& r) { return r.id == id; });
  return it == rows.end() ? nullptr : &*it;
}

TEST(ListRules, RowsFollowTheCatalogues) {
  const std::vector<RuleRow> rows = list_rules();
  // Rows of the records this build keeps (the Linux platform word).
  const RuleRow expected[] = {
      {"laravel.storage-app", "projects", "storage/app", "Laravel", "storage/app", Risk::Protected, false},
      {"django.media", "projects", "media", "Django", "media", rules::project_rules()[1].risk, false},
      {"pnpm-store", "caches", "pnpm store", "pnpm", "pnpm store prune", Risk::YourCall, true},
      {"conda", "caches", "Conda package cache", "Python", "conda clean --all --yes", Risk::YourCall, true},
      {"selenium", "caches", "Selenium drivers and browsers", "Selenium",
       "~/.cache/selenium/chromedriver \u00B7 ~/.cache/selenium/chrome \u00B7 ~/.cache/selenium/geckodriver \u00B7 "
       "~/.cache/selenium/firefox \u00B7 ~/.cache/selenium/msedgedriver",
       Risk::Safe, false},
      {"android-snapshots", "system", "Emulator snapshots", "Android", ".android/avd", Risk::Safe, false},
      {"organizer.screenshots", "organizer", "Screenshots/<month>", "Organizer", "", Risk::Safe, false},
      {"organizer.images", "organizer", "Images/", "Organizer",
       "*.png *.jpg *.jpeg *.gif *.webp *.heic *.heif *.svg *.tiff *.tif *.bmp *.avif", Risk::Safe, false},
      {"organizer.installers", "organizer", "Installers/", "Organizer",
       "*.dmg *.pkg *.mpkg *.xip *.exe *.msi *.deb *.rpm *.appimage *.flatpakref *.flatpak *.snap *.run *.iso",
       Risk::Safe, false},
  };
  for (const RuleRow& want : expected) {
    const RuleRow* got = row_of(rows, want.id);
    // Stops before the comparison below would follow a null pointer, and names the missing id.
    ASSERT_NE(got, nullptr) << want.id;
    EXPECT_EQ(*got, want) << want.id;
  }
  // Chrome has a long list of places, so only its two ends are checked. They fix the order in
  // which the places are joined, and the separator on both sides.
  const RuleRow* chrome = row_of(rows, "chrome");
  ASSERT_NE(chrome, nullptr);
  EXPECT_EQ(chrome->name, "Google Chrome cache");
  EXPECT_EQ(chrome->risk, Risk::Safe);
  EXPECT_TRUE(chrome->pattern.starts_with(".cache/google-chrome \u00B7 "));
  // A place with a space in its name, which is why the separator can't be a plain space.
  EXPECT_TRUE(chrome->pattern.ends_with(" \u00B7 .config/google-chrome/*/Service Worker/CacheStorage"));

  // Every record once, groups in catalogue order, never sorted.
  EXPECT_EQ(rows.size(), rules::project_rules().size() + rules::cache_rules().size() + rules::system_rules().size() +
                             rules::app_rules().size() + rules::organizer_categories().size());
  // The size alone wouldn't show the order, so the first row, the first cache row right after the
  // project rules, and the last row are checked as well.
  EXPECT_EQ(rows.front().id, "laravel.storage-app");
  EXPECT_EQ(rows[rules::project_rules().size()].id, "npm");
  EXPECT_EQ(rows.back().group, "organizer");

  // The third expected row is the pnpm store, a command rule, so the JSON also shows the flag as
  // true.
  EXPECT_TRUE(rule_rows_json({expected[2]}) ==
              R"([{"id":"pnpm-store","group":"caches","name":"pnpm store","tool":"pnpm",)"
              R"("pattern":"pnpm store prune","risk":"your_call","command":true}])");
}

// The rule list as a Linux build shows it names no Mac or Windows place: a
// record for every system shows only the places this system has.
TEST(ListRules, OnLinuxNoPlaceOfAnotherSystemIsListed) {
  // The expected places hold only for this platform, so on another the test stops here with a
  // clear reason.
  ASSERT_EQ(platform::platform_word(), "linux");
  const std::vector<RuleRow> rows = list_rules();
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"composer", "~/.composer/cache \u00B7 ~/.cache/composer"},
      {"cocoapods", "~/.cocoapods/repos"},
      {"bazel", "~/.cache/bazel"},
  };
  // Composer keeps two places, which checks that dropping those of other systems leaves the rest
  // in order and joined properly.
  for (const auto& [id, pattern] : expected) {
    const RuleRow* row = row_of(rows, id);
    ASSERT_NE(row, nullptr) << id;
    EXPECT_EQ(row->pattern, pattern) << id;
  }
  const std::string json = rule_rows_json(rows);
  // Searching the finished JSON covers every field of every row, not just the patterns.
  EXPECT_EQ(json.find("~/Library"), std::string::npos);
  EXPECT_EQ(json.find("AppData"), std::string::npos);
  for (const RuleRow& row : rows) {
    // These patterns aren't places under the home folder: project patterns are relative to a
    // project, organizer ones are globs, and command rows hold a command line.
    if (row.group == "projects" || row.group == "organizer" || row.command) continue;
    std::string_view rest = row.pattern;
    while (!rest.empty()) {
      // Without a further separator this is npos, and the substr below then takes all that is
      // left.
      const std::size_t dot = rest.find(" \u00B7 ");
      std::string_view place = rest.substr(0, dot);
      // Cache rows start with "~/" while system and app rows don't, so the prefix is dropped to
      // test both alike.
      if (place.starts_with("~/")) place.remove_prefix(2);
      // Asks for the exact name or the name with a slash, so a folder that merely begins with
      // these letters isn't caught.
      EXPECT_FALSE(place == "Library" || place.starts_with("Library/")) << row.id << ": " << row.pattern;
      // The last place must end the loop through the empty view, because adding the separator's
      // size to npos would wrap to a small offset and read part of the text again. The size is
      // taken from the separator itself, as its dot is more than one byte in UTF-8.
      rest =
          dot == std::string_view::npos ? std::string_view() : rest.substr(dot + std::string_view(" \u00B7 ").size());
    }
  }
}

}  // namespace
}  // namespace kestu::service
