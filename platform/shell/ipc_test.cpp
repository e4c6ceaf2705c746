/*
 * Exercises replies, channels and channel ids without a page: deliverers and sinks are lambdas
 * that write into local variables, which the tests then inspect. The reply tests cover a first
 * answer, a dropped reply and a race between threads. A table then runs parse_channel_value over
 * good and bad values.
 */
#include "platform/shell/ipc.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kestu::platform::shell {
namespace {

TEST(Reply, FirstAnswerWinsAndLaterOnesAreIgnored) {
  std::vector<Answer> answers;
  Reply reply([&](Answer a) { answers.push_back(std::move(a)); });
  // The copy answers first and the original is refused afterwards, which shows that the two share
  // one state.
  Reply copy = reply;
  EXPECT_TRUE(copy.ok("42"));
  EXPECT_FALSE(reply.fail("late"));
  EXPECT_TRUE(reply.answered());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].value(), "42");
}

TEST(Reply, DroppedUnansweredSendsTheFallbackFailure) {
  std::vector<Answer> answers;
  {
    // The inner block destroys both copies before the checks. The vector stays outside because the
    // deliverer writes to it through a reference when the last copy goes.
    Reply reply([&](Answer a) { answers.push_back(std::move(a)); });
    Reply copy = reply;
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].error(), unanswered_text);
}

TEST(Reply, AnsweredOnceAcrossThreads) {
  std::atomic<int> count{0};
  {
    Reply reply([&](Answer) { ++count; });
    // Declared after the reply, so it is destroyed first: each jthread joins at the end of the
    // block, and the count is final when it is checked.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([reply, i] { reply.ok(std::to_string(i)); });
  }
  EXPECT_EQ(count.load(), 1);
}

TEST(Channel, SendsInOrderAndRefusesInvalidText) {
  std::vector<std::string> got;
  Channel channel(7, [&](std::string json) { got.push_back(std::move(json)); });
  EXPECT_EQ(channel.id(), 7u);
  ASSERT_TRUE(channel.send("{\"n\":1}"));
  // The byte FF never occurs in UTF-8. The refused message must also not reach the sink, which the
  // final comparison of two entries confirms.
  EXPECT_EQ(channel.send("\"\xFF\"").error(), "The channel message is not valid UTF-8 text.");
  ASSERT_TRUE(channel.send("2"));
  EXPECT_EQ(got, (std::vector<std::string>{"{\"n\":1}", "2"}));
}

struct ChannelValueCase {
  std::string value;
  // Empty when the value must be refused.
  std::optional<std::uint64_t> id;
};

void PrintTo(const ChannelValueCase& c, std::ostream* os) { *os << c.value; }

class ChannelValueTest : public ::testing::TestWithParam<ChannelValueCase> {};

TEST_P(ChannelValueTest, Parses) {
  auto id = parse_channel_value(GetParam().value);
  // On an unexpected failure value() throws, which GoogleTest reports as a failed test.
  if (GetParam().id) {
    EXPECT_EQ(id.value(), *GetParam().id);
  } else {
    EXPECT_EQ(id.error(),
              "invalid channel value `" + GetParam().value + "`, expected a string in the `__CHANNEL__:ID` format");
  }
}

// 18446744073709551615 is the largest 64-bit id and must parse; one more overflows and must fail.
// The lower-case prefix is refused because the match is exact.
INSTANTIATE_TEST_SUITE_P(Cases, ChannelValueTest,
                         ::testing::Values(ChannelValueCase{"__CHANNEL__:0", 0}, ChannelValueCase{"__CHANNEL__:12", 12},
                                           ChannelValueCase{"__CHANNEL__:18446744073709551615", 18446744073709551615u},
                                           ChannelValueCase{"__CHANNEL__:18446744073709551616", std::nullopt},
                                           ChannelValueCase{"abc", std::nullopt},
                                           ChannelValueCase{"__CHANNEL__:", std::nullopt},
                                           ChannelValueCase{"__CHANNEL__:-1", std::nullopt},
                                           ChannelValueCase{"__CHANNEL__:+1", std::nullopt},
                                           ChannelValueCase{"__CHANNEL__:1x", std::nullopt},
                                           ChannelValueCase{"__channel__:1", std::nullopt}));

}  // namespace
}  // namespace kestu::platform::shell
