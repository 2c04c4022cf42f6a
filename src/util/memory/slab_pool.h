// Pools of fixed-size items, such as transfers. A screen has the parent pool and each context a child on it. A child
// is used by one thread at a time and takes no lock for its own items, yet may free those of any sibling, even of one
// that no longer exists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/threads/simple_mutex.h"

namespace brelind {

// Outlives its children.
class slab_parent_pool {
 public:
  slab_parent_pool(size_t item_size, uint32_t items_per_page);

 private:
  friend class slab_child_pool;

  simple_mutex mutex_;  // guards the children's migrated lists, and the orphaning of their pages
  size_t item_size_;
  uint32_t items_per_page_;
};

class slab_child_pool {
 public:
  explicit slab_child_pool(slab_parent_pool& parent) : parent_(parent) {}
  slab_child_pool(const slab_child_pool&) = delete;
  slab_child_pool& operator=(const slab_child_pool&) = delete;
  // Items still in use stay valid, and keep their page alive until they are freed through a sibling.
  ~slab_child_pool();

  // Raw memory, aligned like malloc's; null when memory runs out.
  void* alloc();
  void* zalloc();
  void free(void* item);

 private:
  struct element;
  struct page;

  size_t element_size() const;
  element& element_at(page& home, uint32_t index) const;
  bool add_page();
  static void release_orphan(element& orphan);

  slab_parent_pool& parent_;
  page* pages_ = nullptr;
  element* free_ = nullptr;
  element* migrated_ = nullptr;  // this child's items that siblings have freed
};

// A pool with a single user.
class slab_mempool : private slab_parent_pool, public slab_child_pool {
 public:
  slab_mempool(size_t item_size, uint32_t items_per_page)
      : slab_parent_pool(item_size, items_per_page), slab_child_pool(static_cast<slab_parent_pool&>(*this)) {}
};

}  // namespace brelind
