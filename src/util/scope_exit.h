// Runs a function when a scope is left, for clean-up that has no owning type: `scope_exit unmap([&] { ... });`.
#pragma once

#include <utility>

namespace brelind {

template <typename Function>
class [[nodiscard]] scope_exit {
 public:
  explicit scope_exit(Function function) : function_(std::move(function)) {}
  scope_exit(const scope_exit&) = delete;
  scope_exit& operator=(const scope_exit&) = delete;
  ~scope_exit() {
    if (armed_) function_();
  }

  void dismiss() { armed_ = false; }

 private:
  Function function_;
  bool armed_ = true;
};

}  // namespace brelind
