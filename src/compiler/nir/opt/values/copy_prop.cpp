/*
 * Points the readers of each move or vector construction at the values it was built from. An ALU
 * user can be redirected through its swizzle, component by component, while other users have no
 * swizzle and are redirected only when the copy reproduces its source unchanged. A copy whose last
 * use goes away in the process is removed at once.
 */
#include "compiler/nir/opt/values/copy_prop.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"

namespace brelind {
namespace {

// What component `index` of a move or vector construction holds.
nir_scalar copied_component(const nir_alu_instr& copy, unsigned index) {
  return copy.op == nir_op_mov ? copy.src[0].scalar(index) : copy.src[index].scalar(0);
}

bool is_whole_copy(const nir_alu_instr& copy) {
  nir_def* original = copy.src[0].ssa;
  if (original->num_components != copy.def.num_components) return false;
  for (unsigned i = 0; i < copy.def.num_components; i++)
    if (copied_component(copy, i) != nir_scalar{original, i}) return false;
  return true;
}

// An ALU source names a single value, so the redirection works only if all components it reads
// come from one. For vec2(a.y, a.x) read as .yx, read becomes {a.x, a.y} and the use becomes a.xy.
bool propagate_to_alu(nir_function_impl& impl, const nir_alu_instr& copy, nir_alu_instr& user, nir_alu_src& use) {
  const unsigned count = nir_alu_instr_src_num_components(&user, &use - user.src.data());
  std::array<nir_scalar, NIR_MAX_COMPONENTS> read;
  bool one_value = true;
  for (unsigned i = 0; i < count; i++) {
    read[i] = copied_component(copy, use.swizzle[i]);
    one_value &= read[i].def == read[0].def;
  }

  if (one_value) {
    for (unsigned i = 0; i < count; i++) use.swizzle[i] = read[i].comp;
    nir_src_rewrite(&use, read[0].def);
    return true;
  }
  // A move that reads from several values is rebuilt as a vector construction of them. The move
  // stays behind without uses, and the unused test keeps it from being rebuilt at its next visit.
  if (user.op != nir_op_mov || user.def.is_unused()) return false;
  nir_builder b(&impl, nir_after_instr(&user));
  nir_def_rewrite_uses(&user.def, nir_build_vec(b, {read.data(), count}));
  return true;
}

bool propagate(nir_function_impl& impl, nir_alu_instr& copy) {
  const bool whole = is_whole_copy(copy);
  bool progress = false;
  for (nir_src& use : removable(copy.def.uses)) {
    if (auto* user = use.user<nir_alu_instr>()) {
      progress |= propagate_to_alu(impl, copy, *user, static_cast<nir_alu_src&>(use));
    } else if (whole) {
      nir_src_rewrite(&use, copy.src[0].ssa);
      progress = true;
    }
  }
  if (progress && copy.def.is_unused()) nir_instr_remove(&copy);
  return progress;
}

}  // namespace

bool nir_opt_copy_prop_impl(nir_function_impl* impl) {
  bool progress = false;
  for (nir_alu_instr& alu : impl->each<nir_alu_instr>())
    if (nir_op_is_vec_or_mov(alu.op)) progress |= propagate(*impl, alu);
  return nir_progress(progress, impl, nir_metadata_control_flow);
}

bool nir_opt_copy_prop(nir_shader* shader) {
  bool progress = false;
  for (nir_function_impl& impl : shader->impls()) progress |= nir_opt_copy_prop_impl(&impl);
  return progress;
}

}  // namespace brelind
