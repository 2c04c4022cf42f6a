// Constant folding of swizzles and dereferences, and of calls of built-ins by running their bodies.
#include <optional>

#include "compiler/glsl/ir/statement.h"

namespace brelind {
namespace {

// Where a dereferenced value lives among the variables of a running built-in.
struct constant_store {
  // This is the live constant and not a copy, so storing through it changes the variable.
  ir_constant* constant;
  unsigned offset = 0;  // in components
};

// Follows the target inward to its variable, then adds offsets on the way out. For m[1][2] in a
// mat3, the column gives offset 1 * 3 = 3 and the component adds 2 * 1, which makes 5. Gives
// nothing for a variable that is not in the table.
std::optional<constant_store> find_constant_store(ir_rvalue* target, void* mem_ctx, ir_variable_table& variables) {
  if (const auto* deref = target->as<ir_dereference_variable>()) {
    if (ir_constant* constant = variables.search_data(deref->var)) return constant_store{constant};
  } else if (const auto* deref = target->as<ir_dereference_record>()) {
    if (const auto record = find_constant_store(deref->record, mem_ctx, variables))
      return constant_store{ir_constant_record_field(record->constant, deref->field_idx)};
  } else if (const auto* deref = target->as<ir_dereference_array>()) {
    const auto whole = find_constant_store(deref->array, mem_ctx, variables);
    const ir_constant* folded_index = deref->array_index->fold_constant(mem_ctx, &variables);
    if (!whole || !folded_index) return std::nullopt;
    const int index = ir_constant_int_at(folded_index, 0);
    if (deref->array->type->is_array()) return constant_store{ir_constant_array_element(whole->constant, index)};
    // As unsigned, a negative index is too large as well. An index out of range makes the store
    // fail, and with it the whole folding.
    if (unsigned(index) < glsl_type_length_of(deref->array->type))
      return constant_store{whole->constant, whole->offset + index * deref->type->vector_elements};
  }
  return std::nullopt;
}

// One activation of a built-in. Its body may hold declarations, assignments, calls, ifs and returns.
class call_interpreter {
 public:
  explicit call_interpreter(void* mem_ctx) : mem_ctx_(mem_ctx) {}

  // The body may assign to a parameter, so it gets a copy.
  void bind(const ir_variable& parameter, const ir_constant& value) {
    variables_.insert(&parameter, value.clone(mem_ctx_));
  }

  // Null when a statement cannot be run and also when the body ends without returning a value.
  ir_constant* run(const ir_list& body) { return fold_statement_list(body) ? result_ : nullptr; }

 private:
  bool fold_statement_list(const ir_list& statements) {
    for (ir_instruction& statement : statements) {
      if (!execute(statement)) return false;
      // A return inside an if sets the result as well, so enclosing lists stop here too.
      if (result_) break;
    }
    return true;
  }

  bool execute(ir_instruction& statement) {
    if (const auto* variable = statement.as<ir_variable>()) {
      // Starting from zero gives later stores a constant to write to, even when a mask covers just
      // some components.
      variables_.insert(variable, ir_constant_zero(mem_ctx_, variable->type));
      return true;
    }
    if (const auto* assignment = statement.as<ir_assignment>()) {
      const bool is_masked = glsl_type_is_true_vector(assignment->lhs->type);
      return store(assignment->lhs, fold(assignment->rhs),
                   is_masked ? std::optional(assignment->write_mask) : std::nullopt);
    }
    // A call whose result is discarded is not run: it makes the folding fail.
    if (const auto* call = statement.as<ir_call>())
      return call->return_deref && store(call->return_deref, call->fold_constant(mem_ctx_, &variables_));
    if (const auto* branch = statement.as<ir_if>()) {
      const ir_constant* condition = fold(branch->condition);
      return condition && fold_statement_list(ir_constant_bool_at(condition, 0) ? branch->then_instructions
                                                                                : branch->else_instructions);
    }
    // A return without a value and statements of other kinds leave the result null, which counts
    // as failure.
    if (const auto* jump = statement.as<ir_return>(); jump && jump->value) result_ = fold(jump->value);
    return result_ != nullptr;
  }

  ir_constant* fold(ir_rvalue* value) { return value->fold_constant(mem_ctx_, &variables_); }

