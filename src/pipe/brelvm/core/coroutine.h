// Shader invocations that stop at a barrier: each group of lanes is a coroutine, and one thread resumes them in turn.
#pragma once

#include <exception>
#include <memory>

#include "pipe/brelvm/core/flow.h"
#include "pipe/brelvm/core/function.h"

namespace brelind {

// Makes a function that returns a pointer into a coroutine; the object's scope is its body. `frames`, `index` and
// `count` are passed in from brelvm_coroutine_group. All frames share one allocation, and if that fails the body does
// not run.
class brelvm_coroutine {
 public:
  brelvm_coroutine(jit_function& function, const jit_value& frames, const jit_value& index, const jit_value& count);
  ~brelvm_coroutine();
  brelvm_coroutine(const brelvm_coroutine&) = delete;
  brelvm_coroutine& operator=(const brelvm_coroutine&) = delete;

  // A barrier: lets every other coroutine of the group run up to its own.
  void suspend() { emit_suspend(false); }

 private:
  void emit_suspend(bool final);

  jit_function& function_;
  jit_value handle_;
  LLVMBasicBlockRef suspended_;
  const int exceptions_at_open_ = std::uncaught_exceptions();
};

// Runs `count` coroutines, at most `max_count`, to their ends. Within the scope, which is a loop over index(), call
// the coroutine with frames(), index() and the count, and hand its result to started().
class brelvm_coroutine_group {
 public:
  brelvm_coroutine_group(const jit_value& count, unsigned max_count);
  ~brelvm_coroutine_group();

  const jit_value& frames() const { return frames_.address(); }
  const jit_value& index() const { return starting_->counter(); }
  void started(const jit_value& handle);

 private:
  jit_value handle_slot(const jit_value& index) const { return handles_ + index * sizeof(void*); }
  void resume_until_done();

  jit_value count_, handles_;
  jit_var frames_;
  std::unique_ptr<jit_range> starting_;
  const int exceptions_at_open_ = std::uncaught_exceptions();
};

}  // namespace brelind
