/*
 * Turns a call in the syntax tree into IR and returns the value it yields, or an error value once
 * a fault has been reported. A callee written as a field selection is a method and is settled at
 * once. For any other callee the arguments are translated first, each into a list of its own,
 * because their types choose the signature. The callee is then looked up, the arguments are
 * checked against its parameters, and the held-back code is spliced in around the call. That order
 * matters: the checks read the argument list, and emitting the call empties it.
 */
#include "compiler/glsl/hir/call.h"

#include "compiler/glsl/builtins/builtin_functions.h"
#include "compiler/glsl/hir/assignment.h"
#include "compiler/glsl/hir/evaluation_order.h"
#include "compiler/glsl/hir/operators.h"
#include "compiler/glsl/hir/qualifiers.h"
#include "compiler/glsl/hir/selection.h"
#include "compiler/types/subroutine_uniform.h"

namespace brelind {
namespace {

// The object is translated even where the length turns out to be a constant, so the code it needs
// stays in `out`.
ir_rvalue* translate_method_call(const hir_emitter& out, const hir_site& at, ast_function_expression& call) {
  const ast_expression& selection = *call.subexpressions[0];
  at.check_version(120, 300, "methods not supported");
  selection.subexpressions[0]->mark_assignment_target(true);
  ir_rvalue* object = out.translate(*selection.subexpressions[0]);
  if (std::string_view(selection.identifier) != "length")
    return at.error_value("unknown method: `%s'", selection.identifier);
  if (!call.expressions.empty()) return at.error_value("length method takes no arguments");

  const glsl_type* type = object->type;
  if (type->is_error()) return out.error_value();
  // The size is not known at this point, so the length becomes an expression to be settled later.
  // Which operation is used depends on whether the variable lies in a shader storage block.
  if (type->is_unsized_array()) {
    if (!out.state.has_shader_storage_buffers())
      return at.error_value("length called on unsized array only available with ARB_shader_storage_buffer_object");
    const ir_variable* variable = object->variable_referenced();
    const bool is_in_buffer = variable && variable->is_in_shader_storage_block();
    return ir_build_expr1(is_in_buffer ? ir_op::ssbo_unsized_array_length : ir_op::implicitly_sized_array_length,
                          object);
  }
  if (!glsl_type_element(type)) return at.error_value("length called on scalar.");
  if (!type->is_array() && !out.state.has_420pack_or_es31())
    return at.error_value("length method on %s only available with ARB_shading_language_420pack",
                          glsl_type_is_matrix(type) ? "matrix" : "vector");
  // A known length is a plain constant: 5 for `float a[5]`, and the number of columns, 3, for a
  // `mat3x4`.
  return out.make<ir_constant>(int(glsl_type_length_of(type)));
}

// The interpolation functions take an input itself, or a part of one; in ES an element of an input array, but no
// member of a structure or block.
bool check_shader_input(const hir_site& at, const ir_variable& parameter, const ir_rvalue* argument) {
  // The argument is peeled from the outside in. For `v[2].xy` in version 4.40, `.xy` goes first,
  // then `[2]`, and `v` is left to be tested.
  if (argument->is<ir_swizzle>()) {
    if (at.error_if(!at.state.is_version(440, 0), "parameter `%s` must not be swizzled", parameter.name)) return false;
    argument = selected_from(*argument);
  }
  while (argument->is<ir_dereference_array>() || (argument->is<ir_dereference_record>() && !at.state.is_es))
    argument = selected_from(*argument);
  // Null if what is left is not a bare variable, as with the sum of two inputs or, in ES, a member
  // selection.
  ir_variable* input = argument->whole_variable_referenced();
  if (at.error_if(!input || input->mode != ir_var_shader_in, "parameter `%s` must be a shader input", parameter.name))
    return false;
  input->must_be_shader_input = true;
  return true;
}

// `description` is null for an expression that may be an lvalue. For `vec3(1.0)` it is
// "constructor", set when the node was translated, so the message can say what was passed in place
// of a variable.
bool check_written_argument(const hir_site& at, const ir_variable& parameter, const ir_rvalue& argument,
                            const char* description) {
  const char* mode = parameter.mode == ir_var_function_out ? "out" : "inout";
  if (at.error_if(description, "function parameter '%s %s' references a %s", mode, parameter.name, description))
    return false;
  if (ir_variable* variable = argument.variable_referenced()) {
    // The call counts as an assignment, so later reads of the variable give no warning. The caller
    // warns about an uninitialized `inout` argument before coming here; the other way round, that
    // warning would be lost.
    variable->assigned = true;
    if (at.error_if(is_read_only(argument), "function parameter '%s %s' references the read-only variable '%s'", mode,
                    parameter.name, variable->name))
      return false;
  }
  return !at.error_if(!is_assignable(argument, at.state), "function parameter '%s %s' is not an lvalue", mode,
                      parameter.name);
}

// The test goes one way: a parameter may add a qualifier but not drop one. A plain image can go to
// a `readonly` parameter, while a `readonly` image cannot go to a plain one.
bool check_image_argument(const hir_site& at, const ir_variable& parameter, const ir_variable& image) {
  static constexpr std::pair<bool ir_variable_qualifiers::*, const char*> memory_qualifiers[] = {
      {&ir_variable::memory_coherent, "coherent"},
      {&ir_variable::memory_volatile, "volatile"},
      {&ir_variable::memory_restrict, "restrict"},
      {&ir_variable::memory_read_only, "readonly"},
      {&ir_variable::memory_write_only, "writeonly"}};
  for (const auto& [flag, word] : memory_qualifiers)
    if (at.error_if(image.*flag && !(parameter.*flag), "function call parameter `%s' drops `%s' qualifier",
                    parameter.name, word))
      return false;
  return true;
}

// Serves a single call: `run` works through the members in order and leaves them used up.
class call_translator {
 public:
  call_translator(const hir_emitter& out, ast_function_expression& call)
      : out_(out), state_(out.state), at_(out.at(call)), call_(call), argument_code_(call.expressions.size()) {}

