// The value of one state query before it is converted to the type that the caller asked for. A row of the query
// table fills one; the typed getters convert it by the rules of the GL specification for its kind.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <type_traits>

#include "gl/records/state/matrix.h"
#include "khronos/gl.h"

namespace brelind {

// How integer, boolean and fixed-point queries treat the values.
enum class query_kind : uint8_t {
  integer,    // signed
  unsigned_,  // held as the bits of a uint64_t; saturates in the signed integer queries
  boolean,
  real,        // integer queries round to nearest
  normalized,  // integer queries map [-1, 1] onto the whole integer range
  matrix,      // 16 real values, which integer queries round to nearest as any real
};

inline constexpr unsigned MAX_QUERY_VALUES = 100;

struct query_value {
  query_kind kind = query_kind::integer;
  unsigned count = 0;
  // The size of each value as the state holds it, which glGetUnsignedBytevEXT copies: 1 for booleans and bytes, 2 for
  // short integers, 8 for 64-bit integers and doubles, 4 for the rest (enums among them, and matrix elements).
  unsigned stored_bytes = 4;
  // Integer kinds use `integers` (`unsigned_` the bits of an unsigned value), the others `reals`; a float value is held
  // exactly.
  std::array<int64_t, MAX_QUERY_VALUES> integers;
  std::array<double, 16> reals;

  void set_integers(query_kind as, std::initializer_list<int64_t> values, unsigned bytes = sizeof(int32_t)) {
    kind = as;
    count = 0;
    stored_bytes = bytes;
    for (int64_t value : values) integers[count++] = value;
  }
  void set_reals(query_kind as, std::initializer_list<double> values, unsigned bytes = sizeof(float)) {
    kind = as;
    count = 0;
    stored_bytes = bytes;
    for (double value : values) reals[count++] = value;
  }

  // One value or an array of them, its kind following from its type.
  template <class T>
  void set(const T& value);
  template <class T, size_t N>
  void set(const std::array<T, N>& values) {
    count = 0;
    stored_bytes = stored_size<T>();
    for (const T& value : values) append(value);
  }
  void set_normalized(std::span<const float> values) {
    kind = query_kind::normalized;
    count = 0;
    stored_bytes = sizeof(float);
    for (float value : values) reals[count++] = value;
  }
  void set_matrix(const mat4f& m, bool transposed) {
    kind = query_kind::matrix;
    count = 16;
    stored_bytes = sizeof(float);
    for (unsigned i = 0; i < 16; ++i) reals[i] = transposed ? m[i % 4 * 4 + i / 4] : m[i];
  }

 private:
  // GL enums are 32-bit values whatever the type that holds them, 16-bit ones (GLenum16) among them.
  template <class T>
  static constexpr unsigned stored_size() {
    return std::is_enum_v<T> || std::is_same_v<T, uint16_t> ? sizeof(int32_t) : sizeof(T);
  }

  template <class T>
  void append(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      kind = query_kind::boolean;
      integers[count++] = value;
    } else if constexpr (std::is_floating_point_v<T>) {
      kind = query_kind::real;
      reals[count++] = value;
    } else if constexpr (std::is_enum_v<T>) {
      kind = query_kind::integer;
      integers[count++] = int64_t(value);
    } else if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(uint32_t)) {
      kind = query_kind::unsigned_;
      integers[count++] = std::bit_cast<int64_t>(uint64_t(value));
    } else {
      static_assert(std::is_integral_v<T>);
      kind = query_kind::integer;
      integers[count++] = int64_t(value);
    }
  }
};

template <class T>
void query_value::set(const T& value) {
  count = 0;
  stored_bytes = stored_size<T>();
  append(value);
}

}  // namespace brelind
