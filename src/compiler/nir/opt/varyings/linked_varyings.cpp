#include "compiler/nir/opt/varyings/linked_varyings.h"

#include <memory>

#include "compiler/nir/analysis/divergence.h"
#include "compiler/nir/core/metadata.h"
#include "compiler/nir/opt/values/cse.h"
#include "compiler/nir/opt/varyings/link_state.h"

namespace brelind {

nir_linked_varyings_progress nir_opt_linked_varyings(nir_shader* producer, nir_shader* consumer, bool match_by_binding,
                                                     unsigned max_uniform_components, unsigned max_ubos) {
  // Task shaders hand their data to mesh shaders outside the varying slots.
  if (producer->info.stage == VORL_SHADER_TASK) return {};
  auto state = std::make_unique<varying_link_state>();
  // The convergent values need to know what is uniform across a primitive.
  if (consumer->info.stage == VORL_SHADER_FRAGMENT) nir_analyze_vertex_divergence(producer);
  auto gather = [&] {
    varying_link_gather(*state, producer, consumer, match_by_binding, max_uniform_components, max_ubos);
  };
  gather();
  propagate_uniform_expressions(*state);
  deduplicate_outputs(*state);
  // Loads that now read the same slot become one, which backward motion needs. That alone leaves nothing for the
  // caller to optimise again.
  nir_opt_cse(consumer);
  gather();
  if (state->fragment_consumer()) clean_convergent_sets(*state);
  if (consumer->info.stage == VORL_SHADER_TESS_EVAL)
    for (varying_set set : {set_flat_32, set_flat_16})
      for (unsigned slot = 0; slot < num_scalar_slots; slot++)
        if ((*state)[set][slot] && !is_patch_scalar_slot(slot) && !detect_tes_interp_fadd(*state, slot))
          detect_tes_interp_ffma(*state, slot);
  // Each move consumes an instruction of the consumer, which bounds the loop.
  while (move_expression_to_producer(*state)) {
  }
  compact_varyings(*state);

  const nir_linked_varyings_progress progress = state->progress;
  // The distances now travel as ordinary varyings.
  if (consumer->info.stage <= VORL_SHADER_GEOMETRY) {
    producer->info.clip_distance_array_size = 0;
    producer->info.cull_distance_array_size = 0;
  }
  nir_metadata_preserve(nir_entrypoint_impl(producer),
                        progress.producer ? nir_metadata_control_flow : nir_metadata_all);
  nir_metadata_preserve(nir_entrypoint_impl(consumer), progress.consumer ? nir_metadata_control_flow
                                                       : state->consumer_indices_overwritten
                                                           ? nir_metadata(nir_metadata_all & ~nir_metadata_instr_index)
                                                           : nir_metadata_all);
  return progress;
}

}  // namespace brelind
