/*
 * For each vector construction of at most four sources, walks the other uses of those sources and
 * turns ALU operands that come later into swizzles of the vector. Instruction indices and block
 * dominance decide what is later. No instruction is added or removed, so both stay valid
 * throughout.
 */
#include "compiler/nir/opt/values/vec_source_uses.h"

#include "compiler/nir/core/dominance.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"

namespace brelind {
namespace {

bool is_stored_directly(const nir_def& vector) {
  nir_instr* user = vector.has_single_use() ? vector.uses.first()->parent_instr() : nullptr;
  return user && (user->as(nir_intrinsic_store_output) || user->as(nir_intrinsic_store_per_view_output));
}

bool redirect_to_vector(nir_alu_instr& vec, nir_src& use) {
  auto* user = use.user<nir_alu_instr>();
  if (!user || user->index <= vec.index || !nir_block_dominance_test(vec.block, user->block)) return false;
  auto& src = static_cast<nir_alu_src&>(use);
  nir_swizzle swizzle = {};
  for (unsigned i = 0; i < nir_alu_instr_src_num_components(user, &src - user->src.data()); i++) {
    // A source names one value, so each component it reads must be in the vector or nothing
    // changes. With vec3(a.x, b.x, a.y), a user's a.yx finds slots 2 and 0 and becomes .zx of the
    // vector.
    const auto holder =
        std::ranges::find(vec.src, src.scalar(i), [](const nir_alu_src& part) { return part.scalar(0); });
    if (holder == vec.src.end()) return false;
    swizzle[i] = holder - vec.src.begin();
  }
  src.swizzle = swizzle;
  nir_src_rewrite(&use, &vec.def);
  return true;
}

}  // namespace

bool nir_move_vec_source_uses_to_vec(nir_shader* shader, bool skip_const_srcs) {
  constexpr nir_metadata positions = nir_metadata_control_flow | nir_metadata_instr_index;
  return nir_run_on_impls(shader, {.needs = positions, .keeps = positions}, [&](nir_function_impl& impl) {
    bool progress = false;
    for (nir_alu_instr& vec : impl.each<nir_alu_instr>()) {
      if (!nir_op_is_vec(vec.op) || vec.src.size() > 4 || is_stored_directly(vec.def)) continue;
      // Rewriting takes a use off the list being walked, hence removable().
      for (const nir_alu_src& part : vec.src)
        if (!skip_const_srcs || !part.ssa->is_const())
          for (nir_src& use : removable(part.ssa->uses)) progress |= redirect_to_vector(vec, use);
    }
    return progress;
  });
}

}  // namespace brelind
