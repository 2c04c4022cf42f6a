// The one way to call generated code: a typed address that is called like a function pointer.
// The sanitiser's check of indirect calls reads a type signature in front of the callee. Generated code has none, and
// the read can fall on an unmapped page before a function at the start of one, so calls through here go unchecked.
// Every other indirect call keeps the check.
#pragma once

#include <cstddef>
#include <utility>

namespace brelind {

template <typename Signature>
class jit_entry;

template <typename Result, typename... Parameters>
class jit_entry<Result(Parameters...)> {
 public:
  using signature = Result(Parameters...);

  constexpr jit_entry() = default;
  // A host function may stand in for generated code of the same signature.
  constexpr jit_entry(signature* function) : function_(function) {}
  // The address of a generated function of this signature, or null.
  explicit jit_entry(void* address) : function_(reinterpret_cast<signature*>(address)) {}

  explicit operator bool() const { return function_ != nullptr; }
  bool operator==(std::nullptr_t) const { return function_ == nullptr; }
  bool operator==(const jit_entry&) const = default;

  [[clang::no_sanitize("function")]] Result operator()(Parameters... arguments) const {
    return function_(std::forward<Parameters>(arguments)...);
  }

 private:
  signature* function_ = nullptr;
};

}  // namespace brelind
