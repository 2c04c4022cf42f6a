// A vector whose storage is a child of a tree-allocator block. It has no destructor, so it can be a member of records
// that never run one (linear and collected objects). Wherever a destructor does run, prefer std::vector.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <span>
#include <type_traits>

#include "util/memory/tree_alloc.h"

namespace brelind {

// Copies share the storage. Growth throws std::bad_alloc.
template <typename T>
class growable_array {
 public:
  // Without an owner the storage is a root block, which must be given back with `release`.
  constexpr growable_array() = default;
  constexpr explicit growable_array(const void* owner) : owner_(owner) {}

  T* data() const { return data_; }
  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T& operator[](size_t index) const {
    assert(index < size_);
    return data_[index];
  }
  T& front() const { return (*this)[0]; }
  T& back() const { return (*this)[size_ - 1]; }

  T& push_back(T value) {
    reserve(size_ + 1);
    return *::new (data_ + size_++) T(value);
  }
  T pop_back() {
    assert(!empty());
    return data_[--size_];
  }
  // `values` must not lie in this array.
  void append(std::span<const T> values) {
    reserve(size_ + values.size());
    std::uninitialized_copy(values.begin(), values.end(), end());
    size_ += values.size();
  }
  // Fills the gap with the last element.
  void erase_unordered(size_t index) {
    (*this)[index] = back();
    --size_;
  }

  // New elements are value-initialised.
  void resize(size_t size) {
    reserve(size);
    if (size > size_) std::uninitialized_value_construct(end(), data_ + size);
    size_ = size;
  }
  void reserve(size_t capacity) {
    if (capacity > capacity_) grow(capacity);
  }
  void clear() { size_ = 0; }
  void release() {
    tree_free(data_);
    *this = growable_array(owner_);
  }

  // Moves the storage, present and future, under another block.
  void set_owner(const void* owner) {
    owner_ = owner;
    tree_steal(owner, data_);
  }

 private:
  static constexpr size_t min_bytes = 64;

  void grow(size_t needed) {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= tree_alignment);
    const size_t capacity = std::max({capacity_ * 2, needed, min_bytes / sizeof(T)});
    data_ = static_cast<T*>(allocated_or_throw(tree_realloc_array_size(owner_, data_, sizeof(T), capacity)));
    capacity_ = capacity;
  }

  const void* owner_ = nullptr;
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace brelind
