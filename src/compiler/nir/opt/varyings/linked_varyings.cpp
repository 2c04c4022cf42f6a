#include "compiler/nir/opt/varyings/linked_varyings.h"

#include <memory>

#include "compiler/nir/core/metadata.h"
#include "compiler/nir/opt/varyings/link_state.h"

namespace brelind {

nir_linked_varyings_progress nir_opt_linked_varyings(nir_shader* producer, nir_shader* consumer, bool match_by_binding,
                                                     unsigned max_uniform_components, unsigned max_ubos) {
  // Task shaders hand their data to mesh shaders outside the varying slots.
  if (producer->info.stage == VORL_SHADER_TASK) return {};
  auto state = std::make_unique<varying_link_state>();
  varying_link_gather(*state, producer, consumer, match_by_binding, max_uniform_components, max_ubos);

  const nir_linked_varyings_progress progress = state->progress;
  nir_metadata_preserve(nir_entrypoint_impl(producer),
                        progress.producer ? nir_metadata_control_flow : nir_metadata_all);
  nir_metadata_preserve(nir_entrypoint_impl(consumer),
                        progress.consumer ? nir_metadata_control_flow : nir_metadata_all);
  return progress;
}

}  // namespace brelind
