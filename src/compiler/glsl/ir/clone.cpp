// Deep copies of GLSL IR, and moving a tree to another memory context.
#include "compiler/glsl/ir/visitor.h"

namespace brelind {
namespace {

// A null child stays null, so this serves the parts of a node that may be absent.
template <typename Node>
Node* clone_optional(const Node* node, void* mem_ctx, ir_remap_table* remap) {
  return node ? node->clone(mem_ctx, remap) : nullptr;
}

// Copies go to the end of the destination in source order. A declaration is thus cloned, and
// entered in the remap table, before the statements after it that refer to its variable.
template <typename Node>
void clone_each(intrusive_list<Node>& destination, const intrusive_list<Node>& source, void* mem_ctx,
                ir_remap_table* remap) {
  for (const Node& node : source) destination.push_back(*node.clone(mem_ctx, remap));
}

// The node itself is passed as the fallback of the lookup, so a reference to something outside the
// cloned tree keeps its old target. The same happens when there is no table.
template <typename Node>
Node* remapped(Node* node, const ir_remap_table* remap) {
  return remap ? static_cast<Node*>(remap->search_data(static_cast<const ir_instruction*>(node), node)) : node;
}

// The new array belongs to `owner`, so the copied node does not depend on the array of the
// original.
template <typename T>
std::span<T> copy_unless_empty(void* owner, std::span<T> array) {
  return array.empty() ? std::span<T>() : tree_copy_array(owner, array);
}

// Also moves what hangs from the node but is not reached by a walk.
void ir_reparent_node(ir_instruction& node, void* mem_ctx) {
  if (auto* variable = node.as<ir_variable>()) {
    // The constants are put under the variable, so they follow it when the last line moves the
    // variable itself.
    for (ir_constant* constant : {variable->constant_value, variable->constant_initializer})
      if (constant) ir_reparent_node(*constant, variable);
  } else if (auto* constant = node.as<ir_constant>()) {
    // Elements can themselves be arrays or structures, hence the recursion. `ir_constant::clone`
    // allocates them beside the constant, not beneath it, so moving the constant alone would leave
    // them in the old context.
    for (ir_constant* element : constant->const_elements) ir_reparent_node(*element, constant);
  } else if (auto* function = node.as<ir_function>(); function && function->subroutine_types.data()) {
    tree_steal(function, function->subroutine_types.data());
  } else if (auto* call = node.as<ir_call>(); call && call->subroutine_array_index) {
    // This index is a tree of its own, so the whole of it is walked, and its parts go directly to
    // the new context.
    ir_visit_tree(*call->subroutine_array_index, [&](ir_instruction& part) { ir_reparent_node(part, mem_ctx); });
  }
  tree_steal(mem_ctx, &node);
}

}  // namespace

ir_rvalue* ir_rvalue::clone(void* mem_ctx, ir_remap_table*) const { return ir_rvalue_error_value(mem_ctx); }

ir_variable* ir_variable::clone(void* mem_ctx, ir_remap_table* remap) const {
  auto* copy = tree_new<ir_variable>(mem_ctx, nullptr, name, mode);
  // Assigning through the base class copies the qualifiers in one go and leaves the rest of the
  // new node alone.
  static_cast<ir_variable_qualifiers&>(*copy) = *this;
  copy->type = type;
  copy->interface_type = interface_type;
  copy->max_ifc_array_access = copy_unless_empty(copy, max_ifc_array_access);
  copy->state_slots = copy_unless_empty(copy, state_slots);
  copy->constant_value = clone_optional(constant_value, mem_ctx, remap);
  copy->constant_initializer = clone_optional(constant_initializer, mem_ctx, remap);
  // From here on, dereferences cloned with the same table point to the copy. One cloned earlier
  // would still name the original variable.
  if (remap) remap->insert(this, copy);
  return copy;
}

// Copies the signature without its body. `origin` leads back to the source, which is where
// `fold_call` finds the body and the parameters that body uses.
ir_function_signature* ir_function_signature::clone_prototype(void* mem_ctx, ir_remap_table* remap) const {
  auto* copy = tree_new<ir_function_signature>(mem_ctx, return_type, builtin_avail);
  copy->return_precision = return_precision;
  copy->origin = this;
  clone_each(copy->parameters, parameters, mem_ctx, remap);
  return copy;
}

// The prototype comes first because it enters the new parameters in the table; the body then
// refers to them. With a null table the copied body would go on using the parameters of the
// original.
ir_function_signature* ir_function_signature::clone(void* mem_ctx, ir_remap_table* remap) const {
  ir_function_signature* copy = clone_prototype(mem_ctx, remap);
  copy->is_defined = is_defined;
  clone_each(copy->body, body, mem_ctx, remap);
  return copy;
}

ir_function* ir_function::clone(void* mem_ctx, ir_remap_table* remap) const {
  auto* copy = tree_new<ir_function>(mem_ctx, name);
  copy->is_subroutine = is_subroutine;
  copy->subroutine_index = subroutine_index;
  copy->subroutine_types = copy_unless_empty(copy, subroutine_types);
  for (const ir_function_signature& signature : signatures) {
    copy->add_signature(signature.clone(mem_ctx, remap));
    // `last()` is the signature just added, which relies on `add_signature` appending.
    // `ir_clone_list` uses the entry to redirect calls.
    if (remap) remap->insert(&signature, copy->signatures.last());
  }
  return copy;
}

ir_if* ir_if::clone(void* mem_ctx, ir_remap_table* remap) const {
  auto* copy = tree_new<ir_if>(mem_ctx, condition->clone(mem_ctx, remap));
  clone_each(copy->then_instructions, then_instructions, mem_ctx, remap);
  clone_each(copy->else_instructions, else_instructions, mem_ctx, remap);
  return copy;
}

ir_loop* ir_loop::clone(void* mem_ctx, ir_remap_table* remap) const {
  auto* copy = tree_new<ir_loop>(mem_ctx);
  clone_each(copy->body_instructions, body_instructions, mem_ctx, remap);
  return copy;
}

ir_assignment* ir_assignment::clone(void* mem_ctx, ir_remap_table* remap) const {
  return tree_new<ir_assignment>(mem_ctx, lhs->clone(mem_ctx, remap), rhs->clone(mem_ctx, remap), write_mask);
}

// The callee is passed on unchanged, since its copy may not exist yet; `ir_clone_list` corrects it
// afterwards. The subroutine variable is a reference, so it is looked up and not cloned, while the
// array index is a tree that needs its own copy.
ir_call* ir_call::clone(void* mem_ctx, ir_remap_table* remap) const {
  intrusive_list<ir_rvalue> arguments;
  clone_each(arguments, actual_parameters, mem_ctx, remap);
  return tree_new<ir_call>(mem_ctx, callee, clone_optional(return_deref, mem_ctx, remap), arguments,
                           remapped(subroutine_variable, remap),
                           clone_optional(subroutine_array_index, mem_ctx, remap));
}

ir_return* ir_return::clone(void* mem_ctx, ir_remap_table* remap) const {
  return tree_new<ir_return>(mem_ctx, clone_optional(value, mem_ctx, remap));
}

ir_discard* ir_discard::clone(void* mem_ctx, ir_remap_table* remap) const {
  return tree_new<ir_discard>(mem_ctx, clone_optional(condition, mem_ctx, remap));
}

ir_loop_jump* ir_loop_jump::clone(void* mem_ctx, ir_remap_table*) const {
  return tree_new<ir_loop_jump>(mem_ctx, mode);
}
ir_demote* ir_demote::clone(void* mem_ctx, ir_remap_table*) const { return tree_new<ir_demote>(mem_ctx); }
ir_barrier* ir_barrier::clone(void* mem_ctx, ir_remap_table*) const { return tree_new<ir_barrier>(mem_ctx); }

ir_emit_vertex* ir_emit_vertex::clone(void* mem_ctx, ir_remap_table* remap) const {
  return tree_new<ir_emit_vertex>(mem_ctx, stream->clone(mem_ctx, remap));
}

ir_end_primitive* ir_end_primitive::clone(void* mem_ctx, ir_remap_table* remap) const {
  return tree_new<ir_end_primitive>(mem_ctx, stream->clone(mem_ctx, remap));
}

ir_expression* ir_expression::clone(void* mem_ctx, ir_remap_table* remap) const {
  auto* copy = tree_new<ir_expression>(mem_ctx, operation, type, nullptr);
  for (unsigned i = 0; i < num_operands; ++i) copy->operands[i] = operands[i]->clone(mem_ctx, remap);
  return copy;
}

ir_swizzle* ir_swizzle::clone(void* mem_ctx, ir_remap_table* remap) const {
  return tree_new<ir_swizzle>(mem_ctx, val->clone(mem_ctx, remap), mask);
}

ir_texture* ir_texture::clone(void* mem_ctx, ir_remap_table* remap) const {
  auto* copy = tree_new<ir_texture>(mem_ctx, op, is_sparse);
  copy->type = type;
  copy->sampler = sampler->clone(mem_ctx, remap);
  // `operand_slots` lists pointers to members, so one loop covers these operands, absent ones
  // included.
  for (const auto slot : operand_slots) copy->*slot = clone_optional(this->*slot, mem_ctx, remap);
  return copy;
}

ir_constant* ir_constant::clone(void* mem_ctx, ir_remap_table*) const {
  auto* copy = tree_new<ir_constant>(mem_ctx, type, value);
  copy->const_elements = copy_unless_empty(copy, const_elements);
  // After the array copy both constants still point to the same elements; this loop replaces each
  // pointer with a deep copy.
  for (ir_constant*& element : copy->const_elements) element = element->clone(mem_ctx);
  return copy;
}

ir_dereference_variable* ir_dereference_variable::clone(void* mem_ctx, ir_remap_table* remap) const {
  return tree_new<ir_dereference_variable>(mem_ctx, remapped(var, remap));
}

ir_dereference_array* ir_dereference_array::clone(void* mem_ctx, ir_remap_table* remap) const {
  return tree_new<ir_dereference_array>(mem_ctx, array->clone(mem_ctx, remap), array_index->clone(mem_ctx, remap));
}

ir_dereference_record* ir_dereference_record::clone(void* mem_ctx, ir_remap_table* remap) const {
  // By name: a redeclared block can have changed the variable's type since this node was made.
  return tree_new<ir_dereference_record>(mem_ctx, record->clone(mem_ctx, remap), field_idx < 0 ? "" : field().name);
}

void ir_clone_list(void* mem_ctx, ir_list& destination, const ir_list& source) {
  ir_remap_table remap;
  // The copies are gathered apart, so the second pass walks new nodes alone and leaves what the
  // destination already holds untouched.
  ir_list copies;
  clone_each(copies, source, mem_ctx, &remap);
  // A call can come before the definition of its callee.
  for (ir_instruction& copy : copies)
    ir_visit_tree(copy, [&](ir_instruction& node) {
      // By now the table holds the signatures of the cloned functions. A callee from elsewhere is
      // not in it and stays as it was.
      if (auto* call = node.as<ir_call>()) call->callee = remapped(call->callee, &remap);
    });
  destination.splice_back(copies);
}

void ir_reparent_list(ir_list& list, void* mem_ctx) {
  for (ir_instruction& root : list) ir_visit_tree(root, [&](ir_instruction& node) { ir_reparent_node(node, mem_ctx); });
}

}  // namespace brelind
