#include "util/hash/hash.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace brelind {

uint32_t hash_data(const void* data, size_t size, uint32_t seed) { return XXH32(data, size, seed); }

uint64_t hash_data64(const void* data, size_t size, uint64_t seed) { return XXH64(data, size, seed); }

// Flattened, the constant length folds the hash down to a few multiplications.
[[gnu::flatten]] uint32_t hash_u32(uint32_t value, uint32_t seed) { return XXH32(&value, sizeof value, seed); }

}  // namespace brelind
