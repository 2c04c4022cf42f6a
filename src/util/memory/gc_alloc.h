// The allocator of NIR instructions: small objects come from slabs, can be freed one by one, and can be collected by
// a mark-and-sweep pass. A context is a tree block that owns all its objects; no destructor runs, and an object is
// not a tree parent. A context is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/memory/tree_alloc.h"

namespace brelind {

struct gc_context;

// These return null when memory runs out. `alignment` is a power of two up to `tree_alignment`.
gc_context* gc_context_create(const void* parent);
void* gc_alloc_size(gc_context* ctx, size_t size, size_t alignment);
void* gc_zalloc_size(gc_context* ctx, size_t size, size_t alignment);

// Null is ignored.
void gc_free(const void* object);
gc_context* gc_get_context(const void* object);

// How many times a slab has joined a list of slabs with free cells, which bounds the work of allocating and freeing.
uint64_t gc_slab_moves(const gc_context* ctx);

// A collection frees, at its end, every object that was neither marked nor allocated since its start.
void gc_sweep_start(gc_context* ctx);
void gc_mark_live(gc_context* ctx, const void* object);
void gc_sweep_end(gc_context* ctx);

// Like `new`, the typed forms throw std::bad_alloc.

template <typename T, typename... Args>
T* gc_new(gc_context* ctx, Args&&... args) {
  static_assert(std::is_trivially_destructible_v<T> && alignof(T) <= tree_alignment);
  return ::new (allocated_or_throw(gc_alloc_size(ctx, sizeof(T), alignof(T)))) T(std::forward<Args>(args)...);
}

// `count` value-initialised elements; `data()` of the result is the object to mark or free.
template <typename T>
std::span<T> gc_new_array(gc_context* ctx, uint32_t count) {
  static_assert(std::is_trivially_destructible_v<T> && alignof(T) <= tree_alignment);
  T* elements = static_cast<T*>(allocated_or_throw(gc_alloc_size(ctx, sizeof(T) * count, alignof(T))));
  std::uninitialized_value_construct_n(elements, count);
  return {elements, count};
}

}  // namespace brelind
