// The storage under `hash_table` and `hash_set`: open addressing with double hashing over twin-prime sizes.
// Slot order is observable, so the sizes, the probe sequence and the moments of growth are all fixed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

namespace brelind {

struct hash_table_size {
  uint32_t max_entries;
  uint32_t size;  // a prime, as is size - 2
  uint64_t size_reciprocal;
  uint64_t step_reciprocal;

  constexpr hash_table_size(uint32_t max_entries, uint32_t size)
      : max_entries(max_entries),
        size(size),
        size_reciprocal(UINT64_MAX / size + 1),
        step_reciprocal(UINT64_MAX / (size - 2) + 1) {}

  uint32_t first_slot(uint32_t hash) const { return remainder(hash, size, size_reciprocal); }
  uint32_t step(uint32_t hash) const { return 1 + remainder(hash, size - 2, step_reciprocal); }
  uint32_t next_slot(uint32_t slot, uint32_t step) const {
    return slot >= size - step ? slot - (size - step) : slot + step;
  }

 private:
  // Exact for every 32-bit value, without a division.
  static uint32_t remainder(uint32_t value, uint32_t divisor, uint64_t reciprocal) {
    return uint32_t(__uint128_t(reciprocal * value) * divisor >> 64);
  }
};

// The smallest size that holds `entries` and, when `below` is given, is larger than that size of this table. Throws
// std::bad_alloc when none does.
const hash_table_size& hash_table_size_for(size_t entries, const hash_table_size* below = nullptr);

// `Entry` is default-constructible and has a member `key`. Nothing is allocated before the first insertion.
template <typename Entry, typename Traits>
class hash_slots {
  enum class state : uint8_t { empty, live, deleted };

  struct slot : Entry {
    uint32_t hash = 0;
    state use = state::empty;
  };

 public:
  // Yields what `View::of` makes of each live entry.
  template <typename View>
  class basic_iterator {
   public:
    using reference = decltype(View::of(std::declval<Entry&>()));
    using value_type = std::remove_cvref_t<reference>;
    using pointer = std::remove_reference_t<reference>*;
    using difference_type = ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    basic_iterator() = default;
    basic_iterator(slot* at, slot* end) : at_(at), end_(end) { skip_unused(); }

    reference operator*() const { return View::of(*at_); }
    pointer operator->() const { return &**this; }
    basic_iterator& operator++() {
      ++at_;
      skip_unused();
      return *this;
    }
    basic_iterator operator++(int) { return std::exchange(*this, ++basic_iterator(*this)); }
    bool operator==(const basic_iterator& other) const { return at_ == other.at_; }

   private:
    void skip_unused() {
      while (at_ != end_ && at_->use != state::live) ++at_;
    }

    slot* at_ = nullptr;
    slot* end_ = nullptr;
  };

  constexpr hash_slots() = default;
  hash_slots(const hash_slots& other) : hash_slots() {
    if (!other.slots_) return;
    rehash(*other.shape_);
    std::copy_n(other.slots_.get(), slot_count(), slots_.get());
    entries_ = other.entries_;
    deleted_ = other.deleted_;
  }
  hash_slots(hash_slots&& other) noexcept { swap(other); }
  hash_slots& operator=(hash_slots other) noexcept {
    swap(other);
    return *this;
  }

  size_t size() const { return entries_; }
  bool empty() const { return entries_ == 0; }
  size_t slot_count() const { return shape_ ? shape_->size : 0; }

  // Keeps the slots.
  void clear() {
    if (entries_ + deleted_ == 0) return;
    for (size_t index = 0; index < slot_count(); ++index) slots_[index] = slot();
    entries_ = deleted_ = 0;
  }

  // Grows so that `count` entries fit, by one size at least once `count` reaches the limit. A table that has
  // allocated nothing counts as having the smallest size.
  void reserve(size_t count) {
    const hash_table_size& current = shape_ ? *shape_ : hash_table_size_for(0);
    if (count >= current.max_entries) rehash(hash_table_size_for(count, &current));
  }

  // Rehashes, growing or shrinking, to the smallest size that holds `count` entries and the present ones.
  void resize(size_t count) { rehash(hash_table_size_for(std::max(count, size()))); }

  template <typename Probe>
  Entry* search_pre_hashed(uint32_t hash, const Probe& probe) const {
    if (entries_ == 0) return nullptr;
    slot* found = walk(hash, [&](const slot& at) { return at.use == state::empty || matches(at, hash, probe); });
    return found && found->use == state::live ? found : nullptr;
  }

  // Leaves a marker in the slot and moves nothing, so it is safe while iterating. Null is ignored.
  void remove_entry(Entry* entry) {
    if (!entry) return;
    static_cast<slot*>(entry)->use = state::deleted;
    --entries_;
    ++deleted_;
    if constexpr (!std::is_trivially_destructible_v<Entry>) *entry = Entry();
  }

 protected:
  template <typename View>
  basic_iterator<View> iterator_at(size_t index) const {
    return {slots_.get() + index, slots_.get() + slot_count()};
  }

  // The entry that matches `probe` and true, or a fresh one, whose key the caller must set, and false.
  template <typename Probe>
  std::pair<Entry*, bool> get_entry(uint32_t hash, const Probe& probe) {
    if (entries_ + deleted_ >= max_entries()) [[unlikely]]
      rehash(entries_ >= max_entries() ? hash_table_size_for(size() + 1) : *shape_);

    // The load limit is below the slot count, so the walk always ends at a match or an empty slot.
    slot* reusable = nullptr;
    slot* found = walk(hash, [&](slot& at) {
      if (at.use == state::deleted && !reusable) reusable = &at;
      return at.use == state::empty || matches(at, hash, probe);
    });
    if (found->use == state::live) return {found, true};
    if (reusable) {
      found = reusable;
      static_cast<Entry&>(*found) = Entry();
      --deleted_;
    }
    found->hash = hash;
    found->use = state::live;
    ++entries_;
    return {found, false};
  }

 private:
  uint32_t max_entries() const { return shape_ ? shape_->max_entries : 0; }

  template <typename Probe>
  static bool matches(const slot& at, uint32_t hash, const Probe& probe) {
    return at.hash == hash && at.use == state::live && Traits::equal(probe, at.key);
  }

  // The first slot of the probe sequence that `stop` accepts; null after a full cycle.
  slot* walk(uint32_t hash, auto stop) const {
    const uint32_t first = shape_->first_slot(hash);
    if (stop(slots_[first])) return &slots_[first];
    const uint32_t step = shape_->step(hash);
    for (uint32_t index = shape_->next_slot(first, step); index != first; index = shape_->next_slot(index, step))
      if (stop(slots_[index])) return &slots_[index];
    return nullptr;
  }

  [[gnu::noinline]] void rehash(const hash_table_size& shape) {
    hash_slots fresh;
    fresh.slots_ = std::make_unique<slot[]>(shape.size);
    fresh.shape_ = &shape;
    fresh.entries_ = entries_;
    for (size_t index = 0; index < slot_count(); ++index)
      if (slot& old = slots_[index]; old.use == state::live)
        *fresh.walk(old.hash, [](const slot& at) { return at.use == state::empty; }) = std::move(old);
    swap(fresh);
  }

  void swap(hash_slots& other) noexcept {
    std::swap(slots_, other.slots_);
    std::swap(shape_, other.shape_);
    std::swap(entries_, other.entries_);
    std::swap(deleted_, other.deleted_);
  }

  std::unique_ptr<slot[]> slots_;
  const hash_table_size* shape_ = nullptr;
  uint32_t entries_ = 0;
  uint32_t deleted_ = 0;
};

}  // namespace brelind
