/*
 * Replaces the global operators new and delete so that a test can learn the largest size requested
 * and make chosen allocations fail. The forms of new all end in one function that records the
 * size, decides on failure from two settings of the calling thread, and only then asks the C
 * allocator; the throwing forms turn its null into std::bad_alloc. The scoped classes change those
 * settings and put the earlier ones back. The largest size, by contrast, is shared by all threads.
 */
#include "support/allocation/allocation_watch.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace brelind {
namespace {

std::atomic<size_t> largest_allocation = 0;
constexpr size_t unlimited = SIZE_MAX;
// Counts down to 0, where every further allocation on this thread fails; `unlimited` means that
// nothing is counted.
thread_local size_t allocations_before_failure = unlimited;
constexpr size_t no_size = 0;  // no size fails
thread_local size_t failing_size = no_size;

// Null when the allocation is to fail.
[[maybe_unused]] void* watched_allocation_or_null(size_t size, size_t alignment) {
  size_t largest = largest_allocation.load(std::memory_order_relaxed);
  // A failed exchange reloads `largest`, so the loop ends once this size is stored or another
  // thread has stored one at least as big. This comes before the decision to fail, so a refused
  // size is recorded too.
  while (size > largest && !largest_allocation.compare_exchange_weak(largest, size, std::memory_order_relaxed))
    continue;
  const bool fails = allocations_before_failure == 0 || (failing_size != no_size && size == failing_size);
  // With 2 allowed, two allocations take the count to 0 and the third fails, as do those after it.
  // One refused for its size does not use up the allowance.
  if (!fails && allocations_before_failure != unlimited) --allocations_before_failure;
  if (fails) return nullptr;
  // At least one byte is requested, since malloc(0) may return null, which would read as a
  // failure. Below, 100 bytes aligned to 64 become (100 + 63) / 64 * 64 = 128.
  if (alignment <= alignof(std::max_align_t)) return std::malloc(std::max<size_t>(size, 1));
  // aligned_alloc wants a whole number of alignments.
  return std::aligned_alloc(alignment, (std::max<size_t>(size, 1) + alignment - 1) / alignment * alignment);
}

[[maybe_unused]] void* watched_allocation(size_t size, size_t alignment = alignof(std::max_align_t)) {
  if (void* memory = watched_allocation_or_null(size, alignment)) return memory;
  throw std::bad_alloc();
}

}  // namespace

// Reading and resetting are one step, so a size recorded meanwhile by another thread counts
// towards this call or the next.
size_t take_largest_allocation() { return largest_allocation.exchange(0, std::memory_order_relaxed); }

// An inner scope replaces the outer count, which later resumes where it stood. The count is per
// thread, so a scope must end on the thread that began it, in reverse order of nesting.
scoped_failing_allocations::scoped_failing_allocations(size_t allowed)
    : outer_(std::exchange(allocations_before_failure, allowed)) {}

scoped_failing_allocations::~scoped_failing_allocations() { allocations_before_failure = outer_; }

// A size of 0 equals `no_size`, so it makes nothing fail.
scoped_failing_allocations_of_size::scoped_failing_allocations_of_size(size_t bytes)
    : outer_(std::exchange(failing_size, bytes)) {}

scoped_failing_allocations_of_size::~scoped_failing_allocations_of_size() { failing_size = outer_; }

}  // namespace brelind

#if !__has_feature(thread_sanitizer)
// Every form is defined here, as the address sanitiser's run time defines them all itself, and a block must go back to
// the allocator that it came from. The aligned ones are watched too: LLVM's hash tables take their memory through the
// aligned form that returns null.
void* operator new(size_t size) { return brelind::watched_allocation(size); }
void* operator new[](size_t size) { return brelind::watched_allocation(size); }
// Calls the form that returns null, as an exception leaving a noexcept function would end the
// program.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return brelind::watched_allocation_or_null(size, alignof(std::max_align_t));
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// free takes blocks from both malloc and aligned_alloc, so every form of delete can ignore size
// and alignment.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

void* operator new(size_t size, std::align_val_t alignment) {
  return brelind::watched_allocation(size, size_t(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return brelind::watched_allocation(size, size_t(alignment));
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return brelind::watched_allocation_or_null(size, size_t(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return brelind::watched_allocation_or_null(size, size_t(alignment));
}
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
#endif
