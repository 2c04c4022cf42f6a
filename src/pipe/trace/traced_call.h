// The pattern of every traced call: the call element with the arguments named as the operation list names them,
// the driver's call, and its result.
#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

#include "pipe/trace/operation_text.h"
#include "pipe/trace/record_layout.h"
#include "pipe/trace/values.h"

namespace brelind {

// Where the driver runs relative to the call element: inside it, under the call lock; before it, so that the driver
// may wait on other traced threads; or after it, so that it may call traced operations itself.
enum class driver_call_place { inside, first, last };

template <class T>
constexpr bool trace_points_to_value =
    std::is_pointer_v<T> && !std::is_void_v<std::remove_pointer_t<T>> && !std::is_function_v<std::remove_pointer_t<T>>;

template <class T>
constexpr bool trace_is_pointer_list = false;
template <class T, size_t N>
constexpr bool trace_is_pointer_list<std::span<T, N>> = trace_points_to_value<std::remove_cv_t<T>>;

// What the pointers of a list point to, or null for an empty list.
template <class T>
void trace_write_pointees(const T& pointers) {
  if (pointers.empty()) return trace_write_null();
  trace_begin_array();
  for (const auto* pointer : pointers) {
    trace_begin_elem();
    pointer ? trace_write_value(*pointer) : trace_write_null();
    trace_end_elem();
  }
  trace_end_array();
}

// Writes one argument of a record from the caller's argument `value`, taken as `source` says.
template <class T>
void trace_write_record_argument(record_source source, const T& value) {
  switch (source) {
    case record_source::address: return trace_write_ptr(&value);
    case record_source::buffer_resource:
      if constexpr (requires { value.buffer.resource; }) return trace_write_value(value.buffer.resource);
      break;
    case record_source::count:
      if constexpr (requires { value.size(); }) return trace_write_uint(value.size());
      break;
    case record_source::first_entry:
      if constexpr (trace_is_span<T>::value) return value.empty() ? trace_write_null() : trace_write_value(value[0]);
      break;
    case record_source::pointee:
      if constexpr (trace_is_pointer_list<T>) return trace_write_pointees(value);
      if constexpr (trace_points_to_value<T>) return value ? trace_write_value(*value) : trace_write_null();
      break;
    case record_source::as_uint:
      if constexpr (std::is_enum_v<T>)
        return trace_write_uint(uint64_t(value));
      else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
        return trace_write_uint(uint64_t(std::make_unsigned_t<T>(value)));
      break;
    case record_source::written_out:
    case record_source::written_result:
      if constexpr (trace_is_pointer_list<T>) return trace_write_pointees(value);
      if constexpr (trace_points_to_value<T>) return value ? trace_write_value(*value) : trace_write_null();
      break;
    case record_source::handle_result:
      if constexpr (std::is_integral_v<T>) return trace_write_ptr(reinterpret_cast<const void*>(uintptr_t(value)));
      break;
    default: return trace_write_value(value);
  }
  trace_write_null();
}

// Whether the caller's argument `index` is a pointer that is set.
template <class... Arguments>
bool trace_given_pointer(size_t index, const std::tuple<const Arguments&...>& given) {
  bool set = false;
  [&]<size_t... Index>(std::index_sequence<Index...>) {
    ((index == Index ? (void)(set =
                                  [&](const auto& value) {
                                    if constexpr (std::is_pointer_v<std::remove_cvref_t<decltype(value)>>)
                                      return value != nullptr;
                                    else
                                      return true;
                                  }(std::get<Index>(given)))
                     : void()),
     ...);
  }(std::index_sequence_for<Arguments...>{});
  return set;
}

// The template of create_surface (resource, template), with the resource's target.
template <class... Arguments>
void trace_write_surface_template(const std::tuple<const Arguments&...>& given) {
  if constexpr (std::is_same_v<std::tuple<std::remove_cvref_t<Arguments>...>,
                               std::tuple<pipe_resource*, pipe_surface>>) {
    const pipe_resource* resource = std::get<0>(given);
    trace_write_surface(std::get<1>(given), resource ? resource->target : trace_surface_target(std::get<1>(given)));
  } else {
    trace_write_null();
  }
}

// Writes the arguments of a record that stand before the driver's call, or with `after_call` those that report what
// the driver wrote.
template <auto Operation, bool after_call = false, class... Arguments>
void trace_write_arguments(const Arguments&... arguments) {
  if constexpr (has_record_layout<Operation>) {
    const std::tuple<const Arguments&...> given(arguments...);
    for (const record_argument& argument : record_layout<Operation>::arguments) {
      const bool written =
          argument.source == record_source::written_out || argument.source == record_source::written_result;
      if (written != after_call) continue;
      if (argument.source == record_source::lent) {
        trace_begin_arg(argument.name);
        trace_write_bool(false);
        trace_end_arg();
        continue;
      }
      if (argument.source == record_source::written_result && !trace_given_pointer(argument.index, given)) continue;
      const bool as_result =
          argument.source == record_source::handle_result || argument.source == record_source::written_result;
      // An out-parameter that the caller did not give is named without its '*'.
      std::string_view name = argument.name;
      if (argument.source == record_source::written_out && name.starts_with('*') &&
          !trace_given_pointer(argument.index, given))
        name.remove_prefix(1);
      as_result ? trace_begin_ret() : trace_begin_arg(name);
      if (argument.source == record_source::surface_template) {
        trace_write_surface_template(given);
        trace_end_arg();
        continue;
      }
      [&]<size_t... Index>(std::index_sequence<Index...>) {
        ((argument.index == Index ? trace_write_record_argument(argument.source, std::get<Index>(given)) : void()),
         ...);
      }(std::index_sequence_for<Arguments...>{});
      as_result ? trace_end_ret() : trace_end_arg();
    }
  } else if constexpr (!after_call) {
    static constexpr auto names = parameter_names<sizeof...(Arguments)>(operation_text<Operation>::parameters);
    size_t index = 0;
    ((trace_begin_arg(names[index++]), trace_write_value(arguments), trace_end_arg()), ...);
  }
}

// The name of the first argument, the driver's object, in the records of `Operation`.
template <auto Operation>
constexpr std::string_view trace_first_argument_name(std::string_view otherwise) {
  if constexpr (has_record_layout<Operation>)
    return record_layout<Operation>::first;
  else
    return otherwise;
}

// Writes one call of `Operation` on `object` (the driver's context or screen, which is the first argument), and
// makes the call with `call`. Returns the driver's result.
template <auto Operation, driver_call_place Place, class Object, class Call, class... Arguments>
auto trace_call(std::string_view klass, std::string_view first_name, Object* object, Call call,
                const Arguments&... arguments) {
  using result = decltype(call());
  if (trace_call_in_progress()) return call();
  auto write = [&] {
    trace_begin_call(klass, operation_text<Operation>::method);
    trace_begin_arg(trace_first_argument_name<Operation>(first_name));
    trace_write_ptr(object);
    trace_end_arg();
    trace_write_arguments<Operation>(arguments...);
  };
  auto write_after = [&] { trace_write_arguments<Operation, true>(arguments...); };
  if constexpr (std::is_void_v<result>) {
    if constexpr (Place == driver_call_place::first) call();
    write();
    if constexpr (Place == driver_call_place::inside) call();
    if constexpr (Place != driver_call_place::last) write_after();
    trace_end_call();
    if constexpr (Place == driver_call_place::last) call();
  } else {
    auto finish = [](const result& value) {
      trace_begin_ret();
      trace_write_value(value);
      trace_end_ret();
      trace_end_call();
    };
    // A record closed before the call has no ret element.
    if constexpr (Place == driver_call_place::last) {
      write();
      trace_end_call();
      return call();
    } else if constexpr (Place == driver_call_place::first) {
      result value = call();
      write();
      write_after();
      finish(value);
      return value;
    } else {
      write();
      result value = call();
      write_after();
      finish(value);
      return value;
    }
  }
}

}  // namespace brelind
