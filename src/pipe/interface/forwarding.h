// The operations of a wrapper screen or context that only pass a call on: the same operation of the object that the
// wrapper stands for, with that object in the wrapper's place. Every wrapper (trace, ddebug, no-op) takes these for
// the operations that it does not change, so that none spells out a forwarding function by hand.
#pragma once

#include <type_traits>
#include <utility>

namespace brelind {

// `Wrapping` says how a wrapper reaches what it wraps:
//   static Object* wrapped(Object* wrapper);                       the object to call
//   template <class T> static T argument(Object* wrapper, T value);  optional: what the wrapped object is given in
//                                                                   place of each argument that is not a reference
//   template <class T> static T result(Object* wrapper, T value);    optional: what the caller is given back
template <auto Operation, class Wrapping, class Signature = decltype(Operation)>
struct forwarded_operation;

template <auto Operation, class Wrapping, class Object, class Result, class... Arguments>
struct forwarded_operation<Operation, Wrapping, Result (*Object::*)(Object*, Arguments...)> {
  template <class T>
  static T pass(Object* wrapper, T value) {
    if constexpr (!std::is_reference_v<T> && requires { Wrapping::argument(wrapper, value); })
      return Wrapping::argument(wrapper, value);
    else
      return value;
  }

  static Result call(Object* wrapper, Arguments... arguments) {
    Object* wrapped = Wrapping::wrapped(wrapper);
    if constexpr (std::is_void_v<Result>) {
      (wrapped->*Operation)(wrapped, pass<Arguments>(wrapper, std::forward<Arguments>(arguments))...);
    } else {
      Result result = (wrapped->*Operation)(wrapped, pass<Arguments>(wrapper, std::forward<Arguments>(arguments))...);
      if constexpr (requires { Wrapping::result(wrapper, result); })
        return Wrapping::result(wrapper, std::move(result));
      else
        return result;
    }
  }
};

// Installs the forwarding operation only when the wrapped object has the operation, so that an absent operation stays
// absent for the callers that test for it.
template <auto Operation, class Wrapping, class Wrapper, class Object>
void forward_if_present(Wrapper& wrapper, const Object& wrapped) {
  if (wrapped.*Operation) wrapper.*Operation = forwarded_operation<Operation, Wrapping>::call;
}

// The get_driver_pipe_screen of a wrapper screen: the driver's own screen, however many wrappers lie between.
template <class Wrapping, class Screen>
Screen* driver_screen_behind(Screen* wrapper) {
  Screen* wrapped = Wrapping::wrapped(wrapper);
  return wrapped->get_driver_pipe_screen ? wrapped->get_driver_pipe_screen(wrapped) : wrapped;
}

}  // namespace brelind
