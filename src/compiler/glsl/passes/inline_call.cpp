/*
 * Replaces a call by the statements of its callee. Each parameter is either substituted by its
 * argument wherever the body names it, or given a temporary that is filled before the body and,
 * for written parameters, copied back after it. The new statements are built in a separate list,
 * which takes the place of the call at the end. `lower_builtins` applies this to the built-ins
 * that are not intrinsics.
 */
#include "compiler/glsl/passes/inline_call.h"

#include <vector>

#include "compiler/glsl/ir/rvalue_visitor.h"
#include "compiler/glsl/passes/passes.h"
#include "compiler/glsl/passes/rewrite.h"

namespace brelind {
namespace {

using namespace ir_notation;

// Samplers, interpolants, the operands of atomics and constants have to reach the body as they are. Anything that
// takes computing is copied, so that it is computed once.
bool should_replace_parameter(const ir_variable& formal, const ir_rvalue& actual) {
  // A written parameter needs a temporary even if its argument is a plain variable. As arguments
  // are written only after the body, an input that names the same variable still reads the old
  // value.
  if (formal.is_written_parameter()) return false;
  if (formal.mode == ir_var_const_in || formal.must_be_shader_input) return true;
  // `v.xy` is substituted, while `a + b` gets a temporary.
  return without_swizzles(actual).is<ir_dereference>() || (actual.is<ir_constant>() && !actual.type->is_handle());
}

// Evaluates the indices of an out argument now, so that the body cannot change which element is written.
void save_indices(const emitter& before, ir_rvalue& target) {
  if (auto* element = target.as<ir_dereference_array>()) {
    // Goes inward first, so for `a[i][j]` the value of i is saved before that of j. Constant
    // indices cannot change and stay.
    save_indices(before, *element->array);
    if (!element->array_index->is<ir_constant>())
      element->array_index = before.let("saved_idx", element->array_index).node();
  } else if (auto* member = target.as<ir_dereference_record>()) {
    save_indices(before, *member->record);
  } else if (auto* swizzle = target.as<ir_swizzle>()) {
    save_indices(before, *swizzle->val);
  }
}

struct ir_variable_replacement_visitor final : ir_rvalue_visitor {
  using ir_rvalue_visitor::visit_leave;

  void rewrite_rvalue(ir_rvalue*& slot) override {
    if (!slot) return;
    const ir_variable* variable = slot->whole_variable_referenced();
    // Each use gets its own copy, since the body may read the parameter several times and a node
    // belongs in one tree.
    for (const auto& [formal, actual] : actuals)
      if (formal == variable) slot = copy_of(actual).node();
  }

  ir_visitor_status visit_leave(ir_texture& texture) override {
    // The sampler field has a narrower pointer type than the slot `rewrite_rvalue` takes, so it
    // goes through a local.
    ir_rvalue* sampler = texture.sampler;
    rewrite_rvalue(sampler);
    texture.sampler = sampler->as<ir_dereference>();
    return offer_operands(texture);
  }

  std::vector<std::pair<const ir_variable*, const ir_rvalue*>> actuals;
};

}  // namespace

void ir_call_generate_inline(ir_call& call) {
  ir_list statements;
  const emitter inlined{{&statements, tree_parent(&call)}};
  // Maps each copied parameter to its temporary, so that cloning the body redirects its
  // references. The parameters must therefore be handled first.
  ir_remap_table copies;
  ir_variable_replacement_visitor replacer;
  std::vector<std::pair<ir_rvalue*, ir_variable*>> results;

  for (const ir_variable& formal : call.callee->parameters) {
    // Taking the argument out of the call frees it for use in the new statements.
    ir_rvalue* actual = call.actual_parameters.pop_front();
    if (should_replace_parameter(formal, *actual)) {
      replacer.actuals.emplace_back(&formal, actual);
      continue;
    }
    ir_variable* copy = formal.clone(inlined.mem_ctx, &copies);
    copy->mode = ir_var_temporary;
    // The temporary is assigned below, even if the parameter was read-only.
    copy->read_only = false;
    inlined.emit(copy);
    // An inout argument is read here and written after the body, so the read uses a copy of the
    // tree. The indices are saved first so that both name the same element.
    if (formal.is_written_parameter()) {
      save_indices(inlined, *actual);
      results.emplace_back(actual, copy);
    }
    if (formal.mode != ir_var_function_out)
      inlined.assign(copy, formal.is_written_parameter() ? copy_of(actual) : actual);
  }

  for (const ir_instruction& original : call.callee->body) {
    ir_instruction* statement = original.clone(inlined.mem_ctx, &copies);
    statement->accept(replacer);
    // A bare return ends a void body; a result that the caller drops has nowhere to go.
    if (auto* jump = statement->as<ir_return>()) {
      if (jump->value && call.return_deref) inlined.assign(call.return_deref, jump->value);
    } else {
      inlined.emit(statement);
    }
  }

  // Runs in parameter order, so if two of them name the same variable, the later one wins.
  for (const auto& [actual, copy] : results) inlined.assign(actual, copy);
  statements.move_before(call);
  list_remove(call);
}

bool lower_builtins(ir_list& instructions) {
  struct visitor final : ir_hierarchical_visitor {
    // Calls are statements of their own, so there is no need to search inside assignments.
    ir_visitor_status visit_enter(ir_assignment&) override { return visit_continue_with_parent; }
    ir_visitor_status visit_enter(ir_call& call) override {
      if (ir_function_signature_is_builtin(call.callee) && !call.callee->is_intrinsic()) {
        ir_call_generate_inline(call);
        progress = true;
      }
      return visit_continue_with_parent;
    }
    bool progress = false;
  } walk;
  ir_hierarchical_visitor_run(walk, instructions);
  return walk.progress;
}

}  // namespace brelind
