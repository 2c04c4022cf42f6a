/*
 * Groups the sources of each vector construction by the value they come from. A single value needs
 * just a swizzle; otherwise each group is stored to a new register under its own write mask, and
 * reads of the vector become register loads. Where the filter allows it, an instruction that feeds
 * only this vector is widened to produce its channels in their final positions, which saves a
 * move.
 */
#include "compiler/nir/lower/vec_to_regs.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/block_registers.h"

namespace brelind {
namespace {

using coalesce_filter = function_ref<bool(const nir_alu_instr&, unsigned)>;

// The components of a vector construction that come from one value.
struct contribution {
  nir_def* value;
  unsigned mask = 0;
  std::array<unsigned, NIR_MAX_COMPONENTS> swizzle = {};
};

// For vec4(a.x, b.y, a.z, b.w) this gives a the mask 0b0101 and b the mask 0b1010. Swizzle entries
// outside the mask stay 0 and are never stored.
std::vector<contribution> contributions_to(const nir_alu_instr& vec) {
  std::vector<contribution> parts;
  for (unsigned i = 0; i < vec.src.size(); i++) {
    auto part = std::ranges::find(parts, vec.src[i].ssa, &contribution::value);
    if (part == parts.end()) part = parts.insert(part, {vec.src[i].ssa});
    part->mask |= 1u << i;
    part->swizzle[i] = vec.src[i].swizzle[0];
  }
  return parts;
}

// These give the same scalar in every component, so they can be widened without touching their
// sources.
bool replicates_result(nir_op op) {
  return op == nir_op_fdot2_replicated || op == nir_op_fdot3_replicated || op == nir_op_fdot4_replicated ||
         op == nir_op_fdph_replicated;
}

// Widens the instruction that computes the part, so that its result can be stored as it is.
bool widen_producer(const contribution& part, unsigned width, coalesce_filter may_coalesce) {
  auto* producer = part.value->as<nir_alu_instr>();
  if (!producer || !part.value->is_unused()) return false;
  const nir_op_info& info = producer->info();
  // With no fixed sizes, each result channel depends on the same channel of the sources, so
  // permuting the source swizzles permutes the result.
  const bool per_component =
      !info.output_size && std::ranges::all_of(info.input_sizes, [](unsigned size) { return !size; });
  if ((!per_component && !replicates_result(producer->op)) || (may_coalesce && !may_coalesce(*producer, part.mask)))
    return false;

  if (per_component) {
    for (nir_alu_src& src : producer->src) {
      // The swizzle is overwritten in place, so the old one is kept. If channel 3 of the vector
      // takes y, entry 3 becomes old[1].
      const nir_swizzle old = src.swizzle;
      for (unsigned i = 0; i < width; i++) src.swizzle[i] = old[part.swizzle[i]];
    }
  }
  part.value->num_components = width;
  return true;
}

void lower_vec(nir_builder& b, nir_alu_instr& vec, coalesce_filter may_coalesce) {
  const unsigned width = vec.def.num_components;
  const std::vector<contribution> parts = contributions_to(vec);
  auto swizzled = [&](const contribution& part) { return b.swizzle(part.value, {part.swizzle.data(), width}); };
  if (parts.size() == 1) return nir_def_replace(&vec.def, swizzled(parts[0]));

  // Without its own uses in the way, a source that nothing else reads is unused.
  for (nir_alu_src& src : vec.src) nir_instr_clear_src(&src);
  nir_def* reg = nir_declare_register_for(b, &vec.def);
  for (const contribution& part : parts) {
    // Its components may hold anything, so they are left unwritten.
    if (part.value->is_undef()) continue;
    const bool in_place = widen_producer(part, width, may_coalesce);
    b.cursor = in_place ? nir_after_def(part.value) : nir_before_instr(&vec);
    b.store_reg(in_place ? part.value : swizzled(part), reg, {.write_mask = part.mask});
  }
  nir_value_uses_to_register_loads(b, &vec.def, reg);
  nir_instr_remove(&vec);
}

}  // namespace

bool nir_lower_vec_to_regs(nir_shader* shader, coalesce_filter may_coalesce) {
  return nir_run_instruction_pass<nir_alu_instr>(shader, nir_metadata_control_flow,
                                                 [&](nir_builder& b, nir_alu_instr& alu) {
                                                   if (!nir_op_is_vec(alu.op)) return false;
                                                   lower_vec(b, alu, may_coalesce);
                                                   return true;
                                                 });
}

}  // namespace brelind
