/*
 * Retypes the tessellation level arrays as float vectors, as outputs of the control stage or
 * inputs of the evaluation stage. The variables change first, then the derefs, then the accesses
 * that index into them; other stages are left alone.
 */
#include "compiler/nir/lower/io/tess_level_vectors.h"

#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/lower/indexed_vector_access.h"
#include "compiler/nir/lower/variables/copies.h"
#include "compiler/nir/opt/values/dead_code.h"

namespace brelind {

namespace {

bool is_tess_level_variable(const nir_variable* var) {
  return var &&
         (var->data.location == VARYING_SLOT_TESS_LEVEL_OUTER || var->data.location == VARYING_SLOT_TESS_LEVEL_INNER);
}

}  // namespace

bool nir_lower_tess_level_arrays_to_vec(nir_shader* shader) {
  const nir_variable_mode mode = shader->info.stage == VORL_SHADER_TESS_CTRL   ? nir_var_shader_out
                                 : shader->info.stage == VORL_SHADER_TESS_EVAL ? nir_var_shader_in
                                                                               : nir_var_none;
  bool progress = false;
  for (nir_variable& var : shader->variables_of(mode)) {
    if (!is_tess_level_variable(&var) || !var.type->is_array()) continue;
    // A copy between an array and a vector would have no meaning.
    if (!progress) nir_lower_var_copies(shader);
    // The outer levels, float[4], become a vec4 and the inner ones, float[2], a vec2.
    var.type = glsl_float_vector_type(var.type->length);
    var.data.compact = false;
    progress = true;
  }
  if (!progress) return false;
  // The derefs still have array types, and must show vectors before indexed accesses to them can
  // be recognized and lowered.
  nir_fixup_deref_types(shader);
  nir_lower_indexed_vector_access(shader, mode, is_tess_level_variable, vec_access_all);
  nir_opt_dce(shader);
  return true;
}

}  // namespace brelind
