// The memory of a scene: handed out front to back and given up all at once. Its blocks are kept for the next scene.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "util/numeric/bits.h"

namespace brelind {

class lp_arena {
 public:
  static constexpr size_t block_size = 64 * 1024, alignment = 16;

  // At most a block. The memory is not initialised.
  void* allocate(size_t size) {
    size = align_up(size, alignment);
    if (size > size_t(end_ - next_)) [[unlikely]]
      start_block();
    return std::exchange(next_, next_ + size);
  }

  template <typename T>
  std::span<T> allocate_array(size_t count) {
    return {static_cast<T*>(allocate(count * sizeof(T))), count};
  }

  template <typename T>
  T* store(const T& value) {
    return new (allocate(sizeof(T))) T(value);
  }

  size_t size() const { return blocks_in_use_ * block_size; }

  void reset() {
#ifndef NDEBUG
    // Whatever still refers to the scene reads a pattern, not values that happened to stay.
    constexpr int stale_byte = 0xa5;
    for (size_t i = 0; i < blocks_in_use_; ++i) std::memset(blocks_[i]->bytes, stale_byte, block_size);
#endif
    blocks_.resize(std::min(blocks_.size(), blocks_kept));
    blocks_in_use_ = 0;
    next_ = end_ = nullptr;
  }

 private:
  static constexpr size_t blocks_kept = 64;

  // Generated code may read a whole vector that begins in the last record.
  struct alignas(64) block {
    std::byte bytes[block_size], slack[64];
  };

  [[gnu::noinline]] void start_block() {
    if (blocks_in_use_ == blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<block>());
    next_ = blocks_[blocks_in_use_++]->bytes;
    end_ = next_ + block_size;
  }

  std::byte *next_ = nullptr, *end_ = nullptr;
  size_t blocks_in_use_ = 0;
  std::vector<std::unique_ptr<block>> blocks_;
};

}  // namespace brelind
