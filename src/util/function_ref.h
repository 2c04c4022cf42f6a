// A borrowed callable, two pointers wide: the parameter type for a callback that is only called before the callee
// returns. It lets the callee live in a source file, without a `void* data` argument or <functional>.
#pragma once

#include <type_traits>
#include <utility>

namespace brelind {

template <typename Signature>
class function_ref;

template <typename Result, typename... Args>
class function_ref<Result(Args...)> {
 public:
  constexpr function_ref() = default;
  constexpr function_ref(std::nullptr_t) {}

  function_ref(Result (*function)(Args...)) : target_(reinterpret_cast<void*>(function)) {
    if (function)
      call_ = [](void* target, Args... args) -> Result {
        return reinterpret_cast<Result (*)(Args...)>(target)(std::forward<Args>(args)...);
      };
  }

  template <typename Callable, typename Object = std::remove_reference_t<Callable>>
    requires(std::is_class_v<Object> && !std::is_same_v<std::remove_const_t<Object>, function_ref> &&
             std::is_invocable_r_v<Result, Object&, Args...>)
  function_ref(Callable&& callable [[clang::lifetimebound]])
      : target_(const_cast<std::remove_const_t<Object>*>(&callable)), call_([](void* target, Args... args) {
          return static_cast<Result>((*static_cast<Object*>(target))(std::forward<Args>(args)...));
        }) {}

  Result operator()(Args... args) const { return call_(target_, std::forward<Args>(args)...); }
  explicit operator bool() const { return call_ != nullptr; }

 private:
  void* target_ = nullptr;
  Result (*call_)(void*, Args...) = nullptr;
};

}  // namespace brelind
