/*
 * Applies several peepholes in a single forward walk. Selects and Boolean operations are matched
 * at their root and replaced there, whereas scans and sample mask loads are matched at the
 * intrinsic and take over the uses of their users. Those users are recorded in a set that lives as
 * long as the walk and are removed when it reaches them. The walk also remembers the block of the
 * latest demote or terminate, because rewrites that depend on which lanes take part are held back
 * after it.
 */
#include "compiler/nir/opt/values/intrinsics.h"

#include <optional>
#include <unordered_set>

#include "compiler/nir/analysis/instr_equality.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"

namespace brelind {
namespace {

constexpr unsigned quad_size = 4;
// Bounds the recursion through chains of selects, which can branch out at each step.
constexpr unsigned max_select_depth = 8;

bool reads_whole_values(const nir_alu_instr& alu) {
  for (unsigned i = 0; i < alu.src.size(); i++)
    if (!nir_alu_src_is_trivial_ssa(&alu, i)) return false;
  return true;
}

// The comparison gives the index: a use that is source 0 yields true and so source 1, and any
// other yields source 0.
const nir_alu_src& other_operand(const nir_alu_instr& binary, const nir_src& use) {
  return binary.src[&use == &binary.src[0]];
}

// bcsel(c, shuffle(x, i), shuffle(x, j))  becomes  shuffle(x, bcsel(c, i, j))
nir_def* select_shuffle_index(nir_builder& b, const nir_alu_instr& select) {
  const nir_intrinsic_instr *x = select.src[1].ssa->as(nir_intrinsic_shuffle),
                            *y = select.src[2].ssa->as(nir_intrinsic_shuffle);
  // Being in the select's block means the shuffles run with the same lanes as the one that
  // replaces them. The single use means both become dead, so two shuffles give way to one.
  auto can_replace = [&](const nir_intrinsic_instr* shuffle) {
    return shuffle && shuffle->block == select.block && shuffle->def.has_single_use();
  };
  // A wider select could choose differently for each component, which one shuffle index cannot
  // express.
  if (!can_replace(x) || !can_replace(y) || x->src[0].ssa != y->src[0].ssa || select.def.num_components != 1 ||
      !reads_whole_values(select))
    return nullptr;
  return b.shuffle(x->src[0].ssa, b.bcsel(select.src[0].ssa, x->src[1].ssa, y->src[1].ssa));
}

// A multiplication need not preserve bit patterns the way a select does, so no user may look at
// the bits as anything but a float. A select passes the value on, so its own users are checked in
// turn; as the condition (source 0) it is refused.
bool is_only_used_as_float(const nir_def& value, unsigned depth) {
  constexpr nir_intrinsic_op derivatives[] = {nir_intrinsic_ddx, nir_intrinsic_ddx_coarse, nir_intrinsic_ddx_fine,
                                              nir_intrinsic_ddy, nir_intrinsic_ddy_coarse, nir_intrinsic_ddy_fine};
  return std::ranges::all_of(value.uses, [&](const nir_src& use) {
    if (const auto* intrinsic = use.user<nir_intrinsic_instr>())
      return std::ranges::count(derivatives, intrinsic->intrinsic) != 0;
    const auto* alu = use.user<nir_alu_instr>();
    if (!alu) return false;
    const size_t index = static_cast<const nir_alu_src*>(&use) - alu->src.data();
    if (alu->op == nir_op_bcsel)
      return index != 0 && depth < max_select_depth && is_only_used_as_float(alu->def, depth + 1);
    return nir_alu_type_base(alu->info().input_types[index]) == nir_type_float;
  });
}

// bcsel(front_face, a, -a)  becomes  front_face_fsign * a
nir_def* multiply_by_face_sign(nir_builder& b, const nir_alu_instr& select) {
  if (!b.options().front_face_select_to_fsign || select.def.bit_size != 32 ||
      !select.src[0].ssa->as(nir_intrinsic_load_front_face) || !is_only_used_as_float(select.def, 0) ||
      !nir_alu_srcs_negative_equal_typed(&select, &select, 1, 2, nir_type_float))
    return nullptr;
  nir_def* sign = b.load_front_face_fsign();
  return b.fmul(sign, nir_builder_alu_src_as_def(b, &select, 1));
}

// The lane of the quad that a quad operation reads for each lane, or nothing when it is not a fixed one.
std::optional<std::array<unsigned, quad_size>> quad_lanes_read(const nir_intrinsic_instr& leaf) {
  std::array<unsigned, quad_size> lanes;
  for (unsigned lane = 0; lane < quad_size; lane++) {
    switch (leaf.intrinsic) {
      case nir_intrinsic_quad_broadcast:
        if (!leaf.src[1].ssa->is_const()) return std::nullopt;
        lanes[lane] = leaf.src[1].ssa->const_uint() % quad_size;
        break;
      case nir_intrinsic_quad_swap_horizontal: lanes[lane] = lane ^ 1; break;
      case nir_intrinsic_quad_swap_vertical: lanes[lane] = lane ^ 2; break;
      case nir_intrinsic_quad_swap_diagonal: lanes[lane] = quad_size - 1 - lane; break;
      case nir_intrinsic_quad_swizzle_amd:
        lanes[lane] = nir_quad_swizzle_layout.field(leaf.swizzle_mask(), lane);
        break;
      default: return std::nullopt;
    }
  }
  return lanes;
}

// A tree of one Boolean operation over quad operations on one value. For each lane, the lanes whose values it
// combines.
struct quad_tree {
  const nir_alu_instr& root;
  nir_def* value = nullptr;
  std::array<unsigned, quad_size> lanes_seen = {};  // a mask of lanes for each lane

