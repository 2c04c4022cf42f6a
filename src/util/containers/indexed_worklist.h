// The worklist of a data-flow pass: a double-ended queue in which an item is present at most once.
// Items have a member `index`, unique and below the size that the list was made with.
#pragma once

#include <cassert>
#include <cstddef>
#include <vector>

#include "util/containers/bitset.h"

namespace brelind {

template <typename T>
class indexed_worklist {
 public:
  explicit indexed_worklist(size_t size) : items_(size), present_(size) {}

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // Both leave an item that is present where it is.
  void push_head(T& item) {
    if (!admit(item)) return;
    start_ = wrap(start_ + items_.size() - 1);
    items_[start_] = &item;
  }
  void push_tail(T& item) {
    if (admit(item)) items_[wrap(start_ + count_ - 1)] = &item;
  }

  T& pop_head() {
    assert(!empty());
    T& item = *items_[start_];
    start_ = wrap(start_ + 1);
    --count_;
    present_.reset(item.index);
    return item;
  }

 private:
  size_t wrap(size_t position) const { return position < items_.size() ? position : position - items_.size(); }

  bool admit(const T& item) {
    assert(item.index < items_.size());
    if (present_.test(item.index)) return false;
    present_.set(item.index);
    ++count_;
    return true;
  }

  std::vector<T*> items_;
  dynamic_bitset present_;
  size_t start_ = 0;
  size_t count_ = 0;
};

}  // namespace brelind
