// The attributes of immediate mode: those of vertex arrays, then the materials and the selection slot,
// and the types in which their values are kept.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "compiler/program/state_tokens.h"
#include "compiler/types/shader_slots.h"

namespace brelind {

inline constexpr unsigned VBO_ATTRIB_MATERIAL0 = VERT_ATTRIB_MAX;
inline constexpr unsigned VBO_ATTRIB_SELECT_OFFSET = VBO_ATTRIB_MATERIAL0 + MAT_ATTRIB_MAX;
inline constexpr unsigned VBO_ATTRIB_MAX = VBO_ATTRIB_SELECT_OFFSET + 1;

// Fixed-function vertex processing has no generic attributes, so these take the places of the last ones.
inline constexpr unsigned VERT_ATTRIB_MATERIAL0 = VERT_ATTRIB_GENERIC15 + 1 - MAT_ATTRIB_MAX;
inline constexpr unsigned VERT_ATTRIB_SELECT_OFFSET = VERT_ATTRIB_MATERIAL0 - 1;

// Values are counted in 32-bit words, of which a 64-bit component takes two.
using attrib_word = uint32_t;
inline constexpr unsigned MAX_ATTRIB_WORDS = 8;
using attrib_words = std::array<attrib_word, MAX_ATTRIB_WORDS>;

enum class attrib_type : uint8_t { float32, int32, uint32, float64, uint64 };

constexpr unsigned words_per_component(attrib_type type) { return type >= attrib_type::float64 ? 2 : 1; }

template <class T>
inline constexpr attrib_type attrib_type_of = std::same_as<T, float>      ? attrib_type::float32
                                              : std::same_as<T, int32_t>  ? attrib_type::int32
                                              : std::same_as<T, uint32_t> ? attrib_type::uint32
                                              : std::same_as<T, double>   ? attrib_type::float64
                                                                          : attrib_type::uint64;

struct alignas(2) attrib_format {
  bool operator==(const attrib_format&) const = default;
  constexpr unsigned components() const { return words / words_per_component(type); }

  attrib_type type = attrib_type::float32;
  uint8_t words = 0;
};

template <class T, size_t N>
inline constexpr attrib_format attrib_format_of{attrib_type_of<T>, N * sizeof(T) / sizeof(attrib_word)};

// (0, 0, 0, 1), indexed by attrib_type.
inline constexpr std::array<attrib_words, 5> default_attrib_words{
    attrib_words{0, 0, 0, std::bit_cast<attrib_word>(1.0f)},
    attrib_words{0, 0, 0, 1},
    attrib_words{0, 0, 0, 1},
    std::bit_cast<attrib_words>(std::array<double, 4>{0, 0, 0, 1}),
    std::bit_cast<attrib_words>(std::array<uint64_t, 4>{0, 0, 0, 1}),
};

// One value of any format. The words beyond the format are the defaults of its type.
struct attrib_value {
  attrib_value() = default;
  attrib_value(attrib_format format, const void* data)
      : format(format), words(default_attrib_words[unsigned(format.type)]) {
    __builtin_memcpy(words.data(), data, format.words * sizeof(attrib_word));
  }
  bool operator==(const attrib_value&) const = default;

  attrib_format format;
  attrib_words words = default_attrib_words[0];
};

}  // namespace brelind
