/*
 * Three separate passes that feed values into vertex-processing shaders: a clamped point size from
 * state, an edge flag copied from input to output, and a patch vertex count from the caller or
 * from state. They add or replace instructions within existing blocks, so control flow metadata is
 * kept.
 */
#include "compiler/nir/lower/fixed_function/vertex_state.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"

namespace brelind {

namespace {

void store_point_size(nir_builder& b, const nir_state_token& state, int base) {
  nir_def* size = nir_load_state(b, glsl_vec4_type, "gl_PointSizeClampedVORL", state);
  b.store_output(b.fclamp(b.channel(size, 0), b.channel(size, 1), b.channel(size, 2)), 0,
                 {.base = base, .io_semantics = {.location = VARYING_SLOT_PSIZ}});
}

}  // namespace

bool nir_lower_point_size_to_state_value(nir_shader* shader, const nir_state_token& state) {
  if (shader->info.outputs_written & slot_bit(VARYING_SLOT_PSIZ))
    return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& store) {
      if (!nir_is_output_store(store) || store.io_semantics().location != VARYING_SLOT_PSIZ) return false;
      // The state's store goes after the shader's own, so the later write wins; it takes over the
      // base to address the same output.
      b.cursor = nir_after_instr(&store);
      store_point_size(b, state, store.base());
      return true;
    });

  // A shader that writes no size gets a store at the start, which serves stages that emit no
  // vertices, and another before each emit.
  nir_builder b(nir_before_impl(nir_entrypoint_impl(shader)));
  store_point_size(b, state, 0);
  // Outputs are undefined once a vertex has been emitted.
  for (nir_intrinsic_instr& instr : b.impl->each<nir_intrinsic_instr>()) {
    if (instr.intrinsic != nir_intrinsic_emit_vertex && instr.intrinsic != nir_intrinsic_emit_vertex_with_counter)
      continue;
    b.cursor = nir_before_instr(&instr);
    store_point_size(b, state, 0);
  }
  shader->info.outputs_written |= slot_bit(VARYING_SLOT_PSIZ);
  return nir_progress(true, b.impl, nir_metadata_control_flow);
}

bool nir_lower_passthrough_edgeflags(nir_shader* shader) {
  shader->info.vs.needs_edge_flag = true;
  nir_builder b(nir_before_impl(nir_entrypoint_impl(shader)));
  // The flag takes the old count as its base, and the raised count is left for whatever is added
  // next.
  nir_def* flag =
      b.load_input(0, {.base = int(shader->num_inputs++), .io_semantics = {.location = VERT_ATTRIB_EDGEFLAG}});
  b.store_output(flag, 0, {.base = int(shader->num_outputs++), .io_semantics = {.location = VARYING_SLOT_EDGE}});
  return nir_progress(true, b.impl, nir_metadata_control_flow);
}

bool nir_lower_patch_vertices(nir_shader* shader, unsigned count, const nir_state_token* state) {
  if (!count && !state) return false;
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& load) {
    if (load.intrinsic != nir_intrinsic_load_patch_vertices_in) return false;
    // A nonzero count wins over the state, which is dereferenced only when the count is 0; the
    // early return has then ruled out null.
    nir_def_replace(&load.def,
                    count ? b.imm_int(count) : nir_load_state(b, glsl_int_type, "gl_PatchVerticesIn", *state));
    return true;
  });
}

}  // namespace brelind
