/*
 * Turns subscripts and field selections into IR dereferences and swizzles, checking them on the
 * way. translate_array_index sends a constant index to a bounds check that also raises the highest
 * index kept on the variable, and a non-constant index on an array to the rules for unsized
 * arrays, blocks, samplers and images. Those recorded indices matter later, when a redeclaration
 * or a layout gives the array its size. The last functions walk an expression inwards, from the
 * outermost selection towards the variable, to find a block member or to decide whether a value
 * can be assigned.
 */
#include "compiler/glsl/hir/selection.h"

#include "compiler/glsl/hir/operators.h"

namespace brelind {
namespace {

// The recorded index only grows, so the built-in size check runs just when an access reaches
// further than before. Using gl_TexCoord[3] first raises the index to 3 and checks a size of 4.
void raise_highest_index(const hir_site& at, int& highest, int index, const char* name) {
  if (index <= highest) return;
  highest = index;
  check_builtin_array_size(at, name, unsigned(index) + 1);
}

void check_constant_index(const hir_site& at, ir_rvalue& array, int index) {
  const glsl_type* type = array.type;
  // The caller has already reported a type that has no elements.
  if (!glsl_type_element(type)) return;
  const unsigned bound = glsl_type_length_of(type);
  const char* kind = type->is_array() ? "array" : glsl_type_is_matrix(type) ? "matrix" : "vector";
  // A bound of 0 means the size is not known yet, so there is no upper limit to test. The cast
  // keeps the comparison signed: against an unsigned bound, index -1 would become 4294967295 and
  // count as too large.
  if (!at.error_if(bound && index >= int(bound), "%s index must be < %u", kind, bound))
    at.error_if(index < 0, "%s index must be >= 0", "error");

  ir_variable* variable = array.variable_referenced();
  if (!type->is_array() || !variable) return;
  // Only the outermost dimension is recorded. In a[2][5], the subscript 2 applies to the variable
  // itself and is noted, while 5 applies to a[2], which is not a whole variable.
  if (array.whole_variable_referenced()) {
    raise_highest_index(at, variable->max_array_access, index, variable->name);
  } else if (const auto* member = array.as<ir_dereference_record>();
             member && member->record->type == variable->interface_type && variable->is_interface_instance()) {
    // For a member of a block instance the highest index is kept per field, since one variable
    // stands for all members of the block.
    raise_highest_index(at, variable->max_ifc_array_access[member->field_idx], index, member->field().name);
  }
}

bool has_dynamic_opaque_indexing(const glsl_parse_state& state) {
  return state.is_version(400, 320) || state.ARB_gpu_shader5_enable || state.EXT_gpu_shader5_enable ||
         state.OES_gpu_shader5_enable;
}

void check_dynamic_index_of_unsized(const hir_site& at, ir_rvalue& array, ir_variable& variable) {
  const glsl_parse_state& state = at.state;
  const bool is_control = state.stage == VORL_SHADER_TESS_CTRL;
  const bool is_per_vertex = !variable.patch && array.whole_variable_referenced();
  if (is_per_vertex && variable.mode == ir_var_shader_in && state.constants.max_patch_vertices &&
      (is_control || state.stage == VORL_SHADER_TESS_EVAL)) {
    // Such inputs are sized to the patch limit in size_per_vertex_array, so the last possible
    // index is one less: 31 for a limit of 32. The test for a nonzero limit above keeps this
    // subtraction from wrapping.
    variable.max_array_access = state.constants.max_patch_vertices - 1;
  } else if (is_control && variable.mode == ir_var_shader_out && !variable.patch) {
    // The linker sizes it from the number of output vertices.
  } else if (variable.is_in_shader_storage_block()) {
    // With a named block instance the member comes from the expression. Without one, no block
    // dereference is found and the variable itself is the member, so its own name is compared with
    // that of the last field.
    const glsl_field_record* member = selected_block_member(array);
    at.error_if(
        std::string_view(member ? member->name : variable.name) != variable.interface_type->fields().back().name,
        "Indirect access on unsized array is limited to the last member of SSBO.");
  } else {
    at.error("unsized array index must be constant");
  }
}

void check_dynamic_index(const hir_site& at, ir_rvalue& array) {
  const glsl_parse_state& state = at.state;
  // Stripping every array level makes the block, sampler and image rules below hold for arrays of
  // arrays too.
  const glsl_type* element = glsl_type_strip_arrays(array.type);
  if (ir_variable* variable = array.variable_referenced(); variable && array.type->is_unsized_array()) {
    check_dynamic_index_of_unsized(at, array, *variable);
  } else if (variable && element->is_interface()) {
    const bool is_uniform = variable->mode == ir_var_uniform;
    // Uniform blocks and shader storage blocks have different requirements; a block of any other
    // mode, such as an input or output, passes.
    const bool allowed = is_uniform ? has_dynamic_opaque_indexing(state)
                                    : variable->mode != ir_var_shader_storage || state.is_version(400, 0) ||
                                          state.ARB_gpu_shader5_enable;
    at.error_if(!allowed, "%s block array index must be constant", is_uniform ? "uniform" : "shader storage");
  }
  // Which element is meant is unknown here, so the array counts as accessed in full.
  mark_whole_array_access(&array);

  if (element->is_sampler() && !has_dynamic_opaque_indexing(state) && !state.ARB_bindless_texture_enable) {
    // The same indexing is an error from these versions on and only a warning before them.
    if (state.is_version(130, 300))
      at.error("sampler arrays indexed with non-constant expressions are forbidden in GLSL %s and later",
               state.is_es ? "ES 3.00" : "1.30");
    else
      at.warning("sampler arrays indexed with non-constant expressions will be forbidden in GLSL %s and later",
                 state.is_es ? "3.00" : "1.30");
  }
  at.error_if(state.is_es && element->is_image(),
              "image arrays indexed with non-constant expressions are forbidden in GLSL ES.");
}

}  // namespace

ir_rvalue* translate_array_index(const hir_site& at, const hir_site& index_at, ir_rvalue* array, ir_rvalue* index) {
  // An array that is already of the error type has been reported, so no second message is given
  // for it.
  index_at.error_if(!array->type->is_error() && !glsl_type_element(array->type),
                    "cannot dereference non-array / non-matrix / non-vector");
  // The tests short-circuit, so one bad index gives at most one message. They run before the
  // return for a faulty array, so that mistakes in the index are still reported.
  const bool is_valid_index = !index->type->is_error() &&
                              !index_at.error_if(!index->type->is_integer_32(), "array index must be integer type") &&
                              !index_at.error_if(!glsl_type_is_scalar(index->type), "array index must be scalar");
  if (array->type->is_error()) return array;

  // A bad index is replaced by an error value and the dereference is still built. A non-constant
  // index into a vector or matrix needs no further check.
  if (!is_valid_index)
    index = ir_rvalue_error_value(&at.state);
  else if (const ir_constant* constant = index->fold_constant(&at.state))
    check_constant_index(at, *array, constant->value.i[0]);
  else if (array->type->is_array())
    check_dynamic_index(at, *array);
  return tree_new<ir_dereference_array>(&at.state, array, index);
}

ir_rvalue* translate_field_selection(const hir_site& at, ir_rvalue* whole, const char* field) {
  const glsl_type* type = whole->type;
  if (type->is_error()) return ir_rvalue_error_value(&at.state);
  if (type->is_struct_or_interface()) {
    const int index = glsl_struct_field_index(type, field);
    if (index < 0) return at.error_value("cannot access field `%s' of structure", field);
    return tree_new<ir_dereference_record>(&at.state, whole, index);
  }
  // A scalar takes a swizzle, such as f.x on a float, only where the 420pack rules are enabled.
  const bool is_scalar = glsl_type_is_scalar(type) && type->is_numeric_or_bool();
  if (!glsl_type_is_true_vector(type) && !(is_scalar && at.state.has_420pack()))
    return at.error_value("cannot access field `%s' of non-structure / non-vector", field);
  ir_swizzle* swizzle = ir_swizzle_from_string(whole, field, type->vector_elements);
  return swizzle ? swizzle : at.error_value("invalid swizzle / mask `%s'", field);
}

void check_builtin_array_size(const hir_site& at, std::string_view name, unsigned size) {
  glsl_parse_state& state = at.state;
  const unsigned max_distances = state.constants.max_clip_planes;
  if (name == "gl_TexCoord") {
    const unsigned limit = state.constants.max_texture_coord_units;
    at.error_if(size > limit, "`gl_TexCoord' array size cannot be larger than gl_MaxTextureCoords (%u)", limit);
  } else if (name == "gl_ClipDistance") {
    // The size is stored, even when it is over the limit, because the combined check below needs
    // the latest size of both arrays.
    state.clip_distance_size = size;
    at.error_if(size > max_distances, "`gl_ClipDistance' array size cannot be larger than gl_MaxClipDistances (%u)",
                max_distances);
  } else if (name == "gl_CullDistance") {
    state.cull_distance_size = size;
    at.error_if(size > max_distances, "`gl_CullDistance' array size cannot be larger than gl_MaxCullDistances (%u)",
                max_distances);
  }
  // Each array can fit while the pair does not: with a limit of 8, sizes 5 and 4 pass singly, but
  // their sum of 9 is an error.
  at.error_if(state.clip_distance_size + state.cull_distance_size > max_distances,
              "The combined size of 'gl_ClipDistance' and 'gl_CullDistance' size cannot be larger than "
              "gl_MaxCombinedClipAndCullDistances (%u)",
              max_distances);
}

ir_rvalue* selected_from(const ir_rvalue& value) {
  if (const auto* element = value.as<ir_dereference_array>()) return element->array;
  if (const auto* member = value.as<ir_dereference_record>()) return member->record;
  const auto* swizzle = value.as<ir_swizzle>();
  return swizzle ? swizzle->val : nullptr;
}

// Returns the block member nearest to `value`, passing over members of structures. For b.s.x[2],
// where b is a block instance and s a structure, it steps over the subscript and x and returns s.
const glsl_field_record* selected_block_member(const ir_rvalue& value) {
  for (const ir_rvalue* part = &value; part; part = selected_from(*part))
    if (const auto* member = part->as<ir_dereference_record>(); member && member->record->type->is_interface())
      return &member->field();
  return nullptr;
}

bool is_assignable(const ir_rvalue& value, const glsl_parse_state& state) {
  // The whole chain is searched because the offending part can lie below other selections. In
  // v.xx[0] the outermost node is the subscript, and the repeated component is found one step
  // further in.
  for (const ir_rvalue* part = &value; part; part = selected_from(*part)) {
    if (const auto* swizzle = part->as<ir_swizzle>(); swizzle && swizzle->mask.has_duplicates()) return false;
    // The result of a call, a constructor or an operator lives in a temporary, and is no variable of the shader.
    if (const ir_variable* variable = part->whole_variable_referenced(); variable && variable->mode == ir_var_temporary)
      return false;
  }
  return value.is_lvalue(state.ARB_bindless_texture_enable);
}

}  // namespace brelind
