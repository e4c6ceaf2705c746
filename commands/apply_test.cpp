/*
 * Runs plan_apply against a test harness with real folders in a temporary home and checks what it
 * answers, streams and leaves behind. Each plan that should run is first made with prepare_plan,
 * and its id and hash go into the command's arguments. The first tests cover the event channel,
 * argument decoding and a slow tool that must not hold up other commands. The later ones use
 * FindingsFixture, whose fake engines stand in for the re-walk and the caches run, and compare the
 * findings, the batches and the report tally after the apply.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "apply/apply_test_support.h"
#include "apply/plan.h"
#include "commands/test_support.h"
#include "service/fake_engines.h"
#include "service/lifecycle.h"

namespace kestu::commands {
namespace {

using test::Harness;
using test::Recorder;

TEST(PlanApply, AppliesStreamsEventsTrimsGroupsAndSavesTheIndex) {
  Harness h;
  apply::test::CleanHome home(h.temp / "home");
  apply::PlanItem a = home.folder("app/build");
  apply::PlanItem b = home.folder("app/dist");

  // A "system:" group holding the first item and one more.
  scanner::ScanItem group;
  // Only the first item is in the findings; the second is in no group. So two items move but the
  // group loses one, and its size must fall from 3000 to 2000.
  group.id = "system:logs";
  group.bytes = 3000;
  for (auto [id, bytes] : {std::pair{a.id, 1000}, std::pair{std::string("/elsewhere"), 2000}}) {
    scanner::ScanSubItem item;
    item.id = id;
    item.path = id;
    item.bytes = bytes;
    group.items.push_back(item);
  }
  h.svc->items.set({group});

  apply::PlanToken token;
  auto plan = apply::prepare_plan(h.svc->apply, {a, b}, token);
  ASSERT_TRUE(plan.has_value());
  ASSERT_TRUE(plan->blocked.empty());

  Recorder r;
  Reply reply = r.reply();
  // The doubled braces are literal ones for fmt. The number after "__CHANNEL__:" is the channel
  // id, which must come back with each message below.
  std::string args =
      fmt::format(R"({{"planId":{},"planHash":"{}","typed":null,"onEvent":"__CHANNEL__:9"}})", plan->id, plan->hash);
  // Dispatch reports only that the command was taken; the answer arrives through the recorder, so
  // the test has to wait for it.
  ASSERT_EQ(h.dispatcher.dispatch("main", "plan_apply", args, reply, r.channels()), Handled::Yes);
  auto answers = r.wait_answers(1);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].has_value()) << answers[0].error();
  auto summary = core::parse_json(*answers[0]);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ((*summary)["moved"], 2);
  EXPECT_EQ((*summary)["blocked"], core::JsonValue::array());
  EXPECT_FALSE(std::filesystem::exists(a.real_path));

  auto messages = r.messages();
  // One message for each of the two items.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].first, 9u);
  EXPECT_NE(messages[0].second.find(R"("moved":true)"), std::string::npos);

  auto groups = h.svc->items.snapshot();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].items.size(), 1u);
  EXPECT_EQ(groups[0].bytes, 2000u);
  EXPECT_EQ(service::BUSY_OPERATIONS.load(), 0u);

  // The plan is used up.
  EXPECT_EQ(h.call("plan_apply", args),
            Answer(std::unexpected(std::string("This plan expired or Settings changed. Review again."))));
  // This apply failed inside apply_plan, after the busy mark was set, so the mark must be gone on
  // the error path too.
  EXPECT_EQ(service::BUSY_OPERATIONS.load(), 0u);
}

// No plan was made in this harness, so the expired-plan answer shows that decoding passed: a
// "typed" that is missing and one that is null both get as far as the plan lookup.
TEST(PlanApply, DecodesTypedAsOptional) {
  Harness h;
  for (std::string_view args : {R"({"planId":1,"planHash":"x","onEvent":"__CHANNEL__:1"})",
                                R"({"planId":1,"planHash":"x","typed":null,"onEvent":"__CHANNEL__:1"})"}) {
    EXPECT_EQ(h.call("plan_apply", args),
              Answer(std::unexpected(std::string("This plan expired or Settings changed. Review again."))));
  }
}

TEST(PlanApply, ShortCommandsAnswerWhileAnApplyWaitsOnASlowTool) {
  Harness h;
  apply::test::CleanHome home(h.temp / "home");
  const auto go = h.temp / "go";
  // The tool loops until the file named by its first argument exists, so the test decides when the
  // apply can finish.
  apply::PlanItem slow = home.command("slowtool", "while [ ! -e \"$1\" ]; do sleep 0.01; done", {go.string()});
  apply::PlanToken token;
  auto plan = apply::prepare_plan(h.svc->apply, {slow}, token);
  ASSERT_TRUE(plan.has_value());
  ASSERT_TRUE(plan->blocked.empty());

  Recorder r;
  std::string args = fmt::format(R"({{"planId":{},"planHash":"{}","onEvent":"__CHANNEL__:2"}})", plan->id, plan->hash);
  ASSERT_EQ(h.dispatcher.dispatch("main", "plan_apply", args, r.reply(), r.channels()), Handled::Yes);
  // The file is not there yet, so these calls can return only if they do not wait for the running
  // apply.
  for (std::string_view command : {"update_get", "settings_get", "history_list"}) {
    EXPECT_TRUE(h.call(command).has_value()) << command;
  }
  EXPECT_TRUE(r.answers().empty());  // the apply still waits on its tool
  // Creates the empty file, which ends the tool's loop and lets the apply answer.
  std::ofstream(go) << "";
  auto answers = r.wait_answers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].has_value()) << answers[0].error();
}

// A service over fake engines whose home holds a project group, a cache group
// and a system group, each with a folder that a plan can move.
struct FindingsFixture {
  // Declared before the harness, because members are initialised in order and the harness's seams
  // take a copy of this pointer. The tests keep it to set results and read the recorded calls.
  std::shared_ptr<service::test::FakeEngines> fake = std::make_shared<service::test::FakeEngines>();
  Harness h{true, {}, {}, [&] {
              auto seams = service::test::fake_seams(std::make_shared<service::test::FakeWorld>());
              seams.engines = fake;
              return seams;
            }()};
  // Placed in the harness's temporary folder, so it has to come after the harness.
  apply::test::CleanHome home{h.temp / "home"};
  std::shared_ptr<service::test::RecordingChannel> batches = std::make_shared<service::test::RecordingChannel>(3);
  // The sizes all differ and no two sums are equal, so a total shows which items were counted. The
  // project group, for example, holds 1000 + 8000 = 9000.
  apply::PlanItem build = home.folder("app/build", 2, 1000);
  apply::PlanItem npm = home.folder("npm/_cacache", 2, 2000);
  apply::PlanItem logs = home.folder("sim/logs", 2, 4000);
  apply::PlanItem gone = home.folder("app/dist", 2, 8000);

  // Builds a group whose size is the sum of its parts. A nonzero `extra` adds an item that no plan
  // here names, so it must still be there after the apply.
  static scanner::ScanItem group(std::string id, scanner::Engine engine, std::vector<apply::PlanItem> parts,
                                 std::uint64_t extra = 0) {
    scanner::ScanItem g;
    g.id = id;
    g.engine = engine;
    g.name = id;
    g.path = id;
    for (const auto& part : parts) {
      g.items.push_back({.id = part.id,
                         .path = part.path,
                         .bytes = part.bytes,
                         .risk = rules::Risk::Safe,
                         .reasons = {},
                         .restore = {}});
      g.bytes += part.bytes;
    }
    if (extra > 0) {
      g.items.push_back({.id = "/elsewhere",
                         .path = "/elsewhere",
                         .bytes = extra,
                         .risk = rules::Risk::Safe,
                         .reasons = {},
                         .restore = {}});
      g.bytes += extra;
    }
    return g;
  }

  FindingsFixture() {
    // The project group's id has to be its real folder, since plan_apply uses the id as the path
    // to walk again.
    const std::string app = (home.code / "app").string();
    // The groups start at 9000, 2000 and 4500 bytes.
    h.svc->items.set({group(app, scanner::Engine::projects, {build, gone}),
                      group("cache:npm", scanner::Engine::caches, {npm}),
                      group("system:android-sources", scanner::Engine::system, {logs}, 500)});
    // Only `build` has an entry of its own, so the tally must file it under that rule, and the
    // other items under names taken from their groups.
    h.svc->report_table.set({{build.id, "laravel.storage-app"}});
    // A command from before the apply, which the caches run must leave in the table.
    h.svc->plan_commands.set({{"cmd:simctl-delete-unavailable", {.path = "/sim", .argv = {"/usr/bin/xcrun"}}}});
    // Put in the slot where the service looks for its batch channel, so the refresh steps send to
    // this recorder.
    h.svc->batch_slot.set(batches);
    // What the re-walk finds: the project is still there, with nothing left to clean.
    fake->final_items = {group(app, scanner::Engine::projects, {})};
    // The new run gives a different cache group than the one in the findings, so "cache:npm" has
    // to be removed and "cache:yarn" added.
    fake->caches_out.groups = {group("cache:yarn", scanner::Engine::caches, {}, 300)};
    fake->caches_out.commands = {{"cmd:yarn", {.path = "/yarn", .argv = {"/bin/yarn"}}}};
  }

  // Reviews the items and applies the plan after removing `gone`'s folder.
  std::expected<core::JsonValue, std::string> apply(std::vector<apply::PlanItem> items) {
    apply::PlanToken token;
    auto plan = apply::prepare_plan(h.svc->apply, std::move(items), token);
    if (!plan) return std::unexpected(std::string("review cancelled"));
    // Deleted after the plan was made, so the item passes the review and is refused only when the
    // plan is applied.
    std::filesystem::remove_all(gone.real_path);
    Answer answer = h.call("plan_apply", fmt::format(R"({{"planId":{},"planHash":"{}","onEvent":"__CHANNEL__:9"}})",
                                                     plan->id, plan->hash));
    if (!answer) return std::unexpected(answer.error());
    auto json = core::parse_json(*answer);
    if (!json) return std::unexpected(json.error());
    return *json;
  }
};

TEST(PlanApply, RewalksProjectsRerunsCachesTrimsOthersAndCountsTheClean) {
  FindingsFixture f;
  auto summary = f.apply({f.build, f.npm, f.logs, f.gone});
  ASSERT_TRUE(summary.has_value()) << summary.error();
  // Four items were asked for: three move, and `gone` is refused.
  EXPECT_EQ((*summary)["moved"], 3);
  ASSERT_EQ((*summary)["blocked"].size(), 1u);

  // The project was walked again, the caches engine ran again (over no home:
  // the roots are a test's), the system group lost one item.
  EXPECT_EQ(f.fake->walks.load(), 1);
  EXPECT_EQ(f.fake->caches_homes, std::vector<std::filesystem::path>{"/nonexistent"});
  std::vector<std::string> ids;
  // Id and size in one string, so a single comparison checks the content, the sizes and the order.
  for (const auto& g : f.h.svc->items.snapshot()) ids.push_back(g.id + ":" + std::to_string(g.bytes));
  // Ordered by size, largest first. The system group is 4500 - 4000 = 500, and the project stays
  // in the list at 0 bytes.
  EXPECT_EQ(ids, (std::vector<std::string>{"system:android-sources:500", "cache:yarn:300",
                                           (f.home.code / "app").string() + ":0"}));
  const auto commands = f.h.svc->plan_commands.snapshot();
  EXPECT_TRUE(commands.contains("cmd:yarn"));
  EXPECT_TRUE(commands.contains("cmd:simctl-delete-unavailable"));

  // One batch each for the re-walk, the caches and the other groups.
  const auto batches = f.batches->messages();
  ASSERT_EQ(batches.size(), 3u);
  // The positions follow the order of the steps in plan_apply: projects, then caches, then the
  // other groups.
  EXPECT_NE(batches[1].find(R"("removals":["cache:npm"])"), std::string::npos) << batches[1];
  EXPECT_NE(batches[2].find(R"("id":"system:android-sources")"), std::string::npos) << batches[2];

  const service::Tally tally = f.h.svc->reports->state.snapshot().tally;
  EXPECT_EQ(tally.cleans, 1u);
  // The 8000 bytes of `gone` are in no category, because a refused item counts only under its
  // reason.
  EXPECT_EQ(tally.cleaned,
            (std::map<std::string, service::CleanedCount>{
                {"android-sources", {1, 4000}}, {"laravel.storage-app", {1, 1000}}, {"npm", {1, 2000}}}));
  EXPECT_EQ(tally.refused, (std::map<std::string, std::uint64_t>{{"gone", 1}}));
  EXPECT_EQ(service::BUSY_OPERATIONS.load(), 0u);
}

// With no item moved, each refresh step finds nothing to do, so there is no walk, no engine run
// and no batch. `gone` also stays in the findings, although its folder no longer exists.
TEST(PlanApply, AllRefusedCountsTheRefusalsAndChangesNoGroup) {
  FindingsFixture f;
  const auto before = f.h.svc->items.snapshot();
  auto summary = f.apply({f.gone});
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ((*summary)["moved"], 0);
  EXPECT_EQ(f.h.svc->items.snapshot(), before);
  EXPECT_TRUE(f.batches->messages().empty());
  EXPECT_EQ(f.fake->walks.load(), 0);
  EXPECT_TRUE(f.fake->caches_homes.empty());
  const service::Tally tally = f.h.svc->reports->state.snapshot().tally;
  // The apply still counts as a clean.
  EXPECT_EQ(tally.cleans, 1u);
  EXPECT_TRUE(tally.cleaned.empty());
  EXPECT_EQ(tally.refused, (std::map<std::string, std::uint64_t>{{"gone", 1}}));
}

TEST(PlanApply, ReportsOffLeavesTheTallyAlone) {
  FindingsFixture f;
  f.h.svc->settings.with_locked([](service::Settings& s) { s.reports = service::ReportsChoice::off; });
  // One item moves and one is refused, so with reports on both the cleaned and the refused counts
  // would change.
  auto summary = f.apply({f.logs, f.gone});
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ((*summary)["moved"], 1);
  EXPECT_EQ(f.h.svc->reports->state.snapshot().tally, service::Tally{});
  // The choice is checked before the counting, so the save that would create the file is not
  // reached.
  EXPECT_FALSE(std::filesystem::exists(f.h.svc->reports->data_dir / "reports.json"));
}

}  // namespace
}  // namespace kestu::commands
