// Expresses the invocation and workgroup identifiers of compute-like stages through those that the driver has.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

struct nir_lower_compute_system_values_options {
  bool has_base_global_invocation_id = false;  // otherwise it reads as zero
  bool has_base_workgroup_id = false;
  bool has_global_size = false;
  bool shuffle_local_ids_for_quad_derivatives = false;  // each run of four invocations becomes a 2x2 quad
  bool local_invocation_index_from_id = false;
  bool local_invocation_id_from_index = false;
  bool workgroup_id_from_index = false;
  bool global_id_is_32bit = false;
  bool shortcut_1d_workgroup_id = false;        // tests at run time for a one-dimensional dispatch
  std::array<uint32_t, 3> num_workgroups = {};  // 0 where not known at compile time
};

// Without options, the base identifiers and the global size stay.
bool nir_lower_compute_system_values(nir_shader* shader, const nir_lower_compute_system_values_options* options);

}  // namespace brelind