  ir_rvalue* run();

 private:
  ir_function_signature* match(const ir_function* function, bool* is_exact = nullptr) const;
  ir_function_signature* find_function();
  ir_function_signature* find_subroutine();
  ir_rvalue* translate_subroutine_index(ast_expression& callee);
  // No signature takes an argument that has failed, and its fault has been reported.
  bool has_failed_argument() const {
    return std::ranges::any_of(arguments_, [](const ir_rvalue& argument) { return argument.type->is_error(); });
  }
  void report_no_match() const;
  bool resolve();

  bool check_argument(const ast_expression& source, const ir_variable& parameter, const ir_rvalue& argument) const;
  bool check_atomic_target() const;
  void check_placement() const;
  // Returns what the call is given for the argument. May emit code before the call and add to
  // `write_backs_`.
  ir_rvalue* pass_argument(const ir_variable& parameter, ir_rvalue* argument, bool precedes_side_effects);
  ir_rvalue* emit_call();

  const hir_emitter out_;
  glsl_parse_state& state_;
  const hir_site at_;
  ast_function_expression& call_;
  const char* name_ = nullptr;
  // In source order, in step with `call_.expressions` and `argument_code_`. A node sits in one
  // list at a time, so emit_call moves the arguments out of here.
  intrusive_list<ir_rvalue> arguments_;
  // Held back until the callee is known, since how an argument is passed decides what follows its code.
  std::vector<ir_list> argument_code_;
  // Assignments from temporaries back to the real arguments, to be run after the call.
  ir_list write_backs_;
  ir_function_signature* callee_ = nullptr;
  // Set as soon as a uniform of the called name is found, even if no signature fits, so it tells
  // an unknown name from unsuitable arguments.
  ir_variable* subroutine_uniform_ = nullptr;
  // The uniform with its subscripts applied. Null when the callee is a plain identifier.
  ir_rvalue* subroutine_element_ = nullptr;
};

ir_function_signature* call_translator::match(const ir_function* function, bool* is_exact) const {
  return ir_function_matching_signature(function, &state_, arguments_, state_.has_implicit_conversions(),
                                        state_.has_implicit_int_to_uint_conversion(), false, is_exact);
}

// Null if no function fits or if a type, or a variable in a shared name space, hides the name. The
// caller then tries the subroutine uniforms.
ir_function_signature* call_translator::find_function() {
  const glsl_symbol_table& symbols = state_.symbols;
  if (symbols.get_type(name_) || (!symbols.separate_function_namespace && symbols.get_variable(name_))) return nullptr;
  // The shader's own match is kept if it is exact. Otherwise, where built-ins are not hidden, a
  // built-in that fits wins over an own function that needs conversions, and the own one is the
  // fallback.
  const ir_function* own = symbols.get_function(name_);
  bool is_exact = false;
  ir_function_signature* signature = own ? match(own, &is_exact) : nullptr;
  // On the desktop, a function hides all the built-ins of its name.
  if (is_exact || (own && !state_.is_es && ir_function_has_user_signature(own))) return signature;
  ir_function_signature* builtin = builtin_find_signature(state_, name_, arguments_);
  return builtin ? builtin : signature;
}

ir_function_signature* call_translator::find_subroutine() {
  // Subroutine uniforms are entered under a made-up name, so a plain lookup of `name_` would miss
  // them.
  ir_variable* uniform = state_.symbols.get_variable(subroutine_uniform_name(state_.stage, name_));
  if (!uniform) return nullptr;
  // The uniform's type carries the name of its subroutine type, whose signatures the arguments
  // must fit. Arrays are stripped first, so `pick` and `pick[2]` find the same type.
  for (const ir_function* type : state_.subroutine_types)
    if (std::string_view(type->name) == glsl_type_strip_arrays(uniform->type)->name) {
      subroutine_uniform_ = uniform;
      return match(type);
    }
  return nullptr;
}

// Null after an error.
ir_rvalue* call_translator::translate_subroutine_index(ast_expression& callee) {
  // Recurses down to the identifier and applies the subscripts on the way back. For
  // `pick[1][2](x)` the innermost step finds `pick`, the next one adds `[1]`, and the outermost
  // adds `[2]`. The index code goes straight to `out_`, ahead of the argument code still being
  // held back.
  if (callee.oper == ast_operator::array_index) {
    ast_expression& index = *callee.subexpressions[1];
    ir_rvalue* array = translate_subroutine_index(*callee.subexpressions[0]);
    return array ? translate_array_index(at_, out_.at(index), array, out_.translate(index)) : nullptr;
  }
  if (at_.error_if(callee.oper != ast_operator::identifier, "function name is not an identifier")) return nullptr;
  name_ = callee.identifier;
  callee_ = find_subroutine();
  if (!callee_) {
    // A uniform that was found has no signature for an argument that has failed.
    at_.error_if(!subroutine_uniform_ || !has_failed_argument(), "Unknown subroutine `%s'", name_);
    return nullptr;
  }
  return ir_build_deref(subroutine_uniform_);
}

void call_translator::report_no_match() const {
  std::vector<const ir_function_signature*> candidates;
  const ir_function* own = state_.symbols.get_function(name_);
  // Either entry may be null. Built-ins are listed next to the shader's own functions, minus the
  // signatures that are not available in this shader.
  for (const ir_function* function : {own, state_.uses_builtin_functions ? builtin_find_function(name_) : nullptr}) {
    if (!function) continue;
    for (const ir_function_signature& signature : function->signatures)
      if (ir_function_signature_builtin_available(&signature, &state_)) candidates.push_back(&signature);
  }
  // A parameter whose declaration failed might have taken the argument.
  const auto has_failed_parameter = [](const ir_function_signature* signature) {
    return std::ranges::any_of(signature->parameters,
                               [](const ir_variable& parameter) { return parameter.type->is_error(); });
  };
  if (std::ranges::any_of(candidates, has_failed_parameter)) return;
  if (at_.error_if(candidates.empty(), "no function with name '%s'", name_)) return;
  at_.error("no matching function for call to `%s'; candidates are:",
            glsl_signature_text(nullptr, name_, arguments_).c_str());
  for (const ir_function_signature* signature : candidates)
    at_.error("   %s", glsl_signature_text(signature->return_type, name_, signature->parameters).c_str());
}

// True if `callee_` is set and can be called. On false an error has been reported, here or
// earlier.
bool call_translator::resolve() {
  ast_expression& callee = *call_.subexpressions[0];
  if (callee.oper == ast_operator::identifier) {
    name_ = callee.identifier;
    callee_ = find_function();
    if (!callee_) callee_ = find_subroutine();
    if (!callee_) report_no_match();
  } else if (!(subroutine_element_ = translate_subroutine_index(callee))) {
    return false;
  }
  if (!callee_ || !subroutine_uniform_) return callee_;
  // The subscripts have to use up all the array dimensions. With `pick` declared as an array of
  // two, `pick[1](x)` has the subroutine type, but `pick(x)` still has the array type and is
  // refused.
  const glsl_type* called = subroutine_element_ ? subroutine_element_->type : subroutine_uniform_->type;
  // A subscript that failed has been reported.
  return !called->is_error() && !at_.error_if(!called->is_subroutine(), "Unknown subroutine `%s'", name_);
}

// `source` gives the location and the description for messages, `argument` is its IR. False means
// that the call has to be given up.
bool call_translator::check_argument(const ast_expression& source, const ir_variable& parameter,
                                     const ir_rvalue& argument) const {
  const hir_site at = out_.at(source);
  // The arguments were folded when they were translated, so a constant expression such as `1 + 2`
  // is an ir_constant by now.
  if (at.error_if(parameter.mode == ir_var_const_in && !argument.is<ir_constant>(),
                  "parameter `in %s' must be a constant expression", parameter.name))
    return false;
  if (parameter.must_be_shader_input && !check_shader_input(at, parameter, &argument)) return false;

  // Matches on the parameter's name, and for built-ins alone, so a shader's own function may call
  // a parameter `bias` in any stage. The error does not end the checks.
  const bool has_bias = state_.stage == VORL_SHADER_FRAGMENT || state_.NV_compute_shader_derivatives_enable ||
                        (state_.stage == VORL_SHADER_VERTEX && state_.constants.allow_vertex_texture_bias);
  at.error_if(!has_bias && ir_function_signature_is_builtin(callee_) && std::string_view(parameter.name) == "bias",
              "bias parameter may only be used in fragment stage");

  // Null for an argument that does not refer to a variable, such as a constant.
  const ir_variable* variable = argument.variable_referenced();
  if (variable && parameter.mode != ir_var_function_out) warn_if_uninitialized(at, *variable);
  if (parameter.is_written_parameter() &&
      !check_written_argument(at, parameter, argument, source.non_lvalue_description))
    return false;
  return !variable || !parameter.type->is_image() || check_image_argument(at, parameter, *variable);
}

// Called for built-ins only, so the prefix of the name is enough to tell the groups apart:
// `atomicAdd` needs buffer or shared memory, `imageAtomicMax` needs an image format, and
// `atomicCounterIncrement` passes without a test. Has to run before emit_call, which takes the
// arguments away.
bool call_translator::check_atomic_target() const {
  const std::string_view name = name_;
  const bool is_on_memory = name.starts_with("atomic") && !name.starts_with("atomicCounter");
  if (!is_on_memory && !name.starts_with("imageAtomic")) return true;
  const hir_site at = out_.at(*call_.expressions.front());
  const ir_variable* target = arguments_.first()->variable_referenced();
  if (is_on_memory)
    return !at.error_if(!target || !(target->is_in_shader_storage_block() || target->mode == ir_var_shader_shared),
                        "First argument to atomic function must be a buffer or shared variable");
  const pipe_format format = target ? target->image_format : PIPE_FORMAT_NONE;
  // A parameter cannot have a format, so there it is up to the caller.
  const bool is_parameter = target && target->mode == ir_var_function_in;
  return !at.error_if(!is_parameter && !is_atomic_image_format(format),
                      "Image atomic functions should use r32i/r32ui format qualifier");
}

// Some built-ins have to be reached by all invocations, exactly once.
void call_translator::check_placement() const {
  const std::string_view name = name_;
  const bool has_interlock = state_.stage == VORL_SHADER_FRAGMENT && state_.ARB_fragment_shader_interlock_enable;
  const bool begins = has_interlock && name == "beginInvocationInterlockARB";
  const bool ends = has_interlock && name == "endInvocationInterlockARB";
  // `barrier` is restricted in this way in the tessellation control stage alone; elsewhere it
  // passes.
  if (!begins && !ends && !(state_.stage == VORL_SHADER_TESS_CTRL && name == "barrier")) return;

  // Null outside a function, which fails the test for main().
  const ir_function_signature* caller = state_.current_function;
  at_.error_if(!caller || std::string_view(caller->function_name()) != "main", "%s() may only be used in main()",
               name_);
  at_.error_if(state_.found_return, "%s() may not be used after return", name_);
  // The list being filled is the body of the function itself only at its top level. Inside a
  // branch or loop it is another list, so comparing addresses is enough.
  at_.error_if(caller && &out_.instructions != &caller->body, "%s() may not be used in control flow", name_);
  at_.error_if(ends && !state_.found_begin_interlock,
               "endInvocationInterlockARB may not be used before beginInvocationInterlockARB");
  // The exchange sets the flag and yields its old value, so the first call passes and the second
  // one is reported.
  if (begins || ends)
    at_.error_if(std::exchange(begins ? state_.found_begin_interlock : state_.found_end_interlock, true),
                 "%s may not be used twice", name_);
}

// `precedes_side_effects` says that a later argument may change what this one reads.
ir_rvalue* call_translator::pass_argument(const ir_variable& parameter, ir_rvalue* argument,
                                          bool precedes_side_effects) {
  // The atomic and interpolation functions act on the variable itself.
  const bool is_by_reference = parameter.no_implicit_conversion || parameter.must_be_shader_input;
  if (!parameter.is_written_parameter() && !is_by_reference) {
    // In `f(a, a++)` the first argument has to be copied before the increment runs, or the call
    // would see the new value.
    if (precedes_side_effects) argument = capture_value(out_, argument);
    return convert_to_base_type(argument, parameter.type);
  }
  const bool is_plain_variable = argument->whole_variable_referenced() && argument->type == parameter.type;
  // A copy is needed when the callee cannot write straight into the argument, as with `v.x`,
  // `a[i]` or a float variable given to an `out int` parameter. A numeric variable of the very
  // same type is passed as it is.
  const bool is_copied = parameter.is_written_parameter() && parameter.type->is_numeric_or_bool() && !is_plain_variable;
  // The element must be chosen before the call. In `f(a[i], i++)` the write-back runs after `i`
  // has changed and would otherwise hit the wrong element.
  if (parameter.is_written_parameter() || precedes_side_effects) capture_indices(out_, argument);
  if (!is_copied) return argument;

  ir_variable* copy = out_.temporary(parameter.type, "inout_tmp");
  // An `inout` copy starts with the argument's value; an `out` copy starts undefined. The argument
  // is cloned because the write-back uses the node itself.
  if (parameter.mode == ir_var_function_inout) out_.assign(copy, argument->clone(&state_));
  out_.into(write_backs_).assign(argument, convert_to_base_type(ir_build_deref(copy), argument->type));
  return ir_build_deref(copy);
}

ir_rvalue* call_translator::emit_call() {
  const size_t early_count = count_before_side_effects(call_.expressions, state_);
  intrusive_list<ir_rvalue> passed;
  // Each argument's own code is placed just before it is passed. Copies made by pass_argument thus
  // come after that code and before the code of the next argument.
  for (size_t i = 0; const ir_variable& parameter : callee_->parameters) {
    out_.instructions.splice_back(argument_code_[i]);
    // `i` must still be this argument's index when its code is spliced, so it is incremented here
    // and not earlier.
    passed.push_back(*pass_argument(parameter, arguments_.pop_front(), i++ < early_count));
  }
  // A call with constant arguments can be replaced by its value. Not so with write-backs pending,
  // since they need the call to have filled the temporaries.
  if (write_backs_.empty() && (state_.is_version(120, 100) || state_.constants.allow_glsl_builtin_const_expression))
    if (ir_constant* constant = fold_call(callee_, &state_, passed)) return constant;

  ir_variable* result = nullptr;
  if (!callee_->return_type->is_void()) {
    const std::string result_name = temporaries_allocate_names ? name_ + std::string("_retval") : "";
    result = out_.temporary(callee_->return_type, result_name.c_str());
    result->precision = callee_->return_precision;
  }
  out_.emit(out_.make<ir_call>(callee_, result ? ir_build_deref(result) : nullptr, passed, subroutine_uniform_,
                               subroutine_element_));
  // The write-backs come before anything that uses the result, in the order of the arguments.
  out_.instructions.splice_back(write_backs_);
  return result ? ir_build_deref(result) : out_.void_value();
}

ir_rvalue* call_translator::run() {
  for (size_t i = 0; ast_expression * source : call_.expressions) {
    // Whether an argument is read is unknown until the callee is found, so the warning about
    // uninitialized variables is left to check_argument, which skips `out` parameters.
    source->mark_assignment_target(true);
    arguments_.push_back(*out_.folded(out_.into(argument_code_[i++]).translate(*source)));
  }
  if (!resolve()) return out_.error_value();

  // Parameters and arguments advance together; the match made sure that they correspond.
  auto parameter = callee_->parameters.begin();
  for (size_t i = 0; const ir_rvalue& argument : arguments_)
    if (!check_argument(*call_.expressions[i++], *parameter++, argument)) return out_.error_value();

  if (ir_function_signature_is_builtin(callee_)) {
    if (!check_atomic_target()) return out_.error_value();
    check_placement();
    // Not called at all but replaced by the product of matrix and vertex. If either variable is
    // not declared, the function does not exist for this shader.
    if (std::string_view(name_) == "ftransform") {
      ir_variable* matrix = state_.symbols.get_variable("gl_ModelViewProjectionMatrix");
      ir_variable* vertex = state_.symbols.get_variable("gl_Vertex");
      return matrix && vertex ? ir_build_mul(matrix, vertex) : at_.error_value("no function with name '%s'", name_);
    }
  }
  return emit_call();
}

}  // namespace

ir_rvalue* translate_call(const hir_emitter& out, ast_function_expression& call) {
  if (call.subexpressions[0]->oper == ast_operator::field_selection)
    return translate_method_call(out, out.at(call), call);
  return call_translator(out, call).run();
}

// For the name `pick` the prefix is followed by `v_pick` in the vertex stage and by `f_pick` in
// the fragment stage, so stages do not collide. The letters must stay in the order of
// gl_shader_stage.
std::string subroutine_uniform_name(gl_shader_stage stage, std::string_view name) {
  constexpr char stage_letters[VORL_SHADER_STAGES] = {'v', 't', 'e', 'g', 'f', 'c'};
  return (std::string(subroutine_uniform_prefix) + stage_letters[stage] + '_').append(name);
}

// `assigned` is one flag per variable and knows nothing of control flow: an assignment in one
// branch silences the warning for reads after it. Other modes, such as inputs and uniforms, get
// their values from outside.
void warn_if_uninitialized(const hir_site& at, const ir_variable& variable) {
  if ((variable.mode == ir_var_auto || variable.mode == ir_var_shader_out) && !variable.assigned &&
      !is_gl_identifier(variable.name))
    at.warning("`%s' used uninitialized", variable.name);
}

}  // namespace brelind
