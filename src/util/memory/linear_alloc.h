// A bump allocator for many small objects that die together. A context is a tree block, and everything it has handed
// out goes when that block is freed; no destructor runs. A context is used by one thread at a time.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <span>
#include <string_view>

#include "util/memory/tree_alloc.h"
#include "util/numeric/bits.h"

namespace brelind {

inline constexpr size_t linear_alignment = 8;
inline constexpr uint32_t linear_default_buffer_size = 2048;

// The first buffer follows the record in the same tree block.
struct linear_context {
  char* next;
  uint32_t available;  // bytes left in the current buffer, a multiple of `linear_alignment`
  uint32_t buffer_size;
};

// The untyped and string functions return null (or false) when memory runs out or a size exceeds 32 bits.

// `parent` must not be null. The buffer size is rounded up to a multiple of the default.
linear_context* linear_context_create(const void* parent, uint32_t min_buffer_size = linear_default_buffer_size);
inline void* linear_context_parent(const linear_context* ctx) { return tree_parent(ctx); }

void* linear_alloc_in_new_buffer(linear_context* ctx, size_t size);

inline void* linear_alloc(linear_context* ctx, size_t size) {
  if (size > ctx->available) [[unlikely]]
    return linear_alloc_in_new_buffer(ctx, size);
  const uint32_t padded = align_up(uint32_t(size), linear_alignment);
  ctx->available -= padded;
  return std::exchange(ctx->next, ctx->next + padded);
}

void* linear_zalloc(linear_context* ctx, size_t size);
void* linear_alloc_array(linear_context* ctx, size_t element_size, size_t count);
void* linear_zalloc_array(linear_context* ctx, size_t element_size, size_t count);

// As their `tree_` counterparts, except that a longer string is always a new copy and the old one stays valid.
char* linear_strdup(linear_context* ctx, const char* text);
char* linear_strdup(linear_context* ctx, std::string_view text);
bool linear_strcat(linear_context* ctx, char** destination, std::string_view text);
[[gnu::format(printf, 2, 3)]] char* linear_asprintf(linear_context* ctx, const char* format, ...);
[[gnu::format(printf, 3, 4)]] bool linear_asprintf_append(linear_context* ctx, char** text, const char* format, ...);
[[gnu::format(printf, 4, 0)]] bool linear_vasprintf_rewrite_tail(linear_context* ctx, char** text, size_t* start,
                                                                 const char* format, va_list args);

// Like `new`, the typed forms throw std::bad_alloc.

template <typename T, typename... Args>
T* linear_new(linear_context* ctx, Args&&... args) {
  static_assert(std::is_trivially_destructible_v<T> && alignof(T) <= linear_alignment);
  return ::new (allocated_or_throw(linear_alloc(ctx, sizeof(T)))) T(std::forward<Args>(args)...);
}

// `count` value-initialised elements.
template <typename T>
std::span<T> linear_new_array(linear_context* ctx, size_t count) {
  static_assert(std::is_trivially_destructible_v<T> && alignof(T) <= linear_alignment);
  T* elements = static_cast<T*>(allocated_or_throw(linear_alloc_array(ctx, sizeof(T), count)));
  std::uninitialized_value_construct_n(elements, count);
  return {elements, count};
}

}  // namespace brelind
