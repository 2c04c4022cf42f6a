// Copies past the caches: a memcpy for reading write-combined memory, where ordinary loads are uncached and very slow,
// one for storing memory that nothing reads again soon, and a row copy of images that stores large ones so.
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

// Copies `rows` rows of `row_bytes` bytes whose starts lie `dst_stride` and `src_stride` apart (either may be negative)
// as memmove would copy them row by row, so the two images may overlap; in one piece when neither side has gaps. A
// copy of at least streaming_copy_threshold bytes whose two sides lie apart is stored past the caches, and fenced
// before it returns.
void copy_image_rows(void* dst, ptrdiff_t dst_stride, const void* src, ptrdiff_t src_stride, size_t row_bytes,
                     size_t rows);

}  // namespace brelind
