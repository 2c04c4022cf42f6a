// A growable first-in first-out queue in one power-of-two buffer: cheaper than std::deque, and allocates nothing
// while it has never been used.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <utility>
#include <vector>

namespace brelind {

template <typename T>
class ring_vector {
 public:
  size_t size() const { return head_ - tail_; }
  bool empty() const { return head_ == tail_; }

  void add(T value) {
    if (size() == slots_.size()) grow();
    slot(head_++) = std::move(value);
  }

  // Takes out the oldest element.
  T remove() {
    assert(!empty());
    return std::move(slot(tail_++));
  }

 private:
  static constexpr size_t first_capacity = 8;

  T& slot(size_t counter) { return slots_[counter & (slots_.size() - 1)]; }

  void grow() {
    std::vector<T> larger(std::max(slots_.size() * 2, first_capacity));
    for (size_t counter = tail_; counter != head_; ++counter)
      larger[counter & (larger.size() - 1)] = std::move(slot(counter));
    slots_ = std::move(larger);
  }

  std::vector<T> slots_;
  // The counts of elements ever added and removed.
  size_t head_ = 0;
  size_t tail_ = 0;
};

}  // namespace brelind
