// A doubly linked list whose links live in its elements, so that an element can find its neighbours, leave the list
// or have another put beside it without knowing which list it is in. The list owns nothing.
//
//   struct job : list_node<> { ... };                        intrusive_list<job> jobs;
//   struct tile : list_node<by_age>, list_node<by_bin> {};   intrusive_list<tile, by_age> oldest_first;
//   for (job& each : removable(jobs)) if (each.done) list_remove(each);
#pragma once

#include <cassert>
#include <cstddef>
#include <iterator>
#include <type_traits>

#include "util/containers/range.h"

namespace brelind {

// Base class of an element; one base, with its own tag type, for each list that it can be in at the same time.
// A copy of a linked element carries stale links until it is inserted somewhere.
template <typename Tag = void>
struct list_node {
  // Both null outside a list. A list has two sentinels: the head has no `prev_link`, the tail no `next_link`.
  list_node* prev_link = nullptr;
  list_node* next_link = nullptr;
};

// The functions below deduce the tag when an element has one `list_node` base; otherwise name it:
// `list_remove<by_age>(tile)`. `list_next` and `list_prev` need any tag other than the default named.

template <typename Tag>
bool list_is_linked(const list_node<Tag>& node) {
  return node.next_link != nullptr;
}

template <typename Tag>
bool list_is_first(const list_node<Tag>& node) {
  return node.prev_link->prev_link == nullptr;
}

template <typename Tag>
bool list_is_last(const list_node<Tag>& node) {
  return node.next_link->next_link == nullptr;
}

// The neighbours of a linked element, or null at the ends. T must be a type that every element of the list has.
template <typename Tag = void, typename T>
T* list_next(T& element) {
  const list_node<Tag>& node = element;
  return list_is_last(node) ? nullptr : static_cast<T*>(node.next_link);
}

template <typename Tag = void, typename T>
T* list_prev(T& element) {
  const list_node<Tag>& node = element;
  return list_is_first(node) ? nullptr : static_cast<T*>(node.prev_link);
}

template <typename Tag>
void list_insert_after(list_node<Tag>& position, std::type_identity_t<list_node<Tag>>& node) {
  node.prev_link = &position;
  node.next_link = position.next_link;
  position.next_link->prev_link = &node;
  position.next_link = &node;
}

template <typename Tag>
void list_insert_before(list_node<Tag>& position, std::type_identity_t<list_node<Tag>>& node) {
  list_insert_after(*position.prev_link, node);
}

template <typename Tag>
void list_remove(list_node<Tag>& node) {
  assert(list_is_linked(node));
  node.prev_link->next_link = node.next_link;
  node.next_link->prev_link = node.prev_link;
  node = {};
}

template <typename Tag>
void list_replace(list_node<Tag>& old_node, std::type_identity_t<list_node<Tag>>& new_node) {
  list_insert_after(old_node, new_node);
  list_remove(old_node);
}

template <typename T, typename Tag, bool Forward>
class list_iterator {
 public:
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = std::remove_const_t<T>;
  using difference_type = ptrdiff_t;
  using pointer = T*;
  using reference = T&;

  list_iterator() = default;
  explicit list_iterator(const list_node<Tag>* node) : node_(const_cast<list_node<Tag>*>(node)) {}

  T& operator*() const { return static_cast<T&>(*node_); }
  T* operator->() const { return &**this; }
  list_iterator& operator++() { return step(Forward); }
  list_iterator& operator--() { return step(!Forward); }
  list_iterator operator++(int) { return std::exchange(*this, ++list_iterator(*this)); }
  list_iterator operator--(int) { return std::exchange(*this, --list_iterator(*this)); }
  bool operator==(const list_iterator&) const = default;

 private:
  list_iterator& step(bool forward) {
    node_ = forward ? node_->next_link : node_->prev_link;
    return *this;
  }

  list_node<Tag>* node_ = nullptr;
};

// T may be incomplete where the list is declared. Like a span, a const list still yields mutable elements.
// The list points into itself: it must be constructed, never zero-filled or copied bytewise.
template <typename T, typename Tag = void>
class intrusive_list {
  using node = list_node<Tag>;

 public:
  using iterator = list_iterator<T, Tag, true>;
  using reverse_iterator = list_iterator<T, Tag, false>;

  constexpr intrusive_list() { clear(); }
  intrusive_list(intrusive_list&& other) noexcept : intrusive_list() { splice_back(other); }
  intrusive_list& operator=(intrusive_list&& other) noexcept {
    if (this != &other) {
      clear();
      splice_back(other);
    }
    return *this;
  }

  iterator begin() const { return iterator(head_.next_link); }
  iterator end() const { return iterator(&tail_); }
  iterator_range<reverse_iterator> reversed() const {
    return {reverse_iterator(tail_.prev_link), reverse_iterator(&head_)};
  }
  // The elements from `start` to the back, and from `start` to the front.
  iterator_range<iterator> from(const node& start) const { return {iterator(&start), end()}; }
  iterator_range<reverse_iterator> reversed_from(const node& start) const {
    return {reverse_iterator(&start), reverse_iterator(&head_)};
  }

  bool empty() const { return head_.next_link == &tail_; }
  bool is_singular() const { return !empty() && head_.next_link == tail_.prev_link; }
  // Walks the list.
  size_t size() const { return size_t(std::distance(begin(), end())); }

  // Null when the list is empty.
  T* first() const { return empty() ? nullptr : static_cast<T*>(head_.next_link); }
  T* last() const { return empty() ? nullptr : static_cast<T*>(tail_.prev_link); }

  void push_front(T& element) { list_insert_after(head_, element); }
  void push_back(T& element) { list_insert_before(tail_, element); }
  // Null when the list is empty.
  T* pop_front() { return unlinked(first()); }
  T* pop_back() { return unlinked(last()); }

  // Forgets the elements without touching them.
  constexpr void clear() {
    head_.next_link = &tail_;
    tail_.prev_link = &head_;
  }

  // Take all the elements of `other`.
  void splice_front(intrusive_list& other) { other.move_after(head_); }
  void splice_back(intrusive_list& other) { other.move_after(*tail_.prev_link); }

  // Put all the elements beside `position`, an element of another list.
  void move_before(node& position) { move_after(*position.prev_link); }
  void move_after(node& position) {
    if (!empty()) transfer(*head_.next_link, *tail_.prev_link, position);
  }

  // Moves `start` and everything behind it to the back of `destination`.
  void split_into(node& start, intrusive_list& destination) {
    transfer(start, *tail_.prev_link, *destination.tail_.prev_link);
  }

  // A stable merge sort; `less` takes two elements.
  template <typename Less>
  void sort(Less less) {
    if (empty() || is_singular()) return;
    intrusive_list upper;
    split_into(*std::next(begin(), ptrdiff_t(size() / 2)), upper);
    sort(less);
    upper.sort(less);
    for (T& element : *this)
      while (!upper.empty() && less(*upper.first(), element)) list_insert_before<Tag>(element, *upper.pop_front());
    splice_back(upper);
  }

 private:
  static T* unlinked(T* element) {
    if (element) list_remove<Tag>(*element);
    return element;
  }

  static void transfer(node& first, node& last, node& after) {
    first.prev_link->next_link = last.next_link;
    last.next_link->prev_link = first.prev_link;
    first.prev_link = &after;
    last.next_link = after.next_link;
    after.next_link->prev_link = &last;
    after.next_link = &first;
  }

  node head_;
  node tail_;
};

}  // namespace brelind
