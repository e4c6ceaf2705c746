/*
 * Wraps libsodium's base64 codec in strings and adds the strictness it lacks. Decoding checks
 * length and alphabet first, then requires the decoder to have consumed the whole text.
 */
#include "core/base64.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace kestu::core {

namespace {

// The codecs need no sodium_init. libsodium's decoder reads every byte from 0x80 up as "/", so the alphabet
// is checked here first.
bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // The length macro counts a terminating zero: one byte needs 4 characters plus 1. The resize
  // below cuts it off.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0 || !std::ranges::all_of(text, in_alphabet)) return std::nullopt;
  // Room for the unpadded case, 3 bytes per 4 characters. "Zg==" gets 3 bytes and is cut to len,
  // 1.
  std::string out(text.size() / 4 * 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace kestu::core
