#include "support/allocation/allocation_watch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>

namespace brelind {
namespace {

std::atomic<size_t> largest_allocation = 0;
thread_local bool allocations_fail = false;

[[maybe_unused]] void* watched_allocation(size_t size) {
  size_t largest = largest_allocation.load(std::memory_order_relaxed);
  while (size > largest && !largest_allocation.compare_exchange_weak(largest, size, std::memory_order_relaxed))
    continue;
  if (void* memory = allocations_fail ? nullptr : std::malloc(std::max<size_t>(size, 1))) return memory;
  throw std::bad_alloc();
}

}  // namespace

size_t take_largest_allocation() { return largest_allocation.exchange(0, std::memory_order_relaxed); }

scoped_failing_allocations::scoped_failing_allocations() : outer_(std::exchange(allocations_fail, true)) {}

scoped_failing_allocations::~scoped_failing_allocations() { allocations_fail = outer_; }

}  // namespace brelind

#if !__has_feature(thread_sanitizer)
// The array forms and the sized and nothrow ones of the standard library come here too.
void* operator new(size_t size) { return brelind::watched_allocation(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
#endif
