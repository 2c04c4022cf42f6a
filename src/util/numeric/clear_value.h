// Restates a buffer clear pattern as a 32-bit one, which is all that a hardware fill accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "util/numeric/bits.h"

namespace brelind {

// None when the pattern does not repeat every four bytes, and when it has four bytes and so needs no restating.
inline std::optional<uint32_t> clear_value_to_dword(std::span<const uint8_t> value) {
  if (value.size() == sizeof(uint8_t)) return value[0] * 0x01010101u;
  if (value.size() == sizeof(uint16_t)) return load_unaligned<uint16_t>(value.data()) * 0x00010001u;
  if (value.size() <= sizeof(uint32_t) || value.size() % sizeof(uint32_t) != 0) return std::nullopt;
  for (size_t i = sizeof(uint32_t); i < value.size(); ++i)
    if (value[i] != value[i % sizeof(uint32_t)]) return std::nullopt;
  return load_unaligned<uint32_t>(value.data());
}

}  // namespace brelind
