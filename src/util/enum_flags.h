// Bit operators for scoped enumerations whose values are flags:
//   enum class map_usage : uint32_t { none = 0, read = 1 << 0, write = 1 << 1 };
//   BRELIND_ENUM_FLAGS(map_usage);
#pragma once

#include <type_traits>

// Goes at namespace scope, next to the enumeration.
#define BRELIND_ENUM_FLAGS(type)                                      \
  [[maybe_unused]] constexpr bool is_flag_enum(type) { return true; } \
  static_assert(std::is_enum_v<type>)

namespace brelind {

template <typename E>
  requires std::is_enum_v<E>
constexpr std::underlying_type_t<E> to_underlying(E value) {
  return static_cast<std::underlying_type_t<E>>(value);
}

template <typename E>
concept flag_enum = std::is_enum_v<E> && requires(E value) { is_flag_enum(value); };

// clang-format off
template <flag_enum E> constexpr E operator|(E a, E b) { return E(to_underlying(a) | to_underlying(b)); }
template <flag_enum E> constexpr E operator&(E a, E b) { return E(to_underlying(a) & to_underlying(b)); }
template <flag_enum E> constexpr E operator^(E a, E b) { return E(to_underlying(a) ^ to_underlying(b)); }
template <flag_enum E> constexpr E operator~(E a) { return E(~to_underlying(a)); }
template <flag_enum E> constexpr E& operator|=(E& a, E b) { return a = a | b; }
template <flag_enum E> constexpr E& operator&=(E& a, E b) { return a = a & b; }
template <flag_enum E> constexpr E& operator^=(E& a, E b) { return a = a ^ b; }
template <flag_enum E> constexpr bool operator!(E a) { return a == E{}; }

template <flag_enum E> constexpr bool has_any(E flags) { return flags != E{}; }
template <flag_enum E> constexpr bool has_any(E flags, E wanted) { return (flags & wanted) != E{}; }
template <flag_enum E> constexpr bool has_all(E flags, E wanted) { return (flags & wanted) == wanted; }

// `flags` when the condition holds, otherwise none.
template <flag_enum E> constexpr E flag_if(bool condition, E flags) { return condition ? flags : E{}; }
// clang-format on

}  // namespace brelind
