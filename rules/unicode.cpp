/*
 * Case mapping goes through ICU's UTF-16 strings and back, after lossy_utf8 has made the input
 * valid UTF-8; the white-space test asks ICU's property data directly.
 */
#include "rules/unicode.h"

#include "core/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace kestu::rules {

std::string unicode_lower(std::string_view text) {
  std::string valid = core::lossy_utf8(text);
  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  // The root locale keeps the result independent of the machine's settings; Turkish rules would
  // lower "I" to a dotless "ı".
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string unicode_upper(std::string_view text) {
  std::string valid = core::lossy_utf8(text);
  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  s.toUpper(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

bool is_unicode_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

}  // namespace kestu::rules
