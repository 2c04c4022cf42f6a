/*
 * Answers questions about SSA values by looking at the instructions that define and use them,
 * without changing anything. Reads are expressed as masks with one bit for each component: the
 * mask of one ALU operand feeds the mask of one use, and those are joined into the mask of a whole
 * value. Other queries go the opposite way, from a use back through moves or operands to where a
 * value comes from.
 */
#include "compiler/nir/core/value_queries.h"

#include "util/containers/hash_set.h"

namespace brelind {
namespace {

// The source of a store that holds the value written; the stores through a deref take the deref first.
const nir_src* stored_value(const nir_intrinsic_instr& store) {
  const bool through_deref =
      store.intrinsic == nir_intrinsic_store_deref || store.intrinsic == nir_intrinsic_store_deref_block_intel;
  return &store.src[through_deref ? 1 : 0];
}

}  // namespace

// Components that the swizzle repeats count once: a swizzle of x, x, z gives binary 101.
nir_component_mask nir_alu_instr_src_read_mask(const nir_alu_instr* alu, unsigned index) {
  nir_component_mask mask = 0;
  for (unsigned i = 0; i < nir_alu_instr_src_num_components(alu, index); i++) mask |= bit(alu->src[index].swizzle[i]);
  return mask;
}

bool nir_alu_src_is_trivial_ssa(const nir_alu_instr* alu, unsigned index) {
  const nir_alu_src& src = alu->src[index];
  const unsigned count = nir_alu_instr_src_num_components(alu, index);
  // The sizes must match too: reading x and y of a vec4 is in order, but leaves part of the value
  // out.
  return src.ssa->num_components == count &&
         std::equal(src.swizzle.begin(), src.swizzle.begin() + count, NIR_IDENTITY_SWIZZLE.begin());
}

const nir_const_value* nir_src_as_const_value(const nir_src& src) {
  auto* constant = src.ssa->as<nir_load_const_instr>();
  return constant ? constant->value.data() : nullptr;
}

const char* nir_src_as_string(const nir_src& src) {
  auto* debug = src.ssa->as<nir_debug_info_instr>();
  return debug ? debug->string.data() : nullptr;
}

// Follows operands back to their origins. ALU results and uniform loads depend on their operands;
// constants and push constants end a path, and anything else, a phi included, makes the answer
// false.
bool nir_src_is_statically_uniform(const nir_src& src) {
  // Expressions share operands, so walking them as trees could take exponential time.
  hash_set<const nir_def*> seen;
  std::vector<const nir_def*> pending = {src.ssa};
  while (!pending.empty()) {
    const nir_def* def = pending.back();
    pending.pop_back();
    if (def->is_const() || def->as(nir_intrinsic_load_push_constant) || !seen.add(def)) continue;
    if (def->as<nir_alu_instr>() || def->as(nir_intrinsic_load_uniform)) {
      nir_foreach_src(def->parent_instr, [&](nir_src& operand) { pending.push_back(operand.ssa); });
    } else if (auto* load = def->as(nir_intrinsic_load_deref);
               !load || load->deref()->modes != nir_var_mem_push_const) {
      return false;
    }
  }
  return true;
}

nir_component_mask nir_src_components_read(const nir_src& src) {
  if (src.is_if()) return 1;
  // The source is an element of the instruction's own array, so its distance from the start is its
  // index.
  if (auto* alu = src.user<nir_alu_instr>())
    return nir_alu_instr_src_read_mask(alu, &static_cast<const nir_alu_src&>(src) - alu->src.data());
  // The write mask limits only the value being stored; other sources, such as a deref or an
  // offset, fall through and count as fully read.
  if (auto* store = src.user<nir_intrinsic_instr>(); store && store->has_write_mask() && &src == stored_value(*store))
    return store->write_mask();
  return nir_all_components(src.ssa->num_components);
}

nir_component_mask nir_def_components_read_mask(const nir_def* def) {
  nir_component_mask mask = 0;
  for (const nir_src& use : def->uses) {
    mask |= nir_src_components_read(use);
    // No further use can add a bit. A value without uses gives 0.
    if (mask == nir_all_components(def->num_components)) break;
  }
  return mask;
}

nir_scalar nir_scalar_skip_movs_and_vecs(nir_scalar scalar) {
  while (auto* alu = scalar.def->as<nir_alu_instr>()) {
    if (!nir_op_is_vec_or_mov(alu->op)) break;
    // Component 2 of a vec comes from its source 2, whereas a mov has only source 0 for all its
    // components.
    scalar = scalar.alu_src(alu->op == nir_op_mov ? 0 : scalar.comp);
  }
  return scalar;
}

bool nir_component_mask_can_reinterpret(nir_component_mask mask, unsigned old_bit_size, unsigned new_bit_size) {
  if (old_bit_size == new_bit_size) return true;
  if (old_bit_size == 1 || new_bit_size == 1) return false;
  // Splitting always lands on whole components, so only the highest one needs room: binary 100 at
  // 64 bits reaches component 6 at 32 bits.
  if (new_bit_size < old_bit_size) return std::bit_width(mask) * (old_bit_size / new_bit_size) <= NIR_MAX_COMPONENTS;
  for (unsigned rest = mask; rest;) {
    const bit_run run = pop_lowest_run(rest);
    // Each run must start and end on a boundary of the wider size. From 16 to 32 bits, binary 1100
    // passes, while 0110 starts at bit 16 and fails.
    if (run.first * old_bit_size % new_bit_size || run.count * old_bit_size % new_bit_size) return false;
  }
  return true;
}

nir_component_mask nir_component_mask_reinterpret(nir_component_mask mask, unsigned old_bit_size,
                                                  unsigned new_bit_size) {
  assert(nir_component_mask_can_reinterpret(mask, old_bit_size, new_bit_size));
  nir_component_mask result = 0;
  for (unsigned rest = mask; rest;) {
    const bit_run run = pop_lowest_run(rest);
    // Multiplying before dividing keeps this exact when widening: from 16 to 32 bits, the run of 2
    // at 2 becomes 1 at 1, so binary 1100 turns into 10.
    result |= bit_range(run.first * old_bit_size / new_bit_size, run.count * old_bit_size / new_bit_size);
  }
  return result;
}

bool nir_shader_supports_implicit_lod(const nir_shader* shader) {
  const shader_info& info = shader->info;
  return info.stage == VORL_SHADER_FRAGMENT ||
         (shader_stage_uses_workgroup(info.stage) && info.derivative_group != DERIVATIVE_GROUP_NONE);
}

bool nir_block_has_work(const nir_block* block) {
  // A block with a node after it counts even when it is empty. In the last one, phis, movs and
  // vecs do not count, but a jump or a constant does.
  return block->next() || std::any_of(block->instrs.begin(), block->instrs.end(), [](const nir_instr& instr) {
           auto* alu = instr.as<nir_alu_instr>();
           return alu ? !nir_op_is_vec_or_mov(alu->op) : !instr.is<nir_phi_instr>();
         });
}

}  // namespace brelind