  // Operations are accepted at depths 0 to 2, which is enough for four leaves in a chain such as
  // ((a & b) & c) & d. The first leaf fixes the value and the later ones must read the same. After
  // a false result the masks may be partly filled, so the tree is of no further use.
  bool add(const nir_def* node, unsigned depth) {
    if (const nir_alu_instr* alu = node->as(root.op))
      return depth < quad_size - 1 && reads_whole_values(*alu) && add(alu->src[0].ssa, depth + 1) &&
             add(alu->src[1].ssa, depth + 1);
    const nir_intrinsic_instr* leaf = node->as<nir_intrinsic_instr>();
    if (!leaf || leaf->block != root.block || (value && value != leaf->src[0].ssa)) return false;
    const std::optional<std::array<unsigned, quad_size>> read = quad_lanes_read(*leaf);
    if (!read) return false;
    value = leaf->src[0].ssa;
    for (unsigned lane = 0; lane < quad_size; lane++) lanes_seen[lane] |= 1u << (*read)[lane];
    return true;
  }

  // Every lane sees the value of every lane of its quad.
  bool covers_quad() const {
    return std::ranges::all_of(lanes_seen, [](unsigned seen) { return seen == nir_all_components(quad_size); });
  }
};

nir_def* vote_in_quad(nir_builder& b, const nir_alu_instr& alu) {
  quad_tree tree = {alu};
  if (!b.options().quad_reduce_to_vote || alu.def.bit_size != 1 || alu.def.num_components != 1 ||
      !tree.add(&alu.def, 0) || !tree.covers_quad())
    return nullptr;
  return &b.intrinsic(alu.op == nir_op_iand ? nir_intrinsic_quad_vote_all : nir_intrinsic_quad_vote_any, {tree.value},
                      {.bit_size = 1})
              ->def;
}

// After a discard the lanes are no longer those that took part in an earlier subgroup operation.
nir_def* simplify_alu(nir_builder& b, const nir_alu_instr& alu, bool after_discard) {
  if (alu.op == nir_op_bcsel) {
    // Only the shuffle form depends on the lanes taking part, so the front-face form is tried even
    // after a discard.
    nir_def* shuffle = after_discard ? nullptr : select_shuffle_index(b, alu);
    return shuffle ? shuffle : multiply_by_face_sign(b, alu);
  }
  return (alu.op == nir_op_iand || alu.op == nir_op_ior) && !after_discard ? vote_in_quad(b, alu) : nullptr;
}

// Instructions whose uses a rewrite has taken over. Each lies after the instruction being visited, which may be
// followed by it directly, so it goes once the walk reaches it.
using superseded_instrs = std::unordered_set<const nir_instr*>;

// exclusive_scan(x) op x  becomes  inclusive_scan(x)
bool make_scan_inclusive(nir_intrinsic_instr& scan, superseded_instrs& superseded) {
  const nir_op op = scan.reduction_op();
  const nir_scalar operand = nir_scalar_skip_movs_and_vecs({scan.src[0].ssa, 0});
  // With addition and x = 3, 1, 4 over three lanes, the exclusive scan gives 0, 3, 4 and adding x
  // gives 3, 4, 8, the inclusive scan. Exact float operations are left alone because the scan may
  // round differently.
  auto adds_own_value = [&](const nir_src& use) {
    const auto* alu = use.user<nir_alu_instr>();
    return alu && alu->op == op && alu->def.num_components == 1 &&
           !(alu->exact && alu->info().output_type == nir_type_float) &&
           nir_scalar_skip_movs_and_vecs(other_operand(*alu, use).scalar(0)) == operand;
  };
  // The scan itself changes its meaning, so a single use that does not add the operand rules out
  // the rewrite.
  if (scan.def.num_components != 1 || op == nir_op_fmin || op == nir_op_fmax ||
      !std::ranges::all_of(scan.def.uses, adds_own_value))
    return false;

  // The sums are collected first, because rewriting their uses adds entries to the very use list
  // being walked.
  std::vector<nir_def*> sums;
  for (const nir_src& use : scan.def.uses) sums.push_back(&use.user<nir_alu_instr>()->def);
  for (nir_def* sum : sums) {
    nir_def_rewrite_uses(sum, &scan.def);
    superseded.insert(sum->parent_instr);
  }
  nir_intrinsic_change_op(&scan, nir_intrinsic_inclusive_scan);
  return true;
}

// An invocation without coverage is a helper. That is read at the start, before any demote can change it.
bool test_helper_instead(nir_builder& b, const nir_intrinsic_instr& mask, superseded_instrs& superseded) {
  if (!b.options().sample_mask_in_to_helper || !b.impl->function->is_entrypoint) return false;
  bool progress = false;
  for (const nir_src& use : mask.def.uses) {
    auto* test = use.user<nir_alu_instr>();
    if (!test || (test->op != nir_op_ieq && test->op != nir_op_ine) || test->def.num_components != 1 ||
        test->def.is_unused())
      continue;
    // Comparing with zero is the only test that coverage and helper status answer alike: mask == 0
    // becomes helper and mask != 0 becomes !helper.
    if (const nir_scalar zero = other_operand(*test, use).scalar(0); !zero.is_const() || zero.const_uint()) continue;
    // The start of the entry point precedes every demote. The start of another function might not,
    // hence the entry point check above.
    b.cursor = nir_before_impl(b.impl);
    nir_def* helper = b.load_helper_invocation({.bit_size = 1});
    nir_def_rewrite_uses(&test->def, test->op == nir_op_ieq ? helper : b.inot(helper));
    superseded.insert(test);
    progress = true;
  }
  return progress;
}

}  // namespace

bool nir_opt_intrinsics(nir_shader* shader) {
  // Set as the walk passes a discard, so it affects only later instructions of that block. In the
  // next block the comparison fails by itself and no reset is needed.
  const nir_block* discarding_block = nullptr;
  superseded_instrs superseded;
  return nir_run_instruction_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_instr& instr) {
    if (superseded.erase(&instr)) {
      nir_instr_remove(&instr);
      return true;
    }
    if (auto* alu = instr.as<nir_alu_instr>()) {
      nir_def* simpler = simplify_alu(b, *alu, instr.block == discarding_block);
      if (simpler) nir_def_replace(&alu->def, simpler);
      return simpler != nullptr;
    }
    auto* intrinsic = instr.as<nir_intrinsic_instr>();
    switch (intrinsic ? intrinsic->intrinsic : nir_num_intrinsics) {
      case nir_intrinsic_demote:
      case nir_intrinsic_demote_if:
      case nir_intrinsic_terminate:
      case nir_intrinsic_terminate_if: discarding_block = instr.block; return false;
      case nir_intrinsic_exclusive_scan: return make_scan_inclusive(*intrinsic, superseded);
      case nir_intrinsic_load_sample_mask_in: return test_helper_instead(b, *intrinsic, superseded);
      default: return false;
    }
  });
}

}  // namespace brelind
