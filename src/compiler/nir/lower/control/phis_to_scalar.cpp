/*
 * Replaces a vector phi with one phi for each component and gathers the results again in a vec
 * after the block's phis. Unless told to split everything, the pass first searches the phi's
 * sources, and the phis behind them, for one that splits cheaply. The answers are kept for the
 * whole shader, so a phi reached from several others is judged once.
 */
#include "compiler/nir/lower/control/phis_to_scalar.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"
#include "util/containers/hash_table.h"

namespace brelind {

namespace {

// Whether the moves that pick components off a phi's sources are likely to disappear later.
class scalarizable_phis {
 public:
  bool contains(const nir_phi_instr& phi) {
    if (const auto* known = verdicts_.search(&phi)) return known->data;
    verdicts_.insert(&phi, true);  // a cycle alone does not count against a phi
    const bool verdict = std::any_of(phi.srcs.begin(), phi.srcs.end(),
                                     [&](const nir_phi_src& source) { return is_scalarizable(*source.src.ssa); });
    verdicts_.insert(&phi, verdict);
    return verdict;
  }

 private:
  bool is_scalarizable(const nir_def& value) {
    // An ALU result with no fixed output size is computed component by component, and a vec is
    // already put together from scalars.
    if (auto* alu = value.as<nir_alu_instr>()) return !alu->info().output_size || nir_op_is_vec(alu->op);
    if (auto* phi = value.as<nir_phi_instr>()) return contains(*phi);
    auto* load = value.as<nir_intrinsic_instr>();
    if (!load) return value.is_const();
    switch (load->intrinsic) {
      case nir_intrinsic_load_deref: return !load->deref()->mode_may_be(nir_var_shader_temp | nir_var_function_temp);
      case nir_intrinsic_load_global:
      case nir_intrinsic_load_global_constant:
      case nir_intrinsic_load_input:
      case nir_intrinsic_load_per_primitive_input:
      case nir_intrinsic_load_ssbo:
      case nir_intrinsic_load_ubo:
      case nir_intrinsic_load_uniform: return true;
      default: return nir_is_deref_interpolation(*load);
    }
  }

  hash_table<const nir_phi_instr*, bool> verdicts_;
};

void split_phi(nir_builder& b, nir_phi_instr& phi) {
  std::array<nir_def*, NIR_MAX_COMPONENTS> components;
  for (unsigned i = 0; i < phi.def.num_components; i++) {
    nir_phi_instr* scalar = nir_phi_instr_create(b.shader);
    nir_def_init(scalar, &scalar->def, 1, phi.def.bit_size);
    for (const nir_phi_src& source : phi.srcs) {
      // The pick must sit in the predecessor, where the source is available, and before its jump.
      // A vec3 phi with two predecessors gets six picks for its three scalar phis.
      b.cursor = nir_after_block_before_jump(source.pred);
      nir_phi_instr_add_src(scalar, source.pred, b.channel(source.src.ssa, i));
    }
    nir_instr_insert(nir_before_instr(&phi), scalar);
    components[i] = &scalar->def;
  }
  // Phis have to stay at the top of a block, so the vec goes below the last of them.
  b.cursor = nir_after_phis(phi.block);
  nir_def_replace(&phi.def, b.vec({components.data(), phi.def.num_components}));
}

}  // namespace

bool nir_lower_phis_to_scalar(nir_shader* shader, bool lower_all) {
  scalarizable_phis scalarizable;
  return nir_run_instruction_pass<nir_phi_instr>(shader, nir_metadata_control_flow, [&](nir_builder& b, auto& phi) {
    if (phi.def.num_components == 1 || !(lower_all || scalarizable.contains(phi))) return false;
    split_phi(b, phi);
    return true;
  });
}

}  // namespace brelind
