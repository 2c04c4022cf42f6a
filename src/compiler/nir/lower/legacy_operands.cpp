/*
 * Merges float modifiers and saturation into the instructions around them.
 * nir_legacy_fold_modifiers changes the shader, moving modifiers into register loads and
 * saturation into register stores. The chase functions change nothing: they describe an operand or
 * destination by looking through the loads, stores and modifiers next to it. Both sides use the
 * same two predicates, so they agree on which modifiers are absorbed.
 */
#include "compiler/nir/lower/legacy_operands.h"

#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/lower/register_access.h"
#include "compiler/nir/lower/trivialize_registers.h"
#include "compiler/nir/opt/values/dead_code.h"

namespace brelind {
namespace {

// The handle is source 0 of a load and source 1 of a store, after the value. A source beyond the
// handle can only be the indirect index.
nir_legacy_operand register_operand(const nir_intrinsic_instr& access, unsigned handle_src) {
  return {.handle = access.src[handle_src].ssa,
          .indirect = access.src.size() > handle_src + 1 ? access.src.back().ssa : nullptr,
          .base_offset = unsigned(access.base())};
}

// Composes two swizzles: a user reading .yx of a modifier that reads .zw ends up reading .wz of
// the modifier's source.
void read_through(nir_swizzle& swizzle, const nir_alu_instr& modifier) {
  for (uint8_t& component : swizzle) component = modifier.src[0].swizzle[component];
}

bool absorb_modifier(nir_legacy_alu_src& operand, nir_op op) {
  const nir_alu_instr* modifier = operand.src.ssa->as(op);
  if (!modifier || !nir_def_all_uses_float(modifier)) return false;
  operand.src.ssa = modifier->src[0].ssa;
  read_through(operand.swizzle, *modifier);
  return true;
}

bool fold_into_load(nir_builder& b, nir_alu_instr& modifier) {
  nir_intrinsic_instr* load = nir_as_register_load(modifier.src[0].ssa->parent_instr);
  if (!load) return false;
  // The load is copied because its other users still need the unmodified value. The copy sits
  // beside the load, not at the modifier, so that no store in between can change what it reads.
  auto& copy = nir_instr_clone(b.shader, load)->to<nir_intrinsic_instr>();
  nir_instr_insert(nir_before_instr(load), &copy);
  if (modifier.op == nir_op_fabs) copy.set_legacy_fabs(true);
  // An fneg flips the sign already on the load, so two cancel out. An fabs clears it, since |-x| =
  // |x|.
  copy.set_legacy_fneg(modifier.op == nir_op_fneg && !load->legacy_fneg());
  // This must come before the uses move to the copy. The cast holds because nir_def_all_uses_float
  // has found only ALU users.
  for (nir_src& use : modifier.def.uses) read_through(static_cast<nir_alu_src&>(use).swizzle, modifier);
  nir_def_replace(&modifier.def, &copy.def);
  return true;
}

bool fold_into_store(nir_alu_instr& fsat) {
  nir_intrinsic_instr* store = nir_only_register_store_of(&fsat.def);
  if (!store || !nir_legacy_fsat_folds(&fsat)) return false;
  store->set_legacy_fsat(true);
  nir_def_replace(&fsat.def, fsat.src[0].ssa);
  return true;
}

}  // namespace

// Only inputs that the opcode table declares as floats of any size take a modifier.
bool nir_def_all_uses_float(const nir_alu_instr* modifier) {
  return modifier->def.bit_size != 64 && std::ranges::all_of(modifier->def.uses, [](const nir_src& use) {
           const auto* user = use.user<nir_alu_instr>();
           return user &&
                  user->info().input_types[static_cast<const nir_alu_src*>(&use) - user->src.data()] == nir_type_float;
         });
}

// The producer will write the clamped result itself, so nothing else may read its value and the
// fsat must not reorder it. An fneg or fabs is refused as producer because it may itself be
// absorbed.
bool nir_legacy_fsat_folds(const nir_alu_instr* fsat) {
  const nir_def* value = fsat->src[0].ssa;
  const auto* producer = value->as<nir_alu_instr>();
  // An fsat that is itself absorbed has no instruction left to take another.
  return producer && value->bit_size != 64 && value->has_single_use() &&
         producer->info().output_type == nir_type_float && producer->op != nir_op_fabs && producer->op != nir_op_fneg &&
         producer->op != nir_op_fsat && nir_alu_src_is_trivial_ssa(fsat, 0);
}

nir_legacy_operand nir_legacy_chase_src(const nir_src* src) {
  const nir_intrinsic_instr* load = nir_as_register_load(src->ssa->parent_instr);
  return load ? register_operand(*load, 0) : nir_legacy_operand{.ssa = src->ssa};
}

nir_legacy_operand nir_legacy_chase_dest(nir_def* def) {
  const nir_intrinsic_instr* store = nir_only_register_store_of(def);
  return store ? register_operand(*store, 1) : nir_legacy_operand{.ssa = def};
}

nir_legacy_alu_src nir_legacy_chase_alu_src(const nir_alu_src* src, bool fuse_fabs) {
  nir_legacy_alu_src operand = {.src = nir_legacy_chase_src(src), .swizzle = src->swizzle};
  if (const nir_intrinsic_instr* load = nir_as_register_load(src->ssa->parent_instr)) {
    operand.fneg = load->legacy_fneg();
    operand.fabs = load->legacy_fabs();
  } else {
    // The order matters: fneg is the outer modifier, so -|x| is absorbed whole. The source found
    // is not chased to a register again, so the folding pass must have run with the same
    // fuse_fabs.
    operand.fneg = absorb_modifier(operand, nir_op_fneg);
    operand.fabs = fuse_fabs && absorb_modifier(operand, nir_op_fabs);
  }
  return operand;
}

nir_legacy_alu_dest nir_legacy_chase_alu_dest(nir_def* def) {
  const nir_component_mask whole = nir_all_components(def->num_components);
  auto* user = def->has_single_use() ? def->uses.first()->user<nir_alu_instr>() : nullptr;
  // The result is then the fsat's own value, and the fsat needs no instruction.
  if (user && user->op == nir_op_fsat && nir_legacy_fsat_folds(user)) return {{.ssa = &user->def}, whole, true};
  const nir_intrinsic_instr* store = nir_only_register_store_of(def);
  if (!store) return {{.ssa = def}, whole};
  return {register_operand(*store, 1), nir_component_mask(store->write_mask()), store->legacy_fsat()};
}

void nir_legacy_fold_modifiers(nir_shader* shader, bool fuse_fabs) {
  auto fold = [&](nir_builder& b, nir_alu_instr& alu) {
    if (alu.op == nir_op_fsat) return fold_into_store(alu);
    return (alu.op == nir_op_fneg || (alu.op == nir_op_fabs && fuse_fabs)) && nir_def_all_uses_float(&alu) &&
           fold_into_load(b, alu);
  };
  // Loads whose users all moved to modified copies are now dead.
  if (nir_run_instruction_pass<nir_alu_instr>(shader, nir_metadata_control_flow, fold)) nir_opt_dce(shader);
  nir_trivialize_registers(shader);
}

}  // namespace brelind
