// Small non-cryptographic hashes whose values the program keeps or compares.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestu::core {

// 64-bit FNV-1a of the bytes. Pure; any thread.
std::uint64_t fnv1a_64(std::string_view bytes);

}  // namespace kestu::core
