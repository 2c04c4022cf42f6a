#include "support/allocation/allocation_watch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace brelind {
namespace {

std::atomic<size_t> largest_allocation = 0;
constexpr size_t unlimited = SIZE_MAX;
thread_local size_t allocations_before_failure = unlimited;

[[maybe_unused]] void* watched_allocation(size_t size) {
  size_t largest = largest_allocation.load(std::memory_order_relaxed);
  while (size > largest && !largest_allocation.compare_exchange_weak(largest, size, std::memory_order_relaxed))
    continue;
  const bool fails = allocations_before_failure == 0;
  if (!fails && allocations_before_failure != unlimited) --allocations_before_failure;
  if (void* memory = fails ? nullptr : std::malloc(std::max<size_t>(size, 1))) return memory;
  throw std::bad_alloc();
}

}  // namespace

size_t take_largest_allocation() { return largest_allocation.exchange(0, std::memory_order_relaxed); }

scoped_failing_allocations::scoped_failing_allocations(size_t allowed)
    : outer_(std::exchange(allocations_before_failure, allowed)) {}

scoped_failing_allocations::~scoped_failing_allocations() { allocations_before_failure = outer_; }

}  // namespace brelind

#if !__has_feature(thread_sanitizer)
// Every unaligned form is defined here, as the address sanitiser's run time defines them all itself, and a block must
// go back to the allocator that it came from.
void* operator new(size_t size) { return brelind::watched_allocation(size); }
void* operator new[](size_t size) { return brelind::watched_allocation(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return brelind::watched_allocation(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#endif
