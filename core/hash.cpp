/*
 * Computes FNV-1a byte by byte, letting the 64-bit product wrap.
 */
#include "core/hash.h"

namespace kestu::core {

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // Without the cast a negative char would sign-extend and flip the upper 56 bits too.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace kestu::core
