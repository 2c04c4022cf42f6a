// What the lanes of a value in generated code hold, how wide they are and how many there are.
// A type of length 1 is a scalar. `jit_f32.lanes(8)` is the type of eight floats.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

namespace brelind {

struct brelvm_vec_type {
  bool floating : 1 = false;
  bool fixed : 1 = false;  // the binary point is at half the width
  bool sign : 1 = false;
  bool norm : 1 = false;  // values lie in [0, 1] or [-1, 1]; the largest integer stands for 1.0
  bool signed_zero_preserve : 1 = false;
  bool nan_preserve : 1 = false;
  bool pointer : 1 = false;
  uint16_t width = 0;  // 1 for conditions; 0 for void, aggregates and tokens
  uint16_t length = 1;

  constexpr bool operator==(const brelvm_vec_type&) const = default;

  constexpr brelvm_vec_type lanes(unsigned count) const {
    brelvm_vec_type result = *this;
    result.length = count;
    return result;
  }
  constexpr brelvm_vec_type with_width(unsigned bits) const {
    brelvm_vec_type result = *this;
    result.width = bits;
    return result;
  }
  constexpr brelvm_vec_type to_scalar() const { return lanes(1); }
  constexpr brelvm_vec_type to_uint() const { return {.width = width, .length = length}; }
  constexpr brelvm_vec_type to_sint() const { return {.sign = true, .width = width, .length = length}; }
  constexpr brelvm_vec_type to_float() const {
    return {.floating = true, .sign = true, .width = width, .length = length};
  }
  // The same register seen as lanes of twice, or half, the width.
  constexpr brelvm_vec_type to_wide() const { return with_width(width * 2).lanes(length / 2); }
  constexpr brelvm_vec_type to_narrow() const { return with_width(width / 2).lanes(length * 2); }

  constexpr unsigned bits() const { return width * length; }
  constexpr bool is_bool() const { return width == 1; }
  constexpr bool is_norm_integer() const { return norm && !floating && !fixed; }

  constexpr unsigned mantissa_bits() const {
    if (!floating) return width - sign;
    return width == 16 ? 10 : width == 32 ? 23 : 52;
  }
  // The integer that stands for 1.0 is 2^unit_shift(), less one for normalised integers.
  constexpr unsigned unit_shift() const { return fixed ? width / 2 : is_norm_integer() ? width - sign : 0; }
  constexpr double scale() const { return power_of_two(unit_shift()) - is_norm_integer(); }

  // The range of the real numbers that a lane can stand for.
  constexpr double max() const {
    if (norm) return 1;
    if (!floating) return power_of_two(width - unit_shift() - sign) - 1;
    return width == 16 ? 65504.0 : width == 32 ? std::numeric_limits<float>::max() : std::numeric_limits<double>::max();
  }
  constexpr double min() const { return !sign ? 0 : norm || floating ? -max() : -max() - 1; }

 private:
  static constexpr double power_of_two(unsigned n) { return n ? 2.0 * double(uint64_t{1} << (n - 1)) : 1.0; }
};

constexpr brelvm_vec_type jit_uint(unsigned bits) { return brelvm_vec_type{}.with_width(bits); }
constexpr brelvm_vec_type jit_sint(unsigned bits) { return jit_uint(bits).to_sint(); }
constexpr brelvm_vec_type jit_float(unsigned bits) { return jit_uint(bits).to_float(); }
constexpr brelvm_vec_type jit_unorm(unsigned bits) { return brelvm_vec_type{.norm = true}.with_width(bits); }
constexpr brelvm_vec_type jit_snorm(unsigned bits) {
  return brelvm_vec_type{.sign = true, .norm = true}.with_width(bits);
}

inline constexpr brelvm_vec_type jit_void{}, jit_bool = jit_uint(1), jit_pointer{.pointer = true, .width = 64};
inline constexpr brelvm_vec_type jit_u8 = jit_uint(8), jit_u16 = jit_uint(16), jit_u32 = jit_uint(32),
                                 jit_u64 = jit_uint(64);
inline constexpr brelvm_vec_type jit_i8 = jit_sint(8), jit_i16 = jit_sint(16), jit_i32 = jit_sint(32),
                                 jit_i64 = jit_sint(64);
inline constexpr brelvm_vec_type jit_f16 = jit_float(16), jit_f32 = jit_float(32), jit_f64 = jit_float(64);

// The type in which generated code holds a host type. An array is a vector, and a host bool is a byte.
template <typename T>
constexpr brelvm_vec_type jit_type_of() {
  if constexpr (std::is_void_v<T>)
    return jit_void;
  else if constexpr (std::is_pointer_v<T> || std::is_reference_v<T>)
    return jit_pointer;
  else if constexpr (std::is_array_v<T>)
    return jit_type_of<std::remove_all_extents_t<T>>().lanes(sizeof(T) / sizeof(std::remove_all_extents_t<T>));
  else if constexpr (std::is_enum_v<T>)
    return jit_type_of<std::underlying_type_t<T>>();
  else if constexpr (std::is_floating_point_v<T>)
    return jit_float(sizeof(T) * 8);
  else {
    static_assert(std::is_integral_v<T>, "records are reached through a jit_ptr");
    return std::is_signed_v<T> ? jit_sint(sizeof(T) * 8) : jit_uint(sizeof(T) * 8);
  }
}

}  // namespace brelind
