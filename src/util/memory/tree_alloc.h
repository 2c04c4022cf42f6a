// The tree allocator: every block may have a parent block, and freeing a block frees everything below it, so a whole
// compilation is discarded by freeing one root. Any block can be a parent (`ctx`); a null parent makes a root.
// Blocks are 16-byte aligned. A tree is used by one thread at a time.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/memory/out_of_memory.h"

namespace brelind {

inline constexpr size_t tree_alignment = 16;

// Untyped blocks and strings. These return null (or false) when memory runs out or a size overflows, and leave what
// was passed in as it was.

void* tree_alloc_context(const void* ctx);
void* tree_alloc_size(const void* ctx, size_t size);
void* tree_zalloc_size(const void* ctx, size_t size);
void* tree_alloc_array_size(const void* ctx, size_t element_size, size_t count);
void* tree_zalloc_array_size(const void* ctx, size_t element_size, size_t count);
void* tree_memdup(const void* ctx, const void* source, size_t size);

// A resized block may move, and keeps its parent, children and destructor. `ctx` is used only when `block` is null.
void* tree_resize(void* block, size_t size);
void* tree_realloc_size(const void* ctx, void* block, size_t size);
void* tree_realloc_array_size(const void* ctx, void* block, size_t element_size, size_t count);
void* tree_rezalloc_array_size(const void* ctx, void* block, size_t element_size, size_t old_count, size_t new_count);

// Frees the children, newest first, then runs the block's destructor, which therefore must not touch them.
void tree_free(const void* block);
void tree_free_children(const void* block);
// Moves a block, with its children, under `new_ctx`.
void tree_steal(const void* new_ctx, const void* block);
// Moves all the children of `old_ctx` under `new_ctx`.
void tree_adopt(const void* new_ctx, const void* old_ctx);
void* tree_parent(const void* block);
void tree_set_destructor(const void* block, void (*destructor)(void* block));

// A null string gives null.
char* tree_strdup(const void* ctx, const char* text);
char* tree_strdup(const void* ctx, std::string_view text);
char* tree_strndup(const void* ctx, const char* text, size_t max_length);
bool tree_strcat(char** destination, std::string_view text);
[[gnu::format(printf, 2, 3)]] char* tree_asprintf(const void* ctx, const char* format, ...);
[[gnu::format(printf, 2, 0)]] char* tree_vasprintf(const void* ctx, const char* format, va_list args);

// A null `*text` becomes a new root string.
[[gnu::format(printf, 2, 3)]] bool tree_asprintf_append(char** text, const char* format, ...);
[[gnu::format(printf, 2, 0)]] bool tree_vasprintf_append(char** text, const char* format, va_list args);
// Replace everything from `*start` on and advance `*start`, which spares repeated appends from measuring the string.
[[gnu::format(printf, 3, 4)]] bool tree_asprintf_rewrite_tail(char** text, size_t* start, const char* format, ...);
[[gnu::format(printf, 3, 0)]] bool tree_vasprintf_rewrite_tail(char** text, size_t* start, const char* format,
                                                               va_list args);

// Typed blocks. Like `new`, these throw std::bad_alloc.

struct tree_deleter {
  void operator()(const void* block) const { tree_free(block); }
};

// Owns a block, and so its whole subtree.
template <typename T>
using tree_ptr = std::unique_ptr<T, tree_deleter>;

// A scoped context: `tree_ptr<void> scratch = make_tree_context();`.
inline tree_ptr<void> make_tree_context(const void* ctx = nullptr) {
  return tree_ptr<void>(allocated_or_throw(tree_alloc_context(ctx)));
}

// Constructs a T, value-initialised when there are no arguments. Its destructor runs when the block is freed, so it
// may hold standard containers. The object is a valid parent from the start of its constructor.
template <typename T, typename... Args>
T* tree_new(const void* ctx, Args&&... args) {
  static_assert(alignof(T) <= tree_alignment);
  tree_ptr<void> block(allocated_or_throw(tree_alloc_size(ctx, sizeof(T))));
  T* object = ::new (block.get()) T(std::forward<Args>(args)...);
  if constexpr (!std::is_trivially_destructible_v<T>)
    tree_set_destructor(object, [](void* dying) { static_cast<T*>(dying)->~T(); });
  block.release();
  return object;
}

// `count` value-initialised elements; `data()` of the result is the block, even when it is empty.
template <typename T>
std::span<T> tree_new_array(const void* ctx, size_t count) {
  static_assert(std::is_trivially_destructible_v<T> && alignof(T) <= tree_alignment);
  T* elements = static_cast<T*>(allocated_or_throw(tree_alloc_array_size(ctx, sizeof(T), count)));
  std::uninitialized_value_construct_n(elements, count);
  return {elements, count};
}

// A copy of a span, vector or array.
template <typename Range, typename T = std::remove_cvref_t<decltype(*std::data(std::declval<Range&>()))>>
std::span<T> tree_copy_array(const void* ctx, const Range& source) {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= tree_alignment);
  const size_t count = std::size(source);
  return {static_cast<T*>(allocated_or_throw(tree_memdup(ctx, std::data(source), count * sizeof(T)))), count};
}

// Resizes a whole block of elements (or a null span), value-initialising the new ones.
template <typename T>
[[nodiscard]] std::span<T> tree_resize_array(const void* ctx, std::span<T> array, size_t count) {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= tree_alignment);
  T* elements = static_cast<T*>(allocated_or_throw(tree_realloc_array_size(ctx, array.data(), sizeof(T), count)));
  if (count > array.size()) std::uninitialized_value_construct(elements + array.size(), elements + count);
  return {elements, count};
}

}  // namespace brelind
