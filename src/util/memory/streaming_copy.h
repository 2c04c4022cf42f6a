// A memcpy for reading write-combined memory, where ordinary loads are uncached and very slow.
#pragma once

#include <cstddef>

namespace brelind {

void memcpy_streaming_load(void* destination, const void* source, size_t size);

// A memcpy whose whole cache lines of the destination are stored past the caches, for memory that nothing reads again
// soon: they cost no read for ownership and evict nothing. Such stores are weakly ordered: before another thread may
// read the destination, the thread that copied must call streaming_store_fence().
void memcpy_streaming_store(void* destination, const void* source, size_t size);
void streaming_store_fence();

// A copy of at least this many bytes would leave little of itself in the caches, and is faster stored past them.
inline constexpr size_t streaming_copy_threshold = size_t{16} << 20;

}  // namespace brelind
