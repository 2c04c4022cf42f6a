/*
 * Translates a parsed shader into a list of IR instructions, then runs the checks and clean-ups
 * that need the whole shader. Each top-level node emits its own code, while the parse state
 * carries symbols and settings from one to the next. The later passes read marks that translation
 * leaves on variables, such as assigned and used, so they must come after it.
 */
#include "compiler/glsl/hir/ast_to_hir.h"

#include "compiler/glsl/builtins/builtin_variables.h"
#include "compiler/glsl/hir/per_vertex.h"
#include "compiler/glsl/ir/recursion.h"
#include "compiler/glsl/ir/visitor.h"
#include "compiler/glsl/parse/ast_declaration.h"

namespace brelind {
namespace {

void check_subroutine_definitions(const hir_site& at) {
  // Prototypes do not count, as only signatures with a body are tallied. The first offending name
  // ends the check, so at most one such error is reported.
  for (const auto* functions : {&at.state.subroutine_types, &at.state.subroutine_functions})
    for (const ir_function* function : *functions)
      if (at.error_if(std::ranges::count_if(function->signatures, &ir_function_signature::is_defined) > 1,
                      "%s shader contains two or more function definitions with name `%s', which is associated with a "
                      "subroutine type.\n",
                      shader_stage_name(at.state.stage), function->name))
        return;
}

void check_fragment_outputs(const hir_site& at, const ir_list& instructions) {
  glsl_parse_state& state = at.state;
  // How messages call each output; null while it has not been assigned.
  const char *color = nullptr, *data = nullptr, *secondary_color = nullptr, *secondary_data = nullptr, *own = nullptr;
  for (ir_instruction& instruction : instructions) {
    ir_variable* output = instruction.as<ir_variable>();
    if (!output || !output->assigned || output->mode != ir_var_shader_out) continue;
    const std::string_view name = output->name;
    if (name == "gl_FragData") data = output->name;
    if (name == "gl_SecondaryFragColorEXT") secondary_color = "gl_FragSecondaryColorEXT";
    if (name == "gl_SecondaryFragDataEXT") secondary_data = "gl_FragSecondaryDataEXT";
    if (!is_gl_identifier(name)) own = output->name;
    if (name != "gl_FragColor") continue;
    color = output->name;
    // Zero initialisation applies here only to a gl_FragColor that the shader assigns and that has
    // no initializer yet.
    if (!output->constant_initializer && state.constants.glsl_zero_init != glsl_zero_init_mode::none) {
      output->constant_initializer = ir_constant_zero(output, output->type);
      output->has_initializer = output->implicit_initializer = true;
    }
  }
  // The order sets which message appears, since the loop stops at the first conflict. If
  // gl_FragColor, gl_FragData and a user-defined output are all assigned, only the first two are
  // named.
  const std::pair<const char*, const char*> conflicts[] = {
      {color, data},           {color, own}, {secondary_color, secondary_data}, {color, secondary_data},
      {data, secondary_color}, {data, own}};
  for (const auto& [first, second] : conflicts)
    if (at.error_if(first && second, "fragment shader writes to both `%s' and `%s'", first, second)) break;
  at.error_if((secondary_color || secondary_data) && !state.EXT_blend_func_extended_enable,
              "Dual source blending requires EXT_blend_func_extended");
}

// Declarations were put at the head one by one, so this also restores their order in the source.
void move_variables_to_front(ir_list& instructions) {
  for (ir_instruction& instruction : removable(instructions))
    if (instruction.is<ir_variable>()) {
      // Each variable goes in front of those moved before it, so a list c, b, a becomes a, b, c.
      // The loop needs removable() because the current node leaves its place.
      list_remove(instruction);
      instructions.push_front(instruction);
    }
}

void glsl_drop_unused_per_vertex_block(ir_list& instructions, glsl_parse_state& state, ir_variable_mode mode) {
  // Outputs of a tessellation control shader keep their block even when nothing uses it.
  if (mode == ir_var_shader_out && state.stage == VORL_SHADER_TESS_CTRL) return;
  const glsl_type* block = find_per_vertex_block(state, mode);
  if (block && !uses_interface_block(instructions, mode, block))
    remove_implicit_block_members(instructions, state, mode, block);
}

// Looks for the first read of a write-only storage block or member and stops there, leaving its
// name in found_name. Dereferences that are being written are told apart by in_assignee.
class read_from_write_only_variable_visitor final : public ir_hierarchical_visitor {
 public:
  ir_visitor_status visit(ir_dereference_variable& deref) override {
    return check(deref.var->memory_write_only, deref, deref.var->name);
  }
  ir_visitor_status visit_enter(ir_dereference_record& deref) override {
    return check(deref.field().memory_write_only, deref, deref.field().name);
  }
  // Taking the length of an array reads none of it.
  ir_visitor_status visit_enter(ir_expression& expression) override {
    return expression.operation == ir_op::ssbo_unsized_array_length ? visit_continue_with_parent : visit_continue;
  }
  ir_visitor_status visit_enter(ir_call& call) override {
    // Arguments are visited by hand, in step with the formal parameters, because the direction of
    // each decides whether it is a read. An out argument is only written, while an inout one still
    // counts as read. Returning visit_continue_with_parent then keeps the default traversal from
    // visiting them again.
    for (auto parameter = call.callee->parameters.begin(); ir_rvalue & argument : call.actual_parameters) {
      in_assignee = parameter++->mode == ir_var_function_out;
      if (argument.accept(*this) == visit_stop) return visit_stop;
    }
    in_assignee = false;
    return visit_continue_with_parent;
  }

