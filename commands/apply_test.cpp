#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "apply/apply_test_support.h"
#include "apply/plan.h"
#include "commands/test_support.h"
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
  std::string args =
      fmt::format(R"({{"planId":{},"planHash":"{}","typed":null,"onEvent":"__CHANNEL__:9"}})", plan->id, plan->hash);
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
  EXPECT_EQ(service::BUSY_OPERATIONS.load(), 0u);
}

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
  apply::PlanItem slow = home.command("slowtool", "while [ ! -e \"$1\" ]; do sleep 0.01; done", {go.string()});
  apply::PlanToken token;
  auto plan = apply::prepare_plan(h.svc->apply, {slow}, token);
  ASSERT_TRUE(plan.has_value());
  ASSERT_TRUE(plan->blocked.empty());

  Recorder r;
  std::string args = fmt::format(R"({{"planId":{},"planHash":"{}","onEvent":"__CHANNEL__:2"}})", plan->id, plan->hash);
  ASSERT_EQ(h.dispatcher.dispatch("main", "plan_apply", args, r.reply(), r.channels()), Handled::Yes);
  for (std::string_view command : {"update_get", "settings_get", "history_list"}) {
    EXPECT_TRUE(h.call(command).has_value()) << command;
  }
  EXPECT_TRUE(r.answers().empty());  // the apply still waits on its tool
  std::ofstream(go) << "";
  auto answers = r.wait_answers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].has_value()) << answers[0].error();
}

}  // namespace
}  // namespace kestu::commands
