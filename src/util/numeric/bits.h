// Integer helpers: masks, bit fields, alignment, saturating arithmetic, logarithms and ranges over the set bits of a
// word.
// They complete <bit>; use std::popcount, std::bit_width, std::bit_ceil and std::bit_cast directly.
#pragma once

#include <bit>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace brelind {

template <typename T>
inline constexpr unsigned bits_in = sizeof(T) * 8;

// A word with only bit `index` set.
template <std::unsigned_integral T = uint32_t>
constexpr T bit(unsigned index) {
  assert(index < bits_in<T>);
  return T(T{1} << index);
}

// The low `count` bits set; `count` may be the full width of T.
template <std::unsigned_integral T = uint32_t>
constexpr T bit_mask(unsigned count) {
  return count >= bits_in<T> ? T(~T{0}) : T((T{1} << count) - 1);
}

// `count` bits set, from bit `first` up.
template <std::unsigned_integral T = uint32_t>
constexpr T bit_range(unsigned first, unsigned count) {
  return T(bit_mask<T>(first + count) & ~bit_mask<T>(first));
}

constexpr uint64_t bit64(unsigned index) { return bit<uint64_t>(index); }
constexpr uint64_t bit_mask64(unsigned count) { return bit_mask<uint64_t>(count); }
constexpr uint64_t bit_range64(unsigned first, unsigned count) { return bit_range<uint64_t>(first, count); }

template <std::unsigned_integral T>
constexpr T extract_bits(T word, unsigned first, unsigned count) {
  return T((word >> first) & bit_mask<T>(count));
}

// Reads the low `width` bits (1 to 64) as a two's-complement number.
constexpr int64_t sign_extend(uint64_t value, unsigned width) {
  const unsigned unused = 64 - width;
  return int64_t(value << unused) >> unused;
}

// Limits of integers that are `width` bits wide (1 to 64).
constexpr uint64_t uint_max_of_width(unsigned width) { return bit_mask64(width); }
constexpr int64_t int_max_of_width(unsigned width) { return int64_t(bit_mask64(width - 1)); }
constexpr int64_t int_min_of_width(unsigned width) { return -int_max_of_width(width) - 1; }

constexpr uint32_t reverse_bits(uint32_t value) { return __builtin_bitreverse32(value); }

template <std::unsigned_integral T>
constexpr T byte_swap(T value) {
  if constexpr (sizeof(T) == 1) return value;
  if constexpr (sizeof(T) == 2) return __builtin_bswap16(value);
  if constexpr (sizeof(T) == 4) return __builtin_bswap32(value);
  if constexpr (sizeof(T) == 8) return __builtin_bswap64(value);
}

template <std::integral T>
constexpr bool is_power_of_two(T value) {
  return value > 0 && (value & (value - 1)) == 0;
}

// Both logarithms give 0 for 0.
constexpr unsigned log2_floor(uint64_t value) { return unsigned(std::bit_width(value | 1)) - 1; }
constexpr unsigned log2_ceil(uint64_t value) { return value <= 1 ? 0 : log2_floor(value - 1) + 1; }

// For non-negative values. The result has the type of the first argument, here and below.
template <std::integral T>
constexpr T div_round_up(T value, std::type_identity_t<T> divisor) {
  return T(value / divisor + (value % divisor != 0));
}

// Rounds up to a multiple of any positive number.
template <std::integral T>
constexpr T round_up(T value, std::type_identity_t<T> multiple) {
  return T(div_round_up(value, multiple) * multiple);
}

template <std::integral T>
constexpr T align_down(T value, std::type_identity_t<T> alignment) {
  assert(is_power_of_two(alignment));
  return T(value & ~(alignment - 1));
}

template <std::integral T>
constexpr T align_up(T value, std::type_identity_t<T> alignment) {
  return align_down(T(value + (alignment - 1)), alignment);
}

// A sum and a product that stop at the largest value rather than wrap, for sizes that outside input multiplies.
template <std::unsigned_integral T>
constexpr T saturating_add(T a, std::type_identity_t<T> b) {
  T sum;
  return __builtin_add_overflow(a, b, &sum) ? T(~T{0}) : sum;
}
template <std::unsigned_integral T>
constexpr T saturating_multiply(T a, std::type_identity_t<T> b) {
  T product;
  return __builtin_mul_overflow(a, b, &product) ? T(~T{0}) : product;
}

template <std::integral T>
constexpr bool is_aligned(T value, std::type_identity_t<T> alignment) {
  return align_down(value, alignment) == value;
}

inline bool is_aligned(const void* pointer, size_t alignment) {
  return is_aligned(reinterpret_cast<uintptr_t>(pointer), alignment);
}

// The extent of mipmap level `level` of an image whose level 0 measures `extent`.
constexpr unsigned minify(unsigned extent, unsigned level) {
  const unsigned shrunk = level < bits_in<unsigned> ? extent >> level : 0;
  return shrunk ? shrunk : 1;
}

// Clears the lowest set bit of a non-zero mask and returns its index.
template <std::unsigned_integral T>
constexpr unsigned pop_lowest_bit(T& mask) {
  assert(mask != 0);
  const unsigned index = unsigned(std::countr_zero(mask));
  mask &= T(mask - 1);
  return index;
}

struct bit_run {
  unsigned first;
  unsigned count;
};

// Clears the lowest run of consecutive set bits of a non-zero mask and returns it.
template <std::unsigned_integral T>
constexpr bit_run pop_lowest_run(T& mask) {
  assert(mask != 0);
  const unsigned first = unsigned(std::countr_zero(mask));
  const unsigned count = unsigned(std::countr_one(T(mask >> first)));
  mask &= T(~bit_range<T>(first, count));
  return {first, count};
}

// The indices of the set bits of a mask, lowest first: `for (unsigned unit : set_bits(enabled_units))`.
template <std::integral T>
class set_bits {
  using word = std::make_unsigned_t<T>;

 public:
  struct iterator {
    word remaining;

    constexpr unsigned operator*() const { return unsigned(std::countr_zero(remaining)); }
    constexpr iterator& operator++() {
      remaining &= word(remaining - 1);
      return *this;
    }
    constexpr bool operator==(const iterator&) const = default;
  };

  constexpr explicit set_bits(T mask) : mask_(word(mask)) {}
  constexpr iterator begin() const { return {mask_}; }
  constexpr iterator end() const { return {0}; }

 private:
  word mask_;
};

// Typed access to memory that need not be aligned for T.
template <typename T>
T load_unaligned(const void* source) {
  T value;
  __builtin_memcpy(&value, source, sizeof value);
  return value;
}

template <typename T>
void store_unaligned(void* destination, const T& value) {
  __builtin_memcpy(destination, &value, sizeof value);
}

}  // namespace brelind
