/*
 * Keeps a duplicate-free list of blocks in insertion order, with a hash index from block to slot
 * that is built on the first indexed lookup. Without the index a removal closes the gap at once;
 * with it, the slot becomes null so that the other positions stay true, and size_ counts the live
 * blocks alone. Copying, clearing and closing the holes drop the index, because its positions
 * would no longer match blocks_.
 */
#include <unordered_map>

#include "compiler/nir/core/shader.h"

namespace brelind {

struct nir_block_set::position_index {
  std::unordered_map<const nir_block*, size_t> position;  // in `blocks_`
};

void nir_block_set::index_deleter::operator()(position_index* index) const { delete index; }

nir_block_set::nir_block_set(nir_block_set&& other) noexcept
    : blocks_(std::move(other.blocks_)), size_(std::exchange(other.size_, 0)), index_(std::move(other.index_)) {
  other.blocks_.clear();
}

nir_block_set& nir_block_set::operator=(const nir_block_set& other) {
  if (this != &other) {
    blocks_.assign(other.begin(), other.end());
    size_ = other.size_;
    index_.reset();
  }
  return *this;
}

nir_block_set& nir_block_set::operator=(nir_block_set&& other) noexcept {
  blocks_ = std::move(other.blocks_);
  other.blocks_.clear();
  size_ = std::exchange(other.size_, 0);
  index_ = std::move(other.index_);
  return *this;
}

nir_block_set::position_index& nir_block_set::index() const {
  if (!index_) {
    index_.reset(new position_index);
    index_->position.reserve(blocks_.size());
    for (size_t i = 0; i < blocks_.size(); ++i) index_->position.emplace(blocks_[i], i);
  }
  return *index_;
}

bool nir_block_set::indexed_contains(const nir_block* block) const { return index().position.contains(block); }

void nir_block_set::add(nir_block* block) {
  if (contains(block)) return;
  blocks_.push_back(block);
  ++size_;
  if (index_) index_->position.emplace(block, blocks_.size() - 1);
}

void nir_block_set::remove(const nir_block* block) {
  if (!index_) {
    size_ -= std::erase(blocks_, block);
    return;
  }
  const auto found = index_->position.find(block);
  if (found == index_->position.end()) return;
  blocks_[found->second] = nullptr;
  index_->position.erase(found);
  --size_;
  // Slots are compacted once the live blocks are few or the holes outnumber them: 41 slots with 20
  // live give 41 > 40. The next indexed lookup rebuilds the index.
  if (size_ <= linear_search_limit || blocks_.size() > 2 * size_) close_holes();
}

void nir_block_set::close_holes() {
  std::erase(blocks_, nullptr);
  index_.reset();
}

void nir_block_set::clear() {
  blocks_.clear();
  size_ = 0;
  index_.reset();
}

}  // namespace brelind
