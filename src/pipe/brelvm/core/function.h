// Defining and calling functions in generated code.
#pragma once

#include <exception>
#include <utility>
#include <vector>

#include "pipe/brelvm/core/module.h"

namespace brelind {

// Several results travel as one aggregate; none, or one of jit_void, is void.
struct jit_signature {
  std::vector<brelvm_vec_type> results, parameters;
};

template <typename Function>
struct jit_host_signature;
template <typename Result, typename... Parameters>
struct jit_host_signature<Result(Parameters...)> {
  static jit_signature get() { return {{jit_type_of<Result>()}, {jit_type_of<Parameters>()...}}; }
};

// The signature of a function that the host calls as `Function`.
template <typename Function>
jit_signature jit_signature_of() {
  return jit_host_signature<Function>::get();
}

enum class jit_linkage { exported, internal };

// While one lives, the builder emits into its body; afterwards the builder is back where it was, so a helper can be
// defined in the middle of its first caller. A void function returns by itself.
class jit_function {
 public:
  jit_function(jit_module_state& state, const char* name, jit_signature signature,
               jit_linkage linkage = jit_linkage::exported);
  ~jit_function();
  jit_function(const jit_function&) = delete;
  jit_function& operator=(const jit_function&) = delete;

  jit_module_state& state() const { return address_.state(); }
  const jit_value& address() const { return address_; }
  jit_value parameter(unsigned index) const;
  // For `auto [context, x, y] = function.parameters<3>();`
  template <size_t Count>
  std::array<jit_value, Count> parameters() const {
    std::array<jit_value, Count> values;
    for (size_t i = 0; i < Count; ++i) values[i] = parameter(i);
    return values;
  }

  // Promises that what is written through one pointer parameter is not reached through another.
  void mark_pointers_noalias();
  // May be used inside an if or a loop, as the last thing in it.
  void emit_return(jit_list<jit_value> results = {});

 private:
  jit_signature signature_;
  jit_value address_;
  LLVMBasicBlockRef outer_block_;
  const int exceptions_at_open_ = std::uncaught_exceptions();
};

LLVMTypeRef brelvm_function_type(jit_module_state& state, jit_list<brelvm_vec_type> results,
                                 jit_list<brelvm_vec_type> parameters);
std::vector<brelvm_vec_type> jit_types_of(jit_list<jit_value> values);

// A value that does not exist if the module has no such function.
jit_value brelvm_find_function(jit_module_state& state, const char* name);

// Calls a function of this module, or any pointer to a function with the C convention. Gives one value per result type.
std::vector<jit_value> brelvm_call(const jit_value& function, jit_list<brelvm_vec_type> results,
                                   jit_list<jit_value> arguments);

}  // namespace brelind
