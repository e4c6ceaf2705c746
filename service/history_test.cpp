/*
 * Checks how scan records are written, stored and read back, and what the reader does with damaged
 * lines. A sample run with fixed numbers and the record built from it are the base; the tests
 * change single members and compare the text or the records that come back. Files are made in
 * temporary folders. The last test goes through the scan service and its table of running scans,
 * while the others call the history functions directly.
 */
#include "service/history.h"

#include "service/lifecycle.h"
#include "service/test_support.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestu::service {
namespace {

using kestu::testing::read_file;
using kestu::testing::TempDir;

// All three optional facts are present, so the sample record covers their written form. The start
// on the monotonic clock and the token stay at their defaults; the quit test sets both itself.
RunningScan sample_run() {
  RunningScan run;
  run.uptimeS = 86'400;
  run.load1m = 1.5;
  run.diskFreeBytes = 200'000'000'000;
  run.startedAt = 1'700'000'000'000;
  run.askedMs = 12;
  run.toStartMs = 800;
  run.roots = 3;
  run.excluded = 1;
  run.rulesOff = 2;
  run.waitedFor = true;
  run.firstOfRun = true;
  run.customArea = false;
  run.startedBy = Trigger::menu_bar_opened;
  return run;
}

// The run's askedMs 12 and toStartMs 800 are repeated in `ms`, because build_scan_record takes
// them from there. The end lies 5000 ms after the start, the same as the total.
ScanRecord sample_record() {
  RecordMs ms{
      .total = 5000, .walk = 3000, .git = 400, .caches = 900, .system = 300, .apps = 200, .asked = 12, .toStart = 800};
  return build_scan_record(sample_run(), ScanOutcome::finished, ms, 120'000, 9'000, {14, 30, 2'000'000'000},
                           {{"permission_denied", 1}, {"not_found", 1}, {"other", 1}}, 1'700'000'005'000);
}

// Gives the JSON without the line feed that append_scan_record adds; a test that builds a file
// adds it itself.
std::string line_of(const ScanRecord& record) {
  core::JsonWriter w;
  scan_record_to_json(record, w);
  return std::move(w).text();
}

TEST(History, RecordLineMatchesTheGoldenFile) {
  const ScanRecord r = sample_record();
  // The version is part of the stored text too, so a new kAppVersion means changing this literal
  // and the golden file together.
  EXPECT_EQ(r.appVersion, "0.3.3");
  EXPECT_EQ(r.area, "home");
  EXPECT_EQ(line_of(r), test::golden("scan_record.json"));
  // The round trip compares whole records with the defaulted operator==, so a member that is
  // written but read into the wrong place shows up here.
  EXPECT_EQ(read_scan_record(core::parse_json(line_of(r)).value()).value(), r);
}

TEST(History, AbsentFactsAndWholeLoadsAreWrittenPlainly) {
  ScanRecord r = sample_record();
  r.uptimeS.reset();
  r.diskFreeBytes.reset();
  // The optional holds a value here, unlike the two members reset above, and must still be written
  // as null.
  r.load1m = std::nan("");
  r.unreadable.clear();
  const std::string line = line_of(r);
  EXPECT_NE(line.find(R"("unreadable":{})"), std::string::npos);
  // Looking for the three members as one piece of text also fixes their order.
  EXPECT_NE(line.find(R"("uptimeS":null,"load1m":null,"diskFreeBytes":null)"), std::string::npos);
  r.load1m = 2;
  EXPECT_NE(line_of(r).find(R"("load1m":2.0,)"), std::string::npos);
  r.load1m = 0.07;
  EXPECT_NE(line_of(r).find(R"("load1m":0.07,)"), std::string::npos);
}

TEST(History, WordsAndTraceNames) {
  const char* words[] = {"launch",          "rescan", "revalidate",   "menu_bar",
                         "menu_bar_opened", "login",  "area_changed", "after_undo"};
  const char* names[] = {"Launch",        "Rescan", "Revalidate",  "MenuBar",
                         "MenuBarOpened", "Login",  "AreaChanged", "AfterUndo"};
  // Going through the numbers 0 to 7 ties the enumerators' values to the table positions;
  // reordering either one fails here.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(trigger_word(static_cast<Trigger>(i)), words[i]);
    EXPECT_EQ(trigger_trace_name(static_cast<Trigger>(i)), names[i]);
    EXPECT_EQ(parse_trigger(words[i]).value(), static_cast<Trigger>(i));
  }
  EXPECT_EQ(parse_trigger("Login").error(),
            "unknown variant `Login`, expected one of `launch`, `rescan`, `revalidate`, `menu_bar`, "
            "`menu_bar_opened`, `login`, `area_changed`, `after_undo`");
  EXPECT_EQ(outcome_trace_name(ScanOutcome::quit), "Quit");
}

TEST(History, ReadsNewestFirstAndSkipsWhatDoesNotRead) {
  TempDir dir;
  const std::string good = line_of(sample_record());
  ScanRecord second = sample_record();
  second.startedAt = 2;
  // Removes one member from a line that otherwise reads, so the line can fail for that reason
  // alone.
  auto without = [&](const std::string& member) {
    auto v = core::parse_json(good).value();
    v.erase(member);
    return v.dump();
  };
  auto with_extra = core::parse_json(line_of(second)).value();
  with_extra["later"] = {1, 2};
  auto no_load = core::parse_json(good).value();
  // One optional member is null and another is missing, which covers both forms of an absent
  // value.
  no_load["load1m"] = nullptr;
  no_load.erase("uptimeS");
  no_load["startedAt"] = 3;
  std::string bad_outcome = good;
  // 10 is the length of the word with its quotes, 8 + 2, so the line stays well-formed JSON and
  // fails on the word alone.
  bad_outcome.replace(bad_outcome.find("\"finished\""), 10, "\"crashed\"");

  // Three of the lines must read, and startedAt tells them apart: the sample's own value, then 2,
  // then 3.
  const std::string file = good + "\n" +                                // 1
                           "\n" +                                       // empty
                           without("area") + "\n" +                     // a required member missing
                           bad_outcome + "\n" +                         // not an outcome word
                           R"({"startedAt":1,"startedAt":1})" + "\n" +  // a member twice
                           "{\"cut" + "\n" +                            // broken by a crash
                           with_extra.dump() + "\n" +                   // 2: unknown members are skipped
                           no_load.dump();                              // 3: no line feed at the end
  dir.write("scan-history.jsonl", file);
  auto records = read_scan_history(dir / "scan-history.jsonl");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].startedAt, 3u);
  EXPECT_FALSE(records[0].load1m);
  EXPECT_FALSE(records[0].uptimeS);
  EXPECT_EQ(records[1].startedAt, 2u);
  EXPECT_EQ(records[2], sample_record());

  EXPECT_TRUE(read_scan_history(dir / "missing.jsonl").empty());
  // The byte 0xFF cannot occur in UTF-8. It stands on a line of its own, yet the good line before
  // it is lost too, since the encoding is checked for the file as a whole.
  dir.write("bad.jsonl", good + "\n" + "\xFF" + "\n");
  EXPECT_TRUE(read_scan_history(dir / "bad.jsonl").empty());
}

