// Optimises the interface between two linked stages whose inputs and outputs are scalar intrinsics: removes,
// propagates, merges and packs varyings.
#pragma once

namespace brelind {

struct nir_shader;

struct nir_linked_varyings_progress {
  bool producer = false;
  bool consumer = false;
};

// Uniforms move into the consumer only while it stays within the two limits. Afterwards the IO bases are stale.
nir_linked_varyings_progress nir_opt_linked_varyings(nir_shader* producer, nir_shader* consumer, bool match_by_binding,
                                                     unsigned max_uniform_components, unsigned max_ubos);

}  // namespace brelind
