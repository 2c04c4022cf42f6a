/*
 * Sizes the per-vertex arrays of geometry and tessellation shaders and applies the layout
 * declarations that fix those sizes or the compute work group. Array and layout may come in either
 * order. size_per_vertex_array handles an array as it is declared, using a layout already seen,
 * while the hir methods of the layouts go back over earlier unsized arrays. The two sides agree
 * through the parse state, which holds the size of explicitly sized arrays and flags that tell
 * whether a layout was accepted.
 */
#include "compiler/glsl/hir/stage_layout.h"

#include "compiler/glsl/parse/ast_declaration.h"
#include "compiler/types/primitive.h"

namespace brelind {
namespace {

void resize(ir_variable& array, unsigned length) {
  array.type = glsl_array_type_get(array.type->array_element, length);
}

// Both sizes are 0 while they are unknown.
void apply_layout_array_size(const hir_site& at, ir_variable& array, unsigned layout_size, unsigned& remembered_size,
                             const char* role) {
  // An unsized array takes the layout's size, or stays unsized if that is 0, and leaves
  // `remembered_size` alone. A sized one must match the layout and any size remembered before.
  // With a layout of 3, a[] becomes a[3] and b[4] is an error; with no layout, b[4] is remembered
  // and a later c[3] is an error.
  const unsigned length = array.type->length;
  if (!length)
    resize(array, layout_size);
  else if (layout_size && length != layout_size)
    at.error("%s size contradicts previously declared layout (size is %u, but layout requires a size of %u)", role,
             length, layout_size);
  else if (remembered_size && length != remembered_size)
    at.error("%s sizes are inconsistent (size is %u, but a previous declaration has size %u)", role, length,
             remembered_size);
  else
    remembered_size = length;
}

std::optional<unsigned> evaluate_output_vertices(glsl_parse_state& state) {
  unsigned count;
  if (!eval_layout_constant_list(*state.out_qualifier.vertices, state, "vertices", count, false)) return std::nullopt;
  return count;
}

void size_tcs_output_array(const hir_site& at, ir_variable& array) {
  glsl_parse_state& state = at.state;
  // Two cases differ here: 0 means that no layout has been seen, and the array is still checked
  // against earlier sizes, while an empty result means the expression failed to evaluate, and the
  // array is left as it is.
  const std::optional<unsigned> count = state.tcs_vertices_set ? evaluate_output_vertices(state) : 0;
  if (!count) return;
  if (at.error_if(*count > state.constants.max_patch_vertices, "vertices (%d) exceeds GL_MAX_PATCH_VERTICES", *count)) {
    // Every later output would report the same count again.
    state.failed_constant_expressions.insert(state.out_qualifier.vertices->expressions.front());
    return;
  }
  apply_layout_array_size(at, array, *count, state.tcs_output_size, "tessellation control shader output");
}

// For the unsized arrays that were declared before the layout.
void size_earlier_arrays(const hir_site& at, const ir_list& instructions, ir_variable_mode mode, unsigned count,
                         const char* layout_text) {
  for (ir_instruction& instruction : instructions) {
    ir_variable* array = instruction.as<ir_variable>();
    // Patch outputs are skipped because they are not per-vertex, and arrays with an explicit size
    // were remembered when they were declared.
    if (!array || array->mode != mode || array->patch || !array->type->is_unsized_array()) continue;
    // With 3 vertices, an earlier access to element 3 is an error (3 >= 3), and that array stays
    // unsized.
    if (!at.error_if(array->max_array_access >= int(count),
                     "this %s %u vertices, but an access to element %u of %s `%s' already exists", layout_text, count,
                     array->max_array_access, mode == ir_var_shader_in ? "input" : "output", array->name))
      resize(*array, count);
  }
}

void declare_work_group_size(const hir_emitter& out) {
  ir_constant_data sizes{};
  // Fills the first three components from the parse state, so the caller has to store
  // cs_local_size beforehand.
  std::ranges::copy(out.state.cs_local_size, sizes.u);
  ir_variable* variable = out.make<ir_variable>(glsl_uvec3_type, "gl_WorkGroupSize", ir_var_auto);
  variable->declaration_kind = ir_var_declared_implicitly;
  variable->read_only = variable->has_initializer = true;
  variable->constant_value = tree_new<ir_constant>(variable, glsl_uvec3_type, sizes);
  // A clone, so that the two fields do not share one node.
  variable->constant_initializer = variable->constant_value->clone(variable);
  // A repeated layout with the same sizes gets here again, so the variable is emitted only if the
  // symbol table accepts it.
  if (out.state.symbols.add_variable(variable)) out.emit(variable);
}

}  // namespace

bool is_per_vertex_array(ir_variable_mode mode, bool is_patch, gl_shader_stage stage) {
  // Geometry shaders are settled first, without regard to `is_patch`: their inputs are per-vertex
  // arrays and their outputs are not.
  if (stage == VORL_SHADER_GEOMETRY) return mode == ir_var_shader_in;
  if (is_patch) return false;
  if (mode == ir_var_shader_out) return stage == VORL_SHADER_TESS_CTRL;
  return mode == ir_var_shader_in && (stage == VORL_SHADER_TESS_CTRL || stage == VORL_SHADER_TESS_EVAL);
}

void report_missing_per_vertex_array(const hir_site& at, ir_variable_mode mode) {
  at.error("%s must be arrays", at.state.stage == VORL_SHADER_GEOMETRY ? "geometry shader inputs"
                                : mode == ir_var_shader_in             ? "per-vertex tessellation shader inputs"
                                                                       : "tessellation control shader outputs");
}

void size_per_vertex_array(const hir_site& at, ir_variable& variable) {
  glsl_parse_state& state = at.state;
  if (!is_per_vertex_array(variable.mode, variable.patch, state.stage)) return;
  if (!variable.type->is_array()) {
    report_missing_per_vertex_array(at, variable.mode);
  } else if (state.stage == VORL_SHADER_GEOMETRY) {
    // The count is 0 until an input layout has been accepted, which leaves an unsized input to be
    // sized later by that layout.
    const unsigned count = state.gs_input_prim_set ? vertices_per_prim(vorl_prim(state.in_qualifier.prim_type)) : 0;
    apply_layout_array_size(at, variable, count, state.gs_input_size, "geometry shader input");
  } else if (variable.mode == ir_var_shader_out) {
    size_tcs_output_array(at, variable);
  } else if (const unsigned count = state.constants.max_patch_vertices; variable.type->length == 0) {
    // Tessellation inputs take the implementation's limit, not the number of vertices in an actual
    // patch, so no layout is needed and an explicit size must equal that limit.
    resize(variable, count);
  } else {
    at.error_if(variable.type->length != count,
                "per-vertex tessellation shader input arrays must be sized to gl_MaxPatchVertices (%d).", count);
  }
}

ir_rvalue* ast_gs_input_layout::hir(ir_list& instructions, glsl_parse_state& state) {
  const hir_site at{location, state};
  const unsigned count = vertices_per_prim(vorl_prim(prim_type));
  // An earlier input declared with size 4 rules out a triangle layout, which implies 3. The return
  // comes before the flag is set, so a rejected layout does not size later arrays.
  if (at.error_if(state.gs_input_size && state.gs_input_size != count,
                  "this geometry shader input layout implies %u vertices per primitive, but a previous input is "
                  "declared with size %u",
                  count, state.gs_input_size))
    return nullptr;
  state.gs_input_prim_set = true;
  size_earlier_arrays(at, instructions, ir_var_shader_in, count, "geometry shader input layout implies");
  return nullptr;
}

ir_rvalue* ast_tcs_output_layout::hir(ir_list& instructions, glsl_parse_state& state) {
  const hir_site at{location, state};
  const std::optional<unsigned> count = evaluate_output_vertices(state);
  // The test for an empty count must come first, since the arguments of error_if dereference it.
  if (!count || at.error_if(state.tcs_output_size && state.tcs_output_size != *count,
                            "this tessellation control shader output layout specifies %u vertices, but a previous "
                            "output is declared with size %u",
                            *count, state.tcs_output_size))
    return nullptr;
  // Later outputs evaluate the count again from the parse state once this is set.
  state.tcs_vertices_set = true;
  size_earlier_arrays(at, instructions, ir_var_shader_out, *count,
                      "tessellation control shader output layout specifies");
  return nullptr;
}

ir_rvalue* ast_cs_input_layout::hir(ir_list& instructions, glsl_parse_state& state) {
  const hir_site at{location, state};
  const context_constants& limits = state.constants;
  // An axis that the layout leaves out keeps the size 1.
  std::array<unsigned, 3> size{1, 1, 1};
  // Kept in 64 bits because the product of two axes can exceed 32: 65536 times 65536 would wrap to
  // 0 and pass the limit. The limit is tested after each factor, before the next is multiplied in.
  uint64_t invocations = 1;
  for (unsigned axis = 0; axis < size.size(); ++axis) {
    const char letter = "xyz"[axis];
    const std::string name = std::string("invalid local_size_") + letter;
    if (local_size[axis] && !eval_layout_constant_list(*local_size[axis], state, name.c_str(), size[axis], false))
      return nullptr;
    invocations *= size[axis];
    // Exceeding a limit ends the loop but not the method, so the axes not yet read stay at 1 and
    // gl_WorkGroupSize can still be declared for later uses.
    if (at.error_if(size[axis] > limits.max_compute_work_group_size[axis],
                    "local_size_%c exceeds MAX_COMPUTE_WORK_GROUP_SIZE (%d)", letter,
                    limits.max_compute_work_group_size[axis]) ||
        at.error_if(invocations > limits.max_compute_work_group_invocations,
                    "product of local_sizes exceeds MAX_COMPUTE_WORK_GROUP_INVOCATIONS (%d)",
                    limits.max_compute_work_group_invocations))
      break;
  }
  // Repeating a layout is allowed if all three axes agree: 8, 1, 1 followed by 8, 8, 1 is an
  // error.
  if (at.error_if(state.cs_local_size_set && state.cs_local_size != size,
                  "compute shader input layout does not match previous declaration") ||
      at.error_if(state.cs_local_size_variable,
                  "compute shader can't include both a variable and a fixed local group size"))
    return nullptr;
  state.cs_local_size_set = true;
  state.cs_local_size = size;
  declare_work_group_size({instructions, state});
  return nullptr;
}

}  // namespace brelind
