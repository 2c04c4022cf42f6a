// Fast 32-bit hashes, and the traits through which `hash_table` and `hash_set` hash and compare their keys.
// Applications can see the slot order of string-keyed tables (block indices), so `hash_string` must never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace brelind {

// XXH32. Pass an earlier hash as `seed` to chain several pieces.
uint32_t hash_data(const void* data, size_t size, uint32_t seed = 0);
// XXH64.
uint64_t hash_data64(const void* data, size_t size, uint64_t seed = 0);
uint32_t hash_u32(uint32_t value, uint32_t seed = 0);

inline uint32_t hash_string(std::string_view text) { return uint32_t(hash_data64(text.data(), text.size())); }

inline uint32_t hash_pointer(const void* pointer) {
  const auto address = reinterpret_cast<uintptr_t>(pointer);
  return uint32_t(address >> 2 ^ address >> 6 ^ address >> 10 ^ address >> 14);
}

// The hash of an object's bytes. Padding, if it has any, must have been zeroed.
template <typename T>
  requires std::is_trivially_copyable_v<T>
uint32_t hash_object(const T& object, uint32_t seed = 0) {
  return hash_data(&object, sizeof object, seed);
}

// Traits have two static functions: `hash(probe)` and `equal(probe, stored_key)`. A probe is whatever a search is
// given, so overloads allow a lookup without building a key.

struct string_key_traits {
  static uint32_t hash(std::string_view text) { return hash_string(text); }
  static bool equal(std::string_view a, std::string_view b) { return a == b; }
};

// Compares records bytewise. Padding, if they have any, must have been zeroed.
template <typename T>
struct bytewise_key_traits {
  static uint32_t hash(const T& key) { return hash_object(key); }
  static bool equal(const T& a, const T& b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }
};

// The default: pointers by identity, strings (`const char*` included) by content, integers and records without
// padding by value.
template <typename Key>
struct hash_key_traits : bytewise_key_traits<Key> {
  static_assert(std::has_unique_object_representations_v<Key>, "this key needs traits of its own");
};

template <typename T>
struct hash_key_traits<T*> {
  static uint32_t hash(const T* key) { return hash_pointer(key); }
  static bool equal(const T* a, const T* b) { return a == b; }
};

template <typename Key>
  requires std::is_integral_v<Key> || std::is_enum_v<Key>
struct hash_key_traits<Key> {
  static uint32_t hash(Key key) { return sizeof key <= 4 ? hash_u32(uint32_t(key)) : hash_object(key); }
  static bool equal(Key a, Key b) { return a == b; }
};

// clang-format off
template <> struct hash_key_traits<const char*> : string_key_traits {};
template <> struct hash_key_traits<std::string_view> : string_key_traits {};
template <> struct hash_key_traits<std::string> : string_key_traits {};
// clang-format on

}  // namespace brelind
