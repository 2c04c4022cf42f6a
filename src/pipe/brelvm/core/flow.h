// Variables and structured control flow in generated code. Each construct is an object whose scope is its body:
//
//   if (jit_if inside{x < width}) { ... inside.otherwise(); ... }
//   for (jit_value i : jit_range(0, count)) { ... }
#pragma once

#include <exception>
#include <vector>

#include "pipe/brelvm/core/module.h"
#include "util/function_ref.h"

namespace brelind {

// A new block that follows the current one; the builder does not move.
LLVMBasicBlockRef brelvm_block_after_current(jit_module_state& state, const char* name);
// Ends the current block with a jump, unless it has ended already.
void brelvm_jump(jit_module_state& state, LLVMBasicBlockRef target);
// Jumps to `target` if `condition` holds, and goes on in a new block if not.
void brelvm_jump_if(const jit_value& condition, LLVMBasicBlockRef target);

// The address of `count` uninitialised values in the function's frame.
jit_value brelvm_alloca(jit_module_state& state, brelvm_vec_type type, unsigned count = 1, const char* name = "");

// A variable, for values that cross an if or go round a loop. The optimiser turns it into registers.
class jit_var {
 public:
  jit_var() = default;
  // Uninitialised.
  jit_var(jit_module_state& state, brelvm_vec_type type, const char* name = "")
      : address_(brelvm_alloca(state, type, 1, name)), type_(type) {}
  // The initial value is stored here, so inside a loop it is stored on every turn.
  explicit jit_var(const jit_value& initial, const char* name = "") : jit_var(initial.state(), initial.type(), name) {
    store(initial);
  }

  bool exists() const { return address_.exists(); }
  const jit_value& address() const { return address_; }
  brelvm_vec_type type() const { return type_; }
  jit_value load() const;
  // A condition stored into a variable that holds a lane mask is widened.
  void store(const jit_operand& value) const;

 private:
  jit_value address_;
  brelvm_vec_type type_;
};

// Four variables of one type.
class jit_vec4_var {
 public:
  jit_vec4_var(jit_module_state& state, brelvm_vec_type type);
  explicit jit_vec4_var(const jit_vec4& initial);

  jit_vec4 load() const;
  void store(const jit_vec4& values) const;

 private:
  std::array<jit_var, 4> channels_;
};

class jit_scope {
 public:
  jit_scope(const jit_scope&) = delete;
  jit_scope& operator=(const jit_scope&) = delete;
  // Always true: it lets the object be declared in the head of a C++ `if`, whose braces then show the generated scope.
  explicit operator bool() const { return true; }

 protected:
  jit_scope(jit_module_state& state, const char* exit_name);
  ~jit_scope();  // goes on in the exit block

  jit_module_state& state_;
  LLVMBasicBlockRef exit_;
  const int exceptions_at_open_ = std::uncaught_exceptions();
};

enum class jit_odds { unknown, likely, unlikely };

// The condition is a scalar: use any() or all() on a vector.
class jit_if : public jit_scope {
 public:
  explicit jit_if(const jit_value& condition, jit_odds odds = jit_odds::unknown);
  void otherwise();

 private:
  LLVMValueRef branch_;
};

// If and else as expressions. Both sides give values of the same types.
using jit_branch = function_ref<std::vector<jit_value>()>;
std::vector<jit_value> brelvm_choose(const jit_value& condition, jit_branch if_true, jit_branch if_false);
// What `update` emits if the condition holds, else `values`.
std::vector<jit_value> brelvm_update_if(const jit_value& condition, jit_list<jit_value> values, jit_branch update,
                                        jit_odds odds = jit_odds::unknown);

// The selector is a scalar integer. Values without a case skip to the end.
class jit_switch : public jit_scope {
 public:
  explicit jit_switch(const jit_value& selector);
  void begin_case(uint64_t value);

 private:
  jit_value selector_;
  LLVMValueRef switch_;
};

// Repeats its body until a break.
class jit_loop : public jit_scope {
 public:
  explicit jit_loop(jit_module_state& state);
  ~jit_loop() {
    state_.close_scope(exceptions_at_open_, [&] { brelvm_jump(state_, head_); });
  }
  void break_if(const jit_value& condition) { brelvm_jump_if(condition, exit_); }
  void continue_if(const jit_value& condition) { brelvm_jump_if(condition, head_); }

 private:
  LLVMBasicBlockRef head_;
};

// for (counter = start; counter < end; counter += step), compared by the signedness of the bounds. In a range-for the
// C++ body runs once, to emit the generated body.
class jit_range {
 public:
  jit_range(const jit_operand& start, const jit_operand& end, const jit_operand& step = 1);
  ~jit_range();

  const jit_value& counter() const { return counter_; }
  void break_if(const jit_value& condition) { loop_.break_if(condition); }
  const jit_value* begin() const { return &counter_; }
  const jit_value* end() const { return &counter_ + 1; }

 private:
  jit_range(const std::array<jit_value, 2>& bounds, const jit_operand& step, std::nullptr_t);

  jit_var variable_;
  jit_loop loop_;
  jit_value counter_, step_;
  const int exceptions_at_open_ = std::uncaught_exceptions();
};

// Runs its body for each lane of a condition that holds, lowest first; the range's one element is the lane's number.
class jit_active_lanes {
 public:
  explicit jit_active_lanes(const jit_value& condition);

  const jit_value* begin() const { return &lane_; }
  const jit_value* end() const { return &lane_ + 1; }

 private:
  jit_var remaining_;
  jit_loop loop_;
  jit_value lane_;
};

// The lanes that are still alive in a stretch of code, which check() leaves early once there are none.
class brelvm_mask_state {
 public:
  explicit brelvm_mask_state(const jit_value& initial);

  jit_value value() const { return mask_.load(); }
  void store(const jit_value& mask) { mask_.store(mask); }
  void keep_only(const jit_value& condition) { mask_.store(value() & condition); }
  void check() { brelvm_jump_if(~value().any(), skip_); }
  // Ends the stretch, and gives the final mask.
  jit_value end();

 private:
  jit_var mask_;
  LLVMBasicBlockRef skip_;
};

}  // namespace brelind
