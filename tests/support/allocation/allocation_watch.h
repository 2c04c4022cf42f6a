// Watches the allocations of a test program, and makes them fail on demand, for tests of what the library does with
// sizes that it has read and with memory that runs out. A program gets the watch by using anything declared here.
// The thread sanitiser's run time defines the allocation functions itself, so under it nothing is watched.
#pragma once

#include <cstddef>

namespace brelind {

inline constexpr bool allocations_are_watched = !__has_feature(thread_sanitizer);

// The size of the largest single allocation since the last call, on any thread.
size_t take_largest_allocation();

// While one exists, every allocation that its thread makes with operator new, but for the first `allowed`, throws
// std::bad_alloc.
class scoped_failing_allocations {
 public:
  explicit scoped_failing_allocations(size_t allowed = 0);
  ~scoped_failing_allocations();
  scoped_failing_allocations(const scoped_failing_allocations&) = delete;
  scoped_failing_allocations& operator=(const scoped_failing_allocations&) = delete;

 private:
  size_t outer_;
};

// While one exists, every allocation of exactly `bytes` that its thread makes with operator new fails: the throwing
// forms throw std::bad_alloc, the others return null. Other sizes are untouched.
class scoped_failing_allocations_of_size {
 public:
  explicit scoped_failing_allocations_of_size(size_t bytes);
  ~scoped_failing_allocations_of_size();
  scoped_failing_allocations_of_size(const scoped_failing_allocations_of_size&) = delete;
  scoped_failing_allocations_of_size& operator=(const scoped_failing_allocations_of_size&) = delete;

 private:
  size_t outer_;
};

}  // namespace brelind