  bool store(ir_dereference* target, const ir_constant* value, std::optional<unsigned> write_mask = std::nullopt) {
    const auto place = find_constant_store(target, mem_ctx_, variables_);
    if (!place || !value) return false;
    if (write_mask)
      ir_constant_copy_masked_offset(place->constant, value, place->offset, *write_mask);
    else
      ir_constant_copy_offset(place->constant, value, place->offset);
    return true;
  }

  void* mem_ctx_;
  ir_variable_table variables_;
  // Doubles as the mark that a return has been executed.
  ir_constant* result_ = nullptr;
};

}  // namespace

ir_constant* ir_swizzle::fold_constant(void* mem_ctx, ir_variable_table* variables) {
  const ir_constant* source = val->fold_constant(mem_ctx, variables);
  if (!source) return nullptr;
  ir_constant* result = ir_constant_zero(mem_ctx, type);
  // Result components may draw on the same source component: .xxy reads 0, 0 and 1.
  for (unsigned i = 0; i < mask.num_components; ++i) ir_constant_copy_component(result, i, source, mask.components[i]);
  return result;
}

ir_constant* ir_dereference_variable::fold_constant(void* mem_ctx, ir_variable_table* variables) {
  // During a run this is the stored constant itself, so a caller that keeps or changes it must
  // clone it first.
  if (ir_constant* current = variables ? variables->search_data(var) : nullptr) return current;
  // The constant of a uniform is only its initial value.
  return var->constant_value && var->mode != ir_var_uniform ? var->constant_value->clone(mem_ctx) : nullptr;
}

ir_constant* ir_dereference_array::fold_constant(void* mem_ctx, ir_variable_table* variables) {
  const ir_constant* folded_index = type->is_error() ? nullptr : array_index->fold_constant(mem_ctx, variables);
  const ir_constant* whole = folded_index ? array->fold_constant(mem_ctx, variables) : nullptr;
  if (!whole) return nullptr;
  const int index = ir_constant_int_at(folded_index, 0);
  // An empty array has no element to clamp to and stays unfolded.
  if (whole->type->is_array())
    return whole->const_elements.empty() ? nullptr : ir_constant_array_element(whole, index)->clone(mem_ctx);

  // A column or component that does not exist reads as zero.
  ir_constant* result = ir_constant_zero(mem_ctx, type);
  // For a column of a mat3 the size is 3, so index 2 reads components 6, 7 and 8; for a component
  // of a vector it is 1.
  const unsigned size = type->vector_elements;
  if (unsigned(index) < glsl_type_length_of(whole->type))
    for (unsigned i = 0; i < size; ++i) ir_constant_copy_component(result, i, whole, index * size + i);
  return result;
}

// A negative index becomes a huge size_t and fails the same test. The field is returned without a
// copy.
ir_constant* ir_dereference_record::fold_constant(void* mem_ctx, ir_variable_table* variables) {
  const ir_constant* whole = record->fold_constant(mem_ctx, variables);
  return whole && size_t(field_idx) < whole->const_elements.size() ? ir_constant_record_field(whole, field_idx)
                                                                   : nullptr;
}

ir_constant* fold_call(const ir_function_signature* callee, void* mem_ctx, const intrusive_list<ir_rvalue>& arguments,
                       ir_variable_table* variables) {
  if (callee->return_type->is_void() || !ir_function_signature_is_builtin(callee)) return nullptr;
  // The language says that the noise functions are not constant expressions, though ours give zero.
  if (callee->function && std::string_view(callee->function_name()).starts_with("noise")) return nullptr;

  // A signature cloned as a prototype has no body, so body and parameters both come from its
  // origin. They must belong together, because the body's dereferences are looked up by the
  // parameters bound here.
  const ir_function_signature& definition = callee->origin ? *callee->origin : *callee;
  call_interpreter interpreter(mem_ctx);
  // Arguments pair with parameters by position, so there must not be more of them. Each is folded
  // with the variables of the caller, not those of the new activation.
  for (auto parameter = definition.parameters.begin(); ir_rvalue & argument : arguments) {
    const ir_constant* value = argument.fold_constant(mem_ctx, variables);
    if (!value) return nullptr;
    interpreter.bind(*parameter++, *value);
  }
  // The result may be a node of the built-in library, which other threads share.
  const ir_constant* result = interpreter.run(definition.body);
  return result ? result->clone(mem_ctx) : nullptr;
}

}  // namespace brelind
