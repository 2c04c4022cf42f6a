// Functions in GLSL IR. A name is one `ir_function`, with an `ir_function_signature` for each overload.
// Wherever a parse state may be null, null makes every built-in available.
#pragma once

#include <span>
#include <string>

#include "compiler/glsl/ir/intrinsic_id.h"
#include "compiler/glsl/ir/variable.h"

namespace brelind {

struct glsl_parse_state;

// When a shader may call a built-in signature: a few conditions, joined with `&`, all of which have to hold.
class builtin_availability {
 public:
  using condition = bool (*)(const glsl_parse_state* state);

  constexpr builtin_availability() = default;
  constexpr explicit builtin_availability(condition only) : conditions_{only}, count_(1) {}

  constexpr bool empty() const { return count_ == 0; }
  constexpr builtin_availability operator&(const builtin_availability& other) const {
    builtin_availability both = *this;
    assert(count_ + other.count_ <= conditions_.size());
    for (unsigned i = 0; i < other.count_; ++i) both.conditions_[both.count_++] = other.conditions_[i];
    return both;
  }
  bool operator()(const glsl_parse_state* state) const {
    for (unsigned i = 0; i < count_; ++i)
      if (!conditions_[i](state)) return false;
    return true;
  }

 private:
  std::array<condition, 4> conditions_{};
  unsigned count_ = 0;
};

class ir_function_signature final : public ir_node<ir_type_function_signature> {
 public:
  explicit ir_function_signature(const glsl_type* return_type, builtin_availability builtin_avail = {})
      : return_type(return_type), builtin_avail(builtin_avail) {}

  ir_function_signature* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;
  // The parameters without the body; the copy belongs to no function, and has this signature as its `origin`.
  ir_function_signature* clone_prototype(void* mem_ctx, ir_remap_table* remap = nullptr) const;

  const char* function_name() const;
  bool is_intrinsic() const { return intrinsic_id != ir_intrinsic_none; }

  const glsl_type* return_type;
  intrusive_list<ir_variable> parameters;
  ir_list body;
  bool is_defined = false;
  glsl_precision return_precision = GLSL_PRECISION_NONE;
  ir_intrinsic_id intrinsic_id = ir_intrinsic_none;
  builtin_availability builtin_avail;  // empty for the shader's own functions
  ir_function* function = nullptr;
  const ir_function_signature* origin = nullptr;
};

class ir_function final : public ir_node<ir_type_function> {
 public:
  explicit ir_function(const char* name);

  ir_function* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;

  void add_signature(ir_function_signature* signature) {
    signature->function = this;
    signatures.push_back(*signature);
  }

  const char* name;
  intrusive_list<ir_function_signature> signatures;
  bool is_subroutine = false;                    // it declares a subroutine type
  std::span<const glsl_type*> subroutine_types;  // those that it implements: a tree block
  int subroutine_index = -1;
};

inline const char* ir_function_signature::function_name() const { return function->name; }

inline bool ir_function_signature_is_builtin(const ir_function_signature* signature) {
  return !signature->builtin_avail.empty();
}
// True for the shader's own functions too.
inline bool ir_function_signature_builtin_available(const ir_function_signature* signature,
                                                    const glsl_parse_state* state) {
  return !state || signature->builtin_avail(state);
}
// Leaves `parameters` empty.
inline void ir_function_signature_replace_parameters(ir_function_signature* signature,
                                                     intrusive_list<ir_variable>& parameters) {
  signature->parameters = std::move(parameters);
}
// The name of the signature's first parameter whose qualifiers differ from its counterpart's, or null.
const char* ir_function_signature_qualifiers_match(const ir_function_signature* signature,
                                                   const intrusive_list<ir_variable>& parameters);
bool ir_function_has_user_signature(const ir_function* function);

// How messages show a signature or a call: "vec2 f(int, float)". The return type may be null.
template <typename Node>
std::string glsl_signature_text(const glsl_type* return_type, const char* name,
                                const intrusive_list<Node>& parameters) {
  std::string text = (return_type ? return_type->name + std::string(" ") : "") + name + "(";
  for (const Node& parameter : parameters)
    text.append(list_is_first(parameter) ? "" : ", ").append(parameter.type->name);
  return text + ")";
}

// The available signature with exactly these types, or null.
ir_function_signature* ir_function_exact_matching_signature(const ir_function* function, const glsl_parse_state* state,
                                                            const intrusive_list<ir_rvalue>& arguments);
ir_function_signature* ir_function_exact_matching_signature(const ir_function* function, const glsl_parse_state* state,
                                                            const intrusive_list<ir_variable>& parameters);

// The signature that a call resolves to; null when none matches or the call is ambiguous. The language versions that
// convert int to uint are also those that choose among several inexact matches.
ir_function_signature* ir_function_matching_signature(const ir_function* function, const glsl_parse_state* state,
                                                      const intrusive_list<ir_rvalue>& arguments,
                                                      bool has_implicit_conversions, bool has_int_to_uint,
                                                      bool allow_builtins, bool* is_exact = nullptr);

// What a call of a built-in gives at compile time, found by running its body; null when that cannot be done.
ir_constant* fold_call(const ir_function_signature* callee, void* mem_ctx, const intrusive_list<ir_rvalue>& arguments,
                       ir_variable_table* variables = nullptr);

}  // namespace brelind