  const char* found_name = nullptr;

 private:
  ir_visitor_status check(bool is_write_only, const ir_dereference& deref, const char* name) {
    const ir_variable* variable = is_write_only && !in_assignee ? deref.variable_referenced() : nullptr;
    if (!variable || variable->mode != ir_var_shader_storage) return visit_continue;
    found_name = name;
    return visit_stop;
  }
};

}  // namespace

ir_rvalue* ast_warnings_toggle::hir(ir_list&, glsl_parse_state& state) {
  state.warnings_enabled = enable;
  return nullptr;
}

void glsl_ast_to_hir(ir_list& instructions, glsl_parse_state& state) {
  glsl_declare_builtin_variables(instructions, state);
  state.symbols.separate_function_namespace = state.version == 110;
  // Built-ins are declared before this scope opens, so the shader's own globals live in an inner
  // scope and can reuse built-in names.
  state.symbols.push_scope();
  state.top_level_ir = &instructions;
  for (ast_node* node : state.top_level) node->hir(instructions, state);
  // The pointer is valid only while the nodes are being translated.
  state.top_level_ir = nullptr;

  // The remaining errors concern the shader as a whole, so they carry an empty location.
  const glsl_location nowhere;
  const hir_site at{nowhere, state};
  check_subroutine_definitions(at);
  detect_static_recursion(&state, instructions);
  if (state.stage == VORL_SHADER_FRAGMENT) check_fragment_outputs(at, instructions);
  move_variables_to_front(instructions);
  if (const ir_variable* position = state.symbols.get_variable("gl_FragCoord")) state.fragcoord_used = position->used;
  // Whether a block is used is known only once all code exists, hence the wait until after
  // translation.
  glsl_drop_unused_per_vertex_block(instructions, state, ir_var_shader_in);
  glsl_drop_unused_per_vertex_block(instructions, state, ir_var_shader_out);

  read_from_write_only_variable_visitor reads;
  ir_hierarchical_visitor_run(reads, instructions);
  // A null found_name means that no forbidden read was met, and no error is raised.
  at.error_if(reads.found_name, "Read from write-only variable `%s'", reads.found_name);
}

}  // namespace brelind
