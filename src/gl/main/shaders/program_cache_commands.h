// The hash of a key of the cache of generated programs, whose record is in gl/records/shaders/program_cache.h.
#pragma once

#include "gl/records/shaders/program_cache.h"

namespace brelind {

// The key is hashed by whole 32-bit words; trailing bytes only take part in the comparison.
uint32_t program_cache_hash(std::span<const std::byte> key);

}  // namespace brelind
