// Removes the indexing of vectors, v[i], except in memory, where a component has an address of its own.
#include "compiler/glsl/ir/rvalue_visitor.h"
#include "compiler/glsl/passes/passes.h"
#include "compiler/glsl/passes/rewrite.h"

namespace brelind {
namespace {

using namespace ir_notation;

// Gives null for a null node and for the indexing of arrays and matrices. In m[1][2] the outer
// index picks a component and counts, while the inner one picks a column and does not.
ir_dereference_array* as_vector_index(ir_rvalue* node) {
  auto* element = node ? node->as<ir_dereference_array>() : nullptr;
  return element && glsl_type_is_true_vector(element->array->type) ? element : nullptr;
}

bool is_in_memory(const ir_variable* variable) {
  return variable && (variable->is_in_buffer_block() || variable->mode == ir_var_shader_storage ||
                      variable->mode == ir_var_shader_shared);
}

// The indexed vector must itself be a dereference: a component of a computed value has no address,
// even when the value was read from memory.
bool is_addressable(const ir_dereference_array& element) {
  return element.array->is<ir_dereference>() && is_in_memory(element.variable_referenced());
}

// Reads become vector_extract in rewrite_rvalue. Writes, by assignment or through an argument,
// need whole statements, which are collected in separate lists, run through this same visitor and
// then placed around the original statement.
class vector_deref_visitor final : public ir_rvalue_enter_visitor {
 public:
  using ir_rvalue_enter_visitor::visit_enter;
  explicit vector_deref_visitor(gl_shader_stage stage) : stage_(stage) {}

  void rewrite_rvalue(ir_rvalue*& slot) override {
    if (const ir_dereference_array* element = as_vector_index(slot); element && !is_addressable(*element))
      slot = ir_build_vector_extract(element->array, element->array_index);
  }

  ir_visitor_status visit_enter(ir_assignment& assignment) override {
    const ir_dereference_array* element = as_vector_index(assignment.lhs);
    // The target can stay as it is, but the operands may still hold vector indexing to be
    // rewritten.
    if (!element || is_addressable(*element)) return offer_operands(assignment);
    ir_list stores;
    lower_store({{&stores, tree_parent(&assignment)}}, element->array, element->array_index, assignment.rhs);
    // The new statements go in front of the one being visited, so they are visited here. The
    // source and the index can contain further vector reads, as in v[i] = w[j].
    ir_hierarchical_visitor_run(*this, stores);
    stores.move_before(assignment);
    list_remove(assignment);
    return visit_continue_with_parent;
  }

  // A component that is an out argument is passed in a temporary.
  ir_visitor_status visit_enter(ir_call& call) override {
    ir_list loads, stores;
    const emitter before{{&loads, tree_parent(&call)}}, after{{&stores, tree_parent(&call)}};
    for (auto formal = call.callee->parameters.begin(); ir_rvalue & argument : removable(call.actual_parameters)) {
      ir_dereference_array* element = as_vector_index(&argument);
      // The formal parameter advances in the first test, so that it does so for every argument.
      // Behind another test it would fall out of step with the arguments.
      if (!formal++->is_written_parameter() || !element || is_addressable(*element)) continue;
      // The index is fixed before the call, because the callee may change what it is computed
      // from. With f(v[i]) the component chosen beforehand is also the one written back.
      element->array_index = before.let("index_tmp", element->array_index).node();
      // The temporary starts with the component's value, which an inout parameter needs. It reads
      // a copy, since the element itself becomes the target of the store after the call.
      const value component = before.let("scalar_tmp", copy_of(element));
      list_replace(argument, *component.node());
      after.assign(element, component);
    }
    // Both lists still index the vector: the load turns into an extraction, and the store goes
    // through lower_store.
    ir_hierarchical_visitor_run(*this, loads);
    ir_hierarchical_visitor_run(*this, stores);
    loads.move_before(call);
    stores.move_after(call);
    return offer_operands(call);
  }

