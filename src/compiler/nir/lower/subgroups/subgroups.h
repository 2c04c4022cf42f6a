// Rewrites subgroup intrinsics in terms of those that the target has.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

struct nir_lower_subgroups_options {
  function_ref<bool(const nir_intrinsic_instr&)> filter = nullptr;  // null: every intrinsic
  uint8_t subgroup_size = 0;                                        // 0 when it is known only at run time
  uint8_t ballot_bit_size = 32;
  uint8_t ballot_components = 1;
  bool lower_to_scalar = false;
  bool lower_vote_trivial = false;
  bool lower_vote_eq = false;
  bool lower_vote_bool_eq = false;
  bool lower_first_invocation_to_ballot = false;
  bool lower_read_first_invocation = false;
  bool lower_read_invocation_to_cond = false;  // to read_invocation_cond_vyre, where the invocation's index is given
  bool lower_subgroup_masks = false;
  bool lower_relative_shuffle = false;
  bool lower_shuffle_to_32bit = false;
  bool lower_shuffle_to_swizzle_amd = false;  // a shuffle_xor by a constant, under lower_relative_shuffle
  bool lower_shuffle = false;
  bool lower_quad = false;
  bool lower_quad_broadcast_dynamic = false;
  bool lower_quad_broadcast_dynamic_to_const = false;  // has no effect together with lower_quad
  bool lower_quad_vote = false;
  bool lower_elect = false;
  bool lower_rotate_to_shuffle = false;
  bool lower_rotate_clustered_to_shuffle = false;
  bool lower_ballot_bit_count_to_mbcnt_amd = false;  // for a ballot type of one component
  bool lower_inverse_ballot = false;
  bool lower_reduce = false;
  bool lower_boolean_reduce = false;
  bool lower_boolean_shuffle = false;
};

bool nir_lower_subgroups(nir_shader* shader, const nir_lower_subgroups_options& options);

}  // namespace brelind
