/*
 * Finds a built-in block's type through one of its variables, tells whether a shader refers to the
 * block, and takes its implicitly declared variables away. A variable belongs to the block when
 * its mode and its `interface_type` pointer both equal what was passed in.
 */
#include "compiler/glsl/hir/per_vertex.h"

#include "compiler/glsl/ir/visitor.h"

namespace brelind {

// Outputs of a tessellation control shader are reached through the array `gl_out`, so
// `gl_Position` is not looked up there.
const glsl_type* find_per_vertex_block(const glsl_parse_state& state, ir_variable_mode mode) {
  const char* output_name = state.stage == VORL_SHADER_TESS_CTRL ? "gl_out" : "gl_Position";
  const ir_variable* variable = state.symbols.get_variable(mode == ir_var_shader_in ? "gl_in" : output_name);
  return variable ? variable->interface_type : nullptr;
}

bool uses_interface_block(const ir_list& instructions, ir_variable_mode mode, const glsl_type* block) {
  // The walk stops at the first matching dereference, and that early stop is what gives `true`.
  struct usage_visitor final : ir_hierarchical_visitor {
    ir_visitor_status visit(ir_dereference_variable& deref) override {
      return deref.var->mode == mode && deref.var->interface_type == block ? visit_stop : visit_continue;
    }
    ir_variable_mode mode;
    const glsl_type* block;
  } visitor;
  visitor.mode = mode;
  visitor.block = block;
  return ir_hierarchical_visitor_run(visitor, instructions) == visit_stop;
}

void remove_implicit_block_members(ir_list& instructions, glsl_parse_state& state, ir_variable_mode mode,
                                   const glsl_type* block) {
  for (ir_instruction& instruction : removable(instructions)) {
    ir_variable* variable = instruction.as<ir_variable>();
    if (!variable || variable->mode != mode || variable->interface_type != block ||
        variable->declaration_kind != ir_var_declared_implicitly)
      continue;
    state.symbols.hide_variable(variable->name);
    list_remove(instruction);
  }
}

}  // namespace brelind
