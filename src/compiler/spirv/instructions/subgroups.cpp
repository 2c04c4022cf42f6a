/*
 * Translates SPIR-V group, subgroup and quad instructions into NIR intrinsics. A table maps the
 * opcode to a form, an intrinsic and the position of the first value operand, and a switch on the
 * form checks the operands and builds the call. Forms that accept composite values go through a
 * recursive helper that applies the intrinsic to each vector or scalar leaf and rebuilds the same
 * shape, while the others work on one NIR value. The result is always pushed under w[2]. Group
 * operations, swap directions and cluster sizes are settled during translation, since they select
 * an intrinsic or fill in its constant arguments.
 */
#include "compiler/spirv/instructions/subgroups.h"

#include <bit>

#include "compiler/nir/core/builder.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/types.h"

namespace brelind {
namespace {

using enum spv_op;

// The shape of an instruction's operands and result, which decides the case that translates it.
// Opcodes that share a form differ only in what their rows say, so most new opcodes need just a
// row, while a new form also needs a case in vtn_emit_subgroup_op.
enum class subgroup_form : uint8_t {
  elect,
  vote,            // a predicate, a bool result
  all_equal,       // vote_feq for floats, vote_ieq otherwise
  all_equal_khr,   // vote_ieq for every type
  per_leaf,        // the value, leaf by leaf
  per_leaf_index,  // the value and a 32-bit index, leaf by leaf
  ballot,
  inverse_ballot,
  ballot_extract,
  ballot_count,
  ballot_find,
  quad_broadcast,
  quad_swap,
  quad_vote,
  rotate,
  reduction,
  shuffle_down_intel,
  shuffle_up_intel,
};

// Words are counted from the start of the instruction: w[1] is the result type, w[2] the result id
// and w[3] the scope, if there is one. So value_word is 4 for scoped forms, 3 for unscoped ones,
// and 5 where a group operation literal sits in w[4] before the value.
struct subgroup_row {
  spv_op opcode;
  subgroup_form form;
  nir_intrinsic_op intrinsic;  // for reductions: none, the operation picks it
  unsigned value_word;         // the first operand after the scope, or after the result for unscoped forms
  nir_op reduction = nir_num_opcodes;
};

// An opcode should appear once, because the lookup keeps the last match. The intrinsic column is
// not used by all forms: all_equal, ballot_count, quad_swap and reduction choose theirs in the
// switch from the operand type, the group operation or the direction. Logical and bitwise
// reductions share the same NIR operation, since a NIR boolean is a one-bit integer on which iand,
// ior and ixor give the logical result.
constexpr subgroup_row rows[] = {
    {OpGroupNonUniformElect, subgroup_form::elect, nir_intrinsic_elect, 0},
    {OpGroupAll, subgroup_form::vote, nir_intrinsic_vote_all, 4},
    {OpGroupNonUniformAll, subgroup_form::vote, nir_intrinsic_vote_all, 4},
    {OpSubgroupAllKHR, subgroup_form::vote, nir_intrinsic_vote_all, 3},
    {OpGroupAny, subgroup_form::vote, nir_intrinsic_vote_any, 4},
    {OpGroupNonUniformAny, subgroup_form::vote, nir_intrinsic_vote_any, 4},
    {OpSubgroupAnyKHR, subgroup_form::vote, nir_intrinsic_vote_any, 3},
    {OpGroupNonUniformAllEqual, subgroup_form::all_equal, nir_intrinsic_vote_ieq, 4},
    {OpSubgroupAllEqualKHR, subgroup_form::all_equal_khr, nir_intrinsic_vote_ieq, 3},
    {OpGroupBroadcast, subgroup_form::per_leaf_index, nir_intrinsic_read_invocation, 4},
    {OpGroupNonUniformBroadcast, subgroup_form::per_leaf_index, nir_intrinsic_read_invocation, 4},
    {OpSubgroupReadInvocationKHR, subgroup_form::per_leaf_index, nir_intrinsic_read_invocation, 3},
    {OpGroupNonUniformBroadcastFirst, subgroup_form::per_leaf, nir_intrinsic_read_first_invocation, 4},
    {OpSubgroupFirstInvocationKHR, subgroup_form::per_leaf, nir_intrinsic_read_first_invocation, 3},
    {OpGroupNonUniformBallot, subgroup_form::ballot, nir_intrinsic_ballot, 4},
    {OpSubgroupBallotKHR, subgroup_form::ballot, nir_intrinsic_ballot, 3},
    {OpGroupNonUniformInverseBallot, subgroup_form::inverse_ballot, nir_intrinsic_inverse_ballot, 4},
    {OpGroupNonUniformBallotBitExtract, subgroup_form::ballot_extract, nir_intrinsic_ballot_bitfield_extract, 4},
    {OpGroupNonUniformBallotBitCount, subgroup_form::ballot_count, nir_intrinsic_ballot_bit_count_reduce, 5},
    {OpGroupNonUniformBallotFindLSB, subgroup_form::ballot_find, nir_intrinsic_ballot_find_lsb, 4},
    {OpGroupNonUniformBallotFindMSB, subgroup_form::ballot_find, nir_intrinsic_ballot_find_msb, 4},
    {OpGroupNonUniformShuffle, subgroup_form::per_leaf_index, nir_intrinsic_shuffle, 4},
    {OpGroupNonUniformShuffleXor, subgroup_form::per_leaf_index, nir_intrinsic_shuffle_xor, 4},
    {OpGroupNonUniformShuffleUp, subgroup_form::per_leaf_index, nir_intrinsic_shuffle_up, 4},
    {OpGroupNonUniformShuffleDown, subgroup_form::per_leaf_index, nir_intrinsic_shuffle_down, 4},
    {OpSubgroupShuffleINTEL, subgroup_form::per_leaf_index, nir_intrinsic_shuffle, 3},
    {OpSubgroupShuffleXorINTEL, subgroup_form::per_leaf_index, nir_intrinsic_shuffle_xor, 3},
    {OpSubgroupShuffleDownINTEL, subgroup_form::shuffle_down_intel, nir_intrinsic_shuffle, 3},
    {OpSubgroupShuffleUpINTEL, subgroup_form::shuffle_up_intel, nir_intrinsic_shuffle, 3},
    {OpGroupNonUniformQuadBroadcast, subgroup_form::quad_broadcast, nir_intrinsic_quad_broadcast, 4},
    {OpGroupNonUniformQuadSwap, subgroup_form::quad_swap, nir_intrinsic_quad_swap_horizontal, 4},
    {OpGroupNonUniformQuadAllKHR, subgroup_form::quad_vote, nir_intrinsic_quad_vote_all, 3},
    {OpGroupNonUniformQuadAnyKHR, subgroup_form::quad_vote, nir_intrinsic_quad_vote_any, 3},
    {OpGroupNonUniformRotateKHR, subgroup_form::rotate, nir_intrinsic_rotate, 4},
    {OpGroupIAdd, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_iadd},
    {OpGroupNonUniformIAdd, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_iadd},
    {OpGroupIAddNonUniformAMD, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_iadd},
    {OpGroupFAdd, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_fadd},
    {OpGroupNonUniformFAdd, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_fadd},
    {OpGroupFAddNonUniformAMD, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_fadd},
    {OpGroupNonUniformIMul, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_imul},
    {OpGroupNonUniformFMul, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_fmul},
    {OpGroupSMin, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_imin},
    {OpGroupNonUniformSMin, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_imin},
    {OpGroupSMinNonUniformAMD, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_imin},
    {OpGroupUMin, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_umin},
    {OpGroupNonUniformUMin, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_umin},
    {OpGroupUMinNonUniformAMD, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_umin},
    {OpGroupFMin, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_fmin},
    {OpGroupNonUniformFMin, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_fmin},
    {OpGroupFMinNonUniformAMD, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_fmin},
    {OpGroupSMax, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_imax},
    {OpGroupNonUniformSMax, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_imax},
    {OpGroupSMaxNonUniformAMD, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_imax},
    {OpGroupUMax, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_umax},
    {OpGroupNonUniformUMax, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_umax},
    {OpGroupUMaxNonUniformAMD, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_umax},
    {OpGroupFMax, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_fmax},
    {OpGroupNonUniformFMax, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_fmax},
    {OpGroupFMaxNonUniformAMD, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_fmax},
    {OpGroupNonUniformBitwiseAnd, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_iand},
    {OpGroupNonUniformLogicalAnd, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_iand},
    {OpGroupNonUniformBitwiseOr, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_ior},
    {OpGroupNonUniformLogicalOr, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_ior},
    {OpGroupNonUniformBitwiseXor, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_ixor},
    {OpGroupNonUniformLogicalXor, subgroup_form::reduction, nir_intrinsic_reduce, 5, nir_op_ixor},
};

// The group operation is a literal in the instruction stream, so these are compared with the raw
// word and not with a constant looked up by id.
constexpr uint32_t group_reduce = uint32_t(spv_group_operation::Reduce);
constexpr uint32_t group_inclusive_scan = uint32_t(spv_group_operation::InclusiveScan);
constexpr uint32_t group_exclusive_scan = uint32_t(spv_group_operation::ExclusiveScan);

const char* const bool_vote_message = "OpGroupNonUniform(All|Any|AllEqual) must return a bool";

// Brings an index, mask or delta to the 32 bits that the index source is given here. Narrower
// values are zero-extended, so a 16-bit 0xFFFF becomes 65535 and not -1; wider ones keep their low
// 32 bits.
nir_def* as_32bit(spirv_translation_state& b, nir_def* index) {
  vtn_fail_if(b, index->num_components != 1, "An invocation index, mask or delta must be a scalar");
  return index->bit_size == 32 ? index : b.nb.u2u(index, 32);
}

// A predicate, which must be one boolean.
nir_def* predicate_of(spirv_translation_state& b, uint32_t id) {
  // NIR holds a boolean as a one-bit value, so the bit size tells it apart from an integer. A
  // vector of booleans fails on the component count.
  nir_def* value = vtn_def_of_id(b, id);
  vtn_fail_if(b, value->num_components != 1 || value->bit_size != 1, "A predicate must be a boolean scalar");
  return value;
}

// The intrinsic on each vector or scalar leaf of the value; the recursion follows the value's type, whose depth is
// bounded.
vtn_ssa_value* intrinsic_tree(spirv_translation_state& b, nir_intrinsic_op intrinsic, vtn_ssa_value* value,
                              nir_def* index, const nir_intrinsic_args& args) {
  // The result starts as an empty tree of the operand's own type, so its elems line up with those
  // of the value and can be filled by the same index.
  vtn_ssa_value* result = vtn_ssa_value_create(b, value->type);
  vtn_fail_if(b, result->type != value->type, "dst->type == src0->type");
  // This stands before any use of elems or def, so a value held in a variable is refused at
  // whatever depth it occurs.
  vtn_fail_if(b, value->is_variable, "Cooperative matrices are not supported");
  if (!glsl_type_is_vector_or_scalar(value->type)) {
    // A struct of a vec4 and a float[2] ends in three intrinsics: one for the vec4 and one for
    // each float. They all get the same index and arguments, so the whole composite is taken from
    // the same invocation.
    for (size_t i = 0; i < value->elems.size(); ++i)
      result->elems[i] = intrinsic_tree(b, intrinsic, value->elems[i], index, args);
    return result;
  }
  // Only the size fields change per leaf; the reduction operation and cluster size given by the
  // caller carry over. The copy keeps one leaf's sizes from reaching its siblings.
  nir_intrinsic_args leaf = args;
  leaf.components = value->def->num_components;
  leaf.bit_size = value->def->bit_size;
  // A null index means that the intrinsic takes the value alone, so the source list has to be one
  // shorter. The index is converted here, at the leaf, so callers may pass it at its original
  // width.
  nir_intrinsic_instr* instr = index ? b.nb.intrinsic(intrinsic, {value->def, as_32bit(b, index)}, leaf)
                                     : b.nb.intrinsic(intrinsic, {value->def}, leaf);
  result->def = &instr->def;
  return result;
}

// The pushed tree has the type of the operand, not one built from w[1], so this suits only
// instructions whose result has the type of their value.
void push_tree(spirv_translation_state& b, vtn_words w, nir_intrinsic_op intrinsic, unsigned value_word, nir_def* index,
               const nir_intrinsic_args& args = {}) {
  vtn_push_ssa_value(b, w[2], intrinsic_tree(b, intrinsic, vtn_ssa_value_of(b, w[value_word]), index, args));
}

// The type is compared by pointer with the scalar bool type, so a vector of booleans is refused
// too.
void check_bool(spirv_translation_state& b, const glsl_type* type, const char* message) {
  vtn_fail_if(b, type != glsl_bool_type, "%s", message);
}

// Treats the two operands as one row of twice the subgroup size and reads from it at an offset
// from the current invocation. Shuffling up by delta equals shuffling down by size - delta. With
// size 8 and delta 3, invocation 2 shuffling down reads index 5 of the first operand, and
// invocation 6 gets index 9, which is index 1 of the second. Shuffling up, invocation 5 gets 5 + 5
// = 10, which is index 2 of the second.
nir_def* intel_shuffle(spirv_translation_state& b, vtn_words w, bool up) {
  nir_builder& nb = b.nb;
  nir_def* size = nb.load_subgroup_size();
  nir_def* delta = vtn_def_of_id(b, w[5]);
  if (up) delta = nb.isub(size, delta);
  nir_def* index = nb.iadd(nb.load_subgroup_invocation(), delta);
  nir_def* first_value = vtn_def_of_id(b, w[3]);
  nir_def* second_value = vtn_def_of_id(b, w[4]);
  // Both shuffles are emitted without a branch, although for a delta from 0 to the subgroup size
  // at most one of the two indices lies in range. The select below drops the other result.
  nir_def* first =
      nb.shuffle(first_value, index, {.components = first_value->num_components, .bit_size = first_value->bit_size});
  nir_def* second = nb.shuffle(second_value, nb.isub(index, size),
                               {.components = second_value->num_components, .bit_size = second_value->bit_size});
  // At index == size the second operand takes over with its index 0, so the comparison has to be
  // strict.
  return nb.bcsel(nb.ilt(index, size), first, second);
}

// The ballots that NIR's intrinsics read are four 32-bit words.
nir_def* ballot_operand(spirv_translation_state& b, uint32_t id) {
  nir_def* ballot = vtn_def_of_id(b, id);
  vtn_fail_if(b, ballot->num_components != 4 || ballot->bit_size != 32,
              "A ballot must be a vector of four 32-bit integers");
  return ballot;
}

}  // namespace

void vtn_emit_subgroup_op(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  nir_builder& nb = b.nb;
  const subgroup_row* row = nullptr;
  // The scan runs to the end without a break, and row stays null when nothing matches, which the
  // next check turns into an error.
  for (const subgroup_row& r : rows)
    if (r.opcode == opcode) row = &r;
  vtn_fail_if(b, !row, "%s: %s (%u)\n", "Unhandled opcode", spirv_name_op(opcode), unsigned(opcode));
  // The result type is resolved before the switch because several forms compare it or take their
  // bit size from it. A type with no data type behind it is rejected here, so the cases need not
  // test for null.
  const glsl_type* result_type = vtn_expect_type(b, w[1])->type;
  vtn_fail_if(b, !result_type, "The result of %s must have a data type", spirv_name_op(opcode));
  const unsigned at = row->value_word;

  switch (row->form) {
    case subgroup_form::elect:
      vtn_fail_if(b, result_type != glsl_bool_type, "OpGroupNonUniformElect must return a Bool");
      vtn_push_def(b, w[2], nb.elect({.components = 1, .bit_size = 1}));
      return;
    case subgroup_form::vote:
    case subgroup_form::quad_vote:
      check_bool(b, result_type, bool_vote_message);
      // quad_vote shares this code because it too turns one predicate into one boolean; the row's
      // value_word absorbs the difference that the quad forms have no scope.
      vtn_push_def(b, w[2],
                   &nb.intrinsic(row->intrinsic, {predicate_of(b, w[at])}, {.components = 1, .bit_size = 1})->def);
      return;
    case subgroup_form::all_equal:
    case subgroup_form::all_equal_khr: {
      check_bool(b, result_type, bool_vote_message);
      nir_def* value = vtn_def_of_id(b, w[at]);
      // Floats need their own vote because equal values can differ in bits, as 0.0 and -0.0 do,
      // and a NaN equals nothing, itself included. The def does not record whether it is a float,
      // so the SPIR-V type of the operand is asked. The KHR form skips this and compares as
      // integers.
      const bool is_float = row->form == subgroup_form::all_equal && vtn_value_type_of(b, w[at])->type->is_any_float();
      vtn_push_def(b, w[2],
                   &nb.intrinsic(is_float ? nir_intrinsic_vote_feq : nir_intrinsic_vote_ieq, {value},
                                 {.components = value->num_components, .bit_size = 1})
                        ->def);
      return;
    }
    case subgroup_form::per_leaf: push_tree(b, w, row->intrinsic, at, nullptr); return;
    // The index follows the value directly, in the scoped and the unscoped forms alike, so at + 1
    // finds it for both: w[5] after a value in w[4], w[4] after one in w[3].
    case subgroup_form::per_leaf_index: push_tree(b, w, row->intrinsic, at, vtn_def_of_id(b, w[at + 1])); return;
    case subgroup_form::ballot:
      // The check keeps the declared type in step with the four 32-bit words requested below.
      vtn_fail_if(b, result_type != glsl_uvec4_type, "OpGroupNonUniformBallot must return a uvec4");
      vtn_push_def(b, w[2], nb.ballot(predicate_of(b, w[at]), {.components = 4, .bit_size = 32}));
      return;
    case subgroup_form::inverse_ballot: {
      // The components argument repeats the width of the ballot operand; the result's bit size of
      // 1 makes it a boolean.
      nir_def* ballot = vtn_def_of_id(b, w[at]);
      vtn_push_def(b, w[2], nb.inverse_ballot(ballot, {.components = ballot->num_components, .bit_size = 1}));
      return;
    }
    case subgroup_form::ballot_extract:
      // The bit index may have another width and is brought to 32 bits, while the ballot must
      // already have the exact shape. The result's bit size follows the declared type, which is 1
      // for a bool.
      vtn_push_def(b, w[2],
                   nb.ballot_bitfield_extract(ballot_operand(b, w[at]), as_32bit(b, vtn_def_of_id(b, w[at + 1])),
                                              {.components = 1, .bit_size = vtn_glsl_bit_size(result_type)}));
      return;
    case subgroup_form::ballot_count: {
      const uint32_t operation = w[4];  // a literal
      // nir_num_intrinsics is no real intrinsic and marks an operation that has no ballot count,
      // such as a clustered one, so that the check below can reject it.
      const nir_intrinsic_op intrinsic = operation == group_reduce           ? nir_intrinsic_ballot_bit_count_reduce
                                         : operation == group_inclusive_scan ? nir_intrinsic_ballot_bit_count_inclusive
                                         : operation == group_exclusive_scan ? nir_intrinsic_ballot_bit_count_exclusive
                                                                             : nir_num_intrinsics;
      vtn_fail_if(b, intrinsic == nir_num_intrinsics, "Invalid group operation for OpGroupNonUniformBallotBitCount");
      vtn_push_def(b, w[2],
                   &nb.intrinsic(intrinsic, {ballot_operand(b, w[5])}, {.components = 1, .bit_size = 32})->def);
      return;
    }
    case subgroup_form::ballot_find:
      vtn_push_def(b, w[2],
                   &nb.intrinsic(row->intrinsic, {ballot_operand(b, w[at])}, {.components = 1, .bit_size = 32})->def);
      return;
    case subgroup_form::quad_broadcast:
      // Quad operations read values from neighbouring invocations, so a fragment shader has to be
      // run on full quads. The fs fields describe fragment shaders only, hence the stage test.
      if (b.shader->info.stage == VORL_SHADER_FRAGMENT) b.shader->info.fs.require_full_quads = true;
      push_tree(b, w, row->intrinsic, at, vtn_def_of_id(b, w[at + 1]));
      return;
    case subgroup_form::quad_swap: {
      if (b.shader->info.stage == VORL_SHADER_FRAGMENT) b.shader->info.fs.require_full_quads = true;
      // The order matters, because the SPIR-V direction is used as the index: 0 is horizontal, 1
      // vertical and 2 diagonal.
      constexpr nir_intrinsic_op directions[] = {nir_intrinsic_quad_swap_horizontal, nir_intrinsic_quad_swap_vertical,
                                                 nir_intrinsic_quad_swap_diagonal};
      // The direction picks the intrinsic, so it must be a constant. It is checked before it is
      // used as an index: 3 is already past the end of the table.
      const uint64_t direction = vtn_constant_uint(b, w[at + 1]);
      vtn_fail_if(b, direction >= std::size(directions), "Invalid constant value in OpGroupNonUniformQuadSwap");
      push_tree(b, w, directions[direction], at, nullptr);
      return;
    }
    case subgroup_form::rotate: {
      uint32_t cluster = 0;
      // The cluster size is an optional last operand, so the word count is tested before w[6] is
      // read. Without it, cluster stays 0, which leaves the rotation to span the whole subgroup.
      if (w.size() > 6) {
        cluster = uint32_t(vtn_constant_uint(b, w[6]));
        // A power of two has a single bit set, so 4 passes and 6 fails.
        vtn_fail_if(b, cluster != 0 && !std::has_single_bit(cluster),
                    "Behavior is undefined unless ClusterSize is at least 1 and a power of 2.");
      }
      push_tree(b, w, row->intrinsic, at, vtn_def_of_id(b, w[at + 1]), {.cluster_size = cluster});
      return;
    }
    case subgroup_form::reduction: {
      const uint32_t operation = w[4];  // a literal
      // The reduction operation comes from the row and is passed as an argument, so one set of
      // intrinsics covers all the arithmetic and bitwise variants.
      nir_intrinsic_args args = {.reduction_op = row->reduction};
      nir_intrinsic_op intrinsic = nir_intrinsic_reduce;
      // Scans have intrinsics of their own, whereas a clustered reduction is a plain reduce with a
      // cluster size. Whatever is neither a scan nor a plain reduce is taken as clustered and must
      // have its constant size in w[6]; in the other cases that word is not touched.
      if (operation == group_inclusive_scan)
        intrinsic = nir_intrinsic_inclusive_scan;
      else if (operation == group_exclusive_scan)
        intrinsic = nir_intrinsic_exclusive_scan;
      else if (operation != group_reduce)
        args.cluster_size = uint32_t(vtn_constant_uint(b, w[6]));
      push_tree(b, w, intrinsic, 5, nullptr, args);
      return;
    }
    case subgroup_form::shuffle_down_intel:
    case subgroup_form::shuffle_up_intel:
      // This form reads two values, in w[3] and w[4], with the delta in w[5]. They are fetched as
      // plain defs, so composites do not go through intrinsic_tree here.
      vtn_push_def(b, w[2], intel_shuffle(b, w, row->form == subgroup_form::shuffle_up_intel));
      return;
  }
}

}  // namespace brelind
