// Small adaptors for range-`for`: an iterator pair as a range, and iteration that survives removal.
#pragma once

#include <utility>

namespace brelind {

template <typename Iterator, typename Sentinel = Iterator>
struct iterator_range {
  Iterator first;
  Sentinel last;

  constexpr Iterator begin() const { return first; }
  constexpr Sentinel end() const { return last; }
  constexpr bool empty() const { return first == last; }
};

// Steps past an element before the loop body sees it.
template <typename Iterator, typename Sentinel>
class lookahead_iterator {
 public:
  constexpr lookahead_iterator(Iterator first, Sentinel last) : current_(first), next_(first), last_(last) { ++*this; }

  constexpr decltype(auto) operator*() const { return *current_; }
  constexpr lookahead_iterator& operator++() {
    current_ = next_;
    if (next_ != last_) ++next_;
    return *this;
  }
  constexpr bool operator==(const Sentinel& last) const { return current_ == last; }

 private:
  Iterator current_;
  Iterator next_;
  Sentinel last_;
};

// Lets the loop body unlink, free or move the current element of a linked range, but not its successor. Elements
// inserted right after the current one are not visited. The iterators must not point into a temporary range.
template <typename Range>
constexpr auto removable(Range&& range) {
  using sentinel = decltype(range.end());
  using iterator = lookahead_iterator<decltype(range.begin()), sentinel>;
  return iterator_range<iterator, sentinel>{iterator(range.begin(), range.end()), range.end()};
}

}  // namespace brelind
