#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kestu::platform {
namespace {

struct Utf8Case {
  const char* label;
  std::string_view bytes;
  bool valid;
};

constexpr Utf8Case kUtf8Cases[] = {
    {"empty", "", true},
    {"ascii", "Firefox Web Browser", true},
    {"nul", std::string_view("a\0b", 3), true},
    {"two_bytes", "r\xC3\xA9sum\xC3\xA9", true},
    {"three_bytes", "\xE2\x82\xAC", true},
    {"four_bytes", "\xF0\x9F\x98\x80", true},
    {"last_scalar", "\xF4\x8F\xBF\xBF", true},
    {"before_surrogates", "\xED\x9F\xBF", true},
    {"after_surrogates", "\xEE\x80\x80", true},
    {"crosses_eight_bytes", "abcdefg\xC3\xA9", true},
    {"lone_continuation", "\x80", false},
    {"overlong_two", "\xC0\x80", false},
    {"overlong_two_c1", "\xC1\xBF", false},
    {"overlong_three", "\xE0\x9F\xBF", false},
    {"overlong_four", "\xF0\x8F\xBF\xBF", false},
    {"surrogate", "\xED\xA0\x80", false},
    {"above_last_scalar", "\xF4\x90\x80\x80", false},
    {"lead_f5", "\xF5\x80\x80\x80", false},
    {"lead_ff", "\xFF", false},
    {"cut_short", "\xE2\x82", false},
    {"cut_at_end", "abc\xF0\x9F\x98", false},
    {"ascii_after_lead",
     "\xC3"
     "A",
     false},
    {"bad_after_eight_ascii", "abcdefgh\xFF", false},
    {"bad_in_eight_bytes",
     "abc\xFF"
     "defgh",
     false},
};

void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.label; }

class IsUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(IsUtf8, Table) { EXPECT_EQ(is_utf8(GetParam().bytes), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(Cases, IsUtf8, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.label); });

// The bytes of one scalar value, by the encoding's definition.
std::string utf8_of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// True when the bytes are exactly one character: decoded by the lead byte's
// bits alone, the value is a scalar and encodes back to the same bytes.
bool one_character(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length != bytes.size()) return false;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  return utf8_of(c) == bytes;
}

// True when the bytes split into such characters (at most one length fits at
// each step: no character's bytes start another's).
bool well_formed_by_definition(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t length = 1;
    while (length <= 4 && !(at + length <= bytes.size() && one_character(bytes.substr(at, length)))) ++length;
    if (length > 4) return false;
    at += length;
  }
  return true;
}

std::string hex_bytes(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out += {' ', digits[b >> 4], digits[b & 0xF]};
  }
  return out;
}

// Every one- and two-byte text, and the three- and four-byte ones at the
// edges of each byte's ranges, agree with the definition, alone and after
// ASCII that puts them inside and across the eight-byte steps.
TEST(IsUtf8Definition, AgreesOnEverySequenceAtTheEdges) {
  std::vector<std::string> texts;
  for (int a = 0; a < 256; ++a) {
    texts.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) texts.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  const unsigned char edges[] = {0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
  for (int a = 0xE0; a < 0x100; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (const unsigned char c : edges) {
        texts.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        if (a < 0xF0) continue;
        for (const unsigned char d : edges)
          texts.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
      }
    }
  }
  std::size_t valid = 0;
  for (const std::string& text : texts) {
    const bool want = well_formed_by_definition(text);
    valid += want ? 1 : 0;
    for (const std::string_view before : {"", "abcde", "abcdefgh"})
      ASSERT_EQ(is_utf8(std::string(before) + text), want) << "after \"" << before << "\":" << hex_bytes(text);
  }
  // 128 of one byte, 128 * 128 + 1,920 of two, then some of three and four.
  EXPECT_GT(valid, 128u + 128u * 128u + 1'920u);
}

}  // namespace
}  // namespace kestu::platform