 private:
  // Writes one component in one of three ways: directly when the index is constant, by replacing
  // the whole vector when nobody else can write to it, and otherwise by one conditional write for
  // each component.
  void lower_store(const emitter& out, ir_rvalue* vector, ir_rvalue* index, ir_rvalue* source) const {
    const unsigned size = vector->type->vector_elements;
    if (const ir_constant* constant = index->fold_constant(out.mem_ctx)) {
      // A constant index beyond the vector, such as 4 for a vec4, emits no store at all.
      if (const unsigned i = ir_constant_uint_at(constant, 0); i < size) out.assign(value(vector)[i], source);
      return;
    }
    const ir_variable* variable = vector->variable_referenced();
    // Tessellation control outputs count as shared because the invocations of a patch can write to
    // the same ones.
    const bool is_shared =
        is_in_memory(variable) || (stage_ == VORL_SHADER_TESS_CTRL && variable->mode == ir_var_shader_out);
    // Reads the vector, replaces the component and writes everything back. The read uses a copy,
    // because the original node becomes the target.
    if (!is_shared) return out.assign(vector, vector_insert(copy_of(vector), source, index));

    // Other invocations may be writing the other components, which must therefore be left alone.
    const value scalar = out.let("scalar_tmp", source), chosen = out.let("index_tmp", index);
    // For a vec3 this gives three ifs, comparing with 0, 1 and 2, of which at most one writes. An
    // index out of range matches none.
    for (unsigned i = 0; i < size; ++i)
      out.emit(ir_build_if(equal(chosen, i).node(),
                           tree_new<ir_assignment>(out.mem_ctx, copy_of(vector)[i].node(), scalar.node())));
  }

  const gl_shader_stage stage_;
};

// The slot of the vector that a swizzle, an extraction or a narrowing takes its value from.
ir_rvalue** source_slot(ir_rvalue* node) {
  // The result is the address of the operand and not its value, so that the caller can put another
  // node in its place.
  if (auto* swizzle = node->as<ir_swizzle>()) return &swizzle->val;
  auto* expression = node->as<ir_expression>();
  const bool selects =
      expression && (expression->operation == ir_op::vector_extract || expression->operation == ir_op::f2fmp);
  return selects ? &expression->operands[0] : nullptr;
}

// Only a whole input can be interpolated, so whatever selects a part of it is applied to the result instead.
ir_rvalue* move_extract_out_of_interpolate(ir_expression& interpolation, ir_instruction&) {
  if (!is_interpolation(interpolation.operation)) return nullptr;
  // For interpolateAtOffset(v.xy, o), the selection is the swizzle and the input is v. The loop
  // below goes through nested selections to the innermost input, the interpolation is wrapped
  // around that, and the result reads interpolateAtOffset(v, o).xy.
  ir_rvalue* selection = interpolation.operands[0];
  ir_rvalue** input = source_slot(selection);
  if (!input) return nullptr;
  while (ir_rvalue** inner = source_slot(*input)) input = inner;
  *input = tree_new<ir_expression>(tree_parent(&interpolation), interpolation.operation, (*input)->type, *input,
                                   interpolation.operands[1]);
  // The selection now encloses the new interpolation and takes the place of the old one. A
  // narrowing therefore applies to the interpolated result, as the new node has the type of the
  // input.
  return selection;
}

}  // namespace

void lower_vector_derefs(ir_list& instructions, gl_shader_stage stage) {
  vector_deref_visitor visitor(stage);
  ir_hierarchical_visitor_run(visitor, instructions);
}

// Must follow lower_vector_derefs: source_slot knows a selected component as a vector_extract, not
// as an indexed vector.
bool lower_vec_index_to_cond_assign(ir_list& instructions) {
  return rewrite_expressions(instructions, rewrite_order::operands_first, move_extract_out_of_interpolate);
}

}  // namespace brelind
