/*
 * Pins down the codec in both directions and, above all, what the decoder must refuse.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace kestu::core {
namespace {

TEST(Base64, RoundTripsAndPads) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"\xff\xff\xfe", "///+"},
      {std::string(1, '\0'), "AA=="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
}

TEST(Base64, OnlyTheAlphabetWithPaddingIsRead) {
  // The cases fail at different checks: "Zg" by length, "Zm-v" by alphabet, and "Zg==Zg==" because
  // decoding ends after the first padding.
  for (const char* text : {"Zg=", "Zg", "Zm9v\n", " Zm9v", "Zm9v====", "Zm-v", "Zm_v", "Z===", "Zg==Zg=="}) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  }
}

TEST(Base64, EveryByteFromEightyUpIsRefused) {
  // The unaltered text must decode, to bytes 0, 0 and 63, or the refusals below would prove
  // nothing about the replaced byte.
  ASSERT_EQ(base64_decode("AAA/"), std::string("\0\0?", 3));
  for (int b = 0x80; b <= 0xFF; ++b) {
    for (std::size_t at = 0; at < 3; ++at) {
      std::string text = "AAA/";
      text[at] = static_cast<char>(b);
      EXPECT_EQ(base64_decode(text), std::nullopt) << "byte " << b << " at " << at;
    }
  }
}

}  // namespace
}  // namespace kestu::core
