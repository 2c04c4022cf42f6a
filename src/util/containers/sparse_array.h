// An array indexed by any 64-bit number, whose elements come into being value-initialised and never move.
// Any number of threads may look elements up and create them without a lock; guarding their contents is up to them.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace brelind {

template <typename T, size_t NodeSize = 256>
class sparse_array {
  static_assert(NodeSize >= 2 && std::has_single_bit(NodeSize));

 public:
  constexpr sparse_array() = default;
  ~sparse_array() { destroy(root_.load(std::memory_order_relaxed)); }

  // Throws std::bad_alloc.
  T& get(uint64_t index) {
    if (T* element = find(index)) [[likely]]
      return *element;
    return create(index);
  }

  // Null when the element has not come into being; never allocates.
  T* find(uint64_t index) const {
    node* at = root_.load(std::memory_order_acquire);
    if (!at || !covers(*at, index)) return nullptr;
    while (at && at->level > 0) at = child_link(*at, index).load(std::memory_order_acquire);
    return at ? &static_cast<leaf*>(at)->elements[index % NodeSize] : nullptr;
  }

 private:
  static constexpr unsigned bits_per_level = std::countr_zero(NodeSize);

  struct node {
    unsigned level;  // 0 for a leaf
  };
  using link = std::atomic<node*>;

  struct leaf : node {
    T elements[NodeSize];
  };
  struct branch : node {
    link children[NodeSize];
  };

  static bool covers(const node& root, uint64_t index) { return index >> root.level * bits_per_level < NodeSize; }

  static link& child_link(node& parent, uint64_t index) {
    return static_cast<branch&>(parent).children[(index >> parent.level * bits_per_level) % NodeSize];
  }

  // Replaces `seen` with a new node, whose first child it becomes. Returns the new node, or a racing thread's.
  template <typename Node>
  static node* install(link& where, node* seen, unsigned level) {
    auto fresh = std::make_unique<Node>();
    fresh->level = level;
    if constexpr (std::is_same_v<Node, branch>) fresh->children[0].store(seen, std::memory_order_relaxed);
    return where.compare_exchange_strong(seen, fresh.get(), std::memory_order_acq_rel) ? fresh.release() : seen;
  }

  static node* follow(link& where, unsigned level) {
    if (node* present = where.load(std::memory_order_acquire)) return present;
    return level == 0 ? install<leaf>(where, nullptr, level) : install<branch>(where, nullptr, level);
  }

  [[gnu::noinline]] T& create(uint64_t index) {
    node* at = follow(root_, 0);
    while (!covers(*at, index)) at = install<branch>(root_, at, at->level + 1);
    while (at->level > 0) at = follow(child_link(*at, index), at->level - 1);
    return static_cast<leaf*>(at)->elements[index % NodeSize];
  }

  static void destroy(node* dying) {
    if (!dying || dying->level == 0) return std::unique_ptr<leaf>(static_cast<leaf*>(dying)).reset();
    const std::unique_ptr<branch> parent(static_cast<branch*>(dying));
    for (link& child : parent->children) destroy(child.load(std::memory_order_relaxed));
  }

  link root_ = nullptr;
};

}  // namespace brelind
