/*
 * Replaces chosen vertex inputs by narrower ones and rebuilds their loads from these, so later
 * code still sees a whole vector. For each input, split_one declares the slices and retires the
 * old variable, then rebuild_reads redirects its loads. The splits share one mask of unused driver
 * locations, which keeps slices off inputs still in place.
 */
#include <bit>
#include <cstdio>
#include <vector>

#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/opt/variables/dead_variables.h"
#include "drivers/zarn/emulation/emulation.h"

namespace brelind {

namespace {

struct split_input {
  nir_variable* whole;
  bool keeps_w;  // the first slice is the whole vector, of which x and w are used
  std::vector<nir_variable*> slices;
};

split_input split_one(nir_shader* shader, nir_variable* var, bool first_full, uint32_t& free_locations) {
  const glsl_type* type = var->type;
  const unsigned components = type->vector_elements;
  split_input split = {var, first_full && components == 4, {}};
  // A kept w needs no slice of its own: four components give three slices, xyzw, y and z.
  const unsigned count = split.keeps_w ? components - 1 : components;
  for (unsigned i = 0; i < count; i++) {
    nir_variable* slice = nir_variable_clone(var, shader);
    char name[100];
    std::snprintf(name, sizeof(name), "%s_split%u", var->name ? var->name : "", i);
    tree_free(slice->name);
    slice->name = tree_strdup(slice, name);
    slice->type = split.keeps_w && i == 0 ? type : glsl_scalar_type_of(type);
    // The lowest free location is taken; with none left, the slice gets -1, stored as 0xffffffff.
    const int location = free_locations ? std::countr_zero(free_locations) : -1;
    if (location >= 0) free_locations &= ~(1u << location);
    slice->data.driver_location = uint32_t(location);
    nir_shader_add_variable(shader, slice);
    split.slices.push_back(slice);
  }
  // As a temporary, the old input no longer counts as a shader input, and the final clean-up can
  // drop it.
  var->data.mode = nir_var_shader_temp;
  return split;
}

// Rebuilds the value of every read of the old input from its slices.
bool rebuild_reads(nir_shader* shader, const split_input& split) {
  return nir_run_intrinsic_pass(shader, nir_metadata_dominance, [&](nir_builder& b, nir_intrinsic_instr& load) {
    if (load.intrinsic != nir_intrinsic_load_deref || load.deref()->root_variable() != split.whole) return false;
    // The slices are loaded where the old value was defined, ahead of its uses.
    b.cursor = nir_after_instr(&load);
    std::vector<nir_def*> slices;
    for (nir_variable* slice : split.slices) slices.push_back(b.load(b.deref_var(slice)));
    std::vector<nir_def*> values;
    if (split.keeps_w) {
      values = {b.channel(slices[0], 0), slices[1], slices[2], b.channel(slices[0], 3)};
    } else {
      values = slices;
    }
    nir_def_rewrite_uses(&load.def, b.vec(values));
    nir_instr_remove(&load);
    return true;
  });
}

}  // namespace

bool zarn_split_vertex_attributes(nir_shader* shader, uint32_t split, uint32_t first_full) {
  const uint32_t mask = split | first_full;
  if (!mask) return false;
  uint32_t free_locations = ~0u;
  for (const nir_variable& var : shader->variables_of(nir_var_shader_in))
    if (var.data.driver_location < 32) free_locations &= ~(1u << var.data.driver_location);
  for (uint32_t rest = mask; rest; rest &= rest - 1) {
    const unsigned location = std::countr_zero(rest);
    nir_variable* var = nir_find_variable_with_driver_location(shader, nir_var_shader_in, location);
    if (!var) continue;
    // The input's own location is reusable at once: splitting three components at 0 beside an
    // input at 1 gives slices at 0, 2 and 3.
    free_locations |= 1u << location;
    rebuild_reads(shader, split_one(shader, var, first_full & (1u << location), free_locations));
  }
  // Derefs of the retired inputs still carry the input mode, so they are brought into line before
  // temporaries are removed.
  nir_fixup_deref_modes(shader);
  nir_remove_dead_variables(shader, nir_var_shader_temp);
  return true;
}

}  // namespace brelind
