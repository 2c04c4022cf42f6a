/*
 * Checks the target and value of a GLSL assignment or initialisation, then emits the IR for it.
 * emit_assignment drives the work: it judges the target, matches the types, lets an array target
 * take its size from the value and only then stores. Errors are reported where they are found and
 * travel back as a null value or a faulty status.
 */
#include "compiler/glsl/hir/assignment.h"

#include "compiler/glsl/hir/operators.h"
#include "compiler/glsl/hir/selection.h"
#include "compiler/glsl/hir/types.h"

namespace brelind {
namespace {

// An invocation of a tessellation control shader may write only its own vertex.
bool writes_another_vertex(const ir_rvalue& lhs, const glsl_parse_state& state) {
  const ir_variable* variable = lhs.variable_referenced();
  if (state.stage != VORL_SHADER_TESS_CTRL || lhs.type->is_error() || !variable ||
      variable->mode != ir_var_shader_out || variable->patch)
    return false;
  if (const glsl_field_record* member = selected_block_member(lhs); member && member->patch) return false;
  // The walk runs from the whole target inwards and keeps the last index it meets, the one next to
  // the variable. In `v[gl_InvocationID].a[2]` it sees 2 first, but gl_InvocationID decides. With
  // no index at all the write covers the whole output and is refused.
  const ir_variable* index = nullptr;
  for (const ir_rvalue* part = &lhs; part; part = selected_from(*part))
    if (const auto* element = part->as<ir_dereference_array>()) index = element->array_index->variable_referenced();
  return !index || std::string_view(index->name) != "gl_InvocationID";
}

// An ignored target is no error: the value is still type-checked and may still be used, but no
// store is emitted.
enum class target_status { writable, ignored, faulty };

target_status check_target(const hir_site& at, const ir_rvalue& lhs, const ir_rvalue& rhs, const char* description) {
  if (lhs.type->is_error() || rhs.type->is_error() || at.error_if(description, "assignment to %s", description))
    return target_status::faulty;
  if (is_read_only(lhs)) {
    if (at.state.constants.glsl_ignore_write_to_readonly_var) return target_status::ignored;
    at.error("assignment to read-only variable '%s'", lhs.variable_referenced()->name);
    return target_status::faulty;
  }
  if (lhs.type->is_array() && !at.check_version_120(300, "whole array assignment forbidden"))
    return target_status::faulty;
  return at.error_if(!is_assignable(lhs, at.state), "non-lvalue in assignment") ? target_status::faulty
                                                                                : target_status::writable;
}

void size_array_target(const hir_site& at, ir_rvalue* lhs, ir_rvalue* rhs) {
  if (ir_variable* variable = lhs->whole_variable_referenced(); variable && lhs->type != rhs->type) {
    // Earlier accesses must fit the new size: after `a[4]`, a length of 5 passes and a length of 4
    // is an error.
    at.error_if(variable->max_array_access >= int(rhs->type->length), "array size must be > %u due to previous access",
                variable->max_array_access);
    variable->type = lhs->type = rhs->type;
  }
  mark_whole_array_access(rhs);
  mark_whole_array_access(lhs);
}

}  // namespace

bool is_read_only(const ir_rvalue& target) {
  const ir_variable* variable = target.variable_referenced();
  // For storage blocks the memory qualifiers of the block or the selected member decide, and
  // read_only is not consulted.
  if (!variable || variable->mode != ir_var_shader_storage) return variable && variable->read_only;
  const glsl_field_record* member = selected_block_member(target);
  return variable->memory_read_only || (member && member->memory_read_only);
}

ir_rvalue* check_assignment_types(const hir_site& at, ir_rvalue* lhs, ir_rvalue* rhs, bool is_initializer) {
  if (rhs->type->is_error()) return rhs;
  // The target's own translation has reported why it has no type.
  if (lhs->type->is_error()) return nullptr;
  if (at.error_if(writes_another_vertex(*lhs, at.state),
                  "Tessellation control shader outputs can only be indexed by gl_InvocationID"))
    return nullptr;

  const bool is_implicitly_sized =
      lhs->type == rhs->type ? lhs->type->is_unsized_array() : takes_sizes_from(lhs->type, rhs->type);
  // Equal unsized types offer no size to take, so even an initialiser fails. `float a[] =
  // float[3](...)` has differing types and passes.
  if (is_implicitly_sized)
    return at.error_if(!is_initializer || lhs->type == rhs->type, "implicitly sized arrays cannot be assigned")
               ? nullptr
               : rhs;
  // The conversion can replace rhs, so the types are compared after it. Only the base type guides
  // it, so an ivec2 still cannot go into a float.
  if (glsl_implicit_convert(lhs->type->base_type, rhs, at.state) && lhs->type == rhs->type) return rhs;
  at.error("%s of type %s cannot be assigned to variable of type %s", is_initializer ? "initializer" : "value",
           rhs->type->name, lhs->type->name);
  return nullptr;
}

assignment_result emit_assignment(const hir_emitter& out, const hir_site& at, ir_rvalue* lhs, ir_rvalue* rhs,
                                  const assignment_options& options) {
  if (ir_variable* variable = lhs->variable_referenced()) variable->assigned = true;
  const target_status status = check_target(at, *lhs, *rhs, options.non_lvalue_description);
  rhs = check_assignment_types(at, lhs, rhs, options.is_initializer);
  if (rhs && rhs->type->is_array()) size_array_target(at, lhs, rhs);
  if (!rhs || status == target_status::faulty) return {options.needs_value ? out.error_value() : nullptr, true};

  // The temporary lets the value serve both the store and the result without evaluating rhs twice;
  // each use gets its own dereference.
  ir_variable* result = options.needs_value ? out.store(rhs, "assignment_tmp") : nullptr;
  if (status == target_status::writable) out.assign(lhs, result ? ir_build_deref(result) : rhs);
  return {result ? ir_build_deref(result) : nullptr, false};
}

}  // namespace brelind
