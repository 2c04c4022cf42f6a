// The pattern of every traced call: the call element with the arguments named as the operation list names them,
// the driver's call, and its result.
#pragma once

#include <type_traits>

#include "pipe/trace/operation_text.h"
#include "pipe/trace/values.h"

namespace brelind {

// Where the driver runs relative to the call element: inside it, under the call lock; before it, so that the driver
// may wait on other traced threads; or after it, so that it may call traced operations itself.
enum class driver_call_place { inside, first, last };

template <auto Operation, class... Arguments>
void trace_write_arguments(const Arguments&... arguments) {
  static constexpr auto names = parameter_names<sizeof...(Arguments)>(operation_text<Operation>::parameters);
  size_t index = 0;
  ((trace_begin_arg(names[index++]), trace_write_value(arguments), trace_end_arg()), ...);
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
    trace_begin_arg(first_name);
    trace_write_ptr(object);
    trace_end_arg();
    trace_write_arguments<Operation>(arguments...);
  };
  if constexpr (std::is_void_v<result>) {
    if constexpr (Place == driver_call_place::first) call();
    write();
    if constexpr (Place == driver_call_place::inside) call();
    trace_end_call();
    if constexpr (Place == driver_call_place::last) call();
  } else {
    static_assert(Place != driver_call_place::last, "a result is written after the call");
    auto finish = [](const result& value) {
      trace_begin_ret();
      trace_write_value(value);
      trace_end_ret();
      trace_end_call();
    };
    if constexpr (Place == driver_call_place::first) {
      result value = call();
      write();
      finish(value);
      return value;
    } else {
      write();
      result value = call();
      finish(value);
      return value;
    }
  }
}

}  // namespace brelind
