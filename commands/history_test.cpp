/*
 * Checks the JSON answers of the history and settings commands on a fresh harness, including the
 * exact error texts for bad arguments. The notice cases are parameterized and write their file
 * into the harness's temporary folder. A small tray double lets the last test choose what the
 * desktop reports.
 */
#include <gtest/gtest.h>

#include "apply/journal_load.h"
#include "commands/test_support.h"
#include "core/json_reader.h"

namespace kestu::commands {
namespace {

using test::Harness;

TEST(HistoryCommands, EmptyHistoryAnswersEmptyLists) {
  Harness h;
  EXPECT_EQ(h.call("history_list"), Answer("[]"));
  EXPECT_EQ(h.call("auto_free_preview", R"({"freeAfter":"24h"})"), Answer("[]"));
  EXPECT_EQ(h.call("auto_free_preview", R"({"freeAfter":"manual"})"), Answer("[]"));
  // The variants are listed in the order of free_after_words, so a change to that list shows up
  // here.
  EXPECT_EQ(h.call("auto_free_preview", R"({"freeAfter":"1h"})"),
            Answer(std::unexpected(std::string("invalid args `freeAfter` for command `auto_free_preview`: unknown "
                                               "variant `1h`, expected one of `manual`, `24h`, `72h`, `7d`"))));
}

struct NoticeCase {
  std::string name;
  std::string content;
  Answer first;
};

class Notice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(Notice, IsReadAndRemovedOnce) {
  Harness h;
  auto path = apply::journal_notice_path(h.svc->apply.journal_path);
  // The path is made relative because the harness writes below its own temporary folder.
  h.temp.write(path.lexically_relative(h.temp.path()), GetParam().content);
  EXPECT_EQ(h.call("history_notice"), GetParam().first);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The second call finds no file and answers null, which is what makes the notice appear once.
  EXPECT_EQ(h.call("history_notice"), Answer("null"));
}

INSTANTIATE_TEST_SUITE_P(Texts, Notice,
                         ::testing::Values(NoticeCase{"Sentence", "  History was rebuilt.\n",
                                                      Answer("\"History was rebuilt.\"")},
                                           NoticeCase{"OnlyBlanks", " \n\t ", Answer("null")}),
                         [](const auto& info) { return info.param.name; });

TEST(SettingsCommands, GetAnswersTheReplyAndSetNeedsFreeNow) {
  Harness h;
  Answer got = h.call("settings_get");
  ASSERT_TRUE(got.has_value()) << got.error();
  auto reply = core::parse_json(*got);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["unreadable"], core::JsonValue::array());
  EXPECT_EQ((*reply)["quarantineBytes"], 0);
  // The harness has no index file yet, and its size must then read as 0, not as the error value of
  // file_size.
  EXPECT_EQ((*reply)["indexBytes"], 0);
  EXPECT_EQ((*reply)["testMode"], true);
  EXPECT_TRUE((*reply)["loginItem"]["message"].is_null());
  EXPECT_GT((*reply)["rulesTotal"].get<std::uint64_t>(), 0u);
  // The full path is expected, so the harness's data folder must not lie below its home; otherwise
  // the reply would begin with "~/".
  EXPECT_EQ((*reply)["dataDir"], (h.temp / "data").string());
  EXPECT_EQ((*reply)["trayShown"], true) << "without tray actions nothing says otherwise";

  std::string settings = (*reply)["settings"].dump();
  // The settings are valid here, so the only thing left to fail is the missing list; it is
  // required even when there is nothing to free.
  EXPECT_EQ(
      h.call("settings_set", R"({"settings":)" + settings + "}"),
      Answer(std::unexpected(std::string(
          "invalid args `freeNow` for command `settings_set`: command settings_set missing required key freeNow"))));
  Answer set = h.call("settings_set", R"({"settings":)" + settings + R"(,"freeNow":[]})");
  ASSERT_TRUE(set.has_value()) << set.error();
  // Setting the values just read changes nothing, so both commands must give the same text.
  EXPECT_EQ(*set, *h.call("settings_get"));
}

// Tray actions on a desktop that shows tray icons or does not.
class Desktop final : public TrayActions {
 public:
  explicit Desktop(bool shows) : shows_(shows) {}
  // Accepts every action and does nothing, as these tests only ask about the icon.
  std::expected<void, std::string> post(TrayAction) override { return {}; }
  bool desktop_shows_icons() override { return shows_; }

 private:
  bool shows_;
};

TEST(SettingsCommands, TheReplySaysWhetherTheDesktopShowsTheTrayIcon) {
  for (bool shows : {true, false}) {
    Harness h;
    Hooks hooks;
    hooks.tray = std::make_shared<Desktop>(shows);
    h.dispatcher.set_hooks(hooks);
    for (const char* command : {"settings_get", "settings_set"}) {
      // settings_set gets the settings that settings_get has just answered, so the tray flag is
      // the only thing under test. Both commands have to pass the hook's answer on, true and false
      // alike.
      Answer got =
          h.call(command, std::string(command) == "settings_get"
                              ? std::string("{}")
                              : R"({"settings":)" + (*core::parse_json(*h.call("settings_get")))["settings"].dump() +
                                    R"(,"freeNow":[]})");
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ((*core::parse_json(*got))["trayShown"], shows) << command;
    }
  }
}

}  // namespace
}  // namespace kestu::commands
