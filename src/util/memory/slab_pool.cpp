/*
 * Hands out items from a child's own free list without locking, and allocates a page when none is
 * left. An item freed through a sibling goes to its owner's migrated list under the parent's lock,
 * and the owner collects that list when its own runs dry. Once a child is destroyed, its pages
 * live on until their last item is released.
 */
#include "util/memory/slab_pool.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "util/numeric/bits.h"

namespace brelind {

// The elements follow the record.
struct alignas(std::max_align_t) slab_child_pool::page {
  page* next;
  uint32_t unreleased;  // counts once the owner has gone, under the parent's lock
};

// The item follows the record.
struct alignas(std::max_align_t) slab_child_pool::element {
  element* next;
  page* home;
  std::atomic<slab_child_pool*> owner;  // null once the owner has gone
};

slab_parent_pool::slab_parent_pool(size_t item_size, uint32_t items_per_page)
    : item_size_(item_size), items_per_page_(items_per_page) {
  assert(items_per_page > 0);
}

slab_child_pool::~slab_child_pool() {
  std::lock_guard guard(parent_.mutex_);
  for (page* orphaned = pages_; orphaned; orphaned = orphaned->next) {
    // Counts every element first; releasing the unused ones below leaves the number in use. With
    // 16 per page and 3 in use, 13 releases leave 3.
    orphaned->unreleased = parent_.items_per_page_;
    for (uint32_t index = 0; index < parent_.items_per_page_; ++index)
      element_at(*orphaned, index).owner.store(nullptr, std::memory_order_relaxed);
  }
  // All pages must be counted before this starts. The list advances before each release, which may
  // free the page holding the element.
  for (element* unused : {migrated_, free_})
    while (unused) release_orphan(*std::exchange(unused, unused->next));
}

size_t slab_child_pool::element_size() const {
  // Rounding keeps the next header and its item aligned: at 16-byte alignment, a 20-byte item
  // takes 32 bytes.
  return sizeof(element) + align_up(parent_.item_size_, alignof(element));
}

slab_child_pool::element& slab_child_pool::element_at(page& home, uint32_t index) const {
  return *reinterpret_cast<element*>(reinterpret_cast<char*>(&home + 1) + index * element_size());
}

bool slab_child_pool::add_page() {
  void* memory = std::malloc(sizeof(page) + parent_.items_per_page_ * element_size());
  if (!memory) return false;
  pages_ = new (memory) page{pages_, 0};
  for (uint32_t index = 0; index < parent_.items_per_page_; ++index)
    free_ = new (&element_at(*pages_, index)) element{free_, pages_, this};
  return true;
}

void slab_child_pool::release_orphan(element& orphan) {
  // The parent's lock must be held, as siblings may release elements of one page at the same time.
  if (--orphan.home->unreleased == 0) std::free(orphan.home);
}

void* slab_child_pool::alloc() {
  if (!free_) {
    std::lock_guard guard(parent_.mutex_);
    // Takes the whole migrated list at once, so one lock can serve many allocations.
    free_ = std::exchange(migrated_, nullptr);
  }
  if (!free_ && !add_page()) return nullptr;
  // Adding 1 steps over the header to the item, which `free` undoes with index -1.
  return std::exchange(free_, free_->next) + 1;
}

void* slab_child_pool::zalloc() {
  void* item = alloc();
  return item ? std::memset(item, 0, parent_.item_size_) : nullptr;
}

void slab_child_pool::free(void* item) {
  element& freed = static_cast<element*>(item)[-1];
  // Needs no lock: only this child's destructor changes an owner equal to `this`, and it cannot
  // run during this call.
  if (freed.owner.load(std::memory_order_relaxed) == this) {
    freed.next = std::exchange(free_, &freed);
    return;
  }
  // The owner is read again, because it can be destroyed until the lock is held.
  std::lock_guard guard(parent_.mutex_);
  // An owner seen under the lock stays alive until the lock is released, because its destructor
  // needs the same lock.
  if (slab_child_pool* owner = freed.owner.load(std::memory_order_relaxed))
    freed.next = std::exchange(owner->migrated_, &freed);
  else
    release_orphan(freed);
}

}  // namespace brelind
