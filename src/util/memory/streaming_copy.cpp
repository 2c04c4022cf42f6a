#include "util/memory/streaming_copy.h"

#include <smmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/os/cpu_caps.h"

namespace brelind {
namespace {

constexpr size_t vector_size = sizeof(__m128i);
constexpr size_t line_vectors = 4;
constexpr size_t line_size = line_vectors * vector_size;
using cache_line = char __attribute__((ext_vector_type(line_size)));

[[gnu::target("sse4.1")]] void stream_lines(__m128i* to, const __m128i* from, size_t lines) {
  // Streaming loads are weakly ordered, and must not pass earlier writes.
  _mm_mfence();
  for (; lines > 0; --lines) {
    // A whole line is read before any store, so that its fill buffer is used up in one go.
    __m128i line[line_vectors];
    for (__m128i& vector : line) vector = _mm_stream_load_si128(from++);
    for (__m128i vector : line) _mm_store_si128(to++, vector);
  }
}

// Each line is one value, so that it takes the widest stores that the processor has: two 32-byte stores where it has
// AVX2, four 16-byte ones elsewhere.
[[gnu::always_inline]] inline void stream_store_lines(char* to, const char* from, size_t lines) {
  for (; lines > 0; --lines, to += line_size, from += line_size) {
    cache_line line;
    std::memcpy(&line, from, line_size);
    __builtin_nontemporal_store(line, reinterpret_cast<cache_line*>(to));
  }
}

[[gnu::target("avx2")]] void stream_store_lines_avx2(char* to, const char* from, size_t lines) {
  stream_store_lines(to, from, lines);
}

// The addresses from `begin` up to `end` within which rows of `row_bytes` bytes at `stride` apart lie.
struct address_range {
  uintptr_t begin, end;

  address_range(const char* first_row, ptrdiff_t stride, size_t row_bytes, size_t rows) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(first_row), last = first + ptrdiff_t(rows - 1) * stride;
    begin = std::min(first, last);
    end = std::max(first, last) + row_bytes;
  }

  bool overlaps(const address_range& other) const { return begin < other.end && other.begin < end; }
};

}  // namespace

void memcpy_streaming_store(void* destination, const void* source, size_t size) {
  auto* to = static_cast<char*>(destination);
  const auto* from = static_cast<const char*>(source);
  // A part of a line stored past the caches costs a read of the line in memory, so the ragged ends take ordinary
  // stores.
  const size_t head = std::min(size, -reinterpret_cast<uintptr_t>(to) % line_size);
  const size_t lines = (size - head) / line_size, tail = head + lines * line_size;
  std::memcpy(to, from, head);
  if (cpu_caps_get().has_avx2)
    stream_store_lines_avx2(to + head, from + head, lines);
  else
    stream_store_lines(to + head, from + head, lines);
  std::memcpy(to + tail, from + tail, size - tail);
}

void streaming_store_fence() { _mm_sfence(); }

void memcpy_streaming_load(void* destination, const void* source, size_t size) {
  auto* to = static_cast<char*>(destination);
  const auto* from = static_cast<const char*>(source);
  const size_t head = -reinterpret_cast<uintptr_t>(to) % vector_size;

  size_t done = 0;
  if (size >= head + line_size && is_aligned(from + head, vector_size) && cpu_caps_get().has_sse4_1) {
    const size_t lines = (size - head) / line_size;
    std::memcpy(to, from, head);
    stream_lines(reinterpret_cast<__m128i*>(to + head), reinterpret_cast<const __m128i*>(from + head), lines);
    done = head + lines * line_size;
  }
  std::copy(from + done, from + size, to + done);
}

void copy_image_rows(void* dst, ptrdiff_t dst_stride, const void* src, ptrdiff_t src_stride, size_t row_bytes,
                     size_t rows) {
  if (row_bytes == 0 || rows == 0) return;
  auto* to = static_cast<char*>(dst);
  const auto* from = static_cast<const char*>(src);
  // Apart, a large copy is stored past the caches, where it would leave little of itself anyway, which saves the read
  // of each line that it overwrites.
  const bool streams = row_bytes * rows >= streaming_copy_threshold &&
                       !address_range(to, dst_stride, row_bytes, rows).overlaps({from, src_stride, row_bytes, rows});
  const auto copy =
      streams ? memcpy_streaming_store : [](void* to, const void* from, size_t size) { std::memmove(to, from, size); };
  if (dst_stride == ptrdiff_t(row_bytes) && src_stride == dst_stride)
    copy(to, from, row_bytes * rows);
  else
    for (size_t y = 0; y < rows; ++y) copy(to + ptrdiff_t(y) * dst_stride, from + ptrdiff_t(y) * src_stride, row_bytes);
  // Before another thread may read them.
  if (streams) streaming_store_fence();
}

}  // namespace brelind
