// The record of an operation whose arguments need only be copied: one template over the operation's signature
// writes it and replays it. Counted objects among the arguments, and those that the records among them hold, are
// referenced by the record until it is replayed;
// one span or string of any length follows the record.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "pipe/auxiliary/threaded_context/wrapper.h"
#include "pipe/interface/draw.h"

namespace brelind {

// How an argument is kept in a record: by value, a fixed-size span as an array, and a span of any length or a string
// as the count of the elements that follow the record.
template <class T>
struct tc_stored {
  using type = std::remove_cvref_t<T>;
  static_assert(!std::is_pointer_v<type> || !std::is_const_v<std::remove_pointer_t<type>>,
                "memory that the caller owns must be copied, not pointed to");
};
template <pipe_counted T>
struct tc_stored<T*> {
  using type = ref<T>;
};
template <class Element, size_t Extent>
struct tc_stored<std::span<Element, Extent>> {
  using type = std::array<std::remove_const_t<Element>, Extent>;
};
struct tc_trailing_count {
  uint32_t count;
};
template <class Element>
struct tc_stored<std::span<Element>> {
  using type = tc_trailing_count;
  using element = std::remove_const_t<Element>;
};
template <>
struct tc_stored<std::string_view> {
  using type = tc_trailing_count;
  using element = char;
};

template <class T>
concept tc_fixed_span = requires { T::extent; } && !std::is_same_v<typename tc_stored<T>::type, tc_trailing_count>;
template <class T>
concept tc_trailing = std::is_same_v<typename tc_stored<T>::type, tc_trailing_count>;

template <class... Arguments>
struct tc_trailing_element {
  using type = std::byte;
};
template <class First, class... Rest>
struct tc_trailing_element<First, Rest...> {
  using type = typename tc_trailing_element<Rest...>::type;
};
template <tc_trailing First, class... Rest>
struct tc_trailing_element<First, Rest...> {
  static_assert(!(tc_trailing<Rest> || ...), "a record carries one span of any length");
  using type = typename tc_stored<First>::element;
};

template <tc_call Call, auto Operation,
          class Arguments = typename tc_operation_signature<decltype(Operation)>::arguments>
struct tc_plain_call;

template <tc_call Call, auto Operation, class... Arguments>
struct tc_plain_call<Call, Operation, std::tuple<Arguments...>> {
  using result = tc_operation_result<Operation>;
  using element = typename tc_trailing_element<Arguments...>::type;
  static_assert(std::is_trivially_copyable_v<element> && alignof(element) <= TC_SLOT_BYTES);

  // The replay destroys the arguments, which gives back the references that they hold.
  struct record {
    tc_call_header header;
    std::tuple<typename tc_stored<Arguments>::type...> arguments;
  };
  static_assert(alignof(record) <= TC_SLOT_BYTES);
  static constexpr size_t trailing_offset =
      (sizeof(record) + alignof(element) - 1) / alignof(element) * alignof(element);

  static constexpr unsigned slots_for(size_t count) {
    return unsigned((trailing_offset + count * sizeof(element) + TC_SLOT_BYTES - 1) / TC_SLOT_BYTES);
  }

  // The recorder. An operation that answers success answers it at once.
  static result write(pipe_context* pipe, Arguments... arguments) {
    tc_context_wrapper& tc = tc_wrapper_of(pipe);
    size_t count = 0;
    ((count += trailing_size(arguments)), ...);
    std::byte* at = reinterpret_cast<std::byte*>(tc.add_call(Call, slots_for(count)));
    record& r = *reinterpret_cast<record*>(at);
    ::new (&r.arguments) decltype(r.arguments)(store(arguments)...);
    (copy_trailing(arguments, at + trailing_offset), ...);
    if constexpr (std::is_same_v<result, bool>) return true;
  }

  static uint16_t replay(tc_context_wrapper& tc, tc_call_header* header) {
    record& r = *reinterpret_cast<record*>(header);
    const element* trailing = reinterpret_cast<const element*>(reinterpret_cast<std::byte*>(header) + trailing_offset);
    [&]<size_t... Index>(std::index_sequence<Index...>) {
      tc_call_driver(tc, tc.driver->*Operation, load<Arguments>(std::get<Index>(r.arguments), trailing)...);
    }(std::index_sequence_for<Arguments...>{});
    std::destroy_at(&r.arguments);
    return header->slot_count;
  }

 private:
  template <class T>
  static size_t trailing_size(const T& argument) {
    if constexpr (tc_trailing<T>)
      return argument.size();
    else
      return 0;
  }
  // What a stored argument is made from: the argument itself unless it is a span.
  template <class T>
  static decltype(auto) store(const T& argument) {
    if constexpr (tc_trailing<T>) {
      return tc_trailing_count{uint32_t(argument.size())};
    } else if constexpr (tc_fixed_span<T>) {
      typename tc_stored<T>::type copy;
      std::copy(argument.begin(), argument.end(), copy.begin());
      return copy;
    } else {
      return (argument);
    }
  }
  template <class T>
  static void copy_trailing(const T& argument, std::byte* to) {
    if constexpr (tc_trailing<T>)
      if (!argument.empty()) std::memcpy(to, argument.data(), argument.size() * sizeof(element));
  }
  template <class T>
  static T load(typename tc_stored<T>::type& stored, const element* trailing) {
    if constexpr (tc_trailing<T>)
      return T(trailing, stored.count);
    else if constexpr (tc_fixed_span<T>)
      return T(stored);
    else if constexpr (std::is_pointer_v<T> && pipe_counted<std::remove_pointer_t<T>>)
      return stored.get();
    else
      return stored;
  }
};

}  // namespace brelind