TEST(History, ConcurrentAppendsGiveWholeLines) {
  TempDir dir;
  // The folder "deep" does not exist yet, so the first append has to create it.
  HistoryLog log(dir / "deep/scan-history.jsonl");
  std::vector<std::jthread> threads;
  // Four threads append 25 records each, 100 in all. Lines mixed into one another would not parse,
  // and the count of records would fall short.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        ScanRecord r = sample_record();
        r.startedAt = static_cast<std::uint64_t>(t * 100 + i);
        EXPECT_TRUE(append_scan_record(log, r));
      }
    });
  }
  // Destroying a jthread joins it, so the file is read after the last append has ended.
  threads.clear();
  auto records = read_scan_history(log.path);
  EXPECT_EQ(records.size(), 100u);
  std::string text = read_file(log.path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 100);
}

TEST(History, AppendFailureIsReturned) {
  TempDir dir;
  // A folder under the file's name cannot be opened for writing, so the append fails whatever
  // rights the user has.
  dir.mkdir("scan-history.jsonl");
  HistoryLog log(dir / "scan-history.jsonl");
  EXPECT_FALSE(append_scan_record(log, sample_record()));
}

TEST(History, ExitWritesRunningScansDownAsQuit) {
  TempDir dir;
  auto world = std::make_shared<test::FakeWorld>();
  auto svc = load_scan_service(dir.path(), nullptr, "/nonexistent", std::nullopt, test::fake_seams(world));
  RunningScan run = sample_run();
  // The start lies 1500 ms before the fake clock's present time, which is the total expected
  // below.
  run.started = world->mono - std::chrono::milliseconds(1500);
  run.token = std::make_shared<scanner::ScanToken>();
  // The counts are set on the token, where a scan still running has them, and must reach the
  // record from there.
  run.token->files = 70;
  run.token->folders = 8;
  svc->running_scans.with_locked([&](auto& table) { table.emplace(4, run); });

  write_quit_records(*svc);
  // The second call must add nothing; the check for a single record below depends on it.
  write_quit_records(*svc);  // written once only

  auto records = read_scan_history(dir / "scan-history.jsonl");
  ASSERT_EQ(records.size(), 1u);
  const ScanRecord& r = records[0];
  EXPECT_EQ(r.ended, ScanOutcome::quit);
  EXPECT_EQ(
      r.ms,
      (RecordMs{.total = 1500, .walk = 0, .git = 0, .caches = 0, .system = 0, .apps = 0, .asked = 12, .toStart = 800}));
  EXPECT_EQ(r.files, 70u);
  EXPECT_EQ(r.folders, 8u);
  EXPECT_EQ(r.projects + r.items + r.canGoBytes, 0u);
  EXPECT_TRUE(r.unreadable.empty());
  EXPECT_EQ(r.endedAt, world->wall_ms);
  EXPECT_EQ(r.startedBy, Trigger::menu_bar_opened);
}

}  // namespace
}  // namespace kestu::service
