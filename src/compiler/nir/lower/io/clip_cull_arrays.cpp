/*
 * Fits the clip and cull distances of a shader into shared slots in one of two ways, both starting
 * from find_arrays. Merging keeps the variables and only moves the cull array to the first
 * component after the clip array. Combining creates a vec4 array for each side that has distances,
 * redirects the loads and stores of the old arrays into it, and turns the old variables into
 * temporaries.
 */
#include "compiler/nir/lower/io/clip_cull_arrays.h"

#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"
#include "compiler/nir/lower/index_ladder.h"
#include "compiler/nir/lower/variables/copies.h"

namespace brelind {

namespace {

constexpr unsigned slot_components = 4;

// The distances on one side of a stage.
struct distance_arrays {
  nir_variable* clip = nullptr;
  nir_variable* cull = nullptr;
  unsigned clip_length = 0;
  unsigned cull_length = 0;
};

distance_arrays find_arrays(nir_shader* shader, nir_variable_mode mode) {
  const gl_shader_stage stage = shader->info.stage;
  // Locations of vertex inputs and fragment outputs are numbered in other enums, so a match with a
  // distance slot there would mean nothing. For such sides the search runs over nir_var_none and
  // finds no arrays.
  const bool has_varyings = mode == nir_var_shader_in ? stage > VORL_SHADER_VERTEX && stage <= VORL_SHADER_FRAGMENT
                                                      : stage <= VORL_SHADER_GEOMETRY || stage == VORL_SHADER_MESH;
  // Per-vertex IO has an outer array over the vertices, which is stripped: three vertices with
  // five distances each count as 5.
  auto length_of = [&](const nir_variable& var) {
    return (nir_is_arrayed_io(&var, stage) ? var.type->array_element : var.type)->length;
  };
  distance_arrays arrays;
  for (nir_variable& var : shader->variables_of(has_varyings ? mode : nir_var_none)) {
    if (var.data.location == VARYING_SLOT_CLIP_DIST0) {
      arrays.clip = &var;
      arrays.clip_length = length_of(var);
    } else if (var.data.location == VARYING_SLOT_CULL_DIST0) {
      arrays.cull = &var;
      arrays.cull_length = length_of(var);
    }
  }
  return arrays;
}

bool merge_slots(nir_shader* shader, nir_variable_mode mode, bool record_sizes) {
  const auto [clip, cull, clip_length, cull_length] = find_arrays(shader, mode);
  // The arrays have been combined into vectors, or merged before.
  if (clip && !cull && (!clip->data.compact || clip->data.declaration_mode == nir_var_hidden)) return false;
  if (record_sizes) {
    shader->info.clip_distance_array_size = clip_length;
    shader->info.cull_distance_array_size = cull_length;
  }
  if (clip) clip->data.declaration_mode = nir_var_hidden;
  if (cull) {
    cull->data.declaration_mode = nir_var_hidden;
    // With 5 clip distances the cull array starts at slot 1, component 1; with none it starts at
    // slot 0, component 0. Once moved, it is no longer found at its old location, so a second run
    // meets a hidden clip array alone and returns before it overwrites the recorded sizes.
    cull->data.location = VARYING_SLOT_CLIP_DIST0 + clip_length / slot_components;
    cull->data.component = clip_length % slot_components;
  }
  return clip || cull;
}

// `element` counts the scalars of `vectors`.
void redirect_access(nir_builder& b, nir_intrinsic_instr& access, nir_deref_instr* vectors, nir_def* element,
                     unsigned first) {
  nir_def *slot, *component;
  // `first` is where the old array begins in the combined one, in scalars. Element 2 of a cull
  // array behind 3 clip distances is scalar 5, so slot 1, component 1.
  if (element->is_const()) {
    slot = b.imm_int((element->const_uint() + first) / slot_components);
    component = b.imm_int((element->const_uint() + first) % slot_components);
  } else {
    element = b.iadd_imm(element, first);
    slot = b.udiv_imm(element, slot_components);
    component = b.umod_imm(element, slot_components);
  }
  nir_deref_instr* vector = b.deref_array(vectors, slot);

  // A write mask is a constant. The scalar is therefore copied to all four components and the mask
  // picks one; when the component is known only at run time, the ladder makes one such store for
  // each possible value.
  auto store = [&](unsigned i) -> nir_def* {
    b.store(vector, b.replicate(access.src[1].ssa, slot_components), bit(i), access.access());
    return nullptr;
  };
  if (access.info().has_dest)
    nir_def_rewrite_uses(&access.def, b.vector_extract(nir_reissue_read(b, access, vector), component));
  else if (component->is_const())
    store(component->const_uint());
  else
    nir_build_if_ladder(b, component, 0, slot_components, store);
  nir_instr_remove(&access);
}

void combine(nir_shader* shader, const distance_arrays& arrays, unsigned clip_length, unsigned total_length) {
  // The model supplies the mode, the declaration mode and the outer vertex dimension; the number
  // of vec4s comes from the caller's lengths.
  const nir_variable* model = arrays.clip ? arrays.clip : arrays.cull;
  if (!model) return;
  const bool is_arrayed = model->type->is_array_of_arrays();
  const glsl_type* type = glsl_array_type_get(glsl_vec4_type, div_round_up(total_length, slot_components));
  if (is_arrayed) type = glsl_array_type_get(type, model->type->length);
  nir_variable* combined = nir_variable_create(shader, model->data.mode, type, "gl_ClipDistanceVORL");
  combined->data.location = VARYING_SLOT_CLIP_DIST0;
  combined->data.assigned = true;
  combined->data.declaration_mode = model->data.declaration_mode;

  // No metadata is kept, because the ladder for indirect stores adds control flow.
  nir_run_intrinsic_pass(shader, nir_metadata_none, [&](nir_builder& b, nir_intrinsic_instr& access) {
    if (!nir_is_deref_read(access) && access.intrinsic != nir_intrinsic_store_deref) return false;
    nir_deref_instr* element = access.deref();
    const nir_variable* var = element->root_variable();
    if (!var || (var != arrays.clip && var != arrays.cull)) return false;
    // Rebuilding the parent deref on the new variable keeps the vertex index of per-vertex IO;
    // only the last index, the distance, is recomputed.
    redirect_access(b, access, nir_rebuild_deref_on_var(b, element->parent_deref(), combined), element->array_index.ssa,
                    var == arrays.cull ? clip_length : 0);
    return true;
  });
  for (nir_variable* old : {arrays.clip, arrays.cull}) {
    if (!old) continue;
    old->data.mode = nir_var_shader_temp;
    old->data.compact = false;
  }
}

}  // namespace

bool nir_merge_clip_cull_distance_slots(nir_shader* shader) {
  const gl_shader_stage stage = shader->info.stage;
  // Held in a local so that the inputs are handled even when the outputs have changed. The sizes
  // are recorded from one side only: the inputs of a fragment shader, the outputs of other stages.
  const bool outputs = merge_slots(shader, nir_var_shader_out, stage != VORL_SHADER_FRAGMENT);
  return merge_slots(shader, nir_var_shader_in, stage == VORL_SHADER_FRAGMENT) || outputs;
}

bool nir_combine_clip_cull_distance_arrays(nir_shader* shader) {
  const distance_arrays inputs = find_arrays(shader, nir_var_shader_in);
  const distance_arrays outputs = find_arrays(shader, nir_var_shader_out);
  if (!inputs.clip && !inputs.cull && !outputs.clip && !outputs.cull) return false;

  // Both sides get one layout. With 4 clip distances in, and 2 clip and 2 cull distances out, the
  // cull distances start at scalar 4 on both sides and the total of 6 takes two vec4s.
  const unsigned clip_length = std::max(inputs.clip_length, outputs.clip_length);
  const unsigned total_length = clip_length + std::max(inputs.cull_length, outputs.cull_length);
  // combine rewrites only loads and stores, so whole-variable copies have to be broken up before
  // it runs.
  nir_lower_var_copies(shader);
  combine(shader, inputs, clip_length, total_length);
  combine(shader, outputs, clip_length, total_length);
  nir_fixup_deref_modes(shader);
  return true;
}

}  // namespace brelind
